#include "SocketObj.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char kEndOfMessage = '\x04';

// How much of the stream one peek looks at: the first look is small, later
// ones large. A message that does not fit is taken in several rounds; each
// round consumes only bytes already seen.
const size_t kSmallPeekSize = 4096;
const size_t kPeekSize = 64 * 1024;

// Most messages fit the small buffer on the stack. Only a larger one takes
// the large buffer, left unfilled: in a freshly forked process every page
// that is allocated or written costs a page fault.
class PeekBuffer {
public:
    char* data() { return large_ ? large_.get() : small_; }
    size_t size() const { return large_ ? kPeekSize : kSmallPeekSize; }
    void grow() {
        if (!large_) large_.reset(new char[kPeekSize]);
    }

private:
    char small_[kSmallPeekSize];
    std::unique_ptr<char[]> large_;
};

// What one look at the stream gave: how many of its bytes belong to this
// message, whether the message ended among them, and what the strings
// completed there cost beyond their text.
struct Split {
    size_t taken;
    bool ended;
    size_t overhead;
};

// Cuts the `seen` bytes at their zero bytes and hands each completed string
// to `take`; the string not yet complete stays in `current`. Stops after the
// end-of-message string, so that what follows it is left in the stream.
template <class Take>
Split splitStrings(const char* buf, size_t seen, std::string& current, const Take& take) {
    Split split{seen, false, 0};
    for (size_t pos = 0; pos < seen;) {
        const char* zero = static_cast<const char*>(std::memchr(buf + pos, '\0', seen - pos));
        if (zero == nullptr) {
            current.append(buf + pos, seen - pos);
            break;
        }
        const size_t end = static_cast<size_t>(zero - buf);
        current.append(buf + pos, end - pos);
        pos = end + 1;
        if (current.size() == 1 && current[0] == kEndOfMessage) {
            split.taken = pos;
            split.ended = true;
            break;
        }
        split.overhead += take(std::move(current));
        current.clear();
    }
    return split;
}

// The pairs of one message, kept apart from the caller's map so that a
// refused message, or one with an odd number of strings, changes nothing
// there. A repeated key replaces its value and adds no entry.
struct ReceivedPairs {
    std::map<std::string, std::string> pairs;
    std::string key;
    size_t strings = 0;

    size_t operator()(std::string&& s) {
        if (strings++ % 2 == 0) {
            key = std::move(s);
            return 0;
        }
        auto [entry, added] = pairs.try_emplace(std::move(key));
        entry->second = std::move(s);
        return added ? SocketObj::kEntryOverhead : 0;
    }
    bool complete() const { return strings != 0 && strings % 2 == 0; }
};

// Received keys replace the values in `m`, other keys stay; the entries
// move over without copying their text.
void mergeReplacing(std::map<std::string, std::string>& m, std::map<std::string, std::string>& received) {
    if (m.empty()) {
        m.swap(received);
        return;
    }
    while (!received.empty()) {
        auto result = m.insert(received.extract(received.begin()));
        if (!result.inserted) result.position->second = std::move(result.node.mapped());
    }
}

std::string systemError() { return std::strerror(errno); }

using Clock = std::chrono::steady_clock;

// What is left until `deadline`, in poll()'s unit; 0 or less once it passed.
long long msLeft(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

// Accept errors that concern one connection or a passing shortage, not the
// listener: a daemon logs them and accepts again.
bool transientAcceptError(int err) {
    switch (err) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return true;
    default:
        return false;
    }
}

// Out of descriptors or memory: give running children a moment to finish
// before accepting again, instead of spinning on the same error.
bool needsBackOff(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

void setNoDelay(int fd) {
    // Each message leaves in one write, but a synchronous exchange sends
    // several on one connection: never let Nagle hold one back.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool resolve(const std::string& host, in_addr& out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0) {
        std::cerr << "ERR: SocketObj::SocketObj() - gethostbyname failed >" << host << "<\n"
                  << "gethostbyname: " << gai_strerror(rc) << "\n"
                  << "gethostbyname: " << systemError() << std::endl;
        return false;
    }
    out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

// A string goes out as a zero-terminated text: it ends at its first zero
// byte. Sending an embedded zero byte would split it into two strings and
// shift every later key and value of the message.
void appendString(std::string& buf, const std::string& s) {
    buf.append(s.c_str());
    buf += '\0';
}

}  // namespace

void (*SocketObj::afterStopCheck)(bool) = nullptr;

SocketObj::SocketObj() = default;

