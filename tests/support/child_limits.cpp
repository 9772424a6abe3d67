/*
 * Forks a child, puts a limit on its file system, then runs the test's callable there, so the
 * limit ends with the child. The two public functions differ in the setup they hand to the shared
 * fork-and-wait helper. A nonzero setup result becomes the exit code and the body is skipped.
 */
#include "support/child_limits.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

bool write_text(const char *path, const char *text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write(fd, text, strlen(text)) == ssize_t(strlen(text));
    close(fd);
    return ok;
}

// A mount namespace of the child's own, so the mount never reaches the host.
bool own_mount_namespace() {
    // A caller with the right to mount gets by with this; otherwise a new user namespace supplies
    // that right.
    if (unshare(CLONE_NEWNS) == 0) return true;
    // Read before unshare, because in a new user namespace without a map these calls return the
    // overflow ids.
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    char map[64];
    // Without privileges the kernel refuses a gid_map until setgroups is denied.
    write_text("/proc/self/setgroups", "deny");
    snprintf(map, sizeof map, "0 %u 1", unsigned(uid));
    if (!write_text("/proc/self/uid_map", map)) return false;
    snprintf(map, sizeof map, "0 %u 1", unsigned(gid));
    return write_text("/proc/self/gid_map", map);
}

int run_child(const std::function<int()> &prepare, const std::function<int()> &body) {
    // Output still buffered here would be copied into the child and could come out twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int ready = prepare();
        // _exit leaves the parent's atexit handlers and static destructors alone.
        if (ready != 0) _exit(ready);
        _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int run_with_small_disk(const std::string &folder, size_t bytes, const std::function<int()> &body) {
    mkdir(folder.c_str(), 0755);
    return run_child(
        [&] {
            if (!own_mount_namespace()) return child_limit_unavailable;
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return child_limit_unavailable;
            char options[64];
            snprintf(options, sizeof options, "size=%zu", bytes);
            if (mount("none", folder.c_str(), "tmpfs", 0, options) != 0) return child_limit_unavailable;
            return 0;
        },
        body);
}

int run_with_file_size_limit(size_t bytes, const std::function<int()> &body) {
    return run_child(
        [&] {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {rlim_t(bytes), rlim_t(bytes)};
            return setrlimit(RLIMIT_FSIZE, &limit) == 0 ? 0 : child_limit_unavailable;
        },
        body);
}
