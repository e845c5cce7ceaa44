// The texts of console requests that become file names, and the phase
// file names that the failed-transaction commands accept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/FailedTransStore.h"
#include "model/SafeName.h"

namespace {

struct NameCase {
    std::string text;
    bool accepted;
};

TEST(SafeName, SpecFileNamesAreSingleComponentsNotOwnedByTheEngine) {
    const std::vector<NameCase> cases = {
        {"orders.trs", true},  {"a", true},
        {".hidden.trs", true}, {"with blank.trs", true},
        {"", false},           {".", false},
        {"..", false},         {"../x.trs", false},
        {"sub/x.trs", false},  {"/etc/passwd", false},
        {"x.trs/", false},     {"ConsoleParameters", false},
        {"engine.pid", false}, {"#mailshot", false},
        {"engine.log", false}, {"consoleparameters", true},
    };
    // The > and < around each text in the failure message make an empty text, or one with blanks
    // at its ends, visible in the output.
    for (const auto& c : cases) EXPECT_EQ(SafeName::isSpecFileName(c.text), c.accepted) << ">" << c.text << "<";
}

// A refusal must quote the refused value between > and <, so the console user sees exactly which
// text was rejected.
TEST(SafeName, RefusalsNameTheValue) {
    EXPECT_THROW(SafeName::requireSpecFileName("../x"), std::runtime_error);
    try {
        SafeName::requireTransId("../../etc");
        // Reached only if requireTransId returned normally; FAIL() turns a missing throw into a
        // failure.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(">../../etc<"), std::string::npos) << e.what();
    }
    // A slash is refused even inside a phase number; plain digits pass.
    EXPECT_THROW(SafeName::requirePhaseNumber("1/2"), std::runtime_error);
    EXPECT_NO_THROW(SafeName::requirePhaseNumber("12"));
}

// id and phase are checked only for accepted names; refused cases carry placeholder values.
struct PhaseFileCase {
    std::string name;
    bool accepted;
    std::string id;
    int phase;
};

TEST(FailedTransStore, OnlyPhaseFileNamesOfTheEnginesFormCount) {
    // Accepted names have the form id, dash, phase, ".prs". The phase is digits with no leading
    // zero except "0" itself. The id is what comes before the last dash, so it may hold dashes
    // ("17-4242") or be empty ("-0.prs"). Any extra suffix, a missing phase or a missing dash is
    // refused.
    const std::vector<PhaseFileCase> cases = {
        {"17-4242-0.prs", true, "17-4242", 0},
        {"17-4242-12.prs", true, "17-4242", 12},
        {"-0.prs", true, "", 0},
        {"-3.prs", true, "", 3},
        {"17-4242-01.prs", false, "", 0},
        {"17-4242-.prs", false, "", 0},
        {"17-4242-0.prs.tmp", false, "", 0},
        {".persist-ab12cd", false, "", 0},
        {"17-4242-0.prsx", false, "", 0},
        {"x17-4242-0.prs", false, "", 0},
        {"17-4242-x.prs", false, "", 0},
        {".prs", false, "", 0},
        {"0.prs", false, "", 0},
        {".", false, "", 0},
        {"..", false, "", 0},
    };
    for (const auto& c : cases) {
        // Sentinels that show whether a successful parse wrote both outputs.
        std::string id = "unset";
        int phase = -1;
        // ASSERT stops at the first wrong verdict, so the id and phase checks below only run on a
        // matching case.
        ASSERT_EQ(FailedTransStore::parsePhaseFileName(c.name, id, phase), c.accepted) << c.name;
        if (!c.accepted) continue;
        EXPECT_EQ(id, c.id) << c.name;
        EXPECT_EQ(phase, c.phase) << c.name;
    }
}

TEST(FailedTransStore, PhaseDumpsHideDataAndParameterValues) {
    testing::internal::CaptureStderr();
    // Three keys: the values of "Data" and "sysParamValue" must not reach the log, while "name" is
    // printed as is.
    FailedTransStore::logPhase("TITLE", {{"Data", "card 4111"}, {"sysParamValue", "secret"}, {"name", "Ann"}});
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("4111"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_NE(log.find("Key Data = SUPPRESSED\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Key name = Ann\n"), std::string::npos) << log;
    // The dump must end with a rule of 45 dashes and a newline. The rule's 46 characters then
    // start at size() - 46, so nothing follows the rule.
    EXPECT_EQ(log.rfind(std::string(45, '-') + "\n"), log.size() - 46) << log;
}

}  // namespace
