// Which instances a restarted connector may take back: those whose last
// run in its working directory crashed (its pid file names a process that
// is gone, or one that is not this program), stopped in order (its note)
// or is stopping (its note names the daemon its pid file names), with
// whether each has parameters of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "CrashedInstance.h"
#include "Daemon.h"
#include "Eventually.h"
#include "Files.h"
#include "Forked.h"
#include "TempTree.h"
#include "WorkingDirectory.h"

namespace {

// A process id that no process has any more.
pid_t gonePid() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// A child that has ended and is not reaped yet, until the object goes.
struct Zombie {
    Zombie() : pid(fork()) {
        if (pid == 0) _exit(0);
        siginfo_t info;
        waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    }
    ~Zombie() { waitpid(pid, nullptr, 0); }
    pid_t pid;
};

std::string exeOf(pid_t pid) {
    char target[PATH_MAX];
    const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

// Another program running under a pid that a pid file may still hold, as
// when the kernel gave a crashed daemon's pid to someone else.
struct OtherProgram {
    OtherProgram() : pid(Daemon::start("/bin/sleep", {"600"}, {}, "/", "/dev/null")) {
        const std::string ours = exeOf(getpid());
        EXPECT_TRUE(eventually([&] { return !exeOf(pid).empty() && exeOf(pid) != ours; }, 10000));
    }
    ~OtherProgram() { Daemon::stop(pid, SIGKILL); }
    pid_t pid;
};

// A stored parameter file holding one value that was set: the instance has
// parameters of its own.
const std::string kConfigured = std::string(
    "Login\0"
    "1qv\0",
    9);

// What find() reports of one instance, as one line.
std::string shown(const CrashedInstance::Found& f) {
    return f.name + ": " + f.why + (f.configured ? "" : " [no parameters]") +
           (f.stopping != 0 ? " [stopping " + std::to_string(f.stopping) + "]" : "");
}

// D_EROR_CONFIGDIR pointing at `dir` for the object's life.
struct ConfigDir {
    explicit ConfigDir(const std::string& dir) { setenv("D_EROR_CONFIGDIR", dir.c_str(), 1); }
    ~ConfigDir() { unsetenv("D_EROR_CONFIGDIR"); }
};

TEST(CrashedInstance, EveryInstanceThatCrashedStoppedOrIsStoppingHereIsFoundLowestNumberFirst) {
    const std::string gone = std::to_string(gonePid()) + "\n";
    const std::string self = std::to_string(getpid());
    const std::string alive = self + "\n";
    const Zombie zombie;
    const std::string unreaped = std::to_string(zombie.pid) + "\n";
    const OtherProgram other;
    const std::string reused = std::to_string(other.pid) + "\n";
    const std::string goneWhy = ": its pid file names a process that is gone";
    const std::string stoppedWhy = ": it stopped in order here";
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;  // name -> contents
        std::vector<std::string> found;
        // Instances without a parameter file (all others have one).
        std::vector<std::string> unconfigured = {};
    } cases[] = {
        {"none", {}, {}},
        {"crashed", {{"OciConnector_3.pid", gone}}, {"OciConnector_3" + goneWhy}},
        {"running", {{"OciConnector_0.pid", alive}}, {}},
        {"endedNotReaped", {{"OciConnector_2.pid", unreaped}}, {"OciConnector_2" + goneWhy}},
        {"pidNowAnotherProgram",
         {{"OciConnector_4.pid", reused}},
         {"OciConnector_4: its pid file names a process that is not OciConnector"}},
        {"crashedBesideARunningOne",
         {{"OciConnector_0.pid", alive}, {"OciConnector_1.pid", gone}},
         {"OciConnector_1" + goneWhy}},
        {"twoCrashed",
         {{"OciConnector_0.pid", gone}, {"OciConnector_1.pid", gone}},
         {"OciConnector_0" + goneWhy, "OciConnector_1" + goneWhy}},
        {"stopped", {{"OciConnector_5.stopped", "OciConnector_5\n"}}, {"OciConnector_5" + stoppedWhy}},
        {"stoppedBesideARunningOne",
         {{"OciConnector_0.pid", alive}, {"OciConnector_1.stopped", "OciConnector_1\n"}},
         {"OciConnector_1" + stoppedWhy}},
        // It answered "Terminate" and has yet to end.
        {"stopping",
         {{"OciConnector_0.pid", alive}, {"OciConnector_0.stopped", "OciConnector_0\n" + alive}},
         {"OciConnector_0: its daemon " + self + " is stopping [stopping " + self + "]"}},
        // The note outlived the start that took the instance back (its
        // daemon, or one of an earlier build that noted no daemon).
        {"stoppedButRunningAgain",
         {{"OciConnector_0.pid", alive},
          {"OciConnector_0.stopped", "OciConnector_0\n" + gone},
          {"OciConnector_1.pid", alive},
          {"OciConnector_1.stopped", "OciConnector_1\n"}},
         {}},
        {"crashedAfterItsNote",
         {{"OciConnector_0.pid", gone}, {"OciConnector_0.stopped", "OciConnector_0\n" + gone}},
         {"OciConnector_0" + goneWhy}},
        {"oneStoppedOneCrashed",
         {{"OciConnector_0.pid", gone}, {"OciConnector_1.stopped", "OciConnector_1\n"}},
         {"OciConnector_0" + goneWhy, "OciConnector_1" + stoppedWhy}},
        {"byNumberNotByName",
         {{"OciConnector_10.stopped", ""}, {"OciConnector_2.stopped", ""}, {"OciConnector_11.pid", gone}},
         {"OciConnector_2" + stoppedWhy, "OciConnector_10" + stoppedWhy, "OciConnector_11" + goneWhy}},
        {"onlyOneConfigured",
         {{"OciConnector_0.stopped", ""}, {"OciConnector_1.stopped", ""}},
         {"OciConnector_0" + stoppedWhy + " [no parameters]", "OciConnector_1" + stoppedWhy},
         {"OciConnector_0"}},
        {"anotherProgram", {{"QVFile_0.pid", gone}, {"QVFile_1.stopped", "QVFile_1\n"}}, {}},
        {"notAnInstanceNumber",
         {{"OciConnector_x.pid", gone}, {"OciConnector_.pid", gone}, {"OciConnector_x.stopped", ""}},
         {}},
        {"noProcessId", {{"OciConnector_0.pid", "none\n"}, {"OciConnector_1.pid", ""}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        ConfigDir config(tree.config());
        for (const auto& [name, text] : c.files) {
            Files::write(tree.work() + "/" + name, text);
            const std::string instance = name.substr(0, name.find('.'));
            if (std::find(c.unconfigured.begin(), c.unconfigured.end(), instance) == c.unconfigured.end())
                Files::write(tree.config() + "/" + instance + ".cfg", kConfigured, 0600);
        }
        std::vector<std::string> found;
        for (const CrashedInstance::Found& f : CrashedInstance::find("OciConnector", tree.work()))
            found.push_back(shown(f));
        EXPECT_EQ(found, c.found);
    }
}

TEST(CrashedInstance, OnlyAParameterFileWithAValueThatWasSetMakesAnInstanceConfigured) {
    struct Case {
        const char* what;
        const char* cfg;  // nullptr: no file
        size_t size;
        bool configured;
    } cases[] = {
        {"noFile", nullptr, 0, false},
        {"setWithAValue",
         "Login\0"
         "1qv\0",
         9, true},
        {"setEmpty",
         "Poll table\0"
         "1\0",
         13, true},
        // An earlier build stored values its init had taken over unset.
        {"storedUnset",
         "Login\0"
         "0qv\0",
         9, true},
        {"nothingSet",
         "Login\0"
         "0\0",
         8, false},
        {"empty", "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        ConfigDir config(tree.config());
        Files::write(tree.work() + "/OciConnector_0.stopped", "OciConnector_0\n");
        if (c.cfg != nullptr) Files::write(tree.config() + "/OciConnector_0.cfg", std::string(c.cfg, c.size), 0600);
        const std::vector<CrashedInstance::Found> found = CrashedInstance::find("OciConnector", tree.work());
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].configured, c.configured);
    }
}

// A start waits for a stopping daemon, here a child of the test's own
// program, until it ends.
TEST(CrashedInstance, AStartWaitsForAStoppingDaemonToEnd) {
    pid_t daemon = fork();
    if (daemon == 0) {
        pause();
        _exit(0);
    }
    CrashedInstance::Found stopping;
    stopping.name = "OciConnector_0";
    stopping.stopping = daemon;
    EXPECT_FALSE(CrashedInstance::waitStopped(stopping, 200));
    Forked stopper([daemon] {
        usleep(300 * 1000);
        kill(daemon, SIGTERM);
        return std::string();
    });
    EXPECT_TRUE(CrashedInstance::waitStopped(stopping, 20000));
    kill(daemon, SIGKILL);
    waitpid(daemon, nullptr, 0);
    EXPECT_TRUE(CrashedInstance::waitStopped(stopping, 0));
    CrashedInstance::Found stopped;
    EXPECT_TRUE(CrashedInstance::waitStopped(stopped, 0));
}

TEST(CrashedInstance, TheNoteOfAStopInOrderNamesTheInstanceAndItsDaemonUntilItIsRemoved) {
    TempTree tree;
    ConfigDir config(tree.config());
    WorkingDirectory here(tree.work());
    Files::write(tree.config() + "/OciConnector_7.cfg", kConfigured, 0600);
    ASSERT_TRUE(CrashedInstance::leaveStopNote("OciConnector_7", 4242));
    EXPECT_EQ(Files::read(tree.work() + "/OciConnector_7.stopped"), "OciConnector_7\n4242\n");
    const std::vector<CrashedInstance::Found> found = CrashedInstance::find("OciConnector", ".");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "OciConnector_7");
    CrashedInstance::removeStopNote("OciConnector_7");
    EXPECT_TRUE(CrashedInstance::find("OciConnector", ".").empty());
}

}  // namespace
