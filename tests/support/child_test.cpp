#include "support/child_test.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

int child_test_run(const char *filter, const char *env_name, const std::string &env_value, int seconds) {
    std::string arg = std::string("--gtest_filter=") + filter;
    pid_t pid = fork();
    if (pid == 0) {
        setenv(env_name, env_value.c_str(), 1);
        execl("/proc/self/exe", "test", arg.c_str(), (char *)nullptr);
        _exit(127);
    }
    if (pid < 0) return -1;
    int status = -1;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return status;
}
