// A file source started while its directory is missing, or while its name
// is taken by a plain file: it says so in its own log, looks again on the
// schedule of an outage, and once the directory is there takes its
// configuration up and sends every file once.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "Eventually.h"
#include "FileSourceEngineFixture.h"
#include "Files.h"

namespace {

const char* const copyModel = R"(Copy:
{
  run_method 127.0.0.2:QVFile_0.File.Get
  run_method 127.0.0.2:QVFile_1.File.Set
}
)";

enum class Absent { NoEntry, PlainFile };

class FileSourceStart : public FileSourceEngineFixture, public ::testing::WithParamInterface<Absent> {};

TEST_P(FileSourceStart, TakesItsDirectoryUpOnceItIsThereAndSendsEachFileOnce) {
    engine.addSpec("copy.trs", copyModel);
    const std::string src = path("src"), dst = directory("dst");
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

    ASSERT_TRUE(eventually(
        [&] {
            return completedPerFile() == std::map<std::string, int>{{"a", 1}, {"b", 1}} && settled();
        },
        45000))
        << log(source) << pollerLog();
    EXPECT_EQ(Files::read(dst + "/a"), "content of a");
    EXPECT_EQ(Files::read(dst + "/b"), "content of b");
    EXPECT_TRUE(Files::regularFiles(src).empty());
    EXPECT_EQ(occurrences(log(source), waiting), 1u) << log(source);
    EXPECT_EQ(occurrences(log(source), "The directory " + src + " is there"), 1u) << log(source);
    EXPECT_EQ(occurrences(log(source), "Starting Poller with parameters"), 1u) << log(source);
}

INSTANTIATE_TEST_SUITE_P(Absent, FileSourceStart, ::testing::Values(Absent::NoEntry, Absent::PlainFile),
                         [](const ::testing::TestParamInfo<Absent>& info) {
                             return info.param == Absent::NoEntry ? std::string("Missing") : std::string("PlainFile");
                         });

}  // namespace
