/*
 * Writes small image and animation files, passes them to texture_load and judges the result by
 * three things: what GL reads back, the engine's own counters and tables, and the newest line of
 * the message ring. The tests share global state: texture_generation, texture_memory_bytes,
 * texture_anim_table, verbosity and one folder of files. They therefore compare byte counts with a
 * value taken beforehand or set to zero, put changed settings back, and give their files distinct
 * names so that a texture loaded earlier does not answer for them. The GL calls need a current
 * context, which the tests take from the GlTest fixture.
 */
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/image.h"
#include "engine/shared_state.h"
#include "engine/texture.h"
#include "support/gl_fixture.h"
#include "support/test_env.h"

namespace {

std::string last_message() {
    // next is the slot the coming message will take, so the newest one is just before it. Adding
    // message_ring_lines before subtracting 1 keeps the index from going negative: with next at 0
    // it gives the last slot.
    int at = (message_ring.next + message_ring_lines - 1) % message_ring_lines;
    return message_ring.lines[at];
}

std::string tex_dir() {
    // The static makes the folder on the first call and hands the same one to later tests. A file
    // name used twice would give the same path, and texture_load could answer with the texture it
    // already has.
    static std::string dir = test_make_dir("textures");
    return dir;
}

// A P6 file of the given size whose pixels are all one colour.
std::string write_ppm(const char *name, int w, int h, unsigned char value = 90) {
    std::string path = tex_dir() + "/" + name;
    // The header is followed by three bytes a pixel. The cast to size_t makes the product wide
    // before it can overflow an int.
    std::string bytes = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" +
                        std::string(size_t(w) * h * 3, char(value));
    EXPECT_TRUE(test_write_file(path, bytes));
    return path;
}

// An RGBA predictive image of one colour: only the first pixel's bytes differ
// from zero.
std::string y7_solid(int w, int h, unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    std::string out = "Y7\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
    // Zero bytes mean no difference from the predicted pixel, so the colour set in the first pixel
    // carries on through the picture.
    std::string data(size_t(w) * h * 4, '\0');
    data[0] = char(r);
    data[1] = char(g);
    data[2] = char(b);
    data[3] = char(a);
    return out + data;
}

int level_width(uint32_t name, int level) {
    // GL reports width 0 for a level that was not defined, so a missing level shows up as 0 and
    // not as an error.
    GLint w = 0;
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
    glBindTexture(GL_TEXTURE_2D, 0);
    return w;
}

std::vector<unsigned char> level_pixels(uint32_t name, int level, int bytes) {
    // The caller gives the size, which must cover the whole level as RGBA: glGetTexImage writes
    // width * height * 4 bytes, whatever the vector holds. A 2 x 2 level needs 16.
    std::vector<unsigned char> out(size_t(bytes), 0);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}

GLint wrap(uint32_t name, GLenum which) {
    GLint v = 0;
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexParameteriv(GL_TEXTURE_2D, which, &v);
    glBindTexture(GL_TEXTURE_2D, 0);
    return v;
}

// Finds the animation that draws into a texture, or null for a still one. The table stores
// pointers, hence the extra dereference; the result points at the engine's own object, so later
// updates show through it.
TextureAnimation *anim_of(uint32_t name) {
    for (size_t i = 0; i < texture_anim_table.count; i++) {
        TextureAnimation *a = *grow_array_at<TextureAnimation *>(&texture_anim_table, i);
        if (a->gl_name == name) return a;
    }
    return nullptr;
}

}  // namespace

class TextureTest : public GlTest {};

TEST_F(TextureTest, SameNameGivesSameTextureAndCountsBytesPerGeneration) {
    std::string path = write_ppm("twice.ppm", 4, 4);
    texture_generation++;  // generation 0 is start-up, which is never renewed
    uint32_t before = texture_memory_bytes;
    uint32_t first = texture_load(path.c_str());
    ASSERT_NE(first, 0u);
    // A 4 x 4 RGB image has levels of 16, 4 and 1 pixels at 3 bytes each, 63 bytes in all.
    EXPECT_EQ(texture_memory_bytes - before, 3u * (16 + 4 + 1));
    EXPECT_EQ(texture_load(path.c_str()), first);
    EXPECT_EQ(texture_memory_bytes - before, 3u * (16 + 4 + 1));  // a re-use in the same generation is free
    EXPECT_STREQ(texture_name(first), path.c_str());

    // The byte count tells what a generation uses, so the first re-use in a new one adds the 63
    // bytes again although the GL texture is the same.
    texture_generation++;
    EXPECT_EQ(texture_load(path.c_str()), first);
    EXPECT_EQ(texture_memory_bytes - before, 2u * 3 * (16 + 4 + 1));
    EXPECT_EQ(texture_name(0xfffffff), nullptr);
}

