// The request-map dumps and int_to_str, as tables of input and exact output.
#include <climits>
#include <gtest/gtest.h>

#include "inttostr.h"
#include "printMap.h"

using Map = std::map<std::string, std::string>;

namespace {

// The rule printMap writes above and below the entries: 42 dashes and a newline.
const std::string frame = std::string(42, '-') + "\n";

// One row of the table: the map to dump and the exact text printMapEntries should write for it.
struct DumpCase {
    const char* name;
    Map map;
    std::string entries;  // the entry lines; "" when nothing is written
};

// Test names show the case's name, not its bytes.
void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

// Each DumpCase becomes its own test, named by its name field through the lambda at the end of the
// instantiation.
class PrintMapDump : public testing::TestWithParam<DumpCase> {};

// Pads a key with dashes to 35 characters, so "Data" (4) gets 31 dashes. Callers pass keys of at
// most 35 characters, because 35 - key.size() is unsigned. The long-key cases spell out their
// lines, since such keys are printed with no dashes.
std::string key35(const std::string& key) { return key + std::string(35 - key.size(), '-'); }

}  // namespace

// Stderr is captured around each call separately, so the two outputs cannot mix. When entries are
// expected, the framed dump is the same lines between two frames; when none are, both dumps are
// empty.
TEST_P(PrintMapDump, FramedAndUnframed) {
    const DumpCase& c = GetParam();
    testing::internal::CaptureStderr();
    printMap(c.map);
    std::string framed = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    printMapEntries(c.map);
    std::string unframed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(framed, c.entries.empty() ? "" : frame + c.entries + frame);
    EXPECT_EQ(unframed, c.entries);
}

// The cases show that output appears only when sysDebug is exactly "True". Entries follow the
// map's byte order. Values under Data and sysParamValue print as SUPPRESSED, and so does a value
// whose paired name parameter names one of them: sysValue0 is hidden because sysParameter0 is
// "Data". ParamValue2x stays visible, because only the exact pair ParamName2/ParamValue2 is
// matched.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrintMapDump,
    testing::Values(
        DumpCase{"Example",
                 {{"Data", "card 4111"}, {"sysDebug", "True"}, {"sysRequest", "Ping"}},
                 key35("Data") + "> SUPPRESSED\n" + key35("sysDebug") + "> True\n" + key35("sysRequest") + "> Ping\n"},
        DumpCase{"ParamValueSuppressed",
                 {{"sysDebug", "True"}, {"sysParamValue", "tiger"}},
                 key35("sysDebug") + "> True\n" + key35("sysParamValue") + "> SUPPRESSED\n"},
        DumpCase{"PhaseDataNamingDataSuppressed",
                 {{"sysDebug", "True"},
                  {"sysParameter0", "Data"},
                  {"sysParameter1", "amount"},
                  {"sysValue0", "card 4111"},
                  {"sysValue1", "12"}},
                 key35("sysDebug") + "> True\n" + key35("sysParameter0") + "> Data\n" + key35("sysParameter1") +
                     "> amount\n" + key35("sysValue0") + "> SUPPRESSED\n" + key35("sysValue1") + "> 12\n"},
        DumpCase{"PhaseEditNamingParamValueSuppressed",
                 {{"ParamName2", "sysParamValue"},
                  {"ParamValue2", "tiger"},
                  {"ParamValue2x", "shown"},
                  {"sysDebug", "True"}},
                 key35("ParamName2") + "> sysParamValue\n" + key35("ParamValue2") + "> SUPPRESSED\n" +
                     key35("ParamValue2x") + "> shown\n" + key35("sysDebug") + "> True\n"},
        DumpCase{"NoDebugKey", {{"sysRequest", "Ping"}}, ""}, DumpCase{"DebugLowerCase", {{"sysDebug", "true"}}, ""},
        DumpCase{"DebugUpperCase", {{"sysDebug", "TRUE"}}, ""}, DumpCase{"EmptyMap", {}, ""},
        DumpCase{"ValueWithNewline",
                 {{"sysDebug", "True"}, {"v", "one\ntwo"}},
                 key35("sysDebug") + "> True\n" + key35("v") + "> one\ntwo\n"},
        DumpCase{"Key35Characters",
                 {{"sysDebug", "True"}, {std::string(35, 'k'), "x"}},
                 std::string(35, 'k') + "> x\n" + key35("sysDebug") + "> True\n"},
        DumpCase{"KeyLongerThan35",
                 {{"sysDebug", "True"}, {std::string(40, 'k'), "x"}},
                 std::string(40, 'k') + "> x\n" + key35("sysDebug") + "> True\n"}),
    [](const testing::TestParamInfo<DumpCase>& info) { return info.param.name; });

// INT_MIN is included because its magnitude has no positive int counterpart.
TEST(IntToStr, DecimalText) {
    struct {
        int n;
        const char* text;
    } cases[] = {{0, "0"}, {7, "7"}, {100, "100"}, {-17, "-17"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
    for (const auto& c : cases) EXPECT_EQ(int_to_str(c.n), c.text) << c.n;
}
