// Track objects: the object files read and written back, damaged lines, the
// statue grid against a search of every statue.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/core.h"
#include "engine/shared_state.h"
#include "engine/texture.h"
#include "sim/collision_shape.h"
#include "sim/statue_contact.h"
#include "support/gl_fixture.h"
#include "world/roost.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/terrain.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world_fixture.h"

using namespace world_fixture;

namespace {

Terrain objects_terrain;

// The object lists as track load makes them, without a track.
class Objects : public GlTest {
protected:
    Folders folders;
    // Builds the global lists by hand in place of track_load. The pictures and the shape are
    // written before datafile_reset so that names like @obj/a.ppm are found, and the first track
    // indices are 0 because no object comes before the track's own.
    void SetUp() override {
        GlTest::SetUp();
        statue_shape_hooks_install();
        folders = fresh_folders(false);
        grow_array_init(&statue_list, sizeof(Statue));
        grow_array_init(&billboard_list, sizeof(Billboard));
        grow_array_init(&billboard_sort_buffer, 2 * sizeof(int));
        grow_array_init(&flagger_list, sizeof(Flagger));
        // Cells hold statue indices as ints rather than pointers, so an entry stays right when
        // statue_list grows.
        for (GrowArray &cell : statue_grid) grow_array_init(&cell, sizeof(int));
        first_track_statue = first_track_billboard = 0;
        clear_console();
        // Two pictures and a shape of one sphere.
        const std::string ppm = std::string("P6\n2 2\n255\n") + std::string(12, '\x80');
        test_write_file(folders.home + "obj/a.ppm", ppm);
        test_write_file(folders.home + "obj/b.ppm", ppm);
        test_write_file(folders.home + "obj/one.shp", "1\n0 1 0 1.5 0.5 5000 500\n");
        datafile_reset();
    }
    // Shapes are released while the statues are still listed. track_terrain is cleared because a
    // test may have pointed it at objects_terrain.
    void TearDown() override {
        statue_free_shapes();
        for (GrowArray &cell : statue_grid) grow_array_free(&cell);
        grow_array_free(&statue_list);
        grow_array_free(&billboard_list);
        grow_array_free(&billboard_sort_buffer);
        grow_array_free(&flagger_list);
        track_terrain = nullptr;
    }
    void write(const char *name, const std::string &text) {
        test_write_file(folders.home + name, text);
        datafile_reset();
    }
    // The reference points into the growable list, so fetch it anew after a statue_add rather than
    // holding on to it.
    const Statue &statue(size_t i) { return *grow_array_at<Statue>(&statue_list, i); }
    const Billboard &board(size_t i) { return *grow_array_at<Billboard>(&billboard_list, i); }
};

// Gives an empty string both for texture 0 and for a texture without a name, so that a hidden
// picture can be compared with "" in the tables below.
std::string name_of(unsigned texture) {
    const char *n = texture ? texture_name(texture) : nullptr;
    return n ? n : "";
}

}  // namespace

