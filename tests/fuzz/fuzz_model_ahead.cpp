// The mesh read-ahead: a worker parses the mesh files named ahead of their
// loads, with their level-of-detail files, and a load takes the parsed parts
// in place of reading the file. The input is a mesh file, then optionally a
// line "%%" and a level of detail of it. What the worker hands over, when it
// hands over anything, must be what the main thread's own parse of the file
// gives, and the worker opens nothing outside the data folders.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/model.h"
#include "engine/model_ahead.h"
#include "fuzz/fuzz_checks.h"
#include "fuzz/fuzz_file_watch.h"
#include "fuzz/fuzz_support.h"

static const char separator[] = "\n%%\n";

static std::mutex seen_lock;
static std::condition_variable seen_changed;
static std::set<std::string> seen;  // the files of obj/ opened or looked at

static void note_open(const char *path) {
    const char *at = std::strstr(path, "/obj/");
    if (!at) return;
    std::lock_guard<std::mutex> hold(seen_lock);
    seen.insert(at + 1);
    seen_changed.notify_all();
}

static bool same_parts(const Model *a, const Model *b) {
    for (; a && b; a = a->next_part, b = b->next_part) {
        if (a->vertex_count != b->vertex_count || a->triangle_count != b->triangle_count ||
            a->bone_count != b->bone_count || a->chrome != b->chrome)
            return false;
        size_t n = size_t(a->vertex_count) * 3 * (a->bone_count > 0 ? 2 : 1) * sizeof(float);
        if (std::memcmp(a->positions, b->positions, n) != 0 ||
            std::memcmp(a->triangles, b->triangles, size_t(a->triangle_count) * 3 * sizeof(int)) != 0)
            return false;
    }
    return !a && !b;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_setup();
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t cut = input.find(separator);
    std::string mesh = input.substr(0, cut);
    fuzz_write_data_file("obj/fz.ym", reinterpret_cast<const uint8_t *>(mesh.data()), mesh.size());
    if (cut == std::string::npos) {
        fuzz_remove_data_file("obj/fz_lod2.ym");
    } else {
        std::string level = input.substr(cut + std::strlen(separator));
        fuzz_write_data_file("obj/fz_lod2.ym", reinterpret_cast<const uint8_t *>(level.data()), level.size());
    }
    dataindex_build();

    fuzz_watching = true;
    // A take of a mesh the worker has not begun reads it itself: each take
    // waits until the worker has come to its file, so that what the worker
    // covers is not left to the scheduler.
    std::unique_lock<std::mutex> hold(seen_lock);
    seen.clear();
    fuzz_open_seen = note_open;
    model_ahead_start([](std::vector<std::string> &names) {
        names.push_back("@obj/fz.ym");
        names.push_back("@obj/fz.ym");  // each once
        names.push_back("@../fz.ym");   // refused
    });
    seen_changed.wait(hold, [] { return seen.count("obj/fz.ym") > 0; });
    hold.unlock();
    Model *parts = model_ahead_take("@obj/fz.ym");
    // Its level is listed when it is done, and read after it.
    Model *level = nullptr;
    if (parts && cut != std::string::npos) {
        hold.lock();
        seen_changed.wait(hold, [] { return seen.count("obj/fz_lod2.ym") > 0; });
        hold.unlock();
        level = model_ahead_take("@obj/fz_lod2.ym");
    }
    fuzz_require(!model_ahead_take("@../fz.ym") && !model_ahead_take("@obj/fz.ym"), "a mesh taken that was not listed");
    model_ahead_end();
    fuzz_open_seen = nullptr;
    Model *own = mesh_file_parse("@obj/fz.ym");
    fuzz_watching = false;

    fuzz_check_mesh_parts(parts);
    fuzz_check_mesh_parts(level);
    // None is no fault (a file the worker could not read quietly is read by
    // the load itself, its messages in their place); parts must be the file's.
    fuzz_require(!parts || same_parts(parts, own), "the worker's parse differs from the file's");
    mesh_free_parts(parts);
    mesh_free_parts(level);
    mesh_free_parts(own);
    return 0;
}