TEST_F(TextureTest, CaseOnlyMatchWarns) {
    std::string upper = write_ppm("Mixed.ppm", 2, 2);
    uint32_t name = texture_load(upper.c_str());
    ASSERT_NE(name, 0u);
    std::string lower = tex_dir() + "/mixed.ppm";  // no such file: the table answers
    EXPECT_EQ(texture_load(lower.c_str()), name);
    // The warning quotes the name that was asked for, not the one the texture is stored under.
    EXPECT_EQ(last_message(), "Warning: case mismatch on '" + lower + "'");
}

TEST_F(TextureTest, PurgeFreesOnlyOlderGenerations) {
    int saved = texture_generation;
    texture_generation = 0;
    uint32_t start = texture_load(write_ppm("start.ppm", 2, 2).c_str());
    texture_generation = 1;
    std::string old_path = write_ppm("old.ppm", 2, 2), used_path = write_ppm("used.ppm", 2, 2);
    uint32_t old_tex = texture_load(old_path.c_str());
    uint32_t used = texture_load(used_path.c_str());
    ASSERT_TRUE(start && old_tex && used);

    texture_generation = 2;
    // Starting from zero, the count shows what generation 2 has asked for so far: one 2 x 2 image,
    // 3 * (4 + 1) = 15 bytes.
    texture_memory_bytes = 0;
    EXPECT_EQ(texture_load(used_path.c_str()), used);
    EXPECT_EQ(texture_memory_bytes, 3u * (4 + 1));
    verbosity = 1;
    texture_purge_unused();
    verbosity = 0;
    // old.ppm was last used in generation 1 and goes. used.ppm was renewed in generation 2, and
    // start.ppm belongs to generation 0, which a purge leaves alone.
    EXPECT_FALSE(glIsTexture(old_tex));
    EXPECT_EQ(texture_name(old_tex), nullptr);
    EXPECT_TRUE(glIsTexture(start));
    EXPECT_TRUE(glIsTexture(used));
    EXPECT_NE(texture_name(start), nullptr);
    EXPECT_NE(texture_name(used), nullptr);
    // Loading the purged one again makes a fresh texture.
    uint32_t again = texture_load(old_path.c_str());
    EXPECT_NE(again, 0u);
    EXPECT_TRUE(glIsTexture(again));
    // The textures left here are marked with generations up to 2. Going back to a smaller number
    // would make them look newer than the present, so the counter ends at 3 or more.
    texture_generation = saved > 2 ? saved : 3;
}

TEST_F(TextureTest, LevelDroppingAndResampling) {
    model_texture_levels_dropped = 3;
    struct Case { const char *name; int w, h; bool keep; int level0; };
    // With a drop of 3 asked for, a 512 image is expected to end at 128, two halvings down, while
    // the '!' request keeps its full size. The odd one comes last because its warning is checked
    // after the loop.
    const Case cases[] = {
        {"grass.ppm", 512, 512, false, 128},
        {"sky.ppm", 512, 512, true, 512},
        {"wide.ppm", 256, 64, false, 256},  // 64 is already at the floor
        {"odd.ppm", 100, 50, false, 128},   // resampled up to 128 x 64
    };
    for (const Case &c : cases) {
        std::string path = write_ppm(c.name, c.w, c.h);
        std::string request = (c.keep ? "!" : "") + path;
        uint32_t name = texture_load(request.c_str());
        ASSERT_NE(name, 0u) << c.name;
        EXPECT_EQ(level_width(name, 0), c.level0) << c.name;
        EXPECT_STREQ(texture_name(name), path.c_str()) << "the '!' is not part of the name";
    }
    EXPECT_EQ(last_message(), "Warning: Non power of 2 texture '" + tex_dir() + "/odd.ppm'");
    // The setting is global and would shrink the textures of later tests.
    model_texture_levels_dropped = 0;
}

