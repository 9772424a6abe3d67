// Quitting on SIGINT and SIGTERM; surviving a closed standard output.
#include <csignal>

#include "platform/platform.h"

static volatile sig_atomic_t quit_signal = 0;

static void quit_signal_note(int) { quit_signal = 1; }

void quit_signals_install() {
    struct sigaction action = {};
    action.sa_handler = quit_signal_note;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Video frames go to standard output: a reader that goes away must fail the
    // write, not end the program.
    signal(SIGPIPE, SIG_IGN);
}

int quit_signal_received() { return quit_signal ? 1 : 0; }
