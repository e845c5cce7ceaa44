#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "Forked.h"
#include "PrivateImage.h"
#include "Sanitizers.h"

namespace {

// Work that runs code from the program, the C library and the C++ runtime.
std::string someWork(int n) {
    std::map<std::string, std::string> m;
    for (int i = 0; i < n; ++i) m["k" + std::to_string(i)] = std::string(20, 'x');
    char text[64];
    std::snprintf(text, sizeof text, "%zu %.2f", m.size(), n / 3.0);
    std::ostringstream out;
    out << text << ' ' << m.begin()->first;
    return out.str();
}

// The page faults of one forked child that does someWork and exits.
long childFaults() {
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    pid_t pid = fork();
    if (pid == 0) _exit(someWork(50) == "50 16.67 k0" ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    getrusage(RUSAGE_CHILDREN, &after);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return after.ru_minflt + after.ru_majflt - before.ru_minflt - before.ru_majflt;
}

// What is wrong with this process's mappings once the image is private:
// code still mapped from a file, or memory writable and executable at once.
std::string mappingFaults() {
    std::ifstream maps("/proc/self/maps");
    std::string problems, line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode >> path;
        if (perms[1] == 'w' && perms[2] == 'x') problems += "writable and executable: " + line + "\n";
        if (perms[2] == 'x' && !path.empty() && path[0] == '/') problems += "code from a file: " + line + "\n";
    }
    return problems;
}

// Whether any code of this process is still mapped from its file.
bool codeFromAFile() { return mappingFaults().find("code from a file: ") != std::string::npos; }

}  // namespace

// Runs in a child of its own: the image of the test program itself changes.
TEST(PrivateImage, ChildrenStartWithTheirCodeMappedAndNothingIsWritableCode) {
    if (kAddressSanitizer) GTEST_SKIP() << "adopt() copies nothing under AddressSanitizer";
    Forked run([] {
        someWork(50);  // the parent's own first use is not what is measured
        long fileBacked = childFaults();
        PrivateImage::adopt();
        std::string problems = mappingFaults();
        if (!problems.empty()) return problems;
        if (someWork(50) != "50 16.67 k0") return std::string("the program no longer computes the same");
        long privateImage = childFaults();
        if (fileBacked < 0 || privateImage < 0) return std::string("a child failed");
        if (privateImage >= fileBacked)
            return "a child faulted " + std::to_string(privateImage) + " times, as many as the " +
                   std::to_string(fileBacked) + " before";
        return std::string("ok");
    });
    Forked::Outcome outcome = run.wait();
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.result, "ok");
}

// QV_PRIVATE_IMAGE=off leaves the code mapped from its files, for profilers
// that name code by its file; any other value, or none, copies it.
TEST(PrivateImage, TheEnvironmentCanTurnTheCopyOff) {
    const struct {
        const char* setting;  // nullptr: unset
        bool copied;
    } cases[] = {{nullptr, true}, {"off", false}, {"on", true}, {"", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        Forked run([&c] {
            if (c.setting)
                setenv("QV_PRIVATE_IMAGE", c.setting, 1);
            else
                unsetenv("QV_PRIVATE_IMAGE");
            PrivateImage::adopt();
            return std::string(codeFromAFile() ? "files" : "copied");
        });
        // Under AddressSanitizer nothing is ever copied.
        EXPECT_EQ(run.wait().result, c.copied && !kAddressSanitizer ? "copied" : "files");
    }
}