TEST_F(TextureTest, EveryImageKindLoads) {
    std::string png = tex_dir() + "/kind.png";
    std::vector<unsigned char> rgb(8 * 4 * 3, 40);
    ASSERT_EQ(image_write_png_rgb(png.c_str(), rgb.data(), 8, 4), 1);
    std::string y6 = tex_dir() + "/kind.y6", y7 = tex_dir() + "/kind.y7";
    ASSERT_TRUE(test_write_file(y6, "Y6\n8 4\n" + std::string(8 * 4 * 3, '\1')));
    ASSERT_TRUE(test_write_file(y7, y7_solid(8, 4, 1, 2, 3, 4)));
    // The internal format is the channel count, as uploaded.
    struct Case { std::string path; GLint format; };
    // Y6 and PPM carry three bytes a pixel and Y7 four, which is where the expected 3 and 4 come
    // from.
    const Case cases[] = {{write_ppm("kind.ppm", 8, 4), 3}, {png, 3}, {y6, 3}, {y7, 4}};
    for (const Case &c : cases) {
        uint32_t name = texture_load(c.path.c_str());
        ASSERT_NE(name, 0u) << c.path;
        EXPECT_EQ(level_width(name, 0), 8) << c.path;
        GLint format = 0;
        glBindTexture(GL_TEXTURE_2D, name);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(format, c.format) << c.path;
    }
}

TEST_F(TextureTest, WrapComesFromTheName) {
    struct Case { const char *name; GLint s, t; };
    const Case cases[] = {
        {"a-hrepeat.ppm", GL_REPEAT, GL_CLAMP_TO_EDGE},
        {"a-vrepeat.ppm", GL_CLAMP_TO_EDGE, GL_REPEAT},
        {"a-repeat.ppm", GL_REPEAT, GL_REPEAT},
        {"a-plain.ppm", GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE},
    };
    for (const Case &c : cases) {
        uint32_t name = texture_load(write_ppm(c.name, 2, 2).c_str());
        ASSERT_NE(name, 0u);
        EXPECT_EQ(wrap(name, GL_TEXTURE_WRAP_S), c.s) << c.name;
        EXPECT_EQ(wrap(name, GL_TEXTURE_WRAP_T), c.t) << c.name;
    }
}

TEST_F(TextureTest, UploadsEveryLevelFromItsOwnPartOfTheChain) {
    // 4 x 1 RGBA: levels 4 x 1, 2 x 1, 1 x 1, each filled with its number.
    std::vector<unsigned char> chain(4 * (4 + 2 + 1));
    // In bytes the levels take 16, 8 and 4, so they start at offsets 0, 16 and 24. An upload
    // reading from a wrong offset would bring back another level's number.
    for (size_t i = 0; i < chain.size(); i++) chain[i] = (unsigned char)(i < 16 ? 10 : i < 24 ? 20 : 30);
    uint32_t before = texture_memory_bytes;
    uint32_t name = texture_upload(chain.data(), 4, 1, 4, 0, 0);
    ASSERT_NE(name, 0u);
    EXPECT_EQ(texture_memory_bytes - before, uint32_t(chain.size()));
    EXPECT_EQ(level_pixels(name, 0, 16), std::vector<unsigned char>(16, 10));
    EXPECT_EQ(level_pixels(name, 1, 8), std::vector<unsigned char>(8, 20));
    EXPECT_EQ(level_pixels(name, 2, 4), std::vector<unsigned char>(4, 30));
    // This texture was uploaded directly, without a file name to find it by, so the test deletes
    // it itself.
    GLuint n = name;
    glDeleteTextures(1, &n);
}

TEST_F(TextureTest, MissingAndUnreadableFilesGiveNothing) {
    verbosity = 1;
    std::string missing = tex_dir() + "/missing.png";
    EXPECT_EQ(texture_load(missing.c_str()), 0u);
    EXPECT_EQ(last_message(), "Can't open texture \"" + missing + "\"");
    verbosity = 0;
    std::string junk = tex_dir() + "/junk.png";
    // The header promises 10^12 pixels and no data follows, so the load has to fail on the size or
    // on the missing bytes. The empty file then takes the same path.
    ASSERT_TRUE(test_write_file(junk, "P6 1000000 1000000 255\n"));
    EXPECT_EQ(texture_load(junk.c_str()), 0u);
    ASSERT_TRUE(test_write_file(junk, ""));
    EXPECT_EQ(texture_load(junk.c_str()), 0u);
    EXPECT_EQ(texture_name(0), nullptr);
}

