// The picture read-ahead: a worker decodes pictures named ahead of their
// loads, and a load takes the decoded picture in place of reading the file.
// The input is one picture file, listed under two names. What the worker
// hands over must be the mip chain of a power-of-two picture within the
// accepted sizes, the same for both names; names never listed, or refused,
// give nothing; and the worker opens nothing outside the data folders.
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <string>
#include <vector>

#include "engine/texture_ahead.h"
#include "fuzz/fuzz_file_watch.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Taken {
    bool ok = false;
    int width = 0, height = 0, channels = 0, upload_width = 0, upload_height = 0;
    std::string bytes;
};

bool pow2(int v) { return v > 0 && (v & (v - 1)) == 0; }

Taken take(const char *name) {
    Taken t;
    unsigned char *pixels = nullptr;
    t.ok = texture_ahead_take(name, &pixels, &t.width, &t.height, &t.channels, &t.upload_width, &t.upload_height);
    if (!t.ok) return t;
    fuzz_require(t.channels == 3 || t.channels == 4, "a picture of neither three nor four channels");
    fuzz_require(t.width >= 1 && t.height >= 1 && t.width <= image_side_max && t.height <= image_side_max,
                 "the file's size out of range");
    fuzz_require(pow2(t.upload_width) && pow2(t.upload_height) && t.upload_width >= t.width &&
                     t.upload_height >= t.height && t.upload_width < 2 * t.width + 1 && t.upload_height < 2 * t.height + 1,
                 "the upload is not the file stretched to powers of two");
    fuzz_check_picture(pixels, t.upload_width, t.upload_height, t.channels, true);
    t.bytes.assign(reinterpret_cast<const char *>(pixels),
                   image_mip_chain_bytes(t.upload_width, t.upload_height, t.channels));
    texture_ahead_release(pixels);
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_setup();
    fuzz_write_data_file("pic/fuzz.png", data, size);
    fuzz_write_data_file("pic/copy.ppm", data, size);
    fuzz_watching = true;
    // The worker lists more once it has been through the first names: the
    // takes wait for that, so that each finds its picture decoded (a take
    // of a picture not begun reads it itself, which would leave what the
    // worker covers to the scheduler).
    std::mutex lock;
    std::condition_variable changed;
    bool first_done = false;
    texture_ahead_start({"@pic/fuzz.png", "@pic/missing.png", "@pic/copy.ppm"}, [&](std::vector<std::string> &) {
        std::lock_guard<std::mutex> hold(lock);
        first_done = true;
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return first_done; });
    }
    // Names listed already, or that would climb out, are not added.
    texture_ahead_add({"@pic/copy.ppm", "@../copy.ppm", "pic/copy.ppm", "@/pic/copy.ppm", "@pic\\copy.ppm"});
    Taken first = take("@pic/fuzz.png");
    Taken second = take("@pic/copy.ppm");
    fuzz_require(!take("@pic/missing.png").ok, "a missing file decoded");
    fuzz_require(!take("@../copy.ppm").ok && !take("@/pic/copy.ppm").ok, "a refused name decoded");
    fuzz_require(!take("@pic/unlisted.png").ok, "a name never listed decoded");
    texture_ahead_end();
    fuzz_watching = false;
    // One file decodes the same whatever its name.
    fuzz_require(first.ok == second.ok, "one file decoded under one name only");
    if (first.ok)
        fuzz_require(first.width == second.width && first.height == second.height && first.channels == second.channels &&
                         first.bytes == second.bytes,
                     "one file decoded two ways");
    return 0;
}
