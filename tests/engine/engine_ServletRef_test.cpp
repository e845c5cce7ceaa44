// Splitting "host:instance.object.member" references, alone and where the
// requirement scan meets them inside a statement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/ServletRef.h"

namespace {

struct RefCase {
    std::string text;
    std::string host, instance, object, member;
    bool colon, objectDot, memberDot;
};

void expectParts(const ServletRef& ref, const RefCase& c) {
    EXPECT_EQ(ref.host, c.host) << c.text;
    EXPECT_EQ(ref.instance, c.instance) << c.text;
    EXPECT_EQ(ref.object, c.object) << c.text;
    EXPECT_EQ(ref.member, c.member) << c.text;
    EXPECT_EQ(ref.hasColon, c.colon) << c.text;
    EXPECT_EQ(ref.hasObjectDot, c.objectDot) << c.text;
    EXPECT_EQ(ref.hasMemberDot, c.memberDot) << c.text;
}

TEST(ServletRef, SplitsAtTheFirstColonAndTheNextTwoDots) {
    const std::vector<RefCase> cases = {
        {"h1:Desk_0.Account.Set", "h1", "Desk_0", "Account", "Set", true, true, true},
        // The member keeps every later dot; the host keeps its own dots.
        {"a.b:Desk_0.Account.id.x", "a.b", "Desk_0", "Account", "id.x", true, true, true},
        {"h:I.o.", "h", "I", "o", "", true, true, true},
        {"h:I..m", "h", "I", "", "m", true, true, true},
        {":I.o.m", "", "I", "o", "m", true, true, true},
        {"h:.o.m", "h", "", "o", "m", true, true, true},
        {"h:I.o", "h", "I", "o", "", true, true, false},
        {"h:I", "h", "I", "", "", true, false, false},
        {"h:", "h", "", "", "", true, false, false},
        // Without a colon the whole text is the host, dots and all.
        {"account", "account", "", "", "", false, false, false},
        {"a.b.c", "a.b.c", "", "", "", false, false, false},
        {"", "", "", "", "", false, false, false},
        // Only the first colon separates; blanks are not removed.
        {"h:I:J.o.m", "h", "I:J", "o", "m", true, true, true},
        {" h :I.o.m ", " h ", "I", "o", "m ", true, true, true},
    };
    for (const auto& c : cases) expectParts(ServletRef::parse(c.text), c);
}

TEST(ServletRef, InsideAStatementTheHostIsTheNameBeforeTheColon) {
    struct AtCase {
        std::string statement;
        RefCase ref;
    };
    const std::vector<AtCase> cases = {
        {"x=h1:Desk_0.Account.id", {"", "h1", "Desk_0", "Account", "id", true, true, true}},
        {"(a==srv.local:Q_1.o.f)", {"", "srv.local", "Q_1", "o", "f)", true, true, true}},
        {"x=h:Q_1", {"", "h", "Q_1", "", "", true, false, false}},
        // The character right before the colon belongs to the host even
        // when it is no name character, and so does the name before it.
        {"x=h_:Q_1.o.f", {"", "h_", "Q_1", "o", "f", true, true, true}},
        {"x=:Q_1.o.f", {"", "x=", "Q_1", "o", "f", true, true, true}},
    };
    for (const auto& c : cases) {
        RefCase expected = c.ref;
        expected.text = c.statement;
        expectParts(ServletRef::at(c.statement, c.statement.find(':')), expected);
    }
}

}  // namespace
