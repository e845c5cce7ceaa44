// DbConnection over PostgreSQL (libpq): database <SID> as user <login>,
// the values passed as separate connection parameters (never spliced into
// a connection string, never expanded); host and port come from libpq's
// own PGHOST and PGPORT. Placeholders ":name" outside quotes are numbered
// for the server; "::" stays a cast. A per-connection temporary view
// "tabs" lists the tables of the current schema (TABLE_NAME, upper case).
#pragma once

#include <map>
#include <sys/types.h>

#include "DbBackend.h"

struct pg_conn;

class PostgresConnection : public DbConnection {
public:
    PostgresConnection(const std::string& login, const std::string& password, const std::string& sid);
    ~PostgresConnection() override;

    std::unique_ptr<DbStatement> prepare(const std::string& sql) override;
    std::optional<std::vector<DbColumn>> describeTable(const std::string& table) override;
    const SqlDialect& dialect() const override;
    bool lost() const override;

    // Throws DbError(NotConnected) in a process other than the opener.
    pg_conn* handle() const;
    [[noreturn]] void fail(int code = DbCode::Engine) const;

private:
    pg_conn* conn_ = nullptr;
    pid_t owner_;
};

// `sql` with each placeholder ":name" outside quotes, comments and dollar
// quotes replaced by "$n"; `positions` receives name -> n.
std::string numberPlaceholders(const std::string& sql, std::map<std::string, int>& positions);
