// "Set Param" as every daemon applies it: what the log shows of a value, a
// hidden one in either daemon's form, and what a changed value reports.
#include <gtest/gtest.h>

#include "SetParam.h"

namespace {

// Builds a fresh map per case: Login is displayed and holds "old", Password is hidden and holds
// "old-secret", so a value set by one case never carries into the next.
SetParam::Params declared() {
    SetParam::Params params;
    params["Login"].display = true;
    params["Login"].value = "old";
    params["Password"].display = false;
    params["Password"].value = "old-secret";
    return params;
}

TEST(SetParam, TheLogShowsADisplayedValueAndNeverAHiddenOne) {
    struct Case {
        const char* name;
        const char* value;
        // NoLine leaves out the Value line for a hidden parameter, EmptyLine writes it with
        // nothing after the colon; a displayed one always shows its value.
        SetParam::HiddenValue hidden;
        std::string log;
        // True only when the new value differs from the declared one, e.g. Login set to "old"
        // reports false.
        bool changed;
    } cases[] = {
        {"Login", "qv", SetParam::HiddenValue::NoLine, "Saving: Login\nValue: qv\n", true},
        {"Login", "old", SetParam::HiddenValue::EmptyLine, "Saving: Login\nValue: old\n", false},
        {"Password", "s3cret", SetParam::HiddenValue::NoLine, "Saving: Password\n", true},
        {"Password", "s3cret", SetParam::HiddenValue::EmptyLine, "Saving: Password\nValue: \n", true},
        {"Password", "old-secret", SetParam::HiddenValue::EmptyLine, "Saving: Password\nValue: \n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        SetParam::Params params = declared();
        SetParam set(params, {{"sysParamName", c.name}, {"sysParamValue", c.value}});
        // Capturing only around take() keeps the compared log to what take() writes.
        testing::internal::CaptureStderr();
        const bool changed = set.take(c.hidden);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
        EXPECT_EQ(changed, c.changed);
        // Even an unchanged value is marked set and stored.
        EXPECT_TRUE(params[c.name].set);
        EXPECT_EQ(params[c.name].value, c.value);
    }
}

}  // namespace
