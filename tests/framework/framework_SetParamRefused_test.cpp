// A "Set Param" whose init fails answers the failure and, by the framework's
// rule, keeps what it changed: the new value, set, in the daemon and in the
// ".cfg". (A file source takes a refused value back; its own tests show it.)
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Files.h"
#include "PersistStream.h"
#include "ServletFixture.h"
#include "ServletParamInfo.h"

namespace {

using Map = std::map<std::string, std::string>;

class RefusedSetParam : public ServletFixture {
protected:
    RefusedSetParam() : ServletFixture("TestServlet") {}

    Map call(Map m) {
        m.emplace("sysClientId", "console");
        return s.request(m);
    }
    Map setMode(const std::string& value) {
        return call({{"sysRequest", "Set Param"}, {"sysParamName", "Mode"}, {"sysParamValue", value}});
    }
    ServletParamInfo storedMode() const {
        std::map<std::string, ServletParamInfo> stored;
        if (!Files::exists(s.cfgPath())) return {};
        PersistStream in(s.cfgPath(), std::ios::in);
        in.input(stored);
        return stored["Mode"];
    }
};

TEST_F(RefusedSetParam, KeepsTheNewValueWhateverWasHeldBefore) {
    // TestServlet's init fails on the mode "broken".
    struct Case {
        const char* before;  // nullptr: never set
    } cases[] = {{nullptr}, {"fast"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before ? c.before : "unset");
        if (c.before) {
            ASSERT_EQ(setMode(c.before)["sysResultStatus"], "0");
        }
        Map refused = setMode("broken");
        EXPECT_EQ(refused["sysResultStatus"], "-1");
        EXPECT_EQ(refused["sysResultString"], "ERR: sysRequest() - Servlet::init() - Mode is broken");
        EXPECT_EQ(call({{"sysRequest", "Get Config Values"}})["sysConfigParamValue0"], "broken");
        const ServletParamInfo stored = storedMode();
        EXPECT_EQ(stored.value, "broken");
        EXPECT_TRUE(stored.set);
    }
}

}  // namespace
