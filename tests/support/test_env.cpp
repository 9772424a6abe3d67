/*
 * Gives tests a throwaway folder tree, whole-file helpers and a gzip maker. The root folder is
 * made on first use and kept in a static that test_make_dir builds on.
 */
#include "support/test_env.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

static std::string temp_root;

// Makes each prefix of the path in turn, so a/b makes a and then a/b; results are ignored because
// parents often exist already.
static void make_dirs(const std::string &path) {
    for (size_t i = 1; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
    }
}

const std::string &test_temp_root() {
    if (temp_root.empty()) {
        char tmpl[] = "/tmp/kstest.XXXXXX";
        const char *made = mkdtemp(tmpl);
        // The fallback is /tmp itself, which the prefix check in test_main.cpp keeps from being
        // deleted.
        temp_root = made ? made : "/tmp";
    }
    return temp_root;
}

std::string test_make_dir(const char *name) {
    static int serial = 0;
    std::string path = test_temp_root() + "/" + name + "." + std::to_string(++serial);
    make_dirs(path);
    return path;
}

bool test_write_file(const std::string &path, const std::string &bytes) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) make_dirs(path.substr(0, slash));
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing flushes buffered bytes, so a full disk may show only here; fclose stands first so
    // that a short write still closes the file.
    return fclose(f) == 0 && ok;
}

std::string test_read_file(const std::string &path) {
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

const char *test_stage_dir() { return KS_STAGE_DIR; }

std::string test_gzip(const std::string &bytes) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);  // 31: zlib writes a gzip header
    // With room for the worst case, the single Z_FINISH call below can write the whole stream.
    std::string out(deflateBound(&z, bytes.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef *>(&out[0]);
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}
