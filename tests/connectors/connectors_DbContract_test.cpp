// The contract of the database layer, run alike against SQLite and a
// private PostgreSQL server: what executeSql, the call interface, the
// table descriptions and the dialect promise the connector.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Files.h"
#include "PgCluster.h"
#include "PortBlock.h"
#include "SqlDialect.h"
#include "SqlSession.h"
#include "TableDescriptions.h"
#include "TempTree.h"
#include "TestDatabase.h"
#include "WorkingDirectory.h"

namespace {

using Map = std::map<std::string, std::string>;

// The fixture is parameterised by backend name, so every TEST_P body runs once against SQLite and
// once against PostgreSQL. Each test gets a fresh TestDatabase, whose ports come from ports_.
class DbContract : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        // A missing PostgreSQL server makes the test fail, not skip.
        if (GetParam() == "postgresql" && !PgCluster::available())
            GTEST_FAIL() << "PostgreSQL server not installed (scripts/setup.sh installs it)";
        db_ = std::make_unique<TestDatabase>(GetParam(), ports_);
        // This runs in SetUp, ahead of any session or olog call in a test body.
        db_->exportEnv();
    }

    void open(SqlSession& session) { session.openDB(db_->login(), db_->password(), db_->sid()); }

    // With indexed true, sysIndex is set to "True" before the query runs. The cases below then
    // expect row-numbered keys such as ID0 and ID1. With false they expect bare column names,
    // overwritten row by row.
    Map query(SqlSession& session, const std::string& sql, bool indexed = true) {
        Map m;
        if (indexed) m["sysIndex"] = "True";
        session.executeSql(m, sql);
        return m;
    }

    // ports_ is declared before db_. It is therefore built before the database that uses it and
    // destroyed after it, since members are destroyed in reverse order.
    PortBlock ports_;
    std::unique_ptr<TestDatabase> db_;
};

// The instances are named after the backend, so each test's name ends in sqlite or postgresql.
std::string backendName(const testing::TestParamInfo<std::string>& info) { return info.param; }

INSTANTIATE_TEST_SUITE_P(Backends, DbContract, testing::Values("sqlite", "postgresql"), backendName);

