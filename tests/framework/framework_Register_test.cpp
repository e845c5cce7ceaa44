// The servlet's side of "Register Servlet", in process, against a fake
// engine: what is sent, which replies are accepted, and the stored
// parameters loaded afterwards.
#include <gtest/gtest.h>

#include <cstdlib>

#include "FakePeer.h"
#include "FrameworkGlobals.h"
#include "NullServlet.h"
#include "PeerClient.h"
#include "PersistStream.h"
#include "PortBlock.h"
#include "Register.h"
#include "TempTree.h"

namespace {

using Map = std::map<std::string, std::string>;

// A servlet complete enough to register: a type name set through SetName, a nonzero type, and two
// parameters, with Mode displayed and Password not. Some tests clear the type or the type name to
// make it incomplete.
class Servlet : public NullServlet {
public:
    Servlet() {
        SetName("Test");
        servletType = 2;
        AddConfigParam("Mode", 10, ".*", true);
        AddConfigParam("Password", 10, ".*", false);
    }
};

class RegisterTest : public testing::Test {
protected:
    void SetUp() override {
        // Parameter files are looked up under this directory, so each test reads and writes only
        // its own temporary tree.
        setenv("D_EROR_CONFIGDIR", tree.config().c_str(), 1);
        servlet.engineHostName = "127.0.0.1";
        servlet.enginePort = ports.base();
        // runStatus is a global shared by every test. One test sets it to false, so each test sets
        // it back to true here.
        runStatus = true;
    }

    // A successful registration reply. The assigned port comes from the reserved block so it
    // cannot collide with anything else, for example name "Test_4" with ports.port(4).
    Map okReply(const std::string& name = "Test_4") const {
        return {{"sysResultStatus", "0"},
                {"sysResultString", "OK"},
                {"sysAssignedName", name},
                {"sysAssignedPort", std::to_string(ports.port(4))}};
    }

    // Registers and returns the failure text, or "" on success.
    std::string registerWith(const std::string& requested = "") {
        try {
            // Register does all its work in its constructor, so building it is the registration,
            // and any failure arrives as the exception's text.
            Register r(servlet, requested);
            return "";
        } catch (const std::runtime_error& e) {
            return e.what();
        }
    }

