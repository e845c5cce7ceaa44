#include "PrivateImage.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Sanitizers.h"

namespace {

struct Mapping {
    unsigned long low, high;
    int protection;
    std::string path;
};

// The read-only private file mappings of the objects that have code.
std::vector<Mapping> imageMappings() {
    std::vector<Mapping> all;
    std::set<std::string> objects;
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) return {};
    char line[4096];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long low = 0, high = 0;
        char perms[8] = {};
        int pathAt = 0;
        if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &low, &high, perms, &pathAt) < 3) continue;
        // Only what was read from a file: [vdso] and the like are the
        // kernel's and stay mapped in children.
        if (pathAt == 0 || line[pathAt] != '/' || perms[1] == 'w' || perms[3] != 'p') continue;
        std::string path(line + pathAt);
        if (!path.empty() && path.back() == '\n') path.pop_back();
        if (perms[2] == 'x') objects.insert(path);
        all.push_back({low, high, PROT_READ | (perms[2] == 'x' ? PROT_EXEC : 0), path});
    }
    std::fclose(maps);
    std::vector<Mapping> image;
    for (const auto& m : all)
        if (objects.count(m.path) != 0) image.push_back(m);
    return image;
}

// The copy is on by default; an operator who profiles the daemons turns it off.
bool wanted() {
    const char* setting = std::getenv("QV_PRIVATE_IMAGE");
    return !kAddressSanitizer && (setting == nullptr || std::strcmp(setting, "off") != 0);
}

}  // namespace

void PrivateImage::adopt() {
    if (!wanted()) return;
    // The list is read whole first: replacing a mapping changes the file
    // that is being read.
    for (const Mapping& m : imageMappings()) {
        void* at = reinterpret_cast<void*>(m.low);
        size_t size = m.high - m.low;
        void* copy = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (copy == MAP_FAILED) continue;
        std::memcpy(copy, at, size);
        // mremap puts the copy in place in one step: the code running it
        // (this function, the C library's wrapper) is never missing.
        if (mprotect(copy, size, m.protection) != 0 ||
            mremap(copy, size, size, MREMAP_MAYMOVE | MREMAP_FIXED, at) == MAP_FAILED)
            munmap(copy, size);
    }
}