// Column by column: the type code, size, precision and scale that odescr
// reports, and 1007 past the last column.
TEST_P(DbContract, DescribeReportsOracleTypesAndEndsWith1007) {
    // The six columns cover an integer, a fixed-scale number, a double, bounded and unbounded
    // text, and fixed-width text.
    db_->run(
        "CREATE TABLE typed (id BIGINT, amount NUMERIC(12,2), ratio DOUBLE PRECISION, name VARCHAR(40), "
        "note TEXT, code CHAR(3))");
    LdaDef lda;
    CdaDef cda;
    ASSERT_EQ(0, olog(&lda, db_->login().c_str(), -1, db_->password().c_str(), -1, db_->sid().c_str(), -1, 0));
    ASSERT_EQ(0, oopen(&cda, &lda));
    ASSERT_EQ(0, oparse(&cda, "select id, amount, ratio, name, note, code from typed", -1, 0, 2));
    // Parsing a select marks the cursor as a query; the insert parsed at the end must not be
    // marked that way.
    EXPECT_EQ(OCI_FT_QUERY, cda.ft);

    struct Expected {
        const char* name;
        short type;
        int size;  // -1: not compared
        short scale;
    };
    // Every numeric column reports Number with size 22. The double is told apart only by scale
    // -127. TEXT reports Varchar2 with size 4000.
    const Expected expected[] = {
        {"ID", DbType::Number, 22, 0},     {"AMOUNT", DbType::Number, 22, 2},   {"RATIO", DbType::Number, 22, -127},
        {"NAME", DbType::Varchar2, 40, 0}, {"NOTE", DbType::Varchar2, 4000, 0}, {"CODE", DbType::Char, 3, 0},
    };
    int pos = 1;
    for (const Expected& e : expected) {
        // nameLength goes in as the buffer size, and odescr writes the name's length back into it.
        // That length is used to build the compared string.
        int size = 0, dsize = 0, nameLength = 33;
        short type = 0, precision = 0, scale = 0, nullok = 0;
        char name[33] = {};
        ASSERT_EQ(0, odescr(&cda, pos, &size, &type, name, &nameLength, &dsize, &precision, &scale, &nullok)) << e.name;
        EXPECT_EQ(e.name, std::string(name, nameLength));
        EXPECT_EQ(e.type, type) << e.name;
        EXPECT_EQ(e.size, size) << e.name;
        // Scale is compared for numbers only, and precision only for AMOUNT: 12, from
        // NUMERIC(12,2).
        if (e.type == DbType::Number) {
            EXPECT_EQ(e.scale, scale) << e.name;
        }
        if (std::string(e.name) == "AMOUNT") {
            EXPECT_EQ(12, precision);
        }
        ++pos;
    }
    // After six columns pos is 7. Describing it must return NotInSelectList and record the code
    // and the describe function in the cda. Null pointers are passed for the outputs that are not
    // needed.
    int size = 0, nameLength = 33;
    short type = 0;
    char name[33];
    EXPECT_EQ(DbCode::NotInSelectList,
              odescr(&cda, pos, &size, &type, name, &nameLength, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(DbCode::NotInSelectList, cda.rc);
    EXPECT_EQ(OciFc::Descr, cda.fc);

    // The same cursor is reused for a non-query statement after the describe.
    ASSERT_EQ(0, oparse(&cda, "insert into typed (id) values (1)", -1, 0, 2));
    EXPECT_NE(OCI_FT_QUERY, cda.ft);
    EXPECT_EQ(0, oclose(&cda));
    EXPECT_EQ(0, ologof(&lda));
}

struct QueryCase {
    const char* what;
    const char* setup;  // run before the query, as the login
    const char* sql;
    bool indexed;
    Map expected;                     // keys that must hold these values
    std::vector<std::string> absent;  // keys that must not exist
};

// What a query leaves in the map: keys per row and column, NULLs, value
// texts, truncation, binds and the limits of the select list.
TEST_P(DbContract, QueryResultsBecomeMapKeys) {
    // Row 2's id, 5000000000, is past 32 bits. Row 3's id, 9007199254740993, is 2^53+1, which a
    // double cannot hold, so ID2 shows the integer kept exact. Its 40-character name tests the
    // 32-byte cut.
    db_->run(
        "CREATE TABLE acct (id BIGINT, name VARCHAR(60), amount NUMERIC(14,2), ratio DOUBLE PRECISION);"
        "INSERT INTO acct VALUES (1, 'alice', 12.5, 0.25);"
        "INSERT INTO acct VALUES (5000000000, NULL, 12345678.91, NULL);"
        "INSERT INTO acct VALUES (9007199254740993, "
        "'abcdefghijklmnopqrstuvwxyz0123456789ABCD', -0.01, 1e300);");
    const std::vector<QueryCase> cases = {
        {"three rows keyed by number",
         "",
         "select id, name from acct order by id",
         true,
         {{"sysColumnName0", "ID"},
          {"sysColumnName1", "NAME"},
          {"ID0", "1"},
          {"ID1", "5000000000"},
          {"ID2", "9007199254740993"},
          {"NAME0", "alice"}},
         {"ID3", "NAME1", "ID", "NAME"}},
        {"without sysIndex the last row wins, a NULL keeps the earlier value",
         "",
         "select id, name from acct order by id desc",
         false,
         {{"ID", "1"}, {"NAME", "alice"}},
         {"ID0"}},
        {"numbers with a scale are %f doubles, exact for money",
         "",
         "select amount, ratio from acct order by id",
         true,
         {{"AMOUNT0", "12.500000"}, {"AMOUNT1", "12345678.910000"}, {"AMOUNT2", "-0.010000"}, {"RATIO0", "0.250000"}},
         {"RATIO1"}},
        {"text is cut to 32 bytes",
         "",
         "select name from acct where id > 6000000000",
         true,
         {{"NAME0", "abcdefghijklmnopqrstuvwxyz012345"}},
         {}},
        {"two placeholders bind NULL, a colon in quotes is text",
         "",
         "select coalesce(:first, 'none') as a, coalesce(:second, 'none') as b, 'x:y' as c from acct where id = 1",
         true,
         {{"A0", "none"}, {"B0", "none"}, {"C0", "x:y"}},
         {}},
        {"no rows: only the header", "", "select id from acct where id < 0", true, {{"sysColumnName0", "ID"}}, {"ID0"}},
        {"thirteen columns: twelve come back",
         "",
         "select 1 as c1, 2 as c2, 3 as c3, 4 as c4, 5 as c5, 6 as c6, 7 as c7, 8 as c8, 9 as c9, 10 as c10, "
         "11 as c11, 12 as c12, 13 as c13",
         true,
         {{"sysColumnName11", "C12"}, {"C120", "12"}},
         {"sysColumnName12", "C130"}},
        {"the table list names user tables in upper case",
         "CREATE TABLE second_table (x INTEGER)",
         "select table_name from tabs",
         true,
         {{"sysColumnName0", "TABLE_NAME"}, {"TABLE_NAME0", "ACCT"}, {"TABLE_NAME1", "SECOND_TABLE"}},
         {"TABLE_NAME2"}},
    };
    // One session serves every case. The table created by the last case's setup, on another
    // connection, must be visible to it.
    SqlSession session;
    open(session);
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (*c.setup) db_->run(c.setup);
        Map m = query(session, c.sql, c.indexed);
        // ASSERT_TRUE returns from the whole test, so a missing key ends every later case too.
        for (const auto& [key, value] : c.expected) {
            ASSERT_TRUE(m.count(key)) << key;
            EXPECT_EQ(value, m[key]) << key;
        }
        for (const std::string& key : c.absent) EXPECT_FALSE(m.count(key)) << key;
    }
}

// A row that cannot be converted is not stored, and no later row is read.
TEST_P(DbContract, FailedFetchStoresNothingAndEndsTheLoop) {
    // Each backend needs its own way to make row 2 unconvertible. SQLite keeps the text 'abc' in
    // an INTEGER column; PostgreSQL holds a 26-digit number.
    if (GetParam() == "sqlite")
        db_->run("CREATE TABLE f (id INTEGER, v INTEGER); INSERT INTO f VALUES (1, 5), (2, 'abc'), (3, 7);");
    else
        db_->run(
            "CREATE TABLE f (id INTEGER, v NUMERIC(30,0)); "
            "INSERT INTO f VALUES (1, 5), (2, 10000000000000000000000000), (3, 7);");
    SqlSession session;
    open(session);
    testing::internal::CaptureStderr();
    Map m = query(session, "select id, v from f order by id");
    std::string log = testing::internal::GetCapturedStderr();
    // Row 0 is stored, and row 1 fails. Row 2, though valid, must not be read at all.
    EXPECT_EQ("5", m["V0"]);
    EXPECT_FALSE(m.count("ID1"));
    EXPECT_FALSE(m.count("V1"));
    EXPECT_FALSE(m.count("ID2"));
    EXPECT_NE(std::string::npos, log.find("Fetch failed")) << log;
}

// Statement describe and table describe name the same columns, so the
// poller and field fetches find values under the described names.
TEST_P(DbContract, StatementAndTableDescribesAgree) {
    // The tables mix case in their names, include an empty table, and include a quoted name with a
    // space that is no plain identifier.
    db_->run(
        "CREATE TABLE Orders (OrderId BIGINT, customer_name VARCHAR(30), Total NUMERIC(10,3));"
        "CREATE TABLE empty_one (only_col TEXT); CREATE TABLE \"with space\" (\"odd col\" INTEGER)");
    TempTree tree;
    // The describe work runs in the temporary working directory, so any pipe0001 it leaves behind
    // can be checked for.
    WorkingDirectory cwd(tree.work());
    SqlSession session;
    open(session);
    Map m = query(session, "select table_name from tabs");
    // Gone since the list was read: skipped, the others are described.
    m["TABLE_NAME3"] = "GONE";
    testing::internal::CaptureStderr();
    getTableDescriptions(m, db_->login(), db_->password(), db_->sid());
    std::string log = testing::internal::GetCapturedStderr();
    // The log must carry this status line and must never carry the password.
    EXPECT_NE(std::string::npos, log.find("Got it status: 55")) << log;
    EXPECT_EQ(std::string::npos, log.find(db_->password()));
    EXPECT_FALSE(Files::exists(tree.work() + "/pipe0001"));

    // The tables come back upper-cased and in name order. Each table's columns are keyed by table
    // name and index, with DataType, Length, Precision and Scale suffixes. ORDERS column 2 is
    // NUMERIC(10,3), giving type 2, precision 10 and scale 3.
    EXPECT_EQ("EMPTY_ONE", m["TABLE_NAME0"]);
    EXPECT_EQ("ONLY_COL", m["EMPTY_ONE0"]);
    ASSERT_EQ("ORDERS", m["TABLE_NAME1"]);
    // A name that is no plain identifier is described all the same.
    ASSERT_EQ("WITH SPACE", m["TABLE_NAME2"]);
    EXPECT_EQ("ODD COL", m["WITH SPACE0"]);
    EXPECT_EQ("2", m["ORDERS2DataType"]);
    EXPECT_EQ("10", m["ORDERS2Precision"]);
    EXPECT_EQ("3", m["ORDERS2Scale"]);
    EXPECT_EQ("1", m["ORDERS1DataType"]);
    EXPECT_EQ("30", m["ORDERS1Length"]);
    // ORDERS has only three columns, so no index 3 appears.
    EXPECT_FALSE(m.count("ORDERS3"));
    EXPECT_FALSE(m.count("GONE0"));
    EXPECT_NE(std::string::npos, log.find("NO DATA: OCIDescribeAny on GONE")) << log;

    // The described names must equal select *'s column headers in the same order, or lookups by
    // described name would miss the fetched values.
    Map row = query(session, "select * from ORDERS");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m["ORDERS" + std::to_string(i)], row["sysColumnName" + std::to_string(i)]) << i;
}

