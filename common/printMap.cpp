#include "printMap.h"

#include <iostream>
#include <sstream>

#include "RequestKeys.h"

namespace {

const size_t kKeyColumns = 35;

// Phase data travels as indexed name/value pairs ("sysParameter3" names the
// key whose value is "sysValue3"; likewise "ParamName3" and "ParamValue3"):
// a value is hidden when the key it stands for would be.
bool secretValue(const std::map<std::string, std::string>& m, const std::string& key) {
    if (secretKey(key)) return true;
    static const std::pair<std::string, std::string> pairs[] = {{"sysValue", "sysParameter"},
                                                                {"ParamValue", "ParamName"}};
    for (const auto& [valuePrefix, namePrefix] : pairs) {
        if (key.compare(0, valuePrefix.size(), valuePrefix) != 0 || key.size() == valuePrefix.size()) continue;
        std::string index = key.substr(valuePrefix.size());
        if (index.find_first_not_of("0123456789") != std::string::npos) continue;
        auto name = m.find(namePrefix + index);
        if (name != m.end() && secretKey(name->second)) return true;
    }
    return false;
}

// One buffer and one write: the dump of a request is not interleaved with
// another process's lines in the shared log.
std::string entries(const std::map<std::string, std::string>& m) {
    std::ostringstream out;
    for (const auto& [key, value] : m) {
        out << key;
        if (key.size() < kKeyColumns) out << std::string(kKeyColumns - key.size(), '-');
        if (secretValue(m, key))
            out << "> SUPPRESSED\n";
        else
            out << "> " << value << "\n";
    }
    return out.str();
}

}  // namespace

bool secretKey(const std::string& key) { return key == "Data" || key == "sysParamValue"; }

void printMap(const std::map<std::string, std::string>& m) {
    if (!RequestKeys::debugOn(m)) return;
    const std::string frame(42, '-');
    std::cerr << frame + "\n" + entries(m) + frame + "\n" << std::flush;
}

void printMapEntries(const std::map<std::string, std::string>& m) {
    if (!RequestKeys::debugOn(m)) return;
    std::cerr << entries(m) << std::flush;
}
