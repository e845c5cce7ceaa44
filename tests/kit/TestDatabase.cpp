/*
 * Sets up one database per test. For postgresql it hands the work to a PgCluster; for sqlite it
 * makes a mkdtemp directory, creates <sid>.db with the sqlite3 program and runs qvdbauth on it.
 * Later calls branch on whether cluster_ is set, and dir_ is filled only on SQLite. The outage
 * helpers share one shape: fix the deadline, start the outage, run during, sleep until the
 * deadline, then end the outage. The outage thus lasts at least the given seconds and at least as
 * long as during.
 */
#include "TestDatabase.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

#include "Files.h"
#include "Patience.h"

TestDatabase::TestDatabase(const std::string& backend, const PortBlock& ports, const std::string& sid,
                           const std::string& login, const std::string& password)
    : backend_(backend), sid_(sid), login_(login), password_(password) {
    // Names must match exactly; for an unknown one the throw comes before any directory is made.
    if (backend == "postgresql") {
        cluster_ = std::make_unique<PgCluster>(ports.port(0));
        cluster_->createUser(login, password);
        cluster_->createDatabase(sid, login);
        return;
    }
    if (backend != "sqlite") throw std::runtime_error("TestDatabase: unknown backend " + backend);
    char pattern[] = "/tmp/qv-db-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error(std::string("TestDatabase: mkdtemp: ") + strerror(errno));
    dir_ = pattern;
    Daemon::Result made =
        Daemon::run("/usr/bin/sqlite3", {dir_ + "/" + sid + ".db", "PRAGMA user_version = 1;"}, {}, dir_);
    Daemon::Result auth =
        Daemon::run(Daemon::binPath("qvdbauth"), {dir_, sid, login}, {}, dir_, 30000, password + "\n");
    // Both steps run before either result is checked. The directory is removed here because no
    // destructor runs when a constructor throws.
    if (made.exitCode != 0 || auth.exitCode != 0) {
        std::filesystem::remove_all(dir_);
        throw std::runtime_error("TestDatabase: set-up failed: " + made.err + auth.err);
    }
}

TestDatabase::~TestDatabase() {
    // dir_ is empty on PostgreSQL, where only cluster_ goes away with the members.
    if (!dir_.empty() && !getenv("QV_KEEP_TMP")) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

std::string TestDatabase::run(const std::string& sql) const {
    if (cluster_) return cluster_->psql(sid_, sql, login_);
    Daemon::Result r =
        Daemon::run("/usr/bin/sqlite3", {"-bail", "-cmd", ".timeout 10000", dir_ + "/" + sid_ + ".db", sql}, {}, dir_);
    if (r.exitCode != 0 || !r.err.empty()) throw std::runtime_error("TestDatabase: sqlite3 failed: " + r.err);
    return r.out;
}

std::string TestDatabase::runAsSuperuser(const std::string& sql) const {
    if (!cluster_) throw std::runtime_error("TestDatabase: no superuser on " + backend_);
    return cluster_->psql(sid_, sql);
}

Daemon::Env TestDatabase::env() const {
    Daemon::Env env = {{"QV_DB_BACKEND", backend_}};
    if (cluster_) {
        Daemon::Env pg = cluster_->env();
        // insert keeps the QV_DB_BACKEND already set if the cluster's settings also name it.
        env.insert(pg.begin(), pg.end());
    } else {
        env["QV_DB_DIR"] = dir_;
    }
    return env;
}

void TestDatabase::exportEnv() const {
    // The last argument 1 replaces values that are already set.
    for (const auto& [key, value] : env()) setenv(key.c_str(), value.c_str(), 1);
}

void TestDatabase::serverStoppedUntil(std::chrono::steady_clock::time_point end,
                                      const std::function<void()>& during) const {
    // Requires cluster_; both callers check it first.
    cluster_->stopServer();
    during();
    std::this_thread::sleep_until(end);
    cluster_->startServer();
}

void TestDatabase::unavailableFor(int seconds, const std::string& sqlInside,
                                  const std::function<void()>& during) const {
    // The deadline is fixed before the outage starts, so time spent in during counts toward the
    // seconds.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    if (cluster_) {
        serverStoppedUntil(end, during);
        return;
    }
    // The holder runs in a process of its own (no thread here: tests fork)
    // and keeps the lock until it is told to let go.
    const std::string release = dir_ + "/release", script = dir_ + "/hold.sql", out = dir_ + "/hold.out",
                      wait = dir_ + "/hold.sh";
    // The script checks for the release file every 0.1 s and gives up after Patience::bound(6000)
    // checks.
    Files::write(wait, "i=0\nwhile [ ! -e " + release + " ] && [ $i -lt " + std::to_string(Patience::bound(6000)) +
                           " ]; do sleep 0.1; i=$((i+1)); done\n");
    // BEGIN EXCLUSIVE takes the write lock and sqlInside runs inside the transaction. .shell then
    // keeps sqlite3 waiting in the script until release appears, and COMMIT frees the lock.
    Files::write(script, "BEGIN EXCLUSIVE;\n" + sqlInside + ";\n.shell /bin/sh " + wait + "\nCOMMIT;\n");
    pid_t holder =
        Daemon::start("/usr/bin/sqlite3",
                      {"-bail", "-cmd", ".timeout 10000", dir_ + "/" + sid_ + ".db", ".read " + script}, {}, dir_, out);
    during();
    std::this_thread::sleep_until(end);
    Files::write(release, "");
    // Waits up to 30 s; -1 means the holder has not ended, and it is killed before the throw.
    int status = Daemon::wait(holder, 30000);
    // Removed so that a later outage does not find the file and let go at once.
    std::remove(release.c_str());
    if (status == -1) Daemon::stop(holder, SIGKILL);
    // Any output from the holder counts as failure, even with exit status 0.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !Files::read(out).empty())
        throw std::runtime_error("TestDatabase: sqlite3 failed: " + Files::read(out));
}

void TestDatabase::absentFor(int seconds, const std::function<void()>& during) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    if (cluster_) {
        serverStoppedUntil(end, during);
        return;
    }
    const std::string file = dir_ + "/" + sid_ + ".db", aside = file + ".aside";
    // A rename within one directory is atomic, so clients see either the whole file or none.
    if (std::rename(file.c_str(), aside.c_str()) != 0)
        throw std::runtime_error("TestDatabase: cannot move " + file + " aside: " + strerror(errno));
    during();
    std::this_thread::sleep_until(end);
    // The file comes back only after the deadline, and a failure here throws.
    if (std::rename(aside.c_str(), file.c_str()) != 0)
        throw std::runtime_error("TestDatabase: cannot move " + file + " back: " + strerror(errno));
}
