// The field modifier through real requests: the QVFieldModifier daemon runs
// in a temporary tree behind a fake engine, and each case is one "Get" on
// its Splitter or Concatenator.
#include <gtest/gtest.h>

#include "ServletFixture.h"

namespace {

using Map = std::map<std::string, std::string>;

// Each case starts the QVFieldModifier daemon through ServletFixture and talks to it as the fake
// engine; `s` is the fixture's handle on that daemon.
class FieldModifier : public ServletFixture {
protected:
    FieldModifier() : ServletFixture("QVFieldModifier") {}

    // The system keys are written after the caller's map is copied in, so they replace any keys of
    // the same name in `m`; the reply is the daemon's whole answer map.
    Map call(const std::string& object, Map m) {
        m["sysClientId"] = "engine";
        m["sysMethod"] = "Get";
        m["sysObject"] = object;
        return s.request(m);
    }

    // The keys of `m` that begin with `prefix`.
    static Map keysFrom(const Map& m, const std::string& prefix) {
        Map out;
        // compare looks only at the key's first prefix.size() characters, so a key shorter than
        // the prefix never matches; std::map keeps `out` in key order.
        for (const auto& [k, v] : m)
            if (k.compare(0, prefix.size(), prefix) == 0) out[k] = v;
        return out;
    }
};

// parts[i] is the expected value of "Name_Split<i>"; an empty parts means the reply has no such
// key at all.
struct SplitCase {
    const char* name;
    std::string value;
    std::string config;
    Map before;  // output keys already in the map
    std::vector<std::string> parts;
};

TEST_F(FieldModifier, SplitsAFieldIntoParts) {
    // Tokens are trimmed and "hard" is matched in any case. A worked soft case, "ab cdefgh" with
    // 3,3,9: width 3 sees "ab " and cuts before the blank, giving "ab"; the next width 3 starts at
    // that blank, so it cuts at once, giving ""; width 9 then takes " cdefgh". In the last case,
    // the third width yields an empty part, yet Name_Split2 keeps "old2".
    const SplitCase cases[] = {
        {"hardWithBlanksAndLowerCase", "ABCDEFGHIJKLMNOPQRST", " 10 , 5 , hard ", {}, {"ABCDEFGHIJ", "KLMNO"}},
        {"hardLastPartShort", "abcdefgh", "3,3,3,HARD", {}, {"abc", "def", "gh"}},
        {"hardWidthsLeftOver", "abcd", "3,3,3,3,hard", {}, {"abc", "d", "", ""}},
        {"hardZeroWidth", "abc", "0,2,hard", {}, {"", "ab"}},
        {"softCutsBeforeTheBlank", "hello world", "8,8", {}, {"hello", " world"}},
        {"softOtherWhitespace", "ab\tcd", "4,4", {}, {"ab", "\tcd"}},
        {"softLastPartReachesTheEnd", "ab cd", "4,4,4", {}, {"ab", " cd", ""}},
        {"softCarriedBlankStallsUntilAWiderWidth", "ab cdefgh", "3,3,9", {}, {"ab", "", " cdefgh"}},
        {"softWordLongerThanTheWidthIsCutThere", "abcdefghij", "4,4", {}, {"abcd", "efgh"}},
        {"softWordThenBlank", "abcdef gh", "4,4,4", {}, {"abcd", "ef", " gh"}},
        {"noDigitLedToken", "abc", "hard,x", {}, {}},
        {"emptyConfiguration", "abc", "", {}, {}},
        {"leadingDigitsOnly", "abcdef", "2x,3abc,hard", {}, {"ab", "cde"}},
        {"hugeWidthDoesNotOverflow", "abcdef", "99999999999999999999999999,2", {}, {"abcdef", ""}},
        {"emptyValue", "", "2,2", {}, {"", ""}},
        {"aSecondSplitKeepsOlderParts",
         "abcd",
         "2,2,2,hard",
         {{"Name_Split1", "old1"}, {"Name_Split2", "old2"}},
         {"ab", "cd", "old2"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        Map request{{"sysSplitField", "Name"}, {"sysSplitConfig", c.config}, {"Name", c.value}};
        // The earlier part keys go into the request, so they are in the map the splitter works on.
        request.insert(c.before.begin(), c.before.end());
        Map reply = call("Splitter", request);

        Map expected;
        for (size_t i = 0; i < c.parts.size(); ++i) expected["Name_Split" + std::to_string(i)] = c.parts[i];
        EXPECT_EQ(keysFrom(reply, "Name_Split"), expected);
        // A split that succeeds leaves no sysResultStatus key in the reply at all, not even an
        // empty one.
        EXPECT_EQ(reply.count("sysResultStatus"), 0u);
        EXPECT_EQ(reply["Name"], c.value);
    }
    // The daemon is terminated before its output is read. The search expects the first case's
    // tokens trimmed, with "hard" upper-cased, in that order.
    s.terminate();
    // Written by request children, which end with _exit.
    EXPECT_NE(s.output().find("Token - 10\nToken - 5\nToken - HARD\n"), std::string::npos) << s.output();
}

// Each case drops one of the three keys a split needs. Each must answer "-1" with its own message
// and write no part keys.
TEST_F(FieldModifier, ASplitWithoutItsKeysFails) {
    struct Case {
        Map request;
        std::string failure;
    } cases[] = {
        {{{"sysSplitConfig", "2"}, {"Name", "ab"}}, "ERR: Missing sysSplitField parameter"},
        {{{"sysSplitField", "Name"}, {"Name", "ab"}}, "ERR: Missing sysSplitConfig parameter"},
        {{{"sysSplitField", "Name"}, {"sysSplitConfig", "2"}}, "ERR: Request split field was not found in data set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        Map reply = call("Splitter", c.request);
        EXPECT_EQ(reply["sysResultStatus"], "-1");
        EXPECT_EQ(reply["sysResultString"], c.failure);
        EXPECT_EQ(keysFrom(reply, "Name_Split"), Map{});
    }
}

TEST_F(FieldModifier, ConcatenatesARunOfValues) {
    struct Case {
        const char* name;
        Map request;
        // Reply keys not listed here are not checked. Because reply[k] yields "" for a missing
        // key, an expected "" also holds when the key is absent.
        Map expected;  // the keys of the reply that are checked
    } cases[] = {
        {"three",
         {{"sysConcatenatedKey", "Out"}, {"sysConcatenate0", "a"}, {"sysConcatenate1", "b"}, {"sysConcatenate2", "c"}},
         {{"Out", "abc"}, {"sysResultStatus", ""}}},
        {"stopsAtAGap",
         {{"sysConcatenatedKey", "Out"}, {"sysConcatenate0", "a"}, {"sysConcatenate2", "c"}},
         {{"Out", "a"}, {"sysResultStatus", ""}}},
        {"appendsToAValueThere",
         {{"sysConcatenatedKey", "Out"}, {"Out", "pre-"}, {"sysConcatenate0", "a"}, {"sysConcatenate1", " b"}},
         {{"Out", "pre-a b"}, {"sysResultStatus", ""}}},
        {"noTarget",
         {{"sysConcatenate0", "a"}},
         {{"sysResultStatus", "-1"}, {"sysResultString", "ERR: Missing sysConcatenatedKey parameter"}}},
        {"noValues",
         {{"sysConcatenatedKey", "Out"}, {"sysConcatenate1", "b"}},
         {{"sysResultStatus", "-1"}, {"sysResultString", "ERR: Missing sysConcatenate parameters"}, {"Out", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Map reply = call("Concatenator", c.request);
        // reply is indexed with operator[], so a missing key reads as "" rather than failing the
        // lookup.
        for (const auto& [k, v] : c.expected) EXPECT_EQ(reply[k], v) << k;
    }
}

// The spec must list exactly the Concatenator and Splitter Get methods, in that order, each
// prefixed with the host name that "Ping" reports. It must list no fields and one configuration
// parameter, sysSplitField.
TEST_F(FieldModifier, DescribesItsObjectsAndParameter) {
    Map spec = s.request(
        {{"sysClientId", "engine"}, {"sysRequest", "Get Servlet Spec"}, {"sysServletName", "QVFieldModifier_0"}});
    std::string host = s.request({{"sysClientId", "engine"}, {"sysRequest", "Ping"}})["sysRepyingHost"];
    EXPECT_EQ(spec["Method0"], host + ":QVFieldModifier_0.Concatenator.Get");
    EXPECT_EQ(spec["Method1"], host + ":QVFieldModifier_0.Splitter.Get");
    EXPECT_EQ(spec.count("Method2"), 0u);
    EXPECT_EQ(spec.count("Field0"), 0u);
    EXPECT_EQ(spec["sysConfigParamName0"], "sysSplitField");
    EXPECT_EQ(spec["sysParamSize0"], "20");
    EXPECT_EQ(spec["sysParamAllow0"], "^[A-Za-z0-9_]*$");
    EXPECT_EQ(spec["sysParamDisplay0"], "True");
    // The first map the fake engine received must be the daemon's registration, which carries the
    // servlet type.
    ASSERT_TRUE(s.engine->waitForMaps(1));
    EXPECT_EQ(s.engine->maps()[0]["sysServletType"], "2");
    EXPECT_EQ(s.engine->maps()[0]["sysServletTypeName"], "QVFieldModifier");
}

}  // namespace
