#include "tools/datagen/rabbithill_layout.h"

#include <cmath>

#include "tools/datagen/datagen.h"
#include "tools/datagen/datagen_math.h"

namespace {

const double path_step = 1.0;
const double field_size = rabbithill_cell * (rabbithill_side - 1);  // 1024 ft

// The loop's centre line, driven from the start of the finish straight
// (heading north, -z), round anticlockwise on the map.
const double loop_waypoints[][2] = {
    {700, 860}, {700, 780}, {703, 715},                          // 0-2 finish straight
    {745, 640}, {822, 568}, {850, 500},                          // 3-5 a fast S into the start straight
    {851, 430}, {838, 362}, {797, 318}, {737, 312}, {692, 345}, {665, 398},  // 6-11 turn 1, a wide bermed left
    {575, 500}, {535, 605}, {515, 665},                          // 12-14 tabletop
    {490, 725}, {450, 760}, {405, 758},                          // 15-17 flat right-hander
    {355, 748}, {305, 738},                                      // 18-19 whoops
    {262, 712}, {245, 660},                                      // 20-21 bermed right to the hill
    {242, 560}, {240, 460}, {238, 360}, {232, 260},              // 22-25 climb with a step-up
    {220, 180}, {190, 140}, {148, 145}, {124, 185},              // 26-29 bermed hairpin on top
    {118, 280}, {116, 390}, {116, 500}, {118, 610}, {124, 700},  // 30-34 downhill rollers, double
    {140, 790}, {175, 860}, {230, 895},                          // 35-37 bowl turn
    {300, 910}, {370, 915},                                      // 38-39 mud flat
    {420, 900}, {470, 915}, {525, 930}, {580, 925},              // 40-43 S-bends
    {630, 910}, {675, 895}, {696, 880},                          // 44-46 last corner
};
const int loop_waypoint_count = int(sizeof loop_waypoints / sizeof loop_waypoints[0]);

// The start straight runs due north from the gate to where the loop, coming
// out of the S, heads north too; it keeps the whole gate's width for its
// first 200 ft and then narrows into turn 1.
const double grid_z_of_track = 830;
const double grid_half_width = 87.5;  // the row of 40 slots
const double spur_full_width_run = 200;
// Turn 1 is twice as wide as the rest of the loop, for the pack of the first lap.
const double turn_one_half_width = 30;
const int merge_waypoint_from = 5, merge_waypoint_to = 6;  // where the straight meets the loop
const int turn_one_from = 5, turn_one_to = 11;

double smoothstep(double t) {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    return t * t * (3 - 2 * t);
}

double clamp01(double t) { return t < 0 ? 0 : (t > 1 ? 1 : t); }

// Resamples a dense polyline at path_step by arc length.
void path_from_polyline(RabbithillPath *path, const std::vector<double> &px, const std::vector<double> &pz,
                        bool closed) {
    size_t n = px.size();
    std::vector<double> cum(n + 1, 0.0);
    size_t segments = closed ? n : n - 1;
    for (size_t i = 0; i < segments; i++) {
        size_t j = (i + 1) % n;
        double dx = px[j] - px[i], dz = pz[j] - pz[i];
        cum[i + 1] = cum[i] + std::sqrt(dx * dx + dz * dz);
    }
    double total = cum[segments];
    path->length = total;
    path->closed = closed;
    size_t seg = 0;
    for (double s = 0; closed ? s < total : s <= total; s += path_step) {
        while (seg + 1 < segments && cum[seg + 1] < s) seg++;
        double len = cum[seg + 1] - cum[seg];
        double t = len > 0 ? (s - cum[seg]) / len : 0;
        size_t j = (seg + 1) % n;
        path->x.push_back(px[seg] + (px[j] - px[seg]) * t);
        path->z.push_back(pz[seg] + (pz[j] - pz[seg]) * t);
        path->s.push_back(s);
    }
    size_t m = path->x.size();
    path->tx.resize(m);
    path->tz.resize(m);
    for (size_t i = 0; i < m; i++) {
        size_t a = i == 0 ? (closed ? m - 1 : 0) : i - 1;
        size_t b = i + 1 == m ? (closed ? 0 : m - 1) : i + 1;
        double dx = path->x[b] - path->x[a], dz = path->z[b] - path->z[a];
        double len = std::sqrt(dx * dx + dz * dz);
        path->tx[i] = dx / len;
        path->tz[i] = dz / len;
    }
}

void build_loop(RabbithillLayout *layout) {
    std::vector<double> px, pz;
    std::vector<size_t> waypoint_index;
    const int sub = 64;
    for (int i = 0; i < loop_waypoint_count; i++) {
        const double *p0 = loop_waypoints[(i + loop_waypoint_count - 1) % loop_waypoint_count];
        const double *p1 = loop_waypoints[i];
        const double *p2 = loop_waypoints[(i + 1) % loop_waypoint_count];
        const double *p3 = loop_waypoints[(i + 2) % loop_waypoint_count];
        waypoint_index.push_back(px.size());
        for (int j = 0; j < sub; j++) {
            double t = double(j) / sub, t2 = t * t, t3 = t2 * t;
            double v[2];
            for (int c = 0; c < 2; c++)
                v[c] = 0.5 * (2 * p1[c] + (-p0[c] + p2[c]) * t + (2 * p0[c] - 5 * p1[c] + 4 * p2[c] - p3[c]) * t2 +
                              (-p0[c] + 3 * p1[c] - 3 * p2[c] + p3[c]) * t3);
            px.push_back(v[0]);
            pz.push_back(v[1]);
        }
    }
    // Arc length of every waypoint along the dense line.
    double acc = 0;
    size_t next = 0;
    for (size_t i = 0; i < px.size(); i++) {
        if (next < waypoint_index.size() && waypoint_index[next] == i) {
            layout->waypoint_s.push_back(acc);
            next++;
        }
        size_t j = (i + 1) % px.size();
        double dx = px[j] - px[i], dz = pz[j] - pz[i];
        acc += std::sqrt(dx * dx + dz * dz);
    }
    path_from_polyline(&layout->loop, px, pz, true);
}

// The loop sample between the two merge waypoints that heads most nearly
// north: the start straight ends there.
size_t merge_sample(const RabbithillLayout *layout) {
    const RabbithillPath &loop = layout->loop;
    size_t best = 0;
    double best_tx = 1e30;
    for (size_t i = 0; i < loop.x.size(); i++) {
        if (loop.s[i] < layout->waypoint_s[merge_waypoint_from] || loop.s[i] > layout->waypoint_s[merge_waypoint_to])
            continue;
        if (loop.tz[i] < 0 && std::fabs(loop.tx[i]) < best_tx) best_tx = std::fabs(loop.tx[i]), best = i;
    }
    return best;
}

void build_spur(RabbithillLayout *layout) {
    size_t m = merge_sample(layout);
    double x = layout->loop.x[m], z0 = grid_z_of_track, z1 = layout->loop.z[m];
    // A straight polyline; its last point is the loop's sample itself.
    std::vector<double> px, pz;
    const int steps = 64;
    for (int i = 0; i <= steps; i++) {
        px.push_back(x);
        pz.push_back(z0 + (z1 - z0) * i / steps);
    }
    path_from_polyline(&layout->spur, px, pz, false);
    // The resampled line may stop short of the end by a fraction of a step.
    layout->spur.x.back() = layout->loop.x[m];
    layout->spur.z.back() = layout->loop.z[m];
}

// ---------------------------------------------------------------------------
// Ground away from the track
// ---------------------------------------------------------------------------

struct NoiseLattice {
    int cells;       // per side
    double spacing;  // feet
    std::vector<double> values;
};

void noise_init(NoiseLattice *lattice, int cells, double spacing, DatagenRandom *random) {
    lattice->cells = cells;
    lattice->spacing = spacing;
    lattice->values.resize(size_t(cells + 1) * (cells + 1));
    for (double &v : lattice->values) v = datagen_random_range(random, -1.0, 1.0);
}

double noise_at(const NoiseLattice *lattice, double x, double z) {
    double u = x / lattice->spacing, v = z / lattice->spacing;
    double fu = datagen_floor(u), fv = datagen_floor(v);
    int i = int(fu), k = int(fv);
    if (i < 0) i = 0, fu = 0, u = 0;
    if (k < 0) k = 0, fv = 0, v = 0;
    if (i >= lattice->cells) i = lattice->cells - 1, fu = i, u = i + 1;
    if (k >= lattice->cells) k = lattice->cells - 1, fv = k, v = k + 1;
    double a = smoothstep(u - fu), b = smoothstep(v - fv);
    int w = lattice->cells + 1;
    double v00 = lattice->values[i + w * k], v10 = lattice->values[i + 1 + w * k];
    double v01 = lattice->values[i + w * (k + 1)], v11 = lattice->values[i + 1 + w * (k + 1)];
    return (v00 * (1 - a) + v10 * a) * (1 - b) + (v01 * (1 - a) + v11 * a) * b;
}

struct Ground {
    NoiseLattice coarse, fine;
};

// Rabbit Hill: a plateau 30 ft up on the north-west, with long flanks.
const double hill_x = 175, hill_z = 210, hill_top_radius = 80, hill_foot_radius = 260, hill_height = 30;

double ground_base(const Ground *g, double x, double z) {
    double h = 2.2 * noise_at(&g->coarse, x, z) + 0.8 * noise_at(&g->fine, x, z);
    double dx = x - hill_x, dz = z - hill_z;
    double d = std::sqrt(dx * dx + dz * dz);
    h += hill_height * smoothstep((hill_foot_radius - d) / (hill_foot_radius - hill_top_radius));
    // A raised rim hides the end of the world.
    double edge = x;
    if (z < edge) edge = z;
    if (field_size - x < edge) edge = field_size - x;
    if (field_size - z < edge) edge = field_size - z;
    h += 10 * smoothstep((50 - edge) / 50);
    return h;
}

// ---------------------------------------------------------------------------
// Features along the loop
// ---------------------------------------------------------------------------

// A jump profile: rise over `face` feet to `height`, flat `top`, down over `landing`.
double table_profile(double s, double start, double face, double height, double top, double landing) {
    double t = s - start;
    if (t <= 0 || t >= face + top + landing) return 0;
    if (t < face) return height * (0.6 * (t / face) + 0.4 * (t / face) * (t / face));
    if (t < face + top) return height;
    double u = (t - face - top) / landing;
    return height * (1 - smoothstep(u));
}

// A kicker and a separate landing with a gap between: a double.
double double_profile(double s, double start) {
    double t = s - start;
    const double face = 14, lip = 6, gap = 26, land_up = 6, land_top = 4, land_down = 22, height = 4.5;
    if (t <= 0) return 0;
    if (t < face) return height * (t / face) * (t / face) * 0.4 + height * 0.6 * (t / face);
    t -= face;
    if (t < lip) return height * (1 - smoothstep(t / lip));
    t -= lip;
    if (t < gap) return 0;
    t -= gap;
    if (t < land_up) return height * smoothstep(t / land_up);
    t -= land_up;
    if (t < land_top) return height;
    t -= land_top;
    if (t < land_down) return height * (1 - smoothstep(t / land_down));
    return 0;
}

// Periodic bumps: `count` humps of `height`, `period` feet apart.
double bumps_profile(double s, double start, int count, double period, double height) {
    double t = s - start;
    if (t <= 0 || t >= count * period) return 0;
    double c = datagen_cos(2 * datagen_pi * t / period);
    return height * 0.5 * (1 - c);
}

struct Features {
    double finish_table, table, whoops, step_up, rollers, double_start;
    double mud_from, mud_to;
    struct Berm {
        double from, to, height;
    } berms[8];
    int berm_count;
    struct Runoff {
        double from, to;
    } runoffs[4];
    int runoff_count;
};

Features features_for(const RabbithillLayout *layout) {
    const std::vector<double> &w = layout->waypoint_s;
    Features f{};
    f.finish_table = w[0] + 28;
    f.table = w[11] + 60;
    f.whoops = w[17] + 8;
    f.step_up = w[24];
    f.rollers = w[30] + 12;
    f.double_start = w[32] + 20;
    f.mud_from = w[38] - 10;
    f.mud_to = w[39] + 15;
    f.berms[f.berm_count++] = {w[7], w[11] + 15, 4.0};        // turn 1
    f.berms[f.berm_count++] = {w[19] - 10, w[21] + 10, 3.0};  // right onto the hill
    f.berms[f.berm_count++] = {w[25] + 25, w[29] + 20, 4.0};  // hairpin
    f.berms[f.berm_count++] = {w[34] + 10, w[37] + 10, 4.0};  // bowl
    f.berms[f.berm_count++] = {w[40] - 10, w[44], 2.0};       // S-bends
    f.berms[f.berm_count++] = {w[44] + 10, layout->loop.length - 5, 3.0};  // last corner
    f.runoffs[f.runoff_count++] = {w[7] - 10, w[11]};    // outside turn 1
    f.runoffs[f.runoff_count++] = {w[14], w[17]};        // the flat right-hander
    f.runoffs[f.runoff_count++] = {w[35] - 10, w[37]};   // outside the bowl
    return f;
}

bool in_range(double s, double from, double to) { return s >= from && s <= to; }

// Ramps a section in and out over `ramp` feet at its ends.
double section_weight(double s, double from, double to, double ramp) {
    if (s <= from || s >= to) return 0;
    return smoothstep((s - from) / ramp) * smoothstep((to - s) / ramp);
}

double profile_at(const Features *f, double s) {
    double h = 0;
    h += table_profile(s, f->finish_table, 10, 2.5, 15, 12);
    h += table_profile(s, f->table, 18, 4.5, 30, 25);
    // The whoops are a foot high: a pack of 40 meets them in traffic on the
    // first lap, and riders held to a crawl were thrown over higher ones.
    h += bumps_profile(s, f->whoops, 8, 12, 1.0);
    h += bumps_profile(s, f->rollers, 3, 40, 2.5);
    h += double_profile(s, f->double_start);
    // A 2-ft step-up: the ground before it is let down gently, then the face.
    double t = s - f->step_up;
    if (t > -60 && t <= 0) h -= 2 * smoothstep((t + 60) / 50);
    if (t > 0 && t < 3) h -= 2 * (1 - t / 3);
    return h;
}

// Signed curvature of the loop at sample i (negative turning left on the map).
double loop_curvature(const RabbithillPath *p, size_t i) {
    size_t n = p->x.size(), a = (i + n - 6) % n, b = (i + 6) % n;
    return (p->tx[a] * p->tz[b] - p->tz[a] * p->tx[b]) / 12.0;
}

// ---------------------------------------------------------------------------
// Nearest point on a path, through a bucket grid
// ---------------------------------------------------------------------------

const double bucket_size = 32;
const int buckets = int(field_size / bucket_size);

struct PathIndex {
    const RabbithillPath *path;
    int reach;  // buckets searched either side
    std::vector<std::vector<int>> bucket;
};

void index_build(PathIndex *index, const RabbithillPath *path, int reach) {
    index->path = path;
    index->reach = reach;
    index->bucket.assign(size_t(buckets) * buckets, {});
    size_t n = path->x.size();
    for (size_t i = 0; i < n; i++) {
        int bx = int(path->x[i] / bucket_size), bz = int(path->z[i] / bucket_size);
        if (bx < 0) bx = 0;
        if (bz < 0) bz = 0;
        if (bx >= buckets) bx = buckets - 1;
        if (bz >= buckets) bz = buckets - 1;
        index->bucket[bx + buckets * bz].push_back(int(i));
    }
}

struct Nearest {
    bool found;
    double d;  // distance to the centre line
    double l;  // signed lateral offset, positive to the right of travel
    double s;  // arc length of the foot point
    size_t i;  // sample before the foot point
};

// Nearest point within the index's reach in buckets of (x, z).
Nearest index_query(const PathIndex *index, double x, double z) {
    const RabbithillPath *p = index->path;
    Nearest best{};
    best.d = 1e30;
    int bx = int(x / bucket_size), bz = int(z / bucket_size);
    size_t n = p->x.size();
    for (int k = bz - index->reach; k <= bz + index->reach; k++) {
        if (k < 0 || k >= buckets) continue;
        for (int i = bx - index->reach; i <= bx + index->reach; i++) {
            if (i < 0 || i >= buckets) continue;
            for (int a : index->bucket[i + buckets * k]) {
                size_t b = size_t(a) + 1;
                if (b == n) {
                    if (!p->closed) continue;
                    b = 0;
                }
                double sx = p->x[b] - p->x[a], sz = p->z[b] - p->z[a];
                double len2 = sx * sx + sz * sz;
                double t = len2 > 0 ? ((x - p->x[a]) * sx + (z - p->z[a]) * sz) / len2 : 0;
                t = clamp01(t);
                double fx = p->x[a] + sx * t, fz = p->z[a] + sz * t;
                double dx = x - fx, dz = z - fz;
                double d = std::sqrt(dx * dx + dz * dz);
                if (d < best.d) {
                    best.found = true;
                    best.d = d;
                    best.s = p->s[a] + t * path_step;
                    best.i = size_t(a);
                    // Right of travel is (-tz, tx) on the map.
                    best.l = dx * (-p->tz[a]) + dz * p->tx[a];
                }
            }
        }
    }
    return best;
}

// ---------------------------------------------------------------------------
// Heights
// ---------------------------------------------------------------------------

struct Surface {
    const RabbithillLayout *layout;
    const Ground *ground;
    Features features;
    std::vector<double> loop_surface;  // per loop sample: smoothed base + profile
    std::vector<double> loop_side;     // per loop sample: the outside's side (+ right) times the bend, 0 to 1
    std::vector<double> spur_surface;
    double merge_height;
};

void surface_build(Surface *sf) {
    const RabbithillLayout *layout = sf->layout;
    const RabbithillPath &loop = layout->loop;
    size_t n = loop.x.size();
    std::vector<double> base(n);
    for (size_t i = 0; i < n; i++) base[i] = ground_base(sf->ground, loop.x[i], loop.z[i]);
    // Smoothed along the path over 60 ft.
    int half = int(30 / path_step);
    sf->loop_surface.resize(n);
    sf->loop_side.resize(n);
    for (size_t i = 0; i < n; i++) {
        double sum = 0;
        for (int j = -half; j <= half; j++) sum += base[(i + n + j) % n];
        double s = loop.s[i];
        double h = sum / (2 * half + 1);
        sf->loop_surface[i] = h + profile_at(&sf->features, s);
        double c = 0;
        for (int j = -8; j <= 8; j++) c += loop_curvature(&loop, (i + n + j) % n);
        // The berm stands on the outside and grows with the bend: where an
        // S turns the other way it has come down to nothing.
        sf->loop_side[i] = (c < 0 ? 1 : -1) * smoothstep(std::fabs(c) / 0.17);
    }
    // The spur runs level from the pad to the loop's height at the merge.
    const RabbithillPath &spur = layout->spur;
    double mx = spur.x.back(), mz = spur.z.back();
    size_t best = 0;
    double best_d = 1e30;
    for (size_t i = 0; i < n; i++) {
        double dx = loop.x[i] - mx, dz = loop.z[i] - mz, d = dx * dx + dz * dz;
        if (d < best_d) best_d = d, best = i;
    }
    sf->merge_height = sf->loop_surface[best];
    sf->spur_surface.resize(spur.x.size());
    for (size_t i = 0; i < spur.x.size(); i++) {
        double t = spur.s[i] / spur.length;
        sf->spur_surface[i] = layout->grid_height + (sf->merge_height - layout->grid_height) * smoothstep(t);
    }
}

double loop_track_height(const Surface *sf, const Nearest &q, double *half_width) {
    const RabbithillLayout *layout = sf->layout;
    size_t n = layout->loop.x.size();
    size_t i = q.i, j = (i + 1) % n;
    double f = (q.s - layout->loop.s[i]) / path_step;
    f = clamp01(f);
    double h = sf->loop_surface[i] * (1 - f) + sf->loop_surface[j] * f;
    double w = rabbithill_loop_half_width(layout, q.s);
    *half_width = w;
    const Features &ft = sf->features;
    double berm = 0;
    for (int b = 0; b < ft.berm_count; b++) {
        double weight = section_weight(q.s, ft.berms[b].from, ft.berms[b].to, 20);
        if (weight <= 0) continue;
        double out = q.l * (sf->loop_side[i] < 0 ? -1 : 1);
        if (out > 0) berm += ft.berms[b].height * weight * std::fabs(sf->loop_side[i]) * smoothstep(out / w);
    }
    return h + berm;
}

double grid_pad_inside(const RabbithillLayout *layout, double x, double z) {
    // Signed distance outside the level pad (negative inside).
    double ax = std::fabs(x - layout->grid_x) - (grid_half_width + 30);
    double z0 = layout->grid_z - 30, z1 = layout->grid_z + 40;
    double az = z < z0 ? z0 - z : (z > z1 ? z - z1 : -((z - z0) < (z1 - z) ? (z - z0) : (z1 - z)));
    if (ax > 0 && az > 0) return std::sqrt(ax * ax + az * az);
    return ax > az ? ax : az;
}

double runoff_weight(const Features *f, double s) {
    double w = 0;
    for (int r = 0; r < f->runoff_count; r++) {
        double v = section_weight(s, f->runoffs[r].from, f->runoffs[r].to, 25);
        if (v > w) w = v;
    }
    return w;
}

struct VertexResult {
    double height;
    int material;
};

VertexResult vertex_at(const Surface *sf, const PathIndex *loop_index, const PathIndex *spur_index, double x,
                       double z) {
    const RabbithillLayout *layout = sf->layout;
    double base = ground_base(sf->ground, x, z);
    Nearest ql = index_query(loop_index, x, z);
    Nearest qs = index_query(spur_index, x, z);
    double pad = grid_pad_inside(layout, x, z);

    // Candidates: the loop, the spur, the pad. Inside-ness q < 0 inside the band.
    double wl = 0, hl = 0, ql_in = 1e30;
    if (ql.found) {
        hl = loop_track_height(sf, ql, &wl);
        ql_in = ql.d - wl;
    }
    double hs = 0, qs_in = 1e30, ws = 0;
    if (qs.found) {
        ws = rabbithill_spur_half_width(layout, qs.s);
        size_t i = qs.i, j = i + 1 < layout->spur.x.size() ? i + 1 : i;
        double f = clamp01((qs.s - layout->spur.s[i]) / path_step);
        hs = sf->spur_surface[i] * (1 - f) + sf->spur_surface[j] * f;
        qs_in = qs.d - ws;
    }
    double hp = layout->grid_height, qp_in = pad;

    VertexResult r;
    bool mud = ql.found && ql_in < -8 && in_range(ql.s, sf->features.mud_from, sf->features.mud_to);
    r.material = mud ? material_mud : (ql_in <= 1 || qs_in <= 1 || qp_in <= 0 ? material_dirt : material_grass);

    // Inside one or more bands: blend them by depth inside.
    double wsum = 0, hsum = 0;
    if (ql_in < 0) wsum += -ql_in, hsum += -ql_in * hl;
    if (qs_in < 0) wsum += -qs_in, hsum += -qs_in * hs;
    if (qp_in < 0) wsum += -qp_in * 4, hsum += -qp_in * 4 * hp;
    if (wsum > 0) {
        r.height = hsum / wsum;
        return r;
    }
    // Outside: blend from the nearest band's edge to the open ground.
    double q = ql_in, edge = hl;
    double blend = 15, mound = 1;
    if (ql.found && ql.l * sf->loop_side[ql.i] > 0) {
        // Wide, smooth run-off outside these corners, without the shoulder.
        double r = runoff_weight(&sf->features, ql.s);
        blend = 15 + 30 * r;
        mound = 1 - r;
    }
    if (qs_in < q) q = qs_in, edge = hs, blend = 20, mound = 1;
    if (qp_in < q) q = qp_in, edge = hp, blend = 20, mound = 0;
    if (q >= blend) {
        r.height = base;
        return r;
    }
    double t = q / blend;
    double h = edge + (base - edge) * smoothstep(t);
    double m = q / 15;
    if (m < 1) h += mound * 1.5 * 16 * m * m * (1 - m) * (1 - m);
    r.height = h;
    return r;
}

void build_gates(RabbithillLayout *layout, const Surface *sf) {
    const std::vector<double> &w = layout->waypoint_s;
    // Gate 0 is the finish line, on the straight before the merge; the others
    // follow the lap, gate 11 on the flat straight where time trials start.
    const double at[12] = {w[1] + 20, w[11] + 30, w[15] - 5, w[20], w[24] + 40, w[28],
                           w[31],     w[34],      w[37],     w[39], w[41],      w[43] + 5};
    const RabbithillPath &loop = layout->loop;
    for (double s : at) {
        size_t i = size_t(s / path_step) % loop.x.size();
        RabbithillGate g;
        g.x = loop.x[i];
        g.z = loop.z[i];
        g.y = sf->loop_surface[i];
        g.dx = loop.tx[i];
        g.dz = loop.tz[i];
        g.radius = rabbithill_loop_half_width(layout, s) + 8;
        layout->gates.push_back(g);
    }
}

}  // namespace

