// Held daemon commands, as a daemon's accept loop drives them: a held
// command and every daemon command after it are served in the order they
// came, once the daemon lets the head go; "Terminate" never waits and
// makes what waits refused; each client gets its one answer (none when it
// was acknowledged at once) and then the end of its connection.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "HeldCommands.h"
#include "PortBlock.h"
#include "RawClient.h"
#include "RawFraming.h"
#include "SocketObj.h"

namespace {

using Map = std::map<std::string, std::string>;

Map setParam(const std::string& name) {
    return {{"sysRequest", "Set Param"}, {"sysParamName", name}, {"sysParamValue", "1"}};
}

// Holds the parameters named in `holding`; notes what it serves and
// refuses, by parameter name, and answers with the outcome.
class Daemon : public HeldCommands::Daemon {
public:
    bool terminating() const override { return terminated; }
    bool holds(const Map& request) override { return holding.count(request.at("sysParamName")) != 0; }
    void serveHeld(SocketObj& connection, Map& request, bool acknowledged) override {
        served.push_back(request.at("sysParamName"));
        answer(connection, request, "served", acknowledged);
    }
    void refuseHeld(SocketObj& connection, Map& request, bool acknowledged) override {
        refused.push_back(request.at("sysParamName"));
        answer(connection, request, "refused", acknowledged);
    }

    std::set<std::string> holding;
    bool terminated = false;
    std::vector<std::string> served, refused;

private:
    static void answer(SocketObj& connection, Map& request, const std::string& outcome, bool acknowledged) {
        if (acknowledged) return;
        request["outcome"] = outcome;
        connection << request;
    }
};

class HeldCommandsTest : public ::testing::Test {
protected:
    void TearDown() override { listener.closeListener(); }

    // A client sends `request`; queued when it must wait (true), served at
    // once otherwise, as the daemon's loop would.
    bool arrive(const Map& request, bool acknowledged = false) {
        clients.push_back(std::make_unique<RawClient>(ports.base()));
        listener.getConnection();
        const bool waits = held.mustWait(request);
        if (waits) held.hold(listener, request, acknowledged);
        listener.closeSock();
        return waits;
    }

    // Everything client `i` got until its connection ended.
    std::vector<RawFraming::Strings> received(size_t i) { return RawFraming::decode(clients.at(i)->readToClose()); }
    Map answerOf(size_t i) {
        const std::vector<RawFraming::Strings> messages = received(i);
        return messages.size() == 1 ? RawFraming::toMap(messages[0]) : Map{};
    }

    PortBlock ports;
    SocketObj listener{ports.base()};
    Daemon daemon;
    HeldCommands held{daemon};
    std::vector<std::unique_ptr<RawClient>> clients;
};

TEST_F(HeldCommandsTest, ServesInTheOrderTheyCameOnceTheHeadIsLetGo) {
    daemon.holding = {"A"};
    ASSERT_TRUE(arrive(setParam("A")));
    // Not held by the daemon itself, yet behind A.
    ASSERT_TRUE(arrive(setParam("B"), true));
    ASSERT_TRUE(arrive(setParam("C")));
    held.serve();
    EXPECT_TRUE(daemon.served.empty());
    EXPECT_FALSE(held.empty());

    daemon.holding = {"C"};
    held.serve();
    EXPECT_EQ(daemon.served, (std::vector<std::string>{"A", "B"}));
    daemon.holding.clear();
    held.serve();
    EXPECT_EQ(daemon.served, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(held.empty());

    EXPECT_EQ(answerOf(0)["outcome"], "served");
    EXPECT_TRUE(received(1).empty()) << "acknowledged at once, answered nothing more";
    EXPECT_EQ(answerOf(2)["outcome"], "served");
    EXPECT_FALSE(arrive(setParam("D"))) << "nothing waits any more";
}

TEST_F(HeldCommandsTest, TerminateNeverWaitsAndWhatWaitsIsRefused) {
    daemon.holding = {"A", "Terminate"};
    ASSERT_TRUE(arrive(setParam("A")));
    ASSERT_TRUE(arrive(setParam("B")));
    EXPECT_FALSE(arrive({{"sysRequest", "Terminate"}, {"sysParamName", "Terminate"}}));

    daemon.terminated = true;
    held.serve();
    EXPECT_TRUE(daemon.served.empty());
    EXPECT_EQ(daemon.refused, (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(answerOf(0)["outcome"], "refused");
    EXPECT_EQ(answerOf(1)["outcome"], "refused");
}

}  // namespace
