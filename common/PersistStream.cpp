#include "PersistStream.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string directoryOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool writeFully(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

mode_t sharedFileMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

void appendRecord(std::string& buf, const std::string& text) {
    buf += text;
    buf += '\0';
}

const std::string kDashes(41, '-');

}  // namespace

PersistStream::PersistStream(std::string name, std::ios::openmode m) : fileName(std::move(name)), mode(m) {
    open();
}

PersistStream::~PersistStream() {
    if (!writing() || committed_) return;
    try {
        commit();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
    }
}

void PersistStream::open() {
    if (writing()) {
        // Nothing is written until close(): only check that the directory
        // takes a new file, so that an unwritable place fails here as before.
        if (access(directoryOf(fileName).c_str(), W_OK | X_OK) != 0)
            throw std::runtime_error("PersistStream::PersistStream() - failed to open " + fileName);
        data_.clear();
        committed_ = false;
        opened_ = true;
        return;
    }
    // A directory opens like a file but reads as empty: refuse it, so that a
    // caller falls back as for any store it cannot open.
    struct stat st;
    std::ifstream in(fileName, std::ios::binary);
    if (!in || stat(fileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        throw std::runtime_error("PersistStream::PersistStream() - failed to open " + fileName);
    data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    pos_ = 0;
    opened_ = true;
}

void PersistStream::close() {
    if (writing() && !committed_) commit();
}

void PersistStream::commit() {
    committed_ = true;
    // The temporary file sits in the target's directory so that the rename
    // is atomic; its name never looks like a specification or phase file.
    std::string tmpl = directoryOf(fileName) + "/.persist-XXXXXX";
    std::vector<char> path(tmpl.begin(), tmpl.end());
    path.push_back('\0');
    int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("PersistStream::PersistStream() - failed to open " + fileName + ": " +
                                 std::strerror(errno));
    bool ok = fchmod(fd, private_ ? 0600 : sharedFileMode()) == 0 && writeFully(fd, data_);
    int savedErrno = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && std::rename(path.data(), fileName.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        unlink(path.data());
        throw std::runtime_error("PersistStream::close() - failed to write " + fileName + ": " +
                                 std::strerror(savedErrno));
    }
}

bool PersistStream::nextRecord(std::string& rec, bool& terminated) {
    if (pos_ >= data_.size()) return false;
    size_t end = data_.find('\0', pos_);
    terminated = end != std::string::npos;
    if (!terminated) end = data_.size();
    rec.assign(data_, pos_, end - pos_);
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
        if (!nextRecord(value, terminated)) value.clear();
        m[key] = value;
    }
    return *this;
}

PersistStream& PersistStream::input(std::map<std::string, ServletParamInfo>& m) {
    std::string name, rec;
    bool terminated;
    while (nextRecord(name, terminated) && terminated) {
        if (!nextRecord(rec, terminated) || rec.empty() || (rec[0] != '1' && rec[0] != '0')) break;
        ServletParamInfo& p = m[name];
        p.set = rec[0] == '1';
        p.value = rec.substr(1);
        std::cerr << kDashes << "\nReading ParamName: " << name << "\nReading Set      : " << (p.set ? 1 : 0)
                  << "\n";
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
    private_ = true;
    for (const auto& [name, p] : m) {
        appendRecord(data_, name);
        appendRecord(data_, (p.set ? "1" : "0") + p.value);
        std::cerr << kDashes << "\nWriting ParamName: " << name << "\nWriting Set      : " << (p.set ? 1 : 0)
                  << "\n";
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
PersistStream& operator<<(PersistStream& p, const std::map<std::string, ServletParamInfo>& m) {
    return p.output(m);
}
