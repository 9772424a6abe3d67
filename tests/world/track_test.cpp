#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/ripemd160.h"
#include "engine/stream.h"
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

Terrain track_record;

class TrackLoad : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        track_terrain = &track_record;
        track_data_begin();
    }
    void TearDown() override {
        track_unload();
        track_data_end();
        track_list_folders = nullptr;
        track_list_long_names = nullptr;
        track_list_count = 0;
    }
};

int load(const char *folder) {
    snprintf(track_dir, track_dir_size, "%s", folder);
    return track_load();
}

std::string digest_hex() {
    char hex[41];
    ripemd160_to_hex(track_digest, hex);
    return hex;
}

}  // namespace

TEST_F(TrackLoad, GeneratedTrackLoadsAndUnloadsTenTimesWithOneDigest) {
    fresh_folders(true);
    std::string first;
    for (int round = 0; round < 10; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(load("rabbithill"), 1);
        if (round == 0) first = digest_hex();
        EXPECT_EQ(digest_hex(), first);
        EXPECT_STREQ(track_dir, "rabbithill");
        EXPECT_NE(track_terrain->heights, nullptr);
        EXPECT_EQ(starting_gate_count, 40);
        EXPECT_GT(timing_gate_count, 0);
        // The roost particles own billboards 0..1999, the boards and flaggers
        // the next ones; the gates are the first statues.
        EXPECT_EQ(first_track_billboard, 2000 + 2 + int(flagger_list.count));
        EXPECT_GT(flagger_list.count, 0u);
        EXPECT_GT(billboard_list.count, size_t(first_track_billboard) + 1000);
        EXPECT_EQ(first_track_statue, 40);
        EXPECT_GT(statue_list.count, 41u);
        EXPECT_NE(track_map_texture, 0u);
        track_unload();
        EXPECT_EQ(track_dir[0], 0);
        EXPECT_EQ(track_terrain->heights, nullptr);
        EXPECT_EQ(statue_list.items, nullptr);
        EXPECT_EQ(billboard_list.items, nullptr);
        EXPECT_EQ(timing_gate_table, nullptr);
        EXPECT_EQ(lap_gate_list, nullptr);
        for (const GrowArray &cell : statue_grid) EXPECT_EQ(cell.items, nullptr);
    }
}

TEST_F(TrackLoad, DigestCoversTheTrackFilesInOrder) {
    Folders f = fresh_folders(true);
    ASSERT_EQ(load("rabbithill"), 1);
    // What the digest is made of: these files whole, in this order, and each
    // statue shape file once, in statue order: the start gates', the hay
    // bales', the tower's.
    Ripemd160Context want;
    ripemd160_init(&want);
    for (const char *file : {"terrain.hf", "terrain.png", "texturelist", "tilemap", "tileinfo", "timing_gates", "statues"}) {
        std::string bytes = read_data(std::string("@rabbithill/") + file);
        ripemd160_update(&want, bytes.data(), bytes.size());
    }
    for (const char *name : {"@startgate.shp", "@statues/haybale.shp", "@statues/tower.shp"}) {
        std::string shape = read_data(name);
        ASSERT_FALSE(shape.empty()) << name;
        ripemd160_update(&want, shape.data(), shape.size());
    }
    ripemd160_final(&want);
    EXPECT_EQ(memcmp(want.digest, track_digest, 20), 0);
    std::string before = digest_hex();
    track_unload();

    // One changed height sample changes it.
    std::string hf = read_data("@rabbithill/terrain.hf");
    ASSERT_GT(hf.size(), 1000u);
    hf[hf.size() / 2] ^= 0x01;
    test_write_file(f.home + "rabbithill/terrain.hf", hf);
    ASSERT_EQ(load("rabbithill"), 1);
    EXPECT_NE(digest_hex(), before);
}

TEST_F(TrackLoad, TerrainOnlyFolderLoadsWithoutGatesOrObjects) {
    Folders f = fresh_folders(false);
    SmallTrack small;
    small.write(f.home, "bare");
    ASSERT_EQ(load("bare"), 1);
    EXPECT_EQ(timing_gate_count, 0);
    EXPECT_EQ(starting_gate_count, 0);
    EXPECT_EQ(statue_list.count, 0u);
    EXPECT_EQ(track_map_texture, 0u);
    EXPECT_STREQ(track_long_name, "bare");  // no track list: the folder names itself
    Ripemd160Context want;
    ripemd160_init(&want);
    for (const char *file : {"terrain.hf", "tilemap", "tileinfo"}) {
        std::string bytes = test_read_file(f.home + "bare/" + file);
        ripemd160_update(&want, bytes.data(), bytes.size());
    }
    ripemd160_final(&want);
    EXPECT_EQ(memcmp(want.digest, track_digest, 20), 0);
}

TEST_F(TrackLoad, FoldersOutsideTheDataFoldersAreRefused) {
    Folders f = fresh_folders(false);
    SmallTrack small;
    small.write(f.home, "bare");
    test_write_file(f.home + "../escape/terrain.hf", small.hf());
    const char *refused[] = {"../x", "/tmp/x", "..", "bare/../bare", "./bare", "bare/", "a\\b", "", "x/./y"};
    for (const char *folder : refused) {
        SCOPED_TRACE(folder);
        clear_console();
        EXPECT_EQ(load(folder), 0);
        EXPECT_TRUE(console_has("Refusing track folder"));
        EXPECT_EQ(track_dir[0], 0);
        EXPECT_EQ(track_terrain->heights, nullptr);
        EXPECT_EQ(statue_list.items, nullptr);
    }
    EXPECT_EQ(load("../escape"), 0);
}

TEST_F(TrackLoad, OnlyListedTracksLoadWhileTheListIsSet) {
    Folders f = fresh_folders(false);
    SmallTrack small;
    small.write(f.home, "bare");
    small.write(f.home, "other");
    static const char *const folders[] = {"bare"};
    static const char *const names[] = {"Bare Hill"};
    track_list_folders = folders;
    track_list_long_names = names;
    track_list_count = 1;
    clear_console();
    EXPECT_EQ(load("other"), 0);
    EXPECT_TRUE(console_has("Track 'other' is not in the track list"));
    ASSERT_EQ(load("bare"), 1);
    EXPECT_STREQ(track_long_name, "Bare Hill");
}

TEST_F(TrackLoad, FailedTerrainLeavesNoTrack) {
    Folders f = fresh_folders(false);
    SmallTrack small;
    small.write(f.home, "broken");
    test_write_file(f.home + "broken/terrain.hf", "40 2 0 1\n:");
    EXPECT_EQ(load("broken"), 0);
    EXPECT_EQ(track_dir[0], 0);
    EXPECT_EQ(track_long_name, nullptr);
    EXPECT_EQ(statue_list.items, nullptr);
    EXPECT_EQ(billboard_list.items, nullptr);
}
