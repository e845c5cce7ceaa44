// The engine daemon's request children as a whole, for its orderly stop:
// whether they have all ended, and which still run and what each runs.
//
// The daemon makes one pipe at start and keeps both ends. Every child it
// forks inherits the write end with the rest of its descriptors, at no cost
// on the request's path: no call is made per request and no child is ever
// waited for (SIGCHLD stays ignored). At the stop the daemon closes its own
// write end; the read end then reports end-of-file exactly when every child
// holding a copy has ended. Both ends are close-on-exec, so a program that a
// child runs (the mail alert) does not hold the stop up.
//
// Which children still run is read from /proc (their parent is this
// process), and the transaction each runs from its phase files: a
// transaction id ends with the process id of the child that runs it.
//
// Ownership: the object owns both descriptors and closes them on
// destruction. A forked child keeps its copies and must not use them.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class RequestChildren {
public:
    // Throws std::runtime_error when the pipe cannot be made.
    RequestChildren();
    ~RequestChildren();
    RequestChildren(const RequestChildren&) = delete;
    RequestChildren& operator=(const RequestChildren&) = delete;

    // Closes this process's write end and waits up to `ms` milliseconds
    // until every child that holds a copy has ended; true once they have.
    bool awaitAll(int ms);

    // The children of this process that still run.
    static std::vector<pid_t> running();
    // The id of the transaction that child `pid` runs in this run (its
    // count above `base`), from the phase files in InProgress under
    // `persistDir`; empty when it has recorded none.
    static std::string transactionOf(pid_t pid, const std::string& persistDir, double base);

private:
    int read_ = -1;
    int write_ = -1;
};