SocketObj::SocketObj(int p, std::string host) : SocketObj(p, std::move(host), Unconnected{}) { connectOnce(true, 0); }

SocketObj SocketObj::unconnected(int port, std::string host) { return SocketObj(port, std::move(host), Unconnected{}); }

SocketObj::SocketObj(int p, std::string host, Unconnected) : hostName(std::move(host)), port(p) {
    // A dotted IPv4 address needs no lookup; anything else, even a name that
    // begins with a digit, goes to the resolver.
    if (inet_pton(AF_INET, hostName.c_str(), &hostEntry) != 1) {
        bool found = false;
        for (int attempt = 0; attempt < 10 && !found; ++attempt) found = resolve(hostName, hostEntry);
        if (!found) throw std::runtime_error("SocketObj::SocketObj() - gethostbyname() failed >" + hostName + "<");
    }
}

SocketObj::SocketObj(int p) : port(p) {
    listenSock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSock < 0) {
        std::cerr << "ERR: socket failed\nsocket: " << systemError() << std::endl;
        throw std::runtime_error("SocketObj::SocketObj() - socket() failed");
    }
    auto fail = [this](const char* call, const char* log, const char* what) {
        std::cerr << log << "\n" << call << ": " << systemError() << std::endl;
        ::close(listenSock);
        listenSock = -1;
        throw std::runtime_error(what);
    };
    if (setsockopt(listenSock, SOL_SOCKET, SO_REUSEADDR, &reuseAddr, sizeof reuseAddr) < 0)
        fail("setsockopt", "ERR: setsockopt failed", "SocketObj::SocketObj() - setsockopt() failed");
    serverAddr.sin_family = AF_INET;
    serverAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    serverAddr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(listenSock, reinterpret_cast<sockaddr*>(&serverAddr), sizeof serverAddr) < 0)
        fail("bind", "ERR: bind failed", "SocketObj::SocketObj() - bind() failed");
    if (listen(listenSock, 1000) < 0)
        fail("listen", "ERR: listen failed", "SocketObj::SocketObj() - listener() failed");
}

void SocketObj::resetUnanswered() {
    const linger abort{1, 0};
    if (setsockopt(listenSock, SOL_SOCKET, SO_LINGER, &abort, sizeof abort) < 0) {
        std::cerr << "ERR: setsockopt failed\nsetsockopt: " << systemError() << std::endl;
        throw std::runtime_error("SocketObj::resetUnanswered() - setsockopt() failed");
    }
    acceptsResetting = true;
}

void SocketObj::connectOnce(bool logFailure, int deadlineSecs) {
    connected = false;
    sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (deadlineSecs > 0 ? SOCK_NONBLOCK : 0), 0);
    if (sock < 0) {
        std::cerr << "ERR: SocketObj::SocketObj() - socket failed\nsocket: " << systemError() << std::endl;
        throw std::runtime_error("SocketObj::SocketObj() - socket() failed");
    }
    peerAddr = sockaddr_in{};
    peerAddr.sin_family = AF_INET;
    peerAddr.sin_addr = hostEntry;
    peerAddr.sin_port = htons(static_cast<uint16_t>(port));
    if (!(deadlineSecs > 0 ? connectWithin(deadlineSecs) : connectBlocking())) {
        if (logFailure)
            std::cerr << "ERR: SocketObj::SocketObj() - connect failed\nNo server to connect to!" << std::endl;
        ::close(sock);
        sock = -1;
        return;
    }
    setNoDelay(sock);
    connected = true;
}

bool SocketObj::connectBlocking() {
    int rc;
    do {
        rc = ::connect(sock, reinterpret_cast<sockaddr*>(&peerAddr), sizeof peerAddr);
    } while (rc < 0 && retryAfterSignal());
    return rc == 0;
}

// A blocking connect to a host that drops the handshake (or to a listener
// whose accept queue is full, where the kernel drops it too) lasts as long
// as the kernel retries it, about two minutes. So the socket starts
// non-blocking and the handshake is awaited by poll up to the deadline, a
// signal taking only the time it used. SO_SNDTIMEO would bound the connect
// as well, but it stays on the socket and would bound every send after it.
bool SocketObj::connectWithin(int secs) {
    if (::connect(sock, reinterpret_cast<sockaddr*>(&peerAddr), sizeof peerAddr) < 0) {
        if (errno != EINPROGRESS) return false;
        const auto deadline = Clock::now() + std::chrono::seconds(secs);
        for (;;) {
            // A deadline of weeks waits in several polls: one takes an int.
            const long long left = std::min<long long>(msLeft(deadline), INT_MAX);
            pollfd done{sock, POLLOUT, 0};
            const int ready = left > 0 ? poll(&done, 1, static_cast<int>(left)) : 0;
            if (ready > 0) break;
            if (ready == 0 || !retryAfterSignal()) return false;
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) < 0 || err != 0) return false;
    }
    // Sends and receives block from here on, as on every other connection.
    int off = 0;
    return ioctl(sock, FIONBIO, &off) == 0;
}

