// The transaction specification language: what each text compiles to, the
// exact error messages, and what a failed install leaves in the table.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Files.h"
#include "TempTree.h"
#include "model/TransSpec.h"

namespace {

// A specification directory in a private tree, exported as
// D_EROR_TRANSSPECDIR for the parser (each test runs in its own process).
class SpecDir : public ::testing::Test {
protected:
    // The parser finds specification files through D_EROR_TRANSSPECDIR, so each test points it at
    // its own tree; the final argument 1 makes this test's directory replace any value set earlier
    // in the process.
    void SetUp() override {
        dir = tree.spec();
        setenv("D_EROR_TRANSSPECDIR", dir.c_str(), 1);
    }
    void write(const std::string& name, const std::string& text) { Files::write(dir + "/" + name, text); }
    // Writes the file and installs it, and turns the outcome into a string: the exact what() text
    // of a std::runtime_error, or "" when the install succeeded. Tests can therefore compare
    // messages directly. Any other exception type is not caught and ends the test.
    std::string install(TransSpec& spec, const std::string& name, const std::string& text) {
        write(name, text);
        try {
            spec.installTrans(name);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }

    // SetUp assigns dir from this tree, so the tree must exist for the whole test; the order of
    // these two members matters only to that extent.
    TempTree tree;
    std::string dir;
};

// Copies the actions and lines into vectors so EXPECT_EQ can compare them with brace lists,
// whatever container FuncSpec uses.
std::vector<int> codes(const FuncSpec& f) { return {f.actions.begin(), f.actions.end()}; }
std::vector<std::string> texts(const FuncSpec& f) { return {f.lines.begin(), f.lines.end()}; }

// What one transaction must compile to.
struct Compiled {
    std::string name;
    std::string bizProc;
    std::vector<int> actions;
    std::vector<std::string> lines;
    std::vector<std::string> attributes;  // under the transaction's own name
    // Tells apart two states: no attributes entry for the name at all (false), and an entry whose
    // words are listed above (true). The words may be empty, as the trailing-comma case shows.
    bool hasAttributes;
};

struct ParseCase {
    // Serves both as the printed case and, turned into an identifier, as the test name; it must
    // stay unique after that mapping.
    std::string title;
    std::string text;
    std::string error;               // exact message; empty when the file parses
    std::vector<Compiled> expected;  // every transaction of the table, by name
};

// Parameterized tests print the case by its title.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.title; }

const std::string header = "T:\n{\n";

// The expectations pin the action codes: 10 is "{", 11 is "}", 12 is a condition, 13 is a method
// call, 14 is finish, 15 is catch, 16 is try, 17 is an assignment and 20 is else. create_bo adds
// no code of its own. Most errors read "<line> - TransSpec -> <text>", followed by a newline and
// the offending line; the mismatched-quote messages carry no line prefix.
std::vector<ParseCase> parseCases() {
    // With " = value" appended, this makes a 298-character physical line. The case checks that the
    // line is read whole and that parsing goes on to U.
    const std::string longName(290, 'x');
    return {
        {"plain header is Generic",
         "T:\n{\n  a = b\n}\n",
         "",
         {{"T", "Generic", {10, 17, 11}, {"{", "a=b", "}"}, {}, false}}},
        {"business process and attributes",
         "Orders.Charge: persistent, reapply\n{\n}\n",
         "",
         {{"Charge", "Orders", {10, 11}, {"{", "}"}, {"persistent", "reapply"}, true}}},
        {"trailing comma stores the empty word",
         "T: persistent,\n{\n}\n",
         "",
         {{"T", "Generic", {10, 11}, {"{", "}"}, {"persistent", ""}, true}}},
        {"one character after the blank is no attribute list",
         "T: p\n{\n}\n",
         "",
         {{"T", "Generic", {10, 11}, {"{", "}"}, {}, false}}},
        {"part of an attribute word is accepted",
         "T:persist\n{\n}\n",
         "",
         {{"T", "Generic", {10, 11}, {"{", "}"}, {"persist"}, true}}},
        {"word with a trailing blank is invalid",
         "T: persistent ,reapply\n{\n}\n",
         "1 - TransSpec -> invalid attribute: persistent ",
         {}},
        {"unknown attribute", "\n\nT: fast\n{\n}\n", "3 - TransSpec -> invalid attribute: fast", {}},
        {"header without colon",
         "# remark\nOrders.Charge\n{\n}\n",
         "2 - TransSpec -> Syntax error: transaction name expected\nCharge",
         {}},
        {"method reference up to the semicolon",
         header + "run_method  Host1:QVFile_0.FileObj.Read; more\n}\n",
         "",
         {{"T", "Generic", {10, 13, 11}, {"{", "Host1:QVFile_0.FileObj.Read", "}"}, {}, false}}},
        {"method reference up to a blank",
         header + "run_method h:S_1.O.m rest:x\n}\n",
         "",
         {{"T", "Generic", {10, 13, 11}, {"{", "h:S_1.O.m", "}"}, {}, false}}},
        {"run_method without colon",
         header + "run_method abc.def\n}\n",
         "3 - TransSpec -> Syntax error: fully qualified method expected: host:object.field.method\n"
         "run_method abc.def",
         {}},
        {"condition with ==",
         header + "if a == \"x y\"\n{\n}\n}\n",
         "",
         {{"T", "Generic", {10, 12, 10, 11, 11}, {"{", "a==\"xy\"", "{", "}", "}"}, {}, false}}},
        {"condition with <= >= !=",
         header + "if a <= b\n{\n}\nif a >= b\n{\n}\nif a != b\n{\n}\n}\n",
         "",
         {{"T",
           "Generic",
           {10, 12, 10, 11, 12, 10, 11, 12, 10, 11, 11},
           {"{", "a<=b", "{", "}", "a>=b", "{", "}", "a!=b", "{", "}", "}"},
           {},
           false}}},
        {"if with a single = is an assignment",
         header + "if a = b\nx = y\n}\n",
         "",
         {{"T", "Generic", {10, 17, 17, 11}, {"{", "ifa=b", "x=y", "}"}, {}, false}}},
        {"quoted blank removed from an assignment",
         header + "a = \"x y\"\n}\n",
         "",
         {{"T", "Generic", {10, 17, 11}, {"{", "a=\"xy\"", "}"}, {}, false}}},
        {"odd quote in an assignment",
         header + "a = \"x\n}\n",
         "Mismatching \" in the assignement expression\na = \"x",
         {}},
        {"odd quote in a condition",
         header + "if a == \"x\n{\n}\n}\n",
         "Mismatching \" in the condition expression\nif a == \"x",
         {}},
        {"if ending with { still needs an opener",
         header + "if a == b {\na = b\n}\n}\n",
         "4 - TransSpec -> Syntax error: '{' expected\na = b",
         {}},
        {"comments and the line count",
         "T:\n{\n  // remark\n# hash\nx/y = 2\n/slash\na = b // tail\n}\nbad line\n",
         "9 - TransSpec -> Syntax error: transaction name expected\nbad line",
         {}},
        {"comments are not recorded",
         "T:\n{\n  // remark\nx/y = 2\na = b // tail\n}\n",
         "",
         {{"T", "Generic", {10, 17, 11}, {"{", "a=b", "}"}, {}, false}}},
        {"try and catch",
         header + "try\n{\nrun_method h:s_0.o.m\n}\ncatch\n{\na = b\n}\n}\n",
         "",
         {{"T",
           "Generic",
           {10, 16, 10, 13, 11, 15, 10, 17, 11, 11},
           {"{", "try", "{", "h:s_0.o.m", "}", "catch", "{", "a=b", "}", "}"},
           {},
           false}}},
        {"try inside try",
         header + "try\n{\ntry\n{\n}\n}\n",
         "5 - TransSpec -> Nesting of 'try/catch' statements is not supported",
         {}},
        {"second try after a catch",
         header + "try\n{\n}\ncatch\n{\n}\ntry\n{\n}\ncatch\n{\n}\n}\n",
         "",
         {{"T",
           "Generic",
           {10, 16, 10, 11, 15, 10, 11, 16, 10, 11, 15, 10, 11, 11},
           {"{", "try", "{", "}", "catch", "{", "}", "try", "{", "}", "catch", "{", "}", "}"},
           {},
           false}}},
        {"try inside an if block",
         header + "if a == b\n{\ntry\n{\n}\ncatch\n{\n}\n}\n}\n",
         "",
         {{"T",
           "Generic",
           {10, 12, 10, 16, 10, 11, 15, 10, 11, 11, 11},
           {"{", "a==b", "{", "try", "{", "}", "catch", "{", "}", "}", "}"},
           {},
           false}}},
        {"no catch after a try block",
         header + "try\n{\n}\na = b\n}\n",
         "6 - TransSpec -> Syntax error: 'catch' expected\na = b",
         {}},
        {"finish inside try leaves the try open",
         header + "try\n{\nfinish\n}\ncatch\n{\n}\n}\n",
         "7 - TransSpec -> Syntax error: expected 'run_method', 'if' 'try', 'create_bo' statement or '}' "
         "Found: catch",
         {}},
        {"no } after finish",
         header + "finish now\na = b\n}\n",
         "4 - TransSpec -> Syntax error: '}' expected\na = b",
         {}},
        {"finish ends the transaction",
         header + "finish now\n}\nU:\n{\n}\n",
         "",
         {{"T", "Generic", {10, 14, 11}, {"{", "finishnow", "}"}, {}, false},
          {"U", "Generic", {10, 11}, {"{", "}"}, {}, false}}},
        {"catch outside a try",
         header + "catch\n}\n",
         "3 - TransSpec -> Syntax error: expected 'run_method', 'if' 'try', 'create_bo' statement or '}' "
         "Found: catch",
         {}},
        {"unrecognised statement",
         header + "call x\n}\n",
         "3 - TransSpec -> Syntax error: expected 'run_method', 'if' 'try', 'create_bo' statement or '}' "
         "Found: call x",
         {}},
        {"create_bo records only its block",
         header + "create_bo Order\n{\na = b\n}\n}\n",
         "",
         {{"T", "Generic", {10, 10, 17, 11, 11}, {"{", "{", "a=b", "}", "}"}, {}, false}}},
        {"else",
         header + "if a == b\n{\n}\nelse\n{\n}\n}\n",
         "",
         {{"T",
           "Generic",
           {10, 12, 10, 11, 20, 10, 11, 11},
           {"{", "a==b", "{", "}", "else", "{", "}", "}"},
           {},
           false}}},
        {"missing final } keeps what was recorded",
         header + "a = b\n",
         "",
         {{"T", "Generic", {10, 17}, {"{", "a=b"}, {}, false}}},
        {"300-character line does not end the file",
         header + longName + " = value\n}\nU:\n{\n}\n",
         "",
         {{"T", "Generic", {10, 17, 11}, {"{", longName + "=value", "}"}, {}, false},
          {"U", "Generic", {10, 11}, {"{", "}"}, {}, false}}},
        {"blank name around the colon is kept verbatim",
         "Sales. My Trans :\n{\n}\n",
         "",
         {{" My Trans ", "Sales", {10, 11}, {"{", "}"}, {}, false}}},
    };
}

class ParseTable : public SpecDir, public ::testing::WithParamInterface<ParseCase> {};

// Each case installs into a fresh table. On an expected error only the message is compared, and
// the table is not inspected.
TEST_P(ParseTable, CompilesOrFailsWithItsMessage) {
    const ParseCase& c = GetParam();
    TransSpec spec;
    std::string error = install(spec, "case.trs", c.text);
    EXPECT_EQ(error, c.error);
    if (!c.error.empty()) return;
    // A size check first, so an extra transaction that the expected list does not name also fails.
    ASSERT_EQ(spec.transactions.size(), c.expected.size());
    for (const Compiled& e : c.expected) {
        SCOPED_TRACE(e.name);
        // Checking count before at() makes a missing name fail with a readable message instead of
        // throwing std::out_of_range.
        ASSERT_EQ(spec.transactions.count(e.name), 1u);
        const FuncSpec& f = spec.transactions.at(e.name);
        EXPECT_EQ(f.bizProcName, e.bizProc);
        // modelFile records the name passed to installTrans, not a path.
        EXPECT_EQ(f.modelFile, "case.trs");
        EXPECT_EQ(codes(f), e.actions);
        EXPECT_EQ(texts(f), e.lines);
        EXPECT_EQ(f.attributes.count(e.name), e.hasAttributes ? 1u : 0u);
        if (e.hasAttributes) {
            const auto& words = f.attributes.at(e.name);
            EXPECT_EQ(std::vector<std::string>(words.begin(), words.end()), e.attributes);
        }
    }
}

// gtest accepts only letters, digits and underscores in parameter names, so every other character
// becomes '_'. The cast to unsigned char keeps isalnum defined for bytes above 127.
INSTANTIATE_TEST_SUITE_P(Texts, ParseTable, ::testing::ValuesIn(parseCases()),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                             std::string n;
                             for (char ch : info.param.title)
                                 n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

// The reader alone: what it delivers and how it counts physical lines.
TEST(TransSpecLineReader, DeliversSignificantLinesAndCountsEveryLine) {
    // lines is the reader's lineNumber once getCodeLine stops delivering, counting skipped
    // physical lines as well.
    struct Case {
        std::string input;
        std::vector<std::string> delivered;
        int lines;
    };
    // A 5000-character line checks that the reader returns long lines whole rather than splitting
    // them.
    const std::string longLine(5000, 'a');
    // The cases pin down the reader's rules. A line starting with '#', or with '/' as its first or
    // second character, is dropped but still counted. A later "//" cuts the rest of the line. What
    // remains is trimmed of blanks and tabs, and may be delivered as an empty line.
    const std::vector<Case> cases = {
        {"", {}, 0},
        {"a\nb", {"a", "b"}, 2},
        {"\n\n#x\n/y\nz/\n", {}, 5},
        {"  // remark\n", {""}, 1},
        {"\t a = b \t\n", {"a = b"}, 1},
        {"a = b // c // d\n", {"a = b"}, 1},
        {"a/b\nab/\n", {"ab/"}, 2},
        {longLine + "\nnext\n", {longLine, "next"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 40));
        TransSpec spec;
        std::istringstream in(c.input);
        std::vector<std::string> got;
        std::string line;
        while (spec.getCodeLine(in, line) == 0) got.push_back(line);
        EXPECT_EQ(got, c.delivered);
        EXPECT_EQ(spec.lineNumber, c.lines);
    }
}

// A file with no transactions throws only when the table is still empty. Installed into a table
// that already has T, it succeeds and leaves T alone. The loading constructor rejects it as well.
TEST_F(SpecDir, FileWithoutTransactionsThroughBothEntryPoints) {
    write("empty.trs", "# nothing here\n\n");
    TransSpec fresh;
    EXPECT_EQ(install(fresh, "empty.trs", "# nothing here\n\n"), "TransSpec -> No transactions found!");

    TransSpec filled;
    ASSERT_EQ(install(filled, "one.trs", "T:\n{\n}\n"), "");
    EXPECT_EQ(install(filled, "empty.trs", "# nothing here\n\n"), "");
    EXPECT_EQ(filled.transactions.size(), 1u);

    // The constructor parses the file at once and reports failure by throwing; the FAIL line is
    // reached only if it returns.
    try {
        TransSpec reload("empty.trs");
        FAIL() << "a file without transactions must not make a table";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "TransSpec -> No transactions found!");
    }
}

TEST_F(SpecDir, MissingFileThroughBothEntryPoints) {
    // Both entry points give this same text, naming the requested file, whether the file is absent
    // or the directory variable is unset.
    const std::string message =
        "TransSpec::TransSpec() Missing command file or D_EROR_TRANSSPECDIR not set! absent.trs";
    TransSpec spec;
    try {
        spec.installTrans("absent.trs");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), message);
    }
    try {
        TransSpec reload("absent.trs");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), message);
    }
}

