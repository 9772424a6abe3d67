#include "world/terrain_mesh.h"

#include <climits>
#include <cmath>
#include <cstring>

#include <GL/gl.h>

#include "engine/shared_state.h"
#include "world/ground_texture.h"
#include "world/terrain.h"

namespace {

const int error_pass_unlimited = 2147483647;
const int background_budget = 1000;
const int triangle_start_cost = 10;

inline bool bit_get(const uint8_t *bits, size_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }
inline void bit_set(uint8_t *bits, size_t i) { bits[i >> 3] |= uint8_t(1u << (i & 7)); }

inline int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline float height_at(const Terrain *t, int x, int z) { return t->heights[size_t(x) + size_t(t->side) * size_t(z)]; }

// Half the grid width of a level-L node, in cells.
inline int node_half(const Terrain *t, int level) { return 1 << (t->depth - level); }

// ---------------------------------------------------------------------------
// Error pass
// ---------------------------------------------------------------------------

// One of a node's two right triangles: the right-angle corner and the unit
// grid steps along its two legs, each leg 2s long.
struct ErrorTriangle {
    int cx, cz;
    int ux, uz;  // along a row
    int vx, vz;  // from row to row
};

ErrorTriangle node_triangle(const Terrain *t, int level, int i, int j, int which) {
    int s = node_half(t, level);
    int x0 = 2 * i * s, z0 = 2 * j * s, x1 = x0 + 2 * s, z1 = z0 + 2 * s;
    // Equal parity: the diagonal runs from (x1, z0) to (x0, z1), so the right
    // angles sit at (x0, z0) and (x1, z1); otherwise at (x1, z0) and (x0, z1).
    bool equal = ((i ^ j) & 1) == 0;
    if (equal) {
        if (which == 0) return {x0, z0, 1, 0, 0, 1};
        return {x1, z1, -1, 0, 0, -1};
    }
    if (which == 0) return {x1, z0, -1, 0, 0, 1};
    return {x0, z1, 1, 0, 0, -1};
}

// The largest distance of row m's vertices from the plane of the corners.
float scan_row(const Terrain *t, const ErrorTriangle &tri, int legs, int m) {
    float hc = height_at(t, tri.cx, tri.cz);
    float hu = height_at(t, tri.cx + legs * tri.ux, tri.cz + legs * tri.uz);
    float hv = height_at(t, tri.cx + legs * tri.vx, tri.cz + legs * tri.vz);
    float du = (hu - hc) / float(legs), dv = (hv - hc) / float(legs);
    float worst = 0;
    int x = tri.cx + m * tri.vx, z = tri.cz + m * tri.vz;
    float plane = hc + dv * float(m);
    for (int k = 0; k <= legs - m; k++) {
        float e = std::fabs(height_at(t, x, z) - (plane + du * float(k)));
        if (e > worst) worst = e;
        x += tri.ux;
        z += tri.uz;
    }
    return worst;
}

// The node's value once its largest height error H is known.
float node_value(const Terrain *t, int level, int i, int j, float h) {
    const float *next = t->node_error_next;
    float own = h / t->detail_threshold + 0.70710678f * t->track_size * std::ldexp(1.0f, -level);
    float value = own * own;
    if (level == t->depth) return value;
    int child = level + 1;
    int count = 1 << child;
    int ci = 2 * i, cj = 2 * j;
    // The child-level nodes touching the 2 x 2 children block along its sides.
    static const int around[8][2] = {{0, -1}, {1, -1}, {2, 0}, {2, 1}, {1, 2}, {0, 2}, {-1, 1}, {-1, 0}};
    float o = 0;
    for (const auto &a : around) {
        int ni = ci + a[0], nj = cj + a[1];
        if (ni < 0 || nj < 0 || ni >= count || nj >= count) continue;
        float v = next[terrain_node_index(child, ni, nj)];
        if (v > o) o = v;
    }
    float reach = std::sqrt(o) + t->track_size * std::ldexp(1.0f, -child) * 3.1622777f * 0.50048828125f;
    float p = reach * reach;
    if (p > value) value = p;
    for (int k = 0; k < 4; k++) {
        float v = next[terrain_node_index(child, ci + (k & 1), cj + (k >> 1))];
        if (v > value) value = v;
    }
    return value;
}

// ---------------------------------------------------------------------------
// Selection and drawing
// ---------------------------------------------------------------------------

// Perimeter points of a fan around its centre, in units of s.
const int perimeter[8][2] = {{0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}};

// Children from farthest to nearest for the camera's quadrant q.
const int child_order[4][4] = {{3, 2, 1, 0}, {2, 0, 3, 1}, {1, 3, 0, 2}, {0, 1, 2, 3}};
const int perimeter_base[4] = {0, 6, 2, 4};

// What a node with split children draws, by which of F, S, T, N are split
// (bit 3 F, 2 S, 1 T, 0 N). A step is a child (0 F .. 3 N) or a fan part
// (start k, count c) of the node's own fan.
struct DrawStep {
    int child;  // -1 for a fan part
    int start;
    int count;
};
struct DrawPlan {
    int steps;
    DrawStep step[5];
};
constexpr DrawStep C(int c) { return {c, 0, 0}; }
constexpr DrawStep P(int k, int c) { return {-1, k, c}; }
const int F = 0, S = 1, T = 2, N = 3;
const DrawPlan draw_plans[16] = {
    {0, {}},
    {2, {P(2, 7), C(N)}},
    {3, {P(3, 4), C(T), P(0, 4)}},
    {3, {P(2, 5), C(T), C(N)}},
    {3, {P(4, 4), C(S), P(7, 4)}},
    {3, {P(4, 5), C(S), C(N)}},
    {4, {P(4, 3), C(T), C(S), P(0, 3)}},
    {4, {P(4, 3), C(S), C(T), C(N)}},
    {2, {C(F), P(6, 7)}},
    {4, {C(F), P(6, 3), P(2, 3), C(N)}},
    {3, {C(F), C(T), P(0, 5)}},
    {4, {C(F), C(T), P(2, 3), C(N)}},
    {3, {C(F), C(S), P(6, 5)}},
    {4, {C(F), C(S), P(6, 3), C(N)}},
    {4, {C(F), C(S), C(T), P(0, 3)}},
    {4, {C(F), C(S), C(T), C(N)}},
};

struct DrawContext {
    Terrain *t;
    TerrainFanSink sink;
    void *user;
    int ring_x[ring_levels], ring_z[ring_levels];  // window origins
    uint32_t last_texture;
    int last_level;
    bool bound_any;
};

bool is_split(const Terrain *t, int level, int i, int j) {
    return bit_get(t->node_split, terrain_node_index(level, i, j));
}

// Marks nodes [x0, x1) x [z0, z1) of one level split.
void force_window(Terrain *t, int level, int x0, int z0, int x1, int z1) {
    for (int j = z0; j < z1; j++)
        for (int i = x0; i < x1; i++) bit_set(t->node_split, terrain_node_index(level, i, j));
}

// The forced windows: for each level, the nodes the ground-texture ring of
// its detail level covers, each a node wider than the finer window inside.
void force_splits(Terrain *t) {
    int n = t->depth;
    size_t last = terrain_node_offset(n - 5);
    for (size_t k = 0; k <= last; k++) bit_set(t->node_split, k);
    int fx0 = 0, fz0 = 0, fx1 = 0, fz1 = 0;
    for (int level = n; level >= 1; level--) {
        int d = n - level;
        int count = 1 << level;
        int ox = ground_ring_origin(t, t->view_cell_x, d), oz = ground_ring_origin(t, t->view_cell_z, d);
        int x0 = ox, z0 = oz, x1 = ox + ring_window, z1 = oz + ring_window;
        if (level < n) {
            if (fx0 == 2 * x0) x0--;
            if (fz0 == 2 * z0) z0--;
            if (fx1 == 2 * x1) x1++;
            if (fz1 == 2 * z1) z1++;
        }
        // A level with fewer than four nodes a side cannot hold the ring's
        // window: keep it inside the level's own nodes.
        x0 = clampi(x0, 0, count), z0 = clampi(z0, 0, count);
        x1 = clampi(x1, 0, count), z1 = clampi(z1, 0, count);
        force_window(t, level, x0, z0, x1, z1);
        fx0 = x0, fz0 = z0, fx1 = x1, fz1 = z1;
    }
}

void refine(Terrain *t, int level, int i, int j) {
    size_t index = terrain_node_index(level, i, j);
    int s = node_half(t, level);
    float cx = float((2 * i + 1) * s) * t->cell_size, cz = float((2 * j + 1) * s) * t->cell_size;
    float dx = cx - t->view_position[0], dz = cz - t->view_position[2];
    if (dx * dx + dz * dz < t->node_error[index]) bit_set(t->node_split, index);
    if (level >= t->depth || !bit_get(t->node_split, index)) return;
    for (int k = 0; k < 4; k++) refine(t, level + 1, 2 * i + (k & 1), 2 * j + (k >> 1));
}

// The ground texture of a node: the finest ready ring that holds its first
// leaf, else its far block.
void node_texture(DrawContext &c, int level, int i, int j, uint32_t *texture, int *texture_level) {
    Terrain *t = c.t;
    int n = t->depth;
    int lx = i << (n - level), lz = j << (n - level);
    int d = n - level;
    if (d < ground_texture_min_level) d = ground_texture_min_level;
    for (; d < ring_levels; d++) {
        int col = (lx >> d) - c.ring_x[d], row = (lz >> d) - c.ring_z[d];
        if (col < 0 || row < 0 || col >= ring_window || row >= ring_window) continue;
        int slot = d * ring_slots + row * ring_window + col;
        if (t->ring_state[slot] != 1) continue;
        *texture = t->ring_textures[slot];
        *texture_level = d;
        return;
    }
    int blocks = terrain_far_blocks_per_side(t);
    size_t block = size_t(lz >> 6) * size_t(blocks) + size_t(lx >> 6);
    *texture = t->far_block_textures ? t->far_block_textures[block] : 0;
    *texture_level = 6;
}

void bind_ground_texture(DrawContext &c, uint32_t texture, int level) {
    if (c.bound_any && c.last_texture == texture && c.last_level == level) return;
    c.bound_any = true;
    c.last_texture = texture;
    c.last_level = level;
    if (c.sink) return;
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    // The ground textures are opaque. A colour per vertex that the program
    // reads whole is what lets the software GL driver draw the terrain with
    // the billboards' triangle set-up instead of building its own.
    opaque_decal_combiner();
    glBindTexture(GL_TEXTURE_2D, texture);
}

// With vertex arrays the fans are drawn from these; a full fan with all four
// edge midpoints has ten vertices, centre included.
float fan_positions[10][3];
float fan_texcoords[10][2];
const unsigned char fan_colours[10][4] = {
    {255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255},
    {255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255},
    {255, 255, 255, 255}, {255, 255, 255, 255}};

void emit_fan(DrawContext &c, const TerrainFan &fan) {
    if (fan.count < 2) return;
    c.t->ground_polygon_count += fan.count - 1;
    c.t->ground_triangle_count += fan.count - 2;
    if (c.sink) {
        c.sink(c.user, &fan);
        return;
    }
    glColor4f(1, 1, 1, 1);
    if (!no_vertex_arrays) {
        memcpy(fan_positions, fan.position, sizeof(float) * 3 * size_t(fan.count));
        memcpy(fan_texcoords, fan.texcoord, sizeof(float) * 2 * size_t(fan.count));
        glDrawArrays(GL_TRIANGLE_FAN, 0, fan.count);
        return;
    }
    glBegin(GL_TRIANGLE_FAN);
    glColor4f(1, 1, 1, 1);
    for (int k = 0; k < fan.count; k++) {
        glTexCoord2fv(fan.texcoord[k]);
        glVertex3fv(fan.position[k]);
    }
    glEnd();
}

void fan_vertex(const Terrain *t, TerrainFan &fan, int x, int z, int x_origin, int z_origin, float texture_span) {
    int k = fan.count++;
    fan.grid[k][0] = x;
    fan.grid[k][1] = z;
    fan.position[k][0] = float(x) * t->cell_size;
    fan.position[k][1] = height_at(t, x, z);
    fan.position[k][2] = float(z) * t->cell_size;
    fan.texcoord[k][0] = float(x - x_origin) / texture_span;
    fan.texcoord[k][1] = float(z - z_origin) / texture_span;
}

// Draws `count` perimeter points of the node's fan from point `start`.
void draw_fan_part(DrawContext &c, int level, int i, int j, int start, int count) {
    Terrain *t = c.t;
    uint32_t texture = 0;
    int texture_level = 6;
    node_texture(c, level, i, j, &texture, &texture_level);
    bind_ground_texture(c, texture, texture_level);

    int s = node_half(t, level);
    int nodes = 1 << level;
    int cx = (2 * i + 1) * s, cz = (2 * j + 1) * s;
    int span_cells = 2 << texture_level;
    int x_origin = cx / span_cells * span_cells, z_origin = cz / span_cells * span_cells;
    float span = float(span_cells);

    TerrainFan fan;
    fan.count = 0;
    fan.texture = texture;
    fan.texture_level = texture_level;
    fan_vertex(t, fan, cx, cz, x_origin, z_origin, span);
    for (int m = 0; m < count; m++) {
        int k = (start + m) & 7;
        int ox = perimeter[k][0], oz = perimeter[k][1];
        if (ox == 0 || oz == 0) {
            // An edge midpoint exists only where the neighbour across the edge
            // is split or missing, so an unsplit neighbour's edge meets no
            // vertex in its middle.
            int ni = i + ox, nj = j + oz;
            bool outside = ni < 0 || nj < 0 || ni >= nodes || nj >= nodes;
            if (!outside && !is_split(t, level, ni, nj)) continue;
        }
        fan_vertex(t, fan, cx + ox * s, cz + oz * s, x_origin, z_origin, span);
    }
    emit_fan(c, fan);
}

void draw_node(DrawContext &c, int level, int i, int j) {
    Terrain *t = c.t;
    int s = node_half(t, level);
    // The corner farthest along the view direction: behind the camera means
    // the whole node is.
    float corner[3];
    corner[0] = float((c.t->view_octant & 1) ? (2 * i + 2) * s : 2 * i * s) * t->cell_size;
    corner[1] = (c.t->view_octant & 2) ? t->max_height : t->min_height;
    corner[2] = float((c.t->view_octant & 4) ? (2 * j + 2) * s : 2 * j * s) * t->cell_size;
    float along = 0;
    for (int a = 0; a < 3; a++) along += (corner[a] - t->view_position[a]) * t->view_direction[a];
    if (along < 0) return;

    if (level >= t->depth) {
        draw_fan_part(c, level, i, j, 1, 9);
        return;
    }
    int q = (t->view_cell_x >= (2 * i + 1) * s ? 1 : 0) + (t->view_cell_z >= (2 * j + 1) * s ? 2 : 0);
    int child_i[4], child_j[4];
    int mask = 0;
    for (int r = 0; r < 4; r++) {
        int k = child_order[q][r];
        child_i[r] = 2 * i + (k & 1);
        child_j[r] = 2 * j + (k >> 1);
        if (is_split(t, level + 1, child_i[r], child_j[r])) mask |= 8 >> r;
    }
    if (mask == 0) {
        draw_fan_part(c, level, i, j, 1, 9);
        return;
    }
    const DrawPlan &plan = draw_plans[mask];
    int base = perimeter_base[q];
    for (int k = 0; k < plan.steps; k++) {
        const DrawStep &step = plan.step[k];
        if (step.child >= 0)
            draw_node(c, level + 1, child_i[step.child], child_j[step.child]);
        else
            draw_fan_part(c, level, i, j, base + step.start, step.count);
    }
}

int view_cell(float feet, float cell_size) {
    float v = feet / cell_size;
    return v > -1.0e8f && v < 1.0e8f ? int(std::floor(v)) : 0;
}

}  // namespace

