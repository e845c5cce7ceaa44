// "Set Param" to a file source, while its poller is idle and while the
// poller's transaction is out and has still to call the source: the daemon
// serves that transaction while the poller stops, answers soon after the
// transaction's end, and either puts the new value in force or, refusing
// it, keeps the stored one, and its poller with it. A change whose poller
// outlasts the stop's bound is refused, and the poller then runs on the
// stored configuration once the old one has ended. The transaction
// completes once.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ostream>
#include <tuple>

#include "Eventually.h"
#include "FileSourceEngineFixture.h"
#include "Files.h"
#include "Patience.h"
#include "PollerWatch.h"
#include "RawClient.h"
#include "RequestKeys.h"

namespace {

using Clock = std::chrono::steady_clock;

// The first call is held (TestServlet's "Slow", stopped with SIGSTOP)
// before the transaction reads its file from the source.
const char* const copyModel = R"(Copy:
{
  testSleepMs = "1000"
  run_method 127.0.0.2:TestServlet_0.Account.Slow
  run_method 127.0.0.2:QVFile_0.File.Get
  run_method 127.0.0.2:QVFile_1.File.Set
}
)";
// Every instance belongs to one model: the other model calls none of this
// test's servlets, so its transactions leave the file where it is.
const char* const otherModel = R"(Other:
{
  testMark = "other"
}
)";

struct Change {
    const char* name;
    const char* param;
    const char* value;  // for "Directory name", a name under the test's tree
    bool applied;
    // The poller does not end within the stop's bound: stopped itself while
    // idle, or its transaction held out until the answer.
    bool pastBound;
};

const Change changes[] = {
    {"Interval", "Polling interval", "3", true, false},
    {"Directory", "Directory name", "src2", true, false},
    {"MissingDirectory", "Directory name", "nowhere", false, false},
    {"Model", "Execute model", "Other", true, false},
    {"UnknownModel", "Execute model", "Missing", false, false},
    {"BadMode", "Source or Target S or T", "X", false, false},
    {"PastBound", "Execute model", "Other", false, true},
};

void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

enum class Poller { Idle, TransactionOut };

void PrintTo(Poller poller, std::ostream* out) { *out << (poller == Poller::Idle ? "PollerIdle" : "TransactionOut"); }

class FileSourceSetParam : public FileSourceEngineFixture,
                           public ::testing::WithParamInterface<std::tuple<Change, Poller>> {
protected:
    void SetUp() override {
        FileSourceEngineFixture::SetUp();
        if (IsSkipped()) return;
        engine.addSpec("copy.trs", copyModel);
        engine.addSpec("other.trs", otherModel);
        src = directory("src");
        dst = directory("dst");
        directory("src2");
        ASSERT_NO_FATAL_FAILURE(engine.start());
        ASSERT_NO_FATAL_FAILURE(startServlet("TestServlet", helper));
        ASSERT_NO_FATAL_FAILURE(startTarget(dst));
        ASSERT_NO_FATAL_FAILURE(startSource(src, "Copy"));
        ASSERT_TRUE(eventually([&] { return pollerLog().find("Polling...") != std::string::npos; }, 10000));
    }

    // The value as the servlet is sent it.
    std::string value(const Change& change) const {
        return std::string(change.param) == "Directory name" ? path(change.value) : change.value;
    }

    // A file put in the source directory now goes through the configured
    // model, from the configured directory.
    void expectInForce(const Change& change) {
        const std::string param = change.param;
        if (param == "Polling interval") {
            EXPECT_TRUE(
                eventually([&] { return log(source).find("<Polling Interval> 3\n") != std::string::npos; }, 10000))
                << pollerLog();
            return;
        }
        if (param == "Execute model") {
            Files::write(src + "/later", "later");
            EXPECT_TRUE(eventually(
                [&] {
                    for (const Map& phase : completed())
                        if (RequestKeys::valueOr(phase, "sysTransName", "") == "Other" &&
                            RequestKeys::valueOr(phase, "File Name", "") == "later")
                            return true;
                    return false;
                },
                20000))
                << pollerLog();
            return;
        }
        expectPolled(path(change.value));
    }

    // A file put in `dir` now goes once through "Copy".
    void expectPolled(const std::string& dir) {
        Files::write(dir + "/later", "later");
        EXPECT_TRUE(eventually([&] { return Files::exists(dst + "/later") && settled(); }, 20000))
            << log(source) << pollerLog();
        EXPECT_EQ(completedPerFile()["later"], 1);
    }

    std::string src, dst;
};

