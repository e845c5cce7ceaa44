#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <thread>

#include "Forked.h"
#include "PortBlock.h"
#include "RawListener.h"

TEST(PortBlock, BlocksHeldAtOnceNeverOverlap)
{
    // Blocks held at the same time by one process and by several others.
    PortBlock a, b(45);
    EXPECT_EQ(a.size(), PortBlock::unit);
    EXPECT_EQ(b.size(), 3 * PortBlock::unit);
    std::vector<std::pair<int, int>> ranges{{a.base(), a.base() + a.size()}, {b.base(), b.base() + b.size()}};
    std::vector<std::unique_ptr<Forked>> children;
    for (int i = 0; i < 4; ++i)
        children.push_back(std::make_unique<Forked>([] {
            PortBlock p;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return std::to_string(p.base());
        }));
    for (auto& c : children) {
        int base = std::stoi(c->wait().result);
        ranges.push_back({base, base + PortBlock::unit});
    }
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
        EXPECT_LE(ranges[i - 1].second, ranges[i].first);
}

TEST(PortBlock, EveryPortCanBeListenedOn)
{
    PortBlock p;
    for (int i = 0; i < p.size(); ++i)
        EXPECT_NO_THROW(RawListener l(p.port(i))) << p.port(i);
}
