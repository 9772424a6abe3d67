#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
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
#include "support/gl_fixture.h"
#include "support/own_x_server.h"
#include "support/test_env.h"
#include "world/terrain.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/world_fixture.h"

using namespace world_fixture;

namespace {

Terrain track_record;

const char *const saved_files[] = {"billboards", "timing_gates", "terrain.hf",   "terrain.png", "shading.ppm",
                                   "shadingx2.ppm", "tilemap",  "decals", "statues", "edinfo"};

class EditorTrack : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        track_terrain = &track_record;
        saved_mode = editor_mode;
        editor_mode = 1;
        editor_attach();
        track_data_begin();
        folders = fresh_folders(true);
        load();
    }
    void TearDown() override {
        track_unload();
        track_data_end();
        editor_mode = saved_mode;
        editor_attach();
    }
    void load() {
        snprintf(track_dir, track_dir_size, "%s", "rabbithill");
        ASSERT_EQ(track_load(), 1);
        ASSERT_EQ(editor_state.terrain, track_terrain) << "track load set the editor up";
    }
    std::string saved(const char *name) { return test_read_file(folders.home + "rabbithill/" + name); }
    Folders folders;
    int saved_mode = 0;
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
    ASSERT_EQ(pov_export_track(), 1);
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
    EXPECT_EQ(mesh2, size_t(parts_expected) + 1) << "every part of every mesh, and the ground";
    size_t uses = 0;
    for (size_t at = pov.find("\tobject {\n\t\t"); at != std::string::npos; at = pov.find("\tobject {\n\t\t", at + 1))
        uses++;
    EXPECT_EQ(uses, size_t(objects));
    EXPECT_NE(pov.find("#declare ground = mesh2 {"), std::string::npos);
}

// The exported scene parses and renders in POV-Ray: a small picture of the
// generated track goes to build/artefacts.
TEST_F(EditorTrack, PovSceneRendersInPovray) {
    if (system("command -v povray >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "povray is not installed (make deps installs it)";
    ASSERT_EQ(pov_export_track(), 1);
    std::string dir = folders.home + "rabbithill/";
    std::string pov = saved("track.pov");
    // The statues' pictures as loose files beside the scene, where it names them.
    for (size_t at = pov.find("image_map { "); at != std::string::npos; at = pov.find("image_map { ", at + 1)) {
        size_t q = pov.find('"', at), e = pov.find('"', q + 1);
        std::string name = pov.substr(q + 1, e - q - 1);
        std::string bytes = read_data("@" + name);
        ASSERT_FALSE(bytes.empty()) << name;
        std::string path = dir + name;
        stream_make_parent_folders(path.c_str());
        test_write_file(path, bytes);
    }
    // The billboards call macros the including scene defines: a plain card each.
    std::set<std::string> macros;
    for (size_t at = pov.find("object {\n\t"); at != std::string::npos; at = pov.find("object {\n\t", at + 1)) {
        size_t b = at + 10, e = pov.find("()", b);
        if (e != std::string::npos && pov.find('\n', b) > e) macros.insert(pov.substr(b, e - b));
    }
    std::string scene = "#version 3.7;\nglobal_settings { assumed_gamma 1 }\n";
    for (const std::string &m : macros)
        scene += "#macro " + m + "() box { <-1,0,-0.1>, <1,4,0.1> pigment { rgb <0.2,0.5,0.2> } } #end\n";
    scene += "#include \"track.pov\"\n"
             "camera { location <512,700,-250> look_at <512,0,560> angle 70 }\n"
             "light_source { <2000,3000,-1000> rgb 1 }\n"
             "sky_sphere { pigment { rgb <0.5,0.7,1> } }\n"
             "object { ground pigment { rgb <0.55,0.45,0.3> } }\n"
             "object { statues }\nobject { billboards }\n";
    ASSERT_TRUE(test_write_file(dir + "render.pov", scene));
    std::string artefacts = std::string(KS_BINARY_DIR) + "/artefacts";
    mkdir(artefacts.c_str(), 0755);
    std::string out = artefacts + "/editor_track_pov.png";
    std::string command = "cd '" + dir + "' && povray +Irender.pov +O'" + out +
                          "' +W320 +H240 -D +A0.3 -V >povray.log 2>&1";
    int status = system(command.c_str());
    EXPECT_EQ(status, 0) << test_read_file(dir + "povray.log");
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_GT(st.st_size, 2000);
}