// A line is read whole or not at all, and the first one that does not read ends the file. A name
// that is refused or not found is milder: the statue stays, just without that shape or texture.
TEST_F(Objects, DamagedStatueLinesLoadWhatTheyCan) {
    struct Case {
        const char *what;
        const char *text;
        size_t count;           // statues loaded
        const char *message;    // on the console, or null
        bool shaped, textured;  // of the last statue
    };
    const Case cases[] = {
        {"whole", "[1 0 2] 0.5 null @obj/a.ppm @obj/one.shp\n", 1, nullptr, true, false},
        {"short last line", "[3 0 4] 1 null null null\n[1 0 2] 0.5 null @obj/one.shp\n", 1,
         "'obj/statues' line 2: statue 2 does not read", false, false},
        // Numbers that are not finite never read: the file ends there.
        {"nan position ends the file", "[5 0 5] 0 null null @obj/one.shp\n[nan 0 2] 0 null null @obj/one.shp\n"
                                       "[6 0 6] 0 null null null\n",
         1, "'obj/statues' line 2: statue 2 does not read", true, false},
        {"infinite angle ends the file", "[1 0 2] inf null null @obj/one.shp\n", 0,
         "'obj/statues' line 1: statue 1 does not read", false, false},
        {"overflowing height ends the file", "[1 1e999 2] 0 null null @obj/one.shp\n", 0,
         "'obj/statues' line 1: statue 1 does not read", false, false},
        {"missing shape warns", "[1 0 2] 0 null null @obj/none.shp\n", 1, "Warning: missing shape file @obj/none.shp",
         false, false},
        {"shape outside the data folders", "[1 0 2] 0 null null /etc/passwd\n", 1, "Refusing file name", false,
         false},
        {"parent folder in a name", "[1 0 2] 0 null null @../one.shp\n", 1, "Refusing file name", false, false},
        {"texture without a mesh is not loaded", "[1 0 2] 0 null @obj/a.ppm null\n", 1, nullptr, false, false},
        {"garbage after good lines", "[1 0 2] 0 null null null\n[2 0 3] 0 null null null\n[[[ ]]\n", 2,
         "'obj/statues' line 3: statue 3 does not read; it and the rest of the file are left out", false, false},
        {"cut in the middle of a line", "[1 0 2] 0 null null null\n\n[2 0 3] 0 nu", 1,
         "'obj/statues' line 3: statue 2 does not read", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Releases the last case's shapes while its statues are still listed; only then does the
        // count go to 0.
        statue_free_shapes();
        statue_list.count = 0;
        clear_console();
        write("obj/statues", c.text);
        statues_load("@obj/statues");
        ASSERT_EQ(statue_list.count, c.count);
        if (c.message) {
            EXPECT_TRUE(console_has(c.message)) << message_ring.lines[0];
        }
        // A file read to its end says nothing of left-out lines.
        if (!c.message || !strstr(c.message, "does not read")) {
            EXPECT_FALSE(console_has("does not read")) << message_ring.lines[0];
        }
        if (!c.count) continue;
        // The last statue loaded is the one next to the damage, so it shows whether a half-read
        // line left anything in it.
        const Statue &s = statue(c.count - 1);
        EXPECT_EQ(s.shape != nullptr, c.shaped);
        EXPECT_EQ(s.texture != 0, c.textured);
        EXPECT_TRUE(std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z));
    }
}

// Every statue of a kind asks for the same normal and specular maps, most of
// which no track has: a load asks the files once for each, yet a map that
// comes later (the data reread, or the next load) is found.
std::vector<std::string> map_probes;
// Picks out paths with _norm or _spec, so opening the mesh or the picture does not count as a
// probe.
void note_map_probe(const char *path, const char *) {
    if (strstr(path, "_norm") || strstr(path, "_spec")) map_probes.push_back(path);
}

