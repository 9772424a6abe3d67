/*
 * Small text meshes are written to a scratch directory, loaded through mesh_file_load or
 * model_get, and checked for part lists, tangents, skinning, chrome coordinates, exported text,
 * caching and choice of detail level. Parts that come straight from mesh_file_load belong to the
 * test, which gives them to mesh_free_parts; models from model_get stay in the shared model_cache
 * and are not freed here. Tests share process-wide state such as gl_shaders_enabled,
 * model_generation, lod_scale and KS_HOME, so those that change it set it again before they end.
 * Draw counters and the console ring keep running between tests, so checks use a difference or the
 * newest line.
 */
#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/gl_caps.h"
#include "engine/model.h"
#include "engine/shared_state.h"
#include "engine/stream.h"
#include "support/gl_fixture.h"
#include "support/test_env.h"

namespace {

// The newest line sits one slot behind next. Adding message_ring_lines before the modulus keeps
// the index from going negative when next is 0: in a ring of 8 lines that gives slot 7.
std::string last_message() {
    int at = (message_ring.next + message_ring_lines - 1) % message_ring_lines;
    return message_ring.lines[at];
}

// The static makes the directory once, on the first call, and later calls share it. A second write
// under the same name therefore replaces the earlier file.
std::string mesh_dir() {
    static std::string dir = test_make_dir("meshes");
    return dir;
}

// EXPECT is used because gtest's ASSERT macros cannot return from a function that yields a value.
// After a failed write the path is still returned, and the caller's load then runs on whatever is
// there.
std::string write_mesh(const std::string &name, const std::string &text) {
    std::string path = mesh_dir() + "/" + name;
    EXPECT_TRUE(test_write_file(path, text));
    return path;
}

// One triangle in the xy plane: position, normal, u v per vertex, then indexes.
const char *triangle_body =
    "0 0 0  0 0 1  0 0\n"
    "1 0 0  0 0 1  1 0\n"
    "0 1 0  0 0 1  0 1\n"
    "0 1 2\n";

// The body is fixed at three vertices and one triangle, so the header has to end in "3 1"; with
// other counts the numbers after it would be read out of step.
std::string part(const char *header) { return std::string(header) + "\n" + triangle_body; }

// Follows next_part only, not next_lod, so other levels of detail are not counted. A null list
// counts as 0.
int count_parts(const Model *m) {
    int n = 0;
    for (; m; m = m->next_part) n++;
    return n;
}

// Compares addresses and does not look inside m, so it can be asked about a model that a purge has
// already released.
bool in_cache(const Model *m) {
    for (size_t i = 0; i < model_cache.count; i++)
        if (*grow_array_at<Model *>(&model_cache, i) == m) return true;
    return false;
}

// Mesa's software rasteriser keeps two small blocks from its first draw and
// unloads the module that holds them before the leak check runs, so the check
// cannot tell them from ours: draws in these tests are left out of it.
template <typename F> void draw(F body) {
#if defined(__SANITIZE_ADDRESS__)
    // Disabling and enabling nest, so the two calls must stay balanced. An ASSERT inside body
    // leaves only the lambda, and the enable below is still reached.
    __lsan_disable();
#endif
    body();
    // Has the driver finish the drawing before leak recording is switched on again; work put off
    // past that point would allocate where the check can see it.
    glFinish();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
}

// One origin and one rotation that leave vertices where they are, for tests in which placement
// does not matter. Both hold data for a single bone or object.
const float origin[3] = {0, 0, 0};
const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

}  // namespace

// Loading can compile a display list, which needs a current GL context, so tests that draw nothing
// use the GL fixture as well.
class ModelTest : public GlTest {};