void SocketObj::openSock(bool logFailure, int deadlineSecs) { connectOnce(logFailure, deadlineSecs); }

void SocketObj::getConnection(const char* owner) {
    int fd;
    int lastError = 0;  // a run of one error is logged once
    for (;;) {
        addrLen = sizeof peerAddr;
        fd = accept4(listenSock, reinterpret_cast<sockaddr*>(&peerAddr), &addrLen, SOCK_CLOEXEC);
        if (fd >= 0) break;
        int err = errno;
        if (stopping()) {
            connected = false;
            return;
        }
        if (!transientAcceptError(err)) {
            std::cerr << "accept: " << systemError() << "\nERR: accept failed" << std::endl;
            throw std::runtime_error("SocketObj::SocketObj() - accept() failed");
        }
        if (err != EINTR && err != lastError)
            std::cerr << std::string("WARN: ") + owner + " - accept: " + std::strerror(err) + "\n" << std::flush;
        lastError = err;
        if (needsBackOff(err)) usleep(100 * 1000);
    }
    sock = fd;
    setNoDelay(sock);
    connected = true;
    resetsUnanswered = acceptsResetting;
    // One write per accepted connection: this line is on every request's path.
    std::cerr << std::string("SocketObj::getConnection() - incoming connection from ") + inet_ntoa(peerAddr.sin_addr) +
                     "\n"
              << std::flush;
}

void SocketObj::dropConnection() {
    if (sock >= 0) ::close(sock);
    sock = -1;
    connected = false;
    resetsUnanswered = false;
}

void SocketObj::setReadDeadline(int secs) {
    timeval tv{};
    tv.tv_sec = secs;
    // A receive that times out fails with EAGAIN, which drops the connection
    // like a peer that closed it.
    if (sock >= 0) setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void SocketObj::closeSock() { dropConnection(); }

// The shortest send timeout there is (the kernel rounds it up to one clock
// tick), not the stop's bound itself: the blocked call only has to return,
// so that the send's own loop counts kStopSendSecs from about the signal,
// once, whether the signal interrupted the call or came just before it.
void SocketObj::cutBlockingSends(int fd) {
    timeval tick{};
    tick.tv_usec = 1;
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tick, sizeof tick);
}

void SocketObj::release() {
    sock = -1;
    connected = false;
    resetsUnanswered = false;
}

void SocketObj::closeListener() {
    if (listenSock >= 0) ::close(listenSock);
    listenSock = -1;
}

size_t SocketObj::messageCap() {
    const char* text = std::getenv(kMessageCapVariable);
    if (text == nullptr || *text < '0' || *text > '9') return kDefaultMessageCap;
    char* end = nullptr;
    errno = 0;
    unsigned long long cap = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || cap == 0) return kDefaultMessageCap;
    return static_cast<size_t>(cap);
}

SocketObj& SocketObj::input(std::vector<std::string>& l) {
    const size_t keep = l.size();
    auto append = [&l](std::string&& s) {
        l.push_back(std::move(s));
        return sizeof(std::string);
    };
    // A refused message leaves none of its strings behind.
    if (!readInto(append)) l.resize(keep);
    return *this;
}

SocketObj& SocketObj::input(std::map<std::string, std::string>& m) {
    ReceivedPairs received;
    if (readInto(std::ref(received)) && received.complete()) mergeReplacing(m, received.pairs);
    return *this;
}

bool SocketObj::readInto(const StringTaker& take) {
    try {
        return readMessage(take, messageCap());
    } catch (const std::bad_alloc&) {
        // One peer's message must not end the process that reads it.
        return refuse("out of memory reading a message");
    }
}

