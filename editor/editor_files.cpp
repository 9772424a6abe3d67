#include "editor/editor_files.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/gradients.h"
#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/model.h"
#include "engine/stream.h"
#include "engine/texture.h"
#include "world/terrain.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"

static char failure_status[112];

static std::string track_file(const char *name) { return std::string("@") + track_dir + "/" + name; }

// The newest console line: the writer's own words for what failed.
static void status_from_last_message() {
    const char *line = message_ring.lines[(message_ring.next + message_ring_lines - 1) % message_ring_lines];
    snprintf(failure_status, sizeof failure_status, "%s", line[0] ? line : "Not saved!");
    size_t n = strlen(failure_status);
    while (n && (failure_status[n - 1] == '\n' || failure_status[n - 1] == '\r')) failure_status[--n] = 0;
    editor_state.status = failure_status;
}

// Opens a file of the track for writing, or says it cannot.
static Stream *open_for_writing(const char *name) {
    Stream *s = stream_new(track_file(name).c_str(), "wb");
    if (!s) console_messagef("Can't open '%s'", name);
    return s;
}

// Closes a written file: 1 only when every byte reached it.
static int finish_writing(Stream *s, const char *name, bool written) {
    if (!written) stream_fail(s);
    if (stream_close(s) != 0) written = false;
    stream_delete(s);
    if (!written) console_messagef("Can't write '%s'", name);
    return written ? 1 : 0;
}

int edinfo_save() {
    if (!track_dir[0]) return 0;
    Stream *s = open_for_writing("edinfo");
    if (!s) return 0;
    return finish_writing(s, "edinfo", edinfo_write(s) != 0);
}

// The height version of the ground that "terrain.png" in the home track
// folder shows, or -1 when it shows none the editor knows of.
static int saved_ground_version = -1;

// The home track folder's copy of one of the track's files.
static std::string home_track_path(const char *name) {
    const char *home = datadir_get(0);
    return std::string(home ? home : "") + track_dir + "/" + name;
}