int terrain_error_pass(Terrain *t, int budget) {
    if (!t->heights || !t->node_error || !t->node_error_next) return 1;
    TerrainErrorPass &p = t->error_pass;
    if (p.version >= 0) {
        if (p.version == t->version) return 1;
        p.version = -t->version;
        p.level = t->depth;
        p.row = p.column = p.triangle = p.vertex_row = 0;
        p.partial_max = 0;
    }
    p.budget = budget;
    for (; p.level >= 0; p.level--, p.row = 0) {
        int count = 1 << p.level;
        int legs = 2 * node_half(t, p.level);
        for (; p.row < count; p.row++, p.column = 0) {
            for (; p.column < count; p.column++, p.triangle = 0, p.partial_max = 0) {
                for (; p.triangle < 2; p.triangle++, p.vertex_row = 0) {
                    ErrorTriangle tri = node_triangle(t, p.level, p.column, p.row, p.triangle);
                    p.budget -= triangle_start_cost;
                    while (p.vertex_row <= legs) {
                        float e = scan_row(t, tri, legs, p.vertex_row);
                        if (e > p.partial_max) p.partial_max = e;
                        p.budget -= legs - p.vertex_row + 1 - 2;
                        p.vertex_row++;
                        if (p.budget < 0) return 0;
                    }
                }
                t->node_error_next[terrain_node_index(p.level, p.column, p.row)] =
                    node_value(t, p.level, p.column, p.row, p.partial_max);
            }
        }
    }
    p.version = -p.version;
    p.level = t->depth;
    p.row = p.column = p.triangle = p.vertex_row = 0;
    p.partial_max = 0;
    float *swap = t->node_error;
    t->node_error = t->node_error_next;
    t->node_error_next = swap;
    return p.version == t->version;
}

