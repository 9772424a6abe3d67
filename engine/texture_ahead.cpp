#include "engine/texture_ahead.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/image.h"
#include "engine/stream.h"
#include "engine/texture.h"

namespace {

bool is_pow2(int v) { return v > 0 && (v & (v - 1)) == 0; }

const size_t no_image = SIZE_MAX;

struct AheadImage {
    std::string name;
    unsigned char *pixels = nullptr;
    int width = 0, height = 0, channels = 0;
    int upload_width = 0, upload_height = 0;  // powers of two
    bool started = false, done = false, ok = false, taken = false;
    size_t next_same = no_image;  // the next one of the same name in the list
};

// Every name listed, with the first of its pictures not taken yet and the
// last of them in the list, so that a take or an add finds a name at once
// among the tens of thousands a track may list.
struct AheadName {
    size_t first_waiting = no_image, last = no_image;
};

std::mutex ahead_lock;
std::condition_variable ahead_changed;
std::vector<AheadImage> ahead_images;
std::unordered_map<std::string, AheadName> ahead_names;
bool ahead_running = false;
bool ahead_listed = false;
bool ahead_stopping = false;
// Taken pictures the main thread has uploaded and handed back: freeing a big
// block costs its pages' unmapping, which the worker pays instead.
std::vector<unsigned char *> ahead_spent;
// Held by pointer: a static thread object still joinable at exit would end
// the program instead.
std::thread *ahead_worker = nullptr;

// What texture_load reads for a name, without the upload: the text-headed
// kinds by their first token, else PNG. Animations are left to the main
// thread.
bool decode(const char *name, AheadImage *out) {
    Stream *stream = stream_new(name, "rb");
    if (!stream) return false;
    char token[16];
    if (!image_read_magic(stream, token)) {
        stream_delete(stream);
        return false;
    }
    int ok = 0;
    if (strcmp(token, "Y7") == 0) {
        out->channels = 4;
        ok = image_read_predictive(token, stream, &out->pixels, &out->width, &out->height, 4);
    } else if (strcmp(token, "Y6") == 0) {
        out->channels = 3;
        ok = image_read_predictive(token, stream, &out->pixels, &out->width, &out->height, 3);
    } else if (strcmp(token, "P3") == 0 || strcmp(token, "P6") == 0) {
        out->channels = 3;
        ok = image_read_ppm(token, stream, &out->pixels, &out->width, &out->height);
    } else if (strcmp(token, "ANIM1") == 0) {
        stream_delete(stream);
        return false;
    }
    stream_delete(stream);
    if (!ok) {
        out->pixels = nullptr;
        if (!image_read_png(name, &out->pixels, &out->width, &out->height, &out->channels)) return false;
    }
    // The upload's own stretch to powers of two, done here as well.
    out->upload_width = out->width;
    out->upload_height = out->height;
    if (!is_pow2(out->width) || !is_pow2(out->height)) {
        unsigned char *stretched = texture_resample_pow2(out->pixels, out->width, out->height, out->channels,
                                                         &out->upload_width, &out->upload_height);
        free(out->pixels);
        out->pixels = stretched;
        if (!stretched) return false;
    }
    return true;
}

// Appends one picture to the list; the lock is held.
void list_image(std::string name) {
    size_t at = ahead_images.size();
    AheadName &listed = ahead_names[name];
    if (listed.last != no_image) ahead_images[listed.last].next_same = at;
    if (listed.first_waiting == no_image) listed.first_waiting = at;
    listed.last = at;
    AheadImage image;
    image.name = std::move(name);
    ahead_images.push_back(std::move(image));
}

void add_names(std::vector<std::string> &names, bool last) {
    {
        std::lock_guard<std::mutex> hold(ahead_lock);
        for (std::string &name : names) list_image(std::move(name));
        if (last) ahead_listed = true;
    }
    ahead_changed.notify_all();
}

void run(std::vector<std::string> first, std::function<void(std::vector<std::string> &)> list_more) {
    int said = 0;
    console_held_count = &said;
    add_names(first, !list_more);
    for (size_t i = 0;; i++) {
        std::string name;
        bool more = false, skip = false, stop = false;
        std::vector<unsigned char *> spent;
        {
            std::unique_lock<std::mutex> hold(ahead_lock);
            if (ahead_stopping) break;
            more = i >= ahead_images.size() && !ahead_listed;
            if (!more) {
                // Idle until more names or pictures to free come, or the
                // worker is stopped.
                ahead_changed.wait(hold, [i] { return ahead_stopping || i < ahead_images.size() || !ahead_spent.empty(); });
                spent.swap(ahead_spent);
                if (ahead_stopping) stop = true;
                else if (i >= ahead_images.size()) skip = true, i--;  // woken only to free
                // One the main thread has come to first it loads itself.
                else if (ahead_images[i].taken) skip = true;
                else {
                    ahead_images[i].started = true;
                    name = ahead_images[i].name;
                }
            }
        }
        for (unsigned char *pixels : spent) free(pixels);
        if (stop) break;
        if (skip) continue;
        if (more) {
            std::vector<std::string> names;
            list_more(names);
            add_names(names, true);
            i--;
            continue;
        }
        AheadImage got;
        said = 0;
        // Anything the readers would have said goes to the main thread's own
        // load of that name, in its place among the other messages.
        bool ok = decode(name.c_str(), &got) && said == 0;
        if (!ok) {
            free(got.pixels);
            got.pixels = nullptr;
        }
        {
            std::lock_guard<std::mutex> hold(ahead_lock);
            AheadImage &image = ahead_images[i];
            image.pixels = got.pixels;
            image.width = got.width;
            image.height = got.height;
            image.channels = got.channels;
            image.upload_width = got.upload_width;
            image.upload_height = got.upload_height;
            image.ok = ok;
            image.done = true;
        }
        ahead_changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> hold(ahead_lock);
        for (AheadImage &image : ahead_images) image.done = true;
        ahead_listed = true;
    }
    ahead_changed.notify_all();
    console_held_count = nullptr;
}

}  // namespace

