/*
 * QVFile - the file connector servlet daemon.
 *
 * Connects transactions to the files of one directory. In source mode
 * ("Source or Target S or T" = "S") a poller child lists "Directory name"
 * every "Polling interval" seconds and asks the engine to run "Execute
 * model" for each regular file in descending name order, one at a time; the file
 * is removed when the engine commits that transaction. While the engine
 * refuses the files outright (model suspended, engine halted, or no record
 * of the request kept, so no transaction id in its answer) the pause
 * doubles up to 60 seconds; a file whose transaction failed is offered
 * again after a pause that doubles with each failure of that file (one
 * interval up to 10 minutes), or as soon as it changes; a file too large
 * for a message is skipped until it changes. In target mode transactions write files with
 * "File.Set"; a roll-back removes only the files its own open transaction
 * created and puts back the earlier file of a name it wrote over, which
 * stays under a hidden ".qv-" name until then (linked, or copied where
 * the file system cannot link it); open writers of one name keep each
 * other's contents, so their ends in any order leave what the committed
 * ones would have in commit order. A start keeps everything of a
 * transaction still open in its ".tid", for the engine's late commit or
 * roll-back. A write takes its name only complete, renamed from a hidden
 * name; no poller offers a hidden name, and no request may name one.
 * "File.Get" reads a file in either mode.
 *
 * Usage: QVFile [instance-name]. Needs D_EROR_TMP, D_EROR_TID, D_EROR_LOGS,
 * D_EROR_PATH, D_EROR_CONFIGDIR, D_EROR_ENGINEHOSTNAME and
 * D_EROR_ENGINESOCKET. Registers with the engine (waiting for it every 2
 * seconds), writes "<instance>.pid" in the working directory, appends to
 * "<instance>.log" and the poller's "FileObj_0.poller.log" in D_EROR_LOGS
 * when they exist, keeps its parameters in D_EROR_CONFIGDIR and its open
 * transactions and the files they own in D_EROR_TID. A source whose
 * directory is missing at start, or can no longer be listed while it
 * runs, logs it and looks again after 1 s, the pause doubling to 30 s,
 * and starts its poller once it is there.
 *
 * One poller per directory, ever: the poller holds an flock on the
 * directory and a new one waits for it; a poller ends by itself once its
 * daemon is gone (a kill -9 included), and the daemon starts its poller
 * again one interval after it ended without being asked ("poller ended
 * unexpectedly"). A "Set Param" that restarts the poller is served once
 * the poller's transaction in flight has ended (the daemon serves it
 * meanwhile, at most 10 seconds); one that a source refuses stores nothing
 * and its poller starts again on the configuration kept, also after
 * "Poller already running" once the old poller has ended. Stops on
 * "Terminate" (serving the poller's transaction
 * in flight while the poller stops, at most 10 seconds, before it closes
 * its port; no new transaction begins meanwhile) or SIGTERM, removing its pid file and semaphores; a start-up
 * failure is written to standard error, exit status 0. A kill -9 leaves
 * the pid file and the semaphores behind; every file is then either
 * delivered once or still in the directory.
 * Trusts its configuration for the directory, never a request: a "File
 * Name" must name a regular file directly inside it (no "/", ".", "..",
 * no symbolic link, FIFO or device, no name beginning with ".qv-"), and
 * only files a transaction owns are ever removed.
 */
#include "Servlet.h"
#include "ServletRunner.h"

int main(int argc, char** argv) { return servletMain<Servlet>(argc, argv); }
