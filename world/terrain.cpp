/*
 * Loads, saves and frees the record of a track's ground: heights, shading, shadows, tile map and
 * decals. The header of "terrain.hf" comes first, because the side and depth it yields size or
 * check what is read later. A track can be read ahead on a worker thread into a private record
 * guarded by a lock; terrain_load then moves the arrays over, or reads the files itself when there
 * is nothing to take. Start the read-ahead before loading and end it afterwards, which joins the
 * worker and frees leftovers. Failures while loading go through terrain_free, so a record is
 * either complete or empty.
 */
#include "world/terrain.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/image.h"
#include "engine/ripemd160.h"
#include "engine/shared_state.h"
#include "engine/stream.h"
#include "engine/texture.h"
#include "platform/platform.h"
#include "world/ground_texture.h"
#include "world/terrain_mesh.h"
#include "world/tile_surface.h"
#include "world/roost.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"

// Overwrites the record without freeing anything, so a record that still owns arrays or textures
// must go through terrain_free instead. ahead_take relies on this to forget pointers it has just
// handed over.
void terrain_reset(Terrain *t) {
    memset(t, 0, sizeof *t);
    t->view_cell_x = view_cell_refresh;
    t->view_cell_z = view_cell_refresh;
    t->ring_texture_size = 128;
}

Stream *terrain_open_file(const char *prefix, const char *name, const char *mode, int required) {
    std::string path = std::string(prefix) + "/" + name;
    Stream *stream = stream_new(path.c_str(), mode);
    if (!stream && required) console_messagef("Can't open '%.950s'", path.c_str());
    return stream;
}

// Rounds up to whole bytes, all bits clear: the 5461 quadtree nodes of depth 6 take 683 bytes.
static uint8_t *bits_alloc(size_t bits) { return static_cast<uint8_t *>(xcalloc((bits + 7) / 8, 1)); }

// A header from a file sizes every allocation of the record: refuse what would
// overflow them, and a cell size that would divide by zero.
static bool header_fits(int depth, float cell, float lo, float hi) {
    if (depth < terrain_depth_min || depth > terrain_depth_max) return false;
    // Written as negated comparisons so that a NaN, which fails every comparison, is refused too.
    if (!(cell > 0) || !(cell <= terrain_cell_size_max)) return false;
    // Needed before the size test below, which a NaN would pass.
    if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
    if (std::fabs(lo) > 1.0e6f || std::fabs(hi) > 1.0e6f) return false;
    return true;
}

// Heights from "terrain.png": vertex (i, k) takes the sample at column
// min(i, w - 1), row min(k, h - 1); nothing is scaled.
static void heights_from_png(Terrain *t, const char *prefix, Ripemd160Context *digest) {
    std::string path = std::string(prefix) + "/terrain.png";
    uint16_t *samples = nullptr;
    int w = 0, h = 0;
    size_t count = terrain_vertex_count(t);
    // An unreadable picture is not a failed load: the field becomes flat at the minimum height,
    // and the digest receives nothing.
    if (!image_read_png_grey16(path.c_str(), &samples, &w, &h) || w <= 0 || h <= 0) {
        free(samples);
        for (size_t i = 0; i < count; i++) t->heights[i] = t->min_height;
        return;
    }
    float lo = t->min_height, range = t->max_height - t->min_height;
    for (int k = 0; k < t->side; k++) {
        int row = k < h ? k : h - 1;
        for (int i = 0; i < t->side; i++) {
            int col = i < w ? i : w - 1;
            unsigned q = samples[size_t(col) + size_t(w) * row];
            // Sample 0 gives min_height and 65535 gives max_height. With a range of 0 to 2, sample
            // 32768 becomes about 1.00002.
            t->heights[size_t(i) + size_t(t->side) * k] = lo + float(q) * range / 65535.0f;
            // Low byte first, the order the samples have inside "terrain.hf", so equal samples
            // give equal digests whichever file they came from.
            unsigned char b[2] = {uint8_t(q & 0xff), uint8_t(q >> 8)};
            if (digest) ripemd160_update(digest, b, 2);
        }
    }
    free(samples);
}

