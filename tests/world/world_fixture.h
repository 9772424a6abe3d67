// Small track folders for the world tests, written into fresh data folders.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/model.h"
#include "engine/stream.h"
#include "engine/texture.h"
#include "support/test_env.h"
#include "world/timing_gates.h"
#include "world/track_objects.h"

namespace world_fixture {

// Fresh data folders: the home folder under a new XDG_DATA_HOME, and KS_HOME
// either new or the staged default data.
struct Folders {
    std::string home;    // ends in "/"
    std::string second;  // ends in "/"
};

inline Folders fresh_folders(bool staged_data) {
    Folders f;
    std::string xdg = test_make_dir("xdg");
    f.home = xdg + "/Kestrune/";
    f.second = staged_data ? std::string(test_stage_dir()) + "/" : test_make_dir("second") + "/";
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    setenv("KS_HOME", f.second.c_str(), 1);
    datafile_reset();
    return f;
}

// What a test loads for a track is of a generation of its own and purged when
// it ends, as a race's data is: kept in the caches, its GL names would be
// handed to a later test drawing in a context of its own, where they mean
// nothing.
inline void track_data_begin() {
    texture_generation++;
    model_generation++;
}
inline void track_data_end() {
    track_data_begin();
    texture_purge_unused();
    model_cache_purge();
}

// timing_gates_load adds a start-gate statue per slot: the lists must exist,
// and go again with the gates.
struct GateLists {
    GateLists() { grow_array_init(&statue_list, sizeof(Statue)); }
    ~GateLists() {
        timing_gates_free();
        statue_free_shapes();  // the start gates' shape instances
        grow_array_free(&statue_list);
    }
};

inline void clear_console() { memset(&message_ring, 0, sizeof message_ring); }

// True when some line of the on-screen message ring holds text.
inline bool console_has(const char *text) {
    for (const auto &line : message_ring.lines)
        if (strstr(line, text)) return true;
    return false;
}

// The whole of a data name (or path) as the game's streams read it; empty
// when it cannot be opened.
inline std::string read_data(const std::string &name) {
    Stream *s = stream_new(name.c_str(), "rb");
    if (!s) return "";
    std::string out;
    for (int c; (c = stream_getc(s)) >= 0;) out += char(c);
    stream_delete(s);
    return out;
}

inline std::string bytes_of(const std::vector<unsigned char> &v) { return std::string(v.begin(), v.end()); }

// A depth-6 terrain (129 x 129 vertices, 64 x 64 tiles) with a rolling height
// field stored in "terrain.hf" itself.
struct SmallTrack {
    int depth = 6;
    float cell = 2.0f;
    float min_height = -4.0f, max_height = 12.0f;
    int side() const { return 2 * (1 << depth) + 1; }
    int tiles() const { return 1 << depth; }
    std::vector<uint16_t> samples;
    std::vector<unsigned char> tilemap;
    std::string tileinfo =
        "texture @fixture_a.ppm\nfriction 1.0 1\naddtile\n"
        "texture @fixture_b.ppm\nfriction 0.7 1\naddtile\n"
        "texture @fixture_a.ppm\nfriction 0.5 1\naddtile\n";
    std::string decals =
        "[20.000000 30.000000] 0.500000 12.000000 0.400000 @fixture_decal.ppm\n"
        "[100.500000 200.250000] 1.250000 6.000000 2.000000 @fixture_decal.ppm\n";

    SmallTrack() {
        int s = side();
        samples.resize(size_t(s) * s);
        for (int k = 0; k < s; k++)
            for (int i = 0; i < s; i++) samples[size_t(i) + size_t(s) * k] = uint16_t((i * 397 + k * 1231 + i * k * 7) % 65536);
        tilemap.resize(size_t(tiles()) * tiles());
        for (size_t i = 0; i < tilemap.size(); i++) tilemap[i] = uint8_t(i % 3);
    }

    std::string hf() const {
        char header[128];
        snprintf(header, sizeof header, "%d %f %f %f\n:", depth, double(cell), double(min_height), double(max_height));
        std::string out = header;
        for (uint16_t q : samples) out += char(q & 0xff), out += char(q >> 8);
        return out;
    }

    static std::string ppm(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
        std::string out = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        for (int i = 0; i < w * h; i++) out += char(r), out += char(g), out += char(b);
        return out;
    }

    // Writes the folder (and the textures it names) into a data folder.
    void write(const std::string &data_folder, const std::string &folder) const {
        std::string dir = data_folder + folder + "/";
        test_write_file(dir + "terrain.hf", hf());
        std::string shading = "P6\n" + std::to_string(side()) + " " + std::to_string(side()) + "\n255\n";
        for (int i = 0; i < side() * side(); i++) shading += char(100 + i % 50), shading += char(128), shading += char(i % 256);
        test_write_file(dir + "shadingx2.ppm", shading);
        test_write_file(dir + "tileinfo", tileinfo);
        test_write_file(dir + "tilemap", bytes_of(tilemap));
        test_write_file(dir + "decals", decals);
        test_write_file(data_folder + "fixture_a.ppm", ppm(4, 4, 200, 150, 100));
        test_write_file(data_folder + "fixture_b.ppm", ppm(4, 4, 50, 150, 50));
        test_write_file(data_folder + "fixture_decal.ppm", ppm(4, 4, 255, 255, 255));
    }
};

}  // namespace world_fixture
