// Entry of every test program: points HOME, XDG_DATA_HOME and KS_HOME at fresh
// folders before any test runs, and keeps sound off the (absent) sound card.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_env.h"

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    const std::string &root = test_temp_root();
    std::string home = test_make_dir("home");
    std::string data = test_make_dir("xdg");
    std::string ks = test_make_dir("kshome");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("KS_HOME", ks.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    unsetenv("QELT_LOGFILE");
    unsetenv("QELT_OPTIONS");
    int status = RUN_ALL_TESTS();
    std::error_code ignored;
    if (root.rfind("/tmp/kstest.", 0) == 0) std::filesystem::remove_all(root, ignored);
    return status;
}
