#include <gtest/gtest.h>

#include <cmath>

#include "sim/sim_math.h"

TEST(SimClamp, HoldsInsideTheRangeAndNanReadsAsZero) {
    struct Case {
        float v, lo, hi, want;
    };
    const Case cases[] = {
        {0.5f, 0, 1, 0.5f}, {-3, 0, 1, 0}, {7, 0, 1, 1},
        {NAN, -1, 1, 0},      // a NaN steer or force is neutral, not full lock at the low end
        {NAN, 1, 10, 1},      // 0 held inside a range above it
        {NAN, -10, -2, -2},
        {INFINITY, -5, 5, 5}, {-INFINITY, -5, 5, -5},
    };
    for (const Case &c : cases) EXPECT_EQ(sim_clamp(c.v, c.lo, c.hi), c.want) << c.v << " in " << c.lo << ".." << c.hi;
}
