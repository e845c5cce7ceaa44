// A file source started while its directory is missing, or while its name
// is taken by a plain file, and one whose directory goes away while it
// polls: it says so in its own log, looks again on the schedule of an
// outage, and once the directory is there takes its configuration up and
// sends every file once.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

#include "Eventually.h"
#include "FileSourceEngineFixture.h"
#include "Files.h"
#include "OutageSchedule.h"

namespace {

const char* const copyModel = R"(Copy:
{
  run_method 127.0.0.2:QVFile_0.File.Get
  run_method 127.0.0.2:QVFile_1.File.Set
}
)";

// A source of "src" into "dst" that waits for its directory.
class FileSourceWaiting : public FileSourceEngineFixture {
protected:
    // Once "src" is back, each of `files` (name, content) goes to "dst"
    // once, within the schedule's longest pause, and the servlet's log has
    // the wait and the return once each.
    void expectTakenUpOnce(const std::map<std::string, std::string>& files, const std::string& waiting) {
        std::map<std::string, int> once;
        for (const auto& file : files) once[file.first] = 1;
        ASSERT_TRUE(eventually([&] { return completedPerFile() == once && settled(); },
                               (OutageSchedule::longestPauseSecs + 15) * 1000))
            << log(source) << pollerLog();
        for (const auto& file : files) EXPECT_EQ(Files::read(dst + "/" + file.first), file.second);
        EXPECT_TRUE(Files::regularFiles(src).empty());
        EXPECT_EQ(occurrences(log(source), waiting), 1u) << log(source);
        EXPECT_EQ(occurrences(log(source), "The directory " + src + " is there"), 1u) << log(source);
    }

    std::string src = path("src"), dst = directory("dst");
};

enum class Absent { NoEntry, PlainFile };

class FileSourceStart : public FileSourceWaiting, public ::testing::WithParamInterface<Absent> {};

TEST_P(FileSourceStart, TakesItsDirectoryUpOnceItIsThereAndSendsEachFileOnce) {
    engine.addSpec("copy.trs", copyModel);
    if (GetParam() == Absent::PlainFile) Files::write(src, "not a directory");
    ASSERT_NO_FATAL_FAILURE(engine.start());
    ASSERT_NO_FATAL_FAILURE(startTarget(dst));
    ASSERT_NO_FATAL_FAILURE(startSource(src, "Copy"));

    const std::string waiting = src + " is not a directory: waiting for it";
    ASSERT_TRUE(eventually([&] { return log(source).find(waiting) != std::string::npos; }, 10000)) << log(source);
    EXPECT_NE(launcherOutput(source).find("ERR: Servlet::init() - Servlet::init() - " + src + " is not a directory"),
              std::string::npos)
        << launcherOutput(source);
    // Waiting is no halt: the servlet runs, only its poller waits.
    EXPECT_EQ(send(source, {{"sysClientId", "t"}, {"sysRequest", "Get Servlet Run Status"}})["sysRunStatus"],
              "Running");

    // The directory comes whole, its files already in it.
    const std::string staging = directory("staging");
    Files::write(staging + "/a", "content of a");
    Files::write(staging + "/b", "content of b");
    if (GetParam() == Absent::PlainFile) {
        ASSERT_EQ(unlink(src.c_str()), 0);
    }
    ASSERT_EQ(std::rename(staging.c_str(), src.c_str()), 0);

    expectTakenUpOnce({{"a", "content of a"}, {"b", "content of b"}}, waiting);
    EXPECT_EQ(occurrences(log(source), "Starting Poller with parameters"), 1u) << log(source);
}

INSTANTIATE_TEST_SUITE_P(Absent, FileSourceStart, ::testing::Values(Absent::NoEntry, Absent::PlainFile),
                         [](const ::testing::TestParamInfo<Absent>& info) {
                             return info.param == Absent::NoEntry ? std::string("Missing") : std::string("PlainFile");
                         });

enum class Away { Renamed, Removed, ReplacedByFile };

void PrintTo(Away away, std::ostream* out) {
    *out << (away == Away::Renamed ? "Renamed" : away == Away::Removed ? "Removed" : "ReplacedByFile");
}