TEST_F(TextureTest, AnimationFollowsTheTick) {
    // The header numbers are the sequence length, the image count, the ticks per frame and the
    // loop flag; the sequence of image indexes follows, then the images. The extra line break
    // before the third image checks that white space between images is skipped.
    for (int loop : {1, 0}) {
        // Three images of different reds; the sequence shows images 2, 0, 1.
        std::string seq = "ANIM1\n3 3 8 " + std::to_string(loop) + "\n2 0 1\n" + y7_solid(2, 2, 10, 0, 0, 255) +
                          y7_solid(2, 2, 20, 0, 0, 255) + "\n" + y7_solid(2, 2, 30, 0, 0, 255);
        std::string path = tex_dir() + "/flag" + std::to_string(loop) + ".seq";
        ASSERT_TRUE(test_write_file(path, seq));
        uint32_t name = texture_load(path.c_str());
        ASSERT_NE(name, 0u);
        TextureAnimation *anim = anim_of(name);
        ASSERT_NE(anim, nullptr);
        // A fresh animation shows its first sequence entry, image 2, before it is started; the red
        // of 30 read back confirms the upload.
        EXPECT_EQ(anim->shown, 2);
        EXPECT_EQ(level_pixels(name, 0, 16)[0], 30);

        texture_anim_start(name, 100);
        // With a start at 100 and 8 ticks a frame, these are frames 0, 1, 2, 3 and 50, then a tick
        // before the start. Looping, frame 3 wraps to entry 0, which is image 2, and frame 50
        // lands on entry 2, image 1. Without the loop, frames 3 and 50 stay on entry 2.
        const int ticks[] = {100, 108, 116, 124, 500, 50};
        std::vector<int> seen;
        for (int t : ticks) {
            texture_anims_update(t);
            seen.push_back(anim->shown);
        }
        if (loop)
            EXPECT_EQ(seen, (std::vector<int>{2, 0, 1, 2, 1, 2}));  // tick 500: frame 50, 50 % 3 = 2
        else
            EXPECT_EQ(seen, (std::vector<int>{2, 0, 1, 1, 1, 2}));  // holds the last entry; before start: first
        // The last tick went back to image 2, so red 30 shows that the texture itself was changed
        // again and not just the shown index.
        EXPECT_EQ(level_pixels(name, 0, 16)[0], 30);

        texture_anim_pause(name);
        // A running animation would be on frame 1, image 0, at tick 108.
        texture_anims_update(108);
        EXPECT_EQ(anim->shown, 2);
        texture_anims_update(-5);  // a negative tick changes nothing
        EXPECT_EQ(anim->shown, 2);
    }
}

TEST_F(TextureTest, DamagedAnimationsAreRejected) {
    // Frame names must lie in a data folder.
    std::string png_rgb = "@frame_rgb.png";
    unsigned char px[12] = {};
    // Written into KS_HOME so that the \"@\" name finds it. It has three channels against the four
    // of a Y7 image, which the depth case relies on.
    ASSERT_EQ(image_write_png_rgb((std::string(getenv("KS_HOME")) + "/frame_rgb.png").c_str(), px, 2, 2), 1);
    struct Case { const char *what; std::string seq; const char *message; };
    // A null message means the file is refused without a word. The damaged Y7 promises 2 x 2
    // pixels, 16 bytes, and has two. The index case asks for image 5 where there is one image. The
    // name with spaces around it must come out trimmed in the message.
    const Case cases[] = {
        {"zero length", "ANIM1 0 1 8 1 " + y7_solid(2, 2, 1, 1, 1, 1), nullptr},
        {"zero ticks per frame", "ANIM1 1 1 0 1 0 " + y7_solid(2, 2, 1, 1, 1, 1), nullptr},
        {"index past the images", "ANIM1 1 1 8 1 5 " + y7_solid(2, 2, 1, 1, 1, 1), nullptr},
        {"huge header", "ANIM1 2000000000 2000000000 8 1 0", nullptr},
        {"ends before the last image", "ANIM1 2 2 8 1 0 1 " + y7_solid(2, 2, 1, 1, 1, 1), nullptr},
        {"PNG without a name", "ANIM1 1 1 8 1 0 PNG", "EOF while reading .seq"},
        {"PNG that does not read", "ANIM1 1 1 8 1 0 PNG  @nowhere.png  \n", "Can't read @nowhere.png"},
        {"unknown image kind", "ANIM1 1 1 8 1 0 BMP x", "Error reading .seq frame 0"},
        {"damaged Y7", "ANIM1 2 2 8 1 0 1 " + y7_solid(2, 2, 1, 1, 1, 1) + "Y7 2 2\nab",
         "Error reading .seq frame 1"},
        {"sizes differ", "ANIM1 2 2 8 1 0 1 " + y7_solid(2, 2, 1, 1, 1, 1) + y7_solid(4, 2, 1, 1, 1, 1),
         "Width/height mismatch reading .seq"},
        {"depths differ", "ANIM1 2 2 8 1 0 1 " + y7_solid(2, 2, 1, 1, 1, 1) + "PNG " + png_rgb + "\n",
         "Depth mismatch reading .seq"},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::string path = tex_dir() + "/bad" + std::to_string(n++) + ".seq";
        ASSERT_TRUE(test_write_file(path, c.seq));
        // The mark becomes the newest line before the load. For a silent refusal it must still be
        // the newest afterwards, and a message left by the case before cannot pass for this one's.
        console_message("-- mark --");
        size_t anims = texture_anim_table.count;
        EXPECT_EQ(texture_load(path.c_str()), 0u) << c.what;
        // A load that fails halfway must not leave its animation in the table, where later updates
        // would go through it.
        EXPECT_EQ(texture_anim_table.count, anims) << c.what;
        EXPECT_EQ(last_message(), c.message ? c.message : "-- mark --") << c.what;
    }
}