static bool home_file_is_there(const char *name) {
    struct stat st;
    return track_dir[0] && datadir_get(0) && lstat(home_track_path(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What each writer of Save writes, in its order.
struct SaveWriter {
    int (*write)();
    const char *files[7];
};

static int save_terrain() {
    int ok = terrain_save(track_terrain);
    if (ok && track_terrain) saved_ground_version = track_terrain->version;
    return ok;
}

static const SaveWriter save_writers[] = {
    {billboards_save, {"billboards"}},
    {timing_gates_save, {"timing_gates"}},
    {save_terrain, {"terrain.hf", "terrain.png", "shading.ppm", "shadingx2.ppm", "tilemap", "decals"}},
    {statues_save, {"statues"}},
    {edinfo_save, {"edinfo"}},
};

static bool home_entry_is_there(const std::string &name) {
    struct stat st;
    return lstat(home_track_path(name.c_str()).c_str(), &st) == 0;
}

void editor_files_track_loaded(const Terrain *t) {
    // A "terrain.png" there was written with the "terrain.hf" the track loaded.
    saved_ground_version = t && home_file_is_there("terrain.png") ? t->version : -1;
    if (!track_dir[0] || !datadir_get(0)) return;
    // A file of the home track folder that the data layer would not read (a
    // link leading out of the data folders) loaded nothing, and a Save would
    // replace it with what the editor holds.
    for (const SaveWriter &writer : save_writers)
        for (const char *name : writer.files) {
            if (!name) break;
            std::string file = name;
            if (!home_entry_is_there(file) && !home_entry_is_there(file + ".gz")) continue;
            Stream *s = stream_new(track_file(name).c_str(), "rb");
            if (s) {
                stream_delete(s);
                continue;
            }
            console_messagef("'%s/%s' is in the home folder but could not be read: nothing of it was loaded",
                             track_dir, name);
            track_file_loss_note(name, "which could not be read at load");
        }
}

int editor_save() {
    // What did not load whole is lost for good once its file is replaced.
    for (const SaveWriter &writer : save_writers)
        for (const char *name : writer.files) {
            if (!name) break;
            if (const char *lost = track_file_loss(name))
                console_messagef("Save replaces '%s/%s', %s", track_dir, name, lost);
        }
    // Each writer names its own failure; the others still run, so as much of
    // the track as can be is on disc.
    bool all = true;
    for (const SaveWriter &writer : save_writers) {
        if (writer.write()) {
            for (const char *name : writer.files)
                if (name) track_file_loss_forget(name);
            continue;
        }
        if (all) status_from_last_message();
        all = false;
    }
    if (all) editor_state.status = "Saved!";
    return all ? 1 : 0;
}

// ---------------------------------------------------------------------------
// POV-Ray
// ---------------------------------------------------------------------------

void pov_write_identifier(Stream *stream, const char *name) {
    if (!name) name = "";
    if (name[0] == '@') name++;
    const char *slash = strrchr(name, '/');
    const char *start = slash ? slash : name;
    const char *dot = strrchr(start, '.');
    const char *end = dot ? dot : start + strlen(start);
    std::string out;
    if (start < end && isdigit(static_cast<unsigned char>(*start))) out += '_';
    for (const char *p = start; p < end; p++) out += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    if (out.empty()) out = "_";
    stream_puts(stream, out.c_str());
}

// The game's axes are right-handed and POV-Ray's left-handed: the scene
// turns the game's z round, or every picture of the track is its mirror image.
static double pov_z(float z) { return z == 0 ? 0.0 : -double(z); }

// Where the scene finds a picture of the game's data: in a folder of its own
// beside it, since a name such as "statues/tree.png" would collide with the
// track's own "statues" file there.
static const char scene_pictures_folder[] = "track_pictures/";
static std::string scene_picture_name(const char *data_name) {
    return std::string(scene_pictures_folder) + (data_name[0] == '@' ? data_name + 1 : data_name);
}

// Every part of a model: one part is its mesh itself, more are their union.
static void write_model(Stream *s, const Model *model) {
    if (!model->next_part) {
        mesh_export_pov(model, s);
        return;
    }
    stream_printf(s, "union {\n");
    for (const Model *part = model; part; part = part->next_part) mesh_export_pov(part, s);
    stream_printf(s, "}\n");
}

// The ground as a height field over the "terrain.png" that Save writes beside
// the scene: the picture's rows run along the game's +z from the origin,
// which is the scene's -z; its samples span the lowest to the highest ground.
static void write_ground(Stream *s, const Terrain *t) {
    stream_puts(s, "#declare ground = ");
    stream_printf(s, "height_field {\n\tpng \"terrain.png\"\n");
    stream_printf(s, "\ttranslate <0, 0, -1>\n\tscale <%f,%f,%f>\n", double(t->track_size),
                  double(t->max_height - t->min_height), double(t->track_size));
    stream_printf(s, "\ttranslate <0,%f,0>\n}\n", double(t->min_height));
}

static void write_scene(Stream *s) {
    stream_puts(s, "// The game's point (x, y, z) is <x, y, -z> here: POV-Ray's axes are left-handed.\n");
    size_t count = statue_list.count;
    if (count > 0) {
        std::vector<bool> declared(count, false);
        for (size_t i = 0; i < count; i++) {
            const Statue *st = grow_array_at<Statue>(&statue_list, i);
            if (declared[i] || !st->model) continue;
            const char *name = mesh_get_name(st->model);
            for (size_t j = i; j < count; j++) {
                const Statue *other = grow_array_at<Statue>(&statue_list, j);
                if (other->model && !strcmp(mesh_get_name(other->model), name)) declared[j] = true;
            }
            stream_puts(s, "#declare ");
            pov_write_identifier(s, name);
            stream_puts(s, " = ");
            write_model(s, st->model);
        }
        stream_printf(s, "#declare statues = union {\n");
        for (size_t i = 0; i < count; i++) {
            const Statue *st = grow_array_at<Statue>(&statue_list, i);
            if (!st->model) continue;
            stream_puts(s, "\tobject {\n\t\t");
            pov_write_identifier(s, mesh_get_name(st->model));
            stream_puts(s, "\n");
            const char *texture = st->texture ? texture_name(st->texture) : nullptr;
            if (texture) {
                size_t n = strlen(texture);
                const char *kind = n > 4 && !strcmp(texture + n - 4, ".ppm") ? "ppm" : "png";
                std::string picture = texture[0] == '@' ? scene_picture_name(texture) : texture;
                stream_printf(s, "\t\ttexture { uv_mapping pigment { image_map { %s \"%s\"} } scale <1,-1,1> }\n",
                              kind, picture.c_str());
            }
            // The mesh keeps the game's axes; the matrix takes it into the
            // scene's, z turned round, so the statue is not mirrored there.
            const float *m = st->orientation;
            stream_printf(s, "\t\tmatrix <%f,%f,%f,%f,%f,%f,%f,%f,%f,0,0,0>\n", double(m[0]), double(m[3]),
                          pov_z(m[6]), double(m[1]), double(m[4]), pov_z(m[7]), double(m[2]), double(m[5]),
                          pov_z(m[8]));
            stream_printf(s, "\t\ttranslate <%f,%f,%f>\n\t}\n", double(st->x), double(st->y), pov_z(st->z));
        }
        stream_printf(s, "}\n");
    }
    stream_printf(s, "#declare billboards = union {\n");
    for (size_t i = 0; i < billboard_list.count; i++) {
        const Billboard *b = grow_array_at<Billboard>(&billboard_list, i);
        const char *texture = b->texture ? texture_name(b->texture) : nullptr;
        if (!texture) continue;
        stream_puts(s, "object {\n\t");
        pov_write_identifier(s, texture);
        stream_printf(s, "()\n\ttranslate <%f,%f,%f>\n}\n", double(b->x), double(b->y), pov_z(b->z));
    }
    stream_printf(s, "}\n");
    if (track_terrain && track_terrain->heights) write_ground(s, track_terrain);
}

// The statues' pictures the scene names, as data names: each goes beside the
// scene under the name the scene gives it.
static std::set<std::string> scene_pictures() {
    std::set<std::string> names;
    for (size_t i = 0; i < statue_list.count; i++) {
        const Statue *st = grow_array_at<Statue>(&statue_list, i);
        const char *texture = st->model && st->texture ? texture_name(st->texture) : nullptr;
        if (texture && texture[0] == '@' && texture[1]) names.insert(texture);
    }
    return names;
}

// Copies a picture of the game's data into the home track folder, where the
// scene names it.
static bool copy_picture(const std::string &data_name) {
    std::string beside = scene_picture_name(data_name.c_str());
    Stream *in = stream_new(data_name.c_str(), "rb");
    if (!in) {
        console_messagef("Can't read '%s'", data_name.c_str());
        return false;
    }
    Stream *out = open_for_writing(beside.c_str());
    if (!out) {
        stream_delete(in);
        return false;
    }
    bool ok = true;
    unsigned char buffer[16384];
    for (size_t got; (got = stream_read(in, buffer, sizeof buffer)) > 0;)
        ok = stream_write(out, buffer, got) == got && ok;
    stream_delete(in);
    return finish_writing(out, beside.c_str(), ok && out->write_failed == 0) != 0;
}

int pov_export_track() {
    EditorState &e = editor_state;
    if (!track_dir[0]) {
        console_messagef("Can't open 'track.pov'");
        status_from_last_message();
        return 0;
    }
    // The ground is the saved "terrain.png": without it, or with the heights
    // changed since, the scene would not render or would show another ground.
    if (!track_terrain || saved_ground_version < 0 || saved_ground_version != track_terrain->version ||
        !home_file_is_there("terrain.png")) {
        console_message("Save the track first: the scene's ground is the saved 'terrain.png'");
        e.status = "Save the track first";
        return 0;
    }
    for (const std::string &picture : scene_pictures())
        if (!copy_picture(picture)) {
            status_from_last_message();
            return 0;
        }
    Stream *s = open_for_writing("track.pov");
    if (!s) {
        status_from_last_message();
        return 0;
    }
    write_scene(s);
    if (!finish_writing(s, "track.pov", s->write_failed == 0)) {
        status_from_last_message();
        return 0;
    }
    e.status = "Pov!";
    return 1;
}