// A source polling its directory.
class FileSourcePolling : public FileSourceWaiting {
protected:
    void SetUp() override {
        FileSourceWaiting::SetUp();
        if (IsSkipped()) return;
        engine.addSpec("copy.trs", copyModel);
        directory("src");
        ASSERT_NO_FATAL_FAILURE(engine.start());
        ASSERT_NO_FATAL_FAILURE(startTarget(dst));
        ASSERT_NO_FATAL_FAILURE(startSource(src, "Copy"));
        ASSERT_TRUE(eventually([&] { return pollerLog().find("Polling...") != std::string::npos; }, 10000));
    }
};

// A poller that ends by itself while its directory is there (one that
// found the directory away for a moment ends so too) is followed by the
// next one: the source never stays without a poller.
TEST_F(FileSourcePolling, APollerThatEndsByItselfIsFollowedByTheNext) {
    const pid_t poller = lastPoller();
    ASSERT_GT(poller, 0);
    ASSERT_EQ(kill(poller, SIGTERM), 0);
    const std::string line = "the poller ended by itself";
    ASSERT_TRUE(eventually([&] { return log(source).find(line) != std::string::npos; }, 10000))
        << log(source) << pollerLog();
    EXPECT_EQ(send(source, {{"sysClientId", "t"}, {"sysRequest", "Get Servlet Run Status"}})["sysRunStatus"],
              "Running");
    ASSERT_TRUE(eventually([&] { return lastPoller() != poller && lastPoller() > 0; }, 10000))
        << log(source) << pollerLog();

    Files::write(src + "/later", "content of later");
    ASSERT_TRUE(eventually(
        [&] {
            return completedPerFile() == std::map<std::string, int>{{"later", 1}} && settled();
        },
        20000))
        << log(source) << pollerLog();
    EXPECT_EQ(occurrences(log(source), line), 1u) << log(source);
    EXPECT_EQ(occurrences(log(source), "The directory " + src + " is there"), 1u) << log(source);
}

class FileSourceDirectoryAway : public FileSourcePolling,
                                public ::testing::WithParamInterface<std::tuple<Away, int>> {};

TEST_P(FileSourceDirectoryAway, WaitsForItsDirectoryAndTakesItUpOnceItIsBack) {
    const Away how = std::get<0>(GetParam());
    const std::string away = path("away");
    const auto left = std::chrono::steady_clock::now();
    if (how == Away::Removed) {
        ASSERT_EQ(rmdir(src.c_str()), 0);
    } else {
        ASSERT_EQ(std::rename(src.c_str(), away.c_str()), 0);
        if (how == Away::ReplacedByFile) Files::write(src, "not a directory");
    }

    const std::string waiting = src + " is not a directory: waiting for it";
    ASSERT_TRUE(eventually([&] { return log(source).find(waiting) != std::string::npos; }, 10000))
        << log(source) << pollerLog();
    EXPECT_EQ(send(source, {{"sysClientId", "t"}, {"sysRequest", "Get Servlet Run Status"}})["sysRunStatus"],
              "Running");

    // The directory comes back with a file in it: the one renamed away, or
    // one made whole elsewhere.
    const std::string back = how == Away::Renamed ? away : directory("staging");
    Files::write(back + "/early", "content of early");
    // Away for the case's time, counted from its leaving: the scenario's
    // length, not a wait for the servlet.
    std::this_thread::sleep_until(left + std::chrono::seconds(std::get<1>(GetParam())));
    if (how == Away::ReplacedByFile) {
        ASSERT_EQ(unlink(src.c_str()), 0);
    }
    ASSERT_EQ(std::rename(back.c_str(), src.c_str()), 0);
    Files::write(src + "/later", "content of later");

    expectTakenUpOnce({{"early", "content of early"}, {"later", "content of later"}}, waiting);
}

INSTANTIATE_TEST_SUITE_P(Away, FileSourceDirectoryAway,
                         ::testing::Combine(::testing::Values(Away::Renamed, Away::Removed, Away::ReplacedByFile),
                                            ::testing::Values(3, 40)),
                         [](const ::testing::TestParamInfo<std::tuple<Away, int>>& info) {
                             std::ostringstream name;
                             PrintTo(std::get<0>(info.param), &name);
                             name << "_" << std::get<1>(info.param) << "s";
                             return name.str();
                         });

}  // namespace
