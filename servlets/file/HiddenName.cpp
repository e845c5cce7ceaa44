/*
 * Builds and recognises hidden names: prefix, instance, "+", kind, "-" and sixteen lowercase hex
 * digits, and creates such a file by trying fresh names until one is made exclusively.
 */
#include "HiddenName.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>

namespace {

const std::string prefix = ".qv-";
const size_t randomDigits = 16;

// Exactly what "%016llx" produces; a name of the instance's own shape with any other tail is not
// this instance's.
bool isRandomPart(const std::string& text) {
    if (text.size() != randomDigits) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

bool HiddenName::isHidden(const std::string& name) { return name.compare(0, prefix.size(), prefix) == 0; }

bool HiddenName::ofInstance(const std::string& name, const std::string& instance) {
    // The "-" belongs to the kind here because fresh() puts it between kind and random part.
    for (const char* kind : {"new-", "kept-"}) {
        const std::string own = prefix + instance + "+" + kind;
        if (name.compare(0, own.size(), own) == 0 && isRandomPart(name.substr(own.size()))) return true;
    }
    return false;
}

std::string HiddenName::fresh(const std::string& instance, const std::string& kind) {
    // Seeded per call: request children forked from one daemon would share
    // the state of a generator seeded once.
    std::random_device device;
    // Two 32-bit draws form a 64-bit seed.
    std::mt19937_64 generator((static_cast<unsigned long long>(device()) << 32) ^ device());
    char random[randomDigits + 1];
    // Zero-padded, so 0x1f gives "000000000000001f": every name fresh() makes passes
    // isRandomPart().
    std::snprintf(random, sizeof random, "%016llx", static_cast<unsigned long long>(generator()));
    return prefix + instance + "+" + kind + "-" + random;
}

int HiddenName::create(const std::string& directory, const std::string& instance, const std::string& kind,
                       std::string& name) {
    for (int i = 0; i < attempts; ++i) {
        const std::string candidate = fresh(instance, kind);
        // Private until it takes a name: then it gets the mode it is to have.
        const int fd =
            ::open((directory + "/" + candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            name = candidate;
            return fd;
        }
        // Any error but EEXIST stops the tries at once, leaving errno for the caller.
        if (errno != EEXIST) break;
    }
    return -1;
}