// The loading constructor fills transactions but never bizProcs. installTrans groups models by the
// prefix before the dot, and puts models without a prefix under "Generic".
TEST_F(SpecDir, ReloadTableHasNoBusinessProcesses) {
    write("r.trs", "Orders.A:\n{\n}\nB:\n{\n}\n");
    TransSpec reload("r.trs");
    EXPECT_EQ(reload.transactions.size(), 2u);
    EXPECT_TRUE(reload.bizProcs.empty());

    TransSpec spec;
    spec.installTrans("r.trs");
    ASSERT_EQ(spec.bizProcs.size(), 2u);
    EXPECT_EQ(spec.bizProcs.at("Orders").models, std::vector<std::string>{"A"});
    EXPECT_EQ(spec.bizProcs.at("Generic").models, std::vector<std::string>{"B"});
    EXPECT_TRUE(spec.bizProcs.at("Orders").suspended);
}

// The constructor passes on the parser's message unchanged, line prefix and offending line
// included.
TEST_F(SpecDir, ReloadFailureCarriesTheParserMessage) {
    write("bad.trs", "T:\nx\n");
    try {
        TransSpec reload("bad.trs");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "2 - TransSpec -> Syntax error: '{' expected\nx");
    }
}

// A second file redefines or adds transactions to a table that holds T
// (from first.trs, with one assignment) and completes the table's state.
struct FailureCase {
    std::string title;
    std::string second;
    std::map<std::string, std::string> left;  // transaction -> its modelFile afterwards
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.title; }

