#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "editor/brushes.h"
#include "editor/editor.h"
#include "editor/editor_files.h"
#include "editor/gradients.h"
#include "engine/shared_state.h"
#include "engine/stream.h"
#include "support/own_x_server.h"
#include "support/test_env.h"
#include "world/terrain.h"
#include "world/terrain_query.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "editor_track_fixture.h"

using namespace editor_track_fixture;
using namespace world_fixture;

namespace {

const char *const saved_files[] = {"billboards", "timing_gates", "terrain.hf",   "terrain.png", "shading.ppm",
                                   "shadingx2.ppm", "tilemap",  "decals", "statues", "edinfo"};

class EditorTrack : public EditorTrackTest {
protected:
    void SetUp() override {
        EditorTrackTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(editor_state.terrain, track_terrain) << "track load set the editor up";
    }
    void load() {
        ASSERT_TRUE(load_start_track());
        ASSERT_EQ(editor_state.terrain, track_terrain) << "track load set the editor up";
    }
    std::string saved(const char *name) { return test_read_file(folders.home + "rabbithill/" + name); }
};

std::string pov_identifier(const char *name) {
    std::string path = test_make_dir("pov_id") + "/id";
    Stream *s = stream_new(path.c_str(), "wb");
    pov_write_identifier(s, name);
    stream_delete(s);
    return test_read_file(path);
}

}  // namespace

TEST(EditorPov, IdentifiersFromDataNames) {
    const char *cases[][2] = {{"@statues/tree.ym", "_tree"}, {"tree.ym", "tree"},   {"3tree.ym", "_3tree"},
                              {"@hay-bale.v2.ym", "hay_bale_v2"}, {"a/b/c", "_c"}, {"", "_"}};
    for (auto &c : cases) EXPECT_EQ(pov_identifier(c[0]), c[1]) << c[0];
}

// A saved track is one players share: read back, it saves to the same bytes,
// and every name in it stays inside the data folders.
TEST_F(EditorTrack, SavedTrackReadsBackToTheSameBytes) {
    editor_state.tool = tool_raise;
    editor_strength.value = 3;
    editor_brush_apply(300, 300, 20, 10);
    editor_commit();
    gradient_new();
    ASSERT_EQ(editor_save(), 1);
    EXPECT_STREQ(editor_state.status, "Saved!");
    std::map<std::string, std::string> first;
    bool decals = track_terrain->decals.count > 0;
    for (const char *name : saved_files) {
        first[name] = saved(name);
        if (strcmp(name, "decals") != 0 || decals) {
            EXPECT_FALSE(first[name].empty()) << name;
        }
    }
    track_unload();
    load();
    EXPECT_EQ(editor_state.gradients.count, 1u) << "the gradient came back from edinfo";
    ASSERT_EQ(editor_save(), 1);
    for (const char *name : saved_files) EXPECT_EQ(saved(name), first[name]) << name;

    // Every name the object files give is a data name inside the folders.
    for (const char *name : {"statues", "billboards", "decals"}) {
        if (!strcmp(name, "decals") && !decals) continue;
        std::istringstream lines(first[name]);
        std::string line;
        int names = 0;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string word;
            while (words >> word) {
                if (word.find('.') == std::string::npos || word.find_first_of("0123456789") == 0 || word[0] == '[' ||
                    word[0] == '-' || word == "null")
                    continue;
                std::string bare = word[0] == '#' ? word.substr(word.find('#', 1) + 1) : word;
                if (bare[0] == '@') bare = bare.substr(1);
                EXPECT_TRUE(track_folder_safe(bare.c_str())) << name << ": " << word;
                names++;
            }
        }
        EXPECT_GT(names, 0) << name;
    }
}

// A writer that cannot write says which file; the others still write, the
// status names the failure, and the edited track stays in memory.
TEST_F(EditorTrack, FailedSaveSaysWhichFileAndKeepsTheTrack) {
    track_terrain->heights[1000] += 5;
    float edited = track_terrain->heights[1000];
    stream_make_parent_folders((folders.home + "rabbithill/billboards/x").c_str());
    struct stat st;
    ASSERT_EQ(stat((folders.home + "rabbithill/billboards").c_str(), &st), 0);
    clear_console();
    EXPECT_EQ(editor_save(), 0);
    EXPECT_STREQ(editor_state.status, "Can't open 'billboards'");
    EXPECT_TRUE(console_has("Can't open 'billboards'"));
    EXPECT_FALSE(saved("statues").empty()) << "the other files were written";
    EXPECT_FALSE(saved("terrain.png").empty());
    EXPECT_EQ(track_terrain->heights[1000], edited);
}

