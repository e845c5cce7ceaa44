/*
 * Runs the fake_peer program as a child process and reads back what it records. Construction turns
 * each Conn into a PeerScript entry, writes the script into a fresh temporary directory and starts
 * the program with its port, script path and records path. Every query re-reads and re-parses the
 * whole records file, so each call sees the file as it is at that moment. The wait helpers repeat
 * those queries until a count is reached, the timeout passes or the child ends.
 */
#include "FakePeer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Daemon.h"
#include "Files.h"
#include "Patience.h"
#include "RawFraming.h"

namespace {

PeerConnScript toScript(const FakePeer::Conn& c) { return PeerConnScript{c.answers}; }

}  // namespace

PeerAnswer FakePeer::reply(Map add) { return {PeerAnswer::Reply, std::move(add)}; }

PeerAnswer FakePeer::replyOnly(Map m) { return {PeerAnswer::ReplyOnly, std::move(m)}; }

PeerAnswer FakePeer::silent() { return {PeerAnswer::Silent, {}}; }

PeerAnswer FakePeer::close() { return {PeerAnswer::Close, {}}; }

PeerAnswer FakePeer::hangUp() { return {PeerAnswer::HangUp, {}}; }

PeerAnswer FakePeer::reset() { return {PeerAnswer::Reset, {}}; }

PeerAnswer FakePeer::cutShort(Map m) { return {PeerAnswer::CutShort, std::move(m)}; }

// An empty script falls back to a single reply() answer; otherwise connections past the script
// repeat the script's last Conn.
FakePeer::FakePeer(int port, const std::vector<Conn>& script)
    : FakePeer(port, script, script.empty() ? Conn(reply()) : script.back()) {}

FakePeer::FakePeer(int port, const std::vector<Conn>& script, const Conn& otherwise) : port_(port) {
    PeerScript s;
    for (const Conn& c : script) s.connections.push_back(toScript(c));
    s.otherwise = toScript(otherwise);
    launch(s);
}

void FakePeer::launch(const PeerScript& script) {
    char pattern[] = "/tmp/qv-peer-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error(std::string("FakePeer: mkdtemp: ") + strerror(errno));
    dir_ = pattern;
    Files::write(dir_ + "/script", script.serialize());
    pid_ = Daemon::start(Daemon::binPath("fake_peer"), {std::to_string(port_), dir_ + "/script", dir_ + "/records"}, {},
                         dir_, dir_ + "/stderr");
    // Ready must be the very first record; the ten seconds are stretched by Patience.
    bool ready = waitFor(
        [this](const std::vector<PeerRecord>& rs) { return !rs.empty() && rs.front().type == PeerRecord::Ready; },
        10000);
    if (!ready) {
        std::string why = Files::read(dir_ + "/stderr");
        // stop() runs before the throw because no destructor runs when a constructor throws;
        // stderr is read first so the message says why the program failed.
        stop();
        throw std::runtime_error("FakePeer: fake_peer did not start on port " + std::to_string(port_) + ": " + why);
    }
}

FakePeer::~FakePeer() {
    stop();
    // Setting QV_KEEP_TMP keeps the script, records and stderr for inspection after the test.
    if (!dir_.empty() && !getenv("QV_KEEP_TMP")) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

void FakePeer::stop() {
    // pid_ is -1 after an earlier stop() or once waitFor() has reaped an ended child, so nothing
    // is killed or waited for twice.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
}

std::vector<PeerRecord> FakePeer::records() const { return PeerRecord::parseAll(Files::read(dir_ + "/records")); }

std::vector<PeerRecord> FakePeer::messages() const {
    std::vector<PeerRecord> out;
    for (PeerRecord& r : records())
        if (r.type == PeerRecord::Message) out.push_back(std::move(r));
    return out;
}

std::vector<FakePeer::Map> FakePeer::maps() const {
    std::vector<Map> out;
    for (const PeerRecord& r : messages()) out.push_back(RawFraming::toMap(r.strings));
    return out;
}

namespace {

int countType(const std::vector<PeerRecord>& rs, PeerRecord::Type t) {
    int n = 0;
    for (const PeerRecord& r : rs) n += r.type == t;
    return n;
}

}  // namespace

int FakePeer::connections() const { return countType(records(), PeerRecord::Accepted); }

int FakePeer::closedByOther() const { return countType(records(), PeerRecord::Ended); }

// The condition is checked before the deadline, so one that already holds succeeds even with a
// zero timeout. Once the child has ended (reaped here, hence the mutable pid_), nothing more will
// be recorded, so one last check replaces waiting out the deadline.
template <typename Pred>
bool FakePeer::waitFor(Pred done, int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Patience::bound(timeoutMs));
    for (;;) {
        if (done(records())) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return done(records());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool FakePeer::waitForMaps(size_t n, int timeoutMs) const {
    return waitFor(
        [n](const std::vector<PeerRecord>& rs) { return static_cast<size_t>(countType(rs, PeerRecord::Message)) >= n; },
        timeoutMs);
}

bool FakePeer::waitForConnections(int n, int timeoutMs) const {
    return waitFor([n](const std::vector<PeerRecord>& rs) { return countType(rs, PeerRecord::Accepted) >= n; },
                   timeoutMs);
}

bool FakePeer::waitForClosedByOther(int n, int timeoutMs) const {
    return waitFor([n](const std::vector<PeerRecord>& rs) { return countType(rs, PeerRecord::Ended) >= n; }, timeoutMs);
}
