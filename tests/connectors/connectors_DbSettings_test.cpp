// What the database layer checks before it runs anything: its settings,
// SQLite login files and the program that writes them, names that reach
// DDL, and the Get/Set dispatch on table objects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "DbAuthFile.h"
#include "Files.h"
#include "PortBlock.h"
#include "PostgresBackend.h"
#include "SqlDialect.h"
#include "SqlSession.h"
#include "TempTree.h"
#include "TestDatabase.h"

namespace {

using Map = std::map<std::string, std::string>;

// Returns an empty string when olog accepts the logon (rc 0); otherwise it returns the message
// that oerhms writes for that code into a 512-byte buffer, so callers can test acceptance with
// empty() and search the text.
std::string logonFailure(const std::string& login, const std::string& password, const std::string& sid) {
    LdaDef lda;
    int rc = olog(&lda, login.c_str(), -1, password.c_str(), -1, sid.c_str(), -1, 0);
    if (rc == 0) return "";
    char text[512];
    oerhms(&lda, rc, text, sizeof text);
    return text;
}

// One environment setup and a substring that the logon's failure text must contain.
struct SettingCase {
    const char* what;
    std::map<std::string, const char*> env;  // nullptr unsets
    const char* expected;                    // part of the failure text
};

// Variables set here are not restored between cases, so each case sets or unsets every variable it
// depends on; the first case clears QV_DB_BACKEND as well, so that only the missing directory can
// be reported.
TEST(DbSettings, MissingOrWrongSettingsAreNamed) {
    const std::vector<SettingCase> cases = {
        {"no QV_DB_DIR", {{"QV_DB_BACKEND", nullptr}, {"QV_DB_DIR", nullptr}}, "QV_DB_DIR env variable not set"},
        {"unknown backend",
         {{"QV_DB_BACKEND", "oracle"}, {"QV_DB_DIR", "/tmp"}},
         "QV_DB_BACKEND must be sqlite or postgresql"},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [name, value] : c.env) value ? setenv(name.c_str(), value, 1) : unsetenv(name.c_str());
        // The second logonFailure call runs only when the expectation fails, and it attempts the
        // logon again just to print its text.
        EXPECT_NE(std::string::npos, logonFailure("u", "p", "DB").find(c.expected)) << logonFailure("u", "p", "DB");
    }
}

// Each case restores the login file, lets spoil damage it, and then attempts one logon.
struct AuthCase {
    const char* what;
    void (*spoil)(const std::string& auth);  // nullptr: the file as written
    const char* login;
    const char* password;
    bool accepted;
};

// SQLite logons are checked against the login file; a missing, wider or
// linked file refuses every logon.
TEST(DbSettings, SqliteLogonsNeedASoundLoginFile) {
    PortBlock ports;
    TestDatabase db("sqlite", ports);
    db.exportEnv();
    // The login file is named after the SID, in the database directory that exportEnv published.
    std::string auth = db.dir() + "/" + db.sid() + ".auth";
    std::string original = Files::read(auth);
    EXPECT_EQ(0600, Files::mode(auth));
    // The file holds no plain copy of the password; the tool test shows a hash after the login
    // line.
    EXPECT_EQ(std::string::npos, original.find(db.password()));
    const std::vector<AuthCase> cases = {
        {"right login and password", nullptr, "qvuser", "s3cret_pw", true},
        {"wrong password", nullptr, "qvuser", "s3cret_px", false},
        {"empty password", nullptr, "qvuser", "", false},
        {"other login", nullptr, "QVUSER", "s3cret_pw", false},
        {"readable by the group", [](const std::string& a) { chmod(a.c_str(), 0640); }, "qvuser", "s3cret_pw", false},
        {"missing", [](const std::string& a) { unlink(a.c_str()); }, "qvuser", "s3cret_pw", false},
        {"a symbolic link",
         [](const std::string& a) {
             rename(a.c_str(), (a + ".real").c_str());
             symlink((a + ".real").c_str(), a.c_str());
         },
         "qvuser", "s3cret_pw", false},
        {"hash cut short",
         [](const std::string& a) {
             std::string text = Files::read(a);
             Files::write(a, text.substr(0, text.size() - 10), 0600);
         },
         "qvuser", "s3cret_pw", false},
    };
    // The cases share one file, so every pass first removes what an earlier spoil may have left:
    // the link or file at auth and the ".real" file that the symbolic-link case renames to.
    for (const AuthCase& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(auth.c_str());
        unlink((auth + ".real").c_str());
        Files::write(auth, original, 0600);
        // This sets the mode to exactly 0600 whatever Files::write and the umask produce, so only
        // the spoiler changes it.
        chmod(auth.c_str(), 0600);
        if (c.spoil) c.spoil(auth);
        std::string failure = logonFailure(c.login, c.password, db.sid());
        EXPECT_EQ(c.accepted, failure.empty()) << failure;
        // An empty password is skipped because find("") returns 0 for any text and would always
        // report a leak.
        if (*c.password) {
            EXPECT_EQ(std::string::npos, failure.find(c.password));
        }
    }
}

