#include "robots/plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "engine/core.h"
#include "engine/shared_state.h"
#include "platform/platform.h"
#include "sim/physics.h"
#include "world/timing_gates.h"

static const int P = line_pieces_per_section;
static const uint8_t no_predecessor = P;

// The same centre in double precision: for three points in a line it lies a
// million bisector lengths away, where float spacing is coarser than the
// 2.5 ft band the join test measures.
static void circle_centre_xz(double c[2], const LineSample &p1, const LineSample &p2, const LineSample &p3) {
    double mx = (double(p1.x) + p2.x) / 2, mz = (double(p1.z) + p2.z) / 2;
    double dx = double(p2.z) - p1.z, dz = double(p1.x) - p2.x;
    double hx = (double(p3.x) - p2.x) / 2, hz = (double(p3.z) - p2.z) / 2;
    double den = dx * hx + dz * hz;
    double t = 1000000;
    if (std::fabs(den) > 1e-6) t = (hx * (p2.x + hx) + hz * (p2.z + hz) - (hx * mx + hz * mz)) / den;
    c[0] = mx + t * dx;
    c[1] = mz + t * dz;
}

void lines_circle_centre_xz(float centre[3], const LineSample &p1, const LineSample &p2, const LineSample &p3) {
    double c[2];
    circle_centre_xz(c, p1, p2, p3);
    centre[0] = float(c[0]);
    centre[1] = p1.y;
    centre[2] = float(c[1]);
}

// What the join test needs of the piece before: worked out once per piece,
// not once for each of the 45 pieces that may follow it.
struct JoinFrom {
    bool usable;
    float speed;
    double c[2];
    double lo2, hi2;
};

static JoinFrom join_from(const LinePiece &i) {
    JoinFrom f = {};
    if (i.sample_count < 3) return f;
    const LineSample *s = i.samples + i.sample_count - 3;
    circle_centre_xz(f.c, s[0], s[1], s[2]);
    double r = std::hypot(s[2].x - f.c[0], s[2].z - f.c[1]);
    double lo = std::max(r - 2.5, 0.0), hi = r + 2.5;
    f.usable = true;
    f.speed = std::fabs(s[2].speed);
    f.lo2 = lo * lo;
    f.hi2 = hi * hi;
    return f;
}

static bool join_to(const JoinFrom &f, const LinePiece &j) {
    if (!f.usable || j.sample_count < 2) return false;
    if (f.speed > std::fabs(j.samples[0].speed) + 15) return false;
    double d1 = std::hypot(j.samples[0].x - f.c[0], j.samples[0].z - f.c[1]);
    if (d1 * d1 < f.lo2 || d1 * d1 > f.hi2) return false;
    double d2 = std::hypot(j.samples[1].x - f.c[0], j.samples[1].z - f.c[1]);
    return std::fabs(d2 - d1) <= 2;
}

bool line_pieces_join(const LinePiece &i, const LinePiece &j) { return join_to(join_from(i), j); }

// Which pieces of running section N may follow which of the section before.
static void section_joins(uint8_t join[P][P], int N) {
    const LinePiece *from = lines_section(lines_section_slot(N));
    const LinePiece *to = lines_section(lines_section_slot(N + 1));
    std::memset(join, 0, sizeof(uint8_t[P][P]));
    if (!from || !to) return;
    for (int i = 0; i < P; i++) {
        JoinFrom f = join_from(from[i]);
        if (!f.usable) continue;
        for (int j = 0; j < P; j++) join[i][j] = join_to(f, to[j]) ? 255 : 0;
    }
}

static int bit_length(uint32_t v) {
    int n = 0;
    for (; v; v >>= 1) n++;
    return n;
}

