// Which registration replies the connector accepts: the reply names the
// connector's files, so only a plain instance name is taken.
#include <gtest/gtest.h>

#include "ConnectorRegistration.h"

namespace {

using Map = std::map<std::string, std::string>;

TEST(ConnectorRegistration, RequestNamesTheConnectorWithoutARequestedName) {
    Map r = ConnectorRegistration::request("OciConnector", 1, "dbhost");
    EXPECT_EQ(r, (Map{{"sysRequest", "Register Servlet"},
                      {"sysDebug", "True"},
                      {"sysReply", "True"},
                      {"sysClientId", "OciConnector"},
                      {"sysServletName", "OciConnector"},
                      {"sysServletTypeName", "OciConnector"},
                      {"sysServletType", "1"},
                      {"sysServletHostName", "dbhost"}}));
}

// Each case starts from a complete successful reply and changes or drops keys in it. A non-empty
// failure text means accept must throw, and the thrown message must contain that text.
TEST(ConnectorRegistration, AcceptsOnlyACompleteOkReplyWithAPlainName) {
    // This is the one reply that is accepted unchanged, so each case differs from acceptance only
    // by the keys it changes or drops.
    const Map ok{{"sysResultString", "OK"}, {"sysAssignedPort", "5001"}, {"sysAssignedName", "OciConnector_0"}};
    struct Case {
        const char* what;
        Map change;
        std::vector<std::string> drop;
        std::string failure;  // empty: accepted
    } cases[] = {
        {"accepted", {}, {}, ""},
        {"refused", {{"sysResultString", "ERR: no"}}, {}, "TheRegister() - Registering connector with Engine!"},
        {"noResult", {}, {"sysResultString"}, "TheRegister() - Registering connector with Engine!"},
        {"noPort", {}, {"sysAssignedPort"}, "TheRegister() - Engine did not assign a socket number as expected!"},
        {"noName", {}, {"sysAssignedName"}, "TheRegister() - Engine did not assign a name cannot save configuration!"},
        {"pathName", {{"sysAssignedName", "../etc/x"}}, {}, "not a safe file name"},
        {"slash", {{"sysAssignedName", "a/b"}}, {}, "not a safe file name"},
        {"dotDot", {{"sysAssignedName", ".."}}, {}, "not a safe file name"},
        {"empty", {{"sysAssignedName", ""}}, {}, "not a safe file name"},
        {"blank", {{"sysAssignedName", "a b"}}, {}, "not a safe file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The changed keys are applied first and the dropped keys removed second. A case could
        // therefore change a key and still drop it.
        Map reply = ok;
        for (const auto& [k, v] : c.change) reply[k] = v;
        for (const auto& k : c.drop) reply.erase(k);
        // An accepted reply gives back the name unchanged and the port converted from the text
        // "5001" to the number 5001.
        if (c.failure.empty()) {
            ConnectorRegistration::Assignment a = ConnectorRegistration::accept(reply);
            EXPECT_EQ(a.name, "OciConnector_0");
            EXPECT_EQ(a.port, 5001);
            continue;
        }
        // The match is a substring search, so the message may carry more text around the expected
        // wording.
        try {
            ConnectorRegistration::accept(reply);
            // This line is reached only when accept returned instead of throwing.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.failure), std::string::npos) << e.what();
        }
    }
}

}  // namespace