// The describing child logs on for itself: a wrong password there ends
// the child, and the parent keeps the table list without waiting for ever.
TEST_P(DbContract, DescribeChildWithWrongPasswordLeavesTheListAlone) {
    db_->run("CREATE TABLE t1 (a INTEGER)");
    TempTree tree;
    WorkingDirectory cwd(tree.work());
    // The list is built by hand with three entries. A failed child logon must leave exactly those
    // three, adding no descriptions.
    Map m = {{"sysIndex", "True"}, {"sysColumnName0", "TABLE_NAME"}, {"TABLE_NAME0", "T1"}};
    testing::internal::CaptureStderr();
    getTableDescriptions(m, db_->login(), "not_the_password", db_->sid());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(3u, m.size());
    // The parent logs a missing end marker instead of blocking on the child.
    EXPECT_NE(std::string::npos, log.find("WARNING: missing EOT char")) << log;
    EXPECT_EQ(std::string::npos, log.find("not_the_password")) << log;
    EXPECT_FALSE(Files::exists(tree.work() + "/pipe0001"));
}

struct ErrorCase {
    const char* what;
    const char* sql;
    const char* messageStart;
};

// Failing statements fail with the step's message and the statement text;
// a second statement in one text is refused and never runs.
TEST_P(DbContract, FailingStatementsReportTheirStep) {
    db_->run("CREATE TABLE e (a INTEGER)");
    // messageStart is a prefix. A null sql stands for the long statement built below.
    const std::vector<ErrorCase> cases = {
        {"syntax", "selec a from e", "1 - Hitting fatal error in parse selec a from e"},
        {"unknown table", "select a from missing_table", "1 - Hitting fatal error in parse select a from"},
        {"second statement", "insert into e values (1); create table sneaky (b INTEGER)",
         "1 - Hitting fatal error in parse insert into e"},
        {"longer than the statement buffer", nullptr, "1 - Hitting fatal error in parse statement longer than 2047"},
    };
    // That statement is 24 + 2100 + 6 = 2130 characters long, past the 2047 in the expected
    // message.
    const std::string longStatement = "insert into e values (1)" + std::string(2100, ' ') + "-- end";
    SqlSession session;
    open(session);
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        Map m;
        testing::internal::CaptureStderr();
        try {
            session.executeSql(m, c.sql ? c.sql : longStatement);
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            // rfind with start position 0 returns 0 only when the message begins with
            // messageStart.
            EXPECT_EQ(0u, std::string(e.what()).rfind(c.messageStart, 0)) << e.what();
        }
        std::string log = testing::internal::GetCapturedStderr();
        // Only the cases with a SQL text are checked for the database-error log lines.
        if (c.sql) {
            EXPECT_NE(std::string::npos, log.find("-- ORACLE ERROR --")) << log;
            EXPECT_NE(std::string::npos, log.find("Processing OCI function OPARSE")) << log;
        }
    }
    // Neither SNEAKY nor the row from the refused two-statement text exists. So neither part of
    // that text ran.
    Map m = query(session, "select count(*) as n from tabs where table_name = 'SNEAKY'");
    EXPECT_EQ("0", m["N0"]);
    m = query(session, "select count(*) as n from e");
    EXPECT_EQ("0", m["N0"]);
}

