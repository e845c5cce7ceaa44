/*
 * fake_peer: a scripted stand-in for any program of the system on the other
 * end of a TCP connection (node controller, pinger, servlet, engine), for
 * tests only.
 *
 * Usage: fake_peer PORT SCRIPT RECORDS
 *   PORT     TCP port to listen on, every local IPv4 address (SO_REUSEADDR).
 *   SCRIPT   file written by FakePeer: how each connection is answered
 *            (PeerScript.h).
 *   RECORDS  file this program appends to: one record when it listens, one
 *            per accepted connection, per message received and per
 *            connection the other side closed. Each record is one write, so
 *            the file stays whole when this program is killed.
 *
 * It serves any number of connections at once (poll, no threads, no forks),
 * speaks the framing from RawFraming (never SocketObj) and trusts its
 * script. It runs until killed; it exits with status 2 when it cannot listen.
 */
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "PeerScript.h"
#include "RawFraming.h"

namespace {

struct Connection {
    int fd;
    int index;
    size_t messages = 0;
    std::string buffer;
};

int recordFd = -1;

void record(PeerRecord::Type type, int connection, const std::vector<std::string>& strings = {}) {
    PeerRecord r;
    r.type = type;
    r.connection = connection;
    r.strings = strings;
    std::string bytes = r.serialize();
    if (::write(recordFd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        perror("fake_peer: record");
}

void sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

int listenOn(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        fprintf(stderr, "fake_peer: cannot listen on port %d: %s\n", port, strerror(errno));
        exit(2);
    }
    return fd;
}

// Answers every complete message in the connection's buffer; false when
// the script closes the connection.
bool answerMessages(Connection& c, const PeerConnScript& script) {
    std::vector<std::string> message;
    while (RawFraming::takeMessage(c.buffer, message)) {
        record(PeerRecord::Message, c.index, message);
        const PeerAnswer& answer = script.answerFor(c.messages++);
        switch (answer.kind) {
        case PeerAnswer::Reply: {
            RawFraming::Map reply = RawFraming::toMap(message);
            for (const auto& [k, v] : answer.map) reply[k] = v;
            sendAll(c.fd, RawFraming::encode(reply));
            break;
        }
        case PeerAnswer::ReplyOnly:
            sendAll(c.fd, RawFraming::encode(answer.map));
            break;
        case PeerAnswer::Silent:
            break;
        case PeerAnswer::Close:
        case PeerAnswer::HangUp:
            return false;
        case PeerAnswer::Reset: {
            // A zero linger makes the close send RST instead of FIN.
            linger abort{1, 0};
            ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            return false;
        }
        case PeerAnswer::CutShort: {
            std::string bytes = RawFraming::encode(answer.map);
            bytes.resize(bytes.size() - 2);  // the end-of-message string
            sendAll(c.fd, bytes);
            return false;
        }
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: fake_peer PORT SCRIPT RECORDS\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    std::ifstream in(argv[2], std::ios::binary);
    PeerScript script = PeerScript::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    recordFd = ::open(argv[3], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (recordFd < 0) {
        perror("fake_peer: open records");
        return 2;
    }
    int listener = listenOn(atoi(argv[1]));
    record(PeerRecord::Ready, -1);

    std::vector<Connection> connections;
    int accepted = 0;
    for (;;) {
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            perror("fake_peer: poll");
            return 1;
        }
        std::vector<Connection> still;
        for (size_t i = 0; i < connections.size(); ++i) {
            Connection& c = connections[i];
            bool open = true;
            if (fds[i + 1].revents) {
                char chunk[65536];
                ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
                if (n < 0 && errno == EINTR) {
                    still.push_back(std::move(c));
                    continue;
                }
                if (n <= 0) {
                    record(PeerRecord::Ended, c.index);
                    open = false;
                } else {
                    c.buffer.append(chunk, static_cast<size_t>(n));
                    open = answerMessages(c, script.forConnection(static_cast<size_t>(c.index)));
                }
            }
            if (open)
                still.push_back(std::move(c));
            else
                ::close(c.fd);
        }
        connections.swap(still);
        if (fds[0].revents & POLLIN) {
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            int index = accepted++;
            record(PeerRecord::Accepted, index);
            const PeerConnScript& s = script.forConnection(static_cast<size_t>(index));
            if (!s.answers.empty() && s.answers.front().kind == PeerAnswer::HangUp)
                ::close(fd);
            else
                connections.push_back(Connection{fd, index, 0, {}});
        }
    }
}