double rabbithill_loop_half_width(const RabbithillLayout *layout, double s) {
    // 15 ft on the straights, wider through the corners, narrower in the whoops.
    const RabbithillPath &loop = layout->loop;
    size_t n = loop.x.size();
    size_t i = size_t(s / path_step) % n;
    double c = 0;
    for (int j = -10; j <= 10; j += 2) c += std::fabs(loop_curvature(&loop, (i + n + j) % n));
    c /= 11;
    double w = 14 + 2 * smoothstep(c / 0.02);
    // Turn 1 widens from where the start straight meets the loop, and
    // narrows again over 140 ft after it: the first lap's pack strings out
    // towards the tabletop instead of squeezing into one lane at the exit.
    const std::vector<double> &ws = layout->waypoint_s;
    if (ws.size() > size_t(turn_one_to)) {
        const double exit_run = 140;
        double in = smoothstep((s - ws[turn_one_from] + 60) / 60) * smoothstep((ws[turn_one_to] + exit_run - s) / exit_run);
        w += (turn_one_half_width - w) * in;
    }
    return w;
}

double rabbithill_spur_half_width(const RabbithillLayout *layout, double s) {
    double narrowing = layout->spur.length - spur_full_width_run;
    double t = narrowing > 0 ? (s - spur_full_width_run) / narrowing : 1;
    return grid_half_width + (turn_one_half_width - grid_half_width) * smoothstep(t);
}

