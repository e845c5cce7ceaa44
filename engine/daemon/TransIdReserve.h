// Keeps transaction ids unique across runs of the engine over one
// persistence tree.
//
// An id is "<count>-<pid>". Within a run the shared counter makes the count
// unique, but the counter starts again at every start, and process ids
// repeat (a fresh container hands out the same ones again). So each run's
// counts start past every count an earlier run may have handed out: its
// base, the larger of
//   - the highest count that a phase file in InProgress, Failed or
//     AuditTrail carries (a tree written before the reserve existed, or
//     restored from elsewhere), and
//   - the reserve file (EngineFiles::idReservePath): the count up to which
//     earlier runs may have handed ids out. Without it an id would repeat
//     whenever its files are gone (the audit trail off removes completed
//     transactions' files).
//
// The reserve runs ahead of the ids. Every forked request takes at most one
// count, so no count passes base + forks; the daemon rewrites the reserve
// (whole, through AtomicFile) before the fork that comes within half a
// stride of it, once per kStride / 2 requests. No other request reads or
// writes anything for it, and request children do not see this object.
//
// A reserve that cannot be written is logged and the engine goes on: ids
// stay unique within the run, and the next start still sees every phase
// file. The count last written stays the one compared with, so every
// request after a failed write tries again until one succeeds (a full disk
// that frees up must not leave thousands of ids past the stored count).
// Owned by the daemon; one object per daemon; holds no descriptor.
#pragma once

#include <string>

class TransIdReserve {
public:
    // How far ahead of the last forked request the reserve is written.
    static constexpr double kStride = 4096;

    // Reads the tree and the reserve, and writes the first reserve.
    explicit TransIdReserve(const std::string& persistDir);

    // The count after which this run's ids begin.
    double base() const { return base_; }

    // Call before each request child is forked.
    void beforeFork() {
        forks_ += 1;
        if (base_ + forks_ > reserved_ - kStride / 2) extend();
    }

    // The highest count of a phase file name in the three areas; 0 when
    // there is none. Areas that cannot be read count as empty.
    static double highestOnDisk(const std::string& persistDir);
    // The count the reserve file holds; 0 when it is missing or unreadable.
    static double stored(const std::string& persistDir);

private:
    void extend();

    std::string persistDir_;
    double base_ = 0;
    double forks_ = 0;
    double reserved_ = 0;
};
