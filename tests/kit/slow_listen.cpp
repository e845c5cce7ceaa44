// A preload library for tests: listen() waits QV_SLOW_LISTEN_MS first, so
// a daemon started with it listens late, as on a busy machine, and what
// it starts before it listens shows whether it waits for that.
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

extern "C" int listen(int fd, int backlog) {
    using Listen = int (*)(int, int);
    static const Listen real = reinterpret_cast<Listen>(dlsym(RTLD_NEXT, "listen"));
    if (const char* ms = std::getenv("QV_SLOW_LISTEN_MS")) usleep(static_cast<useconds_t>(std::atoi(ms)) * 1000);
    return real(fd, backlog);
}
