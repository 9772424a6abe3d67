// The tracks' "desc" files as the track list reads them at start-up: each
// track folder is named by the first line of its "desc", and the list is
// sorted by those names without regard to case. The input is up to four
// "desc" files, each after a line "%%"; a fifth track has none. Every name
// must be the first line of its file (cut to what the reader takes), the
// list sorted, and nothing outside the data folders opened.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "engine/datafile.h"
#include "game/program.h"
#include "fuzz/fuzz_file_watch.h"
#include "fuzz/fuzz_support.h"

static const char separator[] = "\n%%\n";
static const char *const folders[] = {"t0", "t1", "tracks/t2", "t3", "bare"};
static const int desc_count = 4;

static int compare_lowered(const char *a, const char *b) {
    for (;; a++, b++) {
        int x = std::tolower(static_cast<unsigned char>(*a)), y = std::tolower(static_cast<unsigned char>(*b));
        if (x != y || x == 0) return x - y;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        ready = true;
        fuzz_setup();
        for (const char *folder : folders)
            fuzz_write_data_file((std::string(folder) + "/terrain.hf").c_str(), reinterpret_cast<const uint8_t *>("1"), 1);
    }
    std::string input(reinterpret_cast<const char *>(data), size);
    std::string expected[desc_count];
    size_t at = 0;
    for (int i = 0; i < desc_count; i++) {
        std::string name = std::string(folders[i]) + "/desc";
        if (at > input.size()) {
            fuzz_remove_data_file(name.c_str());
            expected[i] = folders[i];
            continue;
        }
        size_t end = input.find(separator, at);
        std::string part = input.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? input.size() + 1 : end + std::strlen(separator);
        fuzz_write_data_file(name.c_str(), reinterpret_cast<const uint8_t *>(part.data()), part.size());
        // The reader takes at most 1023 bytes; a line break or a zero byte ends the name.
        std::string taken = part.substr(0, 1023);
        expected[i] = taken.substr(0, taken.find_first_of(std::string("\r\n\0", 3)));
    }

    fuzz_watching = true;
    track_list_build(datafiles_list(), track_desc_read);
    fuzz_watching = false;

    fuzz_require(track_count == 5, "a track folder missing from the list");
    for (int i = 0; i < track_count; i++) {
        fuzz_require(track_folders[i] && track_long_names[i], "a track without its names");
        fuzz_require(std::strlen(track_long_names[i]) < 1024 && !std::strpbrk(track_long_names[i], "\r\n"),
                     "a name holds more than a line");
        if (i > 0) fuzz_require(compare_lowered(track_long_names[i - 1], track_long_names[i]) <= 0, "the list is not sorted");
        bool found = false;
        for (int k = 0; k < 5; k++) {
            if (std::strcmp(track_folders[i], folders[k]) != 0) continue;
            found = true;
            const std::string &want = k < desc_count ? expected[k] : std::string(folders[k]);
            fuzz_require(want == track_long_names[i], "a track's name is not its desc's first line");
        }
        fuzz_require(found, "a folder that is no track's");
    }
    return 0;
}