// Returns 0 so that a loader can end with "return load_fail(...)". The whole record is emptied,
// not just the array being read.
static int load_fail(Terrain *t, Stream *stream) {
    stream_delete(stream);
    terrain_free(t);
    return 0;
}

// Looks for "shadingx2.ppm" first, whose bytes are already on the record's scale, where 128 is
// full brightness. "shading.ppm" is the fallback and is halved to match, so its 255 becomes 127.
// The side must be known by now, and on failure the caller frees the record.
static int load_shading(Terrain *t, const char *prefix) {
    bool doubled = true;
    Stream *stream = terrain_open_file(prefix, "shadingx2.ppm", "rb", 0);
    if (!stream) {
        doubled = false;
        stream = terrain_open_file(prefix, "shading.ppm", "rb", 1);
        if (!stream) return 0;
    }
    unsigned char *pixels = nullptr;
    int w = 0, h = 0;
    if (!image_read_rgb_any(stream, &pixels, &w, &h)) {
        console_message("Error reading shading");
        stream_delete(stream);
        return 0;
    }
    stream_delete(stream);
    // The copy below takes side x side x 3 bytes, so a picture of another size can't be used.
    if (w != t->side || h != t->side) {
        console_messagef("Bad shading dimensions (%dx%d)", w, h);
        free(pixels);
        return 0;
    }
    size_t bytes = terrain_vertex_count(t) * 3;
    t->shading = static_cast<uint8_t *>(xmalloc(bytes));
    memcpy(t->shading, pixels, bytes);
    free(pixels);
    if (!doubled)
        for (size_t i = 0; i < bytes; i++) t->shading[i] >>= 1;
    return 1;
}

// A worker's read says nothing at all: the main thread reads the file again
// when it fails, with its messages.
static int load_shadows(Terrain *t, const char *prefix, bool quiet = false) {
    size_t count = terrain_vertex_count(t);
    // Zeroed before the file is looked for: a track without "shadows.pgm" is lit everywhere, and
    // that counts as success.
    t->shadows = static_cast<uint8_t *>(xcalloc(count, 1));
    Stream *stream = terrain_open_file(prefix, "shadows.pgm", "rb", 0);
    if (!stream) return 1;
    unsigned char *pixels = nullptr;
    int w = 0, h = 0;
    int ok = image_read_pgm(stream, &pixels, &w, &h);
    stream_delete(stream);
    if (!ok) {
        console_message("Error reading shadows");
        return 0;
    }
    if (w != t->side || h != t->side) {
        if (!quiet) log_printf("Bad shadow dimensions (%dx%d)\n", w, h);
        free(pixels);
        return 0;
    }
    // The file stores light and the record stores shadow: white 255 becomes 0 (lit), black 0
    // becomes 255 (fully shadowed).
    for (size_t i = 0; i < count; i++) t->shadows[i] = uint8_t(255 - pixels[i]);
    free(pixels);
    return 1;
}

// Decals are optional, so nothing here can fail the load. A missing file leaves the arrays as
// terrain_reset left them.
static void load_decals(Terrain *t, const char *prefix) {
    Stream *stream = terrain_open_file(prefix, "decals", "rb", 0);
    if (!stream) return;
    const std::string decals_file = std::string(prefix) + "/decals";
    grow_array_init(&t->decals, sizeof(Decal));
    for (GrowArray &cell : t->decal_grid) grow_array_init(&cell, sizeof(int));
    for (GrowArray &scratch : t->decal_scratch) grow_array_init(&scratch, sizeof(int));
    for (;;) {
        Decal d{};
        char name[1024];
        // Reading ends at the first entry that does not give all six values, whether that is the
        // end of the file or a malformed line; decals read before it are kept. The width 1023
        // leaves room in name for the terminating zero.
        if (stream_scanf(stream, "[ %f %f ] %f %f %f %1023s ", &d.x, &d.z, &d.angle, &d.size, &d.aspect, name) != 6)
            break;
        d.texture = datafile_check_name(name, decals_file.c_str(), data_name_texture) ? texture_load(name) : 0;
        // An entry whose name is refused or whose texture does not load is dropped, and the later
        // ones move up, so indices in the list need not match lines of the file.
        if (!d.texture) continue;
        d.sin_angle = std::sin(d.angle);
        d.cos_angle = std::cos(d.angle);
        grow_array_append(&t->decals, &d);
    }
    stream_delete(stream);
    // Done in list order, which keeps the indices within a grid cell ascending.
    for (size_t i = 0; i < t->decals.count; i++) terrain_decal_grid_add(t, int(i));
}

