/*
 * Checks that the staged kestrune is a regular file with its owner's execute bit set.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "support/test_env.h"

TEST(Stage, HoldsTheExecutable) {
    struct stat st;
    std::string exe = std::string(test_stage_dir()) + "/kestrune";
    // Must stop here on failure, since st is then left unfilled.
    ASSERT_EQ(stat(exe.c_str(), &st), 0) << exe;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(st.st_mode & S_IXUSR);
}