class FailedInstall : public SpecDir, public ::testing::WithParamInterface<FailureCase> {};

// T is set up in business process Old with nonzero counters, so the checks below can tell a
// restored old entry from a fresh redefinition.
TEST_P(FailedInstall, LeavesNoHalfParsedTransaction) {
    const FailureCase& c = GetParam();
    TransSpec spec;
    ASSERT_EQ(install(spec, "first.trs", "Old.T:\n{\na = b\n}\n"), "");
    spec.transactions["T"].suspended = 1;
    spec.transactions["T"].timesRun = 7;
    // Only the fact of failure matters here; the exact messages are covered by ParseTable.
    EXPECT_NE(install(spec, "second.trs", c.second), "");

    std::map<std::string, std::string> left;
    for (const auto& t : spec.transactions) left[t.first] = t.second.modelFile;
    EXPECT_EQ(left, c.left);
    if (c.left.at("T") == "first.trs") {
        // The restored definition is the old one, counters included.
        EXPECT_EQ(texts(spec.transactions["T"]), (std::vector<std::string>{"{", "a=b", "}"}));
        EXPECT_EQ(spec.transactions["T"].timesRun, 7);
    }
    // Business processes are not rebuilt after a failure.
    ASSERT_EQ(spec.bizProcs.size(), 1u);
    // This holds even where T now comes from second.trs as a Generic model: the map still names
    // Old.
    EXPECT_EQ(spec.bizProcs.begin()->first, "Old");
}

