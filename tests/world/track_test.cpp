/*
 * Drives track loading from outside: each test builds data folders, loads a track by folder name
 * and checks the globals the loader fills, or the images and meshes it can list before a load. The
 * fixture points the loader at one terrain record, opens the track data, and unloads and closes it
 * again after the test. The digest is checked against hashes computed here from the same files.
 * Names that lead outside the data folders must be refused by the load and left out of the lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ripemd160.h"
#include "engine/stream.h"
#include "engine/texture.h"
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

// Static storage keeps this record alive between tests, since the global track_terrain goes on
// pointing at it after a test has ended.
Terrain track_record;

class TrackLoad : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        track_terrain = &track_record;
        track_data_begin();
    }
    // Runs as well after tests whose load was refused or that have already unloaded, so
    // track_unload must cope with no track being loaded. The list globals are cleared because a
    // list left set would make later tests' loads fail as unlisted, and its pointers lead to
    // arrays belonging to one test.
    void TearDown() override {
        track_unload();
        track_data_end();
        track_list_folders = nullptr;
        track_list_long_names = nullptr;
        track_list_count = 0;
    }
};

// The loader takes its folder from the global track_dir, not from an argument. The name goes
// through "%s" so that a percent sign in it stays plain text, and snprintf cuts it at
// track_dir_size. Returns 1 when the track loaded, 0 when it did not.
int load(const char *folder) {
    snprintf(track_dir, track_dir_size, "%s", folder);
    return track_load();
}

// A RIPEMD-160 digest is 20 bytes, so 40 hex digits and the terminating zero fill the 41
// characters.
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
        // Round 0 supplies the reference, so the comparison below only begins to test something in
        // round 1: state left behind by an unload would show as a different digest there.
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
        // The 40 start gates take statues 0 to 39, so the track's own begin at 40. A count above
        // 41 therefore means at least two statues beyond the gates.
        EXPECT_EQ(first_track_statue, 40);
        EXPECT_GT(statue_list.count, 41u);
        EXPECT_NE(track_map_texture, 0u);
        track_unload();
        EXPECT_EQ(track_dir[0], 0);
        // Unloading frees the heights but leaves track_terrain pointing at the record, which is
        // why it can still be read here.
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
    // The hash runs on across updates, so only the joined bytes and their order count, not where
    // one file ends and the next begins.
    for (const char *file : {"terrain.hf", "terrain.png", "texturelist", "tilemap", "tileinfo", "timing_gates", "statues"}) {
        std::string bytes = read_data(std::string("@rabbithill/") + file);
        ripemd160_update(&want, bytes.data(), bytes.size());
    }
    for (const char *name : {"@startgate.shp", "@statues/haybale.shp", "@statues/tower.shp"}) {
        std::string shape = read_data(name);
        // An empty read would add nothing to the hash and show up only as an unexplained mismatch,
        // so it is caught here by name.
        ASSERT_FALSE(shape.empty()) << name;
        ripemd160_update(&want, shape.data(), shape.size());
    }
    ripemd160_final(&want);
    EXPECT_EQ(memcmp(want.digest, track_digest, 20), 0);
    // The next load overwrites track_digest, so the value is kept as text first.
    std::string before = digest_hex();
    track_unload();

    // One changed height sample changes it.
    std::string hf = read_data("@rabbithill/terrain.hf");
    // Over 1000 bytes, the middle of the file lies well past the short header, among the height
    // samples. Flipping the lowest bit there is sure to change the byte while leaving the file
    // loadable.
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
    // Files the folder lacks add nothing to the digest, and with no start gates no statue shape is
    // hashed either.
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
    // Puts a real terrain file beside the home folder, so that "../escape" names something that
    // exists and its failure is not just a missing file.
    test_write_file(f.home + "../escape/terrain.hf", small.hf());
    // The name itself is judged, not where it leads: "bare/../bare" ends at a folder that would
    // load, yet is refused. The rest cover parent steps, absolute paths, single dots, a trailing
    // slash, a backslash and the empty name.
    const char *refused[] = {"../x", "/tmp/x", "..", "bare/../bare", "./bare", "bare/", "a\\b", "", "x/./y"};
    for (const char *folder : refused) {
        SCOPED_TRACE(folder);
        // Cleared for each name, so the message found below belongs to this refusal and not to the
        // one before.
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
    // Static because the globals keep pointing at these arrays until TearDown, after the test body
    // has returned.
    static const char *const folders[] = {"bare"};
    static const char *const names[] = {"Bare Hill"};
    track_list_folders = folders;
    track_list_long_names = names;
    track_list_count = 1;
    clear_console();
    // "other" is on disk and well formed, so the list is the only reason for it to fail.
    EXPECT_EQ(load("other"), 0);
    EXPECT_TRUE(console_has("Track 'other' is not in the track list"));
    ASSERT_EQ(load("bare"), 1);
    // The two arrays run in parallel: the folder's index in one picks its long name in the other.
    EXPECT_STREQ(track_long_name, "Bare Hill");
}

TEST_F(TrackLoad, FailedTerrainLeavesNoTrack) {
    Folders f = fresh_folders(false);
    SmallTrack small;
    small.write(f.home, "broken");
    // The file stops right after its header, so the load fails with the folder already accepted
    // and must clear what it had set by then.
    test_write_file(f.home + "broken/terrain.hf", "40 2 0 1\n:");
    EXPECT_EQ(load("broken"), 0);
    EXPECT_EQ(track_dir[0], 0);
    EXPECT_EQ(track_long_name, nullptr);
    EXPECT_EQ(statue_list.items, nullptr);
    EXPECT_EQ(billboard_list.items, nullptr);
}

#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "engine/font.h"
#include "engine/image.h"
#include "engine/shared_state.h"
#include "engine/texture.h"
#include "platform/window_private.h"
#include "world/view.h"

namespace {

// At start-up the track loads before the main loop has given the view its
// size: "Loading track..." must still fill the window it is shown in.
TEST_F(TrackLoad, TheLoadingScreenFillsTheWindowBeforeTheViewHasASize) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (make test runs under Xvfb)";
    fresh_folders(true);
    const int width = 640, height = 360;
    SDL_SetWindowSize(window->sdl_window, width, height);
    SDL_ShowWindow(window->sdl_window);
    Window *saved_window = app_window;
    app_window = window;
    fonts_init();
    unsigned saved_title = title_texture;
    title_texture = texture_load("!@title.ppm");
    // Frames of a colour the loading screen never uses, until the window has its size.
    FrameSurface *frame = nullptr;
    // A window takes its new size some time after it is asked for, so this polls for up to about
    // two seconds (100 tries of 20 ms). A frame of the wrong size is ended and set to null, so
    // running out of tries leaves null for the assertion below. A frame of the right size stays
    // open.
    for (int tries = 0; tries < 100; tries++) {
        frame = gl_frame_begin(window);
        if (frame && frame->width == width && frame->height == height) break;
        if (frame) gl_frame_end(window), frame = nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(frame, nullptr) << "the window never showed at its size";
    // Two frames, so that both the front and the back buffer hold the marker colour. The first
    // pass draws into the frame left open by the polling loop; only the second begins its own.
    for (int i = 0; i < 2; i++) {
        if (i) {
            ASSERT_NE(gl_frame_begin(window), nullptr);
        }
        glViewport(0, 0, width, height);
        glClearColor(1, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        gl_frame_end(window);
    }
    view_width = view_height = 0;
    // An EXPECT rather than an ASSERT, so a failed load still reaches the lines at the end that
    // put the globals and the window back.
    EXPECT_EQ(load("rabbithill"), 1);
    // The swap leaves the frame just shown in the back buffer.
    std::vector<unsigned char> rgb(size_t(width) * height * 3);
    // Rows are packed without padding, as the buffer of width * height * 3 bytes assumes whatever
    // the width.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    std::string dir = std::string(KS_BINARY_DIR) + "/artefacts";
    // The result is ignored because the folder may be there from an earlier run.
    mkdir(dir.c_str(), 0755);
    image_write_png_rgb((dir + "/loading-screen-startup.png").c_str(), rgb.data(), width, height);
    size_t stale = 0, white = 0;
    for (size_t i = 0; i < rgb.size(); i += 3) {
        // The marker reads back as 255, 0, 255 and counts as stale; white, 255, 255, 255, fails
        // the green test here and counts on the next line instead. The bounds leave room for small
        // rounding in the colours.
        stale += rgb[i] > 200 && rgb[i + 1] < 50 && rgb[i + 2] > 200;
        white += rgb[i] > 200 && rgb[i + 1] > 200 && rgb[i + 2] > 200;
    }
    EXPECT_EQ(stale, 0u) << "the last frame shows around the loading screen";
    EXPECT_GT(white, 100u) << "the status line and the title are drawn";
    title_texture = saved_title;
    app_window = saved_window;
    SDL_HideWindow(window->sdl_window);
    SDL_SetWindowSize(window->sdl_window, 64, 64);
}

}  // namespace

namespace {

// The images listed ahead of the generated track's load are images that load
// asks for, in the order it asks for them, and cover its ground tiles, sky
// and map.
TEST_F(TrackLoad, TheImagesListedAheadAreTheOnesTheLoadAsksForInItsOrder) {
    fresh_folders(true);
    std::vector<std::string> ahead;
    track_images_ahead("rabbithill", ahead);
    // Entries from this index on are the ones the load adds, in the order it asks for them.
    size_t first = texture_table.count;
    ASSERT_EQ(load("rabbithill"), 1);
    std::vector<std::string> asked;
    for (size_t i = first; i < texture_table.count; i++)
        asked.push_back((*grow_array_at<TextureEntry *>(&texture_table, i))->name);
    ASSERT_GT(ahead.size(), 20u);
    // The position only moves forward, which makes this an order check that allows gaps: with a, c
    // listed and a, b, c asked for, it goes from 0 to 2. A name out of order runs it to the end,
    // and the names after it then fail too.
    size_t at = 0;
    for (const std::string &name : ahead) {
        while (at < asked.size() && asked[at] != name) at++;
        EXPECT_LT(at, asked.size()) << name << " is not asked for, or comes out of order";
    }
    for (const char *name : {"@dirt.png", "@sky-n.ppm", "@sky-env.ppm", "@rabbithill/map.png"})
        EXPECT_NE(std::find(ahead.begin(), ahead.end(), name), ahead.end()) << name;
}

// A track's files name images outside the data folders in every form: none
// of them is listed (the worker would open it), and the listing says nothing.
TEST_F(TrackLoad, NothingOutsideTheDataFoldersIsListedAhead) {
    Folders f = fresh_folders(false);
    std::string dir = f.home + "hostile";
    ASSERT_TRUE(test_write_file(dir + "/tileinfo",
                                "texture !/etc/hostname\naddtile\ntexture @../../x.png\naddtile\ntexture /etc/passwd\n"
                                "addtile\ntexture !@good.png\naddtile\n"));
    ASSERT_TRUE(test_write_file(dir + "/billboards", "1 2 3 4 #ff00ff#!/etc/a.png @../b.png #00ff00#@fine.png\n"));
    ASSERT_TRUE(test_write_file(dir + "/statues", "!@../../c.ppm @d.ppm /e.png\n"));
    clear_console();
    std::vector<std::string> ahead;
    // Only the first call may add names. Had either of the other folders been accepted, its own
    // map image would stand in the list.
    track_images_ahead("hostile", ahead);
    track_images_ahead("../hostile", ahead);
    track_images_ahead("/etc", ahead);
    // Names are listed without their "!" or "#rrggbb#" prefix, so "#00ff00#@fine.png" becomes
    // "@fine.png". The prefixes must not hide a bad path either: "!/etc/hostname" is dropped.
    EXPECT_EQ(ahead, (std::vector<std::string>{"@roost.png", "@good.png", "@fine.png", "@d.ppm", "@sky-n.ppm",
                                               "@sky-e.ppm", "@sky-s.ppm", "@sky-w.ppm", "@sky-u.ppm", "@sky-env.ppm",
                                               "@hostile/map.png"}));
    EXPECT_EQ(message_ring.next, 0) << "nothing said";
}

// Each image is listed ahead once, where it first comes: among the names
// listed before as well, and however many times the track's files name it.
TEST_F(TrackLoad, EachImageIsListedAheadOnceWhereItFirstComes) {
    Folders f = fresh_folders(false);
    std::string dir = f.home + "twice";
    ASSERT_TRUE(test_write_file(dir + "/tileinfo", "texture @b.png\naddtile\ntexture @roost.png\naddtile\n"));
    ASSERT_TRUE(test_write_file(dir + "/billboards", "[1 2 3] 4 1 @a.png\n[1 2 3] 4 1 #ff00ff#@b.png\n"
                                                     "[1 2 3] 4 1 !@c.png\n[1 2 3] 4 1 @a.png\n"));
    ASSERT_TRUE(test_write_file(dir + "/decals", "[1 2] 0 4 1 @c.png\n[1 2] 0 4 1 @x.png\n"));
    // Stands for names listed earlier. Both come up again, "@x.png" in the decals and "@sky-u.ppm"
    // among the skies, and must keep their first places.
    std::vector<std::string> ahead = {"@x.png", "@sky-u.ppm"};
    track_images_ahead("twice", ahead);
    // The tiles give b, the decals c and the billboards a, so c precedes a although the billboards
    // name both. The second "@roost.png" adds nothing.
    EXPECT_EQ(ahead, (std::vector<std::string>{"@x.png", "@sky-u.ppm", "@roost.png", "@b.png", "@c.png", "@a.png",
                                               "@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm", "@sky-w.ppm", "@sky-env.ppm",
                                               "@twice/map.png"}));
}

// The meshes listed ahead of the generated track's load are meshes that load
// reads, in its order; statues naming meshes outside the data folders in
// any form are not listed, and the listing says nothing.
TEST_F(TrackLoad, TheMeshesListedAheadAreTheOnesTheLoadReadsInItsOrder) {
    fresh_folders(true);
    std::vector<std::string> ahead;
    track_meshes_ahead("rabbithill", ahead);
    // Drops meshes cached before this test; one still held would not be added again by the load
    // and would seem never to have been read.
    model_generation++;
    model_cache_purge();
    size_t first = model_cache.count;
    ASSERT_EQ(load("rabbithill"), 1);
    std::vector<std::string> asked;
    for (size_t i = first; i < model_cache.count; i++) asked.push_back((*grow_array_at<Model *>(&model_cache, i))->name);
    ASSERT_GE(ahead.size(), 2u);
    EXPECT_EQ(ahead[0], "@startgate.ym");
    size_t at = 0;
    for (const std::string &name : ahead) {
        while (at < asked.size() && asked[at] != name) at++;
        EXPECT_LT(at, asked.size()) << name << " is not read, or comes out of order";
    }
    // The check the other way round: together with the loop above, the list neither names a mesh
    // the load skips nor misses one it reads.
    for (const std::string &name : asked)
        EXPECT_NE(std::find(ahead.begin(), ahead.end(), name), ahead.end()) << name << " is read but not listed";

    Folders f = fresh_folders(false);
    // Of these six statues only "@ok.ym" qualifies: the others climb out with "..", even from
    // inside a folder, are absolute, lack the "@", or have null for a mesh.
    ASSERT_TRUE(test_write_file(f.home + "hostile/statues",
                                "[1 2 3] 0 @../../x.ym @t.png null\n[1 2 3] 0 /etc/x.ym null null\n"
                                "[1 2 3] 0 plain.ym null null\n[1 2 3] 0 null @t.png null\n"
                                "[1 2 3] 0 @ok.ym null null\n[1 2 3] 0 @a/../../y.ym null null\n"));
    clear_console();
    ahead.clear();
    track_meshes_ahead("hostile", ahead);
    track_meshes_ahead("../hostile", ahead);
    track_meshes_ahead("/etc", ahead);
    // The start gate mesh is listed though no statue names it, and only once over the three calls.
    EXPECT_EQ(ahead, (std::vector<std::string>{"@startgate.ym", "@ok.ym"}));
    EXPECT_EQ(message_ring.next, 0) << "nothing said";
}

}  // namespace
