/*
 * Carries the OCI-style calls over libpq. A PostgresStatement rewrites ":name" placeholders to
 * "$n" through numberPlaceholders and prepares the session's unnamed statement. It then keeps one
 * optional text value per server parameter until execute, and hands rows out of one fully read
 * PGresult as DbValues. Every entry point first calls PostgresConnection::handle, so any process
 * other than the opener gets DbCode::NotConnected before libpq is touched. Failures become
 * DbError, carrying the server's message with trailing newlines removed.
 */
#include "PostgresBackend.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <libpq-fe.h>
#include <unistd.h>

#include "SqlDialect.h"

namespace {

// Column size reported for text types whose modifier carries no length, such as unbounded text or
// varchar.
constexpr int unboundedText = 4000;

// Type oids of the catalogue (pg_type.h).
enum : Oid {
    BoolOid = 16,
    Int8Oid = 20,
    Int2Oid = 21,
    Int4Oid = 23,
    Float4Oid = 700,
    Float8Oid = 701,
    BpcharOid = 1042,
    DateOid = 1082,
    TimestampOid = 1114,
    TimestampTzOid = 1184,
    NumericOid = 1700
};

// Maps a server type oid and its type modifier to a DbColumn with an upper-cased name; any oid not
// listed below counts as character data.
DbColumn postgresColumn(const std::string& name, Oid type, int modifier) {
    DbColumn c;
    c.name = upperCase(name);
    switch (type) {
    case Int2Oid:
    case Int4Oid:
    case Int8Oid:
        c.type = DbType::Number;
        c.size = 22;
        c.precision = type == Int2Oid ? 5 : type == Int4Oid ? 10 : 19;
        break;
    case Float4Oid:
    case Float8Oid:
        c.type = DbType::Number;
        c.size = 22;
        c.precision = 126;
        // Floats get the same precision and scale values that a numeric column without a declared
        // precision gets for its scale.
        c.scale = -127;
        break;
    case NumericOid:
        c.type = DbType::Number;
        c.size = 22;
        // The modifier is the declared precision and scale packed as ((p << 16) | s) + 4; for
        // numeric(10,2) it is 655366, so 655362 >> 16 gives 10 and the low 16 bits give 2. A
        // modifier below 4 (-1, undeclared) leaves precision unset.
        if (modifier >= 4) {
            c.precision = ((modifier - 4) >> 16) & 0xffff;
            c.scale = static_cast<int16_t>((modifier - 4) & 0xffff);
        } else {
            c.scale = -127;
        }
        break;
    case DateOid:
    case TimestampOid:
    case TimestampTzOid:
        c.type = DbType::Date;
        c.size = 7;
        break;
    // Only the size is set; the type stays DbColumn's default.
    case BoolOid:
        c.size = 5;
        break;
    default:
        c.type = type == BpcharOid ? DbType::Char : DbType::Varchar2;
        // A varchar(20) or char(20) carries modifier 24, giving size 20; -1 gives unboundedText.
        c.size = modifier >= 4 ? modifier - 4 : unboundedText;
    }
    return c;
}

// Owns one PGresult and clears it on destruction; copying is deleted.
class PgResult {
public:
    explicit PgResult(PGresult* r = nullptr) : r_(r) {}
    PgResult(const PgResult&) = delete;
    // Swapping hands the previous result to the moved-from object, whose destructor clears it.
    PgResult& operator=(PgResult&& o) noexcept {
        std::swap(r_, o.r_);
        return *this;
    }
    ~PgResult() { PQclear(r_); }
    PGresult* get() const { return r_; }
    // A null result (libpq could not allocate one) is not ok, since PQresultStatus reports a fatal
    // error for null.
    bool ok() const {
        ExecStatusType s = PQresultStatus(r_);
        return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    }

private:
    PGresult* r_;
};

class PostgresStatement : public DbStatement {
public:
    // Both the prepare and the describe use the unnamed statement "", which execute later runs.
    // The parameter count comes from the server's description, not from positions_.
    PostgresStatement(PostgresConnection& conn, const std::string& sql) : conn_(conn) {
        text_ = numberPlaceholders(sql, positions_);
        word_ = firstSqlWord(sql);
        PGconn* pg = conn.handle();
        // Read from libpq's own state, without a round trip.
        const bool startsTransaction = PQtransactionStatus(pg) == PQTRANS_IDLE;
        PgResult prepared(PQprepare(pg, "", text_.c_str(), 0, nullptr));
        if (!prepared.ok()) fail(prepared, startsTransaction);
        PgResult described(PQdescribePrepared(pg, ""));
        if (!described.ok()) fail(described, startsTransaction);
        // Every parameter starts as NULL until bound.
        values_.assign(PQnparams(described.get()), std::nullopt);
        for (int i = 0; i < PQnfields(described.get()); ++i)
            columns_.push_back(
                postgresColumn(PQfname(described.get(), i), PQftype(described.get(), i), PQfmod(described.get(), i)));
    }

