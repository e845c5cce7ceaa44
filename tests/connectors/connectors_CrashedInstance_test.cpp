// Which instance a restarted connector takes back: the one whose last run
// in its working directory crashed (its pid file names a process that is
// gone, or one that is not this program) or stopped in order (its note).
#include <gtest/gtest.h>

#include <climits>
#include <sys/wait.h>
#include <unistd.h>

#include "CrashedInstance.h"
#include "Daemon.h"
#include "Eventually.h"
#include "Files.h"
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

TEST(CrashedInstance, TheOneInstanceThatCrashedOrStoppedHereIsTakenBack) {
    const std::string gone = std::to_string(gonePid()) + "\n";
    const std::string alive = std::to_string(getpid()) + "\n";
    const Zombie zombie;
    const std::string unreaped = std::to_string(zombie.pid) + "\n";
    const OtherProgram other;
    const std::string reused = std::to_string(other.pid) + "\n";
    const std::string goneWhy = "its pid file names a process that is gone";
    const std::string stoppedWhy = "it stopped in order here";
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;  // name -> contents
        std::string taken;
        std::string why;
        int candidates;
    } cases[] = {
        {"none", {}, "", "", 0},
        {"crashed", {{"OciConnector_3.pid", gone}}, "OciConnector_3", goneWhy, 1},
        {"running", {{"OciConnector_0.pid", alive}}, "", "", 0},
        {"endedNotReaped", {{"OciConnector_2.pid", unreaped}}, "OciConnector_2", goneWhy, 1},
        {"pidNowAnotherProgram",
         {{"OciConnector_4.pid", reused}},
         "OciConnector_4",
         "its pid file names a process that is not OciConnector",
         1},
        {"crashedBesideARunningOne",
         {{"OciConnector_0.pid", alive}, {"OciConnector_1.pid", gone}},
         "OciConnector_1",
         goneWhy,
         1},
        {"twoCrashed", {{"OciConnector_0.pid", gone}, {"OciConnector_1.pid", gone}}, "", "", 2},
        {"stopped", {{"OciConnector_5.stopped", "OciConnector_5\n"}}, "OciConnector_5", stoppedWhy, 1},
        {"stoppedBesideARunningOne",
         {{"OciConnector_0.pid", alive}, {"OciConnector_1.stopped", "OciConnector_1\n"}},
         "OciConnector_1",
         stoppedWhy,
         1},
        // The note outlived the start that took the instance back.
        {"stoppedButRunningAgain",
         {{"OciConnector_0.pid", alive}, {"OciConnector_0.stopped", "OciConnector_0\n"}},
         "",
         "",
         0},
        {"crashedAfterItsNote",
         {{"OciConnector_0.pid", gone}, {"OciConnector_0.stopped", "OciConnector_0\n"}},
         "OciConnector_0",
         goneWhy,
         1},
        {"oneStoppedOneCrashed",
         {{"OciConnector_0.pid", gone}, {"OciConnector_1.stopped", "OciConnector_1\n"}},
         "",
         "",
         2},
        {"anotherProgram", {{"QVFile_0.pid", gone}, {"QVFile_1.stopped", "QVFile_1\n"}}, "", "", 0},
        {"notAnInstanceNumber",
         {{"OciConnector_x.pid", gone}, {"OciConnector_.pid", gone}, {"OciConnector_x.stopped", ""}},
         "",
         "",
         0},
        {"noProcessId", {{"OciConnector_0.pid", "none\n"}, {"OciConnector_1.pid", ""}}, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        for (const auto& [name, text] : c.files) Files::write(tree.work() + "/" + name, text);
        const CrashedInstance::Found found = CrashedInstance::find("OciConnector", tree.work());
        EXPECT_EQ(found.name, c.taken);
        EXPECT_EQ(found.why, c.why);
        EXPECT_EQ(found.candidates, c.candidates);
    }
}

TEST(CrashedInstance, TheNoteOfAStopInOrderNamesTheInstanceUntilItIsRemoved) {
    TempTree tree;
    WorkingDirectory here(tree.work());
    ASSERT_TRUE(CrashedInstance::leaveStopNote("OciConnector_7"));
    EXPECT_EQ(Files::read(tree.work() + "/OciConnector_7.stopped"), "OciConnector_7\n");
    EXPECT_EQ(CrashedInstance::find("OciConnector", ".").name, "OciConnector_7");
    CrashedInstance::removeStopNote("OciConnector_7");
    EXPECT_EQ(CrashedInstance::find("OciConnector", ".").candidates, 0);
}

}  // namespace
