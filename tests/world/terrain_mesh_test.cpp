#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core.h"
#include "engine/gl_caps.h"
#include "engine/shared_state.h"
#include "support/gl_fixture.h"
#include "world/terrain.h"
#include "world/terrain_mesh.h"
#include "world/terrain_query.h"
#include "world_fixture.h"

using namespace world_fixture;

namespace {

// A drawn triangle by its grid vertices (x, z).
struct Triangle {
    int v[3][2];
};

struct Collected {
    std::vector<Triangle> triangles;
    std::vector<TerrainFan> fans;
};

void collect(void *user, const TerrainFan *fan) {
    Collected *c = static_cast<Collected *>(user);
    c->fans.push_back(*fan);
    for (int k = 1; k + 1 < fan->count; k++) {
        Triangle t;
        memcpy(t.v[0], fan->grid[0], sizeof t.v[0]);
        memcpy(t.v[1], fan->grid[k], sizeof t.v[1]);
        memcpy(t.v[2], fan->grid[k + 1], sizeof t.v[2]);
        c->triangles.push_back(t);
    }
}

Collected mesh_for(Terrain *t, const float position[3], const float direction[3]) {
    memcpy(t->view_position, position, sizeof t->view_position);
    memcpy(t->view_direction, direction, sizeof t->view_direction);
    Collected c;
    terrain_draw_to(t, collect, &c);
    return c;
}

typedef std::pair<int, int> Vertex;
typedef std::pair<Vertex, Vertex> Edge;

// What is wrong with a mesh, as counts: triangles of no area or turned over,
// directed edges drawn twice (overlap), and edges met by a vertex of another
// triangle in their middle (a T-junction, where cracks open).
struct MeshFaults {
    int degenerate = 0;
    int flipped = 0;
    int overlapping = 0;
    int t_junctions = 0;
    long long twice_area = 0;  // in grid cells, doubled
    std::string first;
};

MeshFaults check_mesh(const std::vector<Triangle> &triangles) {
    MeshFaults f;
    std::set<Vertex> vertices;
    std::map<Edge, int> directed;
    for (const Triangle &t : triangles) {
        long long ax = t.v[1][0] - t.v[0][0], az = t.v[1][1] - t.v[0][1];
        long long bx = t.v[2][0] - t.v[0][0], bz = t.v[2][1] - t.v[0][1];
        long long cross = ax * bz - az * bx;
        // Fans turn counter-clockwise seen from above: negative in (x, z).
        if (cross == 0) f.degenerate++;
        if (cross > 0) f.flipped++;
        f.twice_area += cross < 0 ? -cross : cross;
        for (int k = 0; k < 3; k++) {
            vertices.insert({t.v[k][0], t.v[k][1]});
            Edge e{{t.v[k][0], t.v[k][1]}, {t.v[(k + 1) % 3][0], t.v[(k + 1) % 3][1]}};
            if (++directed[e] == 2) {
                f.overlapping++;
                if (f.first.empty())
                    f.first = "overlap at " + std::to_string(e.first.first) + "," + std::to_string(e.first.second);
            }
        }
    }
    for (const auto &entry : directed) {
        const Edge &e = entry.first;
        if (directed.count({e.second, e.first})) continue;
        // An edge with no partner: no drawn vertex may lie inside it.
        int dx = e.second.first - e.first.first, dz = e.second.second - e.first.second;
        int steps = std::max(std::abs(dx), std::abs(dz));
        if (steps < 2 || (dx != 0 && dz != 0 && std::abs(dx) != std::abs(dz))) continue;
        for (int k = 1; k < steps; k++) {
            Vertex inside{e.first.first + dx / steps * k, e.first.second + dz / steps * k};
            if (vertices.count(inside)) {
                f.t_junctions++;
                if (f.first.empty())
                    f.first = "T-junction at " + std::to_string(inside.first) + "," + std::to_string(inside.second);
                break;
            }
        }
    }
    return f;
}

void expect_sound(const MeshFaults &f, const std::string &where) {
    EXPECT_EQ(f.degenerate, 0) << where;
    EXPECT_EQ(f.flipped, 0) << where;
    EXPECT_EQ(f.overlapping, 0) << where << " " << f.first;
    EXPECT_EQ(f.t_junctions, 0) << where << " " << f.first;
}

void rerun_error_pass(Terrain *t) {
    t->version++;
    ASSERT_EQ(terrain_error_pass(t, 2147483647), 1);
}

// The generated start track, loaded once for the whole suite.
class GeneratedTrackMesh : public GlTest {
protected:
    static Terrain terrain;
    static bool loaded;
    void SetUp() override {
        GlTest::SetUp();
        if (!loaded) {
            fresh_folders(true);
            gl_has_framebuffer_object = 1;
            gl_has_generate_mipmap = 1;
            terrain_reset(&terrain);
            track_data_begin();
            ASSERT_EQ(terrain_load(&terrain, "@rabbithill"), 1);
            loaded = true;
        }
        terrain.detail_threshold = terrain_detail_threshold;
    }
    static void TearDownTestSuite() {
        if (loaded) terrain_free(&terrain);
        if (loaded) track_data_end();
        loaded = false;
    }

