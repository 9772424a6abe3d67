#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/model.h"
#include "engine/model_ahead.h"
#include "engine/stream.h"
#include "support/gl_fixture.h"
#include "support/test_env.h"

namespace {

// Everything a load made of a mesh, part by part (the arrays' bytes, whether
// it got a display list), and the lines it said with the folder taken out.
struct Loaded {
    std::vector<std::string> parts;
    std::vector<std::string> said;
};

template <class T> void add_bytes(std::string *out, const T *items, size_t count) {
    if (items) out->append(reinterpret_cast<const char *>(items), count * sizeof(T));
}

std::vector<std::string> said_since(int from, const std::string &folder) {
    std::vector<std::string> said;
    for (int at = from; at != message_ring.next; at = (at + 1) % message_ring_lines) {
        std::string line = message_ring.lines[at];
        size_t cut = line.find(folder);
        if (cut != std::string::npos) line.erase(cut, folder.size());
        said.push_back(line);
    }
    return said;
}

Loaded load(const std::string &folder, const char *file) {
    Loaded out;
    int from = message_ring.next;
    Model *head = mesh_file_load(("@" + folder + "/" + file).c_str());
    for (Model *m = head; m; m = m->next_part) {
        size_t copies = m->bone_count > 0 ? 2 : 1, v = size_t(m->vertex_count);
        std::string part = std::to_string(m->vertex_count) + " " + std::to_string(m->triangle_count) + " " +
                           std::to_string(m->bone_count) + " " + std::to_string(m->chrome) + " " +
                           (m->display_list ? "compiled " : "arrays ");
        add_bytes(&part, m->specular, 4);
        add_bytes(&part, &m->shininess, 1);
        add_bytes(&part, m->positions, v * 3 * copies);
        add_bytes(&part, m->normals, v * 3 * copies);
        add_bytes(&part, m->tangents, v * 3 * copies);
        add_bytes(&part, m->texcoords, v * 2);
        add_bytes(&part, m->weights, v * size_t(m->bone_count));
        add_bytes(&part, m->triangles, size_t(m->triangle_count) * 3);
        out.parts.push_back(part);
    }
    mesh_free_parts(head);
    out.said = said_since(from, folder);
    return out;
}

const char *const triangle =
    "0 0 0  0 0 1  0 0\n"
    "1 0 0  0 0 1  1 0\n"
    "0 1 0  0 0 1  0 1\n"
    "0 1 2\n";

// One folder of meshes of every form, and of the damaged and missing ones
// the worker must leave to the main thread.
void write_meshes(const std::string &dir) {
    std::string t = triangle;
    EXPECT_TRUE(test_write_file(dir + "/old.ym", "3 1\n" + t));
    EXPECT_TRUE(test_write_file(dir + "/parts.ym", "YM1\n32 1 1 1 1 3 1\n" + t + "-1 0.5 1 1 1 3 1\n" + t));
    EXPECT_TRUE(test_write_file(dir + "/skinned.ym", "YM2 2 @skeleton\n16 1 1 1 1 3 1\n"
                                                     "0 0 0 0 0 1 0 0 1 3\n1 0 0 0 0 1 1 0 2 2\n"
                                                     "0 1 0 0 0 1 0 1 0 0\n0 1 2\n"));
    EXPECT_TRUE(test_write_file(dir + "/refused.ym", "YM1\n32 1 1 1 1 99999999 1\n" + t));
    EXPECT_TRUE(test_write_file(dir + "/cut.ym", "YM1\n32 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n"));
    EXPECT_TRUE(test_write_file(dir + "/bike.ym", "YM1\n32 1 1 1 1 3 1\n" + t));
    EXPECT_TRUE(test_write_file(dir + "/bike_lod2.ym", "3 1\n" + t));
}

const char *const mesh_files[] = {"old.ym", "parts.ym", "skinned.ym", "refused.ym", "cut.ym", "missing.ym",
                                  "bike.ym", "bike_lod2.ym"};

// Every path opened off the main thread.
std::mutex opened_lock;
std::vector<std::string> opened_off_main;
std::thread::id main_thread;
void note_open(const char *path, const char *) {
    if (std::this_thread::get_id() == main_thread) return;
    std::lock_guard<std::mutex> hold(opened_lock);
    opened_off_main.push_back(path);
}

void wait_for_opens(size_t count) {
    for (int tries = 0; tries < 300; tries++) {
        {
            std::lock_guard<std::mutex> hold(opened_lock);
            if (opened_off_main.size() >= count) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

class ModelAhead : public GlTest {
protected:
    std::string home;
    void SetUp() override {
        GlTest::SetUp();
        std::string xdg = test_make_dir("model_ahead_xdg");
        home = xdg + "/Kestrune/";
        setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        setenv("KS_HOME", test_make_dir("model_ahead_second").c_str(), 1);
        main_thread = std::this_thread::get_id();
        opened_off_main.clear();
    }
    void write(const char *folder) {
        write_meshes(home + folder);
        datafile_reset();
    }
    void TearDown() override {
        model_ahead_end();
        stream_open_path_watch = nullptr;
        datafile_reset();
        GlTest::TearDown();
    }
};

}  // namespace

// Whatever the worker parsed, the mesh and every message are those of a load
// that read the file itself: display lists are made on the main thread
// alone, a mesh the worker would have warned about is read and warned about
// here, and a mesh's levels of detail are read ahead after it.
TEST_F(ModelAhead, AMeshReadAheadIsTheMeshTheLoadReads) {
    write("here");
    write("ahead");
    std::vector<Loaded> expected;
    for (const char *file : mesh_files) expected.push_back(load("here", file));
    ASSERT_EQ(expected[1].parts.size(), 2u);
    EXPECT_EQ(expected[2].parts.size(), 1u);
    EXPECT_TRUE(expected[3].parts.empty() && expected[4].parts.empty() && expected[5].parts.empty());
    ASSERT_EQ(expected[3].said.size(), 1u) << "the refused counts are said";

    stream_open_path_watch = note_open;
    int from = message_ring.next;
    model_ahead_start([](std::vector<std::string> &names) {
        for (const char *file : mesh_files)
            if (strcmp(file, "bike_lod2.ym") != 0) names.push_back(std::string("@ahead/") + file);
    });
    // The worker is waited for only on a mesh it has begun; give it time to
    // begin them all, as the window's opening does (seven files exist).
    wait_for_opens(7);
    for (size_t i = 0; i < sizeof mesh_files / sizeof *mesh_files; i++) {
        SCOPED_TRACE(mesh_files[i]);
        Loaded got = load("ahead", mesh_files[i]);
        EXPECT_TRUE(got.parts == expected[i].parts);
        EXPECT_EQ(got.said, expected[i].said);
    }
    model_ahead_end();
    std::vector<std::string> all_expected;
    for (const Loaded &e : expected) all_expected.insert(all_expected.end(), e.said.begin(), e.said.end());
    EXPECT_EQ(said_since(from, "ahead"), all_expected) << "nothing else said, on any thread";
    std::lock_guard<std::mutex> hold(opened_lock);
    bool level_read = false;
    for (const std::string &path : opened_off_main) level_read |= path.find("bike_lod2.ym") != std::string::npos;
    EXPECT_TRUE(level_read) << "the level of detail was read ahead";
}

// Names that would reach outside the data folders are never read by the
// worker, in any form; a name taken once, or never given, is read here, and
// an end with meshes nobody took frees them (the sanitizer build checks).
TEST_F(ModelAhead, NothingOutsideTheDataFoldersIsReadAndNamesNotTakenOnceAreReadHere) {
    write("inside");
    std::string outside = test_make_dir("model_ahead_outside");
    write_meshes(outside);
    stream_open_path_watch = note_open;
    model_ahead_start([outside](std::vector<std::string> &names) {
        names = {outside + "/old.ym", "@../../model_ahead_outside/old.ym", "@" + outside + "/old.ym",
                 "old.ym", "@inside/../../../model_ahead_outside/old.ym", "@", "@inside/old.ym",
                 "@inside/parts.ym", "@inside/skinned.ym"};
    });
    wait_for_opens(3);
    Model *first = model_ahead_take("@inside/old.ym");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->display_list, 0u) << "no GL off the main thread";
    mesh_free_parts(first);
    EXPECT_EQ(model_ahead_take("@inside/old.ym"), nullptr) << "taken once";
    EXPECT_EQ(model_ahead_take("@inside/other.ym"), nullptr) << "never given";
    for (const char *name : {"/old.ym", "@../../model_ahead_outside/old.ym", "old.ym"})
        EXPECT_EQ(model_ahead_take(name), nullptr) << name;
    model_ahead_end();  // skinned.ym was never taken
    EXPECT_EQ(model_ahead_take("@inside/skinned.ym"), nullptr);
    Loaded after = load("inside", "skinned.ym");
    EXPECT_EQ(after.parts.size(), 1u);
    for (const std::string &path : opened_off_main) EXPECT_TRUE(datafile_path_is_inside(path.c_str())) << path;
    EXPECT_FALSE(opened_off_main.empty());
}