TEST_F(ModelTest, FileFormsLoadAsWritten) {
    // Whether chrome is compiled follows the shader switch, which a test run
    // earlier in the same program may have left on.
    struct ShadersOff {
        // The member initialiser runs before the constructor body, so the old value is taken
        // before it is cleared. The destructor puts it back even when an ASSERT leaves the test
        // early.
        int saved = gl_shaders_enabled;
        ShadersOff() { gl_shaders_enabled = 0; }
        ~ShadersOff() { gl_shaders_enabled = saved; }
    } shaders_off;
    // The older headerless form: one part, shininess 32, white specular,
    // always a display list; v is stored as 1 - v.
    Model *old_form = mesh_file_load(write_mesh("old.ym", std::string("3 1\n") + triangle_body).c_str());
    ASSERT_NE(old_form, nullptr);
    EXPECT_EQ(count_parts(old_form), 1);
    EXPECT_EQ(old_form->shininess, 32);
    EXPECT_EQ(old_form->specular[3], 1.0f);
    EXPECT_NE(old_form->display_list, 0u);
    // Index 5 is v of the third vertex, written as 1 and stored as 1 - 1 = 0; index 1 is v of the
    // first, written as 0 and stored as 1.
    EXPECT_EQ(old_form->texcoords[5], 0.0f);
    EXPECT_EQ(old_form->texcoords[1], 1.0f);
    EXPECT_EQ(old_form->chrome, 0);
    mesh_free_parts(old_form);

    // Version 1: two plain parts and a chrome part, which comes last.
    std::string ym1 = "YM1\n" + part("32 1 0.5 0.5 0.5 3 1") + part("0 1 1 1 1 3 1") + part("-1 0.8 1 0.5 0.25 3 1");
    Model *m = mesh_file_load(write_mesh("ym1.ym", ym1).c_str());
    ASSERT_NE(m, nullptr);
    // An ASSERT, because the next lines follow two next_part links that exist only if there are
    // three parts.
    ASSERT_EQ(count_parts(m), 3);
    EXPECT_EQ(model_has_chrome(m), 1);
    Model *chrome = m->next_part->next_part;
    EXPECT_EQ(chrome->chrome, 1);
    EXPECT_FLOAT_EQ(chrome->specular[3], 0.8f);
    EXPECT_EQ(chrome->display_list, 0u) << "chrome rewrites its coordinates without shaders";
    EXPECT_FLOAT_EQ(m->specular[3], 1.0f);
    EXPECT_NE(m->display_list, 0u);

    // The two draw calls share the part list between them: the plain one takes two parts of 3
    // vertices and 1 triangle, 6 and 2 in all, and the chrome one takes the remaining 3 vertices.
    int v0 = model_stat_vertices, t0 = model_stat_triangles;
    draw([&] { model_draw_plain(m, origin, origin, identity); });
    EXPECT_EQ(model_stat_vertices - v0, 6);
    EXPECT_EQ(model_stat_triangles - t0, 2);
    v0 = model_stat_vertices;
    draw([&] { model_draw_chrome_plain(m, origin, origin, identity); });
    EXPECT_EQ(model_stat_vertices - v0, 3);
    mesh_free_parts(m);

    // Version 2: bone weights normalised, zero sums shared out evenly.
    std::string ym2 =
        "YM2 2 skeleton_name\n"
        "16 1 1 1 1 2 0\n"
        "0 0 0  0 1 0  0 0  3 1\n"
        "1 0 0  0 1 0  1 0  0 0\n";
    Model *skinned = mesh_file_load(write_mesh("ym2.ym", ym2).c_str());
    ASSERT_NE(skinned, nullptr);
    EXPECT_EQ(skinned->bone_count, 2);
    EXPECT_FLOAT_EQ(skinned->weights[0], 0.75f);
    EXPECT_FLOAT_EQ(skinned->weights[1], 0.25f);
    EXPECT_FLOAT_EQ(skinned->weights[2], 0.5f);
    EXPECT_FLOAT_EQ(skinned->weights[3], 0.5f);
    EXPECT_EQ(skinned->display_list, 0u) << "skinned parts change every frame";
    // Two vertices take 6 floats of live positions, and the rest pose starts after them. Index 6 +
    // 3 is thus the rest x of the second vertex, written as 1.
    EXPECT_EQ(skinned->positions[6 + 3], 1.0f) << "rest copy follows the positions";
    mesh_free_parts(skinned);
}

