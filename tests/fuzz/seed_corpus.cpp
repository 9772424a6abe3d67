// Writes the fuzz targets' seed inputs from the generated data set: the
// small files of each kind as they ship, plus what the data set holds only
// in other forms (pictures cut small and re-encoded, a compressed copy, a
// small archive, a small height field, the default configuration and a few
// command lines).
//
//   ks_fuzz_seeds <stage folder> <seed folder>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

#include "engine/datafile.h"
#include "engine/image.h"
#include "engine/stream.h"
#include "game/bindings.h"
#include "game/config.h"
#include "game/settings.h"

// Set from the command line before the first call of seed, which puts each target's inputs in a
// folder of its own below it.
static std::string out_root;
static std::map<std::string, std::set<std::string>> written;  // target -> contents, to drop copies

static void make_dirs(const std::string &path) {
    for (size_t i = 1; i <= path.size(); i++)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

// Writes one input for a target, unless the same bytes were already written for it under whatever
// name. Slashes in the name become underscores, so "rabbithill/tileinfo" lands as
// "rabbithill_tileinfo" directly in the target's folder. Two different inputs with one name would
// overwrite each other, so names must differ within a target. A failed write ends the program.
static void seed(const std::string &target, std::string name, const std::string &bytes) {
    if (!written[target].insert(bytes).second) return;
    std::replace(name.begin(), name.end(), '/', '_');
    std::string folder = out_root + "/" + target;
    make_dirs(folder);
    FILE *f = fopen((folder + "/" + name).c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        fprintf(stderr, "cannot write seed %s/%s\n", target.c_str(), name.c_str());
        exit(1);
    }
}

// Reads a whole file of the data set by its name without the "@". A file that cannot be opened
// gives the same empty string as an empty file.
static std::string read_data(const std::string &name) {
    std::string bytes;
    Stream *s = stream_new(("@" + name).c_str(), "rb");
    if (!s) return bytes;
    char buffer[65536];
    size_t n;
    while ((n = stream_read(s, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
    stream_delete(s);
    return bytes;
}

static bool ends_with(const std::string &text, const char *tail) {
    size_t n = strlen(tail);
    // The length is compared first: with a text shorter than the tail the unsigned subtraction
    // would wrap round to a huge offset.
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

static std::string gzip(const std::string &bytes) {
    z_stream z{};
    // A window of 15 bits plus 16 makes zlib write a gzip header and trailer instead of its own.
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives room for the worst case, so one deflate call with Z_FINISH can take the
    // whole input; the string is cut to total_out afterwards.
    std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
    z.next_in = (Bytef *)bytes.data();
    z.avail_in = uInt(bytes.size());
    z.next_out = (Bytef *)&out[0];
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A corner of a picture, w x h, channels interleaved.
static std::string crop(const unsigned char *pixels, int width, int channels, int w, int h) {
    // Rows are taken from the top left, each starting a full source row (width * channels bytes)
    // after the last. The caller must have checked that the picture is at least w by h.
    std::string out;
    for (int y = 0; y < h; y++)
        out.append((const char *)pixels + (size_t(y) * width) * channels, size_t(w) * channels);
    return out;
}

// The predictive form stores each sample less its prediction from the left,
// upper and upper-left neighbours.
static std::string predictive(const std::string &pixels, int w, int h, int channels) {
    std::string out;
    size_t stride = size_t(w) * channels;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < channels; c++) {
                // Samples go through unsigned char because plain char may be signed, and 200 would
                // then read as -56.
                auto at = [&](int xx, int yy) { return int((unsigned char)pixels[yy * stride + xx * channels + c]); };
                // The first pixel is predicted as 0, the rest of the top row from the left, and
                // the left column from above.
                int p = 0;
                if (y == 0 && x > 0) p = at(x - 1, 0);
                if (y > 0 && x == 0) p = at(0, y - 1);
                // Left plus upper less upper-left, held to 0..255. With left 200, upper 100 and
                // upper-left 80 the prediction is 220; a sample of 210 is then stored as -10 & 255
                // = 246.
                if (y > 0 && x > 0) p = std::min(255, std::max(0, at(x - 1, y) + at(x, y - 1) - at(x - 1, y - 1)));
                out += char((at(x, y) - p) & 255);
            }
    return out;
}

// Writes samples as decimal text, twelve to a line, so that no line grows long: the 576 samples of
// a 16 x 12 colour picture make 48 lines.
static std::string text_samples(const std::string &pixels) {
    std::string out;
    for (size_t i = 0; i < pixels.size(); i++)
        out += std::to_string((unsigned char)pixels[i]) + ((i + 1) % 12 ? " " : "\n");
    return out;
}

// Cuts a 16 x 12 piece from two shipped pictures and writes it in binary, text and predictive
// forms. A picture that is missing, unreadable or too small just gives no seeds here.
static void picture_seeds() {
    const int w = 16, h = 12;
    unsigned char *pixels = nullptr;
    int width = 0, height = 0;
    if (Stream *s = stream_new("@title.ppm", "rb")) {
        if (image_read_rgb_any(s, &pixels, &width, &height) && width >= w && height >= h) {
            std::string rgb = crop(pixels, width, 3, w, h);
            std::string size = std::to_string(w) + " " + std::to_string(h) + "\n";
            seed("pnm", "title-corner.ppm", "P6\n" + size + "255\n" + rgb);
            seed("pnm", "title-corner-text.ppm", "P3\n# cut from the title\n" + size + "255\n" + text_samples(rgb));
            seed("pnm", "title-corner.y6", "Y6\n" + size + predictive(rgb, w, h, 3));
            std::string rgba;
            // Adds a fourth channel that differs from pixel to pixel: i steps by 3, so the values
            // run 0, 3, 6 up to 252 and then start at 0 again.
            for (size_t i = 0; i < rgb.size(); i += 3) rgba += rgb.substr(i, 3) + char(i % 255);
            seed("pnm", "title-corner.y7", "Y7\n" + size + predictive(rgba, w, h, 4));
        }
        free(pixels);
        stream_delete(s);
    }
    if (Stream *s = stream_new("@rabbithill/shadows.pgm", "rb")) {
        // With both sides at least 64, a 16 x 12 cut that starts at the centre stays inside: at 64
        // x 64 it covers columns 32 to 47 and rows 32 to 43.
        if (image_read_pgm(s, &pixels, &width, &height) && width >= 64 && height >= 64) {
            // The middle of the field, where the shadows are.
            std::string grey;
            for (int y = 0; y < h; y++)
                grey.append((const char *)pixels + size_t(height / 2 + y) * width + width / 2, w);
            std::string size = std::to_string(w) + " " + std::to_string(h) + "\n";
            seed("pnm", "shadows-middle.pgm", "P5\n" + size + "255\n" + grey);
            seed("pnm", "shadows-middle-text.pgm", "P2\n" + size + "255\n" + text_samples(grey));
        }
        free(pixels);
        stream_delete(s);
    }
}

// The start track's heights cut to a field of depth 6, which the terrain
// target's other track files suit.
static void terrain_seeds(const std::string &bytes) {
    // The whole file is a seed whatever its form; the cut below is made only when the header and
    // the length agree.
    seed("terrain", "rabbithill-terrain.hf", bytes);
    int depth = 0;
    float cell = 0, lo = 0, hi = 0;
    int used = 0;
    // %n does not count as a conversion, hence 4. The space before it skips the line end, so used
    // is the offset of the ':' that must follow: 9 for "6 4 0 10\n:".
    if (sscanf(bytes.c_str(), "%d %f %f %f %n", &depth, &cell, &lo, &hi, &used) != 4 || used <= 0) return;
    size_t at = size_t(used);
    if (at >= bytes.size() || bytes[at] != ':') return;
    // A field of depth d has 2 * 2^d + 1 heights a side, so depth 6 gives the 129 of the cut and
    // depth 8 gives 513. Each height takes two bytes, which is where the factors of 2 below come
    // from.
    size_t side = 2 * (size_t(1) << depth) + 1, small = 129;
    if (side < small || bytes.size() < at + 1 + side * side * 2) return;
    std::string header = "6 " + std::to_string(cell) + " " + std::to_string(lo) + " " + std::to_string(hi) + "\n:";
    std::string heights;
    // Takes the first 258 bytes of each of the first 129 rows. Source rows are side * 2 bytes
    // apart, so the cut is a true corner and not a run of consecutive samples.
    for (size_t k = 0; k < small; k++) heights.append(bytes, at + 1 + k * side * 2, small * 2);
    seed("terrain", "rabbithill-corner.hf", header + heights);
}

// The data set has only the newer form of the tile list: the older one names
// the same pictures, each after its friction and rolling resistance.
static void texturelist_seed(const std::string &name, const std::string &tileinfo) {
    std::string out;
    size_t at = 0;
    int n = 0;
    while ((at = tileinfo.find("texture @", at)) != std::string::npos) {
        // Steps over the nine characters of "texture @", which leaves the bare picture name and
        // moves the next search past this match.
        at += 9;
        size_t end = tileinfo.find('\n', at);
        std::string picture = tileinfo.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Every third picture, starting with the first, goes without the numbers, so the seed
        // holds both kinds of line.
        out += (n++ % 3 ? "0.9 6 18 " : "") + picture + "\n";
    }
    seed("tileinfo", name.substr(0, name.rfind('/')) + "/texturelist", out);
}

// A series with two motos of standings after it, in the series target's form.
static void series_standings_seed(const std::string &name, const std::string &series) {
    seed("series", name + "+standings", series + "\n%%\n3 1 2 4 5 6 7 8 9 10 \n2 1 3 4 5 6 7 8 10 9 \n");
}

// Builds an archive as a directory of "size name" lines, a line "-" that ends it, and then the
// contents run together in the same order. Nothing separates the contents, so the sizes alone tell
// where each file ends. The second seed is a directory with no entries.
static void archive_seed(const std::vector<std::pair<std::string, std::string>> &files) {
    std::string directory, contents;
    for (const auto &f : files) {
        directory += std::to_string(f.second.size()) + " " + f.first + "\n";
        contents += f.second;
    }
    seed("archive", "small.saf", directory + "-\n" + contents);
    seed("archive", "empty.saf", "-\n");
}

static void config_seeds() {
    // Both resets come first, so that config_format writes the defaults.
    settings_reset();
    bindings_reset();
    seed("config", "defaults", config_format());
}

static void cmdline_seeds() {
    const std::vector<std::vector<std::string>> lines = {
        {"--track", "rabbithill", "--nosound"},
        {"--lock-fps=60", "--chase-center", "0,1.5,-2", "replay.ksdemo"},
        {"--texture-detail=2", "--detail", "0.5", "--fake-lag=120", "--fake-loss=5", "--"},
        {"--width=1280", "--height=720", "--depth=24", "--draw-fps=1", "--editor", "--practice"},
        {"--connect", "kestrune://127.0.0.1:7700", "--password", "secret", "--rotate-lineup=3"},
    };
    int n = 0;
    for (const auto &args : lines) {
        std::string bytes;
        // Each argument ends with a zero byte, the last one too. The byte is added as a string of
        // length 1, because appending the literal "\0" would add nothing.
        for (const std::string &a : args) bytes += a + std::string(1, '\0');
        seed("cmdline", "line" + std::to_string(++n), bytes);
    }
}

// The object files name the files that the object targets write beside
// them; the shipped ones name files those targets do not have.
static void object_seeds() {
    seed("statues", "objects", "[1 0 2] 0.5 @obj/m.ym @obj/a.ppm @obj/one.shp\n[3 1 4] 4 @obj/m.ym !@obj/b.ppm null\n"
                               "[5 0 6] 0 null null @obj/one.shp\n");
    seed("billboards", "objects", "[1 0 2] 6 2.5 @obj/a.ppm\n[3 0 4] 4 1 #ff8040#@obj/b.ppm\n[5 0 6] 2 1 #40a0ff#!@obj/a.ppm\n");
    // Two crossing pieces and one beside them in each of the start track's 24
    // sections, the numbers written short: every byte is parsed twice a run.
    std::string lines = "ct03 24\n";
    for (int d = 0; d < 24; d++) {
        lines += "3\n";
        for (int j = 0; j < 3; j++) {
            // Nine numbers head a piece; the first, 4, must match the sample lines that follow, as
            // lines_seed and its like read that many.
            lines += "4 500 900 " + std::to_string(j * 3) + " 480 880 2400 4500 " + std::to_string(j) + "\n";
            for (int i = 0; i < 4; i++) {
                char line[160];
                // Samples step 30 along x, and sections start 100 apart. Pieces 0 and 2 keep z at
                // 0 and 20, while piece 1 falls through 40, 15, -10 and -35 and so crosses both.
                float x = 100.0f * d + 30.0f * i, z = j == 1 ? 40.0f - 25.0f * i : 10.0f * j;
                snprintf(line, sizeof line, "[%g %g %g] %g %g\n", x, 1.5, z, 40.0 + i, 0.1 * j);
                lines += line;
            }
        }
    }
    seed("lines", "small", lines);
    seed("flaggers", "objects", "[1 2 3] [4 5 6] 4 1 0.5 @obj/a.ppm @obj/b.ppm null @obj/a.ppm !@obj/b.ppm\n"
                                "[7 8 9] 4 1 @obj/b.ppm null @obj/a.ppm @obj/a.ppm\n"
                                "[10 0 10] 6 0.5 1 3 -1 -1 @obj/a.ppm @obj/b.ppm\n[20 0 10] 6 0.5 7 -1 -1 -1 @obj/b.ppm null\n");
}

// A lines file cut small: the first pieces of each section, each cut to its
// first samples, so that a fuzzing step stays quick.
static void lines_seed(const std::string &name, const std::string &bytes) {
    // The full file is a seed as well; the shortened one gets "-cut" after its name and is written
    // only if the header could be read.
    seed("lines", name, bytes);
    Stream *s = stream_new(("@" + name).c_str(), "rb");
    if (!s) return;
    int sections = 0;
    std::string out;
    if (stream_scanf(s, "ct03 %d ", &sections) == 1 && sections > 0 && sections <= 512) {
        out = "ct03 " + std::to_string(sections) + "\n";
        for (int d = 0; d < sections; d++) {
            int count = 0;
            if (stream_scanf(s, " %d ", &count) != 1) break;
            std::string pieces;
            int kept = 0;
            for (int j = 0; j < count; j++) {
                int v[9];
                if (stream_scanf(s, " %d %d %d %d %d %d %d %d %d ", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                                 &v[7], &v[8]) != 9)
                    break;
                std::string samples;
                int n = 0;
                // Every sample is read, even those that are dropped, since the stream must stand
                // at the next piece's header afterwards. Only the first six are kept, and n counts
                // them.
                for (int i = 0; i < v[0]; i++) {
                    float x[5];
                    if (stream_scanf(s, " [ %f %f %f ] %f %f ", &x[0], &x[1], &x[2], &x[3], &x[4]) != 5) break;
                    char line[160];
                    snprintf(line, sizeof line, "[%f %f %f] %f %f\n", x[0], x[1], x[2], x[3], x[4]);
                    if (i < 6) samples += line, n++;
                }
                // Pieces after the third are skipped here and not by leaving the loop, because
                // their text has to be consumed before the next section's count.
                if (j >= 3) continue;
                // The kept number of samples replaces the one read, so a piece of 40 samples is
                // written with 6; the other eight header numbers are copied as they were.
                pieces += std::to_string(n);
                for (int k = 1; k < 9; k++) pieces += " " + std::to_string(v[k]);
                pieces += "\n" + samples;
                kept++;
            }
            out += std::to_string(kept) + "\n" + pieces;
        }
    }
    stream_delete(s);
    if (!out.empty()) seed("lines", name + "-cut", out);
}

// Race-server datagrams as the net_client target reads them: a state byte,
// a flags byte, then each datagram after its 16-bit length.
static void net_client_seeds() {
    // Both helpers write the lowest byte first: 500 is 0x1f4 and becomes f4 01 00 00. framed puts
    // a two-byte length before the datagram and does not count those two bytes in it.
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto framed = [](const std::string &d) { return std::string{char(d.size()), char(d.size() >> 8)} + d; };
    std::string frame(39, '\x40');
    // The shift binds tighter than the "or", so 5 | 3 << 6 is 5 + 192 = 197, and the 9 below gives
    // 201.
    std::string states = "\x0b" + u32(7) + u32(500) + u32(480) + u32(2) + u32(5 | 3 << 6) + u32(500) + frame +
                         u32(9 | 3 << 6) + u32(500) + frame;
    // A hex escape takes in all hex digits after it, so text that follows one in the same literal
    // must not begin with 0-9 or a-f; join it with + in that case.
    const std::vector<std::pair<int, std::vector<std::string>>> lines = {
        {0x0001, {"\x02" + u32(2) + u32(0x1234abcd) + u32(4), std::string("\x01")}},
        {0x0101, {"\x04" + u32(7) + u32(0) + u32(3) + u32(640) + std::string(20, '\0') + "fixture"}},
        {0x0305, {"\x06" + u32(7) + u32(5) + "cr125|@rider_body.png|||\n12\nAnna",
                  "\x08" + u32(7) + u32(1) + "cr125\n7\nFuzz"}},
        {0x0505, {"\x0a" + u32(7) + u32(400) + u32(380), states, "\x0d" + u32(3), "\x0e" + u32(8)}},
        {0x0505, {"\x11" + u32(0) + "\x13hello", "\x11" + u32(2) + "\x18no_arcade",
                  "\x11" + u32(1) + "\x15" + u32(7) + u32(1) + u32(5) + u32(3) + u32(900), "\x12" + u32(0)}},
        {0x0705, {"\x10Server going down\n", "\x0f"}},
    };
    int n = 0;
    for (const auto &line : lines) {
        // The number is split high byte first: 0x0305 gives state 3 and flags 5.
        std::string bytes{char(line.first >> 8), char(line.first)};
        for (const std::string &d : line.second) bytes += framed(d);
        seed("net_client", "datagrams" + std::to_string(++n), bytes);
    }
}

// The editor's gradients: what it writes, with curves, several gradients and
// a line split over the reader's buffer.
static void edinfo_seeds() {
    seed("edinfo", "one", "add_gradient 412.000000 300.000000 462.000000 300.000000\n"
                          "add_point 0 0.000000 0.000000\nadd_point 0 50.000000 0.000000\n");
    seed("edinfo", "jump", "add_gradient 100.5 200 160.25 231\nadd_point 0 0 0\nadd_point 1 12 4.5\n"
                           "add_point 1 20 6\nadd_point 0 26 0\nadd_point 0 68.2 0\n"
                           "add_gradient 10 10 10 90\nadd_point 1 0 3\nadd_point 1 80 -2\n");
    seed("edinfo", "long-line", std::string(1500, ' ') + "add_gradient 0 0 9 9\n  add_point 0 0 1\n\tadd_point 0 4 2\n");
}

// Demos of the fuzz target's one track: a race of two riders in the present
// form, an older one-rider demo with a three-number header, and one whose
// skin climbs out of the data folders.
static std::string demo_frames(int ticks, int riders, int size) {
    // Makes ticks * riders frames of size bytes, all riders of a tick together before the next
    // tick. size is 39 or 26; the frame is always built in the long form and then shortened.
    std::string out;
    for (int t = 0; t < ticks; t++)
        for (int k = 0; k < riders; k++) {
            unsigned char f[39] = {};
            // Values that grow with the tick are cut to a byte: at tick 17 rider 1 gets 0x10 * 17
            // + 1 = 273, stored as 17.
            for (int b = 0; b < 9; b++) f[b] = (unsigned char)(b % 3 == 2 ? 0x40 : 0x10 * t + k);
            // The same eight-byte pattern is written twice, at bytes 9 to 16 and 26 to 33.
            for (int q = 0; q < 2; q++) {
                int at = q ? 26 : 9;
                f[at] = 0xff, f[at + 1] = 0xff;
                for (int c = 1; c < 4; c++) f[at + 2 * c] = 0xff, f[at + 2 * c + 1] = 0x7f;
            }
            f[17] = 127, f[18] = 200, f[19] = 100;
            for (int c = 0; c < 3; c++) f[20 + 2 * c] = 0xff, f[21 + 2 * c] = c == 1 ? 0x84 : 0x7f;
            f[34] = (unsigned char)(10 * t), f[35] = (unsigned char)(12 * t), f[36] = (unsigned char)(t % 6 | 0x90);
            f[37] = 0x20, f[38] = 0x3a;
            // The short form keeps bytes 0 to 20 and the last five. They are moved down from
            // 34..38 to 21..25, so 21 + 5 = 26 bytes are left to append.
            if (size == 26) memmove(f + 21, f + 34, 5);
            out.append((const char *)f, size_t(size));
        }
    return out;
}

static void demo_seeds() {
    const std::string rider = "crf250(2009)|@rider_body.png|@crf250.png|@wheels.png|@rider_head.png\n7\n";
    // The first number after the tag, the riders listed and the riders argument of demo_frames
    // must agree. Here that is 2, and the frames take 40 * 2 * 39 = 3120 bytes.
    seed("demo", "race.ksdemo", "KS05 2 0 3 64\nfuzztrack\n" + rider + "cr125||||\n12\n" + demo_frames(40, 2, 39));
    seed("demo", "old.ksdemo", "KS04 1 0\nfuzztrack\nkx125||||\n3\n" + demo_frames(30, 1, 26));
    seed("demo", "climb.ksdemo", "KS05 1 0 3 64\nfuzztrack\ncrf250(2009)|@riders/../../../x.png|||\n7\n" +
                                     demo_frames(5, 1, 39));
}

// The files a track's read-ahead lists names from, in the track_ahead
// target's order.
static const char *const track_ahead_files[] = {"tileinfo", "texturelist", "decals", "flaggers",
                                                "billboards", "statues", "lighting"};
// Filled while main walks the data set and read by track_ahead_seeds after it.
static std::map<std::string, std::map<std::string, std::string>> track_files;  // folder -> file -> bytes
static std::vector<std::string> descs;
// Must stay the same as the separator in the track_ahead target, or its input would no longer
// split into files.
static const std::string part_break = "\n%%\n";

// Puts a break between parts but not at either end. Empty parts keep their place: an empty first
// part and "x" give "\n%%\nx", which leaves the first file out and makes "x" the second.
static std::string join_parts(const std::vector<std::string> &parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); i++) out += (i ? part_break : "") + parts[i];
    return out;
}

// The shipped tracks' files, one with the older tile list, and names that
// climb out or are written as no loader opens them.
static void track_ahead_seeds() {
    for (const auto &track : track_files) {
        std::vector<std::string> parts;
        for (const char *file : track_ahead_files) {
            auto found = track.second.find(file);
            // The first lines of each, so that a fuzzing step stays quick.
            std::string bytes = found == track.second.end() ? "" : found->second;
            // Cuts at the last line end within the first 1200 bytes, so that no half line is left;
            // text with no line end there is cut at 1200 exactly.
            if (bytes.size() > 1200) bytes.resize(bytes.rfind('\n', 1200) == std::string::npos ? 1200 : bytes.rfind('\n', 1200) + 1);
            parts.push_back(bytes);
        }
        seed("track_ahead", track.first, join_parts(parts));
    }
    // The seven parts stand in the order of track_ahead_files, with the second left empty. Each of
    // the others mixes names in an ordinary form with refused ones or odd spellings.
    seed("track_ahead", "hostile",
         join_parts({"texture @grass.png\ntexture @../x.png\n  texture\t@/etc/y.png\ntexture !@a.ppm\n", "",
                     "@decal.png @..\\x.png\n", "[1 2 3] 4 1 0.5 @a.ppm !@b.ppm null @../c.ppm @d.png\n",
                     "[1 0 2] 6 2.5 #ff8040#@e.png\n[3 0 4] 4 1 #ff8040#!@f.ppm\n",
                     "[1 0 2] 0.5 @m.ym @a.ppm @one.shp\n[3 1 4] 4 @../m.ym @b.ppm null\n[5 0 6] 0 /m.ym null null\n",
                     "sky_n @sky/n.ppm\nflare_element [0 1] [1 1 1] 2 @flare.png\nsky_u @../u.ppm\n"}));
    // Two parts are enough: the target treats the files after the last break as empty and removes
    // them.
    seed("track_ahead", "texturelist", join_parts({"", "0.9 6 18 grass.png\nsand.ppm\n1 2 ../x.png\n"}));
}

// Pictures as the texture read-ahead decodes them: the picture seeds.
static void texture_ahead_seeds() {
    int n = 0;
    // Reads back what seed has recorded, so the "png" and "pnm" seeds must come first. Adding to
    // the "texture_ahead" set inside the loop is allowed, as inserting into a map leaves its other
    // entries in place.
    for (const char *from : {"pnm", "png"})
        for (const std::string &bytes : written[from]) seed("texture_ahead", std::to_string(++n), bytes);
}

// Meshes, and one with a level of detail after it.
static void model_ahead_seeds() {
    // Copied to a vector so that two meshes can be picked by index. They come in byte order and
    // not in the order they were written.
    std::vector<std::string> meshes(written["mesh"].begin(), written["mesh"].end());
    int n = 0;
    for (const std::string &bytes : meshes) seed("model_ahead", std::to_string(++n), bytes);
    if (meshes.size() >= 2) seed("model_ahead", "with-level", meshes[0] + part_break + meshes[1]);
    // The level after the break has no "YM1" line; its "3 1" matches the three rows of eight
    // numbers and the one row of three below it.
    seed("model_ahead", "small-level", "YM1\n0 0 1 1 1 3 1\n0 0 0 0 1 0 0 0\n1 0 0 0 1 0 1 0\n0 1 0 0 1 0 0 1\n0 1 2\n" +
                                           part_break + "3 1\n0 0 0 0 1 0 0 0\n1 0 0 0 1 0 1 0\n0 1 0 0 1 0 0 1\n0 1 2\n");
}

// The shipped tracks' names, and names that end early or run long.
static void desc_seeds() {
    // At most four descriptions, and none when the data set has none; without the minimum the
    // range would run past the end.
    std::vector<std::string> shipped(descs.begin(), descs.begin() + std::min<size_t>(descs.size(), 4));
    if (!shipped.empty()) seed("desc", "shipped", join_parts(shipped));
    // The length 12 is given because the text holds a zero byte; without it the string would end
    // at "Dunes".
    seed("desc", "odd", join_parts({"Rabbit Hill\r\nby the river\n", std::string("Dunes\0hidden", 12), "",
                                    "beach " + std::string(1100, 'x')}));
    seed("desc", "cases", join_parts({"b track", "A track", "a Track", "B"}));
}

// Animations of three predictive frames, of pictures named by data name,
// and of names that climb out.
static void seq_seeds() {
    auto y7 = [](int w, int h, int shade) {
        std::string rgba;
        for (int i = 0; i < w * h; i++) rgba += std::string{char(shade + i), char(2 * i), char(shade), char(255 - i)};
        return "Y7\n" + std::to_string(w) + " " + std::to_string(h) + "\n" + predictive(rgba, w, h, 4);
    };
    // In each header the first number is the length of the picture order and the second the number
    // of pictures: "4 3" goes with the order 2 0 1 0 and three pictures.
    seed("seq", "three.seq", "ANIM1\n4 3 8 1\n2 0 1 0\n" + y7(2, 2, 10) + y7(2, 2, 20) + "\n" + y7(2, 2, 30));
    seed("seq", "pictures.seq", "ANIM1 3 2 4 0\n0 1 1\nPNG @anim/f1.png\nPNG  @anim/f2.png  \n");
    seed("seq", "sizes.seq", "ANIM1 2 2 4 1 0 1\nPNG @anim/f1.png\nPNG @anim/f3.png\n");
    seed("seq", "climb.seq", "ANIM1 2 2 4 1 0 1\nPNG @anim/f1.png\nPNG @anim/../../../x.png\n");
    seed("seq", "plain.seq", "ANIM1 1 1 4 1 0\nPNG /etc/x.png\n");
}

// Home data folders: a track with an archive, and links of every kind (to
// files and folders inside, outside, to themselves and upwards).
static void scan_seeds() {
    // Each line is one entry: a kind letter, a path and, for some, content. The doubled
    // backslashes put a backslash and a letter in the seed, so content with line ends still fits
    // on its line.
    seed("scan", "track", "d mytrack\nf mytrack/desc My Track\\n\nf mytrack/terrain.hf 6 4 0 10\\n:\n"
                          "f extra.saf 3 in.txt\\n2 sub//two.txt\\n-\\nabcde\nd empty/deeper\nf a/b.txt home copy\n");
    seed("scan", "links", "l secret.txt ../../outside/secret.txt\nl inside.txt ../../data/a/b.txt\n"
                          "l other.saf ../../outside/base.saf\nl mine.saf ../../data/base.saf\nl loop loop\n"
                          "l up ..\nl data ../../data\nl gone nowhere\nd t\nf t/desc Home\n");
    seed("scan", "damaged", "f bad.saf 10 a\\n\nf crlf.saf 1 a\\r\\n-\\r\\nx\nf huge.saf 99999999999 a\\n-\\n\n"
                            "f x.gz \\037\\213\nf .hidden h\n");
}

// Walks the data set once, seeding most files by the end of their name and collecting the rest for
// later steps, then writes the composed seeds. It returns 1 if a target in the closing list got
// nothing, so an incomplete data set shows up as a failed run.
int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <stage folder> <seed folder>\n", argv[0]);
        return 1;
    }
    out_root = argv[2];
    // An empty home folder keeps the user's own data files out of the seeds. The variables are set
    // before datafile_reset and the first listing, which should see the stage folder.
    char home[] = "/tmp/ksseeds.XXXXXX";
    if (!mkdtemp(home)) return 1;
    setenv("KS_HOME", argv[1], 1);
    setenv("XDG_DATA_HOME", home, 1);
    setenv("HOME", home, 1);
    setenv("QELT_LOGFILE", "/dev/null", 1);
    datafile_reset();

    std::vector<std::pair<std::string, std::string>> small_texts;
    // The size stands first in each pair, so a plain sort puts the smallest files in front and
    // settles ties by name. It is 0 until the walk is over.
    std::vector<std::pair<size_t, std::string>> pngs, meshes;
    for (const char *const *name = datafiles_list(); name && *name; name++) {
        std::string n = *name;
        if (ends_with(n, ".png"))
            pngs.push_back({0, n});
        else if (ends_with(n, ".ym"))
            meshes.push_back({0, n});
        else if (ends_with(n, "/terrain.hf"))
            terrain_seeds(read_data(n));
        else if (n.find("/lines_") != std::string::npos)
            lines_seed(n, read_data(n));
        else {
            // Pairs of a name's ending and the target it seeds. A null target means that the bytes
            // are collected but not seeded as they are.
            const char *kinds[][2] = {{"/tileinfo", "tileinfo"}, {"/texturelist", "tileinfo"},
                                      {"/timing_gates", "timing_gates"}, {"/lighting", "lighting"},
                                      {".shp", "shape"}, {".series", "series"}, {"/desc", nullptr},
                                      {".table", "soundtable"}, {".braap", "soundtable"}, {"/statues", "statues"},
                                      {"/billboards", "billboards"}, {"/flaggers", "flaggers"}};
            // Sorts the file into its track's entry: "rabbithill/decals" is stored under
            // "rabbithill" and "decals". This is apart from the table below, since some of these
            // files, decals for one, have no entry there.
            for (const char *file : track_ahead_files)
                if (ends_with(n, (std::string("/") + file).c_str()))
                    track_files[n.substr(0, n.size() - strlen(file) - 1)][file] = read_data(n);
            for (const auto &k : kinds) {
                if (!ends_with(n, k[0])) continue;
                std::string bytes = read_data(n);
                if (ends_with(n, "/desc")) descs.push_back(bytes);
                if (k[1]) seed(k[1], n, bytes);
                if (ends_with(n, "/tileinfo")) texturelist_seed(n, bytes);
                if (ends_with(n, ".series")) series_standings_seed(n, bytes);
                // Small files also feed the stream and gzip targets, and the first six of them
                // become the contents of the archive seed.
                if (bytes.size() <= 8192) {
                    seed("stream", n, bytes);
                    seed("gzip", n + ".gz", gzip(bytes));
                    if (small_texts.size() < 6) small_texts.push_back({n, bytes});
                }
            }
        }
    }
    // The smallest of each kind, so that each fuzzing step stays quick.
    for (auto *list : {&pngs, &meshes}) {
        for (auto &e : *list) e.first = read_data(e.second).size();
        std::sort(list->begin(), list->end());
    }
    for (size_t i = 0; i < pngs.size() && i < 4; i++) seed("png", pngs[i].second, read_data(pngs[i].second));
    for (size_t i = 0, kept = 0; i < meshes.size() && kept < 5; i++) {
        std::string bytes = read_data(meshes[i].second);
        // seed drops a mesh whose bytes it already has, so the set is measured before and after.
        // Only new contents count towards the five.
        size_t before = written["mesh"].size();
        seed("mesh", meshes[i].second, bytes);
        if (written["mesh"].size() > before) kept++;
    }
    picture_seeds();
    archive_seed(small_texts);
    config_seeds();
    cmdline_seeds();
    net_client_seeds();
    // "@a.raw" is the recording that the soundtable target writes beside its input, and
    // "@fuzz.table" below is the input itself under its other name. The header "2 2" calls for the
    // four cell lines.
    seed("soundtable", "small.table", "SOUNDTABLE 2 2\n1000 5000\n0 1\n3 1 -1 2 @a.raw\n-1 1 @a.raw\n-1 3 @a.raw\n-1 6 @a.raw\n");
    seed("soundtable", "naming.braap", "pipe 2 0.5 -0.6 1 12\nminrpm 900\nbias 0 10\nscale 1 2\nsoundtable @fuzz.table\n");
    edinfo_seeds();
    object_seeds();
    demo_seeds();
    track_ahead_seeds();
    // This step and the next reuse the picture and mesh seeds, so they must stay after the calls
    // that write those.
    texture_ahead_seeds();
    model_ahead_seeds();
    desc_seeds();
    seq_seeds();
    scan_seeds();
    // rmdir removes only an empty folder, so anything put there during the run would stay.
    rmdir(home);

    const char *targets[] = {"archive", "stream", "gzip", "png", "pnm", "mesh", "terrain", "tileinfo",
                             "timing_gates", "lighting", "shape", "config", "cmdline", "net_client",
                             "soundtable", "edinfo", "statues", "billboards", "flaggers", "lines", "demo",
                             "track_ahead", "texture_ahead", "model_ahead", "desc", "seq", "scan"};
    for (const char *t : targets) {
        // A target named here must have at least one input, as the replay program refuses an empty
        // seed folder. Looking up a target that was never seeded gives an empty set, so a misspelt
        // name fails too.
        if (written[t].empty()) {
            fprintf(stderr, "no seeds for %s\n", t);
            return 1;
        }
    }
    return 0;
}
