// A run of consecutive TCP ports that no other test process holds while
// this object lives, so tests can run in parallel (ctest -j).
//
// Ports are handed out in units of 20 from a range below the kernel's
// ephemeral ports (so no client connection can be sitting on one); each unit
// is claimed with an flock on /tmp/qv-portblocks/<first port>.lock, held
// until destruction (or until the process, and any forked copy, ends), and
// every port of the run is checked to be bindable. The engine takes base()
// and its servlets the ports above it. Lock descriptors are close-on-exec.
#pragma once

#include <vector>

class PortBlock {
public:
    static constexpr int unit = 20;

    // At least `count` ports; throws std::runtime_error when none is free.
    explicit PortBlock(int count = unit);
    PortBlock(const PortBlock&) = delete;
    PortBlock& operator=(const PortBlock&) = delete;
    ~PortBlock();

    int base() const { return base_; }
    int size() const { return size_; }
    int port(int offset) const { return base_ + offset; }

private:
    bool claim(int first, int units);
    void release();

    int base_ = 0;
    int size_ = 0;
    std::vector<int> lockFds_;
};
