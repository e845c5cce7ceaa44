/*
 * QVXML - the XML demonstration connector daemon.
 *
 * Gives transactions a connector whose calls succeed or fail by the keys
 * they carry: "XML.Get" succeeds and leaves the map as it was; "XML.Set"
 * succeeds only when the map holds "Mail Address", "Data" and "Data Size",
 * and otherwise fails the call with the first one missing (a failed "Set"
 * fails and rolls back the whole transaction). It parses, sends and
 * receives nothing. Its parameter "Receive" is stored and published only.
 *
 * Usage: QVXML [instance-name]. Needs D_EROR_TMP, D_EROR_TID,
 * D_EROR_LOGS, D_EROR_PATH, D_EROR_CONFIGDIR, D_EROR_ENGINEHOSTNAME and
 * D_EROR_ENGINESOCKET. It registers with the engine (waiting for it every
 * 2 seconds), writes "<instance>.pid" in the working directory, appends to
 * "<instance>.log" in D_EROR_LOGS when that file exists, keeps its
 * parameters in D_EROR_CONFIGDIR and its open transactions in D_EROR_TID.
 *
 * Stops on "Terminate" or SIGTERM, removing its pid file and semaphores;
 * a start-up failure is written to standard error, exit status 0.
 * Only the presence of keys is checked; their values (the mail data) are
 * never read nor used as a file or command.
 */
#include "Servlet.h"
#include "ServletRunner.h"

int main(int argc, char** argv) { return servletMain<Servlet>(argc, argv); }