// "terrain.hf" (or its heights from "terrain.png") into t, with the arrays
// sized by its header; the heights' digest into hex when it is logged.
static int read_heights(Terrain *t, const char *prefix, char hex[41]) {
    Stream *stream = terrain_open_file(prefix, "terrain.hf", "rb", 1);
    if (!stream) return 0;
    int depth = 0;
    float cell = 0, lo = 0, hi = 0;
    if (stream_scanf(stream, "%d %f %f %f ", &depth, &cell, &lo, &hi) != 4 || !header_fits(depth, cell, lo, hi)) {
        console_message("Bad height field parameters");
        console_message("Error reading heights");
        return load_fail(t, stream);
    }
    // This character picks the source of the heights: after ':' come the raw samples, while
    // anything else, including the end of the file, means "terrain.png".
    int mark = stream_getc(stream);
    t->depth = depth;
    t->cell_size = cell;
    // Depth 6 gives 129 vertices a side, hence 128 cells; at a cell size of 8 the track is 1024
    // across.
    t->side = 2 * (1 << depth) + 1;
    t->track_size = float(2 * (1 << depth)) * cell;
    t->detail_threshold = terrain_detail_threshold;
    t->max_height = hi;
    t->min_height = lo;
    // The cleared pass state has version 0, which differs from 1, so the first terrain_error_pass
    // sees the heights as new and does the work.
    t->version = 1;
    memset(&t->error_pass, 0, sizeof t->error_pass);
    size_t nodes = terrain_node_count(depth);
    t->node_split = bits_alloc(nodes);
    size_t count = terrain_vertex_count(t);
    t->heights = static_cast<float *>(xmalloc(count * sizeof(float)));

    // The heights' digest is only ever logged, at the highest verbosity; the
    // track's own digest reads the files apart from this.
    bool digest_logged = verbosity >= 2;
    Ripemd160Context digest;
    ripemd160_init(&digest);
    if (mark == ':') {
        unsigned char *bytes = static_cast<unsigned char *>(xmalloc(count * 2));
        // Unlike a missing picture, a short block of samples fails the load.
        if (stream_read(stream, bytes, count * 2) != count * 2) {
            free(bytes);
            console_message("Error reading heights");
            return load_fail(t, stream);
        }
        if (digest_logged) ripemd160_update(&digest, bytes, count * 2);
        float range = hi - lo;
        for (size_t i = 0; i < count; i++) {
            // Low byte first: bytes 0x34, 0x12 make 0x1234, or 4660.
            unsigned q = unsigned(bytes[2 * i]) | unsigned(bytes[2 * i + 1]) << 8;
            t->heights[i] = lo + float(q) * range / 65535.0f;
        }
        free(bytes);
    } else {
        heights_from_png(t, prefix, digest_logged ? &digest : nullptr);
    }
    if (digest_logged) {
        ripemd160_final(&digest);
        ripemd160_to_hex(digest.digest, hex);
    }

    // Two arrays, because an error pass writes node_error_next and swaps the two once it is
    // complete. Readers of node_error thus see the previous finished values, here zeros, until
    // then.
    t->node_error = static_cast<float *>(xcalloc(nodes, sizeof(float)));
    t->node_error_next = static_cast<float *>(xcalloc(nodes, sizeof(float)));
    stream_delete(stream);
    return 1;
}

