/*
 * Opens a loopback listening socket in the constructor. accept first waits with poll for a pending
 * connection and only then calls accept4, so it never blocks past the bounded time. The accepted
 * descriptor goes to RawClient::adopt, which owns it from then on.
 */
#include "RawListener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "Patience.h"

RawListener::RawListener(int port, int backlog) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error(std::string("RawListener: socket: ") + strerror(errno));
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, backlog) != 0) {
        // Reached when either bind or listen fails; errno is saved before close can overwrite it.
        int err = errno;
        close();
        throw std::runtime_error("RawListener: port " + std::to_string(port) + ": " + strerror(err));
    }
}

RawListener::~RawListener() { close(); }

RawClient RawListener::accept(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    int ready;
    do ready = ::poll(&p, 1, Patience::bound(timeoutMs));
    while (ready < 0 && errno == EINTR);
    // A poll error is reported the same way as a time-out.
    if (ready <= 0)
        throw std::runtime_error("RawListener: no connection within " + std::to_string(Patience::bound(timeoutMs)) +
                                 " ms");
    int fd;
    // SOCK_CLOEXEC keeps the accepted descriptor out of programs the test executes.
    do fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) throw std::runtime_error(std::string("RawListener: accept: ") + strerror(errno));
    return RawClient::adopt(fd);
}

void RawListener::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}
