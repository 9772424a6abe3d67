// A track's tile surfaces, in the "tileinfo" form and in the older
// "texturelist" form, read into one terrain record.
#include "engine/stream.h"
#include "world/terrain.h"
#include "world/tile_surface.h"
#include "fuzz/fuzz_support.h"

static Terrain terrain;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_write_data_file("track/tileinfo", data, size);
    if (Stream *s = stream_new("@track/tileinfo", "rb")) {
        tile_surfaces_reset(&terrain);
        tileinfo_read(&terrain, s);
        stream_delete(s);
    }
    if (Stream *s = stream_new("@track/tileinfo", "rb")) {
        tile_surfaces_reset(&terrain);
        texturelist_read(&terrain, s);
        stream_delete(s);
    }
    return 0;
}
