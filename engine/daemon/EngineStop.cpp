#include "daemon/EngineStop.h"

#include <cerrno>
#include <sys/socket.h>

#include "ShutdownSignals.h"

volatile std::sig_atomic_t EngineStop::requested_ = 0;
volatile std::sig_atomic_t EngineStop::listenFd_ = -1;
volatile std::sig_atomic_t EngineStop::exchangeFd_ = -1;

void EngineStop::install() {
    installShutdownHandler(SIGINT, onSignal);
    installShutdownHandler(SIGTERM, onSignal);
}

// Only a flag and shutdown(), both safe in a handler; errno is the
// interrupted code's.
void EngineStop::onSignal(int) {
    const int saved = errno;
    requested_ = 1;
    const int listening = listenFd_;
    if (listening >= 0) shutdown(listening, SHUT_RDWR);
    const int exchange = exchangeFd_;
    if (exchange >= 0) shutdown(exchange, SHUT_RD);
    errno = saved;
}
