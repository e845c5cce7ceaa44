// Which instance a restarted connector takes over: only the one pid file of
// its own kind whose process is gone.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "CrashedInstance.h"
#include "Files.h"
#include "TempTree.h"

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

TEST(CrashedInstance, OnlyTheOnePidFileOfAGoneProcessIsTakenOver) {
    const std::string gone = std::to_string(gonePid()) + "\n";
    const std::string alive = std::to_string(getpid()) + "\n";
    const Zombie zombie;
    const std::string unreaped = std::to_string(zombie.pid) + "\n";
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;  // name -> contents
        std::string taken;
        int crashed;
    } cases[] = {
        {"none", {}, "", 0},
        {"crashed", {{"OciConnector_3.pid", gone}}, "OciConnector_3", 1},
        {"running", {{"OciConnector_0.pid", alive}}, "", 0},
        {"endedNotReaped", {{"OciConnector_2.pid", unreaped}}, "OciConnector_2", 1},
        {"crashedBesideARunningOne",
         {{"OciConnector_0.pid", alive}, {"OciConnector_1.pid", gone}},
         "OciConnector_1",
         1},
        {"twoCrashed", {{"OciConnector_0.pid", gone}, {"OciConnector_1.pid", gone}}, "", 2},
        {"anotherProgram", {{"QVFile_0.pid", gone}}, "", 0},
        {"notAnInstanceNumber", {{"OciConnector_x.pid", gone}, {"OciConnector_.pid", gone}}, "", 0},
        {"noProcessId", {{"OciConnector_0.pid", "none\n"}, {"OciConnector_1.pid", ""}}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        for (const auto& [name, text] : c.files) Files::write(tree.work() + "/" + name, text);
        int crashed = -1;
        EXPECT_EQ(CrashedInstance::find("OciConnector", tree.work(), crashed), c.taken);
        EXPECT_EQ(crashed, c.crashed);
    }
}

}  // namespace
