/*
 * Implements the SQLite side of the database interface: a connection whose handle is opened on
 * demand and closed whenever no statement holds it and no transaction is open, and a statement
 * that holds that handle from preparation until it finishes. SqliteStatement prepares exactly one
 * statement, describes its result columns through sqliteColumn, and steps it on execute and on
 * each fetch, finishing it (finalize, then release) as soon as SQLite reports done or an error.
 * The live_ counter shared by both is what releaseIfIdle checks before closing. stayOpen adds a
 * count of its own, which keeps the handle open after statements end. Every use from a process
 * other than the one that built the connection throws NotConnected.
 */
#include "SqliteBackend.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sqlite3.h>
#include <unistd.h>

#include "DbAuthFile.h"
#include "SqlDialect.h"

namespace {

// A statement that meets a locked database keeps retrying for up to ten seconds before SQLite
// gives up with a busy error.
constexpr int busyTimeoutMs = 10000;
// Size reported for text without a declared length.
constexpr int unboundedText = 4000;

// Whether the text SQLite left unparsed after the first statement holds only whitespace,
// semicolons and comments. For "SELECT 1; -- done" the tail "; -- done" gives true; for "SELECT 1;
// SELECT 2" the tail " SELECT 2" gives false.
bool onlySpaceOrComments(const char* tail) {
    while (*tail) {
        if (std::isspace(static_cast<unsigned char>(*tail)) || *tail == ';') {
            ++tail;
        } else if (tail[0] == '-' && tail[1] == '-') {
            while (*tail && *tail != '\n') ++tail;
        } else if (tail[0] == '/' && tail[1] == '*') {
            const char* end = std::strstr(tail + 2, "*/");
            // An unterminated block comment runs to the end of the text, so nothing after it can
            // be a second statement.
            if (!end) return true;
            tail = end + 2;
        } else {
            return false;
        }
    }
    return true;
}

class SqliteStatement : public DbStatement {
public:
    SqliteStatement(SqliteConnection& conn, const std::string& sql) : conn_(conn) {
        const char* tail = nullptr;
        // The length counts the terminating NUL, which sqlite3_prepare_v2 accepts; fail() throws
        // the engine's message and closes the handle if nothing else holds it.
        if (sqlite3_prepare_v2(conn.handle(), sql.c_str(), static_cast<int>(sql.size() + 1), &stmt_, &tail) !=
            SQLITE_OK)
            conn.fail();
        // A text of only whitespace or comments prepares without error but yields no statement;
        // the handle that handle() may have opened is let go before throwing.
        if (!stmt_) {
            conn.releaseIfIdle();
            throw DbError(DbCode::Engine, "empty statement");
        }
        // From here on the statement counts in live_, so every exit below goes through finish() to
        // give that count back.
        conn.acquire();
        if (tail && !onlySpaceOrComments(tail)) {
            finish();
            throw DbError(DbCode::TwoStatements, "only one statement per text is allowed");
        }
        word_ = firstSqlWord(sql);
        int count = sqlite3_column_count(stmt_);
        for (int i = 0; i < count; ++i)
            columns_.push_back(sqliteColumn(sqlite3_column_name(stmt_, i), sqlite3_column_decltype(stmt_, i)));
    }
    // Only the opening process finalizes; in a forked child the statement is left untouched.
    ~SqliteStatement() override {
        if (stmt_ && conn_.owned()) finish();
    }

    const std::vector<DbColumn>& columns() const override { return columns_; }

    // The name gets a leading colon, so bind("id", ...) fills ":id"; SQLITE_TRANSIENT makes SQLite
    // take its own copy, so `value` need not outlive the call, and an empty optional binds NULL.
    void bind(const std::string& name, const std::optional<std::string>& value) override {
        live();
        int index = sqlite3_bind_parameter_index(stmt_, (":" + name).c_str());
        if (index == 0) throw DbError(DbCode::BindName, "no placeholder :" + name);
        int rc = value
                     ? sqlite3_bind_text(stmt_, index, value->data(), static_cast<int>(value->size()), SQLITE_TRANSIENT)
                     : sqlite3_bind_null(stmt_, index);
        if (rc != SQLITE_OK) conn_.fail();
    }

    void execute() override {
        live();
        // Nothing open: a commit or roll-back has nothing to do.
        if ((word_ == "COMMIT" || word_ == "ROLLBACK" || word_ == "END") && sqlite3_get_autocommit(conn_.handle())) {
            finish();
            return;
        }
        step();
    }

