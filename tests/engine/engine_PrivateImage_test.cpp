// The engine daemon's program image: copied into private memory by default,
// left mapped from its file when the operator sets QV_PRIVATE_IMAGE=off (so
// that perf names its code again).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "EngineProcess.h"
#include "Sanitizers.h"

namespace {

// Whether `pid` runs code mapped from the file `program`.
bool runsCodeFromFile(pid_t pid, const std::string& program) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode >> path;
        if (perms.size() > 2 && perms[2] == 'x' && path == program) return true;
    }
    return false;
}

TEST(EnginePrivateImage, TheDaemonCopiesItsCodeUnlessTheOperatorTurnsItOff) {
    const struct {
        const char* setting;  // nullptr: unset
        bool fromFile;
    } cases[] = {{nullptr, false}, {"off", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        if (!c.fromFile && kAddressSanitizer) continue;  // nothing is copied under AddressSanitizer
        EngineProcess engine;
        if (c.setting) engine.env["QV_PRIVATE_IMAGE"] = c.setting;
        ASSERT_NO_FATAL_FAILURE(engine.start());
        EXPECT_EQ(runsCodeFromFile(engine.pid, Daemon::binPath("engine")), c.fromFile);
        // Either way it serves.
        EXPECT_EQ(engine.ask("Get Engine State")["sysEngineState"], "Run");
    }
}

}  // namespace
