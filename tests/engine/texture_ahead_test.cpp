#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/image.h"
#include "engine/shared_state.h"
#include "engine/texture.h"
#include "engine/texture_ahead.h"
#include "support/gl_fixture.h"
#include "support/test_env.h"

namespace {

// What a load left: the texture's levels and size in memory, and the lines it
// said (with the folder taken out, so that two folders compare).
struct Loaded {
    bool made = false;
    std::vector<int> widths;
    std::vector<std::vector<unsigned char>> levels;
    uint32_t bytes = 0;
    std::vector<std::string> said;
};

Loaded load(const std::string &folder, const char *file) {
    Loaded out;
    int from = message_ring.next;
    uint32_t before = texture_memory_bytes;
    uint32_t name = texture_load((folder + "/" + file).c_str());
    out.bytes = texture_memory_bytes - before;
    for (int at = from; at != message_ring.next; at = (at + 1) % message_ring_lines) {
        std::string line = message_ring.lines[at];
        size_t cut = line.find(folder);
        if (cut != std::string::npos) line.erase(cut, folder.size());
        out.said.push_back(line);
    }
    out.made = name != 0;
    if (!name) return out;
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (int level = 0;; level++) {
        GLint w = 0, h = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
        if (w <= 0 || h <= 0) break;
        std::vector<unsigned char> rgba(size_t(w) * h * 4);
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        out.widths.push_back(w);
        out.levels.push_back(rgba);
        if (w == 1 && h == 1) break;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}

// One folder of images of every kind the worker decodes, and of the damaged
// and missing ones it must leave to the main thread.
std::string write_images(const char *leaf) {
    std::string dir = test_make_dir(leaf);
    std::string ramp;
    for (int i = 0; i < 8 * 4 * 3; i++) ramp += char(i * 7);
    EXPECT_TRUE(test_write_file(dir + "/ramp.ppm", "P6\n8 4\n255\n" + ramp));
    std::string odd;
    for (int i = 0; i < 5 * 3 * 3; i++) odd += char(200 - i);
    EXPECT_TRUE(test_write_file(dir + "/odd.ppm", "P6\n5 3\n255\n" + odd));  // stretched to 8 x 4, with a warning
    std::vector<unsigned char> rgb(16 * 8 * 3);
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = (unsigned char)(i * 13);
    EXPECT_EQ(image_write_png_rgb((dir + "/picture.png").c_str(), rgb.data(), 16, 8), 1);
    std::string y7 = "Y7\n4 4\n" + std::string(4 * 4 * 4, '\3');
    EXPECT_TRUE(test_write_file(dir + "/predicted.y7", y7));
    EXPECT_TRUE(test_write_file(dir + "/cut.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)));
    EXPECT_TRUE(test_write_file(dir + "/huge.ppm", "P6 1000000 1000000 255\n"));
    return dir;
}

const char *const image_files[] = {"ramp.ppm", "odd.ppm", "picture.png", "predicted.y7", "cut.png", "huge.ppm",
                                   "missing.png"};

}  // namespace

class TextureAhead : public GlTest {
protected:
    void TearDown() override {
        texture_ahead_end();
        verbosity = 0;
        GlTest::TearDown();
    }
};

// Whatever the worker decoded, the texture, its bytes and every message are
// those of a load that read the file itself, in the same order; the damaged
// and missing files are said once, by the main thread.
TEST_F(TextureAhead, ALoadDecodedAheadIsTheLoadThatReadsTheFile) {
    verbosity = 1;
    std::string read_here = write_images("ahead_here"), decoded = write_images("ahead_worker");
    std::vector<Loaded> expected;
    for (const char *file : image_files) expected.push_back(load(read_here, file));
    ASSERT_TRUE(expected[0].made && expected[1].made && expected[2].made && expected[3].made);
    EXPECT_FALSE(expected[4].made || expected[5].made || expected[6].made);
    EXPECT_FALSE(expected[1].said.empty()) << "the stretched image is warned of";
    EXPECT_FALSE(expected[6].said.empty()) << "the missing file is said";

    // Half the names come first, the rest from the lister, as at start-up.
    std::vector<std::string> first, more;
    for (size_t i = 0; i < sizeof image_files / sizeof *image_files; i++)
        (i < 3 ? first : more).push_back(decoded + "/" + image_files[i]);
    int from = message_ring.next;
    texture_ahead_start(first, [more](std::vector<std::string> &names) { names = more; });
    // Time for the worker to get through them (a slow one only leaves more to
    // the main thread, which must give the same).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (size_t i = 0; i < sizeof image_files / sizeof *image_files; i++) {
        SCOPED_TRACE(image_files[i]);
        Loaded got = load(decoded, image_files[i]);
        EXPECT_EQ(got.made, expected[i].made);
        EXPECT_EQ(got.widths, expected[i].widths);
        EXPECT_TRUE(got.levels == expected[i].levels);
        EXPECT_EQ(got.bytes, expected[i].bytes);
        EXPECT_EQ(got.said, expected[i].said);
    }
    texture_ahead_end();
    // Nothing else was said, on any thread.
    std::vector<std::string> all, all_expected;
    for (int at = from; at != message_ring.next; at = (at + 1) % message_ring_lines) {
        std::string line = message_ring.lines[at];
        size_t cut = line.find(decoded);
        if (cut != std::string::npos) line.erase(cut, decoded.size());
        all.push_back(line);
    }
    for (const Loaded &e : expected) all_expected.insert(all_expected.end(), e.said.begin(), e.said.end());
    EXPECT_EQ(all, all_expected);
}

// A name asked for again after its decoded image was taken, or never given
// to the worker, is read as before; an end with images nobody took frees them
// (the sanitizer build checks), and a load after the end reads its file.
TEST_F(TextureAhead, NamesNotTakenOnceAreReadHere) {
    std::string dir = write_images("ahead_once");
    texture_ahead_start({dir + "/ramp.ppm", dir + "/picture.png", dir + "/odd.ppm"});
    Loaded ramp = load(dir, "ramp.ppm");
    ASSERT_TRUE(ramp.made);
    unsigned char *pixels = nullptr;
    int w = 0, h = 0, c = 0, uw = 0, uh = 0;
    EXPECT_FALSE(texture_ahead_take((dir + "/ramp.ppm").c_str(), &pixels, &w, &h, &c, &uw, &uh)) << "taken once";
    EXPECT_FALSE(texture_ahead_take((dir + "/other.png").c_str(), &pixels, &w, &h, &c, &uw, &uh));
    ASSERT_TRUE(texture_ahead_take((dir + "/odd.ppm").c_str(), &pixels, &w, &h, &c, &uw, &uh) ||
                pixels == nullptr);
    if (pixels) {
        EXPECT_EQ(w, 5);
        EXPECT_EQ(h, 3);
        EXPECT_EQ(uw, 8) << "stretched to powers of two on the worker";
        EXPECT_EQ(uh, 4);
        free(pixels);
    }
    texture_ahead_end();  // picture.png was never taken
    EXPECT_FALSE(texture_ahead_take((dir + "/picture.png").c_str(), &pixels, &w, &h, &c, &uw, &uh));
    EXPECT_TRUE(load(dir, "picture.png").made);
}

// A name listed twice is decoded for each listing and taken once each, in
// list order; an add of a name listed already, taken or not, lists nothing.
TEST_F(TextureAhead, ANameListedTwiceIsTakenOnceForEachListing) {
    std::string dir = write_images("ahead_twice");
    std::string ramp = dir + "/ramp.ppm", picture = dir + "/picture.png";
    texture_ahead_start({ramp, picture, ramp});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    unsigned char *pixels = nullptr;
    int w = 0, h = 0, c = 0, uw = 0, uh = 0;
    for (int listing = 0; listing < 2; listing++) {
        ASSERT_TRUE(texture_ahead_take(ramp.c_str(), &pixels, &w, &h, &c, &uw, &uh)) << listing;
        EXPECT_EQ(w, 8);
        EXPECT_EQ(h, 4);
        free(pixels);
        pixels = nullptr;
    }
    EXPECT_FALSE(texture_ahead_take(ramp.c_str(), &pixels, &w, &h, &c, &uw, &uh)) << "both listings taken";
    ASSERT_TRUE(texture_ahead_take(picture.c_str(), &pixels, &w, &h, &c, &uw, &uh));
    EXPECT_EQ(w, 16);
    free(pixels);
    pixels = nullptr;
}

// Names added while the worker runs (a race reset's rider skins) load as the
// files read here do, with the same messages; only "@" names inside the data
// folders are taken on, and an add with no worker does nothing.
TEST_F(TextureAhead, NamesAddedLaterLoadAsTheFilesReadHere) {
    std::string read_here = write_images("ahead_later_here"), decoded = write_images("ahead_later_worker");
    auto leaf = [](const std::string &dir) { return "@" + dir.substr(dir.rfind('/') + 1); };
    std::string xdg = test_make_dir("ahead_later_xdg");
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    setenv("KS_HOME", (read_here.substr(0, read_here.rfind('/')) + "/").c_str(), 1);
    datafile_reset();
    std::vector<Loaded> expected;
    for (const char *file : image_files) expected.push_back(load(leaf(read_here), file));
    ASSERT_TRUE(expected[0].made && expected[2].made);

    texture_ahead_add({leaf(decoded) + "/ramp.ppm"});  // no worker yet
    texture_ahead_start({leaf(decoded) + "/odd.ppm"});
    std::vector<std::string> later;
    for (const char *file : image_files) later.push_back(leaf(decoded) + "/" + file);
    later.push_back(decoded + "/ramp.ppm");  // a plain path is never opened by the worker
    texture_ahead_add(later);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (size_t i = 0; i < sizeof image_files / sizeof *image_files; i++) {
        SCOPED_TRACE(image_files[i]);
        Loaded got = load(leaf(decoded), image_files[i]);
        EXPECT_EQ(got.made, expected[i].made);
        EXPECT_TRUE(got.levels == expected[i].levels);
        EXPECT_EQ(got.bytes, expected[i].bytes);
        EXPECT_EQ(got.said, expected[i].said);
    }
    unsigned char *pixels = nullptr;
    int w = 0, h = 0, c = 0, uw = 0, uh = 0;
    EXPECT_FALSE(texture_ahead_take((decoded + "/ramp.ppm").c_str(), &pixels, &w, &h, &c, &uw, &uh));
    // The worker went on to the added names once done with the first.
    ASSERT_TRUE(test_write_file(decoded + "/copy/ramp.ppm", test_read_file(decoded + "/ramp.ppm")));
    texture_ahead_add({leaf(decoded) + "/copy/ramp.ppm"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(texture_ahead_take((leaf(decoded) + "/copy/ramp.ppm").c_str(), &pixels, &w, &h, &c, &uw, &uh));
    EXPECT_EQ(w, 8);
    free(pixels);
}

// Pictures handed back after their upload are freed by the worker, which
// wakes for them without passing over a name: one added after a hand-back is
// still decoded there. After the end a hand-back frees at once (the sanitizer
// build checks that nothing leaks or is freed twice).
TEST_F(TextureAhead, HandedBackPicturesAreFreedWithoutLosingAName) {
    std::string xdg = test_make_dir("ahead_back_xdg");
    std::string dir = write_images("ahead_back");
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    setenv("KS_HOME", (dir.substr(0, dir.rfind('/')) + "/").c_str(), 1);
    datafile_reset();
    std::string at = "@" + dir.substr(dir.rfind('/') + 1);
    texture_ahead_start({at + "/ramp.ppm"});
    unsigned char *pixels = nullptr;
    int w = 0, h = 0, c = 0, uw = 0, uh = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(texture_ahead_take((at + "/ramp.ppm").c_str(), &pixels, &w, &h, &c, &uw, &uh));
    for (int round = 0; round < 3; round++) {
        texture_ahead_release(pixels);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the worker wakes with nothing to decode
        std::string copy = at + "/copy" + std::to_string(round) + ".ppm";
        ASSERT_TRUE(test_write_file(dir + "/copy" + std::to_string(round) + ".ppm", test_read_file(dir + "/ramp.ppm")));
        texture_ahead_add({copy});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pixels = nullptr;
        ASSERT_TRUE(texture_ahead_take(copy.c_str(), &pixels, &w, &h, &c, &uw, &uh)) << round;
        EXPECT_EQ(w, 8);
    }
    texture_ahead_end();
    texture_ahead_release(pixels);  // no worker: freed here
    texture_ahead_release(nullptr);
}
