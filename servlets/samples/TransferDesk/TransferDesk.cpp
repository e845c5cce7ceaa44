/*
 * TransferDesk - the account migration demonstration connector daemon.
 *
 * Answers transactions like an account database without contacting one:
 * "Account.Get" returns a sample account (Key1, Name, Surname,
 * Address1-3), "BankDetails.Get" sample bank details; "Set" on the
 * account lasts only for its own request, and the create, update and
 * delete methods only log. Its parameters "Connection String", "Login" and
 * "Password" are stored and published; nothing uses them.
 *
 * Usage: TransferDesk [instance-name]. Needs D_EROR_TMP, D_EROR_TID,
 * D_EROR_LOGS, D_EROR_PATH, D_EROR_CONFIGDIR, D_EROR_ENGINEHOSTNAME and
 * D_EROR_ENGINESOCKET. It registers with the engine (waiting for it every
 * 2 seconds), writes "<instance>.pid" in the working directory, appends to
 * "<instance>.log" in D_EROR_LOGS when that file exists, keeps its
 * parameters in D_EROR_CONFIGDIR and its open transactions in D_EROR_TID.
 *
 * Stops on "Terminate" or SIGTERM, removing its pid file and semaphores;
 * a start-up failure is written to standard error, exit status 0.
 * The password is a secret: it never reaches a log line, a dump or a reply.
 * Request values are data only and name no file or command.
 */
#include "Servlet.h"
#include "ServletRunner.h"

int main(int argc, char** argv) { return servletMain<Servlet>(argc, argv); }
