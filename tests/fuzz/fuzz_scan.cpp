// The data-folder scan: the home data folder, where tracks from anywhere are
// unpacked, holds whatever a player was given. The input builds it, one
// entry a line:
//   d PATH           a folder
//   f PATH TEXT      a file holding TEXT ("\n", "\r" and "\0" in it stand for
//                    a line feed, a carriage return and a zero byte)
//   l PATH TARGET    a symbolic link to TARGET (anything, to anywhere)
// beside a fixed program folder (a track, a file, an archive) and a folder
// outside both that mirrors their names. The index built over them must
// hold each regular file once under its own name, sorted, and every name it
// lists must open, or not, without the game opening, listing or looking at
// anything outside the data folders.
#include <cstdio>
#include <cstring>
#include <ftw.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/datafile.h"
#include "engine/stream.h"
#include "fuzz/fuzz_file_watch.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string home, outside;
const int entries_max = 64;

int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

void make_folder(const std::string &path) {
    for (size_t i = 1; i <= path.size(); i++)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

void write_file(const std::string &path, const std::string &bytes) {
    make_folder(path.substr(0, path.rfind('/')));
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// A name the target may make below the home folder: relative, no "." or
// ".." part, and every folder on the way a real folder (or not there yet),
// never a link, so that nothing is written elsewhere.
bool place_usable(const std::string &name) {
    if (name.empty() || name[0] == '/' || name.size() > 200) return false;
    size_t at = 0;
    for (;;) {
        size_t slash = name.find('/', at);
        std::string part = name.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) break;
        struct stat st;
        std::string folder = home + name.substr(0, slash);
        if (lstat(folder.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
        } else if (mkdir(folder.c_str(), 0755) != 0) {
            return false;
        }
        at = slash + 1;
    }
    return true;
}

std::string unescape(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char c = text[++i];
            out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == '0' ? '\0' : c;
        } else {
            out += text[i];
        }
    }
    return out;
}

void build_home(const std::string &input) {
    nftw(home.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    make_folder(home);
    size_t at = 0;
    for (int n = 0; n < entries_max && at < input.size(); n++) {
        size_t end = input.find('\n', at);
        std::string line = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? input.size() : end + 1;
        if (line.size() < 3 || line[1] != ' ') continue;
        std::string rest = line.substr(2);
        size_t space = rest.find(' ');
        std::string name = rest.substr(0, space), arg = space == std::string::npos ? "" : rest.substr(space + 1);
        if (name.find('\0') != std::string::npos || arg.find('\0') != std::string::npos) continue;
        if (!place_usable(name)) continue;
        std::string path = home + name;
        if (line[0] == 'd') {
            mkdir(path.c_str(), 0755);
        } else if (line[0] == 'f') {
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
            if (fd < 0) continue;
            std::string bytes = unescape(arg);
            if (write(fd, bytes.data(), bytes.size()) < 0) {
            }
            close(fd);
        } else if (line[0] == 'l' && !arg.empty()) {
            if (symlink(arg.c_str(), path.c_str()) != 0) continue;
        }
    }
}

void setup_once() {
    static bool done = false;
    if (done) return;
    done = true;
    fuzz_setup();
    home = datadir_get(0);
    std::string program = fuzz_data_dir() + "/";
    outside = program.substr(0, program.rfind('/', program.size() - 2) + 1) + "outside/";
    const std::string archive = "5 t/info\n3 x/y.txt\n-\nhellobye";
    for (const std::string &root : {program, outside}) {
        write_file(root + "t/terrain.hf", "6 4 0 10\n:");
        write_file(root + "t/desc", root == outside ? "Outside\n" : "Track\n");
        write_file(root + "a/b.txt", "b");
        write_file(root + "base.saf", archive);
    }
    write_file(outside + "secret.txt", "secret");
    datafile_reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    setup_once();
    build_home(std::string(reinterpret_cast<const char *>(data), size));
    datafile_reset();

    fuzz_watching = true;
    const char *const *names = datafiles_list();
    std::vector<std::string> listed;
    for (const char *const *name = names; *name; name++) listed.push_back(*name);
    char buffer[256];
    for (const std::string &name : listed) {
        Stream *s = stream_new(("@" + name).c_str(), "rb");
        if (!s) continue;
        while (stream_read(s, buffer, sizeof buffer) == sizeof buffer) {
        }
        stream_delete(s);
    }
    fuzz_watching = false;

    for (size_t i = 0; i < listed.size(); i++) {
        fuzz_require(!listed[i].empty(), "an empty data name");
        if (i > 0) fuzz_require(listed[i - 1] < listed[i], "the name list is not sorted or holds a name twice");
    }
    int folders = 0;
    while (datadir_get(folders)) folders++;
    const DataFileEntry *entries = static_cast<const DataFileEntry *>(datafile_index.items);
    for (size_t i = 0; i < datafile_index.count; i++) {
        const DataFileEntry &e = entries[i];
        fuzz_require(e.container && e.name, "an index entry without its names");
        if (i > 0) fuzz_require(dataindex_compare(&entries[i - 1], &e) <= 0, "the index is not sorted");
        if (e.priority < folders) {
            const char *folder = datadir_get(e.priority);
            size_t n = std::strlen(folder);
            fuzz_require(std::strncmp(e.container, folder, n) == 0 && std::strcmp(e.container + n, e.name) == 0 &&
                             e.offset == 0,
                         "a loose file indexed under a name not its own");
        } else {
            bool from_archive = false;
            for (size_t k = 0; k < datafile_index.count && !from_archive; k++)
                from_archive = entries[k].priority < folders && entries[k].container == e.container &&
                               std::strlen(e.container) > 4 &&
                               std::strcmp(e.container + std::strlen(e.container) - 4, ".saf") == 0;
            fuzz_require(from_archive, "an archive entry from no indexed archive");
        }
    }
    return 0;
}