TEST_F(ModelTest, DamagedAndOversizedFilesAreRefused) {
    // counts_message separates the two kinds of refusal: true where the counts themselves are
    // rejected with a console line, false where the load fails for another reason and that line
    // must not appear.
    struct Case { const char *what; std::string text; bool counts_message; };
    const Case cases[] = {
        {"negative vertex count", "YM1\n0 1 1 1 1 -3 1\n", true},
        {"huge vertex count", "YM1\n0 1 1 1 1 2000000000 1\n", true},
        {"huge triangle count", "YM1\n0 1 1 1 1 3 2000000000\n", true},
        {"negative triangle count", "YM1\n0 1 1 1 1 3 -1\n", true},
        {"huge bone count", "YM2 100000000 s\n" + part("0 1 1 1 1 3 1"), true},
        {"negative bone count", "YM2 -2 s\n" + part("0 1 1 1 1 3 1"), true},
        {"old form with a negative count", "-5 1\n", true},
        {"old form with a huge count", "3 1999999999\n", true},
        {"index outside the part", "YM1\n0 1 1 1 1 3 1\n0 0 0 0 0 1 0 0 1 0 0 0 0 1 1 0 0 1 0 0 0 1 0 1 0 1 3\n", false},
        {"short vertex data", "YM1\n0 1 1 1 1 3 1\n0 0 0 0 0 1\n", false},
        {"unknown version", "YM3\n" + part("0 1 1 1 1 3 1"), false},
        {"version 2 without a skeleton", "YM2 1", false},
        {"no parts", "YM1\n", false},
        {"empty file", "", false},
        {"text", "hello", false},
    };
    for (const Case &c : cases) {
        // Puts a neutral line at the head of the ring, so a refusal left by the previous case
        // cannot be taken for this one's.
        console_message("-- mark --");
        // One file name is rewritten for each case. Loading goes through mesh_file_load rather
        // than the cached model_get, so each case is read from its own text.
        std::string path = write_mesh("bad.ym", c.text);
        EXPECT_EQ(mesh_file_load(path.c_str()), nullptr) << c.what;
        // A backward search that starts at position 0 can match only there, which makes this a
        // prefix test. Comparing with counts_message also fails a case that prints the line
        // unexpectedly.
        EXPECT_EQ(last_message().rfind("Mesh counts refused", 0) == 0, c.counts_message) << c.what;
    }
    EXPECT_EQ(model_get((mesh_dir() + "/none.ym").c_str()), nullptr);
}

TEST_F(ModelTest, DegenerateTextureCoordinatesGiveFiniteTangents) {
    // The three vertices share one texture coordinate, so the texture edges are zero and give no
    // direction; a plain division by their area would yield NaN or infinity. The face edges from
    // the first vertex are (1,0,0) and (0,3,0), so the longer one normalises to (0,1,0).
    std::string text = "YM1\n0 1 1 1 1 3 1\n"
                       "0 0 0  0 0 1  0.5 0.5\n"
                       "1 0 0  0 0 1  0.5 0.5\n"
                       "0 3 0  0 0 1  0.5 0.5\n"
                       "0 1 2\n";
    Model *m = mesh_file_load(write_mesh("flat.ym", text).c_str());
    ASSERT_NE(m, nullptr);
    for (int v = 0; v < 3; v++) {
        const float *t = m->tangents + 3 * v;
        EXPECT_TRUE(std::isfinite(t[0]) && std::isfinite(t[1]) && std::isfinite(t[2]));
        EXPECT_NEAR(t[1], 1.0f, 1e-5) << "along the longer edge, normalised";
    }
    mesh_free_parts(m);

}

