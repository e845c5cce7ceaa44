#include "CrashedInstance.h"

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

// A pid file that cannot be read or holds no process id proves nothing.
PidState stateOf(const std::string& pidFile) {
    std::ifstream in(pidFile);
    long pid = 0;
    if (!(in >> pid) || pid <= 0 || pid > INT_MAX) return PidState::Unreadable;
    if (ended(static_cast<pid_t>(pid))) return PidState::Gone;
    return runsThisProgram(static_cast<pid_t>(pid)) ? PidState::Running : PidState::OtherProgram;
}

// What the files of one instance say: empty when it is not to be taken back.
std::string whyTakenBack(const std::string& directory, const std::string& instance, bool hasPidFile,
                         const std::string& typeName) {
    if (!hasPidFile) return "it stopped in order here";
    switch (stateOf(directory + "/" + InstanceFiles::pidFile(instance))) {
    case PidState::Gone:
        return "its pid file names a process that is gone";
    case PidState::OtherProgram:
        return "its pid file names a process that is not " + typeName;
    default:
        return "";
    }
}

}  // namespace

CrashedInstance::Found CrashedInstance::find(const std::string& typeName, const std::string& directory) {
    Found found;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
    if (!dir) return found;
    // Every instance with a pid file or a note; true when it has a pid file.
    std::map<std::string, bool> instances;
    while (dirent* entry = readdir(dir.get())) {
        const std::string withPid = instanceOf(entry->d_name, typeName, InstanceFiles::kPidExt);
        if (!withPid.empty()) instances[withPid] = true;
        const std::string noted = instanceOf(entry->d_name, typeName, kStopExt);
        if (!noted.empty()) instances.emplace(noted, false);
    }
    for (const auto& [instance, hasPidFile] : instances) {
        const std::string why = whyTakenBack(directory, instance, hasPidFile, typeName);
        if (why.empty()) continue;
        ++found.candidates;
        found.name = instance;
        found.why = why;
    }
    if (found.candidates != 1) found.name = found.why = "";
    return found;
}

std::string CrashedInstance::stopNote(const std::string& instance) { return instance + kStopExt; }

bool CrashedInstance::leaveStopNote(const std::string& instance) {
    return static_cast<bool>(AtomicFile::write(stopNote(instance), instance + "\n", AtomicFile::umasked(0664)));
}

void CrashedInstance::removeStopNote(const std::string& instance) { unlink(stopNote(instance).c_str()); }
