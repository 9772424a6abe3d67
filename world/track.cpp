#include "world/track.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/ripemd160.h"
#include "engine/shared_state.h"
#include "engine/stream.h"
#include "engine/texture.h"
#include "platform/platform.h"
#include "world/lighting.h"
#include "world/roost.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/view.h"
#include "world/terrain.h"
#include "world/timing_gates.h"
#include "world/track_objects.h"

char track_dir[track_dir_size];
const char *track_long_name = nullptr;
unsigned char track_digest[20];
unsigned track_map_texture = 0;
Terrain *track_terrain = nullptr;
const char *const *track_list_folders = nullptr;
const char *const *track_list_long_names = nullptr;
int track_list_count = 0;
void (*track_editor_init_hook)(Window *, Terrain *) = nullptr;
void (*track_editor_free_hook)() = nullptr;

// Unload frees only what a load made: state that something else put in place
// (a test's stand-in terrain, say) is not the track's to free.
static bool track_made = false;

int track_folder_safe(const char *folder) {
    if (!folder || !folder[0] || folder[0] == '/') return 0;
    if (strlen(folder) >= size_t(track_dir_size)) return 0;
    for (const char *p = folder; *p; p++)
        if (*p == '\\' || static_cast<unsigned char>(*p) < 32 || *p == ':') return 0;
    // Every part between slashes must be a real name.
    const char *part = folder;
    for (;;) {
        const char *end = strchr(part, '/');
        size_t length = end ? size_t(end - part) : strlen(part);
        if (length == 0) return 0;
        if ((length == 1 && part[0] == '.') || (length == 2 && part[0] == '.' && part[1] == '.')) return 0;
        if (!end) break;
        part = end + 1;
    }
    return 1;
}

// Feeds a whole track file into the digest, as read (a ".gz" copy digests
// like the plain file); a missing file adds nothing.
static void digest_file(Ripemd160Context *digest, const char *name) {
    Stream *s = stream_new(name, "rb");
    if (!s) return;
    unsigned char buffer[16384];
    size_t n;
    while ((n = stream_read(s, buffer, sizeof buffer)) > 0) ripemd160_update(digest, buffer, n);
    stream_delete(s);
}

// Feeds files into a digest on a worker; joined before anything else feeds
// it or the load returns.
class DigestWorker {
public:
    DigestWorker(Ripemd160Context *digest, std::vector<std::string> files) : files_(std::move(files)) {
        dataindex_build();  // the index and the folder list are built once, here, not by two threads
        try {
            worker_ = std::thread([this, digest] {
                for (const std::string &file : files_) digest_file(digest, file.c_str());
            });
        } catch (const std::system_error &) {
            for (const std::string &file : files_) digest_file(digest, file.c_str());
        }
    }
    ~DigestWorker() { join(); }
    void join() {
        if (worker_.joinable()) worker_.join();
    }

private:
    std::vector<std::string> files_;
    std::thread worker_;
};

static std::string track_file(const char *file) { return std::string("@") + track_dir + "/" + file; }

static void lists_create() {
    grow_array_init(&billboard_sort_buffer, 2 * sizeof(int));
    grow_array_init(&billboard_list, sizeof(Billboard));
    grow_array_init(&statue_list, sizeof(Statue));
    grow_array_init(&flagger_list, sizeof(Flagger));
    grow_array_init(&flare_list, sizeof(LensFlare));
    for (GrowArray &cell : statue_grid) grow_array_init(&cell, sizeof(int));
}

static void lists_free() {
    for (GrowArray &cell : statue_grid) grow_array_free(&cell);
    statue_free_shapes();
    grow_array_free(&flare_list);
    grow_array_free(&statue_list);
    grow_array_free(&billboard_list);
    grow_array_free(&billboard_sort_buffer);
    grow_array_free(&flagger_list);
}

static void loading_screen() {
    if (!app_window) return;
    FrameSurface *frame = gl_frame_begin(app_window);
    if (!frame) return;
    // At start-up the track loads before the main loop's first frame has
    // given the view its size: the frame's own size is the one to fill.
    view_set_projection(frame->width, frame->height);
    render_loading_screen("Loading track...");
    gl_frame_end(app_window);
}

static int refuse(bool listed) {
    if (listed)
        console_messagef("Track '%.200s' is not in the track list", track_dir);
    else
        console_messagef("Refusing track folder '%.200s'", track_dir);
    track_dir[0] = 0;
    track_long_name = nullptr;
    return 0;
}

// ---------------------------------------------------------------------------
// Files that did not load whole
// ---------------------------------------------------------------------------

static std::vector<std::pair<std::string, std::string>> file_losses;

void track_file_loss_note(const char *file, const char *what) {
    if (!file || !what || track_file_loss(file)) return;
    file_losses.emplace_back(file, what);
}

const char *track_file_loss(const char *file) {
    for (const auto &loss : file_losses)
        if (file && loss.first == file) return loss.second.c_str();
    return nullptr;
}