void rabbithill_layout_build(RabbithillLayout *layout) {
    *layout = RabbithillLayout();
    build_loop(layout);
    build_spur(layout);
    layout->grid_x = layout->spur.x[0];
    layout->grid_z = layout->spur.z[0];

    DatagenRandom random;
    datagen_random_init(&random, datagen_seed("rabbithill/terrain.hf"));
    Ground ground;
    noise_init(&ground.coarse, 8, field_size / 8, &random);
    noise_init(&ground.fine, 32, field_size / 32, &random);
    layout->grid_height = ground_base(&ground, layout->grid_x, layout->grid_z);

    Surface sf;
    sf.layout = layout;
    sf.ground = &ground;
    sf.features = features_for(layout);
    surface_build(&sf);

    PathIndex loop_index, spur_index;
    // Two buckets reach past the loop's edges and blends; the start straight
    // is far wider.
    index_build(&loop_index, &layout->loop, 2);
    index_build(&spur_index, &layout->spur, 4);

    const int side = rabbithill_side;
    const int corners_side = side / 2 + 1;
    layout->heights.resize(size_t(side) * side);
    layout->corners.resize(size_t(corners_side) * corners_side);
    for (int k = 0; k < side; k++) {
        for (int i = 0; i < side; i++) {
            VertexResult v = vertex_at(&sf, &loop_index, &spur_index, i * rabbithill_cell, k * rabbithill_cell);
            layout->heights[size_t(i) + size_t(side) * k] = v.height;
            if ((i & 1) == 0 && (k & 1) == 0) layout->corners[size_t(i / 2) + size_t(corners_side) * (k / 2)] =
                uint8_t(v.material);
        }
    }
    build_gates(layout, &sf);
    const Features &f = sf.features;
    layout->speed_zones = {
        {f.finish_table - 30, f.finish_table + 40, 30, false},
        {f.table - 30, f.table + 75, 42, true},
        {f.whoops - 20, f.whoops + 8 * 12 + 10, 21, false},
        {f.step_up - 40, f.step_up + 15, 30, false},
        {f.rollers - 20, f.rollers + 3 * 40 + 10, 40, false},
        {f.double_start - 40, f.double_start + 80, 46, true},
    };

    // 40 slots in three groups (13, 13, 14) 4.25 ft apart, 8-ft gaps between.
    const int groups[3] = {13, 13, 14};
    double width = 0;
    for (int g = 0; g < 3; g++) width += (groups[g] - 1) * 4.25;
    width += 2 * 8.0;
    double x = layout->grid_x - width / 2;
    for (int g = 0; g < 3; g++) {
        for (int j = 0; j < groups[g]; j++) {
            layout->slot_x.push_back(x);
            if (j + 1 < groups[g]) x += 4.25;
        }
        x += 8.0;
    }
}
