/*
 * Holds the whole file in data_ in both modes. Input reads every byte at construction and hands
 * out records from pos_ onward. Output appends records to data_ and commit() passes them to
 * AtomicFile once, from close() or the destructor; committed_ keeps that to a single commit.
 * Writing a parameter map raises private_, which picks mode 0600. Records are split only on zero
 * bytes, so a record may hold any other byte.
 */
#include "PersistStream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "AtomicFile.h"

namespace {

// Every record, the last included, ends in a zero byte; nextRecord relies on it to tell a whole
// record from a cut one.
void appendRecord(std::string& buf, const std::string& text) {
    buf += text;
    buf += '\0';
}

const std::string kDashes(41, '-');

}  // namespace

PersistStream::PersistStream(std::string name, std::ios::openmode m, Existing existing)
    : fileName(std::move(name)), mode(m), existing_(existing) {
    open();
}

PersistStream::~PersistStream() {
    // An input store, or one already committed, has nothing to write.
    if (!writing() || committed_) return;
    try {
        commit();
    } catch (const std::exception& e) {
        // A destructor must not throw, so the failure is only printed.
        std::cerr << e.what() << std::endl;
    }
}

void PersistStream::open() {
    if (writing()) {
        // Nothing is written until close(): only check that the directory
        // takes a new file, so that an unwritable place fails here as before.
        if (access(AtomicFile::directoryOf(fileName).c_str(), W_OK | X_OK) != 0)
            throw std::runtime_error("PersistStream::PersistStream() - failed to open " + fileName);
        data_.clear();
        committed_ = false;
        opened_ = true;
        return;
    }
    // Plain reads: request children open stores on every bracket, and a file
    // stream costs a buffer and a locale set-up each time. A directory opens
    // like a file but reads as empty: refuse it, so that a caller falls back
    // as for any store it cannot open.
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("PersistStream::PersistStream() - failed to open " + fileName);
    }
    data_.clear();
    // Reserving the size of a regular file avoids regrowth; any other kind of file grows as it is
    // read.
    if (S_ISREG(st.st_mode)) data_.reserve(static_cast<size_t>(st.st_size));
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A read interrupted by a signal is retried rather than taken for an error.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Half a store taken for the whole would be written back short.
            ::close(fd);
            if (n < 0) throw std::runtime_error("PersistStream::PersistStream() - failed to read " + fileName);
            break;
        }
        data_.append(chunk, static_cast<size_t>(n));
    }
    pos_ = 0;
    opened_ = true;
}

void PersistStream::close() {
    if (writing() && !committed_) commit();
}

void PersistStream::commit() {
    // Set before writing, so a commit that throws is not tried again by the destructor.
    committed_ = true;
    const mode_t fileMode = private_ ? 0600 : AtomicFile::umasked(0666);
    AtomicFile::Outcome written = existing_ == Existing::Keep ? AtomicFile::create(fileName, data_, fileMode)
                                                              : AtomicFile::write(fileName, data_, fileMode);
    // A rename refused with EEXIST means a Keep store found the name taken; it is reported with
    // the open-failure text, as a failed create is.
    bool taken = written.failed == AtomicFile::Step::Rename && written.error == EEXIST;
    if (written.failed == AtomicFile::Step::Create || taken)
        throw std::runtime_error("PersistStream::PersistStream() - failed to open " + fileName + ": " +
                                 std::strerror(written.error));
    if (!written)
        throw std::runtime_error("PersistStream::close() - failed to write " + fileName + ": " +
                                 std::strerror(written.error));
}

bool PersistStream::nextRecord(std::string& rec, bool& terminated) {
    if (pos_ >= data_.size()) return false;
    size_t end = data_.find('\0', pos_);
    terminated = end != std::string::npos;
    if (!terminated) end = data_.size();
    rec.assign(data_, pos_, end - pos_);
    // An unterminated tail is returned with terminated false and pos_ at the end, so the next call
    // returns false.
    pos_ = terminated ? end + 1 : end;
    return true;
}

PersistStream& PersistStream::input(std::vector<std::string>& l) {
    std::string rec;
    bool terminated;
    while (nextRecord(rec, terminated) && terminated) l.push_back(rec);
    return *this;
}

PersistStream& PersistStream::input(std::map<std::string, std::string>& m) {
    std::string key, value;
    bool terminated;
    while (nextRecord(key, terminated) && terminated) {
        // A key whose value record is missing gets an empty value, and an unterminated value is
        // still taken: "k\0v" maps k to v.
        if (!nextRecord(value, terminated)) value.clear();
        m[key] = value;
    }
    return *this;
}

PersistStream& PersistStream::input(std::map<std::string, ServletParamInfo>& m) {
    std::string name, rec;
    bool terminated;
    while (nextRecord(name, terminated) && terminated) {
        // Reading stops at the first malformed pair (value missing, empty, or not starting with 1
        // or 0); the pairs before it stay merged into m.
        if (!nextRecord(rec, terminated) || rec.empty() || (rec[0] != '1' && rec[0] != '0')) break;
        // operator[] keeps an existing entry's other fields, display among them, so whether the
        // value is printed follows the entry already in the map.
        ServletParamInfo& p = m[name];
        p.set = rec[0] == '1';
        p.value = rec.substr(1);
        std::cerr << kDashes << "\nReading ParamName: " << name << "\nReading Set      : " << (p.set ? 1 : 0) << "\n";
        if (p.display) std::cerr << "Reading Value    : " << p.value << "\n";
        std::cerr << std::flush;
    }
    return *this;
}

PersistStream& PersistStream::output(const std::vector<std::string>& l) {
    for (const auto& s : l) appendRecord(data_, s);
    return *this;
}

PersistStream& PersistStream::output(const std::map<std::string, std::string>& m) {
    for (const auto& [key, value] : m) {
        appendRecord(data_, key);
        appendRecord(data_, value);
    }
    return *this;
}

PersistStream& PersistStream::output(const std::map<std::string, ServletParamInfo>& m) {
    // Any store that writes a parameter map is committed with mode 0600, even when other records
    // were written to it first.
    private_ = true;
    for (const auto& [name, p] : m) {
        appendRecord(data_, name);
        // Flag and value share one record: set true with value "abc" writes "1abc".
        appendRecord(data_, (p.set ? "1" : "0") + p.value);
        std::cerr << kDashes << "\nWriting ParamName: " << name << "\nWriting Set      : " << (p.set ? 1 : 0) << "\n";
        if (p.display) std::cerr << "Writing Value    : " << p.value << "\n";
        std::cerr << std::flush;
    }
    return *this;
}

PersistStream& operator>>(PersistStream& p, std::vector<std::string>& l) { return p.input(l); }
PersistStream& operator>>(PersistStream& p, std::map<std::string, std::string>& m) { return p.input(m); }
PersistStream& operator>>(PersistStream& p, std::map<std::string, ServletParamInfo>& m) { return p.input(m); }
PersistStream& operator<<(PersistStream& p, const std::vector<std::string>& l) { return p.output(l); }
PersistStream& operator<<(PersistStream& p, const std::map<std::string, std::string>& m) { return p.output(m); }
PersistStream& operator<<(PersistStream& p, const std::map<std::string, ServletParamInfo>& m) { return p.output(m); }
