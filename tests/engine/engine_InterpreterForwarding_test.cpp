// Service requests in a request child: forwarding to the servlet they name,
// "Mark Servlet Unavailable" for one that cannot be reached, and hand-over
// to the asynchronous commands.
#include "FakePeer.h"
#include "InterpreterFixture.h"

namespace {

using Map = std::map<std::string, std::string>;

// Two Svc instances are registered on 127.0.0.1. Svc_1 is passed false, and RefusedTargets shows
// it then counts as not live. The model file is set so "List Models" can name M.
class Forwarding : public InterpreterFixture {
protected:
    void SetUp() override {
        InterpreterFixture::SetUp();
        addServlet("127.0.0.1", "Svc_0", ports.port(2));
        addServlet("127.0.0.1", "Svc_1", ports.port(3), 1, false);
        models["M"].modelFile = "m.trs";
    }
    // Keys in extra are assigned after the defaults, so they replace them. For example, a
    // sysRequest in extra overrides "Get Config Values".
    static Map request(Map extra) {
        Map m = {{"sysClientId", "console"}, {"sysRequest", "Get Config Values"}, {"sysReply", "True"}};
        for (const auto& kv : extra) m[kv.first] = kv.second;
        return m;
    }
};

// sysConnectorName alone is enough to route to Svc_0. The servlet receives the sent map unchanged,
// and the requester gets the servlet's map unchanged.
TEST_F(Forwarding, ReplyIsExactlyTheServletsReply) {
    Map answer = {{"sysRunStatus", "Running"}, {"sysReply", "True"}};
    FakePeer servlet(ports.port(2), {FakePeer::replyOnly(answer)});
    Map sent = request({{"sysConnectorName", "Svc_0"}, {"sysServletHostName", "127.0.0.1"}});
    Outcome out = run(sent);
    ASSERT_FALSE(out.failed) << out.message;
    EXPECT_EQ(out.reply, answer);
    ASSERT_TRUE(servlet.waitForMaps(1));
    EXPECT_EQ(servlet.maps()[0], sent);
    // All three counters staying at zero, with no phase file written, shows that a forwarded
    // request is not counted as a transaction.
    EXPECT_EQ(double(*transCount) + double(*transCompleted) + double(*transFailed), 0.0);
    EXPECT_TRUE(inProgress().empty());
}

// A servlet that closes without answering yields an empty reply, not a failure.
TEST_F(Forwarding, ServletThatClosesGivesAnEmptyReply) {
    FakePeer servlet(ports.port(2), {FakePeer::close()});
    Outcome out = run(request({{"sysServletName", "Svc_0"}, {"sysServletHostName", "127.0.0.1"}}));
    ASSERT_FALSE(out.failed) << out.message;
    EXPECT_TRUE(out.reply.empty());
}

// An empty sysServletName is treated like no servlet name, so the request child answers "List
// Models" itself.
TEST_F(Forwarding, WithoutAServletNameTheChildAnswersItself) {
    Outcome out =
        run(request({{"sysRequest", "List Models"}, {"sysServletHostName", "127.0.0.1"}, {"sysServletName", ""}}));
    ASSERT_FALSE(out.failed) << out.message;
    EXPECT_EQ(out.reply["sysModelName0"], "M");
}

// Each case gives a missing or empty host, an unknown host, type or instance, or an instance not
// live. The last case is a sysRequest that does not match "List Models" as written, so the command
// name is matched case-sensitively. Messages must match exactly, including the leading spaces.
TEST_F(Forwarding, RefusedTargets) {
    struct Case {
        Map keys;
        std::string failure;
    };
    const Case cases[] = {
        {{{"sysServletName", "Svc_0"}, {"sysServletHostName", ""}},
         " sysRequest() -  Cannot find host name in parameter set or empty string"},
        {{{"sysServletName", "Svc_0"}}, " sysRequest() -  Cannot find host name in parameter set or empty string"},
        {{{"sysServletName", "Svc_0"}, {"sysServletHostName", "nohost"}},
         " sysRequest() -  Cannot find host name: nohost"},
        {{{"sysServletName", "Other_0"}, {"sysServletHostName", "127.0.0.1"}},
         " sysRequest() - Cannot find servlet type: Other"},
        {{{"sysServletName", "Svc_5"}, {"sysServletHostName", "127.0.0.1"}},
         " sysRequest() - Cannot find servlet name: Svc_5"},
        {{{"sysServletName", "Svc_1"}, {"sysConnectorName", "Svc_0"}, {"sysServletHostName", "127.0.0.1"}},
         "sysRequest() - cannot reach Svc_1 on host 127.0.0.1 previously maked is not live"},
        {{{"sysRequest", "list models"}}, "Unknown AsyncServiceCmd sysRequest >list models<"},
    };
    for (const Case& c : cases) {
        Outcome out = run(request(c.keys));
        EXPECT_TRUE(out.failed);
        EXPECT_EQ(out.message, c.failure);
    }
    // Each failing service request counts, without a phase file.
    EXPECT_EQ(double(*transFailed), 7.0);
    EXPECT_EQ(double(*transCount), 0.0);
    EXPECT_TRUE(inProgress().empty());
    EXPECT_TRUE(failed().empty());
}

// With no servlet listening on port 2, the child sends "Mark Servlet Unavailable" to the engine's
// port (ports.base(), played here by a FakePeer) and reports that it is marking the servlet.
TEST_F(Forwarding, UnreachableServletIsMarkedUnavailable) {
    FakePeer engine(ports.base());
    Outcome out = run(request({{"sysServletName", "Svc_0"}, {"sysServletHostName", "127.0.0.1"}}));
    ASSERT_TRUE(out.failed);
    EXPECT_EQ(out.message, "sysRequest() - cannot reach Svc_0 on host 127.0.0.1 marking it as unavailable");
    ASSERT_TRUE(engine.waitForMaps(1));
    Map expected = {{"sysRequest", "Mark Servlet Unavailable"},
                    {"sysHostName", "127.0.0.1"},
                    {"sysTypeName", "Svc"},
                    {"sysInstanceName", "Svc_0"},
                    {"sysDebug", "True"},
                    {"sysReply", "True"},
                    {"sysClientId", "ProcessMsg::markServletUnavailable()"}};
    EXPECT_EQ(engine.maps()[0], expected);
    // The exchange is closed as soon as the reply is read.
    EXPECT_TRUE(engine.waitForClosedByOther(1));
}

// When the mark itself fails, its error replaces the unreachable message. An engine answering -1
// gives the messageEngine text. No engine listening gives the socket error.
TEST_F(Forwarding, FailedMarkReplacesTheMessage) {
    struct Case {
        bool engineUp;
        std::string failure;
    };
    for (const Case& c : {Case{true, "ProcessMsg::messageEngine() - failed! for sysRequest: Mark Servlet Unavailable"},
                          Case{false, "Socket closed by other side"}}) {
        std::unique_ptr<FakePeer> engine;
        if (c.engineUp)
            engine = std::make_unique<FakePeer>(
                ports.base(), std::vector<FakePeer::Conn>{FakePeer::reply({{"sysResultStatus", "-1"}})});
        Outcome out = run(request({{"sysServletName", "Svc_0"}, {"sysServletHostName", "127.0.0.1"}}));
        EXPECT_TRUE(out.failed);
        EXPECT_EQ(out.message, c.failure);
    }
}

// With haltOnfailure set and a limit of 1, the first failing service request makes the child send
// "Set Engine State" to the engine, and the failure is still counted once.
TEST_F(Forwarding, FailingServiceRequestMayHaltTheEngine) {
    FakePeer engine(ports.base(), {FakePeer::reply({{"sysResultStatus", "0"}})});
    info.haltOnfailure = true;
    info.numbOfFailures = 1;
    Outcome out = run(request({{"sysRequest", "No Such Command"}}));
    ASSERT_TRUE(out.failed);
    ASSERT_TRUE(engine.waitForMaps(1));
    EXPECT_EQ(engine.maps()[0].at("sysRequest"), "Set Engine State");
    EXPECT_EQ(double(*transFailed), 1.0);
}

// The map sent is fixed: none of the request's own keys, such as x or sysClientId, are carried
// into it.
TEST_F(Forwarding, UpdateTransactionStatusesMessage) {
    FakePeer engine(ports.base());
    Map request = {{"sysClientId", "c"}, {"x", "y"}};
    ProcessMsg interpreter(info, models, bizProcs, request);
    interpreter.updateTransactionStatuses();
    ASSERT_TRUE(engine.waitForMaps(1));
    Map expected = {{"sysRequest", "Update Trans Statuses"},
                    {"sysDebug", "True"},
                    {"sysReply", "True"},
                    {"sysClientId", "ProcessMsg::updateTransactionStatuses()"}};
    EXPECT_EQ(engine.maps()[0], expected);
}

}  // namespace