    const std::vector<DbColumn>& columns() const override { return columns_; }

    void bind(const std::string& name, const std::optional<std::string>& value) override {
        // Called only for its check that this process opened the connection.
        conn_.handle();
        auto at = positions_.find(name);
        // One bind sets every occurrence of a repeated name, since numberPlaceholders gives
        // repeats one number.
        if (at == positions_.end() || at->second > static_cast<int>(values_.size()))
            throw DbError(DbCode::BindName, "no placeholder :" + name);
        values_[at->second - 1] = value;
    }

    void execute() override {
        PGconn* pg = conn_.handle();
        // A lock lasts to the next commit or roll-back: it opens the
        // transaction that every other statement would commit at once.
        if (word_ == "LOCK" && PQtransactionStatus(pg) == PQTRANS_IDLE) {
            PgResult begin(PQexec(pg, "BEGIN"));
            if (!begin.ok()) fail(begin);
            // A simple query drops the unnamed statement: prepare it again.
            PgResult prepared(PQprepare(pg, "", text_.c_str(), 0, nullptr));
            if (!prepared.ok()) fail(prepared);
        }
        std::vector<const char*> params;
        // An unset optional goes to libpq as a null pointer, which sends SQL NULL; every value is
        // sent as text.
        for (const auto& v : values_) params.push_back(v ? v->c_str() : nullptr);
        // Replaces, and so clears, the result of any earlier execution; fetching restarts at row
        // 0.
        result_ = PgResult(PQexecPrepared(pg, "", static_cast<int>(params.size()), params.data(), nullptr, nullptr, 0));
        if (!result_.ok()) fail(result_);
        row_ = 0;
    }

    bool fetch(std::vector<DbValue>& row) override {
        conn_.handle();
        PGresult* r = result_.get();
        // A command that returns no rows (COMMAND_OK) yields no rows at all, and so does a
        // statement never executed.
        if (!r || PQresultStatus(r) != PGRES_TUPLES_OK || row_ >= PQntuples(r)) return false;
        row.assign(columns_.size(), DbValue{});
        for (size_t i = 0; i < columns_.size(); ++i) {
            int column = static_cast<int>(i);
            // A NULL column keeps a default-constructed DbValue.
            if (PQgetisnull(r, row_, column)) continue;
            row[i] = value(PQgetvalue(r, row_, column), PQgetlength(r, row_, column), PQftype(r, column));
        }
        ++row_;
        return true;
    }

private:
    // `beforeAnyRun`: the statement is being prepared, and no transaction
    // was open; a session found ended then ended before the statement
    // began (the server sent its close while the session sat idle), so
    // nothing of it ran.
    [[noreturn]] void fail(const PgResult& result, bool beforeAnyRun = false) const {
        const int code = beforeAnyRun && conn_.lost() ? DbCode::SessionEnded : DbCode::Engine;
        const char* message = PQresultErrorMessage(result.get());
        // An empty result message falls back to the connection's own error message through
        // conn_.fail.
        if (!message || !*message) conn_.fail(code);
        std::string text = message;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        throw DbError(code, text);
    }