namespace {

// The start track's ground files, read on a worker beside the first frame's
// set-up and the loading screen, with the node errors and the low-detail
// pictures that follow from them. Taken by terrain_load only when every read
// went through without a word.
struct TerrainAhead {
    // Guards the fields below, except that the worker fills read without it. Other threads
    // therefore leave read alone until done is set.
    std::mutex lock;
    std::condition_variable changed;
    // Stays set after the thread's work is over, until terrain_ahead_end; null means there is
    // nothing to wait for or take.
    std::thread *worker = nullptr;
    std::string prefix;
    // done is set on failure as well as success; ok means that read and pictures hold results
    // nobody has taken yet.
    bool done = false, ok = false;
    Terrain read;
    char hex[41] = "";
    // Each picture is released with free, by whoever holds the vector at the time.
    std::vector<unsigned char *> pictures;
};
TerrainAhead terrain_ahead;

// The caller must hold the lock. After a successful take the pictures and the record are already
// empty, so this releases nothing twice.
void ahead_free_locked() {
    for (unsigned char *picture : terrain_ahead.pictures) free(picture);
    terrain_ahead.pictures.clear();
    terrain_free(&terrain_ahead.read);  // holds no GL names
    terrain_ahead.ok = false;
}

void ahead_read(std::string prefix) {
    // Counts messages held back during the reads. A step that succeeds but had something to say
    // still clears ok, so terrain_load repeats the reading and the message gets shown.
    int said = 0;
    console_held_count = &said;
    Terrain *t = &terrain_ahead.read;
    char hex[41] = "";
    std::vector<unsigned char *> pictures;
    // Working straight in the shared record is possible without the lock because the others wait
    // for done first.
    terrain_reset(t);
    bool ok = read_heights(t, prefix.c_str(), hex) && said == 0;
    // The budget is large enough for the pass to finish in this one call.
    if (ok) terrain_error_pass(t, 2147483647);
    ok = ok && load_shading(t, prefix.c_str()) && said == 0;
    if (ok) {
        pictures.resize(size_t(ground_low_detail_count(t)) * size_t(ground_low_detail_count(t)));
        ground_low_detail_pictures(t, pictures.data());
    }
    ok = ok && load_shadows(t, prefix.c_str(), true) && said == 0;
    // The counter is a local of this function, so the pointer to it must not outlive the call.
    console_held_count = nullptr;
    std::lock_guard<std::mutex> hold(terrain_ahead.lock);
    memcpy(terrain_ahead.hex, hex, sizeof hex);
    terrain_ahead.pictures.swap(pictures);
    terrain_ahead.ok = ok;
    // Set whatever the outcome; otherwise a thread waiting in ahead_take or terrain_ahead_wait
    // would sleep forever.
    terrain_ahead.done = true;
    if (!ok) ahead_free_locked();
    terrain_ahead.changed.notify_all();
}

// Moves what the worker read for prefix into t: false (and t untouched) when
// it read another track or failed.
bool ahead_take(Terrain *t, const char *prefix, char hex[41], std::vector<unsigned char *> *pictures) {
    std::unique_lock<std::mutex> hold(terrain_ahead.lock);
    // A different prefix returns at once, without waiting for a read that would be of no use.
    if (!terrain_ahead.worker || terrain_ahead.prefix != prefix) return false;
    // The wait releases the lock while it sleeps, which lets the worker take it to publish its
    // result.
    terrain_ahead.changed.wait(hold, [] { return terrain_ahead.done; });
    if (!terrain_ahead.ok) return false;
    Terrain *from = &terrain_ahead.read;
    // Copies just the fields the worker fills; the rest of t keeps its reset values. A field newly
    // filled in ahead_read must be added here, or the terrain_reset below loses it.
    t->depth = from->depth;
    t->cell_size = from->cell_size;
    t->side = from->side;
    t->track_size = from->track_size;
    t->detail_threshold = from->detail_threshold;
    t->max_height = from->max_height;
    t->min_height = from->min_height;
    t->version = from->version;
    t->error_pass = from->error_pass;
    t->node_split = from->node_split;
    t->heights = from->heights;
    t->node_error = from->node_error;
    t->node_error_next = from->node_error_next;
    t->shading = from->shading;
    t->shadows = from->shadows;
    t->scratch_image = from->scratch_image;
    // Forgets the pointers without freeing them, leaving t as the sole owner of the arrays.
    terrain_reset(from);
    memcpy(hex, terrain_ahead.hex, sizeof terrain_ahead.hex);
    pictures->swap(terrain_ahead.pictures);
    // The result can be taken once. A second load of the same prefix gets false here and reads the
    // files itself.
    terrain_ahead.ok = false;
    return true;
}

}  // namespace

