/*
 * Tests the data generator both as a program and through its functions. The program tests run it
 * in a shell and compare its archive byte for byte with a second run, the staged copy and the
 * loose files. The function tests cover the archive layout, the PNG writer with libpng as the
 * independent reader, the mathematics and the random numbers. Two tests load the staged archive
 * into the game's global data index, each under its own priority, and use that number to pick out
 * their entries.
 */
#include <gtest/gtest.h>

#include <png.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/datafile.h"
#include "support/test_env.h"
#include "tools/datagen/datagen.h"
#include "tools/datagen/datagen_math.h"
#include "tools/datagen/png_writer.h"

namespace {

// Runs the generator with its output thrown away and returns its exit code, or -1 when it did not
// exit normally. The arguments go through the shell unquoted, so paths must not contain spaces.
int run_datagen(const std::string &arguments) {
    std::string command = std::string(KS_DATAGEN_PATH) + " " + arguments + " > /dev/null 2>&1";
    int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Decoded {
    bool ok = false;
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, colour_type = 0;
    std::vector<uint8_t> pixels;
    std::vector<std::pair<std::string, std::string>> texts;
};

// The read position libpng's callback works on; it borrows the bytes, which must stay alive while
// decoding.
struct Reader {
    const std::vector<uint8_t> *bytes;
    size_t at;
};

void read_bytes(png_structp png, png_bytep out, png_size_t count) {
    Reader *r = static_cast<Reader *>(png_get_io_ptr(png));
    // png_error does not return: it jumps to the setjmp point in decode, so the copy below never
    // runs past the end.
    if (r->at + count > r->bytes->size()) png_error(png, "short");
    memcpy(out, r->bytes->data() + r->at, count);
    r->at += count;
}

// Decodes a PNG in memory without asking libpng for any conversion, so the pixels come out exactly
// as stored, 16-bit samples with the high byte first.
Decoded decode(const std::vector<uint8_t> &bytes) {
    Decoded d;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Reader reader{&bytes, 0};
    // The direct call returns 0 and goes on below; a libpng error comes back here with another
    // value and yields a result whose ok is false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        d.ok = false;
        return d;
    }
    png_set_read_fn(png, &reader, read_bytes);
    png_read_info(png, info);
    d.width = png_get_image_width(png, info);
    d.height = png_get_image_height(png, info);
    d.bit_depth = png_get_bit_depth(png, info);
    d.colour_type = png_get_color_type(png, info);
    size_t row = png_get_rowbytes(png, info);
    d.pixels.resize(row * d.height);
    std::vector<png_bytep> rows(d.height);
    // The rows point into one block without gaps, so the result can be compared with the encoder's
    // input as a whole.
    for (png_uint_32 y = 0; y < d.height; y++) rows[y] = d.pixels.data() + y * row;
    png_read_image(png, rows.data());
    png_read_end(png, info);
    png_textp texts = nullptr;
    int count = png_get_text(png, info, &texts, nullptr);
    for (int i = 0; i < count; i++) d.texts.push_back({texts[i].key, texts[i].text});
    png_destroy_read_struct(&png, &info, nullptr);
    d.ok = true;
    return d;
}

}  // namespace

TEST(Datagen, TwoRunsGiveIdenticalBytes) {
    std::string a = test_make_dir("gen_a"), b = test_make_dir("gen_b");
    ASSERT_EQ(run_datagen("--out " + a + " --digest " + a + "/digest.txt"), 0);
    // The second run also writes loose files, which must not change the archive or the digest.
    ASSERT_EQ(run_datagen("--out " + b + " --digest " + b + "/digest.txt --loose " + b + "/loose"), 0);
    std::string first = test_read_file(a + "/zzzz.saf");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, test_read_file(b + "/zzzz.saf"));
    EXPECT_EQ(test_read_file(a + "/digest.txt"), test_read_file(b + "/digest.txt"));
    // A staged archive left over from an older generator would fail here.
    EXPECT_EQ(test_read_file(a + "/zzzz.saf"), test_read_file(std::string(test_stage_dir()) + "/zzzz.saf"));
    EXPECT_EQ(test_read_file(b + "/loose/rabbithill/desc"), "Rabbit Hill\n");
    // A missing output option and an option without its value must both end with a failure code.
    EXPECT_NE(run_datagen(""), 0);
    EXPECT_NE(run_datagen("--out"), 0);
}

