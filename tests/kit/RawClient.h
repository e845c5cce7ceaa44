// One TCP connection driven with plain socket calls and RawFraming, for
// checking SocketObj from the outside. Reads wait at most `timeoutMs` and
// throw std::runtime_error when nothing complete arrives in time, so a test
// fails instead of hanging.
//
// Owns its descriptor (close-on-exec); moving hands it over, and the
// destructor closes it. Not for use across fork.
#pragma once

#include <map>
#include <string>
#include <vector>

class RawClient {
public:
    using Map = std::map<std::string, std::string>;

    // Connects to 127.0.0.1:port; throws when the connect fails.
    explicit RawClient(int port);
    // Takes over a connected descriptor (from RawListener::accept).
    static RawClient adopt(int fd);
    RawClient(RawClient&& other) noexcept;
    RawClient& operator=(RawClient&& other) noexcept;
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient();

    // Sends all bytes; false when the peer is gone (never raises SIGPIPE).
    bool send(const std::string& bytes);
    bool send(const Map& m);

    // Reads one whole message; bytes after it stay for the next read.
    // Returns false when the peer closed first; throws on time-out.
    bool readMessage(std::vector<std::string>& message, int timeoutMs = 10000);
    // One message as a map (merge rule of RawFraming::toMap); an empty map
    // when the peer closed without a message.
    Map readMap(int timeoutMs = 10000);
    // Everything until the peer closes (including bytes already buffered).
    std::string readToClose(int timeoutMs = 10000);
    // True when the peer has closed (a read sees the end of the stream).
    bool peerClosed(int timeoutMs = 10000);

    // Half-close: the peer sees the end of the stream, we can still read.
    void shutdownWrite();
    // Close with a reset instead of an orderly end (SO_LINGER 0).
    void reset();
    void close();
    int fd() const { return fd_; }

private:
    RawClient() = default;
    // Receives more bytes into buffer_; false at the end of the stream.
    bool fill(int timeoutMs);

    int fd_ = -1;
    std::string buffer_;
};