// Taken together: a new transaction whose parse fails vanishes, and completed new ones stay. A
// redefined T falls back to first.trs unless a later header was accepted after it. The last case
// fails on a try nested inside a try.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedInstall,
    ::testing::Values(
        FailureCase{"RedefinitionFailsInItsBody", "T:\n{\nnonsense\n}\n", {{"T", "first.trs"}}},
        FailureCase{"RedefinitionFailsInItsAttributes", "T: fast\n{\n}\n", {{"T", "first.trs"}}},
        FailureCase{"NextHeaderWithoutColonAfterRedefinition", "T:\n{\n}\nU\n", {{"T", "first.trs"}}},
        FailureCase{
            "NewTransactionFailsAfterCompleteRedefinition", "T:\n{\n}\nU:\n{\nnonsense\n}\n", {{"T", "second.trs"}}},
        FailureCase{"NewTransactionFailsInItsAttributes", "U: fast\n{\n}\n", {{"T", "first.trs"}}},
        FailureCase{"CompletedNewTransactionStays", "V:\n{\n}\nW\n", {{"T", "first.trs"}, {"V", "second.trs"}}},
        FailureCase{"OpenNewTransactionRemovedCompletedStays",
                    "V:\n{\n}\nU:\n{\ntry\n{\ntry\n",
                    {{"T", "first.trs"}, {"V", "second.trs"}}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.title; });

