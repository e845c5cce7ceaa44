// qvsend against scripted peers: what it prints and the status it ends
// with for each way an exchange can end, so that a script calling it can
// tell an answer from an exchange that broke.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Daemon.h"
#include "FakePeer.h"
#include "PortBlock.h"

namespace {

using Map = std::map<std::string, std::string>;

// One scripted exchange: the connections the fake peer plays, extra qvsend options, and the exit
// status and text qvsend must end with.
struct SendCase {
    const char* name;
    std::vector<FakePeer::Conn> peer;  // empty: nothing listens
    std::vector<std::string> options;
    int status;
    // Both texts are matched as substrings, so an empty text such as "" for said matches any
    // output.
    const char* printed;  // on standard output, after the request
    const char* said;     // on standard error
};

// gtest prints a parameter with PrintTo in failure messages; only the case name is shown.
void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class QvSend : public testing::TestWithParam<SendCase> {};

TEST_P(QvSend, EndsWithTheStatusOfTheExchange) {
    const SendCase& c = GetParam();
    PortBlock ports;
    std::unique_ptr<FakePeer> peer;
    // With no scripted connections no FakePeer is made, so nothing listens on the port and
    // qvsend's connect fails.
    if (!c.peer.empty()) peer = std::make_unique<FakePeer>(ports.base(), c.peer);
    std::vector<std::string> args = c.options;
    args.push_back("127.0.0.1:" + std::to_string(ports.base()));
    args.push_back("sysRequest=Ping");
    // qvsend adds sysReply=True itself, so every case awaits a reply.
    const Daemon::Result r = Daemon::run(Daemon::binPath("qvsend"), args, {}, "/");
    EXPECT_EQ(r.exitCode, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.printed), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    // For ReplyCutShort the output holds "Reply (cut short):", which does not contain "Reply:", so
    // this check still passes.
    if (c.status == 2) {
        EXPECT_EQ(r.out.find("Reply:"), std::string::npos) << "an exchange that broke gave no reply\n" << r.out;
    }
}

// NoAnswerWithinTheWait passes -w 1 so the silent peer costs one second rather than the default
// thirty.
INSTANTIATE_TEST_SUITE_P(
    Cases, QvSend,
    testing::Values(
        SendCase{"Answered", {FakePeer::reply({{"sysPing", "Live"}})}, {}, 0, "Reply:\n", ""},
        SendCase{"Refused",
                 {FakePeer::reply({{"sysResultStatus", "-1"}, {"sysResultString", "no"}})},
                 {},
                 1,
                 "  sysResultStatus = -1\n",
                 ""},
        SendCase{"ReplyCutShort",
                 {FakePeer::cutShort({{"sysResultStatus", "0"}})},
                 {},
                 2,
                 "Reply (cut short):\n  sysResultStatus = 0\n",
                 "broke before a whole reply came"},
        SendCase{"Reset", {FakePeer::reset()}, {}, 2, "Request:\n", "broke before a whole reply came"},
        SendCase{
            "NoAnswerWithinTheWait", {FakePeer::silent()}, {"-w", "1"}, 2, "Request:\n", "none came within 1 seconds"},
        SendCase{"ClosedWithoutReply", {FakePeer::close()}, {}, 2, "Request:\n", "no reply from 127.0.0.1:"},
        SendCase{"NothingListens", {}, {}, 2, "Request:\n", "cannot connect to 127.0.0.1:"}),
    [](const testing::TestParamInfo<SendCase>& info) { return std::string(info.param.name); });

}  // namespace