void terrain_ahead_start(const char *prefix) {
    std::lock_guard<std::mutex> hold(terrain_ahead.lock);
    // One read-ahead at a time: further calls do nothing until terrain_ahead_end has run.
    if (terrain_ahead.worker || !prefix) return;
    // The worker only reads the index and the folder list: both are built
    // here, once, not by two threads at once.
    dataindex_build();
    terrain_ahead.prefix = prefix;
    terrain_ahead.done = terrain_ahead.ok = false;
    terrain_reset(&terrain_ahead.read);
    try {
        // The lock is still held here, which can't block the start: the worker wants it only after
        // its reading is done.
        terrain_ahead.worker = new std::thread(ahead_read, terrain_ahead.prefix);
    } catch (const std::system_error &) {
        // Without a thread the read-ahead simply does not happen, and terrain_load finds nothing
        // to take.
        terrain_ahead.worker = nullptr;
    }
}

void terrain_ahead_wait() {
    std::unique_lock<std::mutex> hold(terrain_ahead.lock);
    if (terrain_ahead.worker) terrain_ahead.changed.wait(hold, [] { return terrain_ahead.done; });
}

void terrain_ahead_end() {
    std::thread *worker = nullptr;
    {
        std::lock_guard<std::mutex> hold(terrain_ahead.lock);
        worker = terrain_ahead.worker;
    }
    if (!worker) return;
    // Joined with the lock released, since the worker needs it to publish its result; holding it
    // here would deadlock.
    worker->join();
    delete worker;
    std::lock_guard<std::mutex> hold(terrain_ahead.lock);
    terrain_ahead.worker = nullptr;
    terrain_ahead.prefix.clear();
    ahead_free_locked();
}

// Starts with terrain_reset, so an earlier track in t must have been freed by then. The order of
// the steps matters: heights fix the sizes, the tile tables give the count that bounds the tile
// map, and the pictures and textures follow.
int terrain_load(Terrain *t, const char *prefix) {
    terrain_reset(t);
    char hex[41] = "";
    std::vector<unsigned char *> pictures;
    bool taken = ahead_take(t, prefix, hex, &pictures);
    if (!taken && !read_heights(t, prefix, hex)) return 0;
    // The digest is only worked out at this verbosity; otherwise hex is an empty string.
    if (verbosity >= 2) log_printf("%s\n", hex);
    Stream *stream = nullptr;
    // The node errors need only the heights: a worker works them out while
    // this thread reads the ground files and makes their textures. Until the
    // join, nothing here touches the node errors or the pass's state, and
    // nothing writes the heights.
    std::thread error_worker;
    bool error_pass_threaded = true;
    if (!taken) {
        try {
            error_worker = std::thread(terrain_error_pass, t, 2147483647);
        } catch (const std::system_error &) {
            error_pass_threaded = false;
        }
        // No thread could be started, so the pass runs here and the load just takes longer.
        if (!error_pass_threaded) terrain_error_pass(t, 2147483647);
    }
    // Does nothing when no thread was started or it was already joined, so every way out can call
    // it.
    auto join_error_pass = [&error_worker]() {
        if (error_worker.joinable()) error_worker.join();
    };
    auto fail = [&]() {
        // Must come before load_fail, which frees the heights and node errors the worker is still
        // using.
        join_error_pass();
        for (unsigned char *picture : pictures) free(picture);
        return load_fail(t, nullptr);
    };

    if (!taken && !load_shading(t, prefix)) return fail();

    if (verbosity >= 1) log_printf("%lu bytes texture memory used before ground tiles loaded\n", (unsigned long)texture_memory_bytes);
    tile_surfaces_reset(t);
    stream = terrain_open_file(prefix, "tileinfo", "rb", 0);
    if (stream) {
        tileinfo_read(t, stream, (std::string(prefix) + "/tileinfo").c_str());
    } else {
        // "tileinfo" is preferred and may be missing; "texturelist" is then required, so its
        // absence is the one reported.
        stream = terrain_open_file(prefix, "texturelist", "rb", 1);
        if (!stream) return fail();
        texturelist_read(t, stream, (std::string(prefix) + "/texturelist").c_str());
    }
    stream_delete(stream);
    stream = nullptr;
    if (verbosity >= 1) log_printf("%lu bytes texture memory used after ground tiles loaded\n", (unsigned long)texture_memory_bytes);
    if (t->tile_count == 0) {
        // Every tile map entry must name a tile; with none there is no ground to draw.
        console_message("No ground tiles defined");
        return fail();
    }

    stream = terrain_open_file(prefix, "tilemap", "rb", 1);
    if (!stream) return fail();
    size_t tiles = size_t(terrain_tiles_per_side(t)) * size_t(terrain_tiles_per_side(t));
    t->tilemap = static_cast<uint8_t *>(xcalloc(tiles, 1));
    // A short file leaves the rest of the map at tile 0.
    stream_read(stream, t->tilemap, tiles);
    stream_delete(stream);
    stream = nullptr;
    // Entries past the last tile are pulled back to it: with 5 tiles, an entry of 9 becomes 4. The
    // subtraction can't go below 0, as a count of 0 was refused above.
    for (size_t i = 0; i < tiles; i++)
        if (t->tilemap[i] > t->tile_count - 1) t->tilemap[i] = uint8_t(t->tile_count - 1);

    ground_textures_build_low_detail(t, pictures.empty() ? nullptr : pictures.data());
    for (unsigned char *&picture : pictures) {
        free(picture);
        // A later fail() walks the same vector again, and freeing null does nothing.
        picture = nullptr;
    }
    if (verbosity >= 1) {
        log_printf("%lu bytes texture memory used after low detail ground textures\n", (unsigned long)texture_memory_bytes);
        log_printf("%dx%d low detail textures needed for %dx%d field\n", t->low_detail_count, t->low_detail_count,
                   t->side, t->side);
    }

    if (!taken && !load_shadows(t, prefix)) return fail();
    ground_textures_create(t);
    load_decals(t, prefix);
    // Needed before returning: destroying a std::thread that is still joinable ends the program,
    // and the caller may go on to use the node errors or change the heights.
    join_error_pass();
    return 1;
}

