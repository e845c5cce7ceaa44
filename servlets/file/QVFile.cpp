/*
 * QVFile - the file connector servlet daemon.
 *
 * Connects transactions to the files of one directory. In source mode
 * ("Source or Target S or T" = "S") a poller child lists "Directory name"
 * every "Polling interval" seconds and asks the engine to run "Execute
 * model" for each regular file in descending name order, one at a time; the file
 * is removed when the engine commits that transaction. In target mode
 * transactions write files with "File.Set"; a roll-back removes the files
 * the transaction wrote. "File.Get" reads a file in either mode.
 *
 * Usage: QVFile [instance-name]. Needs D_EROR_TMP, D_EROR_TID, D_EROR_LOGS,
 * D_EROR_PATH, D_EROR_CONFIGDIR, D_EROR_ENGINEHOSTNAME and
 * D_EROR_ENGINESOCKET. Registers with the engine (waiting for it every 2
 * seconds), writes "<instance>.pid" in the working directory, appends to
 * "<instance>.log" and the poller's "FileObj_0.poller.log" in D_EROR_LOGS
 * when they exist, keeps its parameters in D_EROR_CONFIGDIR and its open
 * transactions and the files they own in D_EROR_TID.
 *
 * Stops on "Terminate" or SIGTERM, stopping its poller (a bounded wait),
 * removing its pid file and semaphores; a start-up failure is written to
 * standard error, exit status 0.
 * Trusts its configuration for the directory, never a request: a "File
 * Name" must name a regular file directly inside it (no "/", ".", "..",
 * no symbolic link, FIFO or device), and only files a transaction owns are
 * ever removed.
 */
#include "Servlet.h"
#include "ServletRunner.h"

int main(int argc, char** argv) { return servletMain<Servlet>(argc, argv); }
