/*
 * Thin wrappers over POSIX file calls and streams. read() and records() return empty results
 * instead of throwing, while write() and list() throw std::runtime_error with the errno text.
 * records() and recordMap() decode files of zero-terminated strings, and regularFiles() filters
 * what list() returns.
 */
#include "Files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

std::string Files::read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open yields no characters, so a missing or unreadable file reads as
    // empty.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The mode is set through the descriptor, before the bytes: a program that
// takes the file away as soon as it appears (a poller, a held call) leaves
// nothing to fail here.
void Files::write(const std::string& path, const std::string& bytes, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("Files::write: cannot write " + path + ": " + strerror(errno));
    // fchmod applies the exact mode even when the file already existed or the umask cleared bits,
    // because open's mode only affects a newly created file.
    bool written = fchmod(fd, mode) == 0;
    for (size_t done = 0; written && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += static_cast<size_t>(n);
    }
    // errno is saved before close() can overwrite it; a close failure is reported only when every
    // write succeeded, so the first error wins.
    const int error = errno;
    if (::close(fd) != 0 && written)
        throw std::runtime_error("Files::write: cannot write " + path + ": " + strerror(errno));
    if (!written) throw std::runtime_error("Files::write: cannot write " + path + ": " + strerror(error));
}

bool Files::exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int Files::mode(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    // 07777 keeps the permission bits plus set-user-id, set-group-id and sticky, and drops the
    // file type.
    return static_cast<int>(st.st_mode & 07777);
}

std::vector<std::string> Files::list(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) throw std::runtime_error("Files::list: cannot open " + dir);
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> Files::records(const std::string& path) {
    std::vector<std::string> out;
    std::string bytes = read(path);
    size_t start = 0;
    // For the bytes a\0b\0c this yields a and b; c has no terminator.
    for (size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
        out.push_back(bytes.substr(start, end - start));
    return out;
}

std::map<std::string, std::string> Files::recordMap(const std::string& path) {
    std::map<std::string, std::string> m;
    std::vector<std::string> r = records(path);
    // An odd trailing key is dropped; a repeated key keeps its last value.
    for (size_t i = 0; i + 1 < r.size(); i += 2) m[r[i]] = r[i + 1];
    return m;
}

std::vector<std::string> Files::regularFiles(const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& name : list(dir)) {
        struct stat st;
        // lstat rather than stat, so a symbolic link is excluded even when it points to a regular
        // file.
        if (lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(name);
    }
    return out;
}
