// Names that track files give for other files: whatever their prefixes ("!",
// a billboard's "#rrggbb#", "@" or none), every file opened lies inside the
// data folders, and the generated data loads without a refusal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "engine/datafile.h"
#include "engine/stream.h"
#include "sim/statue_contact.h"
#include "support/gl_fixture.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/tile_surface.h"
#include "world/track_objects.h"
#include "world_fixture.h"

using namespace world_fixture;

namespace {

Terrain names_terrain;
// Paths opened outside the data folders since the last clear; the tests want it empty after a
// load.
std::vector<std::string> outside_opens;

// Installed as stream_open_path_watch. It only records and lets the open go on, so one load can
// report several paths.
void note_outside(const char *path, const char *) {
    if (!datafile_path_is_inside(path)) outside_opens.push_back(path);
}

class TrackNames : public GlTest {
protected:
    Folders folders;
    std::string outside;  // a folder beside the data folders, with a picture in it
    std::string saved_cwd;
    // The order matters: files are written before datafile_reset so that lookups see them, the
    // lists exist before a loader appends to them, and the watch goes in last so that the setup's
    // own opens are not recorded.
    void SetUp() override {
        GlTest::SetUp();
        statue_shape_hooks_install();
        folders = fresh_folders(true);  // the staged data beside a new home folder
        outside = test_make_dir("outside");
        test_write_file(outside + "/pic.ppm", SmallTrack::ppm(2, 2, 9, 9, 9));
        test_write_file(folders.home + "obj/a.ppm", SmallTrack::ppm(2, 2, 9, 9, 9));
        datafile_reset();
        grow_array_init(&statue_list, sizeof(Statue));
        grow_array_init(&billboard_list, sizeof(Billboard));
        grow_array_init(&billboard_sort_buffer, 2 * sizeof(int));
        grow_array_init(&flagger_list, sizeof(Flagger));
        grow_array_init(&flare_list, sizeof(LensFlare));
        // A plain name would be opened from the working folder: make it the
        // outside folder, where the picture is.
        char cwd[4096];
        // An empty string marks a failed getcwd, and TearDown then leaves the working folder as it
        // is.
        saved_cwd = getcwd(cwd, sizeof cwd) ? cwd : "";
        ASSERT_EQ(chdir(outside.c_str()), 0);
        track_data_begin();
        outside_opens.clear();
        stream_open_path_watch = note_outside;
    }
    // The watch is removed first, so opens made during cleanup are not recorded. Shapes are
    // released while statue_list still exists.
    void TearDown() override {
        stream_open_path_watch = nullptr;
            if (!saved_cwd.empty()) {
            EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
        }
        statue_free_shapes();
        grow_array_free(&statue_list);
        grow_array_free(&billboard_list);
        grow_array_free(&billboard_sort_buffer);
        grow_array_free(&flagger_list);
        grow_array_free(&flare_list);
        track_data_end();
    }
    // The reset makes the lookup start afresh, because the loops write the same file names again
    // for the next hostile name.
    void write(const char *name, const std::string &text) {
        test_write_file(folders.home + name, text);
        datafile_reset();
    }
};

// Every way a name could leave the data folders; the outside folder is the
// working folder, so the plain and "!" forms name a picture that is there.
std::vector<std::string> hostile_names(const std::string &outside) {
    // The list mixes absolute paths, steps up through "..", plain names, doubled prefixes, a
    // colour before a bad name, and "@" with nothing after it. "!!@obj/a.ppm" contains the name of
    // a picture that does exist in the home folder, so its refusal must come from its form and not
    // from a missing file.
    return {"!" + outside + "/pic.ppm", "!../outside/pic.ppm", "!pic.ppm", "pic.ppm", outside + "/pic.ppm",
            "@../../outside/pic.ppm", "!@../../outside/pic.ppm", "!!@obj/a.ppm", "#ff0000#!" + outside + "/pic.ppm",
            "#ff0000#pic.ppm", "@", "!@"};
}

}  // namespace

