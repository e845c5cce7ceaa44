#include "CrashedInstance.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "AtomicFile.h"
#include "InstanceFiles.h"
#include "NameChecks.h"
#include "ParameterFile.h"
#include "PidFd.h"
#include "ProcStat.h"

namespace {

const std::string kStopExt = ".stopped";

// The instance a file name "<type>_<digits><ext>" names; empty for any other.
std::string instanceOf(const std::string& file, const std::string& typeName, const std::string& ext) {
    const std::string prefix = typeName + "_";
    if (file.size() <= prefix.size() + ext.size() || file.compare(0, prefix.size(), prefix) != 0 ||
        file.compare(file.size() - ext.size(), ext.size(), ext) != 0)
        return "";
    const std::string number = file.substr(prefix.size(), file.size() - prefix.size() - ext.size());
    if (number.find_first_not_of("0123456789") != std::string::npos) return "";
    const std::string instance = prefix + number;
    return safeInstanceName(instance) ? instance : "";
}

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// The base name of the program that `link` (a /proc/<pid>/exe) names; a
// program replaced on disk since it started is named all the same. Empty
// when the link cannot be read.
std::string programOf(const std::string& link) {
    char target[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return "";
    std::string path(target, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.erase(path.size() - deleted.size());
    return path.substr(path.rfind('/') + 1);
}

// Whether the living process `pid` runs this same program. Another user's
// process hides its executable: its command name (the program's base name,
// cut to 15 bytes) is compared then.
bool runsThisProgram(pid_t pid) {
    const std::string ours = programOf("/proc/self/exe");
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string theirs = programOf(proc + "/exe");
    if (!theirs.empty()) return theirs == ours;
    return firstLine(proc + "/comm") == ours.substr(0, 15);
}

enum class PidState { Unreadable, Running, Gone, OtherProgram };

// A zombie that its parent has yet to reap has ended too.
bool ended(pid_t pid) {
    if (kill(pid, 0) != 0) return errno == ESRCH;
    const std::optional<ProcStat> stat = ProcStat::of(pid);
    return stat && stat->ended();
}

// The process id a pid file holds, or the second line of a note holds; 0
// when there is none (a file that cannot be read proves nothing).
pid_t pidIn(const std::string& path, bool afterName) {
    std::ifstream in(path);
    std::string name;
    if (afterName && !std::getline(in, name)) return 0;
    long pid = 0;
    if (!(in >> pid) || pid <= 0 || pid > INT_MAX) return 0;
    return static_cast<pid_t>(pid);
}

PidState stateOf(pid_t pid) {
    if (pid == 0) return PidState::Unreadable;
    if (ended(pid)) return PidState::Gone;
    return runsThisProgram(pid) ? PidState::Running : PidState::OtherProgram;
}

// The files of one instance: a pid file, a note of a stop, or both.
struct Entries {
    bool pid = false;
    bool note = false;
};

// What the files of one instance say; an empty `why` when it is not to be
// taken back.
CrashedInstance::Found examine(const std::string& directory, const std::string& instance, const Entries& files,
                               const std::string& typeName) {
    CrashedInstance::Found found;
    found.name = instance;
    if (!files.pid) {
        found.why = "it stopped in order here";
        return found;
    }
    const pid_t pid = pidIn(directory + "/" + InstanceFiles::pidFile(instance), false);
    switch (stateOf(pid)) {
    case PidState::Gone:
        found.why = "its pid file names a process that is gone";
        break;
    case PidState::OtherProgram:
        found.why = "its pid file names a process that is not " + typeName;
        break;
    case PidState::Running:
        if (files.note && pidIn(directory + "/" + CrashedInstance::stopNote(instance), true) == pid) {
            found.why = "its daemon " + std::to_string(pid) + " is stopping";
            found.stopping = pid;
        }
        break;
    default:
        break;
    }
    return found;
}

// Instance names in the order of their numbers (all digits, by instanceOf).
bool lowerNumber(const std::string& a, const std::string& b) {
    const auto digits = [](const std::string& name) {
        std::string n = name.substr(name.rfind('_') + 1);
        n.erase(0, std::min(n.find_first_not_of('0'), n.size() - 1));
        return n;
    };
    const std::string x = digits(a), y = digits(b);
    if (x.size() != y.size()) return x.size() < y.size();
    return x != y ? x < y : a < b;
}

}  // namespace

std::vector<CrashedInstance::Found> CrashedInstance::find(const std::string& typeName, const std::string& directory) {
    std::vector<Found> found;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
    if (!dir) return found;
    std::map<std::string, Entries> instances;
    while (dirent* entry = readdir(dir.get())) {
        const std::string withPid = instanceOf(entry->d_name, typeName, InstanceFiles::kPidExt);
        if (!withPid.empty()) instances[withPid].pid = true;
        const std::string noted = instanceOf(entry->d_name, typeName, kStopExt);
        if (!noted.empty()) instances[noted].note = true;
    }
    for (const auto& [instance, files] : instances) {
        Found one = examine(directory, instance, files, typeName);
        if (one.why.empty()) continue;
        one.configured = ParameterFile(instance).holdsASetValue();
        found.push_back(one);
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return lowerNumber(a.name, b.name); });
    return found;
}

bool CrashedInstance::waitStopped(const Found& found, int ms) {
    if (found.stopping == 0) return true;
    const PidFd daemon(found.stopping);
    // Opened after the look-up: the daemon may have ended since, and its
    // pid even been taken by another program.
    if (ended(found.stopping) || !runsThisProgram(found.stopping)) return true;
    return daemon.valid() && daemon.waitEnded(ms);
}

std::string CrashedInstance::stopNote(const std::string& instance) { return instance + kStopExt; }

bool CrashedInstance::leaveStopNote(const std::string& instance, pid_t daemon) {
    return static_cast<bool>(AtomicFile::write(stopNote(instance), instance + "\n" + std::to_string(daemon) + "\n",
                                               AtomicFile::umasked(0664)));
}

void CrashedInstance::removeStopNote(const std::string& instance) { unlink(stopNote(instance).c_str()); }