    // Returns the row the previous step left current, then steps on, so the statement finishes
    // right after its last row is read. One-row result: execute steps to the row, the first fetch
    // returns it and reaches DONE, the second fetch finds stmt_ null and returns false.
    bool fetch(std::vector<DbValue>& row) override {
        // After the last row the statement has let its handle go: looking
        // again must not open a new one, which would stay open while the
        // process is idle and be inherited by a child forked then.
        if (!stmt_) {
            if (!conn_.owned())
                throw DbError(DbCode::NotConnected, "the database connection belongs to another process");
            return false;
        }
        // Checks ownership before any column is read.
        conn_.handle();
        row.assign(columns_.size(), DbValue{});
        for (size_t i = 0; i < columns_.size(); ++i) row[i] = value(static_cast<int>(i));
        step();
        return true;
    }

private:
    // A statement that has finished can be neither bound nor run again.
    void live() const {
        conn_.handle();
        if (!stmt_) throw DbError(DbCode::FetchOutOfSequence, "the statement has run already");
    }

    void step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return;
        if (rc == SQLITE_DONE) {
            finish();
            return;
        }
        // The message is read before finish(), which may close the handle and with it the message.
        DbError error(DbCode::Engine, sqlite3_errmsg(conn_.handle()));
        finish();
        throw error;
    }

    // A statement that has run lets its connection go (see SqliteConnection).
    void finish() {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        conn_.release();
    }

    // The kind follows each value's storage class in this row, not the declared type, so one
    // column can give different kinds from row to row; BLOB and TEXT both come back as text of
    // their byte length, keeping embedded NUL bytes.
    DbValue value(int i) const {
        DbValue v;
        switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_NULL:
            break;
        case SQLITE_INTEGER:
            v.kind = DbValue::Kind::Integer;
            v.integer = sqlite3_column_int64(stmt_, i);
            break;
        case SQLITE_FLOAT:
            v.kind = DbValue::Kind::Real;
            v.real = sqlite3_column_double(stmt_, i);
            break;
        default:
            v.kind = DbValue::Kind::Text;
            v.text.assign(reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i)), sqlite3_column_bytes(stmt_, i));
        }
        return v;
    }

    SqliteConnection& conn_;
    sqlite3_stmt* stmt_ = nullptr;
    std::vector<DbColumn> columns_;
    std::string word_;
};

}  // namespace

// The checks run in SQLite's affinity order, so "POINT" counts as integer. Examples: "VARCHAR(30)"
// gives Varchar2 of 30, "CHAR(5)" Char of 5, "NUMERIC(10,2)" Number of precision 10 and scale 2,
// "DOUBLE" Number of precision 126 and scale -127.
DbColumn sqliteColumn(const std::string& name, const char* declaredType) {
    DbColumn c;
    c.name = upperCase(name);
    // A column with no declared type (an expression) has a null decltype and is treated as an
    // empty type.
    std::string type = upperCase(declaredType ? declaredType : "");
    static const std::regex sized("\\(\\s*([+-]?[0-9]+)\\s*(,\\s*([+-]?[0-9]+)\\s*)?\\)");
    std::smatch m;
    bool hasSize = std::regex_search(type, m, sized);
    int first = hasSize ? std::atoi(m[1].str().c_str()) : 0;
    bool hasSecond = hasSize && m[3].matched;
    int second = hasSecond ? std::atoi(m[3].str().c_str()) : 0;
    // SQLite's own affinity rules decide, in their order.
    if (type.find("INT") != std::string::npos) {
        c.type = DbType::Number;
        c.size = 22;
        c.precision = 38;
        c.scale = 0;
    } else if (type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
               type.find("TEXT") != std::string::npos) {
        // Only a type that starts with CHAR is fixed-length, so "NCHAR(5)" and "VARCHAR(5)" both
        // give Varchar2.
        c.type = type.rfind("CHAR", 0) == 0 ? DbType::Char : DbType::Varchar2;
        // A size of 0 or below falls back to the unbounded text size.
        c.size = hasSize && first > 0 ? first : unboundedText;
    } else if (type.find("DATE") != std::string::npos || type.find("TIME") != std::string::npos) {
        c.type = DbType::Date;
        c.size = 7;
    } else if (type.empty() || type.find("BLOB") != std::string::npos) {
        // No declared type (an expression) or raw bytes: handed over as text.
        c.type = DbType::Varchar2;
        c.size = unboundedText;
    } else {
        // REAL, FLOAT, DOUBLE, NUMBER, NUMERIC, DECIMAL: an unsized number
        // is floating point, as Oracle's plain NUMBER.
        c.type = DbType::Number;
        c.size = 22;
        bool real = type.find("REAL") != std::string::npos || type.find("FLOA") != std::string::npos ||
                    type.find("DOUB") != std::string::npos;
        // A size given to REAL, FLOAT or DOUBLE is ignored; an unsized "NUMERIC" gives precision 0
        // and scale -127.
        if (hasSize && !real) {
            c.precision = first;
            c.scale = hasSecond ? second : 0;
        } else {
            c.precision = real ? 126 : 0;
            c.scale = -127;
        }
    }
    return c;
}