void track_file_loss_forget(const char *file) {
    for (size_t i = 0; i < file_losses.size(); i++)
        if (file && file_losses[i].first == file) file_losses.erase(file_losses.begin() + ptrdiff_t(i--));
}

int track_file_line_at(const char *name, uint32_t offset) {
    Stream *s = stream_new(name, "rb");
    if (!s) return 0;
    int line = 1;
    for (uint32_t i = 0; i < offset; i++) {
        int c = stream_getc(s);
        if (c < 0) break;
        if (c == '\n') line++;
    }
    stream_delete(s);
    return line;
}

uint32_t track_stream_offset(const Stream *stream) {
    return stream->delivered - (stream->pushed_back >= 0 ? 1 : 0);
}

int track_load() {
    file_losses.clear();
    // A second load without an unload would leak the first track.
    if (track_made) {
        char folder[track_dir_size];
        memcpy(folder, track_dir, sizeof folder);
        track_unload();
        memcpy(track_dir, folder, sizeof folder);
    }
    // The folder comes from the track list, the command line or a demo file:
    // it must name a track inside the data folders.
    if (!track_folder_safe(track_dir)) return refuse(false);
    track_long_name = nullptr;
    if (track_list_folders) {
        for (int i = 0; i < track_list_count; i++)
            if (track_list_folders[i] && strcmp(track_list_folders[i], track_dir) == 0)
                track_long_name = track_list_long_names ? track_list_long_names[i] : nullptr;
        if (!track_long_name) return refuse(true);
    }
    if (!track_long_name) track_long_name = track_dir;

    // The digest of the files read whole is worked out beside the load; the
    // statues' shape files, known only once the statues are read, follow.
    Ripemd160Context digest;
    ripemd160_init(&digest);
    std::vector<std::string> digested;
    for (const char *file : {"terrain.hf", "terrain.png", "texturelist", "tilemap", "tileinfo", "timing_gates", "statues"})
        digested.push_back(track_file(file));
    DigestWorker digester(&digest, std::move(digested));
    lists_create();
    loading_screen();

    std::string prefix = std::string("@") + track_dir;
    if (verbosity >= 1) log_printf("Loading '%s'\n", prefix.c_str());
    if (!track_terrain || !terrain_load(track_terrain, prefix.c_str())) {
        lists_free();
        track_dir[0] = 0;
        track_long_name = nullptr;
        return 0;
    }
    if (verbosity >= 1) log_printf("%lu bytes texture memory used after hf creation\n", (unsigned long)texture_memory_bytes);

    timing_gates_load(track_file("timing_gates").c_str());

    int first_roost = int(billboard_list.count);
    for (int i = 0; i < roost_billboard_count; i++) billboard_add(0, 0, 0, 1, 1, nullptr);
    roost_particles_take_billboards(first_roost);

    flaggers_load(track_file("flaggers").c_str());
    if (verbosity >= 1) log_printf("%lu bytes texture memory used after flagger creation\n", (unsigned long)texture_memory_bytes);
    first_track_statue = int(statue_list.count);
    first_track_billboard = int(billboard_list.count);
    billboards_load(track_file("billboards").c_str());
    if (verbosity >= 1) log_printf("%lu bytes texture memory used after billboard creation\n", (unsigned long)texture_memory_bytes);
    statues_load(track_file("statues").c_str());
    if (verbosity >= 1) log_printf("%lu bytes texture memory used after statue creation\n", (unsigned long)texture_memory_bytes);
    lighting_load(track_file("lighting").c_str());
    track_map_texture = texture_load(track_file("map.png").c_str());

    for (GrowArray &cell : statue_grid) cell.count = 0;
    for (size_t i = 0; i < statue_list.count; i++) statue_grid_insert(int(i));

    if (track_editor_init_hook) track_editor_init_hook(app_window, track_terrain);

    digester.join();
    // Each distinct shape file once, in statue order.
    GrowArray fed;
    grow_array_init(&fed, sizeof(const char *));
    for (size_t i = 0; i < statue_list.count; i++) {
        const char *shape = grow_array_at<Statue>(&statue_list, i)->shape_name;
        if (!shape) continue;
        bool seen = false;
        for (size_t j = 0; j < fed.count && !seen; j++) seen = strcmp(*grow_array_at<const char *>(&fed, j), shape) == 0;
        if (seen) continue;
        grow_array_append(&fed, &shape);
        digest_file(&digest, shape);
    }
    grow_array_free(&fed);
    ripemd160_final(&digest);
    memcpy(track_digest, digest.digest, sizeof track_digest);
    track_made = true;
    return 1;
}

void track_unload() {
    if (!track_made) {
        track_dir[0] = 0;
        track_long_name = nullptr;
        return;
    }
    track_made = false;
    log_printf("Deallocating track\n");
    if (track_editor_free_hook) track_editor_free_hook();
    timing_gates_free();
    lists_free();
    if (track_terrain) terrain_free(track_terrain);
    track_map_texture = 0;
    track_dir[0] = 0;
    track_long_name = nullptr;
    log_printf("Finished deallocating track\n");
}