// Adds four statues with the same mesh and picture. The first probes for maps and finds none, the
// second must not probe again, and the third and fourth show the two events that make the loader
// look again: a datafile_reset and a new texture_generation.
TEST_F(Objects, AStatuesMissingMapsAreAskedOncePerLoad) {
    // Three vertices and one triangle: the first line gives the counts, the next three a position,
    // a normal and texture coordinates each, and the last the vertex indices. The mesh is needed
    // because a picture is not loaded without one.
    write("obj/tri.ym", "3 1\n0 0 0  0 0 1  0 0\n1 0 0  0 0 1  1 0\n0 1 0  0 0 1  0 1\n0 1 2\n");
    stream_open_path_watch = note_map_probe;
    map_probes.clear();
    int first = statue_add(1, 0, 1, 0, "@obj/tri.ym", "@obj/a.ppm", nullptr);
    EXPECT_FALSE(map_probes.empty());
    EXPECT_EQ(statue(size_t(first)).normal_texture, 0u);
    map_probes.clear();
    int second = statue_add(2, 0, 2, 0, "@obj/tri.ym", "@obj/a.ppm", nullptr);
    EXPECT_TRUE(map_probes.empty()) << map_probes.size() << " probes, the first " << map_probes[0];
    EXPECT_EQ(statue(size_t(second)).normal_texture, 0u);

    // A new normal map in the data, read again: found.
    write("obj/a_norm.ppm", std::string("P6\n2 2\n255\n") + std::string(12, '\x40'));
    int third = statue_add(3, 0, 3, 0, "@obj/tri.ym", "@obj/a.ppm", nullptr);
    EXPECT_EQ(name_of(statue(size_t(third)).normal_texture), "@obj/a_norm.ppm");
    EXPECT_EQ(statue(size_t(third)).specular_texture, 0u);

    // A specular map that appears for the next load: found by that load.
    test_write_file(folders.home + "obj/a_spec.ppm", std::string("P6\n2 2\n255\n") + std::string(12, '\x40'));
    texture_generation++;
    int fourth = statue_add(4, 0, 4, 0, "@obj/tri.ym", "@obj/a.ppm", nullptr);
    EXPECT_EQ(name_of(statue(size_t(fourth)).specular_texture), "@obj/a_spec.ppm");
    stream_open_path_watch = nullptr;
}

