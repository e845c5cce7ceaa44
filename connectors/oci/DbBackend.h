// The database engines behind the call layer: a connection, its prepared
// statements and the column descriptions they report.
//
// Two engines implement it: SQLite (the embedded default) and PostgreSQL
// (a server reached through libpq). connectDatabase() picks one from
// QV_DB_BACKEND ("sqlite" when unset, or "postgresql").
//
// Every connection runs in autocommit: each statement commits on its own,
// except that a statement beginning with LOCK or BEGIN opens a transaction
// that lasts to the next COMMIT or ROLLBACK; a COMMIT or ROLLBACK with
// nothing open succeeds.
//
// Names that describes report are upper case, so that a statement's select
// list and a table's description name a column alike.
//
// Across fork: a connection belongs to the process that opened it. In any
// other process every call throws, and destroying it releases nothing (a
// child that closed a libpq connection would end the parent's session, and
// a child that closed an SQLite handle could drop the parent's locks).
// Failures throw DbError; no message ever carries the password.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class SqlDialect;

// Error codes of the call layer (the ones callers test by number).
namespace DbCode {
constexpr int NotInSelectList = 1007;     // odescr past the last position
constexpr int NoDataFound = 1403;         // ofetch after the last row
constexpr int FetchedNull = 1405;         // a NULL column in a delivered row
constexpr int Truncated = 1406;           // column code: value cut to the define size
constexpr int NotConnected = 1012;        // no logon, or a logon of another process
constexpr int InvalidLogon = 1017;        // wrong login or password, or no credential file
constexpr int Overflow = 1455;            // value does not fit the define's integer
constexpr int InvalidNumber = 1722;       // text where a number was defined
constexpr int FetchOutOfSequence = 1002;  // fetch without an executed query
constexpr int BindName = 1036;            // no placeholder of that name
constexpr int UnknownDatabase = 12154;    // no such database, or a bad database name
constexpr int TwoStatements = 933;        // a second statement after the first
constexpr int NotPlainIdentifier = 911;   // a name that may not reach DDL
constexpr int SessionEnded = 3113;        // the server ended the session before the statement began
constexpr int Engine = 20000;             // any other failure reported by the engine
constexpr int Config = 20001;             // the backend's settings are missing or wrong
}  // namespace DbCode

class DbError : public std::runtime_error {
public:
    DbError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// Oracle data type codes that describes report.
namespace DbType {
constexpr int Varchar2 = 1;
constexpr int Number = 2;
constexpr int Date = 12;
constexpr int Char = 96;
}  // namespace DbType

// One column of a select list or of a table.
struct DbColumn {
    std::string name;  // upper case
    int type = DbType::Varchar2;
    int size = 0;       // data size in bytes
    int precision = 0;  // NUMBER only
    int scale = 0;      // NUMBER only; -127 for floating point
    bool nullable = true;
};

// One fetched value as the engine holds it.
struct DbValue {
    enum class Kind { Null, Integer, Real, Text };
    Kind kind = Kind::Null;
    int64_t integer = 0;
    double real = 0;
    std::string text;
};

// One statement, prepared on a connection. REQUIRES: its connection
// outlives it.
class DbStatement {
public:
    virtual ~DbStatement() = default;
    // The select list; empty for a statement that returns no rows.
    virtual const std::vector<DbColumn>& columns() const = 0;
    // Binds the placeholder ":name" (name without the colon); nullopt
    // binds NULL.
    virtual void bind(const std::string& name, const std::optional<std::string>& value) = 0;
    virtual void execute() = 0;
    // The next row into `row` (one value per column); false after the last.
    virtual bool fetch(std::vector<DbValue>& row) = 0;
};

class DbConnection {
public:
    virtual ~DbConnection() = default;
    // One statement per text; a second one is refused. Preparing runs
    // nothing: a prepare between transactions that finds the session ended
    // by the server (a restart) throws DbError(SessionEnded), and the same
    // statement may then go again on a new logon.
    virtual std::unique_ptr<DbStatement> prepare(const std::string& sql) = 0;
    // The columns of a user table in their order; nullopt when there is no
    // such table. The name is matched without regard to case and only ever
    // passed as a bound value, so any name may be described.
    virtual std::optional<std::vector<DbColumn>> describeTable(const std::string& table) = 0;
    virtual const SqlDialect& dialect() const = 0;
    // True once the session to the server is gone for good (a server
    // restart ends it): only a new logon can go on. An engine without a
    // server session never loses it.
    virtual bool lost() const { return false; }
    // For a process that runs many small statements and never forks (the
    // table poller): keeps what the engine would otherwise let go between
    // statements open while idle (a child must not inherit it), and lets
    // its commits skip the flush to disk (SQLite's WAL: a commit survives
    // the process, not a power loss, which then can only bring a removed
    // row back, never lose one).
    virtual void stayOpen() {}
};

// Logs on to the configured engine. `sid` names the database; it must be a
// plain name ("^[A-Za-z0-9_]+$"). SQLite: QV_DB_DIR/<sid>.db, opened
// read-write and never created, with the login checked against
// QV_DB_DIR/<sid>.auth. PostgreSQL: database `sid` as user `login`; host
// and port from PGHOST/PGPORT. Defined in connectDatabase.cpp, the one file
// that includes the engines, which themselves build on this header alone.
std::unique_ptr<DbConnection> connectDatabase(const std::string& login, const std::string& password,
                                              const std::string& sid);

// Text helpers of the engines: `s` in upper case, and the first word of a
// statement in upper case (what decides how a statement is run).
std::string upperCase(std::string s);
std::string firstSqlWord(const std::string& sql);

// The value of QV_DB_BACKEND, checked: "sqlite" (also when unset) or
// "postgresql"; throws DbError(Config) otherwise.
std::string configuredBackend();
