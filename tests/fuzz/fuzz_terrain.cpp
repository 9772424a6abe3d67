// A track's "terrain.hf": the height-field header and its heights, loaded
// by the terrain load in a small track folder whose shading, tiles, tile map
// and decals suit a field of depth 6, so that a load that reads the heights
// goes on to the ground textures and the decals.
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
    write_text("track/tileinfo",
               "texture @dirt.png\nfriction 1.05 1\nroll_resist 5 15 1\naddtile\n"
               "texture @grass.png\nfriction 0.75 1\naddtile\n");
    std::string tilemap;
    for (int i = 0; i < 64 * 64; i++) tilemap += char(i % 3);
    write_text("track/tilemap", tilemap);
    write_text("track/decals", "[20 30] 0.5 12 0.4 @decal.ppm\n[100.5 200.25] 1.25 6 2 !@decal.ppm\n");
    write_text("decal.ppm", "P6\n2 2\n255\n" + std::string(12, '\x80'));
    fuzz_watch_opens();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        write_track_folder();
        ready = true;
    }
    fuzz_write_data_file("track/terrain.hf", data, size);
    // A whole load holds the ground textures and decals: the next input starts afresh.
    if (terrain_load(&terrain, "@track")) terrain_free(&terrain);
    return 0;
}
