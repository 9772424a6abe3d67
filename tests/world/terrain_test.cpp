/*
 * Drives the terrain loader, saver, ground texture cache, decal grid and read-ahead against small
 * hand-made tracks and a larger generated one. A typical test makes fresh data folders, writes or
 * damages track files, loads them into one shared terrain record and checks its arrays, the
 * console messages or the pictures held by OpenGL. Round-trip tests copy the record into plain
 * vectors first, because the terrain is freed before the second load. Saving takes its folder from
 * a global, which has to be set before the call. The fixture's teardown frees the record, so a
 * test that stops at a failed assertion leaves nothing loaded for the next one.
 */
#include <gtest/gtest.h>

// Has to come before the GL header, which tests this macro when deciding whether to declare
// extension prototypes.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <cmath>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "engine/core.h"
#include "engine/gl_caps.h"
#include "engine/shared_state.h"
#include "engine/stream.h"
#include "engine/texture.h"
#include "support/child_limits.h"
#include "support/gl_fixture.h"
#include "world/ground_texture.h"
#include "world/lighting.h"
#include "world/roost.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/terrain.h"
#include "world/terrain_query.h"
#include "world_fixture.h"

using namespace world_fixture;

namespace {

// Shared by the tests and zero-initialised as a static. Some tests free it themselves and teardown
// frees it again, so terrain_free must accept a record that is already empty.
Terrain terrain_record;

// A deep copy that stays valid after terrain_free. Decal textures are kept by name, since a
// texture number need not be the same after a reload.
struct Snapshot {
    std::vector<float> heights;
    std::vector<unsigned char> tilemap;
    struct D {
        float x, z, angle, size, aspect;
        std::string texture;
    };
    std::vector<D> decals;
    // Tells a missing decal array from one that is present but empty; the count alone would be 0
    // for both.
    bool has_decals;
};

Snapshot snapshot(const Terrain *t) {
    Snapshot s;
    s.heights.assign(t->heights, t->heights + terrain_vertex_count(t));
    // One factor is widened before the multiplication, so the product is computed in size_t rather
    // than int.
    size_t tiles = size_t(terrain_tiles_per_side(t)) * terrain_tiles_per_side(t);
    s.tilemap.assign(t->tilemap, t->tilemap + tiles);
    s.has_decals = t->decals.items != nullptr;
    for (size_t i = 0; s.has_decals && i < t->decals.count; i++) {
        const Decal *d = grow_array_at<Decal>(&t->decals, i);
        // The name can be null; an empty string stands in for it, because building a std::string
        // from null is undefined.
        const char *name = texture_name(d->texture);
        s.decals.push_back({d->x, d->z, d->angle, d->size, d->aspect, name ? name : ""});
    }
    return s;
}

// Heights come back through a 16-bit picture whose range is recomputed on
// saving, so each may move by one step of the new range.
void expect_same(const Snapshot &a, const Snapshot &b, float step) {
    // The size check guards the indexing of b below. A failed ASSERT returns from this helper
    // only, so the calling test carries on after it.
    ASSERT_EQ(a.heights.size(), b.heights.size());
    // Differences are counted and reported once; a check per vertex could print thousands of
    // failures.
    size_t off = 0;
    for (size_t i = 0; i < a.heights.size(); i++)
        if (std::fabs(a.heights[i] - b.heights[i]) > step) off++;
    EXPECT_EQ(off, 0u);
    EXPECT_EQ(a.tilemap, b.tilemap);
    ASSERT_EQ(a.has_decals, b.has_decals);
    ASSERT_EQ(a.decals.size(), b.decals.size());
    for (size_t i = 0; i < a.decals.size(); i++) {
        EXPECT_FLOAT_EQ(a.decals[i].x, b.decals[i].x);
        EXPECT_FLOAT_EQ(a.decals[i].z, b.decals[i].z);
        EXPECT_FLOAT_EQ(a.decals[i].angle, b.decals[i].angle);
        EXPECT_FLOAT_EQ(a.decals[i].size, b.decals[i].size);
        EXPECT_FLOAT_EQ(a.decals[i].aspect, b.decals[i].aspect);
        EXPECT_EQ(a.decals[i].texture, b.decals[i].texture);
    }
}

// terrain_save is given no folder, so tests choose its target here. Names longer than 255
// characters are cut to leave room for the terminator.
void set_track_dir(const char *folder) { snprintf(track_dir, 256, "%s", folder); }

class TerrainFiles : public GlTest {
protected:
    // The base class runs first, before the capability flags are overridden, so the values set
    // here are the ones the tests see.
    void SetUp() override {
        GlTest::SetUp();
        // The test context (Mesa) has framebuffer objects; the game finds them the same way.
        gl_has_framebuffer_object = 1;
        gl_has_generate_mipmap = 1;
        track_data_begin();
    }
    // Runs after a failed ASSERT too. The terrain is released before the track data it was loaded
    // alongside, the reverse of the order in which they were set up.
    void TearDown() override {
        terrain_free(&terrain_record);
        track_data_end();
    }
};

}  // namespace