int32_t line_piece_cost(const LinePiece *p, int type) {
    double tested = p->tested, failures = p->failures;
    auto clamp01 = [](double x) { return x < 0 ? 0 : (x > 1 ? 1 : x); };
    double penalty = 5 / sim_tick_seconds;
    double frac = tested + failures > 0 ? failures / (tested + failures) : 0;
    double mean_a = tested > 0 ? p->sum_a / tested : 0;
    switch (type) {
    case 0:
        if (p->tested < 5) return 1000000;
        return int32_t(mean_a + clamp01(frac) * penalty);
    case 1:
        if (p->tested < 5) return 1000000;
        return int32_t(mean_a + clamp01(frac * 8 / 7) * penalty);
    case 2:
        if (p->tested < 1) return 1000000;
        return int32_t(mean_a + clamp01(frac * 4) * penalty);
    default: {
        int64_t trials = int64_t(p->tested) + 4 * int64_t(p->failures);
        if (int64_t(p->tested) + p->failures > 5 && 4 * int64_t(p->tested) < p->failures) return 100000;
        if (trials == 0) return 0;
        return (bit_length(uint32_t(std::min<int64_t>(trials, UINT32_MAX))) + 4) * 1000;
    }
    }
}

// Whether a piece of the section before joins any piece, read a word at a
// time: most pieces of a thin lines file join nothing.
static bool row_joins(const uint8_t row[P]) {
    uint64_t any = 0;
    int p = 0;
    for (; p + 8 <= P; p += 8) {
        uint64_t word;
        std::memcpy(&word, row + p, sizeof word);
        any |= word;
    }
    for (; p < P; p++) any |= row[p];
    return any != 0;
}

void robot_plan_chain_costs(PlanBackPointers *back, int32_t cc[P][P], int first, int n, int type,
                            const PlanJoins *joins) {
    int32_t none[P];
    for (int i = 0; i < P; i++) none[i] = plan_no_chain;
    // The start pieces with a chain so far. One that reaches nothing in a
    // section reaches nothing beyond it, so only these rows are searched;
    // the others stay "no chain" throughout, as the full search leaves them.
    bool live[P];
    for (int N = first; N < first + n; N++) {
        const LinePiece *from = lines_section(lines_section_slot(N));
        uint8_t own[P][P];
        const uint8_t(*join)[P] = own;
        if (joins && N >= 0 && N < joins->sections) join = joins->tables[N];
        else section_joins(own, N);
        // A piece's cost is read only where it leads on to another.
        bool joins_any[P];
        int32_t cost[P];
        for (int p = 0; p < P; p++) {
            joins_any[p] = row_joins(join[p]);
            cost[p] = !joins_any[p] ? plan_no_chain : from ? line_piece_cost(&from[p], type) : 1000000;
        }
        if (N == first) {
            for (int j = 0; j < P; j++) {
                live[j] = joins_any[j];
                if (!live[j]) {
                    std::memcpy(cc[j], none, sizeof none);
                    continue;
                }
                for (int i = 0; i < P; i++) cc[j][i] = join[j][i] ? cost[j] : plan_no_chain;
            }
            continue;
        }
        // The pieces that lead into each piece, in slot order: most pairs
        // do not join, and the first least sum must stay the one kept.
        uint8_t before[P][P];
        int before_count[P] = {};
        for (int p = 0; p < P; p++) {
            if (!joins_any[p]) continue;
            for (int i = 0; i < P; i++)
                if (join[p][i]) before[i][before_count[i]++] = uint8_t(p);
        }
        int led[P], led_count = 0;  // the pieces something leads into
        for (int i = 0; i < P; i++)
            if (before_count[i]) led[led_count++] = i;
        int step = N - first - 1;
        uint8_t(*table)[P] = back && step < back->steps ? back->tables[step] : nullptr;
        if (table) std::memset(table, no_predecessor, sizeof(uint8_t[P][P]));
        // Row j of the next costs depends only on row j of these, so each
        // live row is worked out beside and put in its place; a row that is
        // not live holds "no chain" already and keeps it.
        for (int j = 0; j < P; j++) {
            if (!live[j]) continue;
            int32_t next[P];
            std::memcpy(next, none, sizeof none);
            bool reaches = false;
            for (int t = 0; t < led_count; t++) {
                int i = led[t];
                int32_t best = plan_no_chain;
                uint8_t arg = no_predecessor;
                for (int k = 0; k < before_count[i]; k++) {
                    int p = before[i][k];
                    if (cc[j][p] >= plan_no_chain) continue;
                    int64_t sum = int64_t(cost[p]) + cc[j][p];
                    if (sum < best) {
                        best = int32_t(sum);
                        arg = uint8_t(p);
                    }
                }
                next[i] = best;
                if (table) table[j][i] = arg;
                reaches |= best < plan_no_chain;
            }
            std::memcpy(cc[j], next, sizeof next);
            live[j] = reaches;
        }
    }
}

