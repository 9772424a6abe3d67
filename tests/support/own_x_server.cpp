/*
 * Starts a private Xvfb, checks with xdotool that the right server answers, and runs a test again
 * on it in a child process. Every xdotool call goes through one fork-and-exec helper that captures
 * output in a temporary file. The server object owns its process: an empty display name means that
 * no server was reached, and the destructor stops the one that was.
 */
#include "support/own_x_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/child_test.h"
#include "support/test_env.h"

int run_tool(const std::vector<std::string> &args, const std::string &display, std::string *output) {
    // The pid keeps test processes running side by side from sharing a file. The name is built
    // before the fork, so parent and child agree on it.
    std::string out_path = test_temp_root() + "/tool_output." + std::to_string(getpid());
    pid_t pid = fork();
    if (pid == 0) {
        if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        if (!freopen(output ? out_path.c_str() : "/dev/null", "w", stdout)) _exit(126);
        if (!freopen("/dev/null", "w", stderr)) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    // Waits without a time limit, so the tool has to end by itself.
    if (waitpid(pid, &status, 0) != pid) return -1;
    if (output) *output = test_read_file(out_path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool x_window_find(const std::string &display, std::string *window) {
    window->clear();
    // The anchors leave out longer titles, such as "Kestrune test" of the shared GL window.
    bool found = run_tool({"xdotool", "search", "--sync", "--name", "^Kestrune$"}, display, window) == 0;
    // One id a line: the first is the game's only window.
    *window = window->substr(0, window->find('\n'));
    while (!window->empty() && window->back() == ' ') window->pop_back();
    return found && !window->empty();
}

OwnXServer::OwnXServer(int width, int height, const std::string &fbdir) {
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string geometry_line = std::to_string(width) + " " + std::to_string(height);
    for (int attempt = 0; attempt < 6 && display.empty(); attempt++) {
        // Numbers run from 300 to 899. Pid 1000 tries :700 first, then :801, so processes with
        // neighbouring pids start seven apart.
        std::string name = ":" + std::to_string(300 + (getpid() * 7 + attempt * 101) % 600);
        pid = fork();
        if (pid == 0) {
            if (!freopen("/dev/null", "w", stderr)) _exit(126);
            std::vector<const char *> argv = {"Xvfb", name.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                                              "-noreset"};
            if (!fbdir.empty()) argv.insert(argv.end(), {"-fbdir", fbdir.c_str()});
            argv.push_back(nullptr);
            execvp("Xvfb", const_cast<char **>(argv.data()));
            _exit(127);
        }
        if (pid < 0) return;
        // Fifty tries with 100 ms between them give the server at least five seconds to come up.
        for (int wait = 0; wait < 50; wait++) {
            std::string geometry;
            // A foreign server that already holds this number would answer too, but with its own
            // size, so the output has to begin with the size asked for.
            if (run_tool({"xdotool", "getdisplaygeometry"}, name, &geometry) == 0 &&
                geometry.rfind(geometry_line, 0) == 0) {
                display = name;
                break;
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid) break;  // it did not start: another number
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (display.empty()) stop();
    }
}

void OwnXServer::stop() {
    // Lets the destructor follow an earlier stop. The guard matters, because kill with -1 would
    // signal every process this user may signal.
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

int run_test_on_own_display(const char *filter) {
    OwnXServer server;
    if (server.display.empty()) return -1;
    // Set in this process because the child inherits it at the fork; it is taken away again once
    // the child has ended. The server object lives until the return, so the display outlasts the
    // child.
    setenv("KS_OWN_DISPLAY", "1", 1);
    // The child takes the server's display through the variable it is given.
    int status = child_test_run(filter, "DISPLAY", server.display, 120);
    unsetenv("KS_OWN_DISPLAY");
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
