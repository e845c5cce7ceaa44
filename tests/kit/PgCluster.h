// A private PostgreSQL server for one test: a cluster in a temporary
// directory, run as the `postgres` user (the server refuses to run as
// root, and tests run as root), listening on 127.0.0.1 and on a unix
// socket in that directory, on a port the caller holds (PortBlock); when
// another program has taken that port, on one of a block of its own
// (port() tells which).
//
// The superuser `postgres` logs on without a password over the socket
// (for set-up through psql); every other role must give its password
// (scram-sha-256), so tests can see a wrong password refused.
//
// Construction runs initdb and starts the server (a few seconds); it
// throws std::runtime_error with the tool's output on failure, after
// removing what it made. The destructor stops the server and removes the
// directory, also when a test failed. Not to be copied; a forked child
// must not destroy it.
#pragma once

#include <memory>
#include <string>

#include "Daemon.h"
#include "PortBlock.h"

class PgCluster {
public:
    // True when the server's programs are installed.
    static bool available();

    explicit PgCluster(int port);
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;
    ~PgCluster();

    int port() const { return port_; }
    // The unix socket directory: a value for PGHOST.
    const std::string& socketDir() const { return root_; }
    // PGHOST and PGPORT for programs that use the cluster.
    Daemon::Env env() const;

    // Runs `sql` in database `db` as the superuser; throws on failure.
    // Returns psql's unaligned output.
    std::string psql(const std::string& db, const std::string& sql) const;
    // The same as role `role` (SET ROLE first, in a command of its own, so
    // `sql` may hold a statement that runs outside a transaction block,
    // such as VACUUM, when it is alone).
    std::string psql(const std::string& db, const std::string& sql, const std::string& role) const;
    // A role that logs in with `password`, and a database it owns; both
    // names keep their case.
    void createUser(const std::string& login, const std::string& password) const;
    void createDatabase(const std::string& name, const std::string& owner) const;

    // Stops the server (its sessions end) and starts it again on the same
    // data and port, for tests of an outage; throws when the start fails.
    void stopServer() { stop(); }
    void startServer();

private:
    // Starts the server; false when its port is in use.
    bool tryStart();
    Daemon::Result asPostgres(const std::string& program, const std::vector<std::string>& args) const;
    void stop();
    void removeTree();

    int port_;
    std::unique_ptr<PortBlock> ownPorts_;
    std::string bin_;
    std::string root_;
    bool started_ = false;
};
