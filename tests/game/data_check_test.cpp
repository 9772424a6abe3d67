// The game refuses to start on a base archive whose first MiB was altered.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/child_process.h"
#include "support/test_env.h"

namespace {

// Runs the staged executable with its own data folders; the exit status, or
// -1 when it did not end within the time (it is killed).
int run_game(const std::string &xdg, const std::string &ks_home, const std::string &stderr_path) {
    std::string exe = std::string(test_stage_dir()) + "/kestrune";
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(stderr_path.c_str(), "w", stderr)) _exit(126);
        setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        setenv("HOME", (xdg + "/home").c_str(), 1);
        setenv("KS_HOME", ks_home.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);  // no message boxes: the text goes to standard error
        execl(exe.c_str(), exe.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (child_wait_until(pid, 30, &status)) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

}  // namespace

TEST(DataCheck, AChangedByteInTheFirstMibStopsTheGameWithStatusZero) {
    std::string archive = test_read_file(std::string(test_stage_dir()) + "/zzzz.saf");
    ASSERT_GT(archive.size(), 100u);
    size_t at = (archive.size() < 1048576 ? archive.size() : 1048576) - 1;  // the last byte still hashed
    archive[at] = char(archive[at] ^ 0x20);
    std::string data = test_make_dir("altered");
    ASSERT_TRUE(test_write_file(data + "/zzzz.saf", archive));
    std::string xdg = test_make_dir("altered_home");
    std::string err = xdg + "/stderr.txt";

    EXPECT_EQ(run_game(xdg, data, err), 0);
    std::string text = test_read_file(err);
    EXPECT_NE(text.find("Problem starting Kestrune"), std::string::npos) << text;
    EXPECT_NE(text.find("Can't find game data"), std::string::npos) << text;
    // The check points the log into the home folder first; nothing after it ran.
    std::string log = test_read_file(xdg + "/Kestrune/lastlog.txt");
    EXPECT_NE(log.find("QELT 0.31"), std::string::npos) << log;
    EXPECT_EQ(log.find("GL_VENDOR"), std::string::npos) << log;
    EXPECT_EQ(test_read_file(xdg + "/Kestrune/config"), "");
}
