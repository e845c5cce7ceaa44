// The engine's own file names: phase files built and read back through the
// one module, the engine's reserved names, and the directories it takes
// from the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "model/EngineFiles.h"

namespace {

using EngineFiles::PhaseArea;

// Each case pairs a candidate text with whether the checker under test must accept it; the
// transaction-id and phase-number tests share this shape.
struct NameCase {
    std::string text;
    bool accepted;
};

// Accepted ids are two runs of decimal digits joined by one dash, or the empty string. Path pieces
// such as "../" or "/..", surrounding spaces, a sign, a missing half or a third part are all
// refused.
TEST(EngineFiles, TransactionIdsHaveTheEnginesForm) {
    const std::vector<NameCase> cases = {
        {"17-4242", true}, {"", true},      {"0-1", true},     {"123456789012-99999", true},
        {"17", false},     {"17-", false},  {"-4242", false},  {"17-42-1", false},
        {"a-1", false},    {"1-b", false},  {"../1-2", false}, {"1-2/..", false},
        {" 1-2", false},   {"1-2 ", false}, {"+1-2", false},
    };
    // The ">" and "<" around the text make the empty string and any leading or trailing space
    // visible in a failure message.
    for (const auto& c : cases) EXPECT_EQ(EngineFiles::isTransId(c.text), c.accepted) << ">" << c.text << "<";
}

// Nine digits ("999999999") pass and ten ("1000000000") do not, so an accepted phase number always
// fits an int. A lone "0" is the only accepted text that starts with a zero.
TEST(EngineFiles, PhaseNumbersAreDecimalWithoutLeadingZeros) {
    const std::vector<NameCase> cases = {
        {"0", true},   {"7", true},   {"10", true},  {"999999999", true}, {"", false},   {"00", false},
        {"07", false}, {"-1", false}, {"1a", false}, {"a", false},        {"1/", false}, {"1000000000", false},
    };
    for (const auto& c : cases) EXPECT_EQ(EngineFiles::isPhaseNumber(c.text), c.accepted) << ">" << c.text << "<";
}

TEST(EngineFiles, PhaseFilesReadBackAsTheyWereNamed) {
    struct Case {
        PhaseArea area;
        std::string id;
        int phase;
        std::string path;
    };
    // The last case uses the empty id, so the file name starts with the dash, as in "-0.prs".
    const std::vector<Case> cases = {
        {PhaseArea::InProgress, "17-4242", 0, "/p/InProgress/17-4242-0.prs"},
        {PhaseArea::Failed, "17-4242", 12, "/p/Failed/17-4242-12.prs"},
        {PhaseArea::AuditTrail, "123456789012-99999", 999999999, "/p/AuditTrail/123456789012-99999-999999999.prs"},
        // A request refused before it had an id saves under the empty id.
        {PhaseArea::Failed, "", 0, "/p/Failed/-0.prs"},
    };
    for (const auto& c : cases) {
        // The same path must also come from areaDir plus phaseFileName, so areaDir ends with the
        // separator, as in "/p" giving "/p/Failed/".
        EXPECT_EQ(EngineFiles::phasePath("/p", c.area, c.id, c.phase), c.path);
        const std::string name = EngineFiles::phaseFileName(c.id, c.phase);
        EXPECT_EQ(EngineFiles::areaDir("/p", c.area) + name, c.path);
        // Sentinel values show whether the parse wrote its outputs.
        std::string id = "unset";
        int phase = -1;
        // ASSERT here leaves the whole test at the first name that does not parse back.
        ASSERT_TRUE(EngineFiles::parsePhaseFileName(name, id, phase)) << name;
        EXPECT_EQ(id, c.id) << name;
        EXPECT_EQ(phase, c.phase) << name;
    }
}

// These names are refused: a phase with a leading zero, a trailing ".tmp", no ".prs" extension,
// and an empty phase. A refusal must leave both outputs at their sentinels.
TEST(EngineFiles, ARefusedNameLeavesTheOutputsAlone) {
    for (const char* name : {"17-4242-01.prs", "17-4242-0.prs.tmp", "17-4242-0", "17-4242-.prs"}) {
        std::string id = "unset";
        int phase = -1;
        EXPECT_FALSE(EngineFiles::parsePhaseFileName(name, id, phase)) << name;
        EXPECT_EQ(id, "unset") << name;
        EXPECT_EQ(phase, -1) << name;
    }
}

// Only an exact match counts as the engine's own name. A suffix, a different letter case or the
// empty string does not.
TEST(EngineFiles, TheEnginesOwnNamesAreReservedExactly) {
    struct Case {
        std::string name;
        bool own;
    };
    const std::vector<Case> cases = {
        {EngineFiles::kPidFile, true},
        {EngineFiles::kConsoleParams, true},
        {EngineFiles::kMailScript, true},
        {EngineFiles::kLogFile, true},
        {"engine.pid.tmp", false},
        {"Engine.pid", false},
        {"", false},
        {"orders.trs", false},
    };
    for (const auto& c : cases) EXPECT_EQ(EngineFiles::isEngineFile(c.name), c.own) << ">" << c.name << "<";
}

// ".trs" anywhere in the name marks a specification file, so "orders.trs.old" and the bare ".trs"
// count. The match is case-sensitive, and "orders.tr" falls short.
TEST(EngineFiles, SpecificationFilesHoldTheirMarkAnywhereInTheName) {
    struct Case {
        std::string name;
        bool spec;
    };
    const std::vector<Case> cases = {
        {"orders.trs", true}, {"orders.trs.old", true}, {".trs", true},
        {"orders.tr", false}, {"orders.TRS", false},    {"orders", false},
    };
    for (const auto& c : cases) EXPECT_EQ(EngineFiles::isSpecFile(c.name), c.spec) << ">" << c.name << "<";
}

// setenv with overwrite 1 replaces any earlier value. The variables are process-wide, so the test
// unsets them all before it ends.
TEST(EngineFiles, DirectoriesComeFromTheEnvironment) {
    setenv("D_EROR_PERSISTDIR", "/persist", 1);
    setenv("D_EROR_TRANSSPECDIR", "/spec", 1);
    setenv("D_EROR_LOGS", "/logs", 1);
    EXPECT_EQ(EngineFiles::persistDir(), "/persist");
    EXPECT_EQ(EngineFiles::specDir(), "/spec");
    EXPECT_EQ(EngineFiles::logDir(), "/logs");
    EXPECT_TRUE(EngineFiles::specDirSet());

    // Set but empty is still set: only a missing variable is refused.
    setenv("D_EROR_TRANSSPECDIR", "", 1);
    EXPECT_TRUE(EngineFiles::specDirSet());

    // With the variables unset, each getter yields the empty string rather than failing.
    // specDirSet is the only way to tell unset from set-but-empty.
    unsetenv("D_EROR_PERSISTDIR");
    unsetenv("D_EROR_TRANSSPECDIR");
    unsetenv("D_EROR_LOGS");
    EXPECT_EQ(EngineFiles::persistDir(), "");
    EXPECT_EQ(EngineFiles::specDir(), "");
    EXPECT_EQ(EngineFiles::logDir(), "");
    EXPECT_FALSE(EngineFiles::specDirSet());
}

}  // namespace
