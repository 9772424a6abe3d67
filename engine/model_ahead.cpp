#include "engine/model_ahead.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/model.h"

namespace {

struct AheadMesh {
    std::string name;
    Model *parts = nullptr;
    bool started = false, done = false, taken = false;
};

std::mutex ahead_lock;
std::condition_variable ahead_changed;
std::vector<AheadMesh> ahead_meshes;
bool ahead_running = false;
bool ahead_stopping = false;
// Held by pointer: a static thread object still joinable at exit would end
// the program instead.
std::thread *ahead_worker = nullptr;

// Only what the loaders themselves would open: an "@" name inside the data
// folders, each once.
void add_locked(const std::string &name) {
    if (name.size() < 2 || name[0] != '@' || !datafile_name_is_safe(name.c_str())) return;
    for (const AheadMesh &mesh : ahead_meshes)
        if (mesh.name == name) return;
    AheadMesh mesh;
    mesh.name = name;
    ahead_meshes.push_back(std::move(mesh));
}

void run(std::function<void(std::vector<std::string> &)> list) {
    int said = 0;
    console_held_count = &said;
    std::vector<std::string> first;
    if (list) list(first);
    model_ahead_add(first);
    for (size_t i = 0;; i++) {
        std::string name;
        {
            std::unique_lock<std::mutex> hold(ahead_lock);
            // Idle until more names come or the worker is stopped.
            ahead_changed.wait(hold, [i] { return ahead_stopping || i < ahead_meshes.size(); });
            if (ahead_stopping) break;
            // One the main thread has come to first it reads itself.
            if (ahead_meshes[i].taken) continue;
            ahead_meshes[i].started = true;
            name = ahead_meshes[i].name;
        }
        said = 0;
        Model *parts = mesh_file_parse(name.c_str());
        // Anything the reader would have said goes to the main thread's own
        // load of that name, in its place among the other messages.
        if (said) {
            mesh_free_parts(parts);
            parts = nullptr;
        }
        std::vector<MeshLodLevel> levels;
        if (parts) mesh_lod_levels(name.c_str(), levels);
        {
            std::lock_guard<std::mutex> hold(ahead_lock);
            ahead_meshes[i].parts = parts;
            ahead_meshes[i].done = true;
            // A mesh's levels are asked for straight after it.
            for (const MeshLodLevel &level : levels) add_locked(level.name);
        }
        ahead_changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> hold(ahead_lock);
        for (AheadMesh &mesh : ahead_meshes) mesh.done = true;
    }
    ahead_changed.notify_all();
    console_held_count = nullptr;
}

}  // namespace

void model_ahead_start(std::function<void(std::vector<std::string> &)> list) {
    if (ahead_worker) return;
    // The worker only reads the index and the folder list: both are built
    // here, once, not by two threads at once.
    dataindex_build();
    {
        std::lock_guard<std::mutex> hold(ahead_lock);
        ahead_running = true;
        ahead_stopping = false;
    }
    try {
        ahead_worker = new std::thread(run, std::move(list));
    } catch (const std::system_error &) {
        // No worker: every load reads its own file, as without one.
        std::lock_guard<std::mutex> hold(ahead_lock);
        ahead_running = false;
    }
}

void model_ahead_add(const std::vector<std::string> &names) {
    {
        std::lock_guard<std::mutex> hold(ahead_lock);
        if (!ahead_running || ahead_stopping) return;
        for (const std::string &name : names) add_locked(name);
    }
    ahead_changed.notify_all();
}

Model *model_ahead_take(const char *name) {
    if (!name) return nullptr;
    std::unique_lock<std::mutex> hold(ahead_lock);
    if (!ahead_running) return nullptr;
    for (;;) {
        AheadMesh *found = nullptr;
        for (AheadMesh &mesh : ahead_meshes)
            if (!mesh.taken && mesh.name == name) {
                found = &mesh;
                break;
            }
        if (!found) return nullptr;
        if (!found->started || found->done) {
            // Not begun: reading it here is sooner than waiting for those
            // before it.
            found->taken = true;
            Model *parts = found->parts;
            found->parts = nullptr;
            return parts;
        }
        ahead_changed.wait(hold);
    }
}

void model_ahead_end() {
    if (!ahead_worker) return;
    {
        std::lock_guard<std::mutex> hold(ahead_lock);
        ahead_stopping = true;
    }
    ahead_changed.notify_all();
    ahead_worker->join();
    delete ahead_worker;
    ahead_worker = nullptr;
    std::lock_guard<std::mutex> hold(ahead_lock);
    for (AheadMesh &mesh : ahead_meshes) mesh_free_parts(mesh.parts);
    ahead_meshes.clear();
    ahead_running = false;
    ahead_stopping = false;
}