TEST_F(TerrainFiles, SmallFixtureSurvivesLoadSaveLoad) {
    Folders f = fresh_folders(false);
    SmallTrack track;
    track.write(f.home, "small");
    Terrain *t = &terrain_record;
    ASSERT_EQ(terrain_load(t, "@small"), 1);
    // 129 vertices bound 128 cells per side, and 128 cells of 2 units give the track size of 256.
    EXPECT_EQ(t->side, 129);
    EXPECT_FLOAT_EQ(t->track_size, 256.0f);
    EXPECT_EQ(t->tile_count, 3);
    // Heights straight from the samples, x fastest.
    for (int k : {0, 7, 128})
        for (int i : {0, 5, 128}) {
            // A sample of 0 maps to min_height and 65535 to max_height. The vertex at i = 5, k = 7
            // is number 5 + 129 * 7 = 908.
            float want = track.min_height +
                         float(track.samples[size_t(i) + 129u * k]) * (track.max_height - track.min_height) / 65535.0f;
            EXPECT_FLOAT_EQ(t->heights[size_t(i) + 129u * k], want);
        }
    ASSERT_EQ(t->decals.count, 2u);
    Snapshot before = snapshot(t);
    set_track_dir("small");
    ASSERT_EQ(terrain_save(t), 1);
    // The saved "terrain.hf" holds only the header; heights now come from "terrain.png".
    std::string hf = test_read_file(f.home + "small/terrain.hf");
    // In the fixture's own file a colon introduces the samples, so a file without one carries no
    // heights.
    EXPECT_EQ(hf.find(':'), std::string::npos);
    EXPECT_EQ(test_read_file(f.home + "small/decals"), track.decals);
    terrain_free(t);
    ASSERT_EQ(terrain_load(t, "@small"), 1);
    // One step is the reloaded range over 65535: a range of 10 gives about 0.00015. The extra one
    // percent absorbs float rounding in the conversion.
    expect_same(before, snapshot(t), (t->max_height - t->min_height) / 65535.0f * 1.01f);
}

TEST_F(TerrainFiles, SaveOntoAFullDiskFailsWithTheFileItCouldNotWrite) {
    struct Case {
        const char *file;
        const char *message;
    };
    // In the order of the save: each case leaves room for the files before it only.
    const Case cases[] = {
        {"terrain.hf", "Can't write 'terrain.hf'"},   {"terrain.png", "Can't open 'terrain.png'"},
        {"shading.ppm", "Can't write 'shading.ppm'"}, {"shadingx2.ppm", "Can't write 'shadingx2.ppm'"},
        {"tilemap", "Can't write 'tilemap'"},         {"decals", "Can't write 'decals'"},
    };
    // The terrain is loaded once in the parent and each child inherits it through the fork, so it
    // must stay loaded until the loop is over.
    Folders f = fresh_folders(false);
    SmallTrack track;
    track.write(f.second, "full");  // the home folder holds no copy until the save
    ASSERT_EQ(terrain_load(&terrain_record, "@full"), 1);
    set_track_dir("full");
    // The children only save: drawing in a forked child would wait on the
    // parent's GL threads for ever.
    std::string disk = test_make_dir("terrain_full_disk") + "/xdg";
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; k++) {
        const Case &c = cases[k];
        SCOPED_TRACE(c.file);
        // The child reports through its exit status: 0 is success, and 11 to 17 each mark the step
        // that went wrong, which the check after the call then prints. The disk holds 4 << 20
        // bytes, or 4 MiB.
        int status = run_with_small_disk(disk, 4 << 20, [&] {
            // The environment change stays within the child. The data folders are reset after it,
            // so that the save goes to the small disk and not to the home already in use.
            setenv("XDG_DATA_HOME", disk.c_str(), 1);
            datafile_reset();
            // A first save tells how much room each file takes.
            if (terrain_save(&terrain_record) != 1) return 11;
            std::string home = disk + "/Kestrune/full/";
            long long before = 0;
            // Adds up the files saved before the one under test. For the first case the loop does
            // not run, so no room at all is left for files.
            for (size_t i = 0; i < k; i++) {
                struct stat st;
                if (stat((home + cases[i].file).c_str(), &st) != 0) return 12;
                // st_blocks counts allocated units of 512 bytes, which is what uses up the disk. A
                // 100-byte file in one 4096-byte block counts as 4096, not 100.
                before += (long long)st.st_blocks * 512;
            }
            // The trial files go before the free space is measured, so that their room is part of
            // f_bavail and the second save has to allocate it again.
            for (const Case &d : cases) remove((home + d.file).c_str());
            // Fill the disk but for the room of the files before this one.
            struct statvfs vfs;
            if (statvfs(disk.c_str(), &vfs) != 0) return 13;
            long long room = (long long)vfs.f_bavail * (long long)vfs.f_bsize - before;
            FILE *filler = fopen((disk + "/filler").c_str(), "wb");
            if (!filler) return 14;
            std::string block(size_t(vfs.f_bsize), 'f');
            // Writes whole blocks only. With 4096-byte blocks and a room of 10000, two blocks are
            // written, so less than one block is left beyond the reserved space.
            for (long long n = 0; n + (long long)vfs.f_bsize <= room; n += (long long)vfs.f_bsize)
                if (fwrite(block.data(), 1, block.size(), filler) != block.size()) break;
            // Buffered data may reach the disk only here, so a failure to write it can show up at
            // the close.
            if (fclose(filler) != 0) return 15;
            // Drops what the trial save printed, so the message looked for below must come from
            // the failing save.
            clear_console();
            if (terrain_save(&terrain_record) != 0) return 16;
            if (!console_has(c.message)) return 17;
            return 0;
        });
        // The system may not allow such a disk to be mounted; that says nothing about saving, so
        // the test is skipped instead of failed.
        if (status == child_limit_unavailable) {
            terrain_free(&terrain_record);
            GTEST_SKIP() << "no private tmpfs here";
        }
        EXPECT_EQ(status, 0);
    }
    terrain_free(&terrain_record);
}

