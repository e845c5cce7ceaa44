#include "IpcGuard.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <thread>
#include <unistd.h>

#include "ProcTable.h"
#include "Sanitizers.h"
#include "ZombieReaper.h"

namespace {

bool ownNamespace = false;

struct IpcObject {
    std::string kind;  // "sem" or "shm"
    int id = 0;
    long key = 0;
    pid_t creator = 0;  // shm only
    std::string label() const { return kind + " " + std::to_string(id); }
};

std::vector<IpcObject> ipcObjects() {
    std::vector<IpcObject> found;
    for (const char* kind : {"sem", "shm"}) {
        std::ifstream in(std::string("/proc/sysvipc/") + kind);
        std::string line;
        std::getline(in, line);  // column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            IpcObject o;
            o.kind = kind;
            long perms = 0, size = 0;
            if (!(fields >> o.key >> o.id >> perms)) continue;
            if (o.kind == "shm") fields >> size >> o.creator;
            found.push_back(o);
        }
    }
    return found;
}

void removeIpc(const IpcObject& o) {
    if (o.kind == "sem")
        semctl(o.id, 0, IPC_RMID);
    else
        shmctl(o.id, IPC_RMID, nullptr);
}

std::vector<ProcEntry> liveDescendants() {
    std::vector<ProcEntry> live;
    for (const ProcEntry& p : ProcTable::descendants(getpid()))
        if (p.alive()) live.push_back(p);
    return live;
}

}  // namespace

void IpcGuard::isolate() {
    ownNamespace = unshare(CLONE_NEWIPC) == 0;
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

int IpcGuard::semaphoreSets() {
    int sets = 0;
    for (const IpcObject& o : ipcObjects())
        if (o.kind == "sem") ++sets;
    return sets;
}

std::set<int> IpcGuard::semaphoreSetIds() {
    std::set<int> ids;
    for (const IpcObject& o : ipcObjects())
        if (o.kind == "sem") ids.insert(o.id);
    return ids;
}

void IpcGuard::removeSemaphoreSet(int id) { semctl(id, 0, IPC_RMID); }

void IpcGuard::removeSemaphoreSetsBut(const std::set<int>& kept) {
    for (int id : semaphoreSetIds())
        if (kept.count(id) == 0) removeSemaphoreSet(id);
}

bool IpcGuard::isolated() { return ownNamespace; }

void IpcGuard::install() {
    testing::UnitTest::GetInstance()->listeners().Append(new IpcGuard);
    ZombieReaper::start();
}

void IpcGuard::OnTestStart(const testing::TestInfo&) {
    ZombieReaper::forgetForkedChildren();
    before_.clear();
    if (!ownNamespace)
        for (const IpcObject& o : ipcObjects()) before_.insert(o.label());
}

void IpcGuard::OnTestEnd(const testing::TestInfo&) {
    // Processes first: a daemon that is still running may hold IPC objects
    // or be about to remove them.
    checkProcesses();
    checkIpc();
}

void IpcGuard::checkProcesses() {
    using Clock = std::chrono::steady_clock;
    // A daemon told to stop may still be in its exit after its pid file is
    // gone. In the normal build that exit takes some tens of milliseconds
    // (the file goes last); 2 s cover it on a busy machine. In the
    // sanitizer build the leak check at exit walks the whole heap first:
    // a fraction of a second for a quiet daemon, many seconds for a large
    // one on a busy machine.
    auto grace = Clock::now() + std::chrono::seconds(kAddressSanitizer ? 20 : 2);
    std::vector<ProcEntry> left;
    for (;;) {
        ZombieReaper::reapAll();
        left = liveDescendants();
        if (left.empty() || Clock::now() >= grace) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (left.empty()) return;
    std::ostringstream names;
    for (const ProcEntry& p : left)
        names << "\n  pid " << p.pid << " (" << p.name << "): " << ProcTable::commandLine(p.pid);
    ADD_FAILURE() << "IpcGuard: the test left processes running:" << names.str();
    auto limit = Clock::now() + std::chrono::seconds(5);
    while (!left.empty() && Clock::now() < limit) {
        for (const ProcEntry& p : left) kill(p.pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ZombieReaper::reapAll();
        left = liveDescendants();
    }
    ZombieReaper::reapAll();
}

void IpcGuard::checkIpc() {
    std::ostringstream leftovers, foreign;
    for (const IpcObject& o : ipcObjects()) {
        if (ownNamespace) {
            leftovers << "\n  " << (o.kind == "sem" ? "semaphore set " : "shared-memory segment ") << o.id << " (key "
                      << o.key << ")";
            removeIpc(o);
        } else if (!before_.count(o.label())) {
            if (o.kind == "shm" && o.creator == getpid()) {
                leftovers << "\n  shared-memory segment " << o.id;
                removeIpc(o);
            } else {
                foreign << " " << o.label();
            }
        }
    }
    if (!leftovers.str().empty()) ADD_FAILURE() << "IpcGuard: the test left System V IPC behind:" << leftovers.str();
    if (!foreign.str().empty())
        std::cerr << "IpcGuard: new IPC objects appeared during the test (perhaps another process's):" << foreign.str()
                  << "\n";
}
