// ".shp" loading, the template cache and instances.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/datafile.h"
#include "sim/collision_shape.h"
#include "support/test_env.h"

namespace {

// Writes the text under a directory made on the first call and shared by later ones, and returns
// the full path. Reusing a name replaces the file, which ClearedCacheReadsTheFileAgain depends on.
// The check is an EXPECT because gtest's ASSERT macros need a function returning void.
std::string shape_file(const char *name, const std::string &text) {
    static std::string dir = test_make_dir("shapes");
    std::string path = dir + "/" + name;
    EXPECT_TRUE(test_write_file(path, text));
    return path;
}

}  // namespace

TEST(CollisionShape, LoadsSpheresAndBoundingRadius) {
    // The text is a count, then seven numbers for each sphere: centre x, y, z, radius, mu, kp, kd.
    // Tabs and runs of spaces separate them as well as single blanks do.
    std::string path = shape_file("two.shp", "2\n0 -0.4 -0.2 0.6 0.5 5000 500\n\t1 2 2   0.5 0.25 4000 400\n");
    const CollisionShape *s = shape_load(path.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->count, 2);
    EXPECT_STREQ(shape_get_name(s), path.c_str());
    EXPECT_FLOAT_EQ(s->spheres[0].centre[1], -0.4f);
    EXPECT_FLOAT_EQ(s->spheres[1].radius, 0.5f);
    EXPECT_FLOAT_EQ(s->spheres[1].mu, 0.25f);
    EXPECT_FLOAT_EQ(s->spheres[1].kp, 4000);
    EXPECT_FLOAT_EQ(s->spheres[1].kd, 400);
    // The bounding radius is the largest centre distance plus sphere radius. The first sphere
    // reaches only about 0.447 + 0.6 = 1.047, so the second one decides.
    EXPECT_FLOAT_EQ(shape_get_radius(s), 3.5f);  // |(1, 2, 2)| + 0.5
    // A null template_shape marks a template; an instance points to the template it was made from.
    EXPECT_EQ(s->template_shape, nullptr);
}

TEST(CollisionShape, DamagedFilesGiveNoShape) {
    struct Case {
        const char *what, *text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"not a number", "abc\n"},
        {"negative count", "-1\n"},
        {"huge count", "2147483647\n0 0 0 1 1 1 1\n"},
        {"count past the limit", "5000\n0 0 0 1 1 1 1\n"},
        {"ends inside a sphere", "2\n0 0 0 1 0.5 5000 500\n1 1\n"},
        {"ends inside the rates", "1\n0 0 0 1 0.5 5000\n"},
        {"a word for a centre", "1\n0 x 0 1 0.5 5000 500\n"},
        {"too few spheres", "3\n0 0 0 1 0.5 5000 500\n"},
        // Contacts this deep throw a body hard enough to abort the physics.
        {"a radius past any track", "1\n0 0 0 1e30 0.5 5000 500\n"},
        {"a centre past any track", "2\n0 0 0 1 0.5 5000 500\n0 -2e5 0 1 0.5 5000 500\n"},
    };
    for (const Case &c : cases) {
        // The case's label goes into the file name, so each case has its own path and cannot be
        // answered by another's cache entry.
        std::string path = shape_file((std::string("bad_") + c.what).c_str(), c.text);
        EXPECT_EQ(shape_load(path.c_str()), nullptr) << c.what;
        // Creating an instance has to fail the same way as loading, with a null the caller can
        // test for.
        EXPECT_EQ(shape_instance_create(path.c_str()), nullptr) << c.what;
    }
    EXPECT_EQ(shape_load("no/such/file.shp"), nullptr);
    EXPECT_EQ(shape_load(nullptr), nullptr);
}

