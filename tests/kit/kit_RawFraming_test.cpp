// The raw framing is the independent reference the library is checked
// against, so it is itself checked once against bytes written out by hand.
#include <gtest/gtest.h>

#include "RawFraming.h"

using namespace std::string_literals;

// Keys go out in sorted order, so sysClientId comes before sysRequest. Each string ends in NUL,
// and the message ends with 0x04 and NUL.
TEST(RawFraming, PingMapMatchesGoldenBytes) {
    RawFraming::Map ping{{"sysRequest", "Ping"}, {"sysClientId", "engine"}};
    std::string golden = "sysClientId\0engine\0sysRequest\0Ping\0\x04\0"s;
    EXPECT_EQ(RawFraming::encode(ping), golden);
    auto messages = RawFraming::decode(golden);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(RawFraming::toMap(messages[0]), ping);
}

TEST(RawFraming, EncodesByteWiseKeyOrderAndEmptyStrings) {
    RawFraming::Map m{{"b", ""}, {"B", "x"}, {"a", "1"}};
    // Order is by byte value: B (0x42) comes before a (0x61), which comes before b. An empty value
    // is only its NUL, and an empty map is only the end marker.
    EXPECT_EQ(RawFraming::encode(m), "B\0x\0a\0001\0b\0\0\x04\0"s);
    EXPECT_EQ(RawFraming::encode(RawFraming::Map{}), "\x04\0"s);
}

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::vector<RawFraming::Strings> messages;
    // Bytes of an unfinished message that decode leaves for the next read.
    std::string rest;
};

// Test names show the case's name, not its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class RawFramingDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(RawFramingDecode, SplitsMessages) {
    const DecodeCase& c = GetParam();
    std::string rest;
    EXPECT_EQ(RawFraming::decode(c.bytes, &rest), c.messages);
    EXPECT_EQ(rest, c.rest);
}

// In EndInsideMessageStartsNext, the lone 0x04 after k ends the first message, so v begins a
// second. In CutShort nothing is complete, so every byte is kept as rest.
INSTANTIATE_TEST_SUITE_P(Cases, RawFramingDecode,
                         testing::Values(DecodeCase{"Empty", "", {}, ""}, DecodeCase{"EndOnly", "\x04\0"s, {{}}, ""},
                                         DecodeCase{"TwoBackToBack", "a\0b\0\x04\0c\0\x04\0"s, {{"a", "b"}, {"c"}}, ""},
                                         DecodeCase{"CutShort", "a\0b\0c"s, {}, "a\0b\0c"s},
                                         DecodeCase{
                                             "EndInsideMessageStartsNext", "k\0\x04\0v\0\x04\0"s, {{"k"}, {"v"}}, ""},
                                         DecodeCase{"FourAndZeroNotAlone", "\x04x\0\x04\0"s, {{"\x04x"}}, ""}),
                         [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST(RawFraming, MergeRuleOfTheReceiver) {
    // A later duplicate key overrides an earlier one. An odd count of strings, with no value for
    // its last key, gives an empty map.
    EXPECT_EQ(RawFraming::toMap({"k", "1", "k", "2"}), (RawFraming::Map{{"k", "2"}}));
    EXPECT_TRUE(RawFraming::toMap({"a", "b", "c"}).empty());
    EXPECT_TRUE(RawFraming::toMap({}).empty());
}
