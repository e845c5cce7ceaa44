#include "printMap.h"

#include <iostream>
#include <sstream>

namespace {

const size_t kKeyColumns = 35;

bool debugOn(const std::map<std::string, std::string>& m) {
    auto it = m.find("sysDebug");
    return it != m.end() && it->second == "True";
}

// One buffer and one write: the dump of a request is not interleaved with
// another process's lines in the shared log.
std::string entries(const std::map<std::string, std::string>& m) {
    std::ostringstream out;
    for (const auto& [key, value] : m) {
        out << key;
        if (key.size() < kKeyColumns) out << std::string(kKeyColumns - key.size(), '-');
        if (key == "Data" || key == "sysParamValue")
            out << "> SUPPRESSED\n";
        else
            out << "> " << value << "\n";
    }
    return out.str();
}

}  // namespace

void printMap(const std::map<std::string, std::string>& m) {
    if (!debugOn(m)) return;
    const std::string frame(42, '-');
    std::cerr << frame + "\n" + entries(m) + frame + "\n" << std::flush;
}

void printMapEntries(const std::map<std::string, std::string>& m) {
    if (!debugOn(m)) return;
    std::cerr << entries(m) << std::flush;
}