// The plan entry for piece k of database section d: its id once it has five
// credited passes.
static int plan_entry(int d, int k) {
    const LinePiece *section = lines_section(d);
    if (!section || k < 0 || k >= P || section[k].tested < 5) return 0;
    return section[k].piece_id;
}

// Walks the back-pointers from piece `current` of the section after the
// last searched one back to the search's second section, filling the plan.
// A chain that breaks (no predecessor) leaves the remaining entries 0.
static void back_track(const PlanBackPointers *back, int *plan, int first, int n, int start, int current) {
    for (int c = n - 1; c >= 1; c--) {
        int d = current < P ? back->tables[c - 1][start][current] : no_predecessor;
        plan[lines_section_slot(first + c)] = d < P ? plan_entry(lines_section_slot(first + c), d) : 0;
        current = d;
    }
}

static int least_index(const int32_t *values, int stride) {
    int best = 0;
    for (int j = 1; j < P; j++)
        if (values[j * stride] < values[best * stride]) best = j;
    return best;
}

void robot_plan_laps(int *plan, int type, const PlanJoins *joins) {
    int f = sections_first_lap, l = sections_per_lap;
    for (int s = 0; s < f + l; s++) plan[s] = 0;
    if (l <= 0 || !lines_database) return;
    PlanBackPointers back;
    back.steps = std::max(f, l);
    back.tables = static_cast<uint8_t(*)[P][P]>(xcalloc(size_t(back.steps), sizeof(uint8_t[P][P])));
    int32_t cc[P][P];

    robot_plan_chain_costs(&back, cc, f, l, type, joins);
    int32_t diagonal[P];
    for (int j = 0; j < P; j++) diagonal[j] = cc[j][j];
    int b = least_index(diagonal, 1);
    int32_t normal_cost = diagonal[b];
    back_track(&back, plan, f, l, b, b);
    plan[f] = plan_entry(f, b);

    int32_t first_cost = plan_no_chain;
    if (f > 0) {
        robot_plan_chain_costs(&back, cc, 0, f, type, joins);
        int m = least_index(&cc[0][b], P);
        first_cost = cc[m][b];
        back_track(&back, plan, 0, f, m, b);
        plan[0] = plan_entry(0, m);
    }
    if (verbosity >= 1) {
        log_printf("First lap: %f\n", first_cost * sim_tick_seconds);
        log_printf("Normal lap: %f\n", normal_cost * sim_tick_seconds);
    }
    std::free(back.tables);
}

// The joins of sections first .. first + count - 1.
static void joins_fill(PlanJoins *joins, int first, int count) {
    for (int N = first; N < first + count; N++) section_joins(joins->tables[N], N);
}

void robot_plan_all() {
    if (sections_first_lap + sections_per_lap == 0 || !robot_plans) return;
    int total = sections_first_lap + sections_per_lap;
    // Which pieces join does not depend on the plan's kind: the joins of
    // every section are worked out once, here, before the three kinds are
    // planned from them (handing blocks of them to more threads lost more to
    // waiting on a busy machine than it saved). The three plans share only
    // what they read: two are made on workers beside the first. With the log
    // on they are made in turn, so that their lines keep their order.
    PlanJoins joins;
    joins.sections = total;
    joins.tables = static_cast<uint8_t(*)[P][P]>(xmalloc(size_t(total) * sizeof(uint8_t[P][P])));
    bool beside = verbosity < 1;
    joins_fill(&joins, 0, total);
    std::thread workers[3];
    for (int type = 1; type < 3 && beside; type++) {
        try {
            workers[type] = std::thread(robot_plan_laps, robot_plans + type * total, type, &joins);
        } catch (const std::system_error &) {
        }
    }
    for (int type = 0; type < 3; type++) {
        if (workers[type].joinable())
            workers[type].join();
        else
            robot_plan_laps(robot_plans + type * total, type, &joins);
    }
    std::free(joins.tables);
}
