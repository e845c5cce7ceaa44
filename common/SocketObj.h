// One TCP endpoint and the system's message framing.
//
// A client (port, host) connects at once; a listener (port) binds every local
// IPv4 address and accepts one connection at a time into the same object.
// Every message is a sequence of zero-terminated strings ended by the string
// made of the single byte 0x04; a map travels as key, value, ... in key order.
//
// Ownership: copies share descriptor numbers and the destructor closes
// nothing. Exactly one copy owns a connection and releases it with closeSock
// (or hands it to another copy with release); the listener is released with
// closeListener. A forked child holds its own copies of the descriptors and
// closes its own. Every descriptor is close-on-exec, and an empty object
// holds none (its descriptors are -1).
//
// Failures: an unresolvable host or a descriptor that cannot be opened
// throws std::runtime_error; a failed connect, send or receive only clears
// `connected` and is never an exception or a signal.
//
// Stop: a process that stops on a signal points `stopFlag` at the flag its
// handler raises. From then on an accept or a receive interrupted by the
// signal gives up, and a send has kStopSendSecs in all to finish its
// message (a peer that reads nothing must not hold the stop), after which
// it gives up with `sendCut` set. A send looks at the flag before each
// blocking call, and a signal that lands between that look and the call
// interrupts nothing: so the handler also calls cutBlockingSends() on the
// connection it serves, and the send then takes its bound as if the signal
// had interrupted it.
#pragma once

#include <cerrno>
#include <csignal>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <string>
#include <vector>

class timeout;

class SocketObj {
public:
    SocketObj();
    // Client: resolves `host` (a dotted IPv4 address is used directly) and
    // connects once. REQUIRES: port in 1..65535.
    SocketObj(int port, std::string host);
    // Listener on every local IPv4 address; throws on any failure.
    explicit SocketObj(int port);
    // Listener only: from now on, a connection it accepts that is closed
    // before anything was sent on it (its last holder closed it, or died)
    // is reset instead of closed in order, so that its peer reads a broken
    // exchange, never an empty answer. The option (SO_LINGER with a zero
    // time) is set on the listener, and Linux hands it to every connection
    // accepted from it: no moment between the accept and the answer is
    // left uncovered, a fork included. The first send on such a connection
    // takes the option off, in one system call, just before it writes: an
    // answer ends in an orderly close. A program whose peers take an empty
    // close for an answer (the database connector's brackets) does not set
    // it. Throws std::runtime_error when the option cannot be set.
    void resetUnanswered();
    // Client that resolves `host` like the constructor above but does not
    // connect yet: set `stopFlag` or a read deadline first, then openSock().
    static SocketObj unconnected(int port, std::string host);
    SocketObj(const SocketObj&) = default;
    SocketObj& operator=(const SocketObj&) = default;
    ~SocketObj() = default;

    // Connects a new descriptor to the address found by the client
    // constructor; a failure is written to standard error when asked, as
    // the constructor writes it. With `deadlineSecs` above 0 a connect not
    // made within that many seconds fails like a refused one (0: the
    // connect waits as long as the kernel tries, about two minutes for a
    // host that drops it).
    void openSock(bool logFailure = false, int deadlineSecs = 0);
    // Gives up a read after `secs` seconds without data (0: never). REQUIRES:
    // a connected client or an accepted connection.
    void setReadDeadline(int secs);
    // Accepts the next connection. Errors that concern one connection or a
    // passing shortage (EINTR, ECONNABORTED, a network error of the peer,
    // EMFILE, ENFILE, ENOBUFS, ENOMEM) never end a daemon: each run of one
    // such error is logged once as "WARN: <owner> - accept: <reason>" and
    // the accept is tried again, after a pause of 100 ms for a shortage of
    // descriptors or memory. Any other error throws. Once `stopFlag` is
    // raised, a failed accept (interrupted, or the listener shut down by the
    // stop) returns with no connection (`connected` false) instead.
    void getConnection(const char* owner = "SocketObj::getConnection()");
    void closeSock();
    void closeListener();
    // Async-signal-safe, for a stop handler once it has raised the flag:
    // from now on a blocking send on `fd`, one about to begin included,
    // returns as soon as it would wait, and the send it belongs to finds
    // the flag raised and finishes within kStopSendSecs. It stays on the
    // socket, which every process holding the connection shares: a process
    // whose flag is down fails a send there that has to wait.
    static void cutBlockingSends(int fd);
    // Lets go of the connection without closing it, for the copy that owns
    // it from now on: this object then holds no connection.
    void release();