void terrain_background_step(Terrain *t) {
    terrain_error_pass(t, background_budget);
    terrain_shading_upload(t, 1);
    terrain_ground_mips_step(t, 1);
}

void terrain_background_finish(Terrain *t) {
    // A pass begun for an older version finishes first; then one for the
    // current heights.
    for (int k = 0; k < 2 && !terrain_error_pass(t, error_pass_unlimited); k++) {
    }
    terrain_shading_upload(t, 1);
    terrain_ground_mips_step(t, 0);
    t->view_cell_x = view_cell_refresh;
}

void terrain_draw_to(Terrain *t, TerrainFanSink sink, void *user) {
    if (!t->heights || !t->node_error || !t->node_split) return;
    DrawContext c{};
    c.t = t;
    c.sink = sink;
    c.user = user;

    t->view_cell_x = view_cell(t->view_position[0], t->cell_size);
    t->view_cell_z = view_cell(t->view_position[2], t->cell_size);
    t->ground_polygon_count = 0;
    t->ground_triangle_count = 0;
    t->view_octant = (t->view_direction[0] >= 0 ? 1 : 0) | (t->view_direction[1] >= 0 ? 2 : 0) |
                     (t->view_direction[2] >= 0 ? 4 : 0);
    for (int d = 0; d < ring_levels; d++) {
        c.ring_x[d] = ground_ring_origin(t, t->view_cell_x, d);
        c.ring_z[d] = ground_ring_origin(t, t->view_cell_z, d);
    }

    memset(t->node_split, 0, (terrain_node_count(t->depth) + 7) / 8);
    force_splits(t);
    refine(t, 0, 0, 0);

    if (!sink && !no_vertex_arrays) {
        glVertexPointer(3, GL_FLOAT, 0, fan_positions);
        glTexCoordPointer(2, GL_FLOAT, 0, fan_texcoords);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, fan_colours);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
    }
    draw_node(c, 0, 0, 0);
    if (!sink && !no_vertex_arrays) {
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_COLOR_ARRAY);
        glColor4f(1, 1, 1, 1);  // the current colour is undefined after a colour array
    }
    t->frame_number = t->frame_number >= INT_MAX ? 1 : t->frame_number + 1;
}

void terrain_draw(Terrain *t) { terrain_draw_to(t, nullptr, nullptr); }

int terrain_node_is_split(const Terrain *t, int level, int i, int j) {
    if (!t->node_split || level < 0 || level > t->depth) return 0;
    int count = 1 << level;
    if (i < 0 || j < 0 || i >= count || j >= count) return 0;
    return is_split(t, level, i, j);
}

long long terrain_full_triangle_count(const Terrain *t) {
    long long cells = t->side > 1 ? t->side - 1 : 0;
    return 2 * cells * cells;
}
