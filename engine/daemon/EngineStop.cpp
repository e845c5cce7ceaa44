#include "daemon/EngineStop.h"

#include <cerrno>
#include <sys/socket.h>

#include "ShutdownSignals.h"
#include "SocketObj.h"

volatile std::sig_atomic_t EngineStop::requested_ = 0;
volatile std::sig_atomic_t EngineStop::listenFd_ = -1;
volatile std::sig_atomic_t EngineStop::exchangeFd_ = -1;
timespec EngineStop::askedAt_{};

void EngineStop::install() {
    installShutdownHandler(SIGINT, onSignal);
    installShutdownHandler(SIGTERM, onSignal);
}

int EngineStop::drainLeftMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long passed = (now.tv_sec - askedAt_.tv_sec) * 1000LL + (now.tv_nsec - askedAt_.tv_nsec) / 1000000;
    const long long left = drainBoundSecs * 1000LL - passed;
    return left > 0 ? static_cast<int>(left) : 0;
}

// Only the clock, a flag, shutdown() and setsockopt(), all safe in a
// handler; errno is the interrupted code's. A second signal keeps the first
// one's time.
void EngineStop::onSignal(int) {
    const int saved = errno;
    if (requested_ == 0) clock_gettime(CLOCK_MONOTONIC, &askedAt_);
    requested_ = 1;
    const int listening = listenFd_;
    if (listening >= 0) shutdown(listening, SHUT_RDWR);
    const int exchange = exchangeFd_;
    if (exchange >= 0) stopExchange(exchange);
    errno = saved;
}

void EngineStop::stopExchange(int fd) {
    shutdown(fd, SHUT_RD);
    SocketObj::cutBlockingSends(fd);
}

// The descriptor is published first: a signal from then on reaches it, and
// one that came before is seen by the look that follows.
void EngineStop::watchExchange(int fd) {
    exchangeFd_ = fd;
    if (fd >= 0 && requested_ != 0) stopExchange(fd);
}
