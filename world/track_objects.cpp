// Statues, billboards, flaggers and the boards: their records, the object
// files of a track and the statue grid.
#include "world/track_objects.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/gl_caps.h"
#include "engine/model.h"
#include "engine/shared_state.h"
#include "engine/stream.h"
#include "engine/texture.h"
#include "world/terrain.h"
#include "world/terrain_query.h"
#include "world/timing_gates.h"
#include "world/track.h"

// Reads a track's statues, billboards, boards and flaggers from text files into growing arrays,
// places them on the terrain, and writes them back in the form the readers accept. The loaders
// pass the names through a check and hand the entries to statue_add and billboard_add, which
// append a record and return its index. Boards and flaggers own no picture: they hold an index
// into billboard_list, and track_objects_animate changes the position and texture of those
// billboards. The terrain must be loaded before objects are added, or they stand at their bare
// height offset, and the timing gates before flaggers_load, which clamps gate numbers to their
// count.
GrowArray statue_list;
GrowArray billboard_list;
// Gains one pair of ints whenever billboard_add appends a billboard, so it has room for as many
// entries as billboard_list.
GrowArray billboard_sort_buffer;
GrowArray flagger_list;
// Rows of cells by z, then x: cell (cx, cz) is at cz * statue_grid_cells + cx. A cell holds ints
// that index statue_list, so the grid is stale once statues move or are removed.
GrowArray statue_grid[statue_grid_cells * statue_grid_cells];
// The saves start at these two indices; statues and billboards below them are never written to the
// track's files.
int first_track_statue = 0;
int first_track_billboard = 0;
int roost_first_billboard = 0;
FlagBoard start_board;
FlagBoard laps_board;
StatueShapeHooks statue_shape_hooks;