TEST_F(TextureTest, AnimationFramesStayInTheDataFolders) {
    // A plain name would be read from the working folder.
    const char *names[] = {"/etc/hostname", "@../../../../etc/hostname", "@tracks/../../x.png", "a\\..\\..\\x.png",
                           "frame.png", "!@frame.png"};
    int n = 0;
    for (const char *frame : names) {
        SCOPED_TRACE(frame);
        std::string path = tex_dir() + "/escape" + std::to_string(n++) + ".seq";
        ASSERT_TRUE(test_write_file(path, std::string("ANIM1 1 1 8 1 0 PNG ") + frame + "\n"));
        size_t anims = texture_anim_table.count;
        EXPECT_EQ(texture_load(path.c_str()), 0u);
        EXPECT_EQ(texture_anim_table.count, anims);
        // The message quotes the frame name as written, prefix included, and the file that asked
        // for it. Its text also shows that the name was refused before a failed read could be
        // reported.
        EXPECT_EQ(last_message(), std::string("Refusing file name '") + frame + "' in '" + path + "'");
    }
}

TEST_F(TextureTest, AnimationsAreBoundedInTotalNotOnlyPerImage) {
    // 4096 images of 256 x 256 RGBA would keep 1.4 GB decoded: refused after
    // the first image, before the others are read.
    std::string path = tex_dir() + "/huge.seq";
    // One image with its smaller levels takes 4 * 87381 = 349524 bytes, and 4096 of them
    // 1431650304. The file holds just the first image, so reading on would end in a different
    // failure from the message expected below.
    std::string seq = "ANIM1 1 4096 8 1 0 " + y7_solid(256, 256, 1, 2, 3, 4);
    ASSERT_TRUE(test_write_file(path, seq));
    size_t anims = texture_anim_table.count;
    EXPECT_EQ(texture_load(path.c_str()), 0u);
    EXPECT_EQ(texture_anim_table.count, anims);
    EXPECT_EQ(last_message(), "Animation too large reading .seq (4096 images of 256 x 256)");
    // Within the bound the same images make an animation.
    path = tex_dir() + "/modest.seq";
    seq = "ANIM1 2 2 8 1 0 1 " + y7_solid(256, 256, 1, 2, 3, 4) + y7_solid(256, 256, 5, 6, 7, 8);
    ASSERT_TRUE(test_write_file(path, seq));
    EXPECT_NE(texture_load(path.c_str()), 0u);
}

TEST_F(TextureTest, PurgeDropsAnimationsWithTheirTexture) {
    std::string path = tex_dir() + "/gone.seq";
    ASSERT_TRUE(test_write_file(path, "ANIM1 1 1 8 1 0 " + y7_solid(2, 2, 5, 5, 5, 5)));
    // Generation 0 is not purged, so the load must happen in a later one; the second step then
    // makes the texture one generation old.
    texture_generation += 1;
    uint32_t name = texture_load(path.c_str());
    ASSERT_NE(name, 0u);
    ASSERT_NE(anim_of(name), nullptr);
    texture_generation += 1;
    texture_purge_unused();
    // An animation that outlived its texture would have updates uploading to a deleted name.
    EXPECT_EQ(anim_of(name), nullptr);
    EXPECT_FALSE(glIsTexture(name));
}

TEST_F(TextureTest, LoadsFromTheStagedArchive) {
    // The loading-screen picture is an entry of the base archive.
    std::string saved = getenv("KS_HOME");
    setenv("KS_HOME", test_stage_dir(), 1);
    datafile_reset();
    uint32_t name = texture_load("!@title.ppm");
    // The folder is put back before the checks, since a failing ASSERT leaves the test at once and
    // later tests would look in the stage folder. Each change of KS_HOME is followed by
    // datafile_reset so that lookups go by the new value.
    setenv("KS_HOME", saved.c_str(), 1);
    datafile_reset();
    ASSERT_NE(name, 0u);
    EXPECT_EQ(level_width(name, 0), 512);
    EXPECT_STREQ(texture_name(name), "@title.ppm");
}
