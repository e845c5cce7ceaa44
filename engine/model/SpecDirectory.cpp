/*
 * Repeats the engine's start-up load of the specification directory: it lists names in byte order,
 * installs the specification files from last to first, then plans the servlets. checkNextStart
 * runs these steps on a fresh TransSpec and an empty host map, so the running engine's table and
 * registry are left untouched.
 */
#include "model/SpecDirectory.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <stdexcept>

#include "model/EngineFiles.h"
#include "model/EngineLog.h"
#include "model/HostInfo.h"

namespace {

int byteOrder(const dirent** a, const dirent** b) { return std::strcmp((*a)->d_name, (*b)->d_name); }

}  // namespace

std::vector<std::string> SpecDirectory::list(const std::string& dir) {
    dirent** entries = nullptr;
    // scandir allocates the array and each entry with malloc; each is freed below once its name is
    // copied.
    int n = scandir(dir.c_str(), &entries, nullptr, byteOrder);
    if (n < 0) throw std::runtime_error(std::string("scandir: ") + std::strerror(errno));
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        names.emplace_back(entries[i]->d_name);
        std::free(entries[i]);
    }
    std::free(entries);
    return names;
}

void SpecDirectory::installAll(TransSpec& spec, const std::vector<std::string>& names, const std::string& uploadName,
                               const std::string& uploadText) {
    // In reverse order, when "a.trs" and "b.trs" both define Place, "a.trs" is installed last and
    // its definition replaces the other.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!EngineFiles::isSpecFile(*it)) continue;
        engineLog("Found Trans File: " + *it + "\n");
        if (*it == uploadName)
            spec.installText(*it, uploadText);
        else
            spec.installTrans(*it);
    }
}

void SpecDirectory::checkNextStart(const std::string& dir, int basePort, const std::string& name,
                                   const std::string& text) {
    engineLog("Checking the specification files as the next start would load them, with " + name + " in place\n");
    std::vector<std::string> names = list(dir);
    auto at = std::lower_bound(names.begin(), names.end(), name);
    // A new upload is inserted at its sorted place; a file already listed under that name stays
    // listed once and is read from text instead of the disk.
    if (at == names.end() || *at != name) names.insert(at, name);
    TransSpec spec;
    installAll(spec, names, name, text);
    std::map<std::string, HostInfo> hosts;
    try {
        spec.getServletList(hosts, basePort);
    } catch (const std::logic_error& e) {
        // A reference without a host: a refusal like any other here.
        throw std::runtime_error(e.what());
    }
}
