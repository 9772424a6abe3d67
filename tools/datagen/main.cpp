// datagen --out DIR [--loose DIR2] [--digest FILE] [--icons DIR3]
// Writes the default data set: DIR/zzzz.saf, and with --loose every entry
// also as a plain file below DIR2 for inspection. --digest writes the
// RIPEMD-160 of the archive's first MiB as 40 hexadecimal digits. --icons
// writes the desktop icons as DIR3/hicolor/NxN/apps/kestrune.png.
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/ripemd160.h"
#include "tools/datagen/datagen.h"
#include "tools/datagen/title.h"

// Builds the whole archive in memory before writing anything, then writes the outputs the options
// ask for. The archive file and the digest come from the same packed bytes, the loose files from
// the separate entries, and the icons are drawn on their own. Each output goes through write_file,
// which first has make_folders create every parent folder from the top down. The results of mkdir
// are ignored because a folder may already exist; one that is really absent shows up when the file
// cannot be opened. The first failure ends the run with 1, and files already finished stay.
static void make_folders(const std::string &path) {
    for (size_t i = 1; i < path.size(); i++) {
        if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
    }
    mkdir(path.c_str(), 0755);
}

// Writes through a temporary name, so a failed run never leaves half a file.
static bool write_file(const std::string &path, const uint8_t *bytes, size_t count) {
    // A bare name or a file directly under the root has no folder to make.
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) make_folders(path.substr(0, slash));
    std::string temporary = path + ".tmp";
    FILE *file = fopen(temporary.c_str(), "wb");
    if (!file) return false;
    // An empty entry is valid and gives an empty file.
    bool ok = count == 0 || fwrite(bytes, 1, count, file) == count;
    // Buffered bytes may reach the disk only on closing, so a full disk can first show here, and
    // the rename must wait for it.
    if (fclose(file) != 0) ok = false;
    if (ok) ok = rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) remove(temporary.c_str());
    return ok;
}

int main(int argc, char **argv) {
    // The locale sets the decimal mark in printf-style output; "C" makes it a point.
    setlocale(LC_ALL, "C");
    std::string out, loose, digest_path, icons;
    for (int i = 1; i < argc; i++) {
        std::string *target = nullptr;
        if (strcmp(argv[i], "--out") == 0) target = &out;
        else if (strcmp(argv[i], "--loose") == 0) target = &loose;
        else if (strcmp(argv[i], "--digest") == 0) target = &digest_path;
        else if (strcmp(argv[i], "--icons") == 0) target = &icons;
        // An unknown option and an option without a value both end here. A repeated option keeps
        // its last value.
        if (!target || i + 1 >= argc) {
            fprintf(stderr, "usage: datagen --out DIR [--loose DIR] [--digest FILE] [--icons DIR]\n");
            return 1;
        }
        *target = argv[++i];
    }
    if (out.empty()) {
        fprintf(stderr, "usage: datagen --out DIR [--loose DIR] [--digest FILE] [--icons DIR]\n");
        return 1;
    }

    DatagenArchive archive;
    datagen_run_all(&archive);
    std::vector<uint8_t> bytes = datagen_archive_bytes(&archive);
    if (!write_file(out + "/zzzz.saf", bytes.data(), bytes.size())) {
        fprintf(stderr, "datagen: cannot write %s/zzzz.saf\n", out.c_str());
        return 1;
    }
    if (!loose.empty()) {
        for (const DatagenEntry &entry : archive.entries) {
            if (!write_file(loose + "/" + entry.name, entry.bytes.data(), entry.bytes.size())) {
                fprintf(stderr, "datagen: cannot write %s/%s\n", loose.c_str(), entry.name.c_str());
                return 1;
            }
        }
    }
    if (!digest_path.empty()) {
        Ripemd160Context context;
        ripemd160_init(&context);
        // A shorter archive is hashed whole.
        size_t hashed = bytes.size() < 1048576 ? bytes.size() : 1048576;
        ripemd160_update(&context, bytes.data(), hashed);
        ripemd160_final(&context);
        // Forty digits and the closing zero.
        char hex[41];
        ripemd160_to_hex(context.digest, hex);
        std::string text = std::string(hex) + "\n";
        if (!write_file(digest_path, reinterpret_cast<const uint8_t *>(text.data()), text.size())) {
            fprintf(stderr, "datagen: cannot write %s\n", digest_path.c_str());
            return 1;
        }
    }
    if (!icons.empty()) {
        for (int size : {48, 128, 256}) {
            std::string path = datagen_format("%s/hicolor/%dx%d/apps/kestrune.png", icons.c_str(), size, size);
            std::vector<uint8_t> png = title_icon_png(size);
            if (!write_file(path, png.data(), png.size())) {
                fprintf(stderr, "datagen: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }
    printf("datagen: %zu entries, %zu bytes\n", archive.entries.size(), bytes.size());
    return 0;
}