    // The text is kept for every type; integers and floats also get their parsed value, while
    // numeric and all other types stay Text.
    static DbValue value(const char* text, int length, Oid type) {
        DbValue v;
        v.kind = DbValue::Kind::Text;
        v.text.assign(text, length);
        if (type == Int2Oid || type == Int4Oid || type == Int8Oid) {
            v.kind = DbValue::Kind::Integer;
            v.integer = std::strtoll(text, nullptr, 10);
        } else if (type == Float4Oid || type == Float8Oid) {
            v.kind = DbValue::Kind::Real;
            v.real = std::strtod(text, nullptr);
        }
        return v;
    }

    PostgresConnection& conn_;
    std::string text_;
    std::string word_;
    std::map<std::string, int> positions_;
    std::vector<std::optional<std::string>> values_;
    std::vector<DbColumn> columns_;
    PgResult result_;
    int row_ = 0;
};

}  // namespace

// Copies `sql` through unchanged, except that ":name" becomes "$n". Quoted strings, identifiers,
// comments and dollar-quoted bodies are copied whole up to their closer, or to the end when
// unclosed. For "a = :x AND b = :y OR c = :x" the result is "a = $1 AND b = $2 OR c = $1" with
// positions {x:1, y:2}.
std::string numberPlaceholders(const std::string& sql, std::map<std::string, int>& positions) {
    std::string out;
    size_t i = 0;
    auto copyUntil = [&](const std::string& end) {
        size_t stop = sql.find(end, i);
        stop = stop == std::string::npos ? sql.size() : stop + end.size();
        out.append(sql, i, stop - i);
        i = stop;
    };
    while (i < sql.size()) {
        char c = sql[i];
        if (c == '\'' || c == '"') {
            out += c;
            ++i;
            // A doubled quote as in 'it''s' still works: the first closer ends one run, and the
            // next quote at once opens another.
            copyUntil(std::string(1, c));
        } else if (c == '-' && sql.compare(i, 2, "--") == 0) {
            copyUntil("\n");
        } else if (c == '/' && sql.compare(i, 2, "/*") == 0) {
            copyUntil("*/");
        } else if (c == '$' && (i == 0 || !std::isalnum(static_cast<unsigned char>(sql[i - 1])))) {
            size_t tagEnd = sql.find('$', i + 1);
            bool tag = tagEnd != std::string::npos;
            for (size_t k = i + 1; tag && k < tagEnd; ++k)
                tag = std::isalnum(static_cast<unsigned char>(sql[k])) || sql[k] == '_';
            // "$$" is an empty tag; a tag starting with a digit, as in "$1", is an existing
            // positional parameter and is copied as plain text.
            if (tag && !std::isdigit(static_cast<unsigned char>(sql[i + 1]))) {
                std::string quote = sql.substr(i, tagEnd - i + 1);
                out += quote;
                i = tagEnd + 1;
                copyUntil(quote);
            } else {
                out += c;
                ++i;
            }
        } else if (c == ':' && sql.compare(i, 2, "::") == 0) {
            out += "::";
            i += 2;
        } else if (c == ':' && i + 1 < sql.size() &&
                   (std::isalnum(static_cast<unsigned char>(sql[i + 1])) || sql[i + 1] == '_')) {
            size_t end = i + 1;
            while (end < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_')) ++end;
            std::string name = sql.substr(i + 1, end - i - 1);
            // emplace keeps the first number for a repeated name; new names number on from the
            // map's current size.
            auto inserted = positions.emplace(name, static_cast<int>(positions.size()) + 1);
            out += "$" + std::to_string(inserted.first->second);
            i = end;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

PostgresConnection::PostgresConnection(const std::string& login, const std::string& password, const std::string& sid)
    : owner_(getpid()) {
    // Values go as separate keywords with expand_dbname 0, so a sid containing "=" or a URI is
    // taken as a plain database name.
    const char* keys[] = {"dbname", "user", "password", "connect_timeout", "application_name", nullptr};
    const char* values[] = {sid.c_str(), login.c_str(), password.c_str(), "10", "qvoci", nullptr};
    conn_ = PQconnectdbParams(keys, values, 0);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        std::string message = conn_ ? PQerrorMessage(conn_) : "out of memory";
        while (!message.empty() && message.back() == '\n') message.pop_back();
        // libpq's texts never hold the password; a wrong one reads as an
        // authentication failure, which callers tell apart by the code.
        int code = message.find("authentication") != std::string::npos   ? DbCode::InvalidLogon
                   : message.find("does not exist") != std::string::npos ? DbCode::UnknownDatabase
                                                                         : DbCode::Engine;
        PQfinish(conn_);
        conn_ = nullptr;
        throw DbError(code, message);
    }
    // The view lives only for this session and lists base tables of the current schema,
    // upper-cased and sorted. Failing to make it closes the connection and fails the constructor.
    PGresult* view = PQexec(conn_,
                            "CREATE TEMP VIEW tabs AS SELECT upper(table_name) AS table_name "
                            "FROM information_schema.tables WHERE table_schema = current_schema() "
                            "AND table_type = 'BASE TABLE' ORDER BY 1");
    bool ok = PQresultStatus(view) == PGRES_COMMAND_OK;
    PQclear(view);
    if (!ok) {
        std::string message = PQerrorMessage(conn_);
        PQfinish(conn_);
        conn_ = nullptr;
        throw DbError(DbCode::Engine, message);
    }
}

PostgresConnection::~PostgresConnection() {
    if (conn_ == nullptr) return;
    // In a child the connection's socket is the parent's too: the end of
    // session that PQfinish sends would end the parent's session. The child
    // points its own copy of the socket at /dev/null first, so PQfinish frees
    // this process's memory and closes only that copy.
    if (getpid() != owner_) {
        int socket = PQsocket(conn_);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        bool detached = socket < 0 || (null >= 0 && dup2(null, socket) == socket);
        if (null >= 0) close(null);
        // If the socket cannot be pointed at /dev/null, the connection is left unfreed, so no end
        // of session is sent.
        if (!detached) return;
    }
    PQfinish(conn_);
}

PGconn* PostgresConnection::handle() const {
    if (getpid() != owner_) throw DbError(DbCode::NotConnected, "the database connection belongs to another process");
    return conn_;
}

void PostgresConnection::fail(int code) const {
    std::string message = PQerrorMessage(conn_);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    throw DbError(code, message);
}

std::unique_ptr<DbStatement> PostgresConnection::prepare(const std::string& sql) {
    handle();
    return std::make_unique<PostgresStatement>(*this, sql);
}

// Matches the table name case-insensitively in the current schema, over ordinary and partitioned
// tables. It skips system and dropped columns and lists columns in declaration order. A missing
// table, or one with no columns, gives nullopt.
std::optional<std::vector<DbColumn>> PostgresConnection::describeTable(const std::string& table) {
    const char* sql =
        "SELECT a.attname, a.atttypid, a.atttypmod, a.attnotnull FROM pg_attribute a "
        "JOIN pg_class c ON c.oid = a.attrelid "
        "WHERE c.relnamespace = current_schema()::regnamespace AND c.relkind IN ('r', 'p') "
        "AND lower(c.relname) = lower($1) AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum";
    const char* params[] = {table.c_str()};
    PgResult result(PQexecParams(handle(), sql, 1, nullptr, params, nullptr, nullptr, 0));
    if (!result.ok()) fail();
    std::vector<DbColumn> columns;
    PGresult* r = result.get();
    for (int row = 0; row < PQntuples(r); ++row) {
        DbColumn c =
            postgresColumn(PQgetvalue(r, row, 0), static_cast<Oid>(std::strtoul(PQgetvalue(r, row, 1), nullptr, 10)),
                           std::atoi(PQgetvalue(r, row, 2)));
        // attnotnull comes back as "t" or "f".
        c.nullable = PQgetvalue(r, row, 3)[0] != 't';
        columns.push_back(c);
    }
    if (columns.empty()) return std::nullopt;
    return columns;
}

const SqlDialect& PostgresConnection::dialect() const { return SqlDialect::postgresql(); }

// True after a failed constructor or once libpq has seen the socket fail; no round trip to the
// server.
bool PostgresConnection::lost() const { return conn_ == nullptr || PQstatus(conn_) == CONNECTION_BAD; }
