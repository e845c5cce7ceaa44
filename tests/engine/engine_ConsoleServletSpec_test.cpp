// "Get Servlet Spec" and "Tmp Servlet Conf" as a request child runs them,
// with fake peers in the places of the servlet instances and of the engine
// daemon that assigns and frees them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/AsyncServiceCmds.h"
#include "ConsoleFixture.h"
#include "FakePeer.h"

namespace {

typedef std::map<std::string, std::string> Map;

// Used both as the engine-info host key and as the address the fake peers listen on.
const std::string host = "127.0.0.1";

class ServletSpecCmds : public ConsoleFixture {
protected:
    // Fake_0 is taken, Fake_1 and Fake_2 are free; Fake_1 is not live.
    AsyncServiceCmds commands() const {
        // Built fresh on each call, so nothing a command changes carries over to the next
        // commands() call.
        EngineInfo info;
        ServletTypeInfo& type = info.hosts[host].types["Fake"];
        type.servletType = 1;
        // ports.port(1), (2) and (3) give each instance its own port, where a FakePeer can stand
        // in for it.
        type.instances["Fake_0"] = instance(true, false, ports.port(1));
        type.instances["Fake_1"] = instance(false, true, ports.port(2));
        type.instances["Fake_2"] = instance(true, true, ports.port(3));
        return AsyncServiceCmds(info, {}, {});
    }
    static ServletInstanceInfo instance(bool live, bool isFree, int port) {
        ServletInstanceInfo i;
        i.live = live;
        // counted follows live in every instance built here.
        i.counted = live;
        i.isFree = isFree;
        i.port = port;
        return i;
    }
    // Each run or failure goes to a fresh set of commands built by commands().
    void execute(Map& request) override { commands().execute(request); }
};

TEST_F(ServletSpecCmds, GetServletSpecAsksTheFirstFreeInstanceAndAnswersWithItsReply) {
    // Fake_1 is the first free instance in name order, because Fake_0 is taken; it is asked even
    // though it is not live.
    FakePeer servlet(ports.port(2), {FakePeer::replyOnly({{"Field0", "amount"}, {"sysReply", "True"}})});
    Map request = {{"sysRequest", "Get Servlet Spec"},
                   {"sysClientId", "console"},
                   {"sysServletTypeName", "Fake"},
                   {"sysServletHostName", host}};
    // Kept in a variable so its engineInfo can be inspected after the call.
    AsyncServiceCmds cmds = commands();
    cmds.execute(request);

    // The request map is replaced wholly by the servlet's reply.
    EXPECT_EQ(request, (Map{{"Field0", "amount"}, {"sysReply", "True"}}));
    ASSERT_TRUE(servlet.waitForMaps(1));
    // What the servlet receives: the original request plus the name of the chosen instance.
    Map sent = {{"sysRequest", "Get Servlet Spec"},
                {"sysClientId", "console"},
                {"sysServletTypeName", "Fake"},
                {"sysServletHostName", host},
                {"sysServletName", "Fake_1"}};
    EXPECT_EQ(servlet.maps()[0], sent);
    // Asking does not take the instance.
    EXPECT_TRUE(cmds.engineInfo.hosts[host].types["Fake"].instances["Fake_1"].isFree);
}

TEST_F(ServletSpecCmds, GetServletSpecFailures) {
    struct Case {
        Map request;
        std::string failure;
    };
    // In the last case no peer listens on Fake_1's port, so reaching it fails; that message starts
    // with a space.
    const std::vector<Case> cases = {
        {{{"sysServletHostName", host}}, "Missing sysServletTypeName in input data"},
        {{{"sysServletTypeName", "Fake"}}, "Missing sysServletHostName in input data"},
        {{{"sysServletTypeName", "Fake"}, {"sysServletHostName", "nowhere"}},
         "Couldn't find a free servlet of type: Fake on host: nowhere"},
        {{{"sysServletTypeName", "Other"}, {"sysServletHostName", host}},
         "Couldn't find a free servlet of type: Other on host: " + host},
        {{{"sysServletTypeName", "Fake"}, {"sysServletHostName", host}},
         " AsyncServiceCmds::getServletSpec() - cannot reach Fake_1 on host " + host},
    };
    for (auto c : cases) {
        c.request["sysRequest"] = "Get Servlet Spec";
        EXPECT_EQ(failure(c.request), c.failure);
    }
}

class TmpServletConf : public ServletSpecCmds {
protected:
    // The console's request for a temporary configuration, copied and trimmed by the tests.
    Map request = {{"sysRequest", "Tmp Servlet Conf"},
                   {"sysClientId", "console"},
                   {"sysServletHostName", host},
                   {"sysServletTypeName", "Fake"},
                   {"sysModelName", "Billing"},
                   {"sysReply", "True"},
                   {"sysParamName", "dir"}};
    // The "Assign Servlet" the engine fake must receive first; it adds sysDebug to the console's
    // fields.
    Map assign = {{"sysRequest", "Assign Servlet"},
                  {"sysClientId", "console"},
                  {"sysServletHostName", host},
                  {"sysServletTypeName", "Fake"},
                  {"sysModelName", "Billing"},
                  {"sysDebug", "True"},
                  {"sysReply", "True"}};
    // The "Free Servlet" that must follow, naming the instance from the assign reply.
    Map release = {{"sysRequest", "Free Servlet"},       {"sysClientId", "console"}, {"sysServletHostName", host},
                   {"sysServletInstanceName", "Fake_2"}, {"sysDebug", "True"},       {"sysReply", "True"}};
    // The engine's assign answer, which hands out Fake_2 at ports.port(3).
    PeerAnswer assigned =
        FakePeer::reply({{"sysResultStatus", "0"}, {"sysResultString", "OK"}, {"sysAssignedInstanceName", "Fake_2"}});
};

TEST_F(TmpServletConf, BorrowsAnInstanceSendsTheRequestAsksItsSpecAndGivesItBack) {
    // The engine fake at the base port answers the assign, then the free.
    FakePeer engine(ports.base(), {assigned, FakePeer::reply({{"sysResultStatus", "0"}})});
    // The servlet answers the forwarded request with a failure status, then answers the spec
    // request; the failure does not stop the sequence.
    FakePeer servlet(ports.port(3), {FakePeer::reply({{"sysResultStatus", "-1"}, {"sysResultString", "no method"}}),
                                     FakePeer::reply({{"Field0", "amount"}})});

    Map reply = request;
    commands().execute(reply);

    ASSERT_TRUE(engine.waitForMaps(2));
    ASSERT_TRUE(servlet.waitForMaps(2));
    EXPECT_EQ(engine.maps()[0], assign);
    EXPECT_EQ(engine.maps()[1], release);
    // The forwarded request carries the assign reply's status and string, but not
    // sysAssignedInstanceName.
    Map forwarded = request;
    forwarded["sysResultStatus"] = "0";
    forwarded["sysResultString"] = "OK";
    EXPECT_EQ(servlet.maps()[0], forwarded);
    // The spec request builds on the map after the first exchange. The servlet's failure status is
    // merged in, sysRequest is rewritten and the instance name is added.
    Map specRequest = forwarded;
    specRequest["sysResultStatus"] = "-1";
    specRequest["sysResultString"] = "no method";
    specRequest["sysRequest"] = "Get Servlet Spec";
    specRequest["sysServletName"] = "Fake_2";
    EXPECT_EQ(servlet.maps()[1], specRequest);
    specRequest["Field0"] = "amount";
    // The console's final answer is the spec request merged with the servlet's spec reply.
    EXPECT_EQ(reply, specRequest);
}

// No servlet fake listens: both exchanges fail and are only logged, yet the instance is still
// freed.
TEST_F(TmpServletConf, AnInstanceThatCannotBeReachedIsStillGivenBack) {
    FakePeer engine(ports.base(), {assigned, FakePeer::reply({{"sysResultStatus", "0"}})});
    testing::internal::CaptureStderr();
    commands().execute(request);
    std::string log = testing::internal::GetCapturedStderr();

    EXPECT_NE(log.find("AsyncServiceCmds::tmpServletConf() - Tmp Servlet Conf - cannot reach Fake_2 on host " + host),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("AsyncServiceCmds::tmpServletConf() - Get Servlet Spec - cannot reach Fake_2 on host " + host),
              std::string::npos)
        << log;
    ASSERT_TRUE(engine.waitForMaps(2));
    EXPECT_EQ(engine.maps()[1], release);
    EXPECT_EQ(request["sysRequest"], "Get Servlet Spec");
    EXPECT_EQ(request["sysServletName"], "Fake_2");
    // Status "0" is still the assign reply's, since neither servlet exchange changed the map.
    EXPECT_EQ(request["sysResultStatus"], "0");
}

TEST_F(TmpServletConf, AnInstanceIsGivenBackWithTheRequestsOwnHostAndIdAfterAnError) {
    FakePeer engine(ports.base(), {assigned, FakePeer::reply({{"sysResultStatus", "0"}})});
    // The servlet answers with a map of its own that names no host and
    // another client: the next exchange cannot even resolve a host.
    FakePeer servlet(ports.port(3), {FakePeer::replyOnly({{"sysClientId", "someone else"}})});

    // The "><" shows that the host name looked up was empty.
    EXPECT_EQ(failure(request), "SocketObj::SocketObj() - gethostbyname() failed ><");

    ASSERT_TRUE(engine.waitForMaps(2));
    EXPECT_EQ(engine.maps()[1], release);
}

TEST_F(TmpServletConf, FailuresBeforeAnInstanceIsTakenFreeNothing) {
    struct Case {
        std::string missing;
        std::string failure;
    };
    // Each run removes one required key; all of these fail before the engine is contacted.
    for (const auto& c : std::vector<Case>{{"sysServletHostName", "ERR: missing parameter sysServletHostName"},
                                           {"sysServletTypeName", "ERR: missing parameter sysServletTypeName"},
                                           {"sysModelName", "ERR: missing parameter sysModelName"}}) {
        Map r = request;
        r.erase(c.missing);
        EXPECT_EQ(failure(r), c.failure);
    }
    Map unknownHost = request;
    // Host and type names are matched case-sensitively.
    unknownHost["sysServletHostName"] = "LOCALHOST";
    EXPECT_EQ(failure(unknownHost), "ERR: unknown host name: LOCALHOST");
    Map unknownType = request;
    unknownType["sysServletTypeName"] = "fake";
    EXPECT_EQ(failure(unknownType), "ERR: unknown type name: fake");

    // No engine fake exists yet, so the assign cannot connect.
    EXPECT_EQ(failure(request), "Unable to temporarily allocate a servlet: cannot reach the engine at 127.0.0.1:" +
                                    std::to_string(ports.base()));

    // Created only after the call above, which therefore found no listener at the base port.
    FakePeer engine(ports.base(),
                    {FakePeer::reply({{"sysResultStatus", "-1"}, {"sysResultString", "ERR: No more servlets left"}})});
    EXPECT_EQ(failure(request), "Unable to temporarily allocate a servlet: ERR: No more servlets left");
    // Nothing was taken, so no "Free Servlet" follows.
    ASSERT_TRUE(engine.waitForMaps(1));
    // Waits 500 ms for a second map, which must not arrive.
    EXPECT_FALSE(engine.waitForMaps(2, 500));
}

}  // namespace