TEST_F(TerrainFiles, GeneratedTrackSurvivesLoadSaveLoad) {
    Folders f = fresh_folders(true);
    Terrain *t = &terrain_record;
    ASSERT_EQ(terrain_load(t, "@rabbithill"), 1);
    EXPECT_GE(t->depth, 8);
    // The tolerance accepts cells from 1.5 to 2.5 units.
    EXPECT_NEAR(t->cell_size, 2.0f, 0.5f);
    EXPECT_EQ(t->tile_count, 35);
    Snapshot before = snapshot(t);
    set_track_dir("rabbithill");
    ASSERT_EQ(terrain_save(t), 1);
    terrain_free(t);
    ASSERT_EQ(terrain_load(t, "@rabbithill"), 1);  // the saved files in the home folder win
    expect_same(before, snapshot(t), (t->max_height - t->min_height) / 65535.0f * 1.01f);
}

TEST_F(TerrainFiles, GeneratedShadingIsWhatTheGameComputes) {
    fresh_folders(true);
    Terrain *t = &terrain_record;
    ASSERT_EQ(terrain_load(t, "@rabbithill"), 1);
    // Must precede the comparison, since the shades are worked out from the lighting currently
    // loaded.
    lighting_load("@rabbithill/lighting");
    // The editor recomputes shading from the lighting; on the shipped track
    // that must change nothing.
    size_t differ = 0;
    for (int z = 0; z < t->side; z++)
        for (int x = 0; x < t->side; x++) {
            uint8_t rgb[3];
            terrain_vertex_shade(t, x, z, rgb);
            // Shading holds three bytes per vertex, x fastest. With a side of 129, vertex x = 2, z
            // = 1 starts at byte (2 + 129) * 3 = 393.
            const uint8_t *have = t->shading + (size_t(x) + size_t(t->side) * z) * 3;
            if (memcmp(rgb, have, 3) != 0) differ++;
        }
    EXPECT_EQ(differ, 0u);
}

TEST_F(TerrainFiles, DamagedHeaderIsRefused) {
    struct Case {
        const char *name;
        std::string header;
        const char *message;
    };
    SmallTrack good;
    // Keeps the colon and everything after it, so a case can put its own header before sound
    // samples and only the header is at fault.
    std::string samples = good.hf().substr(good.hf().find(':'));
    // The rows from "depth 0" to "empty" must be refused for their parameters. The last two have a
    // sound header and must get as far as reading heights, which gives the other message.
    const Case cases[] = {
        {"depth 0", "0 2.000000 0.000000 10.000000\n" + samples, "Bad height field parameters"},
        {"depth 40", "40 2.000000 0.000000 10.000000\n" + samples, "Bad height field parameters"},
        {"depth 5", "5 2.000000 0.000000 10.000000\n" + samples, "Bad height field parameters"},
        {"cell size 0", "6 0.000000 0.000000 10.000000\n" + samples, "Bad height field parameters"},
        {"negative cell", "6 -2.000000 0.000000 10.000000\n" + samples, "Bad height field parameters"},
        {"three values", "6 2.000000 0.000000\n", "Bad height field parameters"},
        {"empty", "", "Bad height field parameters"},
        {"truncated heights", "6 2.000000 0.000000 10.000000\n" + samples.substr(0, samples.size() / 2),
         "Error reading heights"},
        {"no samples", "6 2.000000 0.000000 10.000000\n:", "Error reading heights"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Folders f = fresh_folders(false);
        good.write(f.home, "bad");
        // Has to follow good.write, which puts a sound terrain.hf in the same place.
        test_write_file(f.home + "bad/terrain.hf", c.header);
        clear_console();
        EXPECT_EQ(terrain_load(&terrain_record, "@bad"), 0);
        EXPECT_TRUE(console_has(c.message));
        // A refused load must leave no arrays behind. The loop depends on it too: the next case
        // loads into the same record with no terrain_free between.
        EXPECT_EQ(terrain_record.heights, nullptr);
        EXPECT_EQ(terrain_record.tilemap, nullptr);
    }
}

// A fresh home with the small track as "bad", one of its files replaced by
// the given bytes, or removed when they are empty.
static void damaged_track(const SmallTrack &good, const char *file, const std::string &content) {
    Folders f = fresh_folders(false);
    good.write(f.home, "bad");
    std::string path = f.home + "bad/" + file;
    if (content.empty())
        remove(path.c_str());
    else
        test_write_file(path, content);
}

TEST_F(TerrainFiles, OtherDamagedFilesFailTheLoadWithTheirMessage) {
    struct Case {
        const char *name;
        const char *file;
        std::string content;  // empty: the file is removed
        const char *message;
    };
    // Two files have a second name. With shadingx2.ppm gone the message names shading.ppm, and
    // with tileinfo gone it names texturelist, the alternatives looked for in their place.
    const Case cases[] = {
        {"shading of the wrong size", "shadingx2.ppm", SmallTrack::ppm(128, 129, 1, 2, 3), "Bad shading dimensions (128x129)"},
        {"shading not a picture", "shadingx2.ppm", "P6 nonsense", "Error reading shading"},
        {"no shading at all", "shadingx2.ppm", "", "Can't open '@bad/shading.ppm'"},
        {"no tile map", "tilemap", "", "Can't open '@bad/tilemap'"},
        {"no tiles file", "tileinfo", "", "Can't open '@bad/texturelist'"},
        {"no terrain", "terrain.hf", "", "Can't open '@bad/terrain.hf'"},
        {"shadows not a picture", "shadows.pgm", "P5 7", "Error reading shadows"},
    };
    SmallTrack good;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        damaged_track(good, c.file, c.content);
        // Without this, a message left by an earlier case could satisfy the check.
        clear_console();
        EXPECT_EQ(terrain_load(&terrain_record, "@bad"), 0);
        EXPECT_TRUE(console_has(c.message));
        EXPECT_EQ(terrain_record.heights, nullptr);
    }
}

