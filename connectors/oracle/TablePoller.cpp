#include "TablePoller.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "PeerClient.h"
#include "ShadowRows.h"
#include "SqlDialect.h"

namespace {

// Columns a transaction request can carry: the select list of a statement
// holds no more.
const size_t kMaxColumns = 12;

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void sig_hndlr(int) {
    static const char text[] = "Setting run status to false\n";
    ssize_t ignored = write(2, text, sizeof text - 1);
    (void)ignored;
    stopRequested = 1;
}

// No SA_RESTART: a blocking connect or read to the engine must give up.
void installStopHandler() {
    struct sigaction sa {};
    sa.sa_handler = sig_hndlr;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGTERM, &sa, nullptr);
}

// Sleeps up to `seconds`, ending early once a stop was asked for.
void pause(int seconds) {
    for (int tenths = seconds * 10; tenths > 0 && !stopRequested; --tenths) {
        timespec t{0, 100 * 1000 * 1000};
        nanosleep(&t, nullptr);
    }
}

void logMap(const char* title, const std::map<std::string, std::string>& m) {
    std::fprintf(stderr, "%s -------------------------\n", title);
    for (const auto& [key, value] : m)
        std::fprintf(stderr, "Key %s = %s\n", key.c_str(), value.c_str());
    std::fprintf(stderr, "----------------------------------\n");
}

int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

TablePoller::Map TablePoller::rowRequest(const Settings& s, const Map& rows, int r) {
    Map request{{"sysTransName", s.model}, {"sysClientId", s.instance}, {"sysDebug", "True"}, {"sysReply", "True"}};
    for (const std::string& f : s.fields) {
        auto value = rows.find(f + std::to_string(r));
        request[s.instance + "." + s.table + "." + f] = value == rows.end() ? std::string() : value->second;
    }
    return request;
}

// ---- start and stop, in the daemon ------------------------------------

void TablePoller::start(const Settings& s, SqlSession& db, SharedDouble& pollerState, const std::function<void()>& inChild) {
    std::fprintf(stderr, "Starting poller!! pollingInterval %d\n", s.seconds);
    SqlDialect::requirePlainIdentifier(s.table);
    if (s.columns.empty())
        throw std::runtime_error("startPoller() - table " + s.table + " has no described columns");
    if (s.columns.size() > kMaxColumns)
        throw std::runtime_error("startPoller() - table " + s.table + " has " + std::to_string(s.columns.size()) +
                                 " columns, a polled table may have at most " + std::to_string(kMaxColumns));
    const SqlDialect& dialect = db.dialect();
    std::vector<std::string> statements{dialect.createShadowTable(s.table, s.columns)};
    for (const std::string& t : dialect.createCaptureTrigger(s.table, s.columns))
        statements.push_back(t);
    statements.push_back("COMMIT");
    for (const std::string& statement : statements) {
        std::fprintf(stderr, "STATEMENT IS: %s\n", statement.c_str());
        Map none;
        db.executeSql(none, statement);
        std::fprintf(stderr, "EXECUTED \n");
    }

    // A stop asked for before the child has its handler would end it by
    // the default action, without its clean-up: SIGTERM waits, blocked,
    // until the handler is in place.
    sigset_t term, before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &before);
    pid_t pid = fork();
    if (pid == 0) {
        inChild();
        installStopHandler();
        sigprocmask(SIG_SETMASK, &before, nullptr);
        runChild(s, pollerState);
    }
    const int forkError = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) {
        std::fprintf(stderr, "->fork() failed creating a child\n");
        throw std::runtime_error(std::string("startPoller() - fork() failed: ") + std::strerror(forkError));
    }
    pid_ = pid;
    pidfd_ = openPidfd(pid);
    std::fprintf(stderr, "Poller process %d started\n", static_cast<int>(pid));
}

void TablePoller::stop() {
    if (pid_ <= 0)
        return;
    signal(SIGTERM);
    std::fprintf(stderr, "WAITING FOR POLLER TO STOP\n");
    bool ended = waitEnd(stopWaitMs);
    if (!ended) {
        // The child did not finish its clean-up in time (a statement
        // waiting on a lock, say): the trigger stays until the next start.
        std::fprintf(stderr, "ERR: poller did not stop in time, killing it\n");
        signal(SIGKILL);
        ended = waitEnd(stopWaitMs);
    }
    // Reaps the child when it is ours; returns at once when the set-up
    // process forked it.
    while (waitpid(pid_, nullptr, ended ? 0 : WNOHANG) < 0 && errno == EINTR) {
    }
    if (pidfd_ >= 0)
        close(pidfd_);
    pidfd_ = -1;
    pid_ = -1;
    std::fprintf(stderr, "Waited for poller to stop got it!\n");
}