    // Members are built in declaration order, so the tree and the port block exist before the
    // servlet. SetUp then points the servlet at the block's base port.
    TempTree tree;
    PortBlock ports;
    Servlet servlet;
};

TEST_F(RegisterTest, SendsTheRegistrationAndTakesNameAndPort) {
    FakePeer engine(ports.base(), {FakePeer::reply(okReply())});
    ASSERT_EQ(registerWith(), "");

    EXPECT_EQ(servlet.assignedName, "Test_4");
    EXPECT_EQ(servlet.assignedPort, ports.port(4));
    ASSERT_TRUE(engine.waitForMaps(1));
    Map sent = engine.maps()[0];
    // This must be exactly the map sent: the request, the debug and reply flags, the type name as
    // both client id and type name, the type as a decimal string, and the host. A requested name
    // is absent here because none was given.
    Map expected{{"sysRequest", "Register Servlet"},
                 {"sysDebug", "True"},
                 {"sysReply", "True"},
                 {"sysClientId", "Test"},
                 {"sysServletTypeName", "Test"},
                 {"sysServletType", "2"},
                 {"sysServletHostName", servlet.servletHostName}};
    EXPECT_EQ(sent, expected);
    // The engine serves nobody else while a synchronous exchange is open.
    EXPECT_TRUE(engine.waitForClosedByOther(1));
}

TEST_F(RegisterTest, ARequestedNameIsSentAsSysRequestedName) {
    FakePeer engine(ports.base(), {FakePeer::reply(okReply("Test_mine"))});
    ASSERT_EQ(registerWith("Test_mine"), "");
    ASSERT_TRUE(engine.waitForMaps(1));
    EXPECT_EQ(engine.maps()[0].at("sysRequestedName"), "Test_mine");
    EXPECT_EQ(servlet.assignedName, "Test_mine");
}

struct ReplyCase {
    const char* name;
    Map replace;                     // merged over an accepted reply
    std::vector<std::string> erase;  // keys the engine leaves out
    std::string failure;             // "" when accepted
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class RegistrationReply : public RegisterTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(RegistrationReply, IsAcceptedOnlyWhenComplete) {
    const ReplyCase& c = GetParam();
    // Each case starts from the accepted reply, overwrites some keys and then removes others.
    // replyOnly is used, and a refused reply must leave assignedName empty.
    Map reply = okReply();
    for (const auto& [k, v] : c.replace) reply[k] = v;
    for (const auto& k : c.erase) reply.erase(k);
    FakePeer engine(ports.base(), {FakePeer::replyOnly(reply)});

    EXPECT_EQ(registerWith(), c.failure);
    if (!c.failure.empty()) {
        EXPECT_EQ(servlet.assignedName, "");
    }
}

// The refused name is quoted between > and <, so an empty name shows as "><" and a newline appears
// inside the quotes.
const std::string unsafe = "Engine assigned an instance name that is not a safe file name: >";

// Assigned names made of letters, digits, dot, dash and underscore, such as "a.B-c_9", are
// accepted. ".", "..", the empty name, slashes, blanks and newlines are refused. sysResultString
// must be exactly "OK", so "ok" or a missing string fails.
INSTANTIATE_TEST_SUITE_P(
    Replies, RegistrationReply,
    testing::Values(
        ReplyCase{"accepted", {}, {}, ""},
        ReplyCase{"plainFileNameCharacters", {{"sysAssignedName", "a.B-c_9"}}, {}, ""},
        ReplyCase{"refusedByTheEngine",
                  {{"sysResultStatus", "-1"}, {"sysResultString", "ERR: Missing sysServletType"}},
                  {},
                  "Registering connector with Engine!"},
        ReplyCase{"noResultString", {}, {"sysResultString"}, "Registering connector with Engine!"},
        ReplyCase{"resultInOtherCase", {{"sysResultString", "ok"}}, {}, "Registering connector with Engine!"},
        ReplyCase{"noPort", {}, {"sysAssignedPort"}, "Engine did not assign a socket number as expected!"},
        ReplyCase{"noName", {}, {"sysAssignedName"}, "Engine did not assign a name cannot save configuration!"},
        ReplyCase{"parentDirectory", {{"sysAssignedName", ".."}}, {}, unsafe + "..<"},
        ReplyCase{"currentDirectory", {{"sysAssignedName", "."}}, {}, unsafe + ".<"},
        ReplyCase{"emptyName", {{"sysAssignedName", ""}}, {}, unsafe + "<"},
        ReplyCase{"pathEscape", {{"sysAssignedName", "../../etc/x"}}, {}, unsafe + "../../etc/x<"},
        ReplyCase{"subdirectory", {{"sysAssignedName", "a/b"}}, {}, unsafe + "a/b<"},
        ReplyCase{"blank", {{"sysAssignedName", "a b"}}, {}, unsafe + "a b<"},
        ReplyCase{"newline", {{"sysAssignedName", "a\nb"}}, {}, unsafe + "a\nb<"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegisterTest, AConnectionClosedBeforeTheReplyFails) {
    // The engine closes without answering, and the socket layer's message becomes the failure.
    FakePeer engine(ports.base(), {FakePeer::close()});
    EXPECT_EQ(registerWith(), "Socket closed by other side");
}

struct IncompleteServlet {
    const char* name;
    int type;
    std::string typeName;
    std::string failure;
};
void PrintTo(const IncompleteServlet& c, std::ostream* os) { *os << c.name; }

class IncompleteServletTest : public RegisterTest, public testing::WithParamInterface<IncompleteServlet> {};

// A type of 0 or an empty type name is rejected before any connection is made, so the fake engine
// counts none.
TEST_P(IncompleteServletTest, CannotRegisterAndNeverContactsTheEngine) {
    FakePeer engine(ports.base(), {FakePeer::reply(okReply())});
    servlet.servletType = GetParam().type;
    servlet.servletTypeName = GetParam().typeName;
    EXPECT_EQ(registerWith(), GetParam().failure);
    EXPECT_EQ(engine.connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(Declarations, IncompleteServletTest,
                         testing::Values(IncompleteServlet{"noKind", 0, "Test", "No servlet type specified!"},
                                         IncompleteServlet{"noTypeName", 2, "", "No servlet name specified!"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegisterTest, WithoutAnEngineAStoppedProgramGivesUp) {
    // No engine is listening, and with runStatus false Register gives up with this message instead
    // of trying again.
    runStatus = false;
    EXPECT_EQ(registerWith(), "Register::Register() - runStatus = false!");
}

// The file is named after the assigned name, Test_4, not after the type name.
TEST_F(RegisterTest, StoredParametersAreLoadedForTheAssignedName) {
    std::map<std::string, ServletParamInfo> stored;
    stored["Mode"].set = true;
    stored["Mode"].value = "8080";
    stored["Undeclared"].set = true;
    stored["Undeclared"].value = "kept";
    {
        PersistStream out(tree.config() + "/Test_4.cfg", std::ios::out);
        out << stored;
        out.close();
    }
    FakePeer engine(ports.base(), {FakePeer::reply(okReply())});
    ASSERT_EQ(registerWith(), "");

    // Loading sets Mode's value and set flag, keeps its declared display flag, leaves Password
    // unset, and adds Undeclared even though the servlet never declared it.
    EXPECT_TRUE(servlet.ParamWasSet("Mode"));
    EXPECT_EQ(servlet.configParams["Mode"].value, "8080");
    EXPECT_TRUE(servlet.configParams["Mode"].display);  // the declaration stays
    EXPECT_FALSE(servlet.ParamWasSet("Password"));
    EXPECT_TRUE(servlet.ParamWasSet("Undeclared"));
    EXPECT_EQ(servlet.configParams["Undeclared"].value, "kept");
}

TEST_F(RegisterTest, WithoutAParameterFileTheDeclarationsStand) {
    FakePeer engine(ports.base(), {FakePeer::reply(okReply())});
    // A missing parameter file is only reported on standard error. Registration succeeds and the
    // two declarations stay unset.
    testing::internal::CaptureStderr();
    std::string failure = registerWith();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(failure, "");
    EXPECT_NE(err.find("No configuration parameters found for servlet"), std::string::npos);
    EXPECT_EQ(servlet.configParams.size(), 2u);
    EXPECT_FALSE(servlet.ParamWasSet("Mode"));
}

TEST_F(RegisterTest, RegisterConnectorStoresThePortOfAnOkReply) {
    FakePeer engine(ports.base(), {FakePeer::reply({{"sysResultString", "OK"}, {"sysAssignedPort", "4711"}})});
    // The two-argument Register sends "Register Connector" with only the name and host. It accepts
    // a reply that has sysResultString "OK" and no status, and takes port 4711 from it.
    Register r(PeerClient("127.0.0.1", ports.base()), servlet);
    EXPECT_EQ(servlet.assignedPort, 4711);
    ASSERT_TRUE(engine.waitForMaps(1));
    Map expected{{"sysRequest", "Register Connector"},
                 {"sysConnectorName", "Test"},
                 {"sysConnectorHostName", servlet.servletHostName}};
    EXPECT_EQ(engine.maps()[0], expected);
}

}  // namespace
