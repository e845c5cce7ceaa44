// A database for one test on either backend of the database layer, with
// one login that owns it:
//
//   "sqlite"      a temporary directory (QV_DB_DIR) holding <sid>.db,
//                 made with the sqlite3 program, and <sid>.auth, written
//                 by qvdbauth;
//   "postgresql"  a private PgCluster on the first port of `ports`, with
//                 a role and a database of that name.
//
// run() executes set-up SQL as the login through the backend's own client
// program (sqlite3, waiting up to 10 s for a lock, or psql), never through
// the layer under test. env()
// and exportEnv() give the settings the layer reads (QV_DB_BACKEND,
// QV_DB_DIR or PGHOST/PGPORT). Everything is removed on destruction.
// Not to be copied; a forked child must not destroy it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "Daemon.h"
#include "PgCluster.h"
#include "PortBlock.h"

class TestDatabase {
public:
    TestDatabase(const std::string& backend, const PortBlock& ports, const std::string& sid = "QVTEST",
                 const std::string& login = "qvuser", const std::string& password = "s3cret_pw");
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;
    ~TestDatabase();

    const std::string& backend() const { return backend_; }
    const std::string& sid() const { return sid_; }
    const std::string& login() const { return login_; }
    const std::string& password() const { return password_; }
    // QV_DB_DIR for SQLite; empty for PostgreSQL.
    const std::string& dir() const { return dir_; }

    // Runs `sql` (one or more statements) as the login; throws on failure.
    // Returns the client's unaligned output (for a query, its rows). On
    // SQLite it waits up to 10 s for a lock another connection holds.
    std::string run(const std::string& sql) const;
    // PostgreSQL only: runs `sql` in the database as the server's superuser
    // (what the login may not do, such as taking a privilege from every
    // role); throws on failure and on SQLite.
    std::string runAsSuperuser(const std::string& sql) const;
    Daemon::Env env() const;

    // Makes the database unavailable to every other client for at least
    // `seconds` and until `during` (run meanwhile) has returned, so that
    // `during` can wait until the code under test has met the outage; returns
    // once the database is available again. PostgreSQL: the server is stopped (its sessions end) and
    // started again. SQLite: another connection holds the write lock,
    // running `sqlInside` in its transaction (committed at the end).
    void unavailableFor(int seconds, const std::string& sqlInside, const std::function<void()>& during) const;
    // Takes the database away for at least `seconds` and until `during`
    // (run meanwhile) has returned, then puts it back: a logon fails
    // meanwhile. PostgreSQL: the server is stopped and started again.
    // SQLite: its file is moved aside (the layer never creates one).
    void absentFor(int seconds, const std::function<void()>& during) const;
    // Puts env() into this process's environment.
    void exportEnv() const;

private:
    // PostgreSQL: the server stopped while `during` runs and until `end`,
    // then started again.
    void serverStoppedUntil(std::chrono::steady_clock::time_point end, const std::function<void()>& during) const;

    std::string backend_, sid_, login_, password_;
    std::string dir_;
    std::unique_ptr<PgCluster> cluster_;
};
