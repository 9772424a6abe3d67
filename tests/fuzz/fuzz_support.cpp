#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/datafile.h"

static std::string temp_root;
static std::string data_dir;

static int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

static void remove_temp_root() {
    if (!temp_root.empty()) nftw(temp_root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

static void make_dirs(const std::string &path) {
    for (size_t i = 1; i <= path.size(); i++)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

void fuzz_setup() {
    if (!temp_root.empty()) return;
    char tmpl[] = "/tmp/ksfuzz.XXXXXX";
    const char *made = mkdtemp(tmpl);
    if (!made) {
        perror("mkdtemp");
        abort();
    }
    temp_root = made;
    atexit(remove_temp_root);
    data_dir = temp_root + "/data";
    make_dirs(data_dir);
    make_dirs(temp_root + "/xdg");
    make_dirs(temp_root + "/home");
    setenv("KS_HOME", data_dir.c_str(), 1);
    setenv("XDG_DATA_HOME", (temp_root + "/xdg").c_str(), 1);
    setenv("HOME", (temp_root + "/home").c_str(), 1);
    // KS_FUZZ_LOG keeps the log, to see what a saved input does.
    const char *keep = getenv("KS_FUZZ_LOG");
    setenv("QELT_LOGFILE", keep ? keep : "/dev/null", 1);
    datafile_reset();
}

const std::string &fuzz_data_dir() {
    fuzz_setup();
    return data_dir;
}

std::string fuzz_write_data_file(const char *name, const uint8_t *data, size_t size) {
    std::string path = fuzz_data_dir() + "/" + name;
    size_t slash = path.rfind('/');
    make_dirs(path.substr(0, slash));
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) {
        perror(path.c_str());
        abort();
    }
    datafile_reset();
    return path;
}

void fuzz_remove_data_file(const char *name) {
    remove((fuzz_data_dir() + "/" + name).c_str());
    datafile_reset();
}