// The prefix #ff8000# is cut from the name and becomes the colour 255 128 0. With a digit that is
// not hexadecimal nothing is cut, the whole text names no file, and the board is hidden and stays
// white. As with statues, a line that does not read ends the file: after the short line the good
// second line is lost too, so the count is 0.
TEST_F(Objects, DamagedBillboardLinesAndColourPrefixes) {
    struct Case {
        const char *what;
        const char *text;
        size_t count;
        const char *message;
        const char *texture;  // name of the last billboard's picture ("" hidden)
        unsigned char r, g, b;
    };
    const Case cases[] = {
        {"plain", "[1 0 2] 6 2.5 @obj/a.ppm\n", 1, nullptr, "@obj/a.ppm", 255, 255, 255},
        {"colour prefix", "[1 0 2] 6 2.5 #ff8000#@obj/b.ppm\n", 1, nullptr, "@obj/b.ppm", 255, 128, 0},
        {"not hexadecimal: the whole name", "[1 0 2] 6 2.5 #ff80zz#@obj/b.ppm\n", 1, nullptr, "", 255, 255, 255},
        {"unknown texture: hidden", "[1 0 2] 6 2.5 @obj/none.ppm\n", 1, nullptr, "", 255, 255, 255},
        {"short line ends the file", "[1 0 2] 6 @obj/a.ppm\n[1 0 2] 6 1 @obj/a.ppm\n", 0, nullptr, "", 255, 255,
         255},
        {"non-finite size ends the file", "[3 0 3] 6 1 @obj/b.ppm\n[1 0 2] nan 1 @obj/a.ppm\n"
                                          "[1 0 2] 6 1 @obj/a.ppm\n",
         1, nullptr, "@obj/b.ppm", 255, 255, 255},
        {"overflowing aspect ends the file", "[1 0 2] 6 -1e999 @obj/a.ppm\n", 0, nullptr, "", 255, 255, 255},
        {"name outside the data folders", "[1 0 2] 6 1 #00ff00#../../a.ppm\n", 1, "Refusing file name", "", 255, 255,
         255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The sort buffer has one entry for each billboard, so the two counts must be reset
        // together.
        billboard_list.count = billboard_sort_buffer.count = 0;
        clear_console();
        write("obj/billboards", c.text);
        billboards_load("@obj/billboards");
        ASSERT_EQ(billboard_list.count, c.count);
        EXPECT_EQ(billboard_sort_buffer.count, c.count);
        if (c.message) {
            EXPECT_TRUE(console_has(c.message));
        }
        if (!c.count) continue;
        const Billboard &b = board(c.count - 1);
        EXPECT_EQ(name_of(b.texture), c.texture);
        EXPECT_EQ(b.color[0], c.r);
        EXPECT_EQ(b.color[1], c.g);
        EXPECT_EQ(b.color[2], c.b);
        // The prefix has no digits for alpha, so the fourth byte is 255 with or without one.
        EXPECT_EQ(b.color[3], 255);
    }
}

// Gate numbers are limited to the range from -1 to timing_gate_count - 1, so the count has to be
// set before the load. With 20 gates, -5 becomes -1 and 300 becomes 19, while 3 and -1 pass
// unchanged.
TEST_F(Objects, FlaggersKeepWhatReadAndClampTheirGates) {
    timing_gate_count = 20;
    // The start board has two positions and five pictures, the laps board one position and four
    // pictures. A null leaves its picture place at texture 0 and does not spoil the line.
    const std::string boards =
        "[1 2 3] [4 5 6] 4 1 0.5 @obj/a.ppm @obj/b.ppm null @obj/a.ppm @obj/b.ppm\n"
        "[7 8 9] 4 1 @obj/b.ppm null null @obj/a.ppm\n";
    struct Case {
        const char *what;
        std::string text;
        int start, laps;  // boards present
        size_t flaggers;
    };
    // The case with the laps board cut short keeps the first line of boards, newline included, and
    // adds a laps line of its own. In the non-finite flagger case three lines give one flagger:
    // the bad second line also costs the good third one.
    const Case cases[] = {
        {"everything", boards + "[10 0 10] 6 0.5 -5 300 3 -1 @obj/a.ppm @obj/b.ppm\n", 1, 1, 1},
        {"start board cut short", "[1 2 3] [4 5 6] 4 1\n", 0, 0, 0},
        {"start board missing a picture", "[1 2 3] [4 5 6] 4 1 0.5 @obj/a.ppm @obj/b.ppm\n", 0, 0, 0},
        {"laps board cut short", boards.substr(0, boards.find('\n') + 1) + "[7 8 9] 4\n", 1, 0, 0},
        {"flagger without its pictures", boards + "[10 0 10] 6 0.5 1 2 3 4\n", 1, 1, 0},
        {"non-finite flagger ends the file", boards + "[10 0 10] 6 0.5 1 2 3 4 @obj/a.ppm @obj/b.ppm\n"
                                                     "[nan 0 10] 6 0.5 1 2 3 4 @obj/a.ppm @obj/b.ppm\n"
                                                     "[10 0 10] 6 0.5 1 2 3 4 @obj/a.ppm @obj/b.ppm\n",
         1, 1, 1},
        {"non-finite start board", "[1 2 3] [4 5 inf] 4 1 0.5 @obj/a.ppm @obj/b.ppm null @obj/a.ppm @obj/b.ppm\n",
         0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // start_board and laps_board are not reset here, so flaggers_load has to clear them
        // itself: the first case sets both, and the second expects neither.
        billboard_list.count = billboard_sort_buffer.count = flagger_list.count = 0;
        write("obj/flaggers", c.text);
        flaggers_load("@obj/flaggers");
        EXPECT_EQ(start_board.billboard >= 0, c.start == 1);
        EXPECT_EQ(laps_board.billboard >= 0, c.laps == 1);
        ASSERT_EQ(flagger_list.count, c.flaggers);
        if (c.start) {
            EXPECT_EQ(name_of(start_board.textures[1]), "@obj/b.ppm");
            EXPECT_EQ(start_board.textures[2], 0u);
            // final comes from the second position on the line, [4 5 6], while the billboard
            // itself begins at the first, so its x is 1.
            EXPECT_FLOAT_EQ(start_board.final[1], 5);
            EXPECT_FLOAT_EQ(start_board.duration, 0.5f);
            EXPECT_FLOAT_EQ(board(size_t(start_board.billboard)).x, 1);
        }
        if (c.flaggers && c.start) {
            const Flagger &f = *grow_array_at<Flagger>(&flagger_list, 0);
            EXPECT_EQ(name_of(f.warning_texture), "@obj/b.ppm");
            // A flagger's billboard begins with the normal picture; the warning one is kept in the
            // flagger until track_objects_animate needs it.
            EXPECT_EQ(board(size_t(f.billboard)).texture, f.normal_texture);
            if (std::string(c.what) == "everything") {
                EXPECT_EQ(f.gates[0], -1);
                EXPECT_EQ(f.gates[1], 19);
                EXPECT_EQ(f.gates[2], 3);
                EXPECT_EQ(f.gates[3], -1);
            }
        }
    }
    // With no gates every gate number becomes -1.
    timing_gate_count = 0;
    billboard_list.count = billboard_sort_buffer.count = flagger_list.count = 0;
    write("obj/flaggers", boards + "[10 0 10] 6 0.5 0 5 -1 7 @obj/a.ppm @obj/b.ppm\n");
    flaggers_load("@obj/flaggers");
    ASSERT_EQ(flagger_list.count, 1u);
    // The upper limit is now 0 - 1 = -1, so even gate 0 turns into no gate. Without this a flagger
    // would refer to a gate that does not exist.
    for (int g : grow_array_at<Flagger>(&flagger_list, 0)->gates) EXPECT_EQ(g, -1);
}

// The savers write through the stream layer, which replaces the old file only
// once every byte is written (its own tests fill a disk and fail a write
// half-way): a save leaves nothing beside the file.
TEST_F(Objects, SaverLeavesOnlyTheFileItWrote) {
    // track_dir names the folder the saver writes into, so the file lands in obj beside the
    // pictures from SetUp. It is emptied again at the end because it is global.
    snprintf(track_dir, track_dir_size, "obj");
    statue_add(1, 0, 2, 0.5f, nullptr, nullptr, "@obj/one.shp");
    ASSERT_EQ(statues_save(), 1);
    ASSERT_EQ(statues_save(), 1);  // a second save replaces the first
    std::string saved = read_data("@obj/statues");
    // A missing mesh or texture is written as null and numbers get six decimals, a form that
    // statues_load can read back.
    EXPECT_EQ(saved, "[1.000000 0.000000 2.000000] 0.500000 null null @obj/one.shp\n");
    DIR *dir = opendir((folders.home + "obj").c_str());
    ASSERT_TRUE(dir);
    std::vector<std::string> names;
    // Only names that begin with "statues" are gathered. That leaves out the pictures and the
    // shape but catches a temporary file named after its target.
    for (dirent *e; (e = readdir(dir));)
        if (std::string(e->d_name).rfind("statues", 0) == 0) names.push_back(e->d_name);
    closedir(dir);
    EXPECT_EQ(names, std::vector<std::string>{"statues"}) << "a temporary file was left beside it";
    track_dir[0] = 0;
}

// Compares statue_grid_query with a loop over the whole list. The grid works by cells and may
// answer with statues a little outside the query, so the expected list is built from cells too,
// and true overlap is checked separately.
TEST_F(Objects, StatueGridAnswersLikeASearchOfEveryStatue) {
    memset(&objects_terrain, 0, sizeof objects_terrain);
    // The size is set and track_terrain pointed here before the first statue is added, so the grid
    // is built and queried with the same field.
    objects_terrain.track_size = 1024;
    track_terrain = &objects_terrain;
    // Statues scattered over the field and beyond it, some without a shape,
    // a cluster on the lines between cells.
    uint32_t seed = 7;
    // A small generator with a fixed seed, so every run places the same statues. The product wraps
    // at 32 bits, and the upper 24 bits divided by 2^24 give a value from 0 to just below 1. From
    // seed 7 the first value is about 0.2388, which scales to 0.2388 * 1200 - 88, or about 198.5.
    auto next = [&]() {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1 << 24);
    };
    for (int i = 0; i < 400; i++) {
        float x = next() * 1200 - 88, z = next() * 1200 - 88;
        if (i % 10 == 0) x = 128 + 96 * float(i % 7), z = 128 + 96 * float(i % 5);  // cell corners
        // One statue in four has no shape, those with i = 3, 7, 11 and so on. They still take up
        // an index, so the shaped ones are not numbered without gaps.
        statue_add(x, 0, z, 0, nullptr, nullptr, i % 4 == 3 ? nullptr : "@obj/one.shp");
    }
    statue_grid_rebuild();
    // Statue 0 has a shape, and the shaped statues share the same one, so this radius serves for
    // the whole comparison.
    float radius = shape_get_radius(statue(0).shape);
    ASSERT_GT(radius, 0);
    // A statue whose bounding square reaches the query square must be found;
    // every answer is a shaped statue in some cell the query covers.
    auto cells_meet = [](float a0, float a1, float b0, float b1) {
        // Two ranges meet when neither one's first cell lies past the other's last cell. The ends
        // count, so two ranges that share a cell meet even if they do not touch within it.
        return statue_grid_cell_of(a0) <= statue_grid_cell_of(b1) && statue_grid_cell_of(b0) <= statue_grid_cell_of(a1);
    };
    struct Query {
        float x, z, half;
    };
    // The fixed queries take the middle, points on cell corners, the edges of the field, a place
    // far outside, a wide square and one of zero size. The forty that follow come from the seeded
    // generator and partly reach over the edge.
    std::vector<Query> queries = {{512, 512, 6}, {128, 128, 6}, {224, 320, 6}, {0, 0, 6}, {-500, 2000, 6},
                                  {1023, 1023, 6}, {512, 512, 200}, {300, 700, 0}};
    for (int i = 0; i < 40; i++) queries.push_back({next() * 1100 - 40, next() * 1100 - 40, 6});
    GrowArray found;
    grow_array_init(&found, sizeof(int));
    for (const Query &q : queries) {
        SCOPED_TRACE(testing::Message() << q.x << ", " << q.z << " +- " << q.half);
        // found is reused without being emptied here, so the query must begin it afresh; leftovers
        // from the query before would show as extra indices.
        statue_grid_query(q.x - q.half, q.z - q.half, q.x + q.half, q.z + q.half, &found);
        std::vector<int> got(static_cast<int *>(found.items), static_cast<int *>(found.items) + found.count);
        std::vector<int> want;
        for (size_t i = 0; i < statue_list.count; i++) {
            const Statue &s = statue(i);
            if (!s.shape) continue;
            // A shared cell is needed in both x and z. With one axis alone the expected list would
            // take in statues from a whole strip of the field.
            if (cells_meet(s.x - radius, s.x + radius, q.x - q.half, q.x + q.half) &&
                cells_meet(s.z - radius, s.z + radius, q.z - q.half, q.z + q.half))
                want.push_back(int(i));
            // Geometric overlap is always found.
            if (std::fabs(s.x - q.x) <= radius + q.half && std::fabs(s.z - q.z) <= radius + q.half) {
                EXPECT_TRUE(std::find(got.begin(), got.end(), int(i)) != got.end()) << i;
            }
        }
        // A statue near a cell corner is listed in several cells and a wide query covers many, so
        // the answer must drop repeats. want is filled in index order, which the answer has to
        // match.
        EXPECT_EQ(got, want);  // ascending, each once
    }
    grow_array_free(&found);
}

// size_factor is 32 for the statue with the sphere shape and angle 5, and 0 for the one without a
// shape. The shapeless one must also be in no grid cell, so that a query does not return a statue
// with nothing to collide with.
TEST_F(Objects, ViewerFacingAndShapelessStatues) {
    int facing = statue_add(10, 0, 10, 5, nullptr, nullptr, "@obj/one.shp");
    int plain = statue_add(20, 0, 20, 0, nullptr, nullptr, nullptr);
    EXPECT_FLOAT_EQ(statue(size_t(facing)).size_factor, 32);
    EXPECT_FLOAT_EQ(statue(size_t(plain)).size_factor, 0);
    statue_grid_rebuild();
    for (const GrowArray &cell : statue_grid)
        for (size_t i = 0; i < cell.count; i++) EXPECT_NE(*grow_array_at<int>(&cell, i), plain);
}

// Works on a whole track_load, which makes the object lists itself, so SetUp only has to give it a
// terrain to fill.
class GeneratedObjects : public GlTest {
protected:
    Terrain terrain;
    void SetUp() override {
        GlTest::SetUp();
        track_terrain = &terrain;
    }
    void TearDown() override {
        // Runs again after a test that has already unloaded its track, so track_unload must accept
        // having nothing loaded. It comes before the pointer is cleared, while the terrain is
        // still in place.
        track_unload();
        track_terrain = nullptr;
    }
};

// Round 0 loads the generated files and saves them, and round 1 loads those copies and saves
// again. Equal text after both rounds shows that reading and writing lose no digit, line or name.
TEST_F(GeneratedObjects, LoadSaveLoadGivesTheSameFiles) {
    Folders f = fresh_folders(true);
    const char *files[] = {"statues", "billboards", "flaggers"};
    std::string shipped[3];
    for (int i = 0; i < 3; i++) {
        shipped[i] = read_data(std::string("@rabbithill/") + files[i]);
        ASSERT_FALSE(shipped[i].empty()) << files[i];
    }
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        snprintf(track_dir, track_dir_size, "rabbithill");
        ASSERT_EQ(track_load(), 1);
        // Counted from first_track_billboard, so billboards added ahead of the track's own do not
        // help to reach the number.
        EXPECT_GT(billboard_list.count - size_t(first_track_billboard), 1300u);
        ASSERT_EQ(statues_save(), 1);
        ASSERT_EQ(billboards_save(), 1);
        ASSERT_EQ(flaggers_save(), 1);
        // The second round reads what the first wrote into the home folder.
        for (int i = 0; i < 3; i++) {
            std::string home = read_data(f.home + "rabbithill/" + files[i]);
            EXPECT_EQ(home, shipped[i]) << files[i];
        }
        // The unload must come before the next track_load, and the reset makes that load look the
        // names up afresh, which is how it meets the saved copies.
        track_unload();
        datafile_reset();
    }
}

