/*
 * Runs a QVFile daemon behind a FakePeer engine for each test. The constructor prepares the files
 * directory and the poller's log. start() writes the parameters, scripts the engine with the
 * registration reply, then any given connections, then a fallback, and waits for the daemon. Tests
 * drive it with call() and setParam(), and killAndStart() brings it back after a SIGKILL. TearDown
 * terminates a daemon still alive and then checks that it, its pid file, every poller and every
 * semaphore set are gone. Pollers are found by the pids they log after "Polling...".
 */
#include "FileConnectorFixture.h"

#include <csignal>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "Daemon.h"
#include "Eventually.h"
#include "Files.h"
#include "IpcGuard.h"

// The instance name defaults to QVFile_0 in ServletHarness, and dir lies inside this test's own
// tree.
FileConnectorFixture::FileConnectorFixture() : s("QVFile") {
    dir = s.tree.root() + "/files";
    mkdir(dir.c_str(), 0755);
    s.tree.touchLog("FileObj_0.poller.log");
}

void FileConnectorFixture::TearDown() {
    // Only a daemon that is still alive is sent Terminate. A test that already killed or
    // terminated it goes straight to the checks below.
    if (s.daemon > 0 && Daemon::alive(s.daemon)) {
        EXPECT_EQ(s.terminate()["sysResultStatus"], "0");
    }
    EXPECT_TRUE(s.daemonGone());
    EXPECT_FALSE(Files::exists(s.pidPath()));
    // Pollers are processes of their own, so this waits up to 15 s for none to remain and prints
    // the poller log when some are left.
    EXPECT_TRUE(waitPollers(0)) << pollerLog();
    EXPECT_TRUE(semaphoreSetsAre(0));
}

void FileConnectorFixture::configure(const Map& params) { s.storeParams(params); }

FakePeer::Conn FileConnectorFixture::listing(const std::vector<std::string>& models) {
    Map list;
    // Keys are numbered from 0, so {"Copy", "Move"} gives sysModelName0=Copy and
    // sysModelName1=Move.
    for (size_t i = 0; i < models.size(); ++i) list["sysModelName" + std::to_string(i)] = models[i];
    return FakePeer::reply(list);
}

void FileConnectorFixture::start(const Map& params, const std::vector<std::string>& models) {
    start(params, {}, listing(models));
}

void FileConnectorFixture::start(const Map& params, const std::vector<FakePeer::Conn>& afterRegistration,
                                 const FakePeer::Conn& otherwise) {
    configure(params);
    // The first connection is answered with the registration reply. afterRegistration answers the
    // next connections in order, and otherwise answers every one after those.
    std::vector<FakePeer::Conn> script{FakePeer::reply(s.registrationReply())};
    script.insert(script.end(), afterRegistration.begin(), afterRegistration.end());
    // The engine listens on ports.base(), the port the daemon's environment names, and must exist
    // before startServlet() so that the registration reaches it.
    s.engine = std::make_unique<FakePeer>(s.ports.base(), script, otherwise);
    s.startServlet();
    ASSERT_TRUE(s.waitDaemon()) << s.output();
}

FileConnectorFixture::Map FileConnectorFixture::call(const std::string& method, Map m) {
    // Any of these three keys already in m is overwritten.
    m["sysClientId"] = "engine";
    m["sysMethod"] = method;
    m["sysObject"] = "File";
    return s.request(m, 15000);
}

FileConnectorFixture::Map FileConnectorFixture::setParam(const std::string& name, const std::string& value) {
    return s.request(
        {{"sysClientId", "console"}, {"sysRequest", "Set Param"}, {"sysParamName", name}, {"sysParamValue", value}},
        30000);
}

void FileConnectorFixture::killAndStart(const std::set<int>& others, const std::function<void()>& whileStopped) {
    // SIGKILL gives the daemon no chance to clean up, so its pid file and semaphore sets are left
    // behind.
    ASSERT_EQ(kill(s.daemon, SIGKILL), 0);
    ASSERT_TRUE(s.daemonGone());
    // Sets listed in others are kept and every other set is removed. This lets the restarted
    // daemon build fresh sets and leaves TearDown's count of zero reachable.
    IpcGuard::removeSemaphoreSetsBut(others);
    if (whileStopped) whileStopped();
    // This is the log size before the restart, so the wait below only accepts a "Waiting for a
    // request!" written by the new daemon.
    const size_t from = s.log().size();
    s.startServlet();
    ASSERT_TRUE(s.waitDaemon()) << s.output();
    ASSERT_TRUE(s.waitForLog("Waiting for a request!", from, 15000)) << s.log().substr(from);
}

std::vector<std::string> FileConnectorFixture::hidden() const {
    std::vector<std::string> names;
    for (const std::string& name : Files::list(dir))
        if (name.compare(0, 4, ".qv-") == 0) names.push_back(name);
    return names;
}

std::string FileConnectorFixture::pollerLog() const { return Files::read(s.tree.logs() + "/FileObj_0.poller.log"); }

std::vector<pid_t> FileConnectorFixture::livePollers() const {
    std::set<pid_t> pids;
    std::istringstream in(pollerLog());
    const std::string mark = "Polling...";
    // A line "Polling... 4321" yields pid 4321, because stol skips the leading space. The set
    // drops repeats from a poller that logged many cycles.
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, mark.size(), mark) == 0)
            pids.insert(static_cast<pid_t>(std::stol(line.substr(mark.size()))));
    std::vector<pid_t> alive;
    for (pid_t pid : pids)
        if (Daemon::alive(pid)) alive.push_back(pid);
    return alive;
}

bool FileConnectorFixture::waitPollers(size_t n, int timeoutMs) const {
    // This polls the log and process table until the live count equals n, so it also catches
    // surplus pollers and not only missing ones.
    return eventually([&] { return livePollers().size() == n; }, timeoutMs);
}
