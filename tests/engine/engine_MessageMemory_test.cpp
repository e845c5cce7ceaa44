// What one message costs the process that reads it, measured on the real
// engine daemon: its peak resident memory (VmHWM) after a message of 64 MiB
// whose strings are all empty, and after one of 64 MiB of distinct short
// keys, each of which would cost many times its size if held string by
// string or entry by entry.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "EngineProcess.h"
#include "RawFraming.h"

namespace {

using Map = std::map<std::string, std::string>;

const size_t kMessageBytes = size_t(64) << 20;

const Map engineState{{"sysRequest", "Get Engine State"}, {"sysClientId", "c"}, {"sysReply", "True"}};

// A value from /proc/<pid>/status, in bytes (the file gives kB).
size_t statusBytes(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1)) * 1024;
    return 0;
}

// Strings of 64 MiB followed by the pairs of "Get Engine State", so that a
// message read whole is answered.
std::string emptyStrings() { return std::string(kMessageBytes, '\0') + RawFraming::encode(engineState); }

// Distinct keys of ten characters, each with an empty value: 12 bytes a pair.
std::string distinctKeys() {
    std::string bytes;
    bytes.reserve(kMessageBytes + 4096);
    char key[16];
    for (unsigned i = 0; bytes.size() < kMessageBytes; ++i) {
        std::snprintf(key, sizeof key, "k%09u", i);
        bytes.append(key, 10);
        bytes.append(2, '\0');
    }
    return bytes + RawFraming::encode(engineState);
}

struct MemoryCase {
    const char* name;
    std::string (*message)();
    bool answered;  // read whole and served, else refused with its connection
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class MessageMemory : public testing::TestWithParam<MemoryCase> {
protected:
    void SetUp() override {
        engine.start();
        // A reader that took far more would fail for want of address space
        // instead of taking the machine's memory.
        rlimit limit{statusBytes(engine.pid, "VmSize") + (size_t(1) << 30), RLIM_INFINITY};
        ASSERT_EQ(prlimit(engine.pid, RLIMIT_AS, nullptr, &old), 0);
        limit.rlim_max = old.rlim_max;
        ASSERT_EQ(prlimit(engine.pid, RLIMIT_AS, &limit, nullptr), 0);
    }

    EngineProcess engine;
    rlimit old{};
};

TEST_P(MessageMemory, CostsTheReaderUnderFourTimesItsSize) {
    const MemoryCase& c = GetParam();
    const std::string bytes = c.message();
    ASSERT_GE(bytes.size(), kMessageBytes);
    {
        RawClient client(engine.port());
        client.send(bytes);
        if (c.answered) {
            Map reply = client.readMap(60000);
            EXPECT_EQ(reply["sysEngineState"], "Run");
            EXPECT_EQ(reply.count(""), 1u);
        } else {
            EXPECT_TRUE(client.peerClosed(60000));
            EXPECT_TRUE(engine.waitForLog("bytes of memory, connection closed")) << engine.log();
        }
    }
    EXPECT_LT(statusBytes(engine.pid, "VmHWM"), 4 * kMessageBytes);
    EXPECT_EQ(engine.call(engineState)["sysEngineState"], "Run");
}

INSTANTIATE_TEST_SUITE_P(Messages, MessageMemory,
                         testing::Values(MemoryCase{"EmptyStrings", emptyStrings, true},
                                         MemoryCase{"DistinctShortKeys", distinctKeys, false}),
                         [](const testing::TestParamInfo<MemoryCase>& i) { return std::string(i.param.name); });

}  // namespace