// Each statement commits on its own; a lock holds writers off until commit
// or roll-back; a commit or roll-back with nothing open succeeds.
TEST_P(DbContract, LockBracketHoldsWritersUntilCommit) {
    db_->run("CREATE TABLE q (a INTEGER); INSERT INTO q VALUES (1), (2)");
    SqlSession poller, other;
    open(poller);
    open(other);
    Map none;
    // A commit or rollback with no open transaction must not throw.
    poller.executeSql(none, "commit");
    poller.executeSql(none, "rollback");

    // A write on another connection is visible at once to the poller, because each statement
    // commits by itself.
    other.executeSql(none, "insert into q values (3)");
    EXPECT_EQ("3", query(poller, "select count(*) as n from q")["N0"]) << "autocommit";

    // A locked step rolled back leaves every row.
    poller.executeSql(none, poller.dialect().lockTable("q"));
    poller.executeSql(none, "delete from q");
    poller.executeSql(none, "rollback");
    EXPECT_EQ("3", query(other, "select count(*) as n from q")["N0"]);

    // The second lock stays held through the select and the uncommitted delete. A2 being "3"
    // confirms all three rows were still there.
    poller.executeSql(none, poller.dialect().lockTable("q"));
    Map rows = query(poller, "select a from q order by a");
    EXPECT_EQ("3", rows["A2"]);
    poller.executeSql(none, "delete from q");

    // A writer on another connection of ours waits for the commit (SQLite
    // through its busy timeout) instead of failing.
    std::atomic<bool> written{false};
    // The writer's insert must block while the poller holds the lock, not fail.
    std::thread writer([&] {
        try {
            Map m;
            other.executeSql(m, "insert into q values (4)");
            written = true;
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    });
    // After 500 ms the flag must still be false. Had the insert not waited, it would already be
    // true.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(written) << "the writer did not wait for the lock";
    // The commit makes the delete final and releases the writer. The table then holds only the 4
    // it inserted.
    poller.executeSql(none, "commit");
    writer.join();
    EXPECT_TRUE(written);
    rows = query(other, "select a from q");
    EXPECT_EQ("4", rows["A0"]);
    EXPECT_FALSE(rows.count("A1"));
    if (GetParam() == "sqlite") {
        // The SQLite backend is expected to run in WAL journal mode.
        EXPECT_EQ("wal", query(other, "PRAGMA journal_mode")["JOURNAL_MODE0"]);
    }
}

// The shadow table and capture trigger of a polled table: every insert and
// update lands in the shadow table, and the drops remove both.
TEST_P(DbContract, CaptureTriggerCopiesInsertsAndUpdates) {
    db_->run("CREATE TABLE polled (id BIGINT, label VARCHAR(20), price NUMERIC(8,2))");
    TempTree tree;
    WorkingDirectory cwd(tree.work());
    SqlSession session;
    open(session);
    Map list = query(session, "select table_name from tabs");
    getTableDescriptions(list, db_->login(), db_->password(), db_->sid());
    std::vector<fieldSpec> columns;
    // Each column's fieldSpec is built from the description keys in the order name, length, type
    // number, precision and scale. The loop stops at the first missing index.
    for (int i = 0; list.count("POLLED" + std::to_string(i)); ++i) {
        std::string k = "POLLED" + std::to_string(i);
        columns.push_back(
            {list[k], list[k + "Length"], std::stoi(list[k + "DataType"]), list[k + "Precision"], list[k + "Scale"]});
    }
    ASSERT_EQ(3u, columns.size());
    const SqlDialect& dialect = session.dialect();
    Map none;
    // createShadowTable is one statement. createCaptureTrigger gives a list, and each statement in
    // it runs separately.
    session.executeSql(none, dialect.createShadowTable("POLLED", columns));
    for (const std::string& s : dialect.createCaptureTrigger("POLLED", columns)) session.executeSql(none, s);
    // Created or replaced: a second creation is no failure.
    for (const std::string& s : dialect.createCaptureTrigger("POLLED", columns)) session.executeSql(none, s);

    // The insert and update run on another connection, so the trigger must fire for writers other
    // than this session.
    db_->run("INSERT INTO polled VALUES (7, 'first', 9.99)");
    db_->run("UPDATE polled SET label = 'second', price = 123456.5 WHERE id = 7");
    // The shadow table holds one row per change: the inserted values, then the updated ones.
    // 123456.5 still fits NUMERIC(8,2).
    Map shadow = query(session, "select id, label, price from " + SqlDialect::shadowTableName("POLLED"));
    EXPECT_EQ("7", shadow["ID0"]);
    EXPECT_EQ("first", shadow["LABEL0"]);
    EXPECT_EQ("9.990000", shadow["PRICE0"]);
    EXPECT_EQ("second", shadow["LABEL1"]);
    EXPECT_EQ("123456.500000", shadow["PRICE1"]);
    EXPECT_FALSE(shadow.count("ID2"));

    // After the drops, a later insert must still succeed, and only the polled table remains in the
    // table list.
    for (const std::string& s : dialect.dropCaptureTrigger("POLLED")) session.executeSql(none, s);
    session.executeSql(none, dialect.dropTable(SqlDialect::shadowTableName("POLLED")));
    db_->run("INSERT INTO polled VALUES (8, 'after', 1)");
    Map tables = query(session, "select table_name from tabs");
    EXPECT_EQ("POLLED", tables["TABLE_NAME0"]);
    EXPECT_FALSE(tables.count("TABLE_NAME1"));
}

struct LogonCase {
    const char* what;
    const char* login;  // nullptr: the database's login
    const char* password;
    const char* sid;
};

// Wrong logins and unknown databases are refused, and the password is in
// no error text, no log line and no oerhms text.
TEST_P(DbContract, BadLogonsAreRefusedWithoutShowingThePassword) {
    const std::vector<LogonCase> cases = {
        {"wrong password", nullptr, "Wrong_Pass_42", nullptr},
        {"unknown login", "nobody", "Wrong_Pass_42", nullptr},
        {"missing database", nullptr, "s3cret_pw", "NO_SUCH_DB"},
        {"database name with a path", nullptr, "s3cret_pw", "../QVTEST"},
    };
    for (const LogonCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string login = c.login ? c.login : db_->login();
        std::string sid = c.sid ? c.sid : db_->sid();
        SqlSession session;
        testing::internal::CaptureStderr();
        std::string message;
        try {
            session.openDB(login, c.password, sid);
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        std::string log = testing::internal::GetCapturedStderr();
        // The message is exactly this text: it names the login and nothing else.
        EXPECT_EQ("olog() - Cannot connect as " + login, message);
        EXPECT_FALSE(session.isOpen());
        EXPECT_EQ(std::string::npos, log.find(c.password)) << log;
        EXPECT_NE(std::string::npos, log.find("-- ORACLE ERROR --")) << log;

        // The raw call interface must also refuse the logon, and its error text must not contain
        // the password.
        LdaDef lda;
        int rc = olog(&lda, login.c_str(), -1, c.password, -1, sid.c_str(), -1, 0);
        EXPECT_NE(0, rc);
        char text[512];
        oerhms(&lda, rc, text, sizeof text);
        EXPECT_EQ(std::string::npos, std::string(text).find(c.password)) << text;
    }
    if (GetParam() == "sqlite") {
        // A logon to an unknown database must not create a database file for it.
        EXPECT_FALSE(Files::exists(db_->dir() + "/NO_SUCH_DB.db")) << "a missing database was created";
    }
}

// A child never uses or closes the parent's connection: dropping its copy
// leaves the parent's session working.
TEST_P(DbContract, ChildReleasesNothingOfTheParentsSession) {
    db_->run("CREATE TABLE k (a INTEGER); INSERT INTO k VALUES (1)");
    SqlSession session;
    open(session);
    // The fork comes after the session is open, so the child holds a copy of a session with a live
    // connection.
    pid_t child = fork();
    if (child == 0) {
        Map m;
        bool refused = false;
        try {
            // The child's query must be refused, and its closeDB must leave the parent's
            // connection intact. The exit status is 0 only if the query was refused.
            session.executeSql(m, "select a from k");
        } catch (const std::runtime_error&) {
            refused = true;
        }
        session.closeDB();
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could use the parent's connection";
    // The parent's session must still answer after the child closed its copy.
    EXPECT_EQ("1", query(session, "select a from k")["A0"]);
}

}  // namespace