// Through the process descriptor where there is one: a poller that ended
// long ago and was reaped by someone else leaves a number that may since
// name another process.
void TablePoller::signal(int sig) const {
    if (pidfd_ >= 0)
        syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0);
    else
        kill(pid_, sig);
}

bool TablePoller::waitEnd(int timeoutMs) const {
    if (pidfd_ >= 0) {
        pollfd p{pidfd_, POLLIN, 0};
        int n;
        do
            n = poll(&p, 1, timeoutMs);
        while (n < 0 && errno == EINTR);
        return n > 0;
    }
    // Without a process descriptor: look every 50 ms.
    for (int waited = 0; waited <= timeoutMs; waited += 50) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_ || kill(pid_, 0) != 0)
            return true;
        usleep(50 * 1000);
    }
    return false;
}

// ---- the child ---------------------------------------------------------

void TablePoller::runChild(const Settings& s, SharedDouble& pollerState) {
    std::unique_ptr<ShadowRows> shadow;
    try {
        shadow = std::make_unique<ShadowRows>(s.table, s.columns, s.login, s.password, s.connect);
    } catch (const std::exception& e) {
        // The rows stay in the shadow table for the next start.
        std::fprintf(stderr, "ERR: poller cannot log on: %s\n", e.what());
        _exit(1);
    }
    PeerClient engine = PeerClient(s.engineHost, s.enginePort).stopWhen(&stopRequested);
    while (!stopRequested) {
        if (static_cast<double>(pollerState) == 1.0)
            cycle(s, *shadow, engine);
        pause(s.seconds);
    }
    std::fprintf(stderr, "Dropping tables and triggers\n");
    try {
        shadow->dropCapture();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: Failed to remove shadow table and/or trigger from table %s: %s\n", s.table.c_str(),
                     e.what());
        _exit(1);
    }
    // _exit: the daemon's exit handlers and its database handles are not
    // this process's to run or release.
    _exit(0);
}

void TablePoller::cycle(const Settings& s, ShadowRows& shadow, const PeerClient& engine) {
    std::vector<ShadowRows::Row> rows;
    try {
        rows = shadow.take();
    } catch (const std::exception& e) {
        // The step rolled back: the rows are still in the shadow table.
        std::fprintf(stderr, "SOMETHING WHENT WRONG: %s\n", e.what());
        return;
    }
    Map all = shadow.asMap(rows);
    logMap("WHAT THERE IS", all);
    for (size_t r = 0; r < rows.size(); ++r) {
        Map request = rowRequest(s, all, static_cast<int>(r));
        logMap("Sending", request);
        PeerClient::Outcome outcome = PeerClient::Outcome::NoConnection;
        if (!stopRequested) {
            try {
                outcome = engine.exchange(request);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "ERR: %s\n", e.what());
            }
        }
        if (outcome != PeerClient::Outcome::Replied) {
            // Not delivered (or the poller is stopping): this row and the
            // rest go back, ahead of anything captured meanwhile.
            std::fprintf(stderr, "Request not delivered, %zu rows kept for the next cycle\n", rows.size() - r);
            putBack(shadow, std::vector<ShadowRows::Row>(rows.begin() + static_cast<long>(r), rows.end()));
            return;
        }
        logMap("Receiving", request);
        auto status = request.find("sysResultStatus");
        if (status == request.end() || status->second != "-1")
            std::fprintf(stderr, "Transaction completed OK removing data from table\n");
    }
}

// Rows only this process still holds: try again while the database is busy
// rather than drop them.
void TablePoller::putBack(ShadowRows& shadow, const std::vector<ShadowRows::Row>& rows) {
    for (int attempt = 1;; ++attempt) {
        try {
            shadow.putBack(rows);
            return;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ERR: cannot put %zu rows back: %s\n", rows.size(), e.what());
            if (attempt == 5) {
                logMap("LOST ROWS", shadow.asMap(rows));
                return;
            }
            sleep(1);
        }
    }
}