namespace {
// -1 reports no trouble. The test speaks for slot 0 alone; other slots are answered with -1.
int incident_slot0_gates = -1;
int incident_of(int slot) { return slot == 0 ? incident_slot0_gates : -1; }
}  // namespace

// Drives track_objects_animate from race state set by hand, in three parts: the clock moves the
// start board, the leader's gate count changes the laps board, and a rider in trouble turns the
// flaggers. The call takes its input from globals, so a check sets them, animates and then looks
// at the billboards.
TEST_F(Objects, BoardsFollowTheRaceAndFlaggersWarnOfRidersInTrouble) {
    const std::string ppm = std::string("P6\n2 2\n255\n") + std::string(12, '\x40');
    for (const char *n : {"obj/c.ppm", "obj/d.ppm", "obj/e.ppm"}) test_write_file(folders.home + n, ppm);
    write("obj/flaggers",
          "[0 0 0] [10 4 20] 4 1 0.5 @obj/a.ppm @obj/b.ppm @obj/c.ppm @obj/d.ppm @obj/e.ppm\n"
          "[50 0 50] 4 1 @obj/a.ppm @obj/b.ppm @obj/c.ppm @obj/d.ppm\n"
          "[60 0 60] 6 0.5 2 -1 -1 -1 @obj/a.ppm @obj/e.ppm\n"
          "[70 0 70] 6 0.5 0 1 -1 -1 @obj/a.ppm @obj/e.ppm\n");
    // The gate and lap globals will point at these two local arrays, so they have to be cleared
    // before the test returns.
    TimingGate gates[4] = {};
    int laps[6] = {0, 1, 100002, 3, 1, 2};  // first lap 0 1 (2) 3, later laps 1 2
    timing_gate_table = gates;
    timing_gate_count = 4;
    lap_gate_list = laps;
    first_lap_gate_count = 4;
    lap_gate_count = 2;
    // Loaded after timing_gate_count is set; with a count of 0 the flaggers' gates would all
    // become -1 and no warning could show.
    flaggers_load("@obj/flaggers");
    ASSERT_EQ(flagger_list.count, 2u);
    const std::string tex[5] = {"@obj/a.ppm", "@obj/b.ppm", "@obj/c.ppm", "@obj/d.ppm", "@obj/e.ppm"};

    // The start board: its pictures by time from the ready second, moving
    // to its final place over the half second after it.
    race_ready_tick = 640;  // 5 s
    struct Moment {
        double t;
        int picture;
        float x;
    };
    // At 6.25 s the tick is 800, which is 160 ticks or 1.25 s after 640. The move runs from 1 s to
    // 1.5 s after ready, so the board is half way and x is 5 of 10. At 6.6 s it has arrived and
    // shows its fifth picture.
    const Moment moments[] = {{5.05, 0, 0}, {5.2, 1, 0}, {5.9, 2, 0}, {6.25, 3, 5}, {6.6, 4, 10}};
    for (const Moment &m : moments) {
        SCOPED_TRACE(m.t);
        race_tick = int32_t(m.t * 128);
        track_objects_animate();
        const Billboard &b = board(size_t(start_board.billboard));
        EXPECT_EQ(name_of(b.texture), tex[m.picture]);
        EXPECT_NEAR(b.x, m.x, 0.05f);
        // The final place is 10 along x and 4 up, so the height follows x at 4 / 10 = 0.4.
        EXPECT_NEAR(b.height_offset, m.x * 0.4f, 0.05f);
    }

    // The laps board from the leader's gate count.
    race_final_lap = 3;
    race_halfway_lap = 1;
    race_order_count = 1;
    race_order[0].slot = 0;
    // Each pair is the leader's gate count and the picture expected. The picture changes at 3, 5
    // and 7, two apart like the two entries of a later lap, and a count far past the end, 20,
    // keeps the last picture.
    const int leader_gates[][2] = {{2, 0}, {3, 1}, {5, 2}, {7, 3}, {20, 3}};
    for (const auto &c : leader_gates) {
        SCOPED_TRACE(c[0]);
        race_order[0].gates_passed = c[0];
        track_objects_animate();
        EXPECT_EQ(name_of(board(size_t(laps_board.billboard)).texture), tex[c[1]]);
    }

    // Flaggers: the gate the rider in trouble must pass next is flagged.
    rider_incident_gates_hook = incident_of;
    // These references hold because nothing is added to flagger_list from here on.
    const Flagger &watching_2 = *grow_array_at<Flagger>(&flagger_list, 0);
    const Flagger &watching_0_1 = *grow_array_at<Flagger>(&flagger_list, 1);
    // Each row is the number from the hook, then whether the flagger at gate 2 and the one at
    // gates 0 and 1 should warn. The number works as an index into 0 1 2 3 1 2, with the 100002
    // entry counted in: 4 finds gate 1 and 5 finds gate 2.
    const int next_gates[][3] = {{-1, 0, 0}, {2, 1, 0}, {0, 0, 1}, {5, 1, 0}, {4, 0, 1}};
    for (const auto &c : next_gates) {
        SCOPED_TRACE(c[0]);
        incident_slot0_gates = c[0];
        track_objects_animate();
        EXPECT_EQ(name_of(board(size_t(watching_2.billboard)).texture), c[1] ? "@obj/e.ppm" : "@obj/a.ppm");
        EXPECT_EQ(name_of(board(size_t(watching_0_1.billboard)).texture), c[2] ? "@obj/e.ppm" : "@obj/a.ppm");
    }
    // Puts the globals back to no race, so a later test does not animate with this hook or with
    // arrays that are gone.
    rider_incident_gates_hook = nullptr;
    race_order_count = 0;
    timing_gate_table = nullptr;
    timing_gate_count = 0;
    lap_gate_list = nullptr;
    first_lap_gate_count = lap_gate_count = 0;
    race_tick = 0;
}
