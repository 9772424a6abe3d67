// The desktop shell: folders open through xdg-open, started directly so that
// no shell ever parses the path.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"

int shell_open_folder(const char *path) {
    if (!path || !*path) return 0;
    pid_t child = fork();
    if (child < 0) return 0;
    if (child == 0) {
        // A second fork leaves the browser to init, so no zombie is left behind.
        if (fork() == 0) {
            char *const argv[] = {const_cast<char *>("xdg-open"), const_cast<char *>(path), nullptr};
            execvp("xdg-open", argv);
            _exit(127);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return 1;
}
