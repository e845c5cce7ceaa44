// One servlet program under test, run as real processes in a TempTree,
// with a FakePeer playing the engine.
//
//   ServletHarness s("TestServlet");
//   s.startEngine();                    // answers "Register Servlet" with OK
//   s.startServlet();                   // launcher, then daemon
//   ASSERT_TRUE(s.waitDaemon());        // pid file written, daemon alive
//   auto reply = s.request({{"sysClientId", "t"}, {"sysRequest", "Ping"}});
//
// The engine listens on ports.base() and assigns `instance` and
// ports.port(1). request() connects to the servlet (retrying while the
// daemon is not yet listening, so no probe connection is ever counted by
// the daemon), sends one map and reads one reply.
//
// The destructor stops a daemon still running with SIGTERM and waits for it
// and for the launcher. Not for use across fork.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "Daemon.h"
#include "FakePeer.h"
#include "PortBlock.h"
#include "TempTree.h"

class ServletHarness {
public:
    using Map = std::map<std::string, std::string>;

    // `logPresent` false leaves the instance's log file uncreated.
    explicit ServletHarness(std::string program, std::string instance = "", bool logPresent = true);
    ServletHarness(const ServletHarness&) = delete;
    ServletHarness& operator=(const ServletHarness&) = delete;
    ~ServletHarness();

    // Writes the instance's parameter file as "Set Param" would leave it,
    // each parameter marked set; call before startServlet().
    void storeParams(const Map& values) const { storeParams(cfgPath(), values); }
    // The same for a parameter file of any servlet (one started by the
    // real engine, for instance).
    static void storeParams(const std::string& cfgPath, const Map& values);

    // The reply given to "Register Servlet": the request with these keys
    // merged over it.
    Map registrationReply() const;
    void startEngine();
    void startEngine(const Map& registrationReply);
    // Starts the launcher with env() (plus `extraEnv`, and without the
    // variables in `unset`).
    void startServlet(const std::vector<std::string>& args = {}, const Map& extraEnv = {},
                      const std::vector<std::string>& unset = {});

    // The launcher's exit status (as waitpid gives it), -1 on time-out.
    int waitLauncher(int timeoutMs = 15000);
    // Waits for the launcher to exit 0, the pid file and (when the log file
    // exists) the daemon's first "Waiting for a request!"; reads the pid.
    bool waitDaemon(int timeoutMs = 15000);

    // One request on a new connection to the servlet; an empty map when
    // the servlet closed without a reply.
    Map request(const Map& m, int timeoutMs = 10000);
    // Sends one request and reports whether the connection ended without a
    // reply (true) or what came back.
    bool closedWithoutReply(const Map& m, int timeoutMs = 10000);

    // "Terminate" and wait until the daemon is gone: at most kStopWaitMs,
    // as a daemon with transactions still open serves their ends for ten
    // seconds before it closes.
    Map terminate();
    static constexpr int kStopWaitMs = 25000;
    bool daemonGone(int timeoutMs = 10000);

    Daemon::Env env() const;
    std::string pidPath() const;
    std::string logPath() const;
    std::string cfgPath() const;
    std::string tidPath() const;
    std::string tracePath() const;
    // The launcher's (and, before redirection, the daemon's) standard
    // output and error.
    std::string outPath() const;
    std::string output() const;
    std::string log() const;
    // Waits until the log, from byte `from` on, holds `text`: request
    // children write their lines after the reply has gone out.
    bool waitForLog(const std::string& text, size_t from = 0, int timeoutMs = 10000) const;
    std::vector<std::string> traceLines() const;
    // The open-transaction file as its records.
    std::vector<std::string> tidRecords() const;

    int servletPort() const { return ports.port(1); }

    std::string program;
    std::string instance;
    TempTree tree;
    PortBlock ports;
    std::unique_ptr<FakePeer> engine;
    pid_t launcher = -1;
    pid_t daemon = -1;
};

// Whether `n` semaphore sets exist in this test's IPC namespace. Always
// true when the test shares its namespace with others (IpcGuard could not
// isolate it), since the count would then mean nothing.
bool semaphoreSetsAre(int n);
