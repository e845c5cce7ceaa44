#include "CrashedInstance.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>

#include "InstanceFiles.h"
#include "NameChecks.h"

namespace {

// The instance a file name "<type>_<digits>.pid" names; empty for any other.
std::string instanceOf(const std::string& file, const std::string& typeName) {
    const std::string ext = InstanceFiles::kPidExt;
    const std::string prefix = typeName + "_";
    if (file.size() <= prefix.size() + ext.size() || file.compare(0, prefix.size(), prefix) != 0 ||
        file.compare(file.size() - ext.size(), ext.size(), ext) != 0)
        return "";
    const std::string number = file.substr(prefix.size(), file.size() - prefix.size() - ext.size());
    if (number.find_first_not_of("0123456789") != std::string::npos) return "";
    const std::string instance = prefix + number;
    return safeInstanceName(instance) ? instance : "";
}

// Whether the process has ended, a zombie that its parent has yet to
// reap included.
bool gone(pid_t pid) {
    if (kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t name = text.rfind(')');
    return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'Z';
}

// A pid file that names a process which is gone. One that cannot be read
// or holds no process id proves nothing.
bool namesAGoneProcess(const std::string& path) {
    std::ifstream in(path);
    long pid = 0;
    if (!(in >> pid) || pid <= 0) return false;
    return gone(static_cast<pid_t>(pid));
}

}  // namespace

std::string CrashedInstance::find(const std::string& typeName, const std::string& directory, int& crashed) {
    crashed = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
    if (!dir) return "";
    std::string found;
    while (dirent* entry = readdir(dir.get())) {
        const std::string instance = instanceOf(entry->d_name, typeName);
        if (instance.empty() || !namesAGoneProcess(directory + "/" + InstanceFiles::pidFile(instance))) continue;
        ++crashed;
        found = instance;
    }
    return crashed == 1 ? found : "";
}
