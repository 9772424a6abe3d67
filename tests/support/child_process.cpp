/*
 * Starts the staged game as a child and polls for two things: its end and a text in its log. The
 * fork helper returns at once with the pid, which the caller then passes to one of the two
 * waiters. Whichever waiter sees the child end also reaps it, so that pid must not be waited for
 * again.
 */
#include "support/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/test_env.h"

pid_t child_start_game(const std::string &xdg, const std::string &display, const std::vector<std::string> &args,
                       int stdout_fd) {
    std::string exe = std::string(test_stage_dir()) + "/kestrune";
    pid_t pid = fork();
    if (pid == 0) {
        if (stdout_fd >= 0 && dup2(stdout_fd, 1) < 0) _exit(126);
        setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        setenv("HOME", (xdg + "/home").c_str(), 1);
        setenv("KS_HOME", test_stage_dir(), 1);
        setenv("DISPLAY", display.c_str(), 1);
        // A driver chosen for the test process would otherwise be inherited and keep the game off
        // the given display.
        unsetenv("SDL_VIDEODRIVER");
        std::vector<char *> argv = {const_cast<char *>(exe.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

bool child_wait_until(pid_t pid, double seconds, int *status) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    for (;;) {
        // Polled before the clock is checked, so even a wait of 0 seconds notices a child that has
        // already ended.
        if (waitpid(pid, status, WNOHANG) == pid) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int child_wait_exit(pid_t pid, double seconds) {
    int status = 0;
    if (child_wait_until(pid, seconds, &status)) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    kill(pid, SIGKILL);
    // Collects the killed child, which would otherwise stay a zombie.
    waitpid(pid, &status, 0);
    return -1;
}

size_t text_count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    // Moving on by one character lets matches overlap: "aa" is found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

bool file_wait_for(const std::string &path, const std::string &text, double seconds, size_t times) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    while (std::chrono::steady_clock::now() < until) {
        if (text_count_of(test_read_file(path), text) >= times) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}
