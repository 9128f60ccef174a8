#include <gtest/gtest.h>

#include <vector>

#include "TickLog.hpp"

using corvel::tools::Tick;
using corvel::tools::TickLog;

namespace {

std::vector<double> timesOf(const std::vector<Tick>& ticks) {
    std::vector<double> times;
    for (const auto& tick : ticks) {
        times.push_back(tick.time);
    }
    return times;
}

Tick tickAt(int number) {
    Tick tick;
    tick.time = number;  // the tick's number, 1 for the first
    tick.wallContacts = static_cast<std::uint64_t>(number / 3);
    return tick;
}

}  // namespace

TEST(TickLog, ThinsALongRunToEvenlySpacedFramesAndAlwaysKeepsTheLast) {
    struct Row {
        int ticks;
        std::vector<double> frames;
        std::size_t stride;
    };
    // At most 4 frames: the record halves whenever a fifth would be kept.
    const Row rows[] = {
        {0, {}, 1},          {3, {1, 2, 3}, 1},           {4, {1, 2, 3, 4}, 1},
        {5, {2, 4, 5}, 2},   {8, {2, 4, 6, 8}, 2},        {9, {2, 4, 6, 8, 9}, 2},
        {10, {4, 8, 10}, 4}, {17, {4, 8, 12, 16, 17}, 4}, {40, {16, 32, 40}, 16},
    };
    for (const auto& row : rows) {
        TickLog log(TickLog::kKeepAll, 4);
        for (int i = 1; i <= row.ticks; ++i) {
            log.add(tickAt(i));
        }
        EXPECT_EQ(timesOf(log.frames()), row.frames) << row.ticks;
        EXPECT_EQ(log.stride(), row.stride) << row.ticks;
        EXPECT_EQ(log.count(), static_cast<std::uint64_t>(row.ticks));
        EXPECT_EQ(log.recent().size(), static_cast<std::size_t>(row.ticks));
        // Wall contacts are counted from the start, so a thinned frame still shows those made
        // between it and the frame before.
        if (row.ticks > 0) {
            EXPECT_EQ(log.frames().back().wallContacts, static_cast<std::uint64_t>(row.ticks / 3));
        }
    }
}

TEST(TickLog, KeepsTheNewestTicksAsAskedAndNoneWhenAskedForNone) {
    TickLog newest(3, 100);
    TickLog none(0, 100);
    for (int i = 1; i <= 10; ++i) {
        newest.add(tickAt(i));
        none.add(tickAt(i));
    }
    EXPECT_EQ(timesOf({newest.recent().begin(), newest.recent().end()}),
              (std::vector<double>{8, 9, 10}));
    EXPECT_TRUE(none.recent().empty());
    EXPECT_EQ(none.frames().size(), 10U);  // the pictures' record is kept either way
    newest.keep(1);
    EXPECT_EQ(timesOf({newest.recent().begin(), newest.recent().end()}), (std::vector<double>{10}));
}
