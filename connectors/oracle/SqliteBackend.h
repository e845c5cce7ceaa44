// DbConnection over SQLite: QV_DB_DIR/<SID>.db, opened read-write and never
// created (a mistyped name fails instead of making an empty database),
// after the login file QV_DB_DIR/<SID>.auth has accepted login and
// password. Every connection uses WAL and a busy timeout, so a writer waits
// for a poller's lock instead of failing. A per-connection temporary view
// "tabs" lists the user tables (column TABLE_NAME, upper case).
#pragma once

#include <sys/types.h>

#include "DbBackend.h"

struct sqlite3;

class SqliteConnection : public DbConnection {
public:
    SqliteConnection(const std::string& login, const std::string& password, const std::string& sid);
    ~SqliteConnection() override;

    std::unique_ptr<DbStatement> prepare(const std::string& sql) override;
    std::optional<std::vector<DbColumn>> describeTable(const std::string& table) override;
    const SqlDialect& dialect() const override;

    // Throws DbError(NotConnected) in a process other than the opener.
    sqlite3* handle() const;
    [[noreturn]] void fail(int code = DbCode::Engine) const;

private:
    void run(const char* sql);

    sqlite3* db_ = nullptr;
    pid_t owner_;
};

// The Oracle description of an SQLite declared type.
DbColumn sqliteColumn(const std::string& name, const char* declaredType);
