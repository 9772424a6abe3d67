// The track's lighting file.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/datafile.h"
#include "support/test_env.h"
#include "world/lighting.h"

// Only the direction may survive loading: [ 0 3 4 ] has length 5 and becomes 0, 0.6, 0.8. For 1e20
// the square is 1e40, beyond a float's limit of about 3.4e38, so a plain float length would be
// infinite.
TEST(Lighting, SunVectorOfAnyScaleBecomesItsDirection) {
    struct Case {
        const char *vector;
        float x, y, z;
    };
    const float d = 0.57735027f;  // 1 / sqrt(3)
    const Case cases[] = {
        {"[ 0 3 4 ]", 0, 0.6f, 0.8f},
        // Squares past the float range, and squares too small for it.
        {"[ 1e20 1e20 1e20 ]", d, d, d},
        {"[ -3e38 0 0 ]", -1, 0, 0},
        {"[ 1e-30 0 0 ]", 1, 0, 0},
        {"[ 0 -2e-40 0 ]", 0, -1, 0},
    };
    std::string home = getenv("KS_HOME");
    for (const Case &c : cases) {
        ASSERT_TRUE(test_write_file(home + "/sun/lighting", std::string("sun_vector ") + c.vector + "\n"));
        // Every case rewrites the same path, so the reset comes after the write and before the
        // load.
        datafile_reset();
        lighting_load("@sun/lighting");
        EXPECT_NEAR(sun_lighting[0], c.x, 1e-6) << c.vector;
        EXPECT_NEAR(sun_lighting[1], c.y, 1e-6) << c.vector;
        EXPECT_NEAR(sun_lighting[2], c.z, 1e-6) << c.vector;
    }
}
