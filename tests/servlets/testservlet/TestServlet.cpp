/*
 * TestServlet - a servlet daemon used only by the tests.
 *
 * Built on the servlet framework like every servlet program, so that tests
 * exercise the real registration, daemon, request children, parameter and
 * open-transaction files. Its objects and parameters are described in
 * Servlet.h; every framework call on it is appended to the file named by
 * TESTSERVLET_TRACE, and requests can ask its operations to fail, throw,
 * sleep or end the request child.
 *
 * Usage: TestServlet [instance-name], with the framework's environment
 * (D_EROR_TMP, D_EROR_TID, D_EROR_LOGS, D_EROR_PATH, D_EROR_CONFIGDIR,
 * D_EROR_ENGINEHOSTNAME, D_EROR_ENGINESOCKET). Writes "<instance>.pid" in
 * the working directory, "<instance>.log" (when present), ".cfg" and
 * ".tid" files in their directories, and the trace file.
 *
 * Stops on "Terminate" or SIGTERM. Trusts its test: it is never installed.
 */
#include "Servlet.h"
#include "ServletRunner.h"

int main(int argc, char** argv) { return servletMain<Servlet>(argc, argv); }
