// Every file a target's game code opens, looks at or lists while
// fuzz_watching is set must lie inside the data folders: the C library's
// opening, status and listing calls are replaced here (include this header
// in one file of a target only). A path is refused when its text climbs out
// with "..", when it does not begin with a data folder, or when the place it
// leads to, links followed, lies outside them.
#pragma once

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string>
#include <sys/stat.h>

#include "engine/datafile.h"
#include "fuzz/fuzz_checks.h"

static bool fuzz_watching = false;

static bool fuzz_below_data_folder(const char *path) {
    for (int i = 0; const char *folder = datadir_get(i); i++)
        if (std::strncmp(path, folder, std::strlen(folder)) == 0) return true;
    // A data folder itself, named without its last "/".
    for (int i = 0; const char *folder = datadir_get(i); i++) {
        size_t n = std::strlen(folder);
        if (n > 1 && std::strncmp(path, folder, n - 1) == 0 && path[n - 1] == 0) return true;
    }
    return false;
}

static bool fuzz_climbs(const char *path) {
    for (const char *part = path; *part;) {
        const char *end = std::strchr(part, '/');
        size_t n = end ? size_t(end - part) : std::strlen(part);
        if (n == 2 && part[0] == '.' && part[1] == '.') return true;
        if (!end) break;
        part = end + 1;
    }
    return false;
}

// Below one of the data folders, with no ".." part anywhere, and (when it
// exists) with its links leading nowhere else.
static bool fuzz_inside_data_folders(const char *path) {
    if (!path || fuzz_climbs(path) || !fuzz_below_data_folder(path)) return false;
    char real[PATH_MAX];
    if (!realpath(path, real)) return true;  // nothing there to read
    return fuzz_below_data_folder(real);
}

// The log goes to the file fuzz_setup names for it.
static bool fuzz_is_log(const char *path) {
    const char *log = getenv("KS_FUZZ_LOG");
    return path && (std::strcmp(path, "/dev/null") == 0 || (log && std::strcmp(path, log) == 0));
}

// Told of every path opened or looked at, from any thread, while set.
static void (*fuzz_open_seen)(const char *path) = nullptr;

static void fuzz_check_open(const char *path) {
    if (fuzz_open_seen && path) fuzz_open_seen(path);
    if (!fuzz_watching || fuzz_inside_data_folders(path) || fuzz_is_log(path)) return;
    fuzz_watching = false;  // the fuzzer writes the input out next
    fprintf(stderr, "opened outside the data folders: %s\n", path);
    fuzz_require(false, "a file outside the data folders was opened");
}

extern "C" FILE *fopen(const char *path, const char *mode) {
    static auto real = reinterpret_cast<FILE *(*)(const char *, const char *)>(dlsym(RTLD_NEXT, "fopen"));
    fuzz_check_open(path);
    return real(path, mode);
}

extern "C" FILE *fopen64(const char *path, const char *mode) {
    static auto real = reinterpret_cast<FILE *(*)(const char *, const char *)>(dlsym(RTLD_NEXT, "fopen64"));
    fuzz_check_open(path);
    return real(path, mode);
}

extern "C" int open(const char *path, int flags, ...) {
    static auto real = reinterpret_cast<int (*)(const char *, int, ...)>(dlsym(RTLD_NEXT, "open"));
    va_list args;
    va_start(args, flags);
    int mode = (flags & O_CREAT) ? va_arg(args, int) : 0;
    va_end(args);
    fuzz_check_open(path);
    return real(path, flags, mode);
}

extern "C" DIR *opendir(const char *path) {
    static auto real = reinterpret_cast<DIR *(*)(const char *)>(dlsym(RTLD_NEXT, "opendir"));
    fuzz_check_open(path);
    return real(path);
}

// Files are looked at before they are opened (only regular files are
// read), and a look counts as an open by its place: a path is caught
// whether or not something lies at its end. A link may be looked at where
// it lies, in a folder inside the data folders; only reading through it to
// a place elsewhere is a fault.
static void fuzz_check_look(const char *path) {
    if (!fuzz_watching || fuzz_is_log(path)) return;
    std::string at = path ? path : "";
    size_t slash = at.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : at.substr(0, slash);
    if (path && !fuzz_climbs(path) && fuzz_below_data_folder(path) &&
        (folder.empty() || fuzz_inside_data_folders(folder.c_str())))
        return;
    fuzz_watching = false;
    fprintf(stderr, "looked at outside the data folders: %s\n", path ? path : "(null)");
    fuzz_require(false, "a file outside the data folders was looked at");
}

extern "C" int stat(const char *path, struct stat *out) {
    static auto real = reinterpret_cast<int (*)(const char *, struct stat *)>(dlsym(RTLD_NEXT, "stat"));
    fuzz_check_look(path);
    return real(path, out);
}

extern "C" int stat64(const char *path, struct stat64 *out) {
    static auto real = reinterpret_cast<int (*)(const char *, struct stat64 *)>(dlsym(RTLD_NEXT, "stat64"));
    fuzz_check_look(path);
    return real(path, out);
}

extern "C" int lstat(const char *path, struct stat *out) {
    static auto real = reinterpret_cast<int (*)(const char *, struct stat *)>(dlsym(RTLD_NEXT, "lstat"));
    fuzz_check_look(path);
    return real(path, out);
}

extern "C" int lstat64(const char *path, struct stat64 *out) {
    static auto real = reinterpret_cast<int (*)(const char *, struct stat64 *)>(dlsym(RTLD_NEXT, "lstat64"));
    fuzz_check_look(path);
    return real(path, out);
}