// The tangent's sign follows the handedness of the texture against the face.
// With v stored as 1 - v, the plain triangle's tangent points along -x; a
// texture mirrored in u keeps it there, a face wound the other way turns it.
TEST_F(ModelTest, TangentSignFollowsTheFaceAndTheTexture) {
    struct Case {
        const char *what;
        const char *body;
        float x;
    };
    // The expected signs are those of edge1 * dv2 - edge2 * dv1, with no division by the
    // determinant. In the first row the stored v are 1, 1, 0, so dv1 = 0 and dv2 = -1, and (1,0,0)
    // * -1 points along -x. Swapping the last two indexes exchanges the edges and flips the
    // result.
    const Case cases[] = {
        {"u along +x", "0 0 0  0 0 1  0 0\n1 0 0  0 0 1  1 0\n0 1 0  0 0 1  0 1\n0 1 2\n", -1.0f},
        {"u mirrored", "0 0 0  0 0 1  1 0\n1 0 0  0 0 1  0 0\n0 1 0  0 0 1  1 1\n0 1 2\n", -1.0f},
        {"wound the other way", "0 0 0  0 0 1  0 0\n1 0 0  0 0 1  1 0\n0 1 0  0 0 1  0 1\n0 2 1\n", 1.0f},
    };
    for (const Case &c : cases) {
        Model *m = mesh_file_load(write_mesh("tangent.ym", std::string("YM1\n0 1 1 1 1 3 1\n") + c.body).c_str());
        ASSERT_NE(m, nullptr) << c.what;
        // One face holds all three vertices, so they must agree on its tangent.
        for (int v = 0; v < 3; v++) {
            EXPECT_NEAR(m->tangents[3 * v], c.x, 1e-5) << c.what << " vertex " << v;
            EXPECT_NEAR(m->tangents[3 * v + 1], 0.0f, 1e-5) << c.what;
        }
        mesh_free_parts(m);
    }
}

TEST_F(ModelTest, SkinningMovesVerticesWithTheirBone) {
    // A single vertex at (2,0,0) with normal (1,0,0), tied to the one bone with full weight, so
    // the result is that bone's motion alone.
    std::string text = "YM2 1 s\n16 1 1 1 1 1 0\n2 0 0  1 0 0  0 0  1\n";
    Model *m = mesh_file_load(write_mesh("bone.ym", text).c_str());
    ASSERT_NE(m, nullptr);
    // A quarter turn about y that takes x to -z; the bone at (1,0,0) has
    // moved to (0,5,0).
    const float bone_origin[3] = {1, 0, 0}, bone_position[3] = {0, 5, 0};
    // Each row is the image of one axis: the first, for x, is (0,0,-1). Read by columns, the same
    // numbers would send x to +z.
    const float turn[9] = {0, 0, -1, 0, 1, 0, 1, 0, 0};
    // The vertex relative to the bone is (2,0,0) - (1,0,0) = (1,0,0), the turn makes it (0,0,-1),
    // and the bone's new position (0,5,0) brings it to (0,5,-1). The normal is turned but not
    // moved.
    mesh_skin_part(m, bone_origin, bone_position, turn, 1);
    EXPECT_NEAR(m->positions[0], 0.0f, 1e-6);
    EXPECT_NEAR(m->positions[1], 5.0f, 1e-6);
    EXPECT_NEAR(m->positions[2], -1.0f, 1e-6);
    EXPECT_NEAR(m->normals[2], -1.0f, 1e-6);
    // The rest pose is kept, so skinning again gives the same answer.
    mesh_skin_part(m, bone_origin, bone_position, turn, 1);
    EXPECT_NEAR(m->positions[2], -1.0f, 1e-6);
    // A bone count that does not match the part leaves it alone.
    mesh_skin_part(m, origin, origin, identity, 2);
    EXPECT_NEAR(m->positions[1], 5.0f, 1e-6);
    mesh_free_parts(m);
}

TEST_F(ModelTest, ChromeCoordinatesMapTheReflection) {
    // Two vertices at one point, with normals +y and +x, let one chrome part serve both views: the
    // first vertex is checked from above, the second from the side.
    std::string text = "YM1\n-1 1 1 1 1 2 0\n0 0 0  0 1 0  0 0\n0 0 0  1 0 0  0 0\n";
    Model *m = mesh_file_load(write_mesh("chrome.ym", text).c_str());
    ASSERT_NE(m, nullptr);
    const float above[3] = {0, 10, 0};
    mesh_chrome_texcoords(m, above, origin, identity);
    // Looking down on an upward normal reflects straight up: the map's centre.
    EXPECT_NEAR(m->texcoords[0], 0.5f, 1e-6);
    EXPECT_NEAR(m->texcoords[1], 0.5f, 1e-6);
    const float side[3] = {-10, 0, 0};
    mesh_chrome_texcoords(m, side, origin, identity);
    // Looking along +x at a +x normal reflects to -x, a quarter turn from up.
    EXPECT_NEAR(m->texcoords[2], 0.25f, 1e-6);
    EXPECT_NEAR(m->texcoords[3], 0.5f, 1e-6);
    mesh_free_parts(m);
}