TEST_F(TerrainFiles, ShortTileMapAndOutOfRangeTilesAreClamped) {
    Folders f = fresh_folders(false);
    SmallTrack track;
    track.tilemap.assign(100, 200);  // 100 entries of tile 200, with 3 tiles defined
    track.write(f.home, "clamp");
    ASSERT_EQ(terrain_load(&terrain_record, "@clamp"), 1);
    // Tile 200 is cut to the highest defined index, 3 - 1 = 2.
    EXPECT_EQ(terrain_record.tilemap[0], 2);
    EXPECT_EQ(terrain_record.tilemap[99], 2);
    // Entry 99 is the last one in the file. From there to the last of the 64 * 64 squares, number
    // 4095, the map is filled with tile 0.
    EXPECT_EQ(terrain_record.tilemap[100], 0);
    EXPECT_EQ(terrain_record.tilemap[64 * 64 - 1], 0);
}

TEST_F(TerrainFiles, MissingPictureGivesFlatGroundAndDecalsWithoutTextureAreSkipped) {
    Folders f = fresh_folders(false);
    SmallTrack track;
    track.decals = "[1 2] 0 4 1 @no_such_picture.ppm\n[3 4] 0 4 1 @fixture_decal.ppm\n";
    track.write(f.home, "flat");
    // A header with no samples sends the loader to the height picture, which this folder lacks.
    // The ground is then flat at the lower height, 3.5, and not at 9.
    test_write_file(f.home + "flat/terrain.hf", "6 2.000000 3.500000 9.000000\n");
    ASSERT_EQ(terrain_load(&terrain_record, "@flat"), 1);
    // A stride of 97 checks 172 of the 16641 vertices. It shares no factor with the row length of
    // 129, so the checks fall in varying columns.
    for (size_t i = 0; i < terrain_vertex_count(&terrain_record); i += 97)
        EXPECT_FLOAT_EQ(terrain_record.heights[i], 3.5f);
    // Only the decal whose picture exists is kept, so the second line of the file ends up at index
    // 0.
    ASSERT_EQ(terrain_record.decals.count, 1u);
    EXPECT_FLOAT_EQ(grow_array_at<Decal>(&terrain_record.decals, 0)->x, 3.0f);
}

