// The log file and the library's own options from the environment.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

static const char log_configure_prefix[] = "QELT_LOGFILE=";

static std::mutex log_setup_lock;  // only the first line and log_close take it
static FILE *log_file = nullptr;
static bool log_set_up = false;
static bool log_close_registered = false;

static char last_error_text[1024] = "Unknown";

static void log_write_line(const char *format, va_list args) {
    FILE *file = log_file;
    if (!file) return;
    int seconds = 0, microseconds = 0;
    time_now(&seconds, &microseconds);
    unsigned total = unsigned(seconds);
    char prefix[48];
    int prefix_length = snprintf(prefix, sizeof prefix, "[%d:%02d:%02d.%02d] ", int(total / 3600),
                                 int(total / 60 % 60), int(total % 60), microseconds / 10000);

    // One buffer and one write per line, so lines from other threads never interleave.
    char stack_text[1024];
    va_list copy;
    va_copy(copy, args);
    int text_length = vsnprintf(stack_text, sizeof stack_text, format, copy);
    va_end(copy);
    if (text_length < 0) return;
    std::string line(prefix, size_t(prefix_length > 0 ? prefix_length : 0));
    if (size_t(text_length) < sizeof stack_text) {
        line.append(stack_text, size_t(text_length));
    } else {
        std::string big(size_t(text_length) + 1, '\0');
        vsnprintf(&big[0], big.size(), format, args);
        line.append(big.data(), size_t(text_length));
    }
    fwrite(line.data(), 1, line.size(), file);
    fflush(file);
}

// The game's own log lies in its home data folder, where tracks from
// anywhere are unpacked: a "lastlog.txt" there that is a link must not make
// the game empty and overwrite the file it names. The link itself is replaced
// by a new file; a pipe or device in its place (a pipe would hold the start
// on its open) gives no log.
static FILE *open_own_file(const char *path, bool append) {
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd = open(path, flags, 0666);
    if (fd < 0 && errno == ELOOP) {
        if (unlink(path) != 0) return nullptr;
        fd = open(path, flags | O_EXCL, 0666);
    }
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *file = fdopen(fd, append ? "a" : "w");
    if (!file) close(fd);
    return file;
}

// Opens the file named by path ("" or null: no log). ">>" appends, ">" is
// dropped. A path the player gave in the environment is opened as given
// (it may well be a link such as /dev/stderr); the game's own is opened by
// open_own_file.
static void log_open(const char *path, bool own) {
    if (!path || !*path) return;
    const char *mode = "w";
    if (strncmp(path, ">>", 2) == 0) {
        mode = "a";
        path += 2;
    } else if (path[0] == '>') {
        path += 1;
    }
    log_file = own ? open_own_file(path, mode[0] == 'a') : fopen(path, mode);
    if (!log_file) return;
    if (!log_close_registered) {
        atexit(log_close);
        log_close_registered = true;
    }
    log_printf("Logfile \"%s\" opened\n", path);
    log_printf("QELT 0.31\n");
}

int log_vprintf(const char *format, va_list args) {
    if (!format) return 0;
    if (!log_set_up) {
        std::lock_guard<std::mutex> guard(log_setup_lock);
        if (!log_set_up) {
            log_set_up = true;
            const char *env = getenv("QELT_LOGFILE");
            bool configuring = strncmp(format, log_configure_prefix, sizeof log_configure_prefix - 1) == 0;
            std::string path;
            if (env)
                path = env;
            else if (configuring)
                path = format + sizeof log_configure_prefix - 1;
            log_open(path.c_str(), !env);
            if (configuring) return 0;
        }
    }
    log_write_line(format, args);
    return 0;
}

int log_printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int result = log_vprintf(format, args);
    va_end(args);
    return result;
}

void log_error(const char *text) {
    if (!text) text = "";
    log_printf("Error: %s\n", text);
    snprintf(last_error_text, sizeof last_error_text, "%s", text);
}

const char *last_error_message() { return last_error_text; }

void log_close() {
    std::lock_guard<std::mutex> guard(log_setup_lock);
    if (log_file) fclose(log_file);
    log_file = nullptr;
}

void log_reset() {
    log_close();
    log_set_up = false;
}

// ---------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------

static std::string options_text;
static bool options_read = false;

static const char *option_value(const char *name) {
    if (!options_read) {
        const char *env = getenv("QELT_OPTIONS");
        options_text = env ? env : "";
        options_read = true;
    }
    char key[64];
    snprintf(key, sizeof key, "[%.60s:", name ? name : "");
    size_t at = options_text.find(key);
    if (at == std::string::npos) return nullptr;
    return options_text.c_str() + at + strlen(key);
}

int option_bool(const char *name, int default_value) {
    const char *value = option_value(name);
    if (!value) return default_value;
    if (strncmp(value, "yes]", 4) == 0 || strncmp(value, "on]", 3) == 0) return 1;
    if (strncmp(value, "no]", 3) == 0 || strncmp(value, "off]", 4) == 0) return 0;
    log_printf("unrecognized setting for %s\n", name);
    return default_value;
}

int option_int(const char *name, int default_value) {
    const char *value = option_value(name);
    if (!value) return default_value;
    const char *p = value;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') {
        log_printf("unrecognized setting for %s\n", name);
        return default_value;
    }
    long long number = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (number < 0x80000000LL) number = number * 10 + (*p - '0');
    }
    if (negative) number = -number;
    if (number > 0x7fffffffLL) number = 0x7fffffffLL;
    if (number < -0x80000000LL) number = -0x80000000LL;
    return int(number);
}

void options_reset() { options_read = false; }