TEST_F(ModelTest, PovExportOfOneTriangle) {
    Model *m = mesh_file_load(write_mesh("pov.ym", "YM1\n" + part("0 1 1 1 1 3 1")).c_str());
    ASSERT_NE(m, nullptr);
    std::string path = mesh_dir() + "/out.pov";
    Stream *s = stream_new(path.c_str(), "wb");
    ASSERT_NE(s, nullptr);
    mesh_export_pov(m, s);
    // The stream is closed before the file is read back, because buffered output need not have
    // reached the file until then.
    stream_delete(s);
    // The whole text is compared, so separators count too: a comma follows each vector but the
    // last in its block. The uv pairs carry the stored 1 - v, so the file's "0 0" is exported as
    // 0, 1.
    EXPECT_EQ(test_read_file(path),
              "mesh2 {\n"
              "\tvertex_vectors {\n\t\t3\n"
              "\t\t<0.000000,0.000000,0.000000>,\n\t\t<1.000000,0.000000,0.000000>,\n"
              "\t\t<0.000000,1.000000,0.000000>\n\t}\n"
              "\tnormal_vectors {\n\t\t3\n"
              "\t\t<0.000000,0.000000,1.000000>,\n\t\t<0.000000,0.000000,1.000000>,\n"
              "\t\t<0.000000,0.000000,1.000000>\n\t}\n"
              "\tuv_vectors {\n\t\t3\n"
              "\t\t<0.000000,1.000000>,\n\t\t<1.000000,1.000000>,\n\t\t<0.000000,0.000000>\n\t}\n"
              "\tface_indices {\n\t\t1\n"
              "\t\t<0,1,2>\n\t}\n"
              "}\n");
    mesh_free_parts(m);
}

TEST_F(ModelTest, CacheMatchesNamesAndPurgesOlderGenerations) {
    int saved = model_generation;
    model_generation = 0;
    std::string start_path = write_mesh("Start.ym", "YM1\n" + part("0 1 1 1 1 3 1"));
    Model *start = model_get(start_path.c_str());
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(model_get(start_path.c_str()), start);
    // Only Start.ym was written, and this name differs from it in case alone. The lookup has to
    // return the model already cached, warn with the name asked for, and leave the model's own
    // name as first spelled.
    std::string lower = mesh_dir() + "/start.ym";
    EXPECT_EQ(model_get(lower.c_str()), start);
    EXPECT_EQ(last_message(), "Warning: case mismatch on '" + lower + "'");
    EXPECT_STREQ(mesh_get_name(start), start_path.c_str());

    // Two models enter the cache in generation 1. Asking for one again in generation 2 renews it,
    // so the purge separates them by last use and not by time of loading.
    model_generation = 1;
    Model *old_model = model_get(write_mesh("old_gen.ym", "YM1\n" + part("0 1 1 1 1 3 1")).c_str());
    std::string used_path = write_mesh("used_gen.ym", "YM1\n" + part("0 1 1 1 1 3 1"));
    Model *used = model_get(used_path.c_str());
    ASSERT_TRUE(old_model && used);
    model_generation = 2;
    EXPECT_EQ(model_get(used_path.c_str()), used);
    model_cache_purge();
    // The purged pointer is only compared from here on, not followed.
    EXPECT_FALSE(in_cache(old_model));
    EXPECT_TRUE(in_cache(used));
    EXPECT_TRUE(in_cache(start)) << "generation 0 survives while not asked for again";
    // Does not go back to a generation used above, where models loaded here could pass for current
    // ones: a saved 0 becomes 3, while a saved 5 is kept.
    model_generation = saved > 2 ? saved : 3;
}