TEST_P(FileSourceSetParam, AnswersSoonAfterTheTransactionAndStoresOnlyWhatItApplies) {
    const Change change = std::get<0>(GetParam());
    const bool out = std::get<1>(GetParam()) == Poller::TransactionOut;
    const std::string before = storedParam(change.param);
    pid_t held = 0;
    struct Release {
        pid_t& pid;
        ~Release() {
            if (pid > 0 && Daemon::alive(pid)) kill(pid, SIGCONT);
        }
    } release{held};
    if (out) {
        Files::write(src + "/f", "held");
        ASSERT_TRUE(eventually([&] { return slowCall() > 0; }, 15000)) << pollerLog();
        held = slowCall();
        ASSERT_EQ(kill(held, SIGSTOP), 0);
    } else if (change.pastBound) {
        held = lastPoller();
        ASSERT_GT(held, 0);
        ASSERT_EQ(kill(held, SIGSTOP), 0);
    }

    RawClient client(engine.port() + 3);
    ASSERT_TRUE(client.send({{"sysClientId", "console"},
                             {"sysRequest", "Set Param"},
                             {"sysParamName", change.param},
                             {"sysParamValue", value(change)}}));
    Clock::time_point ended = Clock::now();
    if (change.pastBound) {
        ended += std::chrono::seconds(PollerWatch::stopBoundSecs);
    } else if (held > 0) {
        // The daemon has the command and has told the poller to stop.
        ASSERT_TRUE(
            eventually([&] { return log(source).find("WAITING FOR POLLER TO STOP") != std::string::npos; }, 10000))
            << log(source);
        ASSERT_EQ(kill(held, SIGCONT), 0);
        held = 0;
        // What is left of the call's second, then the rest of the transaction.
        ended = Clock::now() + std::chrono::seconds(1);
    }
    Map reply = client.readMap(30000);
    const auto lateMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ended).count();
    EXPECT_LT(lateMs, Patience::bound(3000));
    if (change.pastBound) {
        EXPECT_NE(reply["sysResultString"].find("Poller already running"), std::string::npos)
            << reply["sysResultString"];
        ASSERT_EQ(kill(held, SIGCONT), 0);
        held = 0;
    }

    if (out) {
        // The held transaction ended once, before the answer unless it
        // outlasted the bound.
        if (!change.pastBound) {
            EXPECT_FALSE(Files::exists(src + "/f"));
        }
        EXPECT_TRUE(eventually([&] { return Files::exists(dst + "/f") && settled(); }, 10000));
        EXPECT_EQ(Files::read(dst + "/f"), "held");
        EXPECT_EQ(completedPerFile()["f"], 1);
    }
    if (change.applied) {
        EXPECT_EQ(reply["sysResultStatus"], "0") << reply["sysResultString"];
        EXPECT_EQ(storedParam(change.param), value(change));
        expectInForce(change);
    } else {
        EXPECT_EQ(reply["sysResultStatus"], "-1");
        EXPECT_EQ(storedParam(change.param), before);
        Map values = send(source, {{"sysClientId", "t"}, {"sysRequest", "Get Config Values"}});
        for (int i = 0; values.count("sysConfigParamName" + std::to_string(i)); ++i) {
            if (values["sysConfigParamName" + std::to_string(i)] == change.param) {
                EXPECT_EQ(values["sysConfigParamValue" + std::to_string(i)], before);
            }
        }
        // The source polls on as it was configured.
        expectPolled(src);
    }
    EXPECT_TRUE(Files::list(engine.tree.failed()).empty());
}

INSTANTIATE_TEST_SUITE_P(Changes, FileSourceSetParam,
                         ::testing::Combine(::testing::ValuesIn(changes),
                                            ::testing::Values(Poller::Idle, Poller::TransactionOut)),
                         [](const ::testing::TestParamInfo<std::tuple<Change, Poller>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Poller::Idle ? "_PollerIdle" : "_TransactionOut");
                         });

}  // namespace