struct ToolCase {
    const char* what;
    std::vector<std::string> args;
    const char* input;
    int exitCode;
};

// The cases run in order against one directory: only the first writes SALES.auth. The checks after
// the loop therefore also show that none of the failing runs replaced or damaged that file.
TEST(DbSettings, QvdbauthTakesThePasswordFromStandardInputOnly) {
    TempTree tree;
    const std::vector<ToolCase> cases = {
        {"writes the file", {tree.tmp(), "SALES", "clerk"}, "pw_one\n", 0},
        {"password on the command line is no option", {tree.tmp(), "SALES", "clerk", "pw_one"}, "", 1},
        {"no password", {tree.tmp(), "SALES", "clerk"}, "", 1},
        {"SID with a path", {tree.tmp(), "../SALES", "clerk"}, "pw\n", 1},
        {"login with a line break", {tree.tmp(), "SALES", "cl\nerk"}, "pw\n", 1},
        {"missing directory", {tree.tmp() + "/none", "SALES", "clerk"}, "pw\n", 1},
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.what);
        Daemon::Result r = Daemon::run(Daemon::binPath("qvdbauth"), c.args, {}, tree.work(), 30000, c.input);
        EXPECT_EQ(c.exitCode, r.exitCode) << r.err;
    }
    std::string auth = tree.tmp() + "/SALES.auth";
    EXPECT_EQ(0600, Files::mode(auth));
    // rfind with start 0 can only match at position 0, so this checks that the file begins with
    // the login, a line break and "$6$".
    EXPECT_EQ(0u, Files::read(auth).rfind("clerk\n$6$", 0)) << Files::read(auth);
    EXPECT_NO_THROW(DbAuthFile(auth).check("clerk", "pw_one"));
    EXPECT_THROW(DbAuthFile(auth).check("clerk", "pw_two"), DbError);
}

// Names that reach DDL must be plain identifiers, on every entry of both
// dialects, before any text is built.
TEST(DbSettings, DialectsRefuseNamesThatAreNotPlainIdentifiers) {
    // Each name breaks the identifier rule in a different way: it is empty, starts with a digit,
    // or holds a space, semicolon, quote, comment dashes, hyphen or dot.
    const std::vector<std::string> badNames = {"", "1abc", "a b", "t;drop table x", "t\"", "t--", "qv-x", "T.x"};
    const std::vector<fieldSpec> good = {{"ID", "22", 2, "10", "0"}};
    for (const SqlDialect* dialect : {&SqlDialect::sqlite(), &SqlDialect::postgresql()}) {
        for (const std::string& name : badNames) {
            SCOPED_TRACE(name);
            const std::vector<fieldSpec> badColumn = {{name, "22", 2, "10", "0"}};
            EXPECT_THROW(SqlDialect::shadowTableName(name), DbError);
            EXPECT_THROW(dialect->lockTable(name), DbError);
            EXPECT_THROW(dialect->dropTable(name), DbError);
            EXPECT_THROW(dialect->createShadowTable(name, good), DbError);
            // A valid table name with a bad column name must also throw, so column names are
            // checked as well.
            EXPECT_THROW(dialect->createShadowTable("T", badColumn), DbError);
            EXPECT_THROW(dialect->createCaptureTrigger(name, good), DbError);
            EXPECT_THROW(dialect->createCaptureTrigger("T", badColumn), DbError);
            EXPECT_THROW(dialect->dropCaptureTrigger(name), DbError);
        }
        // Mixed case, an underscore and a trailing digit are accepted.
        EXPECT_NO_THROW(dialect->createCaptureTrigger("Good_Name9", good));
        // createCaptureTrigger returns several statements, and each one must contain TRIGGER.
        for (const std::string& s : dialect->createCaptureTrigger("T", good))
            EXPECT_NE(std::string::npos, s.find("TRIGGER")) << s;
    }
}

// The request goes in as given; failure is the exact exception text; expectedAdded holds the keys
// the call must add to the request.
struct MethodCase {
    const char* what;
    Map request;
    const char* failure;  // nullptr: succeeds
    Map expectedAdded;
};

