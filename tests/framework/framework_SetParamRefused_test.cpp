// A "Set Param" whose init fails is refused whole: the answer says so and
// the parameter keeps its earlier value and set flag, in the daemon and in
// the ".cfg", so the next start does not take up what was refused.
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

TEST_F(RefusedSetParam, KeepsTheValueHeldBefore) {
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
        EXPECT_EQ(call({{"sysRequest", "Get Config Values"}})["sysConfigParamValue0"], c.before ? c.before : "");
        const ServletParamInfo stored = storedMode();
        EXPECT_EQ(stored.value, c.before ? c.before : "");
        EXPECT_EQ(stored.set, c.before != nullptr);
    }
}

}  // namespace