// Loads a copy of the staged archive through the game's own reader and compares each entry, cut
// out by its offset and size, with the loose file of the same name from a fresh run.
TEST(Datagen, TheGameReadsEveryEntryOfTheStagedArchive) {
    static const std::string ks = test_make_dir("ks");  // the index keeps the archive's path
    std::string staged = test_read_file(std::string(test_stage_dir()) + "/zzzz.saf");
    ASSERT_TRUE(test_write_file(ks + "/zzzz.saf", staged));
    std::string loose = test_make_dir("loose");
    ASSERT_EQ(run_datagen("--out " + test_make_dir("out") + " --loose " + loose), 0);
    setenv("KS_HOME", ks.c_str(), 1);
    setenv("XDG_DATA_HOME", test_make_dir("xdg").c_str(), 1);
    datafile_reset();
    EXPECT_EQ(startup_check_data(), 1);
    static const std::string archive_path = ks + "/zzzz.saf";
    ASSERT_GT(dataindex_read_archive(archive_path.c_str(), 9), 0);
    size_t entries = 0;
    for (size_t i = 0; i < datafile_index.count; i++) {
        const DataFileEntry *e = grow_array_at<DataFileEntry>(&datafile_index, i);
        // The index may hold entries from other sources; 9 is the priority this archive was read
        // with just above.
        if (e->priority != 9) continue;
        entries++;
        SCOPED_TRACE(e->name);
        EXPECT_EQ(staged.substr(e->offset, e->size), test_read_file(loose + "/" + e->name));
        EXPECT_EQ(std::string(e->name).find(".gz"), std::string::npos);
    }
    // Without this, an index with no entry of that priority would pass.
    EXPECT_GT(entries, 0u);
}

TEST(DatagenArchive, SortedDirectoryThenData) {
    DatagenArchive archive;
    datagen_add_text(&archive, "b/x", "BB");
    datagen_add_text(&archive, "a", "A");
    datagen_add_text(&archive, "b-", "");
    std::vector<uint8_t> bytes = datagen_archive_bytes(&archive);
    // The names sort by byte value, so "b-" comes before "b/x" ('-' is below '/'), whatever the
    // order of adding. The empty entry keeps its line but adds no data, which leaves A followed by
    // BB.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "1 a\n0 b-\n2 b/x\n-\nABB");
    ASSERT_NE(datagen_find(&archive, "b/x"), nullptr);
    EXPECT_EQ(datagen_find(&archive, "c"), nullptr);
}

TEST(DatagenArchive, BadOrRepeatedNamesStopTheGenerator) {
    const char *bad[] = {"", "Upper.png", "with space", "/rooted", "a//b", "tab\tname"};
    for (const char *name : bad) {
        SCOPED_TRACE(name);
        // The block runs in a child process, as the generator exits on a bad name. Its own exit(0)
        // is reached only if the name was accepted, and then the expected code 1 does not match.
        EXPECT_EXIT(
            {
                DatagenArchive archive;
                datagen_add_text(&archive, name, "x");
                exit(0);
            },
            testing::ExitedWithCode(1), "bad entry name");
    }
    EXPECT_EXIT(
        {
            DatagenArchive archive;
            datagen_add_text(&archive, "a", "x");
            datagen_add_text(&archive, "a", "y");
            exit(0);
        },
        testing::ExitedWithCode(1), "written twice");
}

// Encodes random pixels in several layouts and decodes them with libpng; size, depth, colour type,
// pixels and text entries must come back unchanged and in order.
TEST(DatagenPng, LibpngReadsWhatTheWriterStores) {
    struct Case {
        int width, height, channels, depth, colour_type;
    };
    // The last case holds 300 * 100 * 3 = 90000 pixel bytes, plus one filter byte per row, which
    // fills one block and part of a second.
    const Case cases[] = {{1, 1, 1, 8, PNG_COLOR_TYPE_GRAY},   {7, 3, 3, 8, PNG_COLOR_TYPE_RGB},
                          {16, 16, 4, 8, PNG_COLOR_TYPE_RGBA}, {5, 2, 2, 8, PNG_COLOR_TYPE_GRAY_ALPHA},
                          {9, 4, 1, 16, PNG_COLOR_TYPE_GRAY},
                          // more than one stored block of 65535 bytes
                          {300, 100, 3, 8, PNG_COLOR_TYPE_RGB}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        std::vector<uint8_t> pixels(size_t(c.width) * c.height * c.channels * (c.depth / 8));
        DatagenRandom random;
        // A fixed seed gives the same pixels in each run, so a failure can be repeated.
        datagen_random_init(&random, datagen_seed("png test"));
        for (uint8_t &p : pixels) p = uint8_t(datagen_random_next(&random));
        std::vector<uint8_t> png = png_encode(c.width, c.height, c.channels, c.depth, pixels,
                                              {{"mip_max_alpha", "1"}, {"note", "ours"}});
        Decoded d = decode(png);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(int(d.width), c.width);
        EXPECT_EQ(int(d.height), c.height);
        EXPECT_EQ(d.bit_depth, c.depth);
        EXPECT_EQ(d.colour_type, c.colour_type);
        EXPECT_EQ(d.pixels, pixels);
        std::vector<std::pair<std::string, std::string>> texts = {{"mip_max_alpha", "1"}, {"note", "ours"}};
        EXPECT_EQ(d.texts, texts);
    }
}