bool SocketObj::readMessage(const StringTaker& take, size_t cap) {
    // Peek at what has arrived, find where this message ends, and receive
    // exactly that much: one or two calls per message instead of one per
    // byte, and the next message stays in the socket for the next read.
    PeekBuffer peek;
    std::string current;
    size_t bytes = 0;
    size_t overhead = 0;
    closedBeforeMessage = false;
    for (;;) {
        const size_t seen = peekArrived(peek.data(), peek.size());
        // The stream ended: the string being built is dropped, the complete ones stay.
        if (seen == 0) {
            if (bytes != 0) closedBeforeMessage = false;
            return true;
        }
        const Split split = splitStrings(peek.data(), seen, current, take);
        bytes += split.taken;
        overhead += split.overhead;
        if (bytes > cap) return refuse("message larger than " + std::to_string(cap) + " bytes");
        if (overhead > kOverheadPerByte * bytes + kOverheadAllowance)
            return refuse("message of " + std::to_string(bytes) + " bytes would take " +
                          std::to_string(bytes + overhead) + " bytes of memory");
        if (!consume(peek.data(), split.taken) || split.ended) return true;
        peek.grow();
    }
}

size_t SocketObj::peekArrived(char* buf, size_t size) {
    while (sock >= 0) {
        ssize_t seen = recv(sock, buf, size, MSG_PEEK);
        if (seen < 0 && retryAfterSignal()) continue;
        if (seen > 0) return static_cast<size_t>(seen);
        // Only an end of stream is the peer's own close; a reset, an error
        // or a passed deadline broke the exchange.
        closedBeforeMessage = seen == 0;
        dropConnection();
    }
    return 0;
}

bool SocketObj::consume(char* buf, size_t bytes) {
    for (size_t got = 0; got < bytes;) {
        ssize_t n = recv(sock, buf + got, bytes - got, 0);
        if (n < 0 && retryAfterSignal()) continue;
        if (n <= 0) {
            dropConnection();
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

bool SocketObj::refuse(const std::string& why) {
    std::cerr << "ERR: SocketObj::input() - " << why << ", connection closed" << std::endl;
    dropConnection();
    return false;
}

void SocketObj::sendAll(const std::string& bytes) {
    bytesSent = 0;
    sendCut = false;
    if (!connected || sock < 0) return;
    if (resetsUnanswered) {
        // From the first byte on, the peer has an answer (whole or cut
        // short, which it tells apart itself): the close is an orderly one.
        const linger orderly{0, 0};
        setsockopt(sock, SOL_SOCKET, SO_LINGER, &orderly, sizeof orderly);
        resetsUnanswered = false;
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
        // Checked between calls, not by another system call: a blocked send
        // that the stop signal interrupts returns (EINTR, or what it moved),
        // and one that the signal's handler came just before returns on the
        // timeout it set (EAGAIN, or what it moved).
        const bool stop = stopping();
        if (afterStopCheck) afterStopCheck(stop);
        if (stop) return sendWhileStopping(bytes, sent);
        ssize_t n = send(sock, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && stopping()))) continue;
        if (n <= 0) {
            connected = false;
            return;
        }
        sent += static_cast<size_t>(n);
        bytesSent = static_cast<int>(sent);
    }
}

// A send that blocks cannot be bounded by the stop's signal alone: once it
// has moved a byte, a signal ends it with a short count and the next call
// blocks again. So every call from here on moves only what fits at once,
// after a wait for room that ends at the deadline.
void SocketObj::sendWhileStopping(const std::string& bytes, size_t sent) {
    const auto deadline = Clock::now() + std::chrono::seconds(kStopSendSecs);
    while (sent < bytes.size()) {
        const long long left = msLeft(deadline);
        pollfd room{sock, POLLOUT, 0};
        if (left <= 0 || poll(&room, 1, static_cast<int>(left)) == 0) {
            sendCut = true;
            connected = false;
            return;
        }
        ssize_t n = send(sock, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) {
            connected = false;
            return;
        }
        sent += static_cast<size_t>(n);
        bytesSent = static_cast<int>(sent);
    }
}

SocketObj& SocketObj::output(const std::vector<std::string>& l) {
    std::string buf;
    for (const auto& s : l) appendString(buf, s);
    appendString(buf, std::string(1, kEndOfMessage));
    sendAll(buf);
    return *this;
}

SocketObj& SocketObj::output(const std::map<std::string, std::string>& m) {
    std::string buf;
    for (const auto& [key, value] : m) {
        appendString(buf, key);
        appendString(buf, value);
    }
    appendString(buf, std::string(1, kEndOfMessage));
    sendAll(buf);
    return *this;
}

SocketObj& SocketObj::output(const char* s) {
    std::string buf(s);
    buf += '\0';
    sendAll(buf);
    return *this;
}

SocketObj& operator>>(SocketObj& s, std::map<std::string, std::string>& m) { return s.input(m); }
SocketObj& operator<<(SocketObj& s, const std::map<std::string, std::string>& m) { return s.output(m); }
