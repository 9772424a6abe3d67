// A track's "terrain.hf": the height-field header and its heights, loaded
// by the whole terrain load in a small track folder whose other files
// (shading, tiles, tile map) suit a field of depth 6.
#include <string>

#include "world/terrain.h"
#include "fuzz/fuzz_support.h"

static Terrain terrain;

static void write_text(const char *name, const std::string &text) {
    fuzz_write_data_file(name, reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

static void write_track_folder() {
    const int side = 2 * 64 + 1;
    std::string shading = "P6\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
    for (int i = 0; i < side * side; i++) shading += std::string("\x80\x78\x70", 3);
    write_text("track/shadingx2.ppm", shading);
    std::string shadows = "P5\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
    for (int i = 0; i < side * side; i++) shadows += char(i % 7 == 0 ? 200 : 0);
    write_text("track/shadows.pgm", shadows);
    write_text("track/tileinfo",
               "texture @dirt.png\nfriction 1.05 1\nroll_resist 5 15 1\naddtile\n"
               "texture @grass.png\nfriction 0.75 1\naddtile\n");
    std::string tilemap;
    for (int i = 0; i < 64 * 64; i++) tilemap += char(i / 64 % 2);
    write_text("track/tilemap", tilemap);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        write_track_folder();
        ready = true;
    }
    fuzz_write_data_file("track/terrain.hf", data, size);
    if (terrain_load(&terrain, "@track")) terrain_free(&terrain);
    return 0;
}
