// The servlet's self-description (declaration calls) and its events to the
// engine (PublishEvent), in process, against a fake engine.
#include <gtest/gtest.h>

#include "FakePeer.h"
#include "NullServlet.h"
#include "PortBlock.h"

namespace {

using Map = std::map<std::string, std::string>;

// Each of run, Set and Get returns 0 and does nothing else. The tests only need distinct object
// addresses to bind as methods, so these bodies are never relied on.
class NullObject : public ServletObj {
public:
    int run(Map&) override { return 0; }
    int Set(Map&) override { return 0; }
    int Get(Map&) override { return 0; }
};

// A new servlet has no declarations yet, so its type, port, state and request count all start at 0
// and both the object map and the parameter map are empty. The host name is the only thing
// construction fills in.
TEST(BaseServlet, ConstructionTakesTheHostNameAndStartsEmpty) {
    NullServlet s;
    EXPECT_FALSE(s.servletHostName.empty());
    EXPECT_EQ(s.servletType, 0);
    EXPECT_EQ(s.assignedPort, 0);
    EXPECT_EQ(s.connectorState, 0);
    EXPECT_EQ(s.requestsReceived, 0);
    EXPECT_TRUE(s.objs.empty());
    EXPECT_TRUE(s.configParams.empty());
}

TEST(BaseServlet, FieldsAndMethodsDeclareTheirObject) {
    NullServlet s;
    NullObject a, b;
    // Declaring a field or a method creates its object on demand, so "A" and "B" exist without any
    // AddObject call.
    EXPECT_EQ(s.AddField("A", "x"), 0);
    EXPECT_EQ(s.AddMethod("B", "Get", &a), 0);
    // Binding "Get" on B a second time keeps one entry, and that entry now points to b rather than
    // a.
    EXPECT_EQ(s.AddMethod("B", "Get", &b), 0);
    EXPECT_EQ(s.AddObject("A"), 0);  // a second declaration keeps what A has

    ASSERT_EQ(s.objs.size(), 2u);
    EXPECT_EQ(s.objs["A"].fields.count("x"), 1u);
    ASSERT_EQ(s.objs["B"].methods.size(), 1u);
    EXPECT_EQ(s.objs["B"].methods["Get"], &b);

    // ClearObjects drops every object, with its fields and methods, in one call and reports 0.
    EXPECT_EQ(s.ClearObjects(), 0);
    EXPECT_TRUE(s.objs.empty());
}

TEST(BaseServlet, RedeclaringAParameterResetsItsValueAndKeepsItsOptions) {
    NullServlet s;
    s.AddConfigParam("mode", 10, "^[a-z]*$", true);
    EXPECT_EQ(s.AddOption("mode", "fast"), 0);
    // The set flag and value are written directly, the way a loaded value would be, so the test
    // can show what the second declaration does to them.
    s.configParams["mode"].set = true;
    s.configParams["mode"].value = "fast";
    EXPECT_TRUE(s.ParamWasSet("mode"));

    // Redeclaring replaces size, pattern and display, and clears set and value. The option list
    // added through AddOption survives unchanged.
    s.AddConfigParam("mode", 20, ".*", false);
    const ServletParamInfo& p = s.configParams["mode"];
    EXPECT_FALSE(p.set);
    EXPECT_EQ(p.value, "");
    EXPECT_EQ(p.size, 20);
    EXPECT_EQ(p.allow, ".*");
    EXPECT_FALSE(p.display);
    EXPECT_EQ(p.options, std::vector<std::string>{"fast"});
    EXPECT_FALSE(s.ParamWasSet("mode"));
}

TEST(BaseServlet, AnOptionForAnUndeclaredParameterIsRefused) {
    NullServlet s;
    testing::internal::CaptureStderr();
    // An option needs its parameter to be declared first. For an unknown name, AddOption returns
    // 1, writes the error to standard error and does not create the parameter.
    EXPECT_EQ(s.AddOption("nosuch", "x"), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERR: AddOption() - paramName: nosuch Not found in list"), std::string::npos);
    EXPECT_TRUE(s.configParams.empty());
    EXPECT_FALSE(s.ParamWasSet("nosuch"));
}

TEST(BaseServlet, RunStateFollowsActivateAndSuspend) {
    NullServlet s;
    // suspend moves connectorState to 1, and activate returns it to 0, the value a new servlet
    // starts with.
    s.suspend();
    EXPECT_EQ(s.connectorState, 1);
    s.activate();
    EXPECT_EQ(s.connectorState, 0);
}

// PublishEvent(map) sends with the instance's name and replaces the map.
TEST(BaseServlet, PublishedEventCarriesTheInstanceNameAndGetsTheReply) {
    PortBlock ports;
    // The fake engine listens on the first port of a reserved block and answers the first
    // connection with status "0".
    FakePeer engine(ports.base(), {FakePeer::reply({{"sysResultStatus", "0"}})});
    NullServlet s;
    s.assignedName = "Test_3";
    s.engineHostName = "127.0.0.1";
    s.enginePort = ports.base();

    Map event{{"sysTransName", "FileArrived"}, {"sysClientId", "overwritten"}};
    // The caller's sysClientId is replaced by assignedName before sending, and no sysReply key is
    // added. Afterwards the map holds what came back.
    s.PublishEvent(event);

    ASSERT_TRUE(engine.waitForMaps(1));
    Map sent = engine.maps()[0];
    EXPECT_EQ(sent.at("sysClientId"), "Test_3");
    EXPECT_EQ(sent.count("sysReply"), 0u);
    EXPECT_EQ(event.at("sysResultStatus"), "0");
    EXPECT_EQ(event.at("sysTransName"), "FileArrived");
}

TEST(BaseServlet, AnUnreachableEngineLeavesThePublishedMapEmpty) {
    PortBlock ports;
    NullServlet s;
    s.engineHostName = "127.0.0.1";
    s.enginePort = ports.base();
    Map event{{"sysTransName", "x"}};
    // Nothing listens on the port, so the send fails. The map ends up empty and no exception is
    // raised.
    s.PublishEvent(event);
    EXPECT_TRUE(event.empty());
}

// One reply from the fake engine, and whether PublishEvent by name must throw for it.
struct EventCase {
    const char* name;
    Map reply;
    bool throws;
};
// Lets gtest print the case's name instead of its bytes in failure output.
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class PublishEventByName : public testing::TestWithParam<EventCase> {};

// PublishEvent(name) builds the map itself from the transaction name and the instance name. A
// reply without sysResultStatus counts as success; only a status other than "0", here "-1",
// throws.
TEST_P(PublishEventByName, FailsOnlyOnAStatusOtherThanZero) {
    PortBlock ports;
    FakePeer engine(ports.base(), {FakePeer::reply(GetParam().reply)});
    NullServlet s;
    s.assignedName = "Test_0";
    s.engineHostName = "127.0.0.1";
    s.enginePort = ports.base();
    if (GetParam().throws) {
        try {
            s.PublishEvent(std::string("Payday"));
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "ERR: transaction Payday failed");
        }
    } else {
        EXPECT_NO_THROW(s.PublishEvent(std::string("Payday")));
    }
    // This is checked in both branches, so even a call that throws has already delivered the event
    // to the engine.
    ASSERT_TRUE(engine.waitForMaps(1));
    EXPECT_EQ(engine.maps()[0].at("sysTransName"), "Payday");
    EXPECT_EQ(engine.maps()[0].at("sysClientId"), "Test_0");
}

INSTANTIATE_TEST_SUITE_P(Replies, PublishEventByName,
                         testing::Values(EventCase{"ok", {{"sysResultStatus", "0"}}, false},
                                         EventCase{"noStatus", {}, false},
                                         EventCase{"failed", {{"sysResultStatus", "-1"}}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