// The "@" prefix matches the folder form terrain_load is given, so saved files are found under the
// same names.
static std::string save_name(const char *file) { return std::string("@") + track_dir + "/" + file; }

static Stream *save_open(const char *file) {
    Stream *stream = stream_new(save_name(file).c_str(), "wb");
    if (!stream) console_messagef("Can't open '%s'", file);
    return stream;
}

// A full disk fails a write, or only the close that flushes the last bytes:
// either fails the save.
static int save_close(Stream *stream, const char *file, bool written) {
    if (!written) stream_fail(stream);  // the old file stays
    // The close runs even after a failed write, and its own failure also counts.
    if (stream_close(stream) != 0) written = false;
    stream_delete(stream);
    if (!written) console_messagef("Can't write '%s'", file);
    return written;
}

// Writes the files one after another and stops at the first failure; files finished before that
// keep their new contents.
int terrain_save(Terrain *t) {
    size_t count = terrain_vertex_count(t);
    if (!t->heights || count == 0) return 0;
    float lo = t->heights[0], hi = t->heights[0];
    for (size_t i = 1; i < count; i++) {
        if (t->heights[i] < lo) lo = t->heights[i];
        if (t->heights[i] > hi) hi = t->heights[i];
    }
    // The range is narrowed to the heights present, so the 16-bit samples spend their full scale
    // on it. The record is updated too, since terrain_draw_to uses both limits to skip nodes
    // behind the camera.
    t->min_height = lo;
    t->max_height = hi;

    Stream *stream = save_open("terrain.hf");
    if (!stream) return 0;
    bool written =
        stream_printf(stream, "%d %f %f %f\n", t->depth, double(t->cell_size), double(lo), double(hi)) > 0;
    if (!save_close(stream, "terrain.hf", written)) return 0;

    uint16_t *samples = static_cast<uint16_t *>(xmalloc(count * sizeof(uint16_t)));
    // A flat field has no range to divide by; with scale 0 its samples are all 0, which load back
    // as lo.
    float scale = hi > lo ? 1.0f / (hi - lo) : 0.0f;
    for (size_t i = 0; i < count; i++) {
        // The added 0.5 makes the cast below round to nearest: with heights from 0 to 2, height 1
        // gives 32767.5 + 0.5 = 32768.
        float q = (t->heights[i] - lo) * scale * 65535.0f + 0.5f;
        // Clamped first because converting a float outside the range of uint16_t is undefined.
        samples[i] = uint16_t(q < 0 ? 0 : (q > 65535 ? 65535 : q));
    }
    int ok = image_write_png_grey16(save_name("terrain.png").c_str(), samples, t->side, t->side);
    free(samples);
    if (!ok) {
        console_message("Can't open 'terrain.png'");
        return 0;
    }

    size_t bytes = count * 3;
    stream = save_open("shading.ppm");
    if (!stream) return 0;
    written = stream_printf(stream, "P6\n%d %d\n255\n", t->side, t->side) > 0;
    unsigned char *doubled = static_cast<unsigned char *>(xmalloc(bytes));
    // Undoes the halving of load_shading: 60 becomes 120, while 128 and above stop at 255.
    // Brighter values survive only in "shadingx2.ppm", the file a load prefers.
    for (size_t i = 0; i < bytes; i++) doubled[i] = uint8_t(t->shading[i] >= 128 ? 255 : t->shading[i] * 2);
    written = stream_write(stream, doubled, bytes) == bytes && written;
    free(doubled);
    if (!save_close(stream, "shading.ppm", written)) return 0;

    stream = save_open("shadingx2.ppm");
    if (!stream) return 0;
    written = stream_printf(stream, "P6\n%d %d\n255\n", t->side, t->side) > 0;
    written = stream_write(stream, t->shading, bytes) == bytes && written;
    if (!save_close(stream, "shadingx2.ppm", written)) return 0;

    stream = save_open("tilemap");
    if (!stream) return 0;
    size_t tiles = size_t(terrain_tiles_per_side(t)) * size_t(terrain_tiles_per_side(t));
    written = stream_write(stream, t->tilemap, tiles) == tiles;
    if (!save_close(stream, "tilemap", written)) return 0;

    // A track that had no decals does not gain an empty "decals" file.
    if (t->decals.items) {
        stream = save_open("decals");
        if (!stream) return 0;
        written = true;
        for (size_t i = 0; i < t->decals.count; i++) {
            const Decal *d = grow_array_at<Decal>(&t->decals, i);
            const char *name = texture_name(d->texture);
            // Six values in the order load_decals scans them; the sine and cosine are left out
            // because loading derives them from the angle.
            if (stream_printf(stream, "[%f %f] %f %f %f %s\n", double(d->x), double(d->z), double(d->angle),
                              double(d->size), double(d->aspect), name ? name : "null") < 0)
                written = false;
        }
        if (!save_close(stream, "decals", written)) return 0;
    }
    return 1;
}

void terrain_free(Terrain *t) {
    // Has to precede terrain_reset, which wipes the texture names from the record.
    ground_textures_free(t);
    // The scratch and grid arrays are only set up together with the decal list, so its items
    // pointer decides for all of them.
    if (t->decals.items) {
        grow_array_free(&t->decals);
        for (GrowArray &scratch : t->decal_scratch) grow_array_free(&scratch);
        for (GrowArray &cell : t->decal_grid) grow_array_free(&cell);
    }
    free(t->shadows);
    free(t->low_detail_dirty);
    free(t->far_block_dirty);
    free(t->far_block_mips_pending);
    free(t->tilemap);
    free(t->shading);
    free(t->heights);
    free(t->node_split);
    free(t->node_error);
    free(t->node_error_next);
    free(t->scratch_image);
    terrain_reset(t);
}

// Recomputes nothing itself: terrain_error_pass starts over once it finds that its finished
// version differs from this one. After 0x7fffffff the count returns to 1, skipping 0, the value a
// fresh pass state holds.
void terrain_heights_changed(Terrain *t) {
    // Kept positive: the error pass marks a running pass by negating it.
    t->version = t->version < 0x7fffffff && t->version > 0 ? t->version + 1 : 1;
}