TEST_F(EditorTrack, PovSceneDeclaresEveryMeshOnceWithAllItsParts) {
    ASSERT_EQ(editor_save(), 1);
    ASSERT_EQ(pov_export_track(), 1) << editor_state.status;
    EXPECT_STREQ(editor_state.status, "Pov!");
    std::string pov = saved("track.pov");
    ASSERT_FALSE(pov.empty());
    std::set<std::string> meshes;
    int objects = 0, parts_expected = 0;
    for (size_t i = 0; i < statue_list.count; i++) {
        const Statue *s = grow_array_at<Statue>(&statue_list, i);
        if (!s->model) continue;
        objects++;
        if (meshes.insert(mesh_get_name(s->model)).second)
            for (const Model *p = s->model; p; p = p->next_part) parts_expected++;
    }
    ASSERT_GT(objects, 1);
    size_t declares = 0, mesh2 = 0;
    for (size_t at = pov.find("#declare "); at != std::string::npos; at = pov.find("#declare ", at + 1)) declares++;
    for (size_t at = pov.find("mesh2 {"); at != std::string::npos; at = pov.find("mesh2 {", at + 1)) mesh2++;
    EXPECT_EQ(declares, meshes.size() + 3) << "each mesh once, then statues, billboards and ground";
    EXPECT_EQ(mesh2, size_t(parts_expected)) << "every part of every mesh";
    size_t uses = 0;
    for (size_t at = pov.find("\tobject {\n\t\t"); at != std::string::npos; at = pov.find("\tobject {\n\t\t", at + 1))
        uses++;
    EXPECT_EQ(uses, size_t(objects));
}

// The ground is the height field of the "terrain.png" beside the scene,
// stretched over the track and lifted to its lowest point, and ends the file.
TEST_F(EditorTrack, PovSceneEndsWithTheGroundAsAHeightFieldOfTerrainPng) {
    ASSERT_EQ(editor_save(), 1);
    ASSERT_EQ(pov_export_track(), 1);
    std::string pov = saved("track.pov");
    const Terrain *t = track_terrain;
    char expected[512];
    snprintf(expected, sizeof expected,
             "#declare ground = height_field {\n\tpng \"terrain.png\"\n\ttranslate <0, 0, -1>\n"
             "\tscale <%f,%f,%f>\n\ttranslate <0,%f,0>\n}\n",
             double(t->track_size), double(t->max_height - t->min_height), double(t->track_size),
             double(t->min_height));
    ASSERT_GT(pov.size(), strlen(expected));
    EXPECT_EQ(pov.substr(pov.size() - strlen(expected)), expected);
    EXPECT_EQ(pov.find("#declare ground"), pov.size() - strlen(expected)) << "one ground, after the billboards";
    EXPECT_LT(pov.find("#declare billboards = union {\n"), pov.find("#declare ground"));
}

// Export before any Save, or after the heights changed since, would name a
// ground picture that is not there or not the track's: it asks for a Save.
// After one it writes the scene and, beside it, the pictures the scene names.
TEST_F(EditorTrack, PovExportNeedsTheSavedGroundAndWritesThePicturesItNames) {
    clear_console();
    EXPECT_EQ(pov_export_track(), 0);
    EXPECT_STREQ(editor_state.status, "Save the track first");
    EXPECT_TRUE(console_has("Save the track first"));
    EXPECT_TRUE(saved("track.pov").empty()) << "no scene that cannot render";

    ASSERT_EQ(editor_save(), 1);
    ASSERT_EQ(pov_export_track(), 1);
    EXPECT_STREQ(editor_state.status, "Pov!");
    std::string pov = saved("track.pov");
    size_t pictures = 0;
    for (size_t at = pov.find("image_map { "); at != std::string::npos; at = pov.find("image_map { ", at + 1)) {
        size_t q = pov.find('"', at), e = pov.find('"', q + 1);
        std::string name = pov.substr(q + 1, e - q - 1);
        const std::string folder = "track_pictures/";
        ASSERT_EQ(name.compare(0, folder.size(), folder), 0) << name;
        EXPECT_EQ(saved(name.c_str()), read_data("@" + name.substr(folder.size()))) << name << " beside the scene";
        pictures++;
    }
    EXPECT_GT(pictures, 0u);

    // A raised hill since the Save: the saved ground is not this one.
    track_terrain->heights[1000] += 5;
    terrain_heights_changed(track_terrain);
    EXPECT_EQ(pov_export_track(), 0);
    EXPECT_STREQ(editor_state.status, "Save the track first");
    ASSERT_EQ(editor_save(), 1);
    EXPECT_EQ(pov_export_track(), 1);
}

