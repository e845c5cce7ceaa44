/*
 * Runs a throwaway PostgreSQL cluster through the server's own tools, each run as the postgres
 * user through runuser by asPostgres(). The constructor makes and chowns the directory, runs
 * initdb, replaces pg_hba.conf and starts the server with tryStart(). When the port is busy it
 * moves to a fresh PortBlock, and on any failure it stops and removes what it made. started_
 * records that a start was tried, so stop() knows whether pg_ctl stop is due; the destructor and
 * stopServer() both go through stop(). psql() runs every query and set-up statement over the unix
 * socket in the directory.
 */
#include "PgCluster.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <glob.h>
#include <pwd.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "Files.h"
#include "Patience.h"

namespace {

// The newest installed server's bin directory, or "".
std::string serverBin() {
    glob_t found{};
    std::string best;
    // Paths look like /usr/lib/postgresql/<version>/bin/initdb; with none installed `best` stays
    // empty.
    if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0) {
        std::vector<std::string> paths(found.gl_pathv, found.gl_pathv + found.gl_pathc);
        std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
            // The prefix /usr/lib/postgresql/ is 20 characters, so substr(20) starts at the
            // version and stoi reads its leading digits. 9 and 16 compare as numbers, putting 16
            // last, where a string sort would put 9 last.
            return std::stoi(a.substr(20)) < std::stoi(b.substr(20));
        });
        // Strips "/initdb" to leave the bin directory.
        best = paths.back().substr(0, paths.back().size() - std::string("/initdb").size());
    }
    globfree(&found);
    return best;
}

