// One end of the FIFO that carries the table descriptions from the
// describing child to its parent: a list of zero-terminated strings ended
// by the single byte 0x04 (no zero byte after it); a map goes as key,
// value, ... in key order. One message per life of the FIFO.
//
// The FIFO is created with mode 0600. A path that exists already is used
// only when it is a FIFO owned by this user (checked with lstat, opened
// with O_NOFOLLOW and checked again on the open descriptor); anything else
// fails. Neither end waits in open(): open the reading end before the
// writer starts, since a writer without a reader fails. Given the writer's
// pid (watchWriter), the reader notices a writer that ends without writing
// instead of waiting for ever. The object owns its descriptor and closes
// it; the FIFO itself stays until rmPipe(). A forked copy must not be used
// by both processes.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

class NamedPipe {
public:
    enum Mode { Read, Write };

    NamedPipe(const std::string& path, int fifoMode, int openMode);
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;
    ~NamedPipe();

    // 0 when open (also when already open), 1 on failure (sets failed or
    // interrupted).
    int open();
    // Reading end: stop reading once process `pid` has ended and its
    // writes are drained.
    void watchWriter(pid_t pid);
    // Throw std::runtime_error on failure.
    void output(const std::vector<std::string>& list);
    void output(const std::map<std::string, std::string>& m);
    void input(std::vector<std::string>& list);
    void input(std::map<std::string, std::string>& m);
    void rmPipe();
    bool errorState() const { return failed || interrupted; }

    int stream = -1;
    std::string pipeName;
    int openMode;
    bool failed = false;
    bool interrupted = false;

private:
    void closeStream();
    void readAll(std::string& bytes);
    static bool complete(const std::string& bytes);
    pid_t writer_ = -1;
};

NamedPipe& operator<<(NamedPipe& pipe, const std::map<std::string, std::string>& m);
NamedPipe& operator>>(NamedPipe& pipe, std::map<std::string, std::string>& m);
