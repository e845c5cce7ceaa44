/*
 * Wraps one loopback TCP descriptor for tests. send writes whole buffers, and every read goes
 * through fill, which waits with poll for at most Patience::bound(timeoutMs) and appends what recv
 * returns to buffer_. readMessage then uses RawFraming::takeMessage to cut complete messages off
 * the front of buffer_, so bytes after a message wait for the next read, and readToClose hands
 * over whatever is left. Moves leave the source at -1, so only one object ever closes the
 * descriptor.
 */
#include "RawClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "Patience.h"
#include "RawFraming.h"

RawClient::RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error(std::string("RawClient: socket: ") + strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // errno is saved first because close may overwrite it.
        int err = errno;
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error("RawClient: connect to port " + std::to_string(port) + ": " + strerror(err));
    }
}

RawClient RawClient::adopt(int fd) {
    RawClient c;
    c.fd_ = fd;
    return c;
}

RawClient::RawClient(RawClient&& other) noexcept : fd_(other.fd_), buffer_(std::move(other.buffer_)) { other.fd_ = -1; }

RawClient& RawClient::operator=(RawClient&& other) noexcept {
    if (this != &other) {
        // Drops this object's own descriptor before taking over the other one.
        close();
        fd_ = other.fd_;
        buffer_ = std::move(other.buffer_);
        other.fd_ = -1;
    }
    return *this;
}

RawClient::~RawClient() { close(); }

bool RawClient::send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE; a
        // short write loops to send the rest.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0, or any error other than EINTR, counts as the peer being gone.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool RawClient::send(const Map& m) { return send(RawFraming::encode(m)); }

bool RawClient::fill(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    int ready;
    // The time-out message reports this same bounded value.
    do ready = ::poll(&p, 1, Patience::bound(timeoutMs));
    while (ready < 0 && errno == EINTR);
    if (ready == 0)
        throw std::runtime_error("RawClient: nothing arrived within " + std::to_string(Patience::bound(timeoutMs)) +
                                 " ms");
    // One recv takes at most 64 KiB; anything beyond that is read on the next call.
    char chunk[65536];
    ssize_t n;
    do n = ::recv(fd_, chunk, sizeof chunk, 0);
    while (n < 0 && errno == EINTR);
    // 0 is the end of the stream; a recv error also returns false.
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
}

bool RawClient::readMessage(std::vector<std::string>& message, int timeoutMs) {
    // Each pass either completes a message from buffer_ or adds one more chunk, so timeoutMs
    // limits each wait between chunks, not the whole message.
    while (!RawFraming::takeMessage(buffer_, message)) {
        if (!fill(timeoutMs)) return false;
    }
    return true;
}

RawClient::Map RawClient::readMap(int timeoutMs) {
    std::vector<std::string> message;
    // A closed peer gives an empty map, the same result toMap gives for an odd-length message.
    if (!readMessage(message, timeoutMs)) return {};
    return RawFraming::toMap(message);
}

std::string RawClient::readToClose(int timeoutMs) {
    // Loops until the end of the stream; a silence longer than the bound throws.
    while (fill(timeoutMs)) {}
    std::string all;
    all.swap(buffer_);
    return all;
}

bool RawClient::peerClosed(int timeoutMs) {
    try {
        // A time-out becomes false here; bytes received meanwhile stay in buffer_.
        while (fill(timeoutMs)) {}
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

void RawClient::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

void RawClient::reset() {
    if (fd_ < 0) return;
    // Lingering with zero seconds makes close send a reset and drop unsent data.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
}

void RawClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}