std::string quoteLiteral(const std::string& s) {
    std::string out = "'";
    // Single quotes are doubled: O'Brien becomes 'O''Brien'.
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Names keep their case, as the layer passes them to the server.
std::string quoteIdentifier(const std::string& s) {
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace

bool PgCluster::available() {
    // runuser is required because every tool is run as postgres through it.
    return !serverBin().empty() && getpwnam("postgres") != nullptr && access("/usr/sbin/runuser", X_OK) == 0;
}

PgCluster::PgCluster(int port) : port_(port), bin_(serverBin()) {
    struct passwd* pg = getpwnam("postgres");
    if (bin_.empty() || !pg) throw std::runtime_error("PgCluster: no PostgreSQL server or no postgres user installed");
    char pattern[] = "/tmp/qv-pg-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error(std::string("PgCluster: mkdtemp: ") + strerror(errno));
    root_ = pattern;
    try {
        // initdb, running as postgres, must be able to create data/ inside the directory.
        if (chown(root_.c_str(), pg->pw_uid, pg->pw_gid) != 0)
            throw std::runtime_error(std::string("PgCluster: chown: ") + strerror(errno));
        Daemon::Result init = asPostgres("initdb", {"-D", root_ + "/data", "-U", "postgres", "--no-sync",
                                                    "--auth-local=trust", "--auth-host=scram-sha-256"});
        if (init.exitCode != 0) throw std::runtime_error("PgCluster: initdb failed:\n" + init.out + init.err);
        // The superuser alone may skip the password, and only on the socket.
        std::string hba = root_ + "/data/pg_hba.conf";
        // Overwrites the pg_hba.conf that initdb wrote. Entries are matched in order, so the
        // postgres line must stay above the catch-all socket line.
        Files::write(hba,
                     "local all postgres trust\n"
                     "local all all scram-sha-256\n"
                     "host all all 127.0.0.1/32 scram-sha-256\n");
        if (chown(hba.c_str(), pg->pw_uid, pg->pw_gid) != 0)
            throw std::runtime_error(std::string("PgCluster: chown: ") + strerror(errno));
        // The caller's port is free of other tests, not of every other
        // program: on a port taken meanwhile the cluster moves to a block
        // of its own.
        for (int attempt = 0; !tryStart(); ++attempt) {
            // Up to 11 starts are tried: the caller's port, then one fresh block for each of
            // attempts 0 to 9. Replacing ownPorts_ lets go of the previous block.
            if (attempt == 10) throw std::runtime_error("PgCluster: every port tried was in use");
            ownPorts_ = std::make_unique<PortBlock>(1);
            port_ = ownPorts_->base();
        }
    } catch (...) {
        // stop() acts only once a start was tried, so a failure before tryStart() just removes the
        // directory.
        stop();
        removeTree();
        throw;
    }
}

void PgCluster::startServer() {
    // A port that another process took meanwhile may be let go again soon.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Patience::bound(10000));
    // Polls every 200 ms for up to 10 seconds times the wait factor.
    while (!tryStart()) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("PgCluster: port " + std::to_string(port_) + " stays in use");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

bool PgCluster::tryStart() {
    std::string options = "-p " + std::to_string(port_) + " -k " + root_ +
                          " -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off";
    const std::string logPath = root_ + "/server.log";
    // The log's length before this start, so that only what this start adds is searched below.
    const size_t logged = Files::read(logPath).size();
    Daemon::Result start =
        asPostgres("pg_ctl", {"-D", root_ + "/data", "-l", logPath, "-w", "-t", "30", "-o", options, "start"});
    // Set even when the start fails, so stop() still runs pg_ctl stop on a server that may have
    // come up.
    started_ = true;
    if (start.exitCode == 0) return true;
    std::string log = Files::read(logPath);
    log.erase(0, std::min(logged, log.size()));
    // A busy port is the only failure reported as false; any other failure throws with pg_ctl's
    // output and the new part of the log.
    if (log.find("Address already in use") != std::string::npos) return false;
    throw std::runtime_error("PgCluster: pg_ctl start failed:\n" + start.out + start.err + log);
}

PgCluster::~PgCluster() {
    stop();
    removeTree();
}

Daemon::Result PgCluster::asPostgres(const std::string& program, const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"-u", "postgres", "--", bin_ + "/" + program};
    all.insert(all.end(), args.begin(), args.end());
    // LANG=C keeps the server's messages untranslated, which the search for "Address already in
    // use" in tryStart() relies on.
    return Daemon::run("/usr/sbin/runuser", all, {{"PATH", "/usr/bin:/bin"}, {"LANG", "C"}}, root_, 60000);
}

void PgCluster::stop() {
    if (!started_) return;
    // Cleared first, so a second call, such as the destructor after stopServer(), does nothing.
    started_ = false;
    Daemon::Result r = asPostgres("pg_ctl", {"-D", root_ + "/data", "-m", "fast", "-w", "-t", "30", "stop"});
    if (r.exitCode == 0) return;
    // The server did not stop in time: end it, so no test leaves it behind.
    pid_t pid = Daemon::readPidFile(root_ + "/data/postmaster.pid");
    if (pid > 0) Daemon::stop(pid, SIGKILL);
}

void PgCluster::removeTree() {
    // Any value of QV_KEEP_TMP, even an empty one, keeps the directory for inspection.
    if (getenv("QV_KEEP_TMP")) return;
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

Daemon::Env PgCluster::env() const { return {{"PGHOST", root_}, {"PGPORT", std::to_string(port_)}}; }

std::string PgCluster::psql(const std::string& db, const std::string& sql) const { return psql(db, sql, ""); }

std::string PgCluster::psql(const std::string& db, const std::string& sql, const std::string& role) const {
    // -X skips psqlrc files, -A and -t give bare unaligned rows, and ON_ERROR_STOP=1 makes a
    // failing statement end psql with a nonzero status.
    std::vector<std::string> args = {
        "-X", "-q",       "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", root_, "-p", std::to_string(port_),
        "-U", "postgres", "-d", db};
    // SET ROLE goes in a -c of its own ahead of `sql`, so psql sends the two as separate commands.
    if (!role.empty()) args.insert(args.end(), {"-c", "SET ROLE " + quoteIdentifier(role)});
    args.insert(args.end(), {"-c", sql});
    Daemon::Result r = asPostgres("psql", args);
    if (r.exitCode != 0) throw std::runtime_error("PgCluster: psql failed: " + r.err);
    return r.out;
}

void PgCluster::createUser(const std::string& login, const std::string& password) const {
    psql("postgres", "CREATE ROLE " + quoteIdentifier(login) + " LOGIN PASSWORD " + quoteLiteral(password));
}

void PgCluster::createDatabase(const std::string& name, const std::string& owner) const {
    psql("postgres", "CREATE DATABASE " + quoteIdentifier(name) + " OWNER " + quoteIdentifier(owner));
}