TEST(CollisionShape, UnusableValuesAreMended) {
    // Rates of 0 would make every contact of the sphere infinitely soft; a
    // negative radius and friction mean none.
    std::string path = shape_file("mend.shp", "3\n0 0 0 0.5 0.5 0 0\n0 1 0 -2 -1 -5 -7\n0 0 0 0.25 0.5 3000 300\n");
    const CollisionShape *s = shape_load(path.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->spheres[0].kp, shape_default_kp);
    EXPECT_EQ(s->spheres[0].kd, shape_default_kd);
    // The mended radius also feeds the bounding radius below. This sphere's centre is 1 from the
    // origin, so it reaches 1 + 0 = 1, the largest of the three; with -2 left in, it would give -1
    // and the first sphere's 0.5 would win.
    EXPECT_EQ(s->spheres[1].radius, 0);
    EXPECT_EQ(s->spheres[1].mu, 0);
    EXPECT_EQ(s->spheres[1].kp, shape_default_kp);
    EXPECT_EQ(s->spheres[1].kd, shape_default_kd);
    EXPECT_EQ(s->spheres[2].kp, 3000);  // good values are kept
    EXPECT_FLOAT_EQ(shape_get_radius(s), 1.0f);
}

TEST(CollisionShape, EmptyShapeLoads) {
    std::string path = shape_file("empty.shp", "0\n");
    const CollisionShape *s = shape_load(path.c_str());
    // A count of 0 is a valid shape with no spheres, unlike a file with no text at all, which
    // gives null in DamagedFilesGiveNoShape.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->count, 0);
    EXPECT_EQ(shape_get_radius(s), 0);
}

TEST(CollisionShape, CacheSharesOneTemplateByExactName) {
    std::string path = shape_file("cached.shp", "1\n0 0 0 1 0.5 5000 500\n");
    CollisionShape *a = shape_instance_create(path.c_str());
    ASSERT_NE(a, nullptr);
    // The file is read once: with it gone a second instance still comes.
    std::remove(path.c_str());
    CollisionShape *b = shape_instance_create(path.c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->template_shape, b->template_shape);
    EXPECT_NE(a->spheres, b->spheres);
    // The spheres follow the header directly in the same block, which is why a single free per
    // instance is enough. The shared template is not part of that block and must not be freed with
    // it.
    EXPECT_EQ(a->spheres, reinterpret_cast<CollisionSphere *>(a + 1));
    EXPECT_STREQ(shape_get_name(b), path.c_str());
    EXPECT_NE(shape_get_name(a), shape_get_name(b));  // each block holds its own name
    free(a);
    free(b);

    // Names differing only in case are different shapes.
    std::string lower = shape_file("case.shp", "1\n0 0 0 1 0.5 5000 500\n");
    // This needs a file system that tells upper from lower case; otherwise this write would
    // replace case.shp and both names would load two spheres.
    std::string upper = shape_file("CASE.shp", "2\n0 0 0 1 0.5 5000 500\n0 0 0 1 0.5 5000 500\n");
    ASSERT_NE(shape_load(lower.c_str()), nullptr);
    ASSERT_NE(shape_load(upper.c_str()), nullptr);
    // Both names are already cached by now, so a lookup that ignored case would give the same
    // count for both.
    EXPECT_EQ(shape_load(lower.c_str())->count, 1);
    EXPECT_EQ(shape_load(upper.c_str())->count, 2);

    // A failed load is not cached: the file is tried again next time.
    std::string late = test_temp_root() + "/late.shp";
    // The path is built by hand because shape_file would create the file at once, and this first
    // load has to find nothing.
    EXPECT_EQ(shape_load(late.c_str()), nullptr);
    ASSERT_TRUE(test_write_file(late, "1\n0 0 0 1 0.5 5000 500\n"));
    EXPECT_NE(shape_load(late.c_str()), nullptr);
}