namespace {

// Must stay one more than the 1023 in the scanf formats below, which leaves room for the
// terminating zero.
const size_t name_size = 1024;

// The terrain record can be set while it has no heights yet, so both are tested before a height is
// asked for.
bool terrain_ready() { return track_terrain && track_terrain->heights; }

bool ends_with(const char *text, const char *tail) {
    size_t n = strlen(text), m = strlen(tail);
    return n >= m && strcmp(text + n - m, tail) == 0;
}

// The first of three variants that exists, or 0.
unsigned first_variant(const char *name, size_t at, const char *const suffixes[3]) {
    for (int i = 0; i < 3; i++) {
        unsigned t = texture_load_name_variant(name, at, suffixes[i]);
        if (t) return t;
    }
    return 0;
}

// A statue's normal or specular map (kind "_norm" or "_spec"): beside its
// texture first, then beside its mesh.
unsigned statue_map(const char *texture, const char *mesh, const char *kind) {
    // For "_norm", "bark-repeat.png" gives "bark_norm-repeat.seq", then .png, then .ppm: the kind
    // goes before "-repeat" so that the ending stays last. A plain "rock.png" gives
    // "rock_norm.seq" and so on. If none of these exists, the mesh name is tried the same way, cut
    // at its last dot.
    std::string k = kind;
    const char *dot = strrchr(texture, '.');
    const char *dash = strrchr(texture, '-');
    if (dash && (ends_with(texture, "-repeat.png") || ends_with(texture, "-repeat.ppm") ||
                 ends_with(texture, "-repeat.seq"))) {
        std::string a = k + "-repeat.seq", b = k + "-repeat.png", c = k + "-repeat.ppm";
        const char *s[3] = {a.c_str(), b.c_str(), c.c_str()};
        if (unsigned t = first_variant(texture, size_t(dash - texture), s)) return t;
    } else if (dot) {
        std::string a = k + ".seq", b = k + ".png", c = k + ".ppm";
        const char *s[3] = {a.c_str(), b.c_str(), c.c_str()};
        if (unsigned t = first_variant(texture, size_t(dot - texture), s)) return t;
    }
    const char *mesh_dot = mesh ? strrchr(mesh, '.') : nullptr;
    if (!mesh_dot) return 0;
    std::string a = k + ".seq", b = k + ".png", c = k + ".ppm";
    const char *s[3] = {a.c_str(), b.c_str(), c.c_str()};
    return first_variant(mesh, size_t(mesh_dot - mesh), s);
}

// "null" stands for none in the object files.
const char *none_if_null(const char *name) { return strcmp(name, "null") == 0 ? nullptr : name; }

bool all_finite(const float *v, int n) {
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// A name read from an object file: none, or one whose opened part stays
// inside the data folders. A refused name is reported and counts as none.
const char *checked_name(const char *name, const char *file, DataNameUse use) {
    // The file name is passed on only for the report. "null" returns before the check, so an entry
    // without a name is not reported.
    const char *n = none_if_null(name);
    if (!n) return nullptr;
    return datafile_check_name(n, file, use) ? n : nullptr;
}

// One failed write fails the whole save.
void save_printf(Stream *s, bool *failed, const char *format, ...) __attribute__((format(printf, 3, 4)));
void save_printf(Stream *s, bool *failed, const char *format, ...) {
    va_list args;
    va_start(args, format);
    // The flag is set but never cleared here, so a good write after a bad one cannot hide the
    // failure.
    if (stream_vprintf(s, format, args) < 0) *failed = true;
    va_end(args);
}

// Writes a track file; the stream replaces the old file only once every
// byte went out, so a full disk never leaves half a file.
template <typename Body> int save_track_file(const char *file, Body body) {
    std::string name = std::string("@") + track_dir + "/" + file;
    Stream *s = stream_new(name.c_str(), "wb");
    if (!s) {
        console_messagef("Can't open '%s'", file);
        return 0;
    }
    bool failed = false;
    body(s, &failed);
    // The stream has to be told of the failure before it is closed, since closing is the step that
    // would put the new file in place of the old one.
    if (failed) stream_fail(s);
    // A failure can also show up only at the close, so its result counts as much as those of the
    // writes.
    if (stream_close(s) != 0) failed = true;
    stream_delete(s);
    if (failed) {
        console_messagef("Can't write '%s'", file);
        return 0;
    }
    return 1;
}

const char *name_or_null(const char *name) { return name ? name : "null"; }

void board_reset(FlagBoard *b) {
    memset(b, 0, sizeof *b);
    // Zero would be a valid billboard index, so an absent board is marked by -1, which
    // board_exists and flaggers_save test for.
    b->billboard = -1;
    b->duration = 1;
}

// The texture of one board or flagger name; "null" for none.
unsigned object_texture(const char *name, const char *file) {
    const char *n = checked_name(name, file, data_name_texture);
    return n ? texture_load(n) : 0;
}

}  // namespace

unsigned texture_load_name_variant(const char *name, size_t suffix_at, const char *suffix) {
    if (!name || !suffix || suffix_at > strlen(name)) return 0;
    std::string variant = std::string(name, suffix_at) + suffix;
    // A quiet probe: a missing map is the usual case, not a warning. It
    // opens what texture_load would, without the "!".
    const char *opened = datafile_opened_name(variant.c_str(), data_name_texture);
    // Every statue of a kind probes the same missing names, and a probe walks
    // every data folder and the whole index: each is asked once per load.
    static std::unordered_set<std::string> missing;
    // A file can appear after the textures or data folders are reset, so a change in either
    // counter empties the set. Starting at -1 makes the first call take the counters over.
    static int missing_textures = -1, missing_data = -1;
    if (missing_textures != texture_generation || missing_data != datafile_reset_count) {
        missing.clear();
        missing_textures = texture_generation;
        missing_data = datafile_reset_count;
    }
    // Only misses are remembered. A name that was found goes through the probe again and on to
    // texture_load.
    if (missing.count(opened)) return 0;
    Stream *s = stream_new(opened, "rb");
    if (!s) {
        std::string gz = std::string(opened) + ".gz";
        s = stream_new(gz.c_str(), "rb");
        if (!s) {
            missing.insert(opened);
            return 0;
        }
    }
    stream_delete(s);
    // The load gets the variant as built, with a "!" if the name had one; the stripped name served
    // only the probe.
    return texture_load(variant.c_str());
}

// Appends a statue and returns its index in statue_list. It does not enter the statue in the grid:
// that takes statue_grid_insert or statue_grid_rebuild afterwards. Mesh, texture and shape may
// each be null.
int statue_add(float x, float height_offset, float z, float angle, const char *mesh, const char *texture,
               const char *shape) {
    Statue s{};
    s.x = x;
    s.z = z;
    s.height_offset = height_offset;
    s.angle = angle;
    // From 3.25 up the angle also serves as a power of two: 4 gives a factor of 16. Below that the
    // factor stays 0.
    s.size_factor = angle >= 3.25f ? std::pow(2.0f, angle) : 0.0f;
    if (mesh) s.model = model_get(mesh);
    // Without a model no texture is loaded, even if one was named, and a later save writes "null"
    // for both.
    if (s.model && texture) {
        s.texture = texture_load(texture);
        // The normal map is left out only when shaders are on with fewer than two texture units,
        // the specular map with fewer than three. With shaders off both are looked up.
        if (!(gl_shaders_enabled && gl_texture_unit_count < 2)) s.normal_texture = statue_map(texture, mesh, "_norm");
        if (!(gl_shaders_enabled && gl_texture_unit_count < 3)) s.specular_texture = statue_map(texture, mesh, "_spec");
    }
    if (shape) {
        s.shape = statue_shape_hooks.create ? statue_shape_hooks.create(shape) : nullptr;
        if (!s.shape) console_messagef("Warning: missing shape file %.900s", shape);
        // Interned because statues_load reuses its name buffer for the next entry; a pointer to
        // the caller's text would change under the statue.
        s.shape_name = intern_string(shape);
    }
    s.last_hit_tick = 0;
    statue_place_on_terrain(&s);
    grow_array_append(&statue_list, &s);
    return int(statue_list.count) - 1;
}

// Works out y and the orientation afresh from x, z, height_offset and angle, so it can be called
// again after the statue or the ground has changed without the offset adding up. Without a terrain
// the ground counts as height 0 and the orientation is the identity.
void statue_place_on_terrain(Statue *s) {
    if (terrain_ready()) {
        s->y = terrain_height_at(track_terrain, s->x, s->z) + s->height_offset;
        terrain_object_matrix(track_terrain, s->orientation, s->x, s->z, s->angle);
    } else {
        s->y = s->height_offset;
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        memcpy(s->orientation, identity, sizeof identity);
    }
}

int billboard_add(float x, float height_offset, float z, float size, float aspect, const char *name) {
    Billboard b{};
    b.x = x;
    b.z = z;
    b.size = size;
    b.aspect = aspect;
    b.height_offset = height_offset;
    for (unsigned char &c : b.color) c = 255;
    // The colour rule is the data-name check's, so that the name checked is the one opened.
    if (name && data_name_after_colour(name) != name) {
        // A prefix such as "#ff8000#" gives red 255, green 128, blue 0. Eight characters are then
        // skipped, the two "#" and the six digits, which leaves the texture name.
        unsigned rgb = unsigned(strtoul(std::string(name + 1, 6).c_str(), nullptr, 16));
        b.color[0] = static_cast<unsigned char>(rgb >> 16);
        b.color[1] = static_cast<unsigned char>(rgb >> 8);
        b.color[2] = static_cast<unsigned char>(rgb);
        name += 8;
    }
    b.texture = name && name[0] ? texture_load(name) : 0;
    b.y = (terrain_ready() ? terrain_height_at(track_terrain, x, z) : 0) + height_offset;
    int zero[2] = {0, 0};
    // Appended together with the billboard; adding one without the other would leave the sort
    // buffer too short or too long.
    grow_array_append(&billboard_sort_buffer, zero);
    grow_array_append(&billboard_list, &b);
    return int(billboard_list.count) - 1;
}

// ---------------------------------------------------------------------------
// The statue grid
// ---------------------------------------------------------------------------

int statue_grid_cell_of(float v) {
    // A missing terrain or a size of zero counts as 1, so the division below stays defined.
    float size = track_terrain && track_terrain->track_size > 0 ? track_terrain->track_size : 1.0f;
    // The grid covers the middle three quarters of the track, from 0.125 to 0.875 of its size. The
    // centre, 0.5, gives 0.375 * 4/3 = 0.5, half way along the cells; 0.875 gives
    // statue_grid_cells itself and is clamped to the last cell.
    float c = std::floor(((v / size) - 0.125f) * (4.0f / 3.0f) * statue_grid_cells);
    // A coordinate that is not a number would index nothing: it goes to the
    // first cell, like everything else beyond the grid's low edge.
    if (!(c >= 0)) return 0;
    return c > statue_grid_cells - 1 ? statue_grid_cells - 1 : int(c);
}

// Enters a statue in all cells touched by the square of half-width r around it, so one index may
// stand in several cells and a walk over neighbouring cells can meet it more than once. Statues
// without a shape are left out. Calling it twice for one statue enters it twice.
void statue_grid_insert(int index) {
    if (index < 0 || size_t(index) >= statue_list.count) return;
    const Statue *s = grow_array_at<Statue>(&statue_list, size_t(index));
    if (!s->shape) return;
    float r = statue_shape_hooks.radius ? statue_shape_hooks.radius(s->shape) : 0.0f;
    int x0 = statue_grid_cell_of(s->x - r), x1 = statue_grid_cell_of(s->x + r);
    int z0 = statue_grid_cell_of(s->z - r), z1 = statue_grid_cell_of(s->z + r);
    for (int cz = z0; cz <= z1; cz++)
        for (int cx = x0; cx <= x1; cx++) {
            GrowArray *cell = &statue_grid[cz * statue_grid_cells + cx];
            // Cells are initialised on first use; an element size of zero marks one that has never
            // held anything.
            if (!cell->element_size) grow_array_init(cell, sizeof(int));
            grow_array_append(cell, &index);
        }
}

void statue_grid_rebuild() {
    // Only the counts go back to zero, so the cells keep their element size and are filled again
    // from the start.
    for (GrowArray &cell : statue_grid) cell.count = 0;
    for (size_t i = 0; i < statue_list.count; i++) statue_grid_insert(int(i));
}

void statue_free_shapes() {
    for (size_t i = 0; i < statue_list.count; i++) {
        Statue *s = grow_array_at<Statue>(&statue_list, i);
        // Shapes are released with free, so the create hook must return one block from malloc. The
        // null left behind makes the grid skip the statue, and a save after this point would write
        // "null" for its shape.
        free(s->shape);
        s->shape = nullptr;
    }
}

void roost_particles_take_billboards(int first) { roost_first_billboard = first; }

// ---------------------------------------------------------------------------
// The object files
// ---------------------------------------------------------------------------

// A file of the track that stops reading before its end says so, naming the
// line, and keeps what it read: a Save would otherwise make the loss lasting.
void track_file_stopped(const char *name, uint32_t offset, const char *what) {
    // For "@hills/statues" the message shows "hills/statues", while the loss is noted under
    // "statues", the bare file name by which it is looked up.
    int line = track_file_line_at(name, offset);
    const char *shown = name[0] == '@' ? name + 1 : name;
    console_messagef("'%.200s' line %d: %s does not read; it and the rest of the file are left out", shown, line,
                     what);
    const char *slash = strrchr(name, '/');
    char lost[128];
    snprintf(lost, sizeof lost, "which loaded only in part (from line %d on it did not read)", line);
    track_file_loss_note(slash ? slash + 1 : shown, lost);
}

void statues_load(const char *name) {
    Stream *s = stream_new(name, "rb");
    if (!s) return;
    char mesh[name_size], texture[name_size], shape[name_size];
    for (int entry = 1;; entry++) {
        float v[4];
        // The scan format ends in a space and so eats the blanks after an entry. What comes next
        // is either the end of the file or a new entry, which tells a finished file from one that
        // stopped reading.
        if (stream_peekc(s) < 0) break;  // the whole file read
        // Taken before the scan, which moves the stream on even when it fails, so that the
        // reported line is where the entry starts.
        uint32_t start = track_stream_offset(s);
        if (stream_scanf(s, "[ %f %f %f ] %f %1023s %1023s %1023s ", &v[0], &v[1], &v[2], &v[3], mesh, texture,
                         shape) != 7) {
            char what[40];
            snprintf(what, sizeof what, "statue %d", entry);
            track_file_stopped(name, start, what);
            break;
        }
        // A position that is not a number would reach the physics library.
        if (!all_finite(v, 4)) {
            console_messagef("Refusing statue %d in '%.200s': a number is not finite", entry, name);
            // The entry was read whole, so reading goes on with the next one; only this statue is
            // lost, and the note records it for a later save.
            const char *slash = strrchr(name, '/');
            track_file_loss_note(slash ? slash + 1 : name, "of which a statue whose numbers are not finite was left out");
            continue;
        }
        statue_add(v[0], v[1], v[2], v[3], checked_name(mesh, name, data_name_plain),
                   checked_name(texture, name, data_name_texture), checked_name(shape, name, data_name_plain));
    }
    stream_delete(s);
}

void billboards_load(const char *name) {
    Stream *s = stream_new(name, "rb");
    if (!s) return;
    char texture[name_size];
    for (int entry = 1;; entry++) {
        float v[5];
        // The numbers are x, height offset, z, size and aspect, in the order billboard_add takes
        // them.
        if (stream_scanf(s, "[ %f %f %f ] %f %f %1023s ", &v[0], &v[1], &v[2], &v[3], &v[4], texture) != 6) break;
        if (!all_finite(v, 5)) {
            console_messagef("Refusing billboard %d in '%.200s': a number is not finite", entry, name);
            continue;
        }
        billboard_add(v[0], v[1], v[2], v[3], v[4], checked_name(texture, name, data_name_billboard));
    }
    stream_delete(s);
}

int statues_save() {
    return save_track_file("statues", [](Stream *out, bool *failed) {
        for (size_t i = size_t(first_track_statue > 0 ? first_track_statue : 0); i < statue_list.count; i++) {
            const Statue *s = grow_array_at<Statue>(&statue_list, i);
            const char *mesh = s->model ? mesh_get_name(s->model) : nullptr;
            const char *texture = s->texture ? texture_name(s->texture) : nullptr;
            const char *shape = s->shape && statue_shape_hooks.name ? statue_shape_hooks.name(s->shape) : nullptr;
            // Writes height_offset and not y, since loading adds the ground height again; y would
            // lift the statue by the terrain height at each save and load. The scan's blanks match
            // no space as well, so "[%f" reads back.
            save_printf(out, failed, "[%f %f %f] %f %s %s %s\n", double(s->x), double(s->height_offset),
                        double(s->z), double(s->angle), name_or_null(mesh), name_or_null(texture),
                        name_or_null(shape));
        }
    });
}

int billboards_save() {
    return save_track_file("billboards", [](Stream *out, bool *failed) {
        for (size_t i = size_t(first_track_billboard > 0 ? first_track_billboard : 0); i < billboard_list.count;
             i++) {
            const Billboard *b = grow_array_at<Billboard>(&billboard_list, i);
            const char *texture = b->texture ? texture_name(b->texture) : nullptr;
            // A billboard without a picture gets no line at all, unlike a statue, whose missing
            // names are written as "null".
            if (!texture) continue;
            save_printf(out, failed, "[%f %f %f] %f %f ", double(b->x), double(b->height_offset), double(b->z),
                        double(b->size), double(b->aspect));
            // White is what billboard_add assumes without a prefix, so only other colours are
            // written, in the "#rrggbb#name" form it reads.
            if (b->color[0] == 255 && b->color[1] == 255 && b->color[2] == 255)
                save_printf(out, failed, "%s\n", texture);
            else
                save_printf(out, failed, "#%02x%02x%02x#%s\n", b->color[0], b->color[1], b->color[2], texture);
        }
    });
}

void flaggers_load(const char *name) {
    // Reset before the file is opened, so that a track without one has no boards rather than those
    // of the track before.
    board_reset(&start_board);
    board_reset(&laps_board);
    Stream *s = stream_new(name, "rb");
    if (!s) return;
    char texture[name_size];
    // Loads n textures in a row and keeps the first name as text, because billboard_add wants a
    // name and not a texture number. False means the file ended among the names.
    auto read_textures = [&](unsigned *to, int n, char *first, size_t first_size) -> bool {
        for (int i = 0; i < n; i++) {
            if (stream_scanf(s, " %1023s ", texture) != 1) return false;
            if (i == 0) snprintf(first, first_size, "%s", texture);
            to[i] = object_texture(texture, name);
        }
        return true;
    };
    // A loop that runs once, so that a break at the outer level reaches stream_delete. The file is
    // read by position: a board that fails ends the reading, and what came before it stays.
    do {
        // The start board.
        float v[9];
        if (stream_scanf(s, " [ %f %f %f ] [ %f %f %f ] %f %f %f ", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                         &v[7], &v[8]) != 9)
            break;
        if (!all_finite(v, 9)) {
            console_messagef("Refusing the start board in '%.200s': a number is not finite", name);
            break;
        }
        char first[name_size];
        unsigned textures[5];
        if (!read_textures(textures, 5, first, sizeof first)) break;
        // The board starts at its rest position with its first picture. Its values are copied out
        // of v at once, as the laps board is read into the same array.
        start_board.billboard = billboard_add(v[0], v[1], v[2], v[6], v[7], checked_name(first, name, data_name_billboard));
        memcpy(start_board.textures, textures, sizeof textures);
        memcpy(start_board.rest, v, sizeof start_board.rest);
        memcpy(start_board.final, v + 3, sizeof start_board.final);
        start_board.size = v[6];
        start_board.aspect = v[7];
        start_board.duration = v[8];

        // The laps board.
        if (stream_scanf(s, " [ %f %f %f ] %f %f ", &v[0], &v[1], &v[2], &v[3], &v[4]) != 5) break;
        if (!all_finite(v, 5)) {
            console_messagef("Refusing the laps board in '%.200s': a number is not finite", name);
            break;
        }
        if (!read_textures(textures, 4, first, sizeof first)) break;
        laps_board.billboard = billboard_add(v[0], v[1], v[2], v[3], v[4], checked_name(first, name, data_name_billboard));
        memcpy(laps_board.textures, textures, 4 * sizeof(unsigned));
        memcpy(laps_board.rest, v, sizeof laps_board.rest);
        // The laps board does not move, so its final position equals its rest position.
        memcpy(laps_board.final, v, sizeof laps_board.final);
        laps_board.size = v[3];
        laps_board.aspect = v[4];

        // The flaggers.
        for (int entry = 1;; entry++) {
            int g[4];
            if (stream_scanf(s, " [ %f %f %f ] %f %f %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &g[0], &g[1],
                             &g[2], &g[3]) != 9)
                break;
            // Both names are read before the numbers are judged, so that a refused flagger leaves
            // the stream at the start of the next one.
            char normal[name_size], warning[name_size];
            if (stream_scanf(s, " %1023s ", normal) != 1 || stream_scanf(s, " %1023s ", warning) != 1) break;
            if (!all_finite(v, 5)) {
                console_messagef("Refusing flagger %d in '%.200s': a number is not finite", entry, name);
                continue;
            }
            Flagger f{};
            for (int i = 0; i < 4; i++) {
                // Gates end up between -1, meaning none, and the last gate. With 10 gates, 25
                // becomes 9 and -7 becomes -1; with no gates loaded all become -1.
                f.gates[i] = g[i] < -1 ? -1 : g[i];
                if (f.gates[i] > timing_gate_count - 1) f.gates[i] = timing_gate_count - 1;
            }
            const char *n = checked_name(normal, name, data_name_billboard);
            f.billboard = billboard_add(v[0], v[1], v[2], v[3], v[4], n);
            // Taken from the billboard because billboard_add has already removed any colour prefix
            // and loaded the picture.
            f.normal_texture = grow_array_at<Billboard>(&billboard_list, size_t(f.billboard))->texture;
            f.warning_texture = object_texture(warning, name);
            grow_array_append(&flagger_list, &f);
        }
    } while (false);
    stream_delete(s);
}

int flaggers_save() {
    return save_track_file("flaggers", [](Stream *out, bool *failed) {
        auto texture = [](unsigned t) { return name_or_null(t ? texture_name(t) : nullptr); };
        const FlagBoard &sb = start_board;
        // The loader expects the start board, the laps board and then the flaggers, so nothing may
        // be written after a missing board. Without a start board the file is left empty and the
        // save still counts as done.
        if (sb.billboard < 0) return;
        // The position comes from the board record and not from its billboard, which
        // track_objects_animate moves during a race.
        save_printf(out, failed, "[%f %f %f] [%f %f %f] %f %f %f", double(sb.rest[0]), double(sb.rest[1]),
                    double(sb.rest[2]), double(sb.final[0]), double(sb.final[1]), double(sb.final[2]),
                    double(sb.size), double(sb.aspect), double(sb.duration));
        for (int i = 0; i < 5; i++) save_printf(out, failed, " %s", texture(sb.textures[i]));
        save_printf(out, failed, "\n");
        const FlagBoard &lb = laps_board;
        if (lb.billboard < 0) return;
        save_printf(out, failed, "[%f %f %f] %f %f", double(lb.rest[0]), double(lb.rest[1]), double(lb.rest[2]),
                    double(lb.size), double(lb.aspect));
        for (int i = 0; i < 4; i++) save_printf(out, failed, " %s", texture(lb.textures[i]));
        save_printf(out, failed, "\n");
        for (size_t i = 0; i < flagger_list.count; i++) {
            const Flagger *f = grow_array_at<Flagger>(&flagger_list, i);
            if (f->billboard < 0 || size_t(f->billboard) >= billboard_list.count) continue;
            // Flaggers are not moved by the animation, so here the billboard itself holds the
            // position, size and aspect to save.
            const Billboard *b = grow_array_at<Billboard>(&billboard_list, size_t(f->billboard));
            save_printf(out, failed, "[%f %f %f] %f %f %d %d %d %d %s %s\n", double(b->x), double(b->height_offset),
                        double(b->z), double(b->size), double(b->aspect), f->gates[0], f->gates[1], f->gates[2],
                        f->gates[3], texture(f->normal_texture), texture(f->warning_texture));
        }
    });
}

// ---------------------------------------------------------------------------
// Boards and flaggers, every frame
// ---------------------------------------------------------------------------

int (*rider_incident_gates_hook)(int slot) = nullptr;

namespace {

const double tick_seconds = 1.0 / 128;  // the fixed simulation tick

// Shows a board's picture; an animated one plays from the moment it appears.
void board_show(const FlagBoard &board, unsigned texture) {
    // The caller must have checked board_exists, as the index is used unchecked.
    Billboard *b = grow_array_at<Billboard>(&billboard_list, size_t(board.billboard));
    // This runs every frame; without the early return the animation would start over each time and
    // never get past its beginning.
    if (b->texture == texture) return;
    if (b->texture) texture_anim_pause(b->texture);
    if (texture) texture_anim_start(texture, race_tick);
    b->texture = texture;
}

bool board_exists(const FlagBoard &board) {
    return board.billboard >= 0 && size_t(board.billboard) < billboard_list.count;
}

// The gate of entry k of the running gate sequence.
int sequence_gate(int k) {
    int f = first_lap_gate_count, l = lap_gate_count;
    if (k < 0) return -1;
    // The first f entries are run once, the l after them over and over. With f = 5 and l = 4, k =
    // 11 gives 5 + 6 % 4 = entry 7. l must not be zero, which track_objects_animate makes sure of
    // before it calls.
    int entry = k < f ? lap_gate_list[k] : lap_gate_list[f + (k - f) % l];
    // An entry may carry an extra 100000, which is taken off to get the gate: 100007 is gate 7.
    int gate = entry >= 100000 ? entry - 100000 : entry;
    return gate >= 0 && gate < timing_gate_count ? gate : -1;
}

}  // namespace

void track_objects_animate() {
    // Both counts must be positive: the lap count is a divisor below and in sequence_gate.
    if (!lap_gate_list || first_lap_gate_count <= 0 || lap_gate_count <= 0) return;
    double h = tick_seconds, t = double(race_tick) * h;
    if (board_exists(start_board)) {
        const FlagBoard &sb = start_board;
        // The start runs from the whole second at or before the ready tick. Tick 700 is 5.47 s, so
        // s is 5 and the board begins to move at 6 s; with a duration of 2 it is half way at 7 s
        // and arrives at 8 s. A duration of zero makes it jump at 6 s.
        double s = std::floor(double(race_ready_tick) * h);
        double f = sb.duration > 0 ? (t - (s + 1)) / sb.duration : (t >= s + 1 ? 1 : 0);
        f = f < 0 ? 0 : f > 1 ? 1 : f;
        Billboard *b = grow_array_at<Billboard>(&billboard_list, size_t(sb.billboard));
        float p[3];
        for (int k = 0; k < 3; k++) p[k] = float(sb.rest[k] + f * (sb.final[k] - sb.rest[k]));
        b->x = p[0];
        b->z = p[2];
        b->height_offset = p[1];
        // The ground is sampled again under the moving board, so it follows the terrain between
        // its two positions.
        b->y = (terrain_ready() ? terrain_height_at(track_terrain, p[0], p[2]) : 0) + p[1];
        // With s = 5 and a duration of 2, picture 0 shows until 5.1 s, 1 until 5.4 s, 2 until 6 s,
        // 3 while the board moves, and 4 from 8 s on.
        int shown = t < s + 0.1 ? 0 : t < s + 0.4 ? 1 : t < s + 1 ? 2 : t >= s + 1 + sb.duration ? 4 : 3;
        board_show(sb, sb.textures[shown]);
    }
    if (board_exists(laps_board)) {
        int laps = 0;
        if (race_order_count > 0) {
            int e = race_order[0].gates_passed;
            // Laps of the first rider in the race order. With 5 first-lap gates and 4 per lap, e =
            // 3 gives 0, e = 4 gives 1 and e = 8 gives 2.
            laps = e + 1 < first_lap_gate_count ? 0 : (e + 1 - first_lap_gate_count) / lap_gate_count + 1;
        }
        // The later stage wins where two apply: with a final lap of 2 and a halfway lap of 1, lap
        // 1 shows picture 2 and not 1.
        int shown = laps >= race_final_lap ? 3 : laps == race_final_lap - 1 ? 2 : laps == race_halfway_lap ? 1 : 0;
        board_show(laps_board, laps_board.textures[shown]);
    }
    // Warnings are built anew each frame, so one goes out as soon as no rider causes it. This has
    // to come before the flaggers are looked at below.
    for (int g = 0; g < timing_gate_count; g++) timing_gate_table[g].warning = 0;
    if (rider_incident_gates_hook)
        for (int i = 0; i < race_order_count; i++) {
            // The hook returns a place in the gate sequence, not a gate number; a negative one
            // means no incident and stays -1.
            int gate = sequence_gate(rider_incident_gates_hook(race_order[i].slot));
            if (gate >= 0) timing_gate_table[gate].warning = 1;
        }
    for (size_t i = 0; i < flagger_list.count; i++) {
        const Flagger *f = grow_array_at<Flagger>(&flagger_list, i);
        if (f->billboard < 0 || size_t(f->billboard) >= billboard_list.count) continue;
        bool warn = false;
        // One warned gate among the four is enough. The range is tested again because -1 stands
        // for an unused gate.
        for (int g : f->gates) warn |= g >= 0 && g < timing_gate_count && timing_gate_table[g].warning;
        // Set directly and not through board_show, so changing a flagger's picture neither starts
        // nor pauses an animation.
        grow_array_at<Billboard>(&billboard_list, size_t(f->billboard))->texture =
            warn ? f->warning_texture : f->normal_texture;
    }
}
