/*
 * Finds a free block of ports by trying fixed-size slots of a port range in turn, starting at an
 * offset taken from the process id. A slot is held through one flock per unit on a lock file in a
 * shared directory, and it is kept only when every port in it also binds. claim() undoes its locks
 * on any failure, so lockFds_ holds only the winning block's descriptors. Closing them in
 * release() lets the block go.
 */
#include "PortBlock.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* lockDir = "/tmp/qv-portblocks";

// [low, high): ports below the ephemeral range, or above it if there is no
// room below.
std::pair<int, int> portRange() {
    int ephemeralLow = 32768, ephemeralHigh = 60999;
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    in >> ephemeralLow >> ephemeralHigh;
    // With the usual ephemeral start of 32768 this gives [20000, 32768). A range of under 200
    // ports moves above the ephemeral range instead, to [ephemeralHigh + 1, 65536).
    int low = 20000, high = std::min(40000, ephemeralLow);
    if (high - low < 10 * PortBlock::unit) {
        low = ephemeralHigh + 1;
        high = 65536;
    }
    return {low, high};
}

bool bindable(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    // SO_REUSEADDR lets a port with only leftover TIME_WAIT connections count as free.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

}  // namespace

PortBlock::PortBlock(int count) {
    // Rounds up to whole units: 45 ports take 3 units (60 ports), and 0 still takes 1.
    int units = std::max(1, (count + unit - 1) / unit);
    mkdir(lockDir, 0777);
    // Sticky and world-writable, so processes of any user can create lock files but cannot delete
    // another user's.
    chmod(lockDir, 01777);
    auto [low, high] = portRange();
    // The number of slot starts at which `units` units still fit: for [20000, 32768) and 3 units,
    // 638 - 3 + 1 = 636.
    int slots = (high - low) / unit - units + 1;
    if (slots <= 0) throw std::runtime_error("PortBlock: no port range available");
    // Start where other processes are unlikely to be, then walk every slot.
    int start = static_cast<int>(getpid()) % slots;
    for (int i = 0; i < slots; ++i) {
        int first = low + ((start + i) % slots) * unit;
        if (claim(first, units)) return;
    }
    throw std::runtime_error("PortBlock: every block of ports is taken");
}

PortBlock::~PortBlock() { release(); }

bool PortBlock::claim(int first, int units) {
    for (int u = 0; u < units; ++u) {
        std::string path = std::string(lockDir) + "/" + std::to_string(first + u * unit) + ".lock";
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        // LOCK_NB makes a unit held by another process fail at once instead of waiting.
        if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (fd >= 0) close(fd);
            release();
            return false;
        }
        lockFds_.push_back(fd);
    }
    for (int p = first; p < first + units * unit; ++p) {
        if (!bindable(p)) {
            release();
            return false;
        }
    }
    base_ = first;
    size_ = units * unit;
    return true;
}

void PortBlock::release() {
    for (int fd : lockFds_) close(fd);
    lockFds_.clear();
}
