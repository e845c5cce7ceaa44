#include "NamedPipe.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PidFd.h"

namespace {

constexpr char eot = '\x04';
constexpr size_t maxString = 510;

bool ownFifo(const struct stat& st) { return S_ISFIFO(st.st_mode) && st.st_uid == geteuid(); }

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// The FIFO is ours alone (0600) whatever mode the caller names: the
// descriptions must come from our own child.
NamedPipe::NamedPipe(const std::string& path, int, int mode) : pipeName(path), openMode(mode) {
    if (mkfifo(path.c_str(), 0600) != 0) {
        struct stat st {};
        if (errno == EEXIST && lstat(path.c_str(), &st) == 0 && ownFifo(st)) {
            std::cerr << "Note: pipe >" << path << "< exists" << std::endl;
        } else {
            int error = errno;
            std::cerr << "ERR: in NamedPipe::Named() >" << path << "<" << std::endl;
            std::cerr << "mkfifo: " << (error == EEXIST ? "the path exists and is not a FIFO of ours" : strerror(error))
                      << std::endl;
            failed = true;
        }
    }
    std::cerr << "Created >" << path << "<" << std::endl;
}

NamedPipe::~NamedPipe() { closeStream(); }

void NamedPipe::closeStream() {
    if (stream >= 0) ::close(stream);
    stream = -1;
}

int NamedPipe::open() {
    std::cerr << "Opening pipeName: " << pipeName << std::endl;
    if (errorState()) return 1;
    if (stream >= 0) return 0;
    // Neither end waits here. The reader holds a writing end too, so it
    // never reads an end of file: the message ends with its end marker, or
    // with the watched writer's exit. A writer without a reader fails at
    // once instead of waiting for one that may never come.
    int flags = (openMode == Read ? O_RDWR : O_WRONLY) | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    stream = ::open(pipeName.c_str(), flags);
    if (stream < 0 && errno == EINTR) {
        std::cerr << "Interrupt received in NamedPipe::open()" << std::endl;
        interrupted = true;
        return 1;
    }
    struct stat st {};
    if (stream < 0 || fstat(stream, &st) != 0 || !ownFifo(st) ||
        (openMode == Write && fcntl(stream, F_SETFL, 0) != 0)) {
        std::cerr << "ERR: NamedPipe::open()" << std::endl;
        closeStream();
        failed = true;
        return 1;
    }
    // A FIFO left by an earlier run may have a wider mode.
    fchmod(stream, 0600);
    std::cerr << "Pipe connected ok" << std::endl;
    return 0;
}

void NamedPipe::watchWriter(pid_t pid) { writer_ = pid; }

void NamedPipe::output(const std::vector<std::string>& list) {
    if (open() != 0 || errorState()) throw std::runtime_error("Failed opening pipe for output");
    // A reader that went away must fail this write, not end the process.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    std::string bytes;
    for (const std::string& s : list) {
        std::cerr << "NamedPipe::output() >" << s << "<" << std::endl;
        bytes.append(s.c_str(), std::strlen(s.c_str()));
        bytes += '\0';
    }
    bytes += eot;
    bool written = writeAll(stream, bytes.data(), bytes.size());
    sigaction(SIGPIPE, &previous, nullptr);
    closeStream();
    if (!written) throw std::runtime_error("Failed writing pipe for output");
}

void NamedPipe::output(const std::map<std::string, std::string>& m) {
    std::vector<std::string> list;
    for (const auto& [key, value] : m) {
        list.push_back(key);
        list.push_back(value);
    }
    output(list);
}

// A whole message ends with the byte 0x04 right after a string's zero
// byte (a value "\x04" is followed by its own zero byte).
bool NamedPipe::complete(const std::string& bytes) {
    size_t n = bytes.size();
    return n > 0 && bytes[n - 1] == eot && (n == 1 || bytes[n - 2] == '\0');
}

// Reads until the message is whole, or until the watched writer has ended
// and what it wrote is drained.
void NamedPipe::readAll(std::string& bytes) {
    PidFd writer = writer_ > 0 ? PidFd(writer_) : PidFd();
    const int pidfd = writer.descriptor();
    bool writerGone = writer_ > 0 && pidfd < 0;
    char buffer[4096];
    while (!complete(bytes)) {
        ssize_t n = ::read(stream, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if ((n < 0 && errno != EAGAIN) || writerGone) break;
        struct pollfd fds[2] = {{stream, POLLIN, 0}, {pidfd, POLLIN, 0}};
        if (poll(fds, pidfd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
        if (pidfd >= 0 && (fds[1].revents & POLLIN)) writerGone = true;
    }
}

void NamedPipe::input(std::vector<std::string>& list) {
    if (open() != 0 || errorState()) throw std::runtime_error("Failed opening pipe for input");
    std::string bytes;
    readAll(bytes);
    closeStream();
    std::vector<std::string> read;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\0', start);
        std::string s = bytes.substr(start, (end == std::string::npos ? bytes.size() : end) - start);
        if (s.size() > maxString) s.resize(maxString);
        std::cerr << "NamedPipe::input() >" << s << "<" << std::endl;
        read.push_back(s);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (read.empty() || read.back() != std::string(1, eot)) {
        std::cerr << "WARNING: missing EOT char" << std::endl
                  << "Process at other end either died" << std::endl
                  << "or didn't complete correctly!" << std::endl
                  << "Tail string was >" << (read.empty() ? "" : read.back()) << "<" << std::endl;
    } else {
        read.pop_back();
    }
    list.insert(list.end(), read.begin(), read.end());
}

void NamedPipe::input(std::map<std::string, std::string>& m) {
    std::vector<std::string> list;
    input(list);
    if (list.size() % 2 != 0) throw std::runtime_error("MsgQueue::input() Name value pair mismatch");
    for (size_t i = 0; i < list.size(); i += 2) m[list[i]] = list[i + 1];
}

void NamedPipe::rmPipe() {
    struct stat st {};
    if (lstat(pipeName.c_str(), &st) == 0 && ownFifo(st)) unlink(pipeName.c_str());
}

NamedPipe& operator<<(NamedPipe& pipe, const std::map<std::string, std::string>& m) {
    pipe.output(m);
    return pipe;
}

NamedPipe& operator>>(NamedPipe& pipe, std::map<std::string, std::string>& m) {
    pipe.input(m);
    return pipe;
}