TEST(DbSettings, GetAndSetRunTheConfiguredStatements) {
    PortBlock ports;
    TestDatabase db("sqlite", ports);
    db.exportEnv();
    db.run("CREATE TABLE acct (id INTEGER, name TEXT); INSERT INTO acct VALUES (1, 'a'), (2, 'b');");
    SqlSession session;
    session.openDB(db.login(), db.password(), db.sid());
    std::map<std::string, ServletObjectInfo> objs;
    // ACCT offers only Get and Set, which is why BeginTransaction is reported as an unknown
    // method.
    objs["ACCT"].methods = {{"Get", nullptr}, {"Set", nullptr}};
    const std::string getSql = "select id, name from acct order by id";
    const std::string setSql = "insert into acct values (3, 'c')";
    const std::vector<MethodCase> cases = {
        {"no object", {{"sysMethod", "Get"}}, "executeMethod() - Missing sysObject in input data", {}},
        {"unknown object",
         {{"sysObject", "NOPE"}, {"sysMethod", "Get"}},
         "executeMethod() - unknown object requested: NOPE",
         {}},
        {"bracket methods are unknown",
         {{"sysObject", "ACCT"}, {"sysMethod", "BeginTransaction"}},
         "executeMethod() - unknown method requested: BeginTransaction",
         {}},
        {"Get with sysIndex",
         {{"sysObject", "ACCT"}, {"sysMethod", "Get"}, {"sysIndex", "True"}},
         nullptr,
         {{"ID0", "1"},
          {"ID1", "2"},
          {"NAME0", "a"},
          {"NAME1", "b"},
          {"sysColumnName0", "ID"},
          {"sysColumnName1", "NAME"}}},
        {"Set adds nothing", {{"sysObject", "ACCT"}, {"sysMethod", "Set"}}, nullptr, {}},
    };
    for (const MethodCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The call is made on a copy so that c.request stays the baseline for the comparison
        // below.
        Map m = c.request;
        try {
            session.executeMethod(m, objs, "OciConnector_0", getSql, setSql);
            EXPECT_EQ(nullptr, c.failure);
        } catch (const std::runtime_error& e) {
            // A case that expects success compares the thrown text with "", so any exception fails
            // that case.
            EXPECT_EQ(c.failure ? c.failure : "", std::string(e.what()));
        }
        // The map must equal the request plus the added keys: a failing call changes nothing, and
        // Set adds nothing. In the Get case, for example, rows 1 and 2 become ID0/ID1 and
        // NAME0/NAME1.
        Map expected = c.request;
        expected.insert(c.expectedAdded.begin(), c.expectedAdded.end());
        EXPECT_EQ(expected, m);
    }
    Map m = {{"sysIndex", "True"}};
    // The "Set adds nothing" case ran setSql once, so acct now holds 3 rows; the alias n comes
    // back upper-cased with row index 0, as N0.
    session.executeSql(m, "select count(*) as n from acct");
    EXPECT_EQ("3", m["N0"]);
    // An empty statement leaves the request as it came.
    Map request = {{"sysObject", "ACCT"}, {"sysMethod", "Get"}};
    session.executeMethod(request, objs, "OciConnector_0", "", "");
    EXPECT_EQ((Map{{"sysObject", "ACCT"}, {"sysMethod", "Get"}}), request);
}

struct PlaceholderCase {
    const char* sql;
    const char* numbered;
    Map positions;  // name -> number, as text
};

// For PostgreSQL ":name" becomes "$n" only where SQL reads it as a
// placeholder: not in literals, quoted names, comments or dollar quotes,
// and "::" stays a cast.
TEST(DbSettings, PostgresPlaceholdersAreNumberedOnlyOutsideQuotes) {
    const std::vector<PlaceholderCase> cases = {
        {"select :a, :b, :a", "select $1, $2, $1", {{"a", "1"}, {"b", "2"}}},
        {"select ':x', \"y:z\", :w", "select ':x', \"y:z\", $1", {{"w", "1"}}},
        {"select x::int from t where y = :v", "select x::int from t where y = $1", {{"v", "1"}}},
        {"select 1 -- :c\n, :d", "select 1 -- :c\n, $1", {{"d", "1"}}},
        {"select /* :c */ :e", "select /* :c */ $1", {{"e", "1"}}},
        {"create function f() returns int as $q$ select :x $q$ language sql",
         "create function f() returns int as $q$ select :x $q$ language sql",
         {}},
        {"select 'it''s :not', :yes_1", "select 'it''s :not', $1", {{"yes_1", "1"}}},
    };
    for (const PlaceholderCase& c : cases) {
        SCOPED_TRACE(c.sql);
        std::map<std::string, int> positions;
        EXPECT_EQ(c.numbered, numberPlaceholders(c.sql, positions));
        Map asText;
        // The positions are converted to text so they can be compared with the case's Map.
        for (const auto& [name, n] : positions) asText[name] = std::to_string(n);
        EXPECT_EQ(c.positions, asText);
    }
}

// Placeholders bind NULL and nothing is read from standard input, so a
// daemon started from a terminal never stops to wait for a line.
TEST(DbSettings, PlaceholdersNeverReadStandardInput) {
    PortBlock ports;
    TestDatabase db("sqlite", ports);
    db.exportEnv();
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // A typed line waits on the pipe that replaces standard input.
    ASSERT_EQ(6, write(fds[1], "typed\n", 6));
    int savedStdin = dup(0);
    dup2(fds[0], 0);
    SqlSession session;
    session.openDB(db.login(), db.password(), db.sid());
    Map m = {{"sysIndex", "True"}};
    // :value is never bound, so it is NULL and coalesce yields the text "null".
    session.executeSql(m, "select coalesce(:value, 'null') as v");
    char left[16] = {};
    // If the session had read standard input, the line would no longer be complete here.
    ssize_t n = read(0, left, sizeof left);
    // Standard input is restored before the checks, so later tests read the real one.
    dup2(savedStdin, 0);
    close(savedStdin);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ("null", m["V0"]);
    // Guarding n > 0 keeps a failed read from building a string with a negative length.
    EXPECT_EQ("typed\n", std::string(left, n > 0 ? n : 0));
}

}  // namespace
