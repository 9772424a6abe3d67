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

static std::string out_root;
static std::map<std::string, std::set<std::string>> written;  // target -> contents, to drop copies

static void make_dirs(const std::string &path) {
    for (size_t i = 1; i <= path.size(); i++)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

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
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

static std::string gzip(const std::string &bytes) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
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
                auto at = [&](int xx, int yy) { return int((unsigned char)pixels[yy * stride + xx * channels + c]); };
                int p = 0;
                if (y == 0 && x > 0) p = at(x - 1, 0);
                if (y > 0 && x == 0) p = at(0, y - 1);
                if (y > 0 && x > 0) p = std::min(255, std::max(0, at(x - 1, y) + at(x, y - 1) - at(x - 1, y - 1)));
                out += char((at(x, y) - p) & 255);
            }
    return out;
}

static std::string text_samples(const std::string &pixels) {
    std::string out;
    for (size_t i = 0; i < pixels.size(); i++)
        out += std::to_string((unsigned char)pixels[i]) + ((i + 1) % 12 ? " " : "\n");
    return out;
}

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
            for (size_t i = 0; i < rgb.size(); i += 3) rgba += rgb.substr(i, 3) + char(i % 255);
            seed("pnm", "title-corner.y7", "Y7\n" + size + predictive(rgba, w, h, 4));
        }
        free(pixels);
        stream_delete(s);
    }
    if (Stream *s = stream_new("@rabbithill/shadows.pgm", "rb")) {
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
    seed("terrain", "rabbithill-terrain.hf", bytes);
    int depth = 0;
    float cell = 0, lo = 0, hi = 0;
    int used = 0;
    if (sscanf(bytes.c_str(), "%d %f %f %f %n", &depth, &cell, &lo, &hi, &used) != 4 || used <= 0) return;
    size_t at = size_t(used);
    if (at >= bytes.size() || bytes[at] != ':') return;
    size_t side = 2 * (size_t(1) << depth) + 1, small = 129;
    if (side < small || bytes.size() < at + 1 + side * side * 2) return;
    std::string header = "6 " + std::to_string(cell) + " " + std::to_string(lo) + " " + std::to_string(hi) + "\n:";
    std::string heights;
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
        at += 9;
        size_t end = tileinfo.find('\n', at);
        std::string picture = tileinfo.substr(at, end == std::string::npos ? std::string::npos : end - at);
        out += (n++ % 3 ? "0.9 6 18 " : "") + picture + "\n";
    }
    seed("tileinfo", name.substr(0, name.rfind('/')) + "/texturelist", out);
}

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
        for (const std::string &a : args) bytes += a + std::string(1, '\0');
        seed("cmdline", "line" + std::to_string(++n), bytes);
    }
}

// Demos of the fuzz target's one track: a race of two riders in the present
// form, an older one-rider demo with a three-number header, and one whose
// skin climbs out of the data folders.
static std::string demo_frames(int ticks, int riders, int size) {
    std::string out;
    for (int t = 0; t < ticks; t++)
        for (int k = 0; k < riders; k++) {
            unsigned char f[39] = {};
            for (int b = 0; b < 9; b++) f[b] = (unsigned char)(b % 3 == 2 ? 0x40 : 0x10 * t + k);
            for (int q = 0; q < 2; q++) {
                int at = q ? 26 : 9;
                f[at] = 0xff, f[at + 1] = 0xff;
                for (int c = 1; c < 4; c++) f[at + 2 * c] = 0xff, f[at + 2 * c + 1] = 0x7f;
            }
            f[17] = 127, f[18] = 200, f[19] = 100;
            for (int c = 0; c < 3; c++) f[20 + 2 * c] = 0xff, f[21 + 2 * c] = c == 1 ? 0x84 : 0x7f;
            f[34] = (unsigned char)(10 * t), f[35] = (unsigned char)(12 * t), f[36] = (unsigned char)(t % 6 | 0x90);
            f[37] = 0x20, f[38] = 0x3a;
            if (size == 26) memmove(f + 21, f + 34, 5);
            out.append((const char *)f, size_t(size));
        }
    return out;
}

static void demo_seeds() {
    const std::string rider = "crf250(2009)|@rider_body.png|@crf250.png|@wheels.png|@rider_head.png\n7\n";
    seed("demo", "race.ksdemo", "KS05 2 0 3 64\nfuzztrack\n" + rider + "cr125||||\n12\n" + demo_frames(40, 2, 39));
    seed("demo", "old.ksdemo", "KS04 1 0\nfuzztrack\nkx125||||\n3\n" + demo_frames(30, 1, 26));
    seed("demo", "climb.ksdemo", "KS05 1 0 3 64\nfuzztrack\ncrf250(2009)|@riders/../../../x.png|||\n7\n" +
                                     demo_frames(5, 1, 39));
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <stage folder> <seed folder>\n", argv[0]);
        return 1;
    }
    out_root = argv[2];
    char home[] = "/tmp/ksseeds.XXXXXX";
    if (!mkdtemp(home)) return 1;
    setenv("KS_HOME", argv[1], 1);
    setenv("XDG_DATA_HOME", home, 1);
    setenv("HOME", home, 1);
    setenv("QELT_LOGFILE", "/dev/null", 1);
    datafile_reset();

    std::vector<std::pair<std::string, std::string>> small_texts;
    std::vector<std::pair<size_t, std::string>> pngs, meshes;
    for (const char *const *name = datafiles_list(); name && *name; name++) {
        std::string n = *name;
        if (ends_with(n, ".png"))
            pngs.push_back({0, n});
        else if (ends_with(n, ".ym"))
            meshes.push_back({0, n});
        else if (ends_with(n, "/terrain.hf"))
            terrain_seeds(read_data(n));
        else {
            const char *kinds[][2] = {{"/tileinfo", "tileinfo"}, {"/texturelist", "tileinfo"},
                                      {"/timing_gates", "timing_gates"}, {"/lighting", "lighting"},
                                      {".shp", "shape"}, {"/desc", nullptr}};
            for (const auto &k : kinds) {
                if (!ends_with(n, k[0])) continue;
                std::string bytes = read_data(n);
                if (k[1]) seed(k[1], n, bytes);
                if (ends_with(n, "/tileinfo")) texturelist_seed(n, bytes);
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
        size_t before = written["mesh"].size();
        seed("mesh", meshes[i].second, bytes);
        if (written["mesh"].size() > before) kept++;
    }
    picture_seeds();
    archive_seed(small_texts);
    config_seeds();
    cmdline_seeds();
    demo_seeds();
    rmdir(home);

    const char *targets[] = {"archive", "stream", "gzip", "png", "pnm", "mesh", "terrain", "tileinfo",
                             "timing_gates", "lighting", "shape", "config", "cmdline", "demo"};
    for (const char *t : targets) {
        if (written[t].empty()) {
            fprintf(stderr, "no seeds for %s\n", t);
            return 1;
        }
    }
    return 0;
}
