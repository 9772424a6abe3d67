// A track's tile surfaces, in the "tileinfo" form and in the older
// "texturelist" form, read into one terrain record. The contact code
// interpolates along the curves as they are stored, and the tile painting
// follows the transition codes: both must come out well formed.
#include "engine/stream.h"
#include "world/terrain.h"
#include "world/tile_surface.h"
#include "fuzz/fuzz_checks.h"
#include "fuzz/fuzz_support.h"

static Terrain terrain;

// A curve's points run up in speed until a speed of 0 ends it.
static void check_curve(const float *speeds, const char *what) {
    for (int i = 1; i < tile_curve_points && speeds[i] != 0; i++)
        fuzz_require(!(speeds[i] < speeds[i - 1]), what);
}

// The older form keeps its rolling forces as written (the contact code
// never lets a resistance push); "tileinfo" raises them to 0.
static void check_tiles(const Terrain *t, bool rolling_raised) {
    fuzz_require(t->tile_count >= 0 && t->tile_count <= tile_count_max, "tile count out of range");
    for (int i = 0; i < t->tile_count; i++) {
        check_curve(t->friction_speed[i], "a friction curve is out of order");
        check_curve(t->rolling_speed[i], "a rolling-resistance curve is out of order");
        for (int p = 0; p < tile_curve_points; p++) {
            fuzz_require(!(t->friction_coefficient[i][p] < 0), "a negative friction coefficient");
            if (rolling_raised)
                fuzz_require(!(t->rolling_coefficient[i][p][0] < 0) && !(t->rolling_coefficient[i][p][1] < 0),
                             "a negative rolling resistance");
        }
        for (const RoostType &r : t->roost_types[i])
            fuzz_require(r.kind >= 0 && r.kind <= 2, "a roost kind out of range");
        int code = t->tile_transitions[i];
        if (code >= 0)
            fuzz_require(((code >> 16) & 255) < t->tile_count && ((code >> 8) & 255) < t->tile_count,
                         "a transition names a missing tile");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_write_data_file("track/tileinfo", data, size);
    if (Stream *s = stream_new("@track/tileinfo", "rb")) {
        tile_surfaces_reset(&terrain);
        tileinfo_read(&terrain, s);
        stream_delete(s);
        check_tiles(&terrain, true);
    }
    if (Stream *s = stream_new("@track/tileinfo", "rb")) {
        tile_surfaces_reset(&terrain);
        texturelist_read(&terrain, s);
        stream_delete(s);
        check_tiles(&terrain, false);
    }
    return 0;
}
