/*
 * QVPinger - the pinger servlet daemon (servlet kind 4).
 *
 * Keeps the engine's servlet registry honest: it asks the engine for the
 * live servlet instances that are not pingers ("List Ping Servlets"), and a
 * poller child sends each of them "Ping", one after the other, for ever.
 * An instance that cannot be reached (one connect and ten more tries two
 * seconds apart), that answers "-1", or that accepts a Ping and does not
 * answer within the read deadline is reported with "Mark Servlet
 * Unavailable" and the list is fetched again. The engine's "Pinger Update"
 * (sent after each servlet registration) restarts the poller on a fresh list.
 *
 * Usage: QVPinger [instance-name], with the framework's environment
 * (D_EROR_TMP, D_EROR_TID, D_EROR_LOGS, D_EROR_PATH, D_EROR_CONFIGDIR,
 * D_EROR_ENGINEHOSTNAME, D_EROR_ENGINESOCKET). QVPINGER_PING_DEADLINE sets
 * how many seconds a Ping reply is waited for (default 60; tests shorten it).
 * Until the daemon opens "<instance>.log", standard error goes to
 * "QVPinger.log" in D_EROR_LOGS (never created; "/dev/null" when missing);
 * the first poller keeps that log, later pollers the instance's log. A
 * poller writes its "Pinging..." block for each instance to standard output
 * in one write; SIGPIPE is ignored, so a closed terminal or pipe there costs
 * the block, never a process. Files: "<instance>.pid" in the working
 * directory, ".cfg" and ".tid" as every servlet.
 *
 * A poller that ends without being asked (killed, or a failure inside it)
 * is noticed by the daemon, which holds its process descriptor (also that
 * of the first poller, started before the daemon itself): it logs "poller
 * ended unexpectedly: ..." and one polling interval (5 s) later starts a
 * new poller on a fresh list, as a "Pinger Update" does.
 *
 * Stops on "Terminate": the poller is asked to stop, waited for at most
 * ten seconds and killed otherwise, so that a hung peer never holds the
 * pinger; a ping list the engine does not send within ten seconds counts
 * as not received, so an engine that is shutting down (and waits for the
 * answer to its "Terminate") never holds it either. A SIGTERM ends the
 * daemon only; its poller ends on a signal of its own, which leaves the
 * daemon's semaphores alone.
 * Trusts the engine's list as addresses to ping; a port outside 1..65535
 * counts as unreachable. Declares no parameters, so it holds no secret.
 */
#include "Servlet.h"
#include "ServletRunner.h"

int main(int argc, char** argv) { return servletMain<Servlet>(argc, argv); }