TEST_F(ModelTest, LevelsOfDetailComeFromDataFileNames) {
    // KS_HOME must be set by now, as a std::string cannot be built from null.
    std::string home = getenv("KS_HOME");
    std::string mesh = "YM1\n" + part("0 1 1 1 1 3 1");
    ASSERT_TRUE(test_write_file(home + "/lodbike.ym", mesh));
    // This level has two parts and the others one, so the vertex count of a draw tells which was
    // chosen. The lodx file has no level number and lodbikes has another stem, so neither may join
    // the chain.
    ASSERT_TRUE(test_write_file(home + "/lodbike_lod1.ym", mesh + part("0 1 1 1 1 3 1")));
    ASSERT_TRUE(test_write_file(home + "/lodbike_lod3.ym", mesh));
    ASSERT_TRUE(test_write_file(home + "/lodbike_lodx.ym", mesh));
    ASSERT_TRUE(test_write_file(home + "/lodbikes_lod2.ym", mesh));
    // The files were just added to the data directory, so what was known of its contents is
    // dropped before the lookup.
    datafile_reset();
    Model *m = model_get("@lodbike.ym");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->next_lod, nullptr);
    // The number in the name is a power of two: lod1 gives 2 and lod3 gives 8. The gap at lod2 is
    // simply passed over.
    EXPECT_EQ(m->next_lod->lod_distance, 2.0f);
    ASSERT_NE(m->next_lod->next_lod, nullptr);
    EXPECT_EQ(m->next_lod->next_lod->lod_distance, 8.0f);
    EXPECT_EQ(m->next_lod->next_lod->next_lod, nullptr);

    float saved_scale = lod_scale, saved_bias = lod_bias;
    lod_scale = 1;
    lod_bias = 0;
    camera_position[0] = camera_position[1] = camera_position[2] = 0;
    // Distances 1, 5 and 9 from the camera at zero, against limits 2 and 8: below both, between
    // them, beyond both. The last lies along z, so a distance taken from x alone would fail.
    const float near_pos[3] = {1, 0, 0}, mid[3] = {5, 0, 0}, far_pos[3] = {0, 0, 9};
    EXPECT_EQ(model_choose_lod(m, near_pos), m);
    EXPECT_EQ(model_choose_lod(m, mid), m->next_lod);
    EXPECT_EQ(model_choose_lod(m, far_pos), m->next_lod->next_lod);
    int v0 = model_stat_vertices;
    draw([&] { model_draw_plain(m, origin, mid, identity); });
    EXPECT_EQ(model_stat_vertices - v0, 6) << "the two-part level of distance 2 is drawn";
    lod_bias = 2;  // a bias that reaches the level's distance takes it at once
    EXPECT_EQ(model_choose_lod(m, near_pos), m->next_lod);
    lod_scale = saved_scale;
    lod_bias = saved_bias;
}

TEST_F(ModelTest, EveryStagedMeshLoads) {
    // Copied into a string, since the pointer from getenv may not outlive the setenv below.
    std::string saved = getenv("KS_HOME");
    setenv("KS_HOME", test_stage_dir(), 1);
    datafile_reset();
    int meshes = 0;
    // The list may be null and otherwise ends with a null entry; both stop the loop.
    for (const char *const *name = datafiles_list(); name && *name; name++) {
        size_t n = strlen(*name);
        // The length test comes first, because stepping back three characters from the end of a
        // shorter name would leave the string.
        if (n < 3 || strcmp(*name + n - 3, ".ym") != 0) continue;
        Model *m = mesh_file_load(("@" + std::string(*name)).c_str());
        EXPECT_NE(m, nullptr) << *name;
        if (m) {
            EXPECT_GT(m->triangle_count, 0) << *name;
        }
        mesh_free_parts(m);
        meshes++;
    }
    setenv("KS_HOME", saved.c_str(), 1);
    // Comes after KS_HOME is put back, so that later tests look up data files in their own
    // directory again.
    datafile_reset();
    // Without this an empty list would pass, having loaded nothing.
    EXPECT_GT(meshes, 0);
}
