/*
 * QVFieldModifier - the field modifier servlet daemon.
 *
 * A transformer that transactions call through the engine: "Splitter.Get"
 * cuts the value of the key named by sysSplitField into parts of the widths
 * in sysSplitConfig ("10,5,hard" cuts exactly; without "hard" each part
 * ends before its last blank), "Concatenator.Get" appends sysConcatenate0,
 * sysConcatenate1, ... to the key named by sysConcatenatedKey.
 *
 * Usage: QVFieldModifier [instance-name]. Needs D_EROR_TMP, D_EROR_TID,
 * D_EROR_LOGS, D_EROR_PATH, D_EROR_CONFIGDIR, D_EROR_ENGINEHOSTNAME and
 * D_EROR_ENGINESOCKET. It registers with the engine (waiting for it every
 * 2 seconds), writes "<instance>.pid" in the working directory, appends to
 * "<instance>.log" in D_EROR_LOGS when that file exists, keeps its
 * parameters in D_EROR_CONFIGDIR and its open transactions in D_EROR_TID.
 *
 * Stops on "Terminate" or SIGTERM, removing its pid file and semaphores;
 * a start-up failure is written to standard error, exit status 0.
 * Trusts the engine's instance name only as a plain file name; request
 * keys are data only: widths are read as numbers without overflow and
 * nothing in a request names a file or a command.
 */
#include "Servlet.h"
#include "ServletRunner.h"

int main(int argc, char** argv) { return servletMain<Servlet>(argc, argv); }