// Redefining T from another file replaces the entry wholesale: counters, suspension, attributes
// and business process all start over. Old disappears because no model is left in it.
TEST_F(SpecDir, RedefinitionStartsFresh) {
    TransSpec spec;
    ASSERT_EQ(install(spec, "b.trs", "Old.T: persistent\n{\na = b\n}\n"), "");
    spec.transactions["T"].suspended = 1;
    spec.transactions["T"].timesRun = 3;
    ASSERT_EQ(install(spec, "a.trs", "T:\n{\n}\n"), "");
    const FuncSpec& t = spec.transactions.at("T");
    EXPECT_EQ(t.modelFile, "a.trs");
    EXPECT_EQ(t.suspended, 0);
    EXPECT_EQ(t.timesRun, 0);
    EXPECT_EQ(t.bizProcName, "Generic");
    EXPECT_TRUE(t.attributes.empty());
    EXPECT_EQ(spec.bizProcs.count("Old"), 0u);
}

// Within one file the second definition of T overwrites the first without an error.
TEST_F(SpecDir, RedefinitionWithinOneFileKeepsTheLastDefinition) {
    TransSpec spec;
    ASSERT_EQ(install(spec, "a.trs", "T:\n{\na = 1\n}\nT:\n{\nb = 2\n}\n"), "");
    EXPECT_EQ(texts(spec.transactions.at("T")), (std::vector<std::string>{"{", "b=2", "}"}));
}

TEST(TransSpecActionMapping, NamesEveryCode) {
    EXPECT_EQ(TransSpec::actionName(17), "Assignement");
    EXPECT_EQ(TransSpec::actionName(20), "Else");
    // Eleven entries, though the parse cases show only nine codes in use.
    EXPECT_EQ(TransSpec::actionMapping.size(), 11u);
    // The accepted words are stored as one string without separators. The parse cases show that a
    // part of a word, such as "persist", is accepted.
    EXPECT_EQ(TransSpec::validAttributes, "persistentasynchronousreapply");
}

}  // namespace