TEST(DatagenMath, PolynomialFunctionsAgreeWithTheLibrary) {
    // The step gives about 2920 points on both sides of zero, over several turns of the circle.
    for (double x = -20; x <= 20; x += 0.0137) {
        EXPECT_NEAR(datagen_sin(x), std::sin(x), 1e-14) << x;
        EXPECT_NEAR(datagen_cos(x), std::cos(x), 1e-14) << x;
        EXPECT_NEAR(datagen_atan(x), std::atan(x), 1e-14) << x;
        // A positive second argument gives a plain arctangent; the negative one on the next line
        // also needs a half turn added or taken away, depending on the sign of x.
        EXPECT_NEAR(datagen_atan2(x, 1.5), std::atan2(x, 1.5), 1e-14) << x;
        EXPECT_NEAR(datagen_atan2(x, -0.7), std::atan2(x, -0.7), 1e-14) << x;
        // Compared as a ratio, since exp runs from about 2e-9 to 5e8 here and one absolute
        // tolerance could not suit both ends.
        EXPECT_NEAR(datagen_exp(x) / std::exp(x), 1.0, 1e-13) << x;
        EXPECT_EQ(datagen_floor(x), std::floor(x)) << x;
    }
    // A whole negative number must stay as it is; truncating and then always subtracting one would
    // give -3.
    EXPECT_EQ(datagen_floor(-2.0), -2.0);
    EXPECT_EQ(datagen_atan2(0, 0), 0);
}

// Two generators with the same seed name must agree at each step, while a third with another name
// must differ from them almost everywhere.
TEST(DatagenRandom, SeededPerNameAndRepeatable) {
    DatagenRandom a, b, c;
    datagen_random_init(&a, datagen_seed("tile/dirt"));
    datagen_random_init(&b, datagen_seed("tile/dirt"));
    datagen_random_init(&c, datagen_seed("tile/grass"));
    int same_as_other = 0;
    for (int i = 0; i < 1000; i++) {
        uint32_t x = datagen_random_next(&a);
        EXPECT_EQ(x, datagen_random_next(&b));
        if (x == datagen_random_next(&c)) same_as_other++;
        double u = datagen_random_unit(&a);
        // b and c draw too, so that all three stay at the same point of their sequences; otherwise
        // the next comparison of a and b would fail.
        datagen_random_unit(&b);
        datagen_random_unit(&c);
        EXPECT_GE(u, 0.0);
        EXPECT_LT(u, 1.0);
    }
    // Two different streams may agree by chance, but with 32-bit numbers even one match in 1000
    // draws is unlikely.
    EXPECT_LT(same_as_other, 3);
    // PCG32 with the reference seeding (seed 42, sequence 54) starts with these.
    DatagenRandom reference;
    datagen_random_init(&reference, 42, 54);
    // Fixed values pin down the algorithm itself; the checks above would pass for any repeatable
    // generator.
    EXPECT_EQ(datagen_random_next(&reference), 0xa15c02b7u);
    EXPECT_EQ(datagen_random_next(&reference), 0x7b47f409u);
}

TEST(Datagen, EveryDataNameInAGeneratedTextExists) {
    // Readers open "@name" (textures may add a leading "!"); a name that no
    // entry has would fail at load time, far from the generator.
    static const std::string archive_path = std::string(test_stage_dir()) + "/zzzz.saf";  // the index keeps it
    std::string staged = test_read_file(archive_path);
    ASSERT_GT(dataindex_read_archive(archive_path.c_str(), 10), 0);
    // Parallel lists: texts[i] is the content of the entry named entries[i].
    std::vector<std::string> entries, texts;
    for (size_t i = 0; i < datafile_index.count; i++) {
        const DataFileEntry *e = grow_array_at<DataFileEntry>(&datafile_index, i);
        if (e->priority != 10) continue;
        entries.push_back(e->name);
        texts.push_back(staged.substr(e->offset, e->size));
    }
    auto exists = [&](const std::string &name) {
        for (const std::string &e : entries) {
            if (e == name) return true;
        }
        return false;
    };
    for (size_t i = 0; i < entries.size(); i++) {
        const std::string &entry = entries[i], &text = texts[i];
        // Only entries made wholly of printable ASCII, tabs and line ends are searched, because an
        // '@' byte in an image or other binary data names nothing.
        bool is_text = true;
        for (unsigned char c : text) {
            if (c != '\n' && c != '\t' && c != '\r' && (c < 32 || c > 126)) is_text = false;
        }
        if (!is_text) continue;
        // A name runs from after the '@' to the next white space or the end of the text, so
        // "!@a/b.png 2" gives "a/b.png".
        for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
            size_t end = at + 1;
            while (end < text.size() && !isspace(static_cast<unsigned char>(text[end]))) end++;
            std::string name = text.substr(at + 1, end - at - 1);
            // Not fatal, so one run lists all the missing names.
            EXPECT_TRUE(exists(name)) << "'" << entry << "' names '@" << name << "', which is not generated";
        }
    }
}