TEST_F(TerrainFiles, PictureNamesFromTrackFilesStayInTheDataFolders) {
    Folders f = fresh_folders(false);
    // A real picture outside the data folders, and one reached by climbing out.
    std::string outside = test_make_dir("outside") + "/picture.ppm";
    test_write_file(outside, SmallTrack::ppm(4, 4, 9, 9, 9));
    // Finds the second slash from the end and keeps what follows it. "/tmp/outside/picture.ppm"
    // would become "@../../outside/picture.ppm".
    std::string climb = "@../../" + outside.substr(outside.rfind('/', outside.rfind('/') - 1) + 1);
    SmallTrack track;
    track.decals = "[1 2] 0 4 1 " + outside + "\n[3 4] 0 4 1 " + climb + "\n[5 6] 0 4 1 @fixture_decal.ppm\n";
    track.write(f.home, "names");
    clear_console();
    ASSERT_EQ(terrain_load(&terrain_record, "@names"), 1);
    // Both names that lead out of the data folders cost their decal its place; the survivor is the
    // third, at x = 5.
    ASSERT_EQ(terrain_record.decals.count, 1u);
    EXPECT_FLOAT_EQ(grow_array_at<Decal>(&terrain_record.decals, 0)->x, 5.0f);
    EXPECT_TRUE(console_has(("Refusing file name '" + outside + "' in '@names/decals'").c_str()));

    // Gives the outside picture to the sky, the environment map and a flare element, so each of
    // these lighting entries has to turn the name down.
    test_write_file(f.home + "names/lighting", "sky_n " + outside + "\nsky_env " + outside +
                                                   "\nflare_element [0 0] [1 1 1] 1 " + outside +
                                                   "\nflare_point [0 0 0]\n");
    clear_console();
    // The list needs its element size before lighting_load can add flares to it. It is not part of
    // the terrain, so the test frees it at the end.
    grow_array_init(&flare_list, sizeof(LensFlare));
    lighting_load("@names/lighting");
    EXPECT_TRUE(console_has(("Refusing file name '" + outside + "' in '@names/lighting'").c_str()));
    // A refused name may leave no texture or some other one; either will do, as long as the
    // texture does not carry the outside name.
    for (uint32_t name : {sky_textures[0], sky_env_texture}) {
        const char *loaded = texture_name(name);
        EXPECT_TRUE(!loaded || outside != loaded);
    }
    ASSERT_EQ(flare_list.count, 1u);
    // Unlike a decal, a flare element with a refused picture is kept, with texture 0.
    EXPECT_EQ(grow_array_at<LensFlare>(&flare_list, 0)->elements[0].texture, 0u);
    grow_array_free(&flare_list);
}