    // Reads one message and merges its pairs into `m` (a received key
    // replaces the value there; an odd or empty message changes nothing).
    // Never consumes a byte beyond the end of the message. A message is
    // refused (logged, its connection dropped, nothing added) when it is
    // longer than messageCap() bytes, when it cannot be held in memory, or
    // when holding it would cost more than kOverheadPerByte times its bytes
    // plus kOverheadAllowance beyond its text: each entry it adds to the
    // map is counted at kEntryOverhead, so that a message of many tiny keys
    // cannot make its reader take many times its size. A key repeated in a
    // message (an empty string, say) adds no entry and costs nothing more.
    SocketObj& input(std::map<std::string, std::string>& m);
    // Reads one message and appends its strings to `l`; refused as above,
    // each string counted at sizeof(std::string).
    SocketObj& input(std::vector<std::string>& l);
    // Sends the map as one message, in one write where possible. Each key,
    // value or list string is sent up to its first zero byte. A send that
    // fails clears `connected`; so does one that the stop cut (see above).
    SocketObj& output(const std::map<std::string, std::string>& m);
    SocketObj& output(const std::vector<std::string>& l);
    // Sends one string with its zero byte.
    SocketObj& output(const char* s);

    // The largest message accepted, in bytes: QV_MAX_MESSAGE_BYTES when it
    // is a positive decimal number, else 256 MiB.
    static size_t messageCap();
    static constexpr const char* kMessageCapVariable = "QV_MAX_MESSAGE_BYTES";
    static constexpr size_t kDefaultMessageCap = size_t(256) << 20;
    // What one entry of a received map takes beyond its text: the tree node
    // with its two string objects, and the allocator's header.
    static constexpr size_t kEntryOverhead = 2 * sizeof(std::string) + 4 * sizeof(void*) + 16;
    // What a message may take beyond its text: four times its bytes, so
    // that a map whose pairs take 28 bytes or more on the wire always
    // passes, plus 32 MiB, so that only a large message of tinier pairs is
    // refused.
    static constexpr size_t kOverheadPerByte = 4;
    static constexpr size_t kOverheadAllowance = size_t(32) << 20;
    // How long the rest of a message may take to leave once the stop flag
    // is raised.
    static constexpr int kStopSendSecs = 3;

    bool connected = false;
    in_addr hostEntry{};
    std::string hostName;
    int listenSock = -1;
    int timeoutSecs = 0;
    int sock = -1;
    sockaddr_in serverAddr{};
    sockaddr_in peerAddr{};
    socklen_t addrLen = sizeof(sockaddr_in);
    int reuseAddr = 1;
    int port = 0;
    int bytesSent = 0;
    // The last message was cut by the stop: it had not all left within
    // kStopSendSecs of the send finding the stop asked; bytesSent says how
    // much of it did.
    bool sendCut = false;
    // Set by resetUnanswered() on a listener; each accepted connection
    // then starts with `resetsUnanswered` raised, until its first send.
    bool acceptsResetting = false;
    bool resetsUnanswered = false;
    // The last read found the peer's orderly close before any byte of a
    // message: the peer closed without replying. False after a message and
    // after every other end (a reset, a read error or deadline, a message
    // cut short or refused, the stop).
    bool closedBeforeMessage = false;
    // When set and raised, a connect or receive interrupted by a signal
    // gives up (the connection is dropped) instead of trying again, and so
    // does an accept that fails; a send is bounded in time (see above).
    const volatile std::sig_atomic_t* stopFlag = nullptr;
    // For tests: when set, a send calls it after each look at the stop flag
    // with what it found, before it acts on it; when the flag was down, the
    // blocking send that the look guards comes next. The programs leave it
    // empty.
    static void (*afterStopCheck)(bool stopping);

private:
    struct Unconnected {};
    SocketObj(int port, std::string host, Unconnected);
    bool retryAfterSignal() const { return errno == EINTR && !stopping(); }
    bool stopping() const { return stopFlag && *stopFlag; }
    // Takes each string of a message as it completes and returns what
    // holding it costs beyond its text.
    using StringTaker = std::function<size_t(std::string&&)>;

    void connectOnce(bool logFailure, int deadlineSecs);
    bool connectBlocking();
    bool connectWithin(int secs);
    void sendAll(const std::string& bytes);
    // The rest of `bytes` from `sent` on, within kStopSendSecs.
    void sendWhileStopping(const std::string& bytes, size_t sent);
    // Reads one message into `take`, refusing it as input() says; false
    // when it was refused (the connection is then dropped).
    bool readInto(const StringTaker& take);
    bool readMessage(const StringTaker& take, size_t cap);
    size_t peekArrived(char* buf, size_t size);
    bool consume(char* buf, size_t bytes);
    bool refuse(const std::string& why);
    void dropConnection();
};

SocketObj& operator>>(SocketObj& s, std::map<std::string, std::string>& m);
SocketObj& operator<<(SocketObj& s, const std::map<std::string, std::string>& m);