// Prefixes come off in a fixed order, the colour for a billboard and then one "!", and what
// remains must begin with "@" and stay inside. "#FF8040#!@billboards/crowd.png" is accepted for a
// billboard, while for a texture the "#" is not taken off and such a name is refused.
TEST(DataNameCheck, TheNameOpenedAfterItsPrefixesMustBeAnAtNameInside) {
    struct Case {
        const char *name;
        DataNameUse use;
        int accepted;
    };
    const Case cases[] = {
        {"@statues/tree.ym", data_name_plain, 1},
        {"!@statues/tree.png", data_name_texture, 1},
        {"#ff8040#@billboards/crowd.png", data_name_billboard, 1},
        {"#FF8040#!@billboards/crowd.png", data_name_billboard, 1},
        {"@billboards/crowd.png", data_name_billboard, 1},
        {"!@statues/tree.ym", data_name_plain, 0},  // a mesh keeps its "!": a plain path
        {"!/etc/hostname", data_name_texture, 0},
        {"!../x", data_name_texture, 0},
        {"!!@x.png", data_name_texture, 0},
        {"#ff8040#!/etc/hostname", data_name_billboard, 0},
        {"#ff8040#@x.png", data_name_texture, 0},   // only billboards take a colour
        {"#ff80zz#@x.png", data_name_billboard, 0},  // not a colour: the whole is the name
        {"statues/tree.ym", data_name_plain, 0},
        {"./tree.png", data_name_texture, 0},
        {"/etc/hostname", data_name_plain, 0},
        {"@../x", data_name_plain, 0},
        {"@", data_name_plain, 0},
        {"!@", data_name_texture, 0},
        {"", data_name_texture, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(datafile_check_name(c.name, "f", c.use), c.accepted) << c.name;
    // A null name is refused like an empty one instead of being read.
    EXPECT_EQ(datafile_check_name(nullptr, "f"), 0);
    EXPECT_STREQ(datafile_opened_name("#00ff00#!@a.png", data_name_billboard), "@a.png");
    EXPECT_STREQ(datafile_opened_name("#00ff00#!@a.png", data_name_texture), "#00ff00#!@a.png");
    EXPECT_STREQ(datafile_opened_name("!@a.png", data_name_texture), "@a.png");
}

// Each hostile name goes through the tile, statue, billboard, flagger and lighting loaders in
// turn, and later all of them go through the decals. A load need not fail: what counts is that a
// refusal is printed, no outside path is opened and no billboard gets a picture.
TEST_F(TrackNames, NoTrackFileOpensAFileOutsideTheDataFolders) {
    for (const std::string &n : hostile_names(outside)) {
        SCOPED_TRACE(n);
        clear_console();
        outside_opens.clear();

        write("evil/tileinfo", "texture " + n + "\nroost texture=" + n + "\naddtile\n");
        if (Stream *s = stream_new("@evil/tileinfo", "rb")) {
            tile_surfaces_reset(&names_terrain);
            tileinfo_read(&names_terrain, s);
            stream_delete(s);
        }
        // The second statue has a good mesh because a texture without a mesh is not loaded; with
        // the bad mesh alone the texture name would not be tried.
        write("evil/statues", "[1 0 2] 0 " + n + " " + n + " " + n + "\n[1 0 2] 0 @statues/haybale.ym " + n + " null\n");
        statues_load("@evil/statues");
        write("evil/billboards", "[1 0 2] 6 2.5 " + n + "\n");
        billboards_load("@evil/billboards");
        // The three lines are a start board with five pictures, a laps board with four and a
        // flagger with two, so the name stands in each picture place.
        write("evil/flaggers", "[1 2 3] [4 5 6] 4 1 0.5 " + n + " " + n + " " + n + " " + n + " " + n + "\n" +
                                   "[7 8 9] 4 1 " + n + " " + n + " " + n + " " + n + "\n" +
                                   "[10 0 10] 6 0.5 1 -1 -1 -1 " + n + " " + n + "\n");
        flaggers_load("@evil/flaggers");
        write("evil/lighting", "sky_n " + n + "\nsky_env " + n + "\nflare_element [0 0] [1 1 1] 1 " + n +
                                   "\nflare_point [0 0 0]\n");
        lighting_load("@evil/lighting");

        EXPECT_TRUE(console_has("Refusing file name")) << message_ring.lines[0];
        for (const std::string &p : outside_opens) ADD_FAILURE() << "opened " << p;
        for (size_t i = 0; i < billboard_list.count; i++)
            EXPECT_EQ(grow_array_at<Billboard>(&billboard_list, i)->texture, 0u) << "billboard " << i;
        // The lists are emptied by hand for the next name: the sort buffer together with the
        // billboards, and the shapes before the count of statues goes to 0.
        billboard_list.count = billboard_sort_buffer.count = flagger_list.count = 0;
        statue_free_shapes();
        statue_list.count = 0;
        flare_list.count = 0;
    }

    // The decals, through a whole terrain load.
    SmallTrack track;
    track.decals.clear();
    for (const std::string &n : hostile_names(outside)) track.decals += "[1 2] 0 4 1 " + n + "\n";
    track.write(folders.home, "evilground");
    datafile_reset();
    clear_console();
    outside_opens.clear();
    // A refused decal is dropped without failing the terrain: the load still returns 1, and of the
    // twelve decal lines none is kept.
    ASSERT_EQ(terrain_load(&names_terrain, "@evilground"), 1);
    EXPECT_EQ(names_terrain.decals.count, 0u);
    EXPECT_TRUE(console_has("Refusing file name"));
    for (const std::string &p : outside_opens) ADD_FAILURE() << "decals opened " << p;
    terrain_free(&names_terrain);
}

// The counterpart of the test above: rules strict enough to stop the bad names must still let the
// names of the generated track through.
TEST_F(TrackNames, TheGeneratedTrackLoadsWithoutARefusal) {
    clear_console();
    outside_opens.clear();
    ASSERT_EQ(terrain_load(&names_terrain, "@rabbithill"), 1);
    statues_load("@rabbithill/statues");
    billboards_load("@rabbithill/billboards");
    flaggers_load("@rabbithill/flaggers");
    lighting_load("@rabbithill/lighting");
    EXPECT_GT(statue_list.count, 0u);
    EXPECT_GT(billboard_list.count, 0u);
    EXPECT_GT(flagger_list.count, 0u);
    // A board's billboard index is below 0 when its line did not load.
    EXPECT_GE(start_board.billboard, 0);
    EXPECT_GE(laps_board.billboard, 0);
    for (const auto &line : message_ring.lines) EXPECT_EQ(strstr(line, "Refusing"), nullptr) << line;
    for (const std::string &p : outside_opens) ADD_FAILURE() << "opened " << p;
    for (size_t i = 0; i < billboard_list.count; i++)
        EXPECT_NE(grow_array_at<Billboard>(&billboard_list, i)->texture, 0u) << "billboard " << i;
    for (size_t i = 0; i < statue_list.count; i++) {
        const Statue *s = grow_array_at<Statue>(&statue_list, i);
        // Mesh and texture are required of every statue here, but a shape only of one that names
        // it.
        EXPECT_TRUE(s->model && s->texture) << "statue " << i;
        if (s->shape_name) {
            EXPECT_NE(s->shape, nullptr) << s->shape_name;
        }
    }
    terrain_free(&names_terrain);
}
