// Round trips of one request map (20 keys, about 1 KB) between two
// processes over one loopback connection: SocketObj's framing on both
// sides, against plain send/recv of exactly the same bytes, in the same
// run. Prints both rates and the ratio of their times (goal: at most 1.5).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Forked.h"
#include "PortBlock.h"
#include "RawListener.h"
#include "SocketObj.h"

namespace {

using Map = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

// The first warmUp round trips of each test are not timed; only the next roundTrips count.
const int warmUp = 2000;
const int roundTrips = 20000;

// Keys "sysKey00" to "sysKey19" of 8 characters, each with a value of 40 copies of one letter, 'a'
// to 't'. That is 20 × (8+1+40+1) = 1000 bytes of pairs.
Map requestMap() {
    Map m;
    for (int i = 0; i < 20; ++i) {
        char key[16];
        snprintf(key, sizeof key, "sysKey%02d", i);
        m[key] = std::string(40, static_cast<char>('a' + i));
    }
    return m;
}

std::string wireBytes(const Map& m) {
    std::string bytes;
    for (const auto& [k, v] : m) {
        bytes += k;
        bytes += '\0';
        bytes += v;
        bytes += '\0';
    }
    // The literal needs its length 2, or the string would stop at its NUL. This makes 1000 + 2 =
    // 1002 bytes for requestMap().
    return bytes + std::string("\x04\0", 2);
}

// Loops over partial sends. MSG_NOSIGNAL turns a closed peer into a failed send instead of a
// SIGPIPE that would end the process.
bool sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool recvExactly(int fd, std::string& buf, size_t size) {
    buf.resize(size);
    size_t done = 0;
    while (done < size) {
        ssize_t n = recv(fd, &buf[done], size - done, 0);
        // A return of 0 means the peer closed, which is how the raw echo learns that the client is
        // done.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

double framingSeconds(int port, const Map& request) {
    SocketObj listener(port);
    Forked echo([&listener] {
        freopen("/dev/null", "w", stderr);  // the accept log line
        listener.getConnection();
        for (;;) {
            Map m;
            listener >> m;
            // The client's closeSock() at the end shows up here as a lost connection or an empty
            // map, and ends the echo.
            if (!listener.connected || m.empty()) return std::string();
            listener << m;
        }
    });
    // From here only the echo side accepts, so this side needs no listener.
    listener.closeListener();
    SocketObj client(port, "127.0.0.1");
    if (!client.connected) {
        fprintf(stderr, "bench_framing: no connection\n");
        exit(1);
    }
    Map reply;
    Clock::time_point start;
    for (int i = 0; i < warmUp + roundTrips; ++i) {
        // The clock starts only after the warm-up trips.
        if (i == warmUp) start = Clock::now();
        client << request;
        // Cleared each time so that the check below compares the final reply alone.
        reply.clear();
        client >> reply;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (reply != request) {
        fprintf(stderr, "bench_framing: the reply differs from the request\n");
        exit(1);
    }
    client.closeSock();
    echo.wait();
    return seconds;
}

// Turns off Nagle's algorithm, so each small send leaves at once instead of waiting for an
// acknowledgement.
void noDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

double rawSeconds(int port, const std::string& bytes) {
    RawListener listener(port);
    Forked echo([&listener, &bytes] {
        RawClient peer = listener.accept();
        noDelay(peer.fd());
        std::string buf;
        // Echoes each message of exactly the request's size until a receive or send fails, such as
        // after client.close().
        while (recvExactly(peer.fd(), buf, bytes.size()) && sendAll(peer.fd(), buf)) {}
        return std::string();
    });
    listener.close();
    RawClient client(port);
    noDelay(client.fd());
    std::string reply;
    Clock::time_point start;
    for (int i = 0; i < warmUp + roundTrips; ++i) {
        if (i == warmUp) start = Clock::now();
        sendAll(client.fd(), bytes);
        recvExactly(client.fd(), reply, bytes.size());
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    client.close();
    echo.wait();
    return seconds;
}

}  // namespace

int main() {
    Map request = requestMap();
    std::string bytes = wireBytes(request);
    // Alternate the two and keep the best of each, so that a busy moment
    // of the machine does not decide the ratio.
    const int rounds = 3;
    // Each test of each round listens on a port of its own.
    PortBlock ports(2 * rounds);
    // Starts high so the first round's time always becomes the minimum.
    double raw = 1e9, framing = 1e9;
    for (int round = 0; round < rounds; ++round) {
        raw = std::min(raw, rawSeconds(ports.port(2 * round), bytes));
        framing = std::min(framing, framingSeconds(ports.port(2 * round + 1), request));
    }
    printf("message: %zu bytes, %zu keys; %d round trips each\n", bytes.size(), request.size(), roundTrips);
    printf("raw send/recv : %10.0f round trips/s\n", roundTrips / raw);
    printf("SocketObj     : %10.0f round trips/s\n", roundTrips / framing);
    // Above 1 means framing is slower. For example, raw 1.00 s and SocketObj 1.30 s give 1.30.
    printf("ratio (SocketObj time / raw time): %.2f (goal <= 1.5)\n", framing / raw);
    return 0;
}
