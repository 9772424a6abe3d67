/*
 * Gives the fuzz targets a throwaway folder tree, points the program's environment variables into
 * it, and writes, reads and compares files there. fuzz_setup makes the tree once and fills
 * temp_root and data_dir; the functions that build a path call it first, so their order of use
 * does not matter. Writing or removing a data file ends with datafile_reset, so the index does not
 * describe an earlier state. An exit handler deletes the tree, so it stays behind when a failed
 * check aborts.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/datafile.h"
#include "engine/stream.h"
#include "fuzz/fuzz_checks.h"
#include "platform/window_private.h"

static std::string temp_root;
static std::string data_dir;

static int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

static void remove_temp_root() {
    // FTW_DEPTH hands over a folder after its contents, as remove deletes only empty folders;
    // FTW_PHYS deletes a symbolic link itself instead of walking into what it points to.
    if (!temp_root.empty()) nftw(temp_root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// Makes each prefix that ends before a slash, then the whole: "/tmp/r/data" gives "/tmp", "/tmp/r"
// and "/tmp/r/data". Starting at 1 skips the empty prefix of an absolute path. The result of mkdir
// is ignored, so folders that exist already do not matter.
static void make_dirs(const std::string &path) {
    for (size_t i = 1; i <= path.size(); i++)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

void fuzz_setup() {
    if (!temp_root.empty()) return;
    // In memory where the system has it: a target writes its input, and the
    // savers sync what they replace, for every one of millions of inputs.
    struct stat shm;
    bool in_memory = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && access("/dev/shm", W_OK) == 0;
    // mkdtemp fills in the X's in place, so both templates must be writable arrays; its result
    // points into one of them and is copied to temp_root.
    char tmpl[] = "/dev/shm/ksfuzz.XXXXXX";
    char tmp_tmpl[] = "/tmp/ksfuzz.XXXXXX";
    const char *made = mkdtemp(in_memory ? tmpl : tmp_tmpl);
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
    // fclose belongs to the test because buffered bytes may be written only there. An empty input
    // passes: fwrite returns 0, which equals size.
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

static void abort_outside(const char *path, const char *mode) {
    if (datafile_path_is_inside(path)) return;
    fprintf(stderr, "fuzz check failed: opened '%s' (%s) outside the data folders\n", path, mode);
    abort();
}

void fuzz_watch_opens() {
    fuzz_setup();
    stream_open_path_watch = abort_outside;
}

// Kept for the whole run (the leak checker looks for it at the exit).
static Window *fuzz_window = nullptr;

void fuzz_open_gl() {
    static bool tried = false;
    if (tried) return;
    // Set before the attempt, so that a failed open is not tried again for every later input.
    tried = true;
    if (!getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
    fuzz_window = gl_window_open("Kestrune fuzz", 64, 64, 0, 0, 16, 0, 0);
    if (fuzz_window) SDL_HideWindow(fuzz_window->sdl_window);
}

void fuzz_write_object_files() {
    const std::string ppm = std::string("P6\n2 2\n255\n") + std::string(12, '\x80');
    const std::string mesh = "YM1\n0 0 1 1 1 3 1\n0 0 0 0 1 0 0 0\n1 0 0 0 1 0 1 0\n0 1 0 0 1 0 0 1\n0 1 2\n";
    const std::string shape = "1\n0 1 0 1.5 0.5 5000 500\n";
    for (const auto &f : {std::make_pair("obj/a.ppm", ppm), std::make_pair("obj/b.ppm", ppm),
                          std::make_pair("obj/m.ym", mesh), std::make_pair("obj/one.shp", shape)})
        fuzz_write_data_file(f.first, reinterpret_cast<const uint8_t *>(f.second.data()), f.second.size());
}

std::string fuzz_home_dir() {
    fuzz_setup();
    return temp_root + "/xdg/Kestrune";
}

std::string fuzz_read_file(const std::string &path) {
    std::string bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    fclose(f);
    return bytes;
}

void fuzz_check_round_trip(const char *file, int (*save)(), void (*reload)()) {
    std::string saved = fuzz_home_dir() + "/track/" + file;
    datafile_reset();
    // A save that returns 0 leaves nothing to compare. Any copy is still removed, or the next
    // input's load would find it first.
    if (!save()) {
        remove(saved.c_str());
        datafile_reset();
        return;
    }
    std::string first = fuzz_read_file(saved);
    datafile_reset();
    reload();
    fuzz_require(save() == 1, "what a save wrote does not save again");
    std::string second = fuzz_read_file(saved);
    remove(saved.c_str());
    datafile_reset();
    if (first != second) {
        fprintf(stderr, "first save:\n%.2000s\nsecond save:\n%.2000s\n", first.c_str(), second.c_str());
        fuzz_require(false, "a save of what was read reads back to other bytes");
    }
}