namespace {

// The billboards call macros the including scene defines: a plain card each.
std::string billboard_cards(const std::string &pov) {
    std::set<std::string> macros;
    for (size_t at = pov.find("object {\n\t"); at != std::string::npos; at = pov.find("object {\n\t", at + 1)) {
        size_t b = at + 10, e = pov.find("()", b);
        if (e != std::string::npos && pov.find('\n', b) > e) macros.insert(pov.substr(b, e - b));
    }
    std::string cards;
    for (const std::string &m : macros)
        cards += "#macro " + m + "() box { <-1,0,-0.1>, <1,4,0.1> pigment { rgb <0.2,0.5,0.2> } } #end\n";
    return cards;
}

}  // namespace

// Seen from a point of the game looking along its -z (the way the riders
// face on the start grid), a tower of ground to the game's right stands in
// the right half of POV-Ray's picture, as it does in the game's own view.
TEST_F(EditorTrack, PovSceneIsNotTheTracksMirrorImage) {
    if (system("command -v povray >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "povray is not installed (make deps installs it)";
    Terrain *t = track_terrain;
    const float eye_x = 300, eye_z = 700, tower_x = eye_x + 80, tower_z = eye_z - 200;
    float ground = terrain_height_at(t, eye_x, eye_z);
    int ti = int(tower_x / t->cell_size), tk = int(tower_z / t->cell_size);
    for (int k = tk - 4; k <= tk + 4; k++)
        for (int i = ti - 4; i <= ti + 4; i++) t->heights[size_t(i) + size_t(t->side) * k] = ground + 300;
    t->max_height = std::max(t->max_height, ground + 300);
    terrain_heights_changed(t);
    ASSERT_EQ(editor_save(), 1);
    ASSERT_EQ(pov_export_track(), 1);
    std::string dir = test_make_dir("pov_mirror") + "/";
    std::string scene = "#version 3.7;\nglobal_settings { assumed_gamma 1 }\n" + billboard_cards(saved("track.pov"));
    char camera[300];
    // The game's (x, y, z) is the scene's <x, y, -z>.
    snprintf(camera, sizeof camera, "camera { location <%f,%f,%f> look_at <%f,%f,%f> angle 90 }\n", double(eye_x),
             double(ground + 40), double(-eye_z), double(eye_x), double(ground + 40), double(-(eye_z - 100)));
    scene += "#include \"track.pov\"\n" + std::string(camera) +
             "background { rgb 0 }\n"
             "object { ground pigment { gradient y color_map { [0 rgb 0] [0.5 rgb 0] [0.5 rgb 1] [1 rgb 1] } "
             "scale <1," + std::to_string(2 * (ground + 150 - t->min_height)) + ",1> translate <0," +
             std::to_string(t->min_height) + ",0> } finish { ambient 1 diffuse 0 } }\n";
    ASSERT_TRUE(test_write_file(dir + "mirror.pov", scene));
    // Rendered where the export put the scene: its pictures are beside it.
    std::string command = "cd '" + dir + "' && povray +Imirror.pov +L'" + folders.home + "rabbithill' +Omirror.ppm " +
                          "+FP +W160 +H120 -D -V >povray.log 2>&1";
    ASSERT_EQ(system(command.c_str()), 0) << test_read_file(dir + "povray.log");
    std::string ppm = test_read_file(dir + "mirror.ppm");
    ASSERT_GT(ppm.size(), size_t(160 * 120 * 3));
    const unsigned char *rgb = reinterpret_cast<const unsigned char *>(ppm.data()) + ppm.size() - 160 * 120 * 3;
    int left = 0, right = 0;
    for (int y = 0; y < 60; y++)  // only the tower reaches above the horizon
        for (int x = 0; x < 160; x++)
            if (rgb[(size_t(y) * 160 + x) * 3] > 128) (x < 80 ? left : right)++;
    EXPECT_GT(right, 20) << "the tower to the right";
    EXPECT_EQ(left, 0) << "nothing of it to the left";
}

// The exported scene parses and renders in POV-Ray from the home track folder
// where the export wrote it: a small picture of the generated track goes to
// build/artefacts.
TEST_F(EditorTrack, PovSceneRendersInPovray) {
    if (system("command -v povray >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "povray is not installed (make deps installs it)";
    ASSERT_EQ(editor_save(), 1) << "the ground's picture is the one Save writes";
    ASSERT_EQ(pov_export_track(), 1);
    std::string dir = test_make_dir("pov_render") + "/";
    std::string pov = saved("track.pov");
    std::string cards = billboard_cards(pov);
    std::string scene = "#version 3.7;\nglobal_settings { assumed_gamma 1 }\n" + cards;
    scene += "#include \"track.pov\"\n"
             "camera { location <512,700,250> look_at <512,0,-560> angle 70 }\n"
             "light_source { <2000,3000,1000> rgb 1 }\n"
             "sky_sphere { pigment { rgb <0.5,0.7,1> } }\n"
             "object { ground pigment { rgb <0.55,0.45,0.3> } }\n"
             "object { statues }\nobject { billboards }\n";
    ASSERT_TRUE(test_write_file(dir + "render.pov", scene));
    std::string artefacts = std::string(KS_BINARY_DIR) + "/artefacts";
    mkdir(artefacts.c_str(), 0755);
    std::string out = artefacts + "/editor_track_pov.png";
    std::string library = "+L'" + folders.home + "rabbithill'";
    std::string command = "cd '" + dir + "' && povray +Irender.pov " + library + " +O'" + out +
                          "' +W320 +H240 -D +A0.3 -V >povray.log 2>&1";
    int status = system(command.c_str());
    EXPECT_EQ(status, 0) << test_read_file(dir + "povray.log");
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_GT(st.st_size, 2000);

    // The ground stands where the game's ground stands: POV-Ray's own trace
    // down onto it at vertices of the grid and under every statue.
    const Terrain *t = track_terrain;
    struct Probe {
        float x, z, y;
        float tolerance;
    };
    std::vector<Probe> probes;
    const float quantum = (t->max_height - t->min_height) / 65535 + 0.01f;
    for (int k = 1; k < 8; k++)
        for (int i = 1; i < 8; i++) {
            int vi = (t->side - 1) * i / 8, vk = (t->side - 1) * k / 8 + 3;
            probes.push_back({vi * t->cell_size, vk * t->cell_size, t->heights[size_t(vi) + size_t(t->side) * vk],
                              quantum});
        }
    for (size_t i = 0; i < statue_list.count; i++) {
        const Statue *st = grow_array_at<Statue>(&statue_list, i);
        // Between vertices the two surfaces may cut a square along different diagonals.
        probes.push_back({st->x, st->z, terrain_height_at(t, st->x, st->z), 0.05f * t->cell_size + quantum});
    }
    std::string probe = "#version 3.7;\n" + cards + "#include \"track.pov\"\n#fopen Out \"probes.txt\" write\n";
    for (const Probe &p : probes) {
        char line[200];
        snprintf(line, sizeof line,
                 "#declare N = <0,0,0>; #declare P = trace(ground, <%f,100000,%f>, <0,-1,0>, N);\n"
                 "#write (Out, str(vlength(N), 0, 3), \" \", str(P.y, 0, 5), \"\\n\")\n",
                 double(p.x), -double(p.z));
        probe += line;
    }
    probe += "#fclose Out\n";
    ASSERT_TRUE(test_write_file(dir + "probe.pov", probe));
    std::string trace = "cd '" + dir + "' && povray +Iprobe.pov " + library + " -D +W8 +H8 -V >probe.log 2>&1";
    ASSERT_EQ(system(trace.c_str()), 0) << test_read_file(dir + "probe.log");
    std::istringstream found(test_read_file(dir + "probes.txt"));
    for (const Probe &p : probes) {
        double normal = 0, y = 0;
        ASSERT_TRUE(found >> normal >> y) << test_read_file(dir + "probe.log");
        EXPECT_GT(normal, 0.5) << "the trace down at " << p.x << ", " << p.z << " hit the ground";
        EXPECT_NEAR(y, p.y, p.tolerance) << "ground at " << p.x << ", " << p.z;
    }
}

// What did not load whole says so at load, with its file and line, and the
// Save that would make the loss lasting says which file it replaces.
TEST_F(EditorTrack, LossesAtLoadAreSaidAndSaveSaysWhatItReplaces) {
    std::string track = folders.home + "rabbithill/";
    std::string outside = test_make_dir("outside") + "/";
    ASSERT_TRUE(test_write_file(outside + "billboards", read_data("@rabbithill/billboards")));
    std::string statues = read_data("@rabbithill/statues");
    ASSERT_GT(statues.size(), 200u);
    size_t cut = statues.find('\n', statues.size() / 2) + 10;  // inside a statue's line
    int cut_line = 1 + int(std::count(statues.begin(), statues.begin() + long(cut), '\n'));
    // Cut inside the position of the third gate.
    std::string gates = read_data("@rabbithill/timing_gates");
    size_t gates_cut = gates.find("checkpoints:");
    for (int i = 0; i < 5; i++) gates_cut = gates.find('[', gates_cut + 1);
    gates_cut += 4;
    int gates_cut_line = 1 + int(std::count(gates.begin(), gates.begin() + long(gates_cut), '\n'));
    std::string many;
    for (int i = 0; i < 4097; i++) many += "add_gradient 10 10 60 10\nadd_point 0 0 0\nadd_point 0 50 0\n";
    struct Case {
        const char *what;
        const char *file;
        std::function<void()> damage;
        std::string at_load;  // the console line's words
        const char *replaced;
    };
    const Case cases[] = {
        {"more than 4096 gradients", "edinfo", [&] { test_write_file(track + "edinfo", many); },
         "'rabbithill/edinfo' line 12289: more gradients than the editor holds (4096)", "loaded only in part"},
        {"a gradient past 65536 points", "edinfo",
         [&] {
             std::string one = "add_gradient 10 10 60 10\n";
             for (int i = 0; i <= 65536; i++) one += "add_point 0 " + std::to_string(i) + " 0\n";
             test_write_file(track + "edinfo", one);
         },
         "'rabbithill/edinfo' line 65538: the gradient of line 1 has more points than it can hold (65536)",
         "loaded only in part"},
        {"a truncated statues file", "statues", [&] { test_write_file(track + "statues", statues.substr(0, cut)); },
         "'rabbithill/statues' line " + std::to_string(cut_line) + ": statue", "loaded only in part"},
        {"a truncated timing_gates file", "timing_gates",
         [&] {
             test_write_file(track + "timing_gates", gates.substr(0, gates_cut));
         },
         "'rabbithill/timing_gates' line " + std::to_string(gates_cut_line) + ": a timing gate does not read",
         "loaded only in part"},
        {"a link leading outside", "billboards",
         [&] { ASSERT_EQ(symlink((outside + "billboards").c_str(), (track + "billboards").c_str()), 0); },
         "'rabbithill/billboards' is in the home folder but could not be read", "could not be read at load"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        track_unload();
        for (const char *name : saved_files) unlink((track + name).c_str());
        mkdir(track.c_str(), 0755);
        c.damage();
        datafile_reset();
        clear_console();
        ASSERT_TRUE(load_start_track());
        EXPECT_TRUE(console_has(c.at_load.c_str())) << message_ring.lines[0];
        clear_console();
        editor_save();
        std::string replaces = std::string("Save replaces 'rabbithill/") + c.file + "', which " + c.replaced;
        EXPECT_TRUE(console_has(replaces.c_str())) << message_ring.lines[0];
        // Said once: the file now holds what the editor holds.
        clear_console();
        editor_save();
        EXPECT_FALSE(console_has("Save replaces")) << message_ring.lines[0];
    }
    // A track that loads whole is saved without a word of it.
    track_unload();
    for (const char *name : saved_files) unlink((track + name).c_str());
    datafile_reset();
    ASSERT_TRUE(load_start_track());
    clear_console();
    ASSERT_EQ(editor_save(), 1);
    EXPECT_FALSE(console_has("Save replaces"));
}