TEST(CollisionShape, PlacingAnInstanceKeepsTheTemplate) {
    std::string path = shape_file("place.shp", "1\n1 0 0 0.5 0.5 5000 500\n");
    CollisionShape *s = shape_instance_create(path.c_str());
    ASSERT_NE(s, nullptr);
    // A quarter turn about y takes +x to -z.
    const float rot[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    const float pos[3] = {10, 2, 3};
    for (int round = 0; round < 2; round++) {  // placing twice gives the same answer
        // The matrix is stored by rows: centre (1, 0, 0) turns to (0, 0, -1), and adding pos gives
        // (10, 2, 2). Each placing starts from the template's centres. Starting from the
        // instance's own would turn (10, 2, 2) into (2, 2, -10) on the second round and end at
        // (12, 4, -7).
        ASSERT_EQ(shape_place(s, pos, rot), 1);
        EXPECT_FLOAT_EQ(s->spheres[0].centre[0], 10);
        EXPECT_FLOAT_EQ(s->spheres[0].centre[1], 2);
        EXPECT_FLOAT_EQ(s->spheres[0].centre[2], 2);
    }
    EXPECT_FLOAT_EQ(s->template_shape->spheres[0].centre[0], 1);
    // A template is never overwritten.
    EXPECT_EQ(shape_place(const_cast<CollisionShape *>(s->template_shape), pos, rot), 0);
    free(s);
}

TEST(CollisionShape, DefaultDataShapesLoad) {
    // The staged base archive holds every shape a bike, its rider and the
    // starting gate use.
    const char *old_home = getenv("KS_HOME");
    // The value is copied because the pointer from getenv may no longer hold it once setenv has
    // changed the variable.
    std::string saved = old_home ? old_home : "";
    setenv("KS_HOME", test_stage_dir(), 1);
    // The reset comes after the change of KS_HOME, here and at the end, so that data files are
    // looked up afresh under the new value.
    datafile_reset();
    struct Case {
        const char *name;
        int count;
    };
    const Case cases[] = {{"@generic_frame.shp", 3}, {"@generic_fork_upper.shp", 3}, {"@generic_fork_lower.shp", 1},
                          {"@generic_swingarm.shp", 1}, {"@front_wheel.shp", 8},      {"@rear_wheel.shp", 8},
                          {"@generic_rider.shp", 3},   {"@startgate.shp", 9}};
    for (const Case &c : cases) {
        const CollisionShape *s = shape_load(c.name);
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(s->count, c.count) << c.name;
        for (int i = 0; i < s->count; i++) {
            // Loading turns a negative radius into 0, so asking for more than 0 also catches a
            // sphere that had to be mended.
            EXPECT_GT(s->spheres[i].radius, 0) << c.name;
            EXPECT_GT(s->spheres[i].kp, 0) << c.name;
            EXPECT_GT(s->spheres[i].kd, 0) << c.name;
        }
    }
    // The tyre spheres sit on the tyre's centre circle.
    const CollisionShape *front = shape_load("@front_wheel.shp");
    ASSERT_NE(front, nullptr);
    for (int i = 0; i < front->count; i++) {
        const float *c = front->spheres[i].centre;
        EXPECT_NEAR(c[0], 0, 1e-6);
        // The wheel's axle runs along x, so the centres lie in the plane x = 0 and their distance
        // from the axle comes from y and z alone.
        EXPECT_NEAR(std::sqrt(c[1] * c[1] + c[2] * c[2]), 0.8333333, 1e-5);
    }
    setenv("KS_HOME", saved.c_str(), 1);
    datafile_reset();
}

TEST(CollisionShape, ClearedCacheReadsTheFileAgain) {
    std::string path = shape_file("changing.shp", "1\n0 0 0 1 0.5 5000 500\n");
    ASSERT_NE(shape_load(path.c_str()), nullptr);
    shape_file("changing.shp", "2\n0 0 0 1 0.5 5000 500\n0 1 0 1 0.5 5000 500\n");
    // The file already holds two spheres here, so a count of 1 can only come from the cached
    // template.
    EXPECT_EQ(shape_load(path.c_str())->count, 1);  // cached
    shape_cache_clear();
    // The shape is fetched anew after the clear; no pointer from an earlier load is used past that
    // point.
    const CollisionShape *again = shape_load(path.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->count, 2);
}
