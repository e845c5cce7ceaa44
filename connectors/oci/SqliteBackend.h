// DbConnection over SQLite: QV_DB_DIR/<SID>.db, opened read-write and never
// created (a mistyped name fails instead of making an empty database),
// after the login file QV_DB_DIR/<SID>.auth has accepted login and
// password. Every connection uses WAL and a busy timeout, so a writer waits
// for a poller's lock instead of failing. A per-connection temporary view
// "tabs" lists the user tables (column TABLE_NAME, upper case).
//
// The SQLite handle is open only while a statement runs or a transaction
// is open, and closed whenever the connection is idle. SQLite keeps
// per-process lock state for every open file; a child forked while the
// parent holds a handle inherits that state and its own handles on the
// same file then see locks that are not there (or miss ones that are). A
// process that forks between statements thus leaves its child nothing.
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
    void stayOpen() override;

    // The open handle, opened when the connection was idle. Throws
    // DbError(NotConnected) in a process other than the opener.
    sqlite3* handle();
    bool owned() const;
    // A statement holds the handle open from acquire() to release().
    void acquire();
    void release();
    void releaseIfIdle();
    // Throws the handle's last error.
    [[noreturn]] void fail(int code = DbCode::Engine);

private:
    void openHandle();
    void run(const char* sql);

    std::string path_;
    std::string sid_;
    sqlite3* db_ = nullptr;
    pid_t owner_;
    int live_ = 0;
    bool stayOpen_ = false;
};

// The Oracle description of an SQLite declared type.
DbColumn sqliteColumn(const std::string& name, const char* declaredType);