TEST_F(TerrainFiles, GroundTexturesOfTheGeneratedTrackBuild) {
    fresh_folders(true);
    Terrain *t = &terrain_record;
    ASSERT_EQ(terrain_load(t, "@rabbithill"), 1);
    lighting_load("@rabbithill/lighting");
    // Each glGetError call returns and clears one recorded error. Draining them first means the
    // later checks report only errors raised by this test.
    while (glGetError() != GL_NO_ERROR) {
    }
    t->view_position[0] = 700, t->view_position[1] = 10, t->view_position[2] = 700;
    // The far blocks first, then one ring texture a frame, coarsest first.
    for (int frame = 0; frame < ring_levels * ring_slots + 2; frame++) terrain_update_ground_textures(t);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // State 1 marks a slot whose picture is up to date. Levels below the minimum are left out of
    // the check.
    for (int d = ground_texture_min_level; d < ring_levels; d++)
        for (int i = 0; i < ring_slots; i++) EXPECT_EQ(t->ring_state[d * ring_slots + i], 1) << d << " " << i;
    // A far block over the track shows lit ground, not the black placeholder.
    int blocks = terrain_far_blocks_per_side(t);
    // Far blocks are 256 units wide, so integer division puts position 700 in column 2 and row 2,
    // at index 2 * blocks + 2.
    GLuint tex = t->far_block_textures[(700 / 256) * blocks + 700 / 256];
    glBindTexture(GL_TEXTURE_2D, tex);
    int size = t->ring_texture_size;
    std::vector<unsigned char> pixels(size_t(size) * size * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    double sum = 0;
    // Alpha is left out of the sum, as it would lift the mean even for a black picture.
    for (size_t i = 0; i < pixels.size(); i += 4) sum += pixels[i] + pixels[i + 1] + pixels[i + 2];
    // Dividing by the pixel count and then by 3 gives the mean per colour channel, on a scale of 0
    // to 255.
    EXPECT_GT(sum / (pixels.size() / 4) / 3, 30.0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(TerrainFiles, CoarseRingsOfASmallTerrainStayInsideTheField) {
    Folders f = fresh_folders(false);
    SmallTrack track;
    track.write(f.home, "small");
    Terrain *t = &terrain_record;
    ASSERT_EQ(terrain_load(t, "@small"), 1);
    // Depth 6 has 2 level-5 textures per side, but the ring is 4 wide.
    for (int cell : {0, 60, 128, 100000}) EXPECT_EQ(ground_ring_origin(t, cell, 5), 0);
    // A level-3 texture spans 16 cells, so the 128 cells hold 8 per side. With a ring 4 wide the
    // origin can be no more than 8 - 4 = 4, even with the camera at the far edge.
    EXPECT_EQ(ground_ring_origin(t, 128, 3), 4);
    // Puts the camera close to the far corner of the 256-unit track, where an origin that was not
    // limited would reach past the field.
    t->view_position[0] = 250, t->view_position[2] = 250;
    for (int frame = 0; frame < ring_levels * ring_slots + 2; frame++) terrain_update_ground_textures(t);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(TerrainFiles, GeneratedTrackHasAHillAndEveryKindOfTile) {
    fresh_folders(true);
    Terrain *t = &terrain_record;
    ASSERT_EQ(terrain_load(t, "@rabbithill"), 1);
    EXPECT_GT(t->max_height - t->min_height, 30.0f);
    int used[tile_count_max] = {};
    size_t tiles = size_t(terrain_tiles_per_side(t)) * terrain_tiles_per_side(t);
    for (size_t i = 0; i < tiles; i++) used[t->tilemap[i]]++;
    // Dirt, grass and mud, their alternatives, and transitions between them.
    for (int tile = 0; tile < 7; tile++) EXPECT_GT(used[tile], 0) << tile;
    // Tiles 7 to 20 and 21 to 34 are two sets of 14 transitions. With the 7 plain tiles they make
    // up the track's 35.
    int dirt_grass = 0, mud_dirt = 0;
    for (int tile = 7; tile < 21; tile++) dirt_grass += used[tile];
    for (int tile = 21; tile < 35; tile++) mud_dirt += used[tile];
    EXPECT_GT(dirt_grass, 500);
    EXPECT_GT(mud_dirt, 20);
    // Each transition's corners agree with its neighbours' along shared edges:
    // the transition code of the tile right of a square starts where it ends.
    auto corner = [t](int tile, int bit) {
        // The low bits say which of two materials a corner has: set picks the second byte, clear
        // the third. For code 0x020105, bit 0 is set and gives 1, while bit 1 is clear and gives
        // 2.
        int code = t->tile_transitions[tile];
        return (code >> bit & 1) ? (code >> 8 & 0xff) : (code >> 16 & 0xff);
    };
    // Squares are compared with their neighbour to +x only. The inner loop stops one short of the
    // row's end, where there is no such neighbour.
    int n = terrain_tiles_per_side(t), mismatches = 0;
    for (int k = 0; k < n; k++)
        for (int i = 0; i + 1 < n; i++) {
            int a = t->tilemap[i + n * k], b = t->tilemap[i + 1 + n * k];
            // +x-z of a meets -x-z of b; +x+z of a meets -x+z of b.
            if (corner(a, 2) != corner(b, 3) || corner(a, 0) != corner(b, 1)) mismatches++;
        }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(TerrainFiles, MovingTheCameraRotatesTheRingAndRendersOnlyTheNewSquares) {
    fresh_folders(true);
    Terrain *t = &terrain_record;
    ASSERT_EQ(terrain_load(t, "@rabbithill"), 1);
    t->view_position[0] = 500, t->view_position[2] = 500;
    for (int frame = 0; frame < ring_levels * ring_slots + 20; frame++) terrain_update_ground_textures(t);
    const int d = 5;
    uint32_t before[ring_slots];
    // A copy is needed because the update moves the entries of this array in place.
    memcpy(before, &t->ring_textures[d * ring_slots], sizeof before);
    int ox = ground_ring_origin(t, t->view_cell_x, d);
    // One level-5 texture width (64 cells) to +x.
    t->view_position[0] += 64 * t->cell_size;
    terrain_update_ground_textures(t);
    // The index shift checked below holds only if the ring moved by exactly one texture.
    ASSERT_EQ(ground_ring_origin(t, t->view_cell_x, d), ox + 1);
    int missing = 0;
    for (int row = 0; row < ring_window; row++)
        for (int col = 0; col < ring_window; col++) {
            int i = d * ring_slots + row * ring_window + col;
            // After a shift of one, new column 0 shows what column 1 did, and so on to column 2.
            // Column 3 has no earlier picture to take over.
            if (col < 3) {
                // Squares still in the window keep their pictures.
                EXPECT_EQ(t->ring_textures[i], before[row * ring_window + col + 1]);
                EXPECT_EQ(t->ring_state[i], 1);
            } else {
                missing += t->ring_state[i] == 0;
            }
        }
    EXPECT_EQ(missing, 3);  // the new column, one of it rendered in this frame
    // One texture is rendered per frame, so three frames finish the three squares still missing.
    for (int frame = 0; frame < 3; frame++) terrain_update_ground_textures(t);
    for (int i = 0; i < ring_slots; i++) EXPECT_EQ(t->ring_state[d * ring_slots + i], 1);
}

TEST_F(TerrainFiles, DecalGridListsEveryDecalOnceInOrder) {
    Folders f = fresh_folders(false);
    SmallTrack track;
    // Track size 256 ft: grid cells of 32 ft. Decal 1 spans cells 1 and 2 in x.
    track.decals = "[10 10] 0 4 1 @fixture_decal.ppm\n[64 10] 0 8 2 @fixture_decal.ppm\n"
                   "[40 12] 0 4 1 @fixture_decal.ppm\n[250 250] 0 4 1 @fixture_decal.ppm\n";
    track.write(f.home, "decals");
    Terrain *t = &terrain_record;
    ASSERT_EQ(terrain_load(t, "@decals"), 1);
    ASSERT_EQ(t->decals.count, 4u);
    // Copies the indices out of the untyped array into a vector, which EXPECT_EQ can compare and
    // print.
    auto list = [](const GrowArray *a) {
        std::vector<int> v;
        for (size_t i = 0; i < a->count; i++) v.push_back(*grow_array_at<int>(a, i));
        return v;
    };
    EXPECT_EQ(list(terrain_decal_grid_query(t, 0, 0, 20, 20)), (std::vector<int>{0}));
    // x from 33 to 60 lies in cell 1. Decal 1 is found there although its centre is in cell 2, and
    // decal 0, in cell 0, is not.
    EXPECT_EQ(list(terrain_decal_grid_query(t, 33, 0, 60, 20)), (std::vector<int>{1, 2}));
    // The range covers both cells that hold decal 1, yet it must be listed once.
    EXPECT_EQ(list(terrain_decal_grid_query(t, 0, 0, 100, 20)), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(list(terrain_decal_grid_query(t, 0, 0, 256, 256)), (std::vector<int>{0, 1, 2, 3}));
    // Takes the decal out of the grid but not out of the decal array, which is why the rebuild
    // below brings it back.
    terrain_decal_grid_remove(t, 1);
    EXPECT_EQ(list(terrain_decal_grid_query(t, 0, 0, 100, 20)), (std::vector<int>{0, 2}));
    terrain_decal_grid_rebuild(t);
    EXPECT_EQ(list(terrain_decal_grid_query(t, 0, 0, 100, 20)), (std::vector<int>{0, 1, 2}));
    // A decal across a far-block boundary marks the blocks on both sides.
    Terrain *big = &terrain_record;
    terrain_free(big);
    fresh_folders(true);
    ASSERT_EQ(terrain_load(big, "@rabbithill"), 1);
    ASSERT_NE(big->decals.items, nullptr);
    Decal d{};
    // x = 256 is exactly the border between the first two far blocks, so a decal of size 6 reaches
    // into both. The cosine of 1 matches the zero angle left by the braces.
    d.x = 256, d.z = 100, d.size = 6, d.aspect = 1, d.cos_angle = 1;
    grow_array_append(&big->decals, &d);
    // The flags are one bit per block. Clearing two bytes resets blocks 0 to 15, so that bits set
    // by the load are not taken for the decal's.
    memset(big->far_block_dirty, 0, 2);
    terrain_decal_invalidate(big, int(big->decals.count - 1));
    EXPECT_EQ(big->far_block_dirty[0], 0x03);  // blocks 0 and 1 of the first row
    EXPECT_EQ(big->far_block_dirty[1], 0x00);
}

namespace {

// Everything of a loaded terrain that its files and the load's own working-out
// give: heights, node errors, shading, shadows and the low-detail pictures as
// the driver holds them.
struct GroundState {
    std::vector<float> heights, node_error;
    std::vector<uint8_t> shading, shadows, split;
    int depth = 0, side = 0, version = 0, pass_version = 0, low_detail_count = 0;
    float cell_size = 0, min_height = 0, max_height = 0;
    std::vector<std::vector<unsigned char>> low_detail;  // level 0 and 1 of each
};

// Reads the pictures back from the driver, so a GL context must be current. The result owns its
// data and outlives terrain_free.
GroundState ground_state(const Terrain *t) {
    GroundState g;
    size_t count = terrain_vertex_count(t), nodes = terrain_node_count(t->depth);
    g.heights.assign(t->heights, t->heights + count);
    g.node_error.assign(t->node_error, t->node_error + nodes);
    g.shading.assign(t->shading, t->shading + count * 3);
    g.shadows.assign(t->shadows, t->shadows + count);
    // Split flags are packed eight nodes to a byte, rounded up: 341 nodes take 43 bytes.
    g.split.assign(t->node_split, t->node_split + (nodes + 7) / 8);
    g.depth = t->depth;
    g.side = t->side;
    g.version = t->version;
    g.pass_version = t->error_pass.version;
    g.cell_size = t->cell_size;
    g.min_height = t->min_height;
    g.max_height = t->max_height;
    g.low_detail_count = t->low_detail_count;
    // The count is per side, so there are count * count pictures.
    for (int i = 0; i < t->low_detail_count * t->low_detail_count; i++) {
        glBindTexture(GL_TEXTURE_2D, t->low_detail_textures[i]);
        for (int level = 0; level < 2; level++) {
            GLint w = 0, h = 0;
            glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
            std::vector<unsigned char> pixels(size_t(w) * size_t(h) * 3);
            // With the default alignment of 4, rows are padded: a row 2 pixels wide takes 8 bytes
            // instead of 6, and the read would run past a buffer sized w * h * 3.
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            // A level that does not exist reports size 0. It is stored as an empty picture, which
            // keeps two entries per texture.
            if (!pixels.empty()) glGetTexImage(GL_TEXTURE_2D, level, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
            g.low_detail.push_back(std::move(pixels));
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return g;
}

void expect_same_ground(const GroundState &a, const GroundState &b) {
    EXPECT_EQ(a.depth, b.depth);
    EXPECT_EQ(a.side, b.side);
    EXPECT_EQ(a.cell_size, b.cell_size);
    EXPECT_EQ(a.min_height, b.min_height);
    EXPECT_EQ(a.max_height, b.max_height);
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.pass_version, b.pass_version);
    // Values are compared exactly, since both loads work from the same bytes. EXPECT_TRUE on the
    // comparison keeps a failure from printing whole arrays.
    EXPECT_TRUE(a.heights == b.heights);
    EXPECT_TRUE(a.node_error == b.node_error);
    EXPECT_TRUE(a.split == b.split);
    EXPECT_TRUE(a.shading == b.shading);
    EXPECT_TRUE(a.shadows == b.shadows);
    ASSERT_EQ(a.low_detail_count, b.low_detail_count);
    ASSERT_EQ(a.low_detail.size(), b.low_detail.size());
    for (size_t i = 0; i < a.low_detail.size(); i++) EXPECT_TRUE(a.low_detail[i] == b.low_detail[i]) << "picture " << i;
}

std::vector<std::string> console_lines() {
    std::vector<std::string> lines;
    for (int i = 0; i < message_ring_lines; i++) lines.push_back(message_ring.lines[i]);
    // The ring's counters are added as a last line, so equal text at a different position or with
    // a different visible count still counts as a difference.
    lines.push_back(std::to_string(message_ring.next) + " " + std::to_string(message_ring.visible));
    return lines;
}

}  // namespace

TEST_F(TerrainFiles, AGroundReadAheadIsTheGroundTheLoadReads) {
    fresh_folders(true);
    Terrain *t = &terrain_record;
    ASSERT_EQ(terrain_load(t, "@rabbithill"), 1);
    GroundState here = ground_state(t);
    // Makes sure there are several low-detail pictures, so that comparing them means something.
    ASSERT_GT(here.low_detail_count, 1);
    terrain_free(t);

    // There is no wait before the load, so the load may come while the worker is still reading and
    // must give the same result either way.
    terrain_ahead_start("@rabbithill");
    clear_console();
    ASSERT_EQ(terrain_load(t, "@rabbithill"), 1);
    expect_same_ground(here, ground_state(t));
    EXPECT_EQ(t->scratch_image != nullptr, true);
    terrain_ahead_end();
    terrain_free(t);

    // A read ahead of another folder is left alone; the load reads its own.
    Folders f = fresh_folders(true);
    SmallTrack small;
    small.write(f.home, "small");
    terrain_ahead_start("@small");
    ASSERT_EQ(terrain_load(t, "@rabbithill"), 1);
    expect_same_ground(here, ground_state(t));
    terrain_ahead_end();
    terrain_free(t);

    // What the worker read is what the load uses, once: files changed after
    // the read show only in the next load.
    terrain_ahead_start("@small");
    // The worker has to finish before the file is replaced; otherwise it might read the new bytes
    // and the next check would depend on timing.
    terrain_ahead_wait();
    test_write_file(f.home + "small/shadingx2.ppm", SmallTrack::ppm(129, 129, 9, 8, 7));
    ASSERT_EQ(terrain_load(t, "@small"), 1);
    // The first red byte tells the two versions apart: the replacement is filled with 9, 8, 7.
    EXPECT_NE(t->shading[0], 9);
    terrain_free(t);
    // The earlier result has been used up and no new read was started, so this load goes to the
    // disk and finds the replaced file.
    ASSERT_EQ(terrain_load(t, "@small"), 1);
    EXPECT_EQ(t->shading[0], 9);
    terrain_ahead_end();
}

TEST_F(TerrainFiles, DamagedGroundFilesReadAheadGiveTheLoadsOwnMessages) {
    struct Case {
        const char *name;
        const char *file;
        std::string content;  // empty: the file is removed
    };
    SmallTrack good;
    std::string samples = good.hf().substr(good.hf().find(':'));
    // The first row rewrites the decals unchanged, as a control. The 3 by 3 shadow picture is well
    // formed with its 9 bytes, so only its size is wrong.
    const Case cases[] = {
        {"good", "decals", good.decals},
        {"bad header", "terrain.hf", "5 2.000000 0.000000 10.000000\n" + samples},
        {"truncated heights", "terrain.hf", "6 2.000000 0.000000 10.000000\n" + samples.substr(0, 99)},
        {"no terrain", "terrain.hf", ""},
        {"shading of the wrong size", "shadingx2.ppm", SmallTrack::ppm(128, 129, 1, 2, 3)},
        {"no shading at all", "shadingx2.ppm", ""},
        {"shadows not a picture", "shadows.pgm", "P5 7"},
        {"shadows of the wrong size", "shadows.pgm", "P5 3 3 255\n123456789"},
        {"no shadows", "shadows.pgm", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        damaged_track(good, c.file, c.content);
        clear_console();
        // The plain load sets the expected outcome, success or failure, and the load after a
        // read-ahead is held to it.
        int loaded = terrain_load(&terrain_record, "@bad");
        // Taken straight after the load, before other calls can add lines.
        std::vector<std::string> said = console_lines();
        GroundState here;
        if (loaded) here = ground_state(&terrain_record);
        terrain_free(&terrain_record);

        // Both runs must start from a cleared console, because the comparison includes the ring's
        // position as well as its text.
        clear_console();
        terrain_ahead_start("@bad");
        EXPECT_EQ(terrain_load(&terrain_record, "@bad"), loaded);
        // Compares the whole console, so a message that is extra, lacking or out of order fails
        // the case.
        EXPECT_EQ(console_lines(), said);
        if (loaded) expect_same_ground(here, ground_state(&terrain_record));
        terrain_ahead_end();
        terrain_free(&terrain_record);
    }
}