// The login file is checked before the database is touched; opening once here makes a missing or
// unreadable database fail at connect, and releaseIfIdle closes it again straight away.
SqliteConnection::SqliteConnection(const std::string& login, const std::string& password, const std::string& sid)
    : owner_(getpid()) {
    const char* dir = getenv("QV_DB_DIR");
    if (!dir || !*dir)
        throw DbError(DbCode::Config, "QV_DB_DIR env variable not set (the directory of the SQLite databases)");
    std::string base = std::string(dir) + "/" + sid;
    DbAuthFile(base + ".auth").check(login, password);
    path_ = base + ".db";
    sid_ = sid;
    handle();
    releaseIfIdle();
}

SqliteConnection::~SqliteConnection() {
    if (owned()) sqlite3_close_v2(db_);
}

// A forked child has a different process id and so owns nothing.
bool SqliteConnection::owned() const { return getpid() == owner_; }

sqlite3* SqliteConnection::handle() {
    if (!owned()) throw DbError(DbCode::NotConnected, "the database connection belongs to another process");
    if (!db_) openHandle();
    return db_;
}

void SqliteConnection::openHandle() {
    // Without SQLITE_OPEN_CREATE a missing file fails; NOFOLLOW makes the open fail when the path
    // is a symbolic link.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // The open can fail and still leave a handle carrying the message, which must be closed;
        // no handle at all means allocation failed.
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw DbError(DbCode::UnknownDatabase, "cannot open database " + sid_ + ": " + message);
    }
    sqlite3_busy_timeout(db_, busyTimeoutMs);
    // Both run on every open because the handle is closed whenever idle, and a temporary view
    // lasts only as long as its handle.
    try {
        run("PRAGMA journal_mode=WAL");
        // The escaped underscore is literal, so only names starting "sqlite_" are left out; a user
        // table named "sqlitemeta" is still listed.
        run("CREATE TEMP VIEW tabs AS SELECT upper(name) AS TABLE_NAME FROM main.sqlite_master "
            "WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY 1");
    } catch (...) {
        // Closing on failure keeps db_ from staying half set up.
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

void SqliteConnection::stayOpen() {
    if (!stayOpen_) {
        stayOpen_ = true;
        handle();
        acquire();
        run("PRAGMA synchronous=NORMAL");
    }
}

void SqliteConnection::acquire() { ++live_; }

void SqliteConnection::release() {
    --live_;
    releaseIfIdle();
}

void SqliteConnection::releaseIfIdle() {
    // A transaction left open (autocommit off) keeps the handle between statements; closing it
    // then would lose the transaction.
    if (db_ && live_ == 0 && sqlite3_get_autocommit(db_)) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void SqliteConnection::fail(int code) {
    // The message is taken before releaseIfIdle, which may close the handle that holds it.
    DbError error(code, db_ ? sqlite3_errmsg(db_) : "database not open");
    releaseIfIdle();
    throw error;
}

// Runs on db_ as it stands, outside the live_ count; the caller must have opened it.
void SqliteConnection::run(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw DbError(DbCode::Engine, message);
    }
}

std::unique_ptr<DbStatement> SqliteConnection::prepare(const std::string& sql) {
    handle();
    return std::make_unique<SqliteStatement>(*this, sql);
}

// Looks only at the main schema, so temporary tables are not described; a table with no columns
// reported (unknown name) gives nullopt, and a notnull flag of 0 marks a column nullable.
std::optional<std::vector<DbColumn>> SqliteConnection::describeTable(const std::string& table) {
    sqlite3_stmt* stmt = nullptr;
    const char* sql = "SELECT name, type, \"notnull\" FROM pragma_table_info(?1, 'main')";
    if (sqlite3_prepare_v2(handle(), sql, -1, &stmt, nullptr) != SQLITE_OK) fail();
    ++live_;
    sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<DbColumn> columns;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        DbColumn c = sqliteColumn(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                                  reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
        c.nullable = sqlite3_column_int(stmt, 2) == 0;
        columns.push_back(c);
    }
    // Finalized before rc is judged, so the statement is never left open when fail() throws.
    sqlite3_finalize(stmt);
    --live_;
    if (rc != SQLITE_DONE) fail();
    releaseIfIdle();
    if (columns.empty()) return std::nullopt;
    return columns;
}

const SqlDialect& SqliteConnection::dialect() const { return SqlDialect::sqlite(); }
