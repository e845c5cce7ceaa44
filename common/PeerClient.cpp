/*
 * connect() is the shared retry loop under exchange() and send(). exchange() turns the socket's
 * connected and closedBeforeMessage states into an Outcome, and answered() and succeeded() read
 * that Outcome by the caller's EmptyReply rule. The builder setters only store fields that
 * connect() reads later. engine() checks strictly the environment that engineAddress() reads
 * loosely.
 */
#include "PeerClient.h"

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

#include "NumberText.h"
#include "SocketObj.h"
#include "timeout.h"

PeerClient::PeerClient(std::string host, int port) : host_(std::move(host)), port_(port) {}

PeerClient& PeerClient::retry(int attempts, int pauseSecs) {
    // A negative count becomes one attempt; 0 is kept and means connect() sets no attempt limit.
    attempts_ = attempts < 0 ? 1 : attempts;
    pauseSecs_ = pauseSecs;
    return *this;
}

PeerClient& PeerClient::beforeRetry(std::function<bool()> step) {
    beforeRetry_ = std::move(step);
    return *this;
}

PeerClient& PeerClient::readDeadline(int secs) {
    readDeadlineSecs_ = secs;
    return *this;
}

PeerClient& PeerClient::stopWhen(const volatile std::sig_atomic_t* flag) {
    stop_ = flag;
    return *this;
}

bool PeerClient::connect(SocketObj& s) const {
    s.stopFlag = stop_;
    for (int attempt = 1;; ++attempt) {
        s.openSock(attempt == 1, readDeadlineSecs_);
        if (s.connected) break;
        // The limit is checked before the pause, so retry(3, 5) makes three attempts with two
        // pauses of five seconds; with attempts_ 0 only the stop flag or beforeRetry ends the
        // loop.
        if ((attempts_ > 0 && attempt >= attempts_) || (stop_ && *stop_)) return false;
        if (beforeRetry_ && !beforeRetry_()) return false;
        // sleep() returns early on a signal; the stop flag is checked above.
        sleep(static_cast<unsigned>(pauseSecs_));
        if (stop_ && *stop_) return false;
    }
    // The deadline is set on the socket only once a connection exists; with 0 the reads stay
    // unbounded.
    if (readDeadlineSecs_ > 0) s.setReadDeadline(readDeadlineSecs_);
    return true;
}

PeerClient::Outcome PeerClient::exchange(Map& m) const {
    SocketObj s = SocketObj::unconnected(port_, host_);
    if (!connect(s)) return Outcome::NoConnection;
    s << timeout(5) << m;
    // Taken before the read, which can change connected, so that a failed send can later be told
    // from a failed reply.
    const bool sent = s.connected;
    // Cleared so that after a failed read the map holds only what arrived, not the request.
    m.clear();
    s >> m;
    // The reader stops at the end of the message, so a connection that is
    // still open here delivered a whole reply.
    const bool whole = s.connected;
    const bool closedUnanswered = s.closedBeforeMessage;
    s.closeSock();
    if (whole) return Outcome::Replied;
    // An empty close answers only a request that arrived whole.
    return sent && closedUnanswered ? Outcome::Closed : Outcome::Broken;
}

PeerClient::Outcome PeerClient::send(const Map& m) const {
    SocketObj s = SocketObj::unconnected(port_, host_);
    if (!connect(s)) return Outcome::NoConnection;
    s << timeout(5) << m;
    bool sent = s.connected;
    s.closeSock();
    return sent ? Outcome::Replied : Outcome::Broken;
}

bool PeerClient::answered(Outcome outcome, const Map& reply, EmptyReply rule) {
    if (outcome == Outcome::NoConnection || outcome == Outcome::Broken) return false;
    if (outcome == Outcome::Closed || reply.empty()) return rule == EmptyReply::Success;
    return true;
}

bool PeerClient::succeeded(Outcome outcome, const Map& reply, EmptyReply rule) {
    if (!answered(outcome, reply, rule)) return false;
    // An accepted empty answer has no status to check, so it counts as success.
    if (outcome == Outcome::Closed || reply.empty()) return true;
    auto status = reply.find("sysResultStatus");
    // A missing sysResultStatus counts as success, and only the exact text "-1" fails, so "-2" or
    // "error" succeed.
    return status == reply.end() || status->second != "-1";
}

bool PeerClient::call(Map& m, EmptyReply rule) const { return succeeded(exchange(m), m, rule); }

PeerClient::EngineAddress PeerClient::engineAddress() {
    const char* host = std::getenv("D_EROR_ENGINEHOSTNAME");
    const char* port = std::getenv("D_EROR_ENGINESOCKET");
    EngineAddress address;
    address.host = host ? host : "";
    address.portText = port ? port : "";
    address.port = portNumber(address.portText);
    return address;
}

PeerClient PeerClient::engine() {
    const EngineAddress address = engineAddress();
    if (address.host.empty()) throw std::runtime_error("D_EROR_ENGINEHOSTNAME not set");
    if (address.portText.empty()) throw std::runtime_error("D_EROR_ENGINESOCKET not set");
    std::size_t digits = 0;
    portNumber(address.portText, &digits);
    // portNumber reads only the leading digits, so "80x" gives 80 with digits 2; comparing digits
    // with the text length refuses it.
    if (address.port == 0 || digits != address.portText.size())
        throw std::runtime_error("D_EROR_ENGINESOCKET is not a port number >" + address.portText + "<");
    return PeerClient(address.host, address.port);
}
