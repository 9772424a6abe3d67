#include <gtest/gtest.h>

#include "platform/platform.h"

static uint32_t fake_ms = 0;
static int fake_reads = 0;
static uint32_t ticking_clock() {
    fake_reads++;
    return fake_ms++;
}
static uint32_t still_clock() { return fake_ms; }

TEST(Clock, MillisecondsBecomeSecondsAndMicroseconds) {
    struct Case { uint32_t ms; int s, us; };
    const Case cases[] = {{0, 0, 0}, {999, 0, 999000}, {1000, 1, 0}, {4294967295u, 4294967, 295000}};
    for (const Case &c : cases) {
        fake_ms = c.ms;
        time_set_source(still_clock);
        int s = -1, us = -1;
        EXPECT_EQ(time_now(&s, &us), 1);
        EXPECT_EQ(s, c.s);
        EXPECT_EQ(us, c.us);
    }
    time_set_source(nullptr);
}

TEST(Clock, NotLaterComparesWithWrapping) {
    struct Case { int as, aus, bs, bus; bool not_later; };
    const Case cases[] = {
        {5, 0, 5, 0, true},
        {5, 1000, 5, 0, false},
        {4, 999000, 5, 0, true},
        {6, 0, 5, 999000, false},
        {0x7fffffff, 0, int(0x80000000u), 0, true},  // across the wrap
        {int(0x80000000u), 0, 0x7fffffff, 0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(time_not_later(c.as, c.aus, c.bs, c.bus), c.not_later) << c.as << "." << c.aus;
}

TEST(Clock, SleepWaitsUntilTheClockReachesTheTarget) {
    // Each reading advances the fake clock by 1 ms, so the yield loop must see
    // the target pass: 0.5 ms after a start stamped at whole milliseconds.
    fake_ms = 1000;
    fake_reads = 0;
    time_set_source(ticking_clock);
    time_sleep(0, 500);
    EXPECT_GE(fake_ms, 1002u);
    fake_ms = 999;
    fake_reads = 0;
    time_sleep(0, 3000);  // start 0.999 s, target 1.002 s: the carry into seconds
    EXPECT_EQ(fake_ms, 1003u);
    time_set_source(nullptr);
}

TEST(Clock, SleepOnTheSystemClockLastsAtLeastTheDuration) {
    int s0, us0, s1, us1;
    time_now(&s0, &us0);
    time_sleep(0, 20000);
    time_now(&s1, &us1);
    double elapsed = (s1 - s0) + (us1 - us0) * 1e-6;
    EXPECT_GE(elapsed, 0.020 - 1e-9);
}