    // A fixed ride around the field at rider height, looking ahead and a
    // little down, then a view from high above and one from outside a corner.
    std::vector<std::pair<std::vector<float>, std::vector<float>>> camera_path() const {
        std::vector<std::pair<std::vector<float>, std::vector<float>>> path;
        float size = terrain.track_size, centre = size / 2;
        for (int k = 0; k < 16; k++) {
            float a = float(k) * 0.3926991f;
            float r = size * (0.18f + 0.02f * float(k % 5));
            float x = centre + r * std::cos(a), z = centre + r * std::sin(a);
            float y = terrain_height_at(&terrain, x, z) + 5.0f;
            float dx = -std::sin(a), dz = std::cos(a);
            float len = std::sqrt(dx * dx + dz * dz + 0.04f);
            path.push_back({{x, y, z}, {dx / len, -0.2f / len, dz / len}});
        }
        path.push_back({{centre, terrain.max_height + 400, centre * 0.8f}, {0.0f, -0.9f, 0.4358899f}});
        path.push_back({{-50.0f, terrain.max_height + 20, -50.0f}, {0.7f, -0.14f, 0.7f}});
        return path;
    }
};
Terrain GeneratedTrackMesh::terrain;
bool GeneratedTrackMesh::loaded = false;

// The load works the node errors out on a worker while it makes the ground
// textures: what it hands over must be a whole pass over the heights, not a
// pass cut short or one still running.
TEST_F(GeneratedTrackMesh, TheLoadsNodeErrorsAreAWholePassOverItsHeights) {
    EXPECT_EQ(terrain.error_pass.version, terrain.version);
    size_t nodes = terrain_node_count(terrain.depth);
    std::vector<float> loaded(terrain.node_error, terrain.node_error + nodes);
    size_t nonzero = 0;
    for (float e : loaded) nonzero += e != 0;
    EXPECT_GT(nonzero, nodes / 2);  // the hills give most nodes some error
    terrain.error_pass.version = 0;  // a fresh pass, alone on this thread
    ASSERT_EQ(terrain_error_pass(&terrain, 2147483647), 1);
    std::vector<float> again(terrain.node_error, terrain.node_error + nodes);
    EXPECT_EQ(loaded, again);
}

TEST_F(GeneratedTrackMesh, NoCracksAlongAFixedCameraPath) {
    for (const auto &cam : camera_path()) {
        Collected c = mesh_for(&terrain, cam.first.data(), cam.second.data());
        std::string where = "camera at " + std::to_string(cam.first[0]) + ", " + std::to_string(cam.first[2]);
        ASSERT_FALSE(c.triangles.empty()) << where;
        expect_sound(check_mesh(c.triangles), where);
        EXPECT_EQ(terrain.ground_triangle_count, int(c.triangles.size()));
    }
}

// Looking straight down nothing is culled: the fans cover the field exactly
// once, and every point drawn is counted.
TEST_F(GeneratedTrackMesh, FromAboveTheFansCoverTheWholeFieldOnce) {
    const float above[3] = {terrain.track_size * 0.3f, terrain.max_height + 50, terrain.track_size * 0.6f};
    const float down[3] = {0, -1, 0};
    Collected c = mesh_for(&terrain, above, down);
    MeshFaults f = check_mesh(c.triangles);
    expect_sound(f, "from above");
    long long cells = terrain.side - 1;
    EXPECT_EQ(f.twice_area, 2 * cells * cells);
    int points = 0;
    for (const TerrainFan &fan : c.fans) points += fan.count - 1;
    EXPECT_EQ(terrain.ground_polygon_count, points);
    // Fine near the camera, coarse far away.
    int below_i = int(above[0] / terrain.cell_size) / 2, below_j = int(above[2] / terrain.cell_size) / 2;
    EXPECT_TRUE(terrain_node_is_split(&terrain, terrain.depth - 1, below_i / 2, below_j / 2));
    int far_i = terrain_tiles_per_side(&terrain) - 1, far_j = 0;
    EXPECT_FALSE(terrain_node_is_split(&terrain, terrain.depth - 1, far_i / 2, far_j / 2));
}

TEST_F(GeneratedTrackMesh, FewerTrianglesAsTheErrorLimitRisesAndAFifthAtTheDefault) {
    auto path = camera_path();
    const auto &cam = path[3];
    const float limits[] = {0.0005f, terrain_detail_threshold, 0.0125f, 0.0625f, 1.0f};
    std::vector<size_t> counts;
    for (float limit : limits) {
        terrain.detail_threshold = limit;
        rerun_error_pass(&terrain);
        Collected c = mesh_for(&terrain, cam.first.data(), cam.second.data());
        counts.push_back(c.triangles.size());
        expect_sound(check_mesh(c.triangles), "limit " + std::to_string(limit));
    }
    for (size_t k = 1; k < counts.size(); k++) EXPECT_LE(counts[k], counts[k - 1]) << k;
    EXPECT_LT(counts.back(), counts.front() / 2);
    // At the default detail, from every camera of the ride.
    terrain.detail_threshold = terrain_detail_threshold;
    rerun_error_pass(&terrain);
    long long full = terrain_full_triangle_count(&terrain);
    EXPECT_EQ(full, 2LL * (terrain.side - 1) * (terrain.side - 1));
    for (const auto &cam : path) {
        Collected c = mesh_for(&terrain, cam.first.data(), cam.second.data());
        EXPECT_LT(5 * (long long)c.triangles.size(), full)
            << c.triangles.size() << " of " << full << " at " << cam.first[0] << ", " << cam.first[2];
    }
}

// A still camera draws the same mesh frame after frame, also while a slice of
// the error pass runs in the background.
TEST_F(GeneratedTrackMesh, AStillCameraDrawsTheSameMeshEveryFrame) {
    auto path = camera_path();
    const auto &cam = path[5];
    Collected first = mesh_for(&terrain, cam.first.data(), cam.second.data());
    terrain.version++;
    for (int frame = 0; frame < 5; frame++) {
        ASSERT_EQ(terrain_error_pass(&terrain, 1000), 0);
        Collected again = mesh_for(&terrain, cam.first.data(), cam.second.data());
        ASSERT_EQ(again.triangles.size(), first.triangles.size());
        EXPECT_EQ(memcmp(again.triangles.data(), first.triangles.data(), first.triangles.size() * sizeof(Triangle)), 0);
    }
    ASSERT_EQ(terrain_error_pass(&terrain, 2147483647), 1);
}

// ---------------------------------------------------------------------------
// The error pass on small hand-made fields
// ---------------------------------------------------------------------------

class SmallFieldMesh : public GlTest {
protected:
    Terrain terrain;
    SmallTrack track;
    void SetUp() override {
        GlTest::SetUp();
        terrain_reset(&terrain);
        track.decals = "";
    }
    void TearDown() override { terrain_free(&terrain); }
    // Heights on a tilted plane, with an optional bump at one vertex.
    void load_plane(int bump_x = -1, int bump_z = -1, uint16_t bump = 0) {
        int s = track.side();
        for (int k = 0; k < s; k++)
            for (int i = 0; i < s; i++) track.samples[size_t(i) + size_t(s) * k] = uint16_t(1000 + 100 * i + 50 * k);
        if (bump_x >= 0) track.samples[size_t(bump_x) + size_t(s) * bump_z] += bump;
        Folders f = fresh_folders(false);
        track.write(f.home, "plane");
        ASSERT_EQ(terrain_load(&terrain, "@plane"), 1);
    }
    float leaf_half_diagonal() const { return 0.70710678f * terrain.track_size * std::ldexp(1.0f, -terrain.depth); }
    float error(int level, int i, int j) const { return terrain.node_error[terrain_node_index(level, i, j)]; }
};

TEST_F(SmallFieldMesh, OnAPlaneEveryLeafIsWorthItsHalfDiagonal) {
    ASSERT_NO_FATAL_FAILURE(load_plane());
    float want = leaf_half_diagonal() * leaf_half_diagonal();
    int n = terrain.depth, count = 1 << n;
    for (int j = 0; j < count; j++)
        for (int i = 0; i < count; i++) ASSERT_NEAR(error(n, i, j), want, want * 1e-3f) << i << "," << j;
    // Above the leaves a node is always worth more than any of its children.
    for (int level = 0; level < n; level++)
        for (int j = 0; j < (1 << level); j++)
            for (int i = 0; i < (1 << level); i++)
                for (int k = 0; k < 4; k++) ASSERT_GE(error(level, i, j), error(level + 1, 2 * i + (k & 1), 2 * j + (k >> 1)));
}

// A bump at a leaf's centre, or inside a coarse node's triangle, is found by
// the row scan.
TEST_F(SmallFieldMesh, ABumpRaisesTheLeafAndEveryNodeAboveIt) {
    const int bx = 41, bz = 23;  // the centre of leaf (20, 11)
    ASSERT_NO_FATAL_FAILURE(load_plane(bx, bz, 6553));
    float bump = 6553.0f * (track.max_height - track.min_height) / 65535.0f;
    float own = bump / terrain.detail_threshold + leaf_half_diagonal();
    int n = terrain.depth;
    EXPECT_NEAR(error(n, 20, 11), own * own, own * own * 1e-3f);
    EXPECT_NEAR(error(n, 19, 11), leaf_half_diagonal() * leaf_half_diagonal(), 1e-2f);
    for (int level = n - 1; level >= 0; level--) {
        int shift = n - level;
        EXPECT_GE(error(level, 20 >> shift, 11 >> shift), own * own) << level;
    }
    // A node the bump lies outside is untouched by it at its own level.
    EXPECT_LT(error(n - 2, 0, 0), own * own);
}

// Sliced into many small budgets, the pass gives exactly what one unlimited
// pass gives, and the mesh keeps the old values until the pass is done.
TEST_F(SmallFieldMesh, ASlicedPassMatchesAWholeOneAndSwapsOnlyAtTheEnd) {
    ASSERT_NO_FATAL_FAILURE(load_plane());
    size_t nodes = terrain_node_count(terrain.depth);
    std::vector<float> before(terrain.node_error, terrain.node_error + nodes);

    // Raise one vertex, as the editor would, and slice the pass.
    int s = terrain.side;
    terrain.heights[size_t(70) + size_t(s) * 90] += 5.0f;
    terrain.version++;
    int calls = 0;
    while (terrain_error_pass(&terrain, 1000) == 0) {
        calls++;
        ASSERT_LT(calls, 100000);
        ASSERT_EQ(memcmp(terrain.node_error, before.data(), nodes * sizeof(float)), 0) << calls;
    }
    EXPECT_GT(calls, 10);
    std::vector<float> sliced(terrain.node_error, terrain.node_error + nodes);
    EXPECT_NE(sliced, before);
    EXPECT_EQ(terrain_error_pass(&terrain, 1000), 1);  // nothing more to do

    terrain.version++;
    ASSERT_EQ(terrain_error_pass(&terrain, 2147483647), 1);
    std::vector<float> whole(terrain.node_error, terrain.node_error + nodes);
    EXPECT_EQ(sliced, whole);
}

// An edit during a pass: the running pass ends for its own version, then a
// new one starts for the edited heights.
TEST_F(SmallFieldMesh, AnEditDuringAPassIsPickedUpByTheNextPass) {
    ASSERT_NO_FATAL_FAILURE(load_plane());
    int s = terrain.side;
    terrain.version++;
    ASSERT_EQ(terrain_error_pass(&terrain, 1000), 0);
    terrain.heights[size_t(64) + size_t(s) * 64] += 40.0f;
    terrain.version++;
    terrain_background_finish(&terrain);
    EXPECT_EQ(terrain.view_cell_x, view_cell_refresh);
    EXPECT_EQ(terrain.error_pass.version, terrain.version);
    EXPECT_GT(error(terrain.depth, 31, 31) + error(terrain.depth, 32, 32), 100.0f);
}

// Flat ground: the camera's own neighbourhood is split to the leaves at any
// height, and a leaf far off is not.
TEST_F(SmallFieldMesh, FlatGroundIsFineUnderTheCameraAtAnyHeight) {
    int s = track.side();
    for (int k = 0; k < s; k++)
        for (int i = 0; i < s; i++) track.samples[size_t(i) + size_t(s) * k] = 30000;
    Folders f = fresh_folders(false);
    track.write(f.home, "flat");
    ASSERT_EQ(terrain_load(&terrain, "@flat"), 1);
    for (float height : {2.0f, 5000.0f}) {
        const float position[3] = {201.0f, height, 37.0f};
        const float direction[3] = {0, -1, 0};
        Collected c = mesh_for(&terrain, position, direction);
        expect_sound(check_mesh(c.triangles), "height " + std::to_string(height));
        int li = int(position[0] / terrain.cell_size) / 2, lj = int(position[2] / terrain.cell_size) / 2;
        EXPECT_TRUE(terrain_node_is_split(&terrain, terrain.depth - 1, li / 2, lj / 2)) << height;
        EXPECT_FALSE(terrain_node_is_split(&terrain, terrain.depth - 1, 1, 30)) << height;
    }
}

// Forced splits at every level stay inside their levels, wherever the camera
// stands, in or out of the field (the sanitizer build checks the bits).
TEST_F(SmallFieldMesh, CamerasOutsideTheFieldAndAtItsCornersDrawSoundMeshes) {
    ASSERT_NO_FATAL_FAILURE(load_plane());
    float size = terrain.track_size;
    const float spots[][2] = {{-1.0e6f, -1.0e6f}, {1.0e6f, 1.0e6f}, {0, 0}, {size, size}, {size - 0.01f, 0}, {-3, size / 2}};
    for (const auto &spot : spots) {
        const float position[3] = {spot[0], 20, spot[1]};
        const float direction[3] = {0, -1, 0};
        Collected c = mesh_for(&terrain, position, direction);
        MeshFaults f = check_mesh(c.triangles);
        expect_sound(f, std::to_string(spot[0]) + "," + std::to_string(spot[1]));
        EXPECT_EQ(f.twice_area, 2LL * (terrain.side - 1) * (terrain.side - 1));
    }
}

}  // namespace