void texture_ahead_start(std::vector<std::string> first, std::function<void(std::vector<std::string> &)> list_more) {
    if (ahead_worker) return;
    // The worker only reads the index and the folder list: both are built
    // here, once, not by two threads at once.
    dataindex_build();
    {
        std::lock_guard<std::mutex> hold(ahead_lock);
        ahead_running = true;
        ahead_listed = false;
        ahead_stopping = false;
    }
    try {
        ahead_worker = new std::thread(run, std::move(first), std::move(list_more));
    } catch (const std::system_error &) {
        // No worker: every load reads its own file, as without one.
        std::lock_guard<std::mutex> hold(ahead_lock);
        ahead_running = false;
    }
}

bool texture_ahead_take(const char *name, unsigned char **pixels, int *width, int *height, int *channels,
                        int *upload_width, int *upload_height) {
    if (!name) return false;
    std::unique_lock<std::mutex> hold(ahead_lock);
    if (!ahead_running) return false;
    for (;;) {
        AheadImage *found = nullptr;
        auto listed = ahead_names.find(name);
        if (listed != ahead_names.end() && listed->second.first_waiting != no_image)
            found = &ahead_images[listed->second.first_waiting];
        // Taking the first waiting one of its name makes the next one first.
        auto take = [&] {
            found->taken = true;
            listed->second.first_waiting = found->next_same;
        };
        if (found && !found->started) {
            // Not begun: reading it here is sooner than waiting for those
            // before it.
            take();
            return false;
        }
        if (found && found->done) {
            take();
            if (!found->ok) return false;
            *pixels = found->pixels;
            *width = found->width;
            *height = found->height;
            *channels = found->channels;
            *upload_width = found->upload_width;
            *upload_height = found->upload_height;
            found->pixels = nullptr;
            return true;
        }
        if (!found && ahead_listed) return false;
        ahead_changed.wait(hold);
    }
}

void texture_ahead_release(unsigned char *pixels) {
    if (!pixels) return;
    {
        std::lock_guard<std::mutex> hold(ahead_lock);
        if (ahead_running && !ahead_stopping && ahead_worker) {
            ahead_spent.push_back(pixels);
            pixels = nullptr;
        }
    }
    if (!pixels) {
        ahead_changed.notify_all();
        return;
    }
    free(pixels);
}

void texture_ahead_add(const std::vector<std::string> &names) {
    {
        std::lock_guard<std::mutex> hold(ahead_lock);
        if (!ahead_running || ahead_stopping || !ahead_worker) return;
        for (const std::string &name : names) {
            // Only what the loads themselves would open: an "@" name inside
            // the data folders, each once.
            if (name.size() < 2 || name[0] != '@' || !datafile_name_is_safe(name.c_str())) continue;
            if (ahead_names.count(name)) continue;
            list_image(name);
        }
    }
    ahead_changed.notify_all();
}

void texture_ahead_end() {
    if (!ahead_worker) return;
    {
        std::lock_guard<std::mutex> hold(ahead_lock);
        ahead_stopping = true;
    }
    ahead_changed.notify_all();
    ahead_worker->join();
    delete ahead_worker;
    ahead_worker = nullptr;
    std::vector<unsigned char *> unused;
    {
        std::lock_guard<std::mutex> hold(ahead_lock);
        unused.swap(ahead_spent);
        for (AheadImage &image : ahead_images)
            if (image.pixels) unused.push_back(image.pixels);
        ahead_images.clear();
        ahead_names.clear();
    }
    // Freed beside the main thread, which goes on to the race.
    try {
        std::thread([](std::vector<unsigned char *> pictures) {
            for (unsigned char *pixels : pictures) free(pixels);
        }, std::move(unused)).detach();
    } catch (const std::system_error &) {
        for (unsigned char *pixels : unused) free(pixels);
    }
    std::lock_guard<std::mutex> hold(ahead_lock);
    ahead_running = false;
    ahead_listed = false;
    ahead_stopping = false;
}
