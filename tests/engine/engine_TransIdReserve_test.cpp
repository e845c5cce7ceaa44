// Where a run's transaction ids begin: past every id on disk and past the
// reserve that earlier runs left, and the reserve kept ahead of the
// requests as they are forked.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <string>
#include <vector>

#include "Files.h"
#include "TempTree.h"
#include "daemon/TransIdReserve.h"
#include "model/EngineFiles.h"

namespace {

double reserveIn(const TempTree& tree) {
    return std::strtod(Files::read(tree.persist() + "/TransIdReserve").c_str(), nullptr);
}

// While it lives no file of this process may grow, as on a full disk: a
// write fails with EFBIG (the signal it would raise is ignored), and files
// already there keep their bytes.
class NoFileMayGrow {
public:
    NoFileMayGrow() {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit none = saved_;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &none);
        savedSignal_ = signal(SIGXFSZ, SIG_IGN);
    }
    ~NoFileMayGrow() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, savedSignal_);
    }
    NoFileMayGrow(const NoFileMayGrow&) = delete;
    NoFileMayGrow& operator=(const NoFileMayGrow&) = delete;

private:
    rlimit saved_{};
    sighandler_t savedSignal_ = SIG_DFL;
};

TEST(TransIdReserve, ARunCountsPastEveryIdOnDiskAndPastTheReserve) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // relative to the persistence tree
        const char* reserve;             // nullptr: no reserve file
        double base;
    };
    const std::vector<Case> cases = {
        {"empty tree", {}, nullptr, 0},
        {"each area counts", {"InProgress/3-77-0.prs", "Failed/17-4242-1.prs", "AuditTrail/12-1-0.prs"}, nullptr, 17},
        {"the audit trail alone", {"AuditTrail/123456789012-99999-3.prs"}, nullptr, 123456789012},
        {"names the engine does not write count for nothing",
         {"Failed/-0.prs", "Failed/99x-1-0.prs", "Failed/50-1-0.prs.bak", "Failed/.tmp-50-1", "Failed/60-1-00.prs",
          "InProgress/4-1-0.prs"},
         nullptr,
         4},
        {"the reserve runs ahead of the files", {"Failed/17-4242-1.prs"}, "4113\n", 4113},
        {"files past the reserve win", {"AuditTrail/5000-1-0.prs"}, "4113\n", 5000},
        {"a reserve that is no number counts for nothing", {"Failed/7-1-0.prs"}, "12abc\n", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        for (const std::string& f : c.files) Files::write(tree.persist() + "/" + f, "");
        if (c.reserve) Files::write(tree.persist() + "/TransIdReserve", c.reserve);
        TransIdReserve reserve(tree.persist());
        EXPECT_EQ(reserve.base(), c.base);
        EXPECT_EQ(reserveIn(tree), c.base + TransIdReserve::kStride);
    }
}

// Every forked request may take one count: the reserve on disk stays at
// least half a stride ahead of base + forks, and is rewritten only once
// per half stride.
TEST(TransIdReserve, TheReserveStaysAheadOfEveryForkedRequest) {
    TempTree tree;
    Files::write(tree.persist() + "/TransIdReserve", "100\n");
    TransIdReserve reserve(tree.persist());
    int writes = 0;
    double last = reserveIn(tree);
    const int forks = 3 * int(TransIdReserve::kStride);
    for (int f = 1; f <= forks; ++f) {
        reserve.beforeFork();
        double now = reserveIn(tree);
        if (now != last) ++writes;
        last = now;
        ASSERT_GE(now, 100 + f + TransIdReserve::kStride / 2) << "fork " << f;
    }
    EXPECT_EQ(writes, 5);  // at forks 2049, 4098, 6147, 8196 and 10245
    // The next run starts past all of them.
    EXPECT_GE(TransIdReserve(tree.persist()).base(), 100 + forks);
}

// A rewrite that fails keeps the count on disk as the one to stay ahead of,
// so every request tries again; once writes work, the very next request
// puts the reserve ahead of every id again.
TEST(TransIdReserve, AFailedRewriteIsTriedAgainAtTheNextRequest) {
    TempTree tree;
    Files::write(tree.persist() + "/TransIdReserve", "100\n");
    TransIdReserve reserve(tree.persist());
    const double stored = reserveIn(tree);
    int f = 0;
    {
        NoFileMayGrow fullDisk;
        // Past fork 2049, where the rewrite was due.
        while (f < int(TransIdReserve::kStride / 2) + 100) {
            reserve.beforeFork();
            ++f;
        }
        ASSERT_EQ(reserveIn(tree), stored);
    }
    for (int n = 0; n < int(TransIdReserve::kStride); ++n) {
        reserve.beforeFork();
        ++f;
        ASSERT_GE(reserveIn(tree), 100 + f + TransIdReserve::kStride / 2) << "fork " << f;
    }
}

}  // namespace
