// Whatever bytes arrive on a connection, SocketObj's reader returns a
// message or reports the connection closed: no crash, no hang, and nothing
// made up beyond the bytes received. The bytes come through a socket pair
// whose writing end is then shut, exactly as from a peer that sent them and
// closed; the same bytes are read once as maps and once as string lists.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "SocketObj.h"

namespace {

// Socket buffers hold this much without a reader; larger inputs add nothing.
const size_t maxInput = 64 * 1024;

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "fuzz_SocketObjReader: %s\n", what);
        abort();
    }
}

// A connected SocketObj reading what `data` holds, then the end of the stream.
SocketObj connectionHolding(const uint8_t* data, size_t size, int& writer) {
    int fds[2];
    check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
    int buffer = static_cast<int>(2 * maxInput);
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fds[1], data + done, size - done);
        check(n > 0, "write to the socket pair");
        done += static_cast<size_t>(n);
    }
    shutdown(fds[1], SHUT_WR);
    writer = fds[1];
    SocketObj s;
    s.sock = fds[0];
    s.connected = true;
    return s;
}

void readAsMaps(const uint8_t* data, size_t size) {
    int writer;
    SocketObj s = connectionHolding(data, size, writer);
    // Every message but the last ends with two bytes, so the reads are bounded.
    size_t reads = 0;
    while (s.sock >= 0) {
        check(++reads <= size / 2 + 2, "reader never reports the end of the stream");
        std::map<std::string, std::string> m;
        s >> m;
        size_t bytes = 0;
        for (const auto& [k, v] : m) bytes += k.size() + v.size() + 2;
        check(bytes <= size, "a map larger than the bytes received");
    }
    check(!s.connected, "connected after the end of the stream");
    close(writer);
}

void readAsLists(const uint8_t* data, size_t size) {
    int writer;
    SocketObj s = connectionHolding(data, size, writer);
    size_t reads = 0, total = 0;
    while (s.sock >= 0) {
        check(++reads <= size / 2 + 2, "reader never reports the end of the stream");
        std::vector<std::string> l;
        s.input(l);
        for (const std::string& str : l) total += str.size() + 1;
    }
    check(total <= size, "strings larger than the bytes received");
    check(!s.connected, "connected after the end of the stream");
    close(writer);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader's log lines are not what is under test; the fuzzer's own
    // reports still go to standard error.
    std::cerr.rdbuf(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > maxInput) return 0;
    readAsMaps(data, size);
    readAsLists(data, size);
    return 0;
}
