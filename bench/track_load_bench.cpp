// Loading a start track whose billboards file names N pictures more than the
// start track's own, each a picture of its own, as the program loads its
// start track: the pictures listed and decoded ahead on the worker beside
// the load. The load must grow with the file, not with its square: the
// median of a few loads for each N, in wall time and in the processor time
// of the whole process (the machine is shared).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "bench_main.h"
#include "race_tick.h"
#include "engine/datafile.h"
#include "engine/image.h"
#include "engine/model.h"
#include "engine/shared_state.h"
#include "engine/stream.h"
#include "engine/texture.h"
#include "engine/texture_ahead.h"
#include "game/program.h"
#include "support/test_env.h"
#include "world/track.h"

namespace {

const int loads = 3;

double process_seconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// A home data folder below xdg holding "crowd": the start track's files, its
// billboards followed by `pictures` more, each naming a 4 x 4 picture of its
// own (links of one file, so that making them is quick). False when it
// cannot be made.
bool crowd_home(const std::string &xdg, int pictures) {
    std::string track = xdg + "/Kestrune/crowd/";
    for (const char *const *name = datafiles_list(); *name; name++) {
        if (strncmp(*name, "rabbithill/", 11) != 0) continue;
        Stream *in = stream_new((std::string("@") + *name).c_str(), "rb");
        if (!in) return false;
        std::string bytes;
        char block[65536];
        for (size_t got; (got = stream_read(in, block, sizeof block)) > 0;) bytes.append(block, got);
        stream_delete(in);
        if (!test_write_file(track + (*name + 11), bytes)) return false;
    }
    unsigned char pixels[4 * 4 * 3];
    for (size_t i = 0; i < sizeof pixels; i++) pixels[i] = (unsigned char)(i * 37);
    std::string picture = track + "pics/p.png";
    if (!test_write_file(picture, "") || !image_write_png_rgb(picture.c_str(), pixels, 4, 4)) return false;
    std::string billboards = test_read_file(track + "billboards");
    for (int i = 0; i < pictures; i++) {
        char name[64];
        snprintf(name, sizeof name, "pics/p%06d.png", i);
        if (link(picture.c_str(), (track + name).c_str()) != 0) return false;
        char line[128];
        snprintf(line, sizeof line, "[%d 0 %d] 3 1 @crowd/%s\n", 100 + i % 800, 100 + (i / 800) * 8 % 800, name);
        billboards += line;
    }
    return test_write_file(track + "billboards", billboards);
}

struct CrowdFigures {
    int pictures;
    double wall_ms, process_ms;
};
std::vector<CrowdFigures> figures;

void print_summary() {
    for (const CrowdFigures &f : figures)
        std::printf("track load, billboards naming %d more pictures: %.0f ms (processor %.0f ms)\n", f.pictures,
                    f.wall_ms, f.process_ms);
}

void BM_TrackLoadWithBillboardPictures(benchmark::State &state) {
    int pictures = int(state.range(0));
    if (!bench_world_ready()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    std::string xdg = test_make_dir("crowd_xdg");
    if (!crowd_home(xdg, pictures)) {
        state.SkipWithError("the crowded track could not be made");
        return;
    }
    std::string own_xdg = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    datafile_reset();
    // The data-file index is made at start-up, before any track loads.
    datafiles_list();
    static const char *folders[] = {"crowd"};
    track_list_use(folders, folders, 1);
    std::vector<double> wall, processor;
    bool loaded = true;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        double p0 = process_seconds();
        texture_ahead_start({}, [](std::vector<std::string> &names) { track_images_ahead("crowd", names); });
        snprintf(track_dir, track_dir_size, "%s", "crowd");
        loaded = track_load() == 1;
        texture_ahead_end();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        processor.push_back(process_seconds() - p0);
        wall.push_back(s);
        state.SetIterationTime(s);
        // Every picture of this load let go, so that the next one loads them anew.
        track_unload();
        track_dir[0] = 0;
        texture_generation++;
        model_generation++;
        texture_purge_unused();
        model_cache_purge();
        if (!loaded) break;
    }
    setenv("XDG_DATA_HOME", own_xdg.c_str(), 1);
    datafile_reset();
    bench_race_tear_down();
    if (!loaded) {
        state.SkipWithError("the crowded track did not load");
        return;
    }
    std::sort(wall.begin(), wall.end());
    std::sort(processor.begin(), processor.end());
    figures.push_back({pictures, 1000 * wall[wall.size() / 2], 1000 * processor[processor.size() / 2]});
    state.counters["processor ms"] = figures.back().process_ms;
    bench_summary_add(print_summary);
}

}  // namespace

BENCHMARK(BM_TrackLoadWithBillboardPictures)
    ->Arg(0)
    ->Arg(20000)
    ->Arg(60000)
    ->Iterations(loads)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
