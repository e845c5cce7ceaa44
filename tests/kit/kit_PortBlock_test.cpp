#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <set>
#include <thread>
#include <unistd.h>

#include "Forked.h"
#include "PortBlock.h"
#include "RawListener.h"

TEST(PortBlock, BlocksHeldAtOnceNeverOverlap) {
    // Blocks held at the same time by one process and by several others.
    PortBlock a, b(45);
    EXPECT_EQ(a.size(), PortBlock::unit);
    EXPECT_EQ(b.size(), 3 * PortBlock::unit);
    std::vector<std::pair<int, int>> ranges{{a.base(), a.base() + a.size()}, {b.base(), b.base() + b.size()}};
    // Each child holds its block until every child holds one: a child
    // reports its claim on `claimed`, and `release` reaches its end once
    // the parent has seen them all.
    int claimed[2], release[2];
    ASSERT_EQ(pipe(claimed), 0);
    ASSERT_EQ(pipe(release), 0);
    std::vector<std::unique_ptr<Forked>> children;
    for (int i = 0; i < 4; ++i)
        children.push_back(std::make_unique<Forked>([&] {
            close(release[1]);
            PortBlock p;
            (void)!write(claimed[1], "c", 1);
            char byte;
            (void)!read(release[0], &byte, 1);
            return std::to_string(p.base());
        }));
    close(claimed[1]);
    std::string claims;
    pollfd ready{claimed[0], POLLIN, 0};
    char byte;
    while (claims.size() < children.size() && poll(&ready, 1, 10000) == 1 && read(claimed[0], &byte, 1) == 1)
        claims += byte;
    EXPECT_EQ(claims.size(), children.size());
    close(claimed[0]);
    close(release[1]);
    close(release[0]);
    for (auto& c : children) {
        int base = std::stoi(c->wait().result);
        ranges.push_back({base, base + PortBlock::unit});
    }
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i) EXPECT_LE(ranges[i - 1].second, ranges[i].first);
}

TEST(PortBlock, EveryPortCanBeListenedOn) {
    PortBlock p;
    for (int i = 0; i < p.size(); ++i) EXPECT_NO_THROW(RawListener l(p.port(i))) << p.port(i);
}
