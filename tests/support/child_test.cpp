/*
 * Runs one test again in a fresh copy of this program, and gives such a child the means to play
 * the whole game while recording its sound. The parent passes a value through one environment
 * variable and polls for the end. The child writes a config below XDG_DATA_HOME, so that variable
 * must be set before the game is started.
 */
#include "support/child_test.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/shared_state.h"
#include "game/main_loop.h"
#include "game/program.h"
#include "platform/platform.h"
#include "support/test_env.h"

int child_test_run(const char *filter, const char *env_name, const std::string &env_value, int seconds) {
    std::string arg = std::string("--gtest_filter=") + filter;
    pid_t pid = fork();
    if (pid == 0) {
        setenv(env_name, env_value.c_str(), 1);
        // This link names the running program itself, so no path is needed.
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
    // This is the raw wait status, not the exit code: an exit with 3 arrives as 768 and needs
    // WEXITSTATUS.
    return status;
}

int child_game_record_audio(const std::string &report, int human, const char *others, const FrameClock *clock) {
    setenv("KS_HOME", test_stage_dir(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const char *xdg = getenv("XDG_DATA_HOME");
    std::string config = "video_mode=Windowed\nxres=320\nyres=240\n";
    // With human 2 and others "Robot" this gives slot00=Robot, slot01=Robot, slot02=Human and so
    // on.
    for (int gate = 0; gate < rider_slot_count; gate++) {
        char line[32];
        snprintf(line, sizeof line, "slot%02d=%s\n", gate, gate == human ? "Human" : others);
        config += line;
    }
    if (!xdg || !test_write_file(std::string(xdg) + "/Kestrune/config", config)) return -1;
    // The clock has to be in place before program_main, which returns only when the program is
    // over.
    main_loop_set_clock(clock);
    std::string raw = report + ".raw";
    char *argv[] = {const_cast<char *>("kestrune"), const_cast<char *>("--record-audio"),
                    const_cast<char *>(raw.c_str()), nullptr};
    int status = program_main(3, argv);
    log_close();
    return status;
}
