// Runs a fuzz target over saved inputs only: every regular file of the
// folders (or files) named on the command line, in name order. Built into
// the ordinary test suite, so that a mended fault stays mended without a
// fuzzing compiler. The first folder is the seed corpus and must hold
// inputs; a later one that is missing counts as empty (a target may have
// no saved crashes yet).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static bool is_regular(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

static void collect(const std::string &path, std::vector<std::string> *files) {
    if (is_regular(path)) {
        files->push_back(path);
        return;
    }
    DIR *dir = opendir(path.c_str());
    if (!dir) {
        printf("%s: no such folder, nothing to replay\n", path.c_str());
        return;
    }
    std::vector<std::string> found;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::string file = path + "/" + e->d_name;
        if (is_regular(file)) found.push_back(file);
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    files->insert(files->end(), found.begin(), found.end());
}

static bool read_all(const std::string &path, std::vector<uint8_t> *bytes) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
    fclose(f);
    return true;
}

int main(int argc, char **argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        collect(argv[i], &files);
        if (i == 1 && files.empty()) {
            fprintf(stderr, "%s: no seed inputs\n", argv[1]);
            return 1;
        }
    }
    for (const std::string &file : files) {
        std::vector<uint8_t> bytes;
        if (!read_all(file, &bytes)) {
            fprintf(stderr, "%s: cannot read\n", file.c_str());
            return 1;
        }
        // A copy of exactly the file's length, so that a read past the end is seen.
        uint8_t *copy = new uint8_t[bytes.size() ? bytes.size() : 1];
        std::copy(bytes.begin(), bytes.end(), copy);
        LLVMFuzzerTestOneInput(copy, bytes.size());
        delete[] copy;
    }
    printf("replayed %zu inputs\n", files.size());
    return 0;
}
