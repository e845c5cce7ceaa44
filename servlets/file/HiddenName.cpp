#include "HiddenName.h"

#include <cstdio>
#include <random>

namespace {

const std::string prefix = ".qv-";

}  // namespace

bool HiddenName::isHidden(const std::string& name) { return name.compare(0, prefix.size(), prefix) == 0; }

bool HiddenName::ofInstance(const std::string& name, const std::string& instance) {
    const std::string own = prefix + instance + "+";
    return name.compare(0, own.size(), own) == 0;
}

std::string HiddenName::fresh(const std::string& instance, const std::string& kind) {
    // Seeded per call: request children forked from one daemon would share
    // the state of a generator seeded once.
    std::random_device device;
    std::mt19937_64 generator((static_cast<unsigned long long>(device()) << 32) ^ device());
    char random[17];
    std::snprintf(random, sizeof random, "%016llx", static_cast<unsigned long long>(generator()));
    return prefix + instance + "+" + kind + "-" + random;
}
