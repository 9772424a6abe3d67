#include "tools/linesgen/judge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "engine/shared_state.h"
#include "robots/lines.h"
#include "robots/plan.h"
#include "world/timing_gates.h"
#include "support/robot_race_figures.h"
#include "tools/linesgen/judge_chains.h"
#include "tools/linesgen/judge_verdict.h"

namespace {

// The file's text keeps six decimals: a piece is known again by its
// section, its length and where it starts.
struct PieceKey {
    int section;
    int32_t samples, time_a;
    float x, z;
};

bool same_piece(const PieceKey &k, int d, const LinePiece &p) {
    return k.section == d && p.sample_count == k.samples && p.time_a == k.time_a && std::fabs(p.samples[0].x - k.x) < 1e-3f &&
           std::fabs(p.samples[0].z - k.z) < 1e-3f;
}

struct Origin {
    PieceKey key;
    int ride;
    int rerides;  // how often this piece's stretch was ridden again already
};

std::vector<Origin> origins;

const Origin *origin_of(int d, const LinePiece &p) {
    for (const Origin &o : origins)
        if (same_piece(o.key, d, p)) return &o;
    return nullptr;
}

PieceKey key_of(int d, const LinePiece &p) {
    return PieceKey{d, p.sample_count, p.time_a, p.samples[0].x, p.samples[0].z};
}

void credit(LinePiece &p) {
    p.tested = 5;
    p.failures = 0;
    p.best_a = p.time_a;
    p.best_b = p.time_b;
    p.sum_a = 5 * p.time_a;
    p.sum_b = 5 * p.time_b;
}

// Each fresh ride of a stretch takes it this much slower.
const double reride_pace = 0.9;
// The judging races go the distance of the races the figures are measured
// on: in a full field most falls come on the later laps, where the leaders
// catch the riders held up on the first.
const int judge_race_laps = 3;
// The judging races' seeds: not the ones the figures are measured at.
const int32_t judge_seeds[] = {101, 202, 303, 404, 505, 606};

// The lines as a round found them, to go back to.
const char *const judge_backup_name = "lines_judged";

struct Failing {
    PieceKey key;
    JudgedPiece piece;
};

}  // namespace

void judge_note_ride(int ride, int32_t counter_before) {
    for (int d = 0; d < lines_database_sections; d++) {
        LinePiece *section = lines_section(d);
        for (int j = 0; j < line_pieces_per_section; j++)
            if (section[j].sample_count >= 1 && section[j].piece_id > counter_before)
                origins.push_back({key_of(d, section[j]), ride, 0});
    }
}

void judge_credit_new_pieces(int32_t start_wait_ticks) {
    for (int d = 0; d < lines_database_sections; d++) {
        LinePiece *section = lines_section(d);
        for (int j = 0; j < line_pieces_per_section; j++) {
            LinePiece &p = section[j];
            if (p.sample_count < 1 || p.tested != 0) continue;
            if (d == 0) {
                // Known again by its times as the file will hold them.
                for (Origin &o : origins)
                    if (same_piece(o.key, d, p)) o.key.time_a += start_wait_ticks;
                p.time_a += start_wait_ticks, p.time_b += start_wait_ticks;
            }
            credit(p);
        }
    }
}

JudgeSummary judge_lines(int skill, std::vector<LinesRide> *rides, int rounds, int32_t start_wait_ticks) {
    JudgeSummary summary{};
    bool verbose = getenv("KS_LINESGEN_VERBOSE") != nullptr;
    int seed_count = int(sizeof judge_seeds / sizeof judge_seeds[0]);
    for (int round = 0; round < rounds && round < seed_count; round++) {
        // The race reads the lines back from the file.
        if (!lines_file_save(lines_file_names[skill])) break;
        RobotRaceFigures f = robot_race_run(skill, 40, judge_race_laps, judge_seeds[round], 900);
        lines_learning_enabled = 1;
        summary.rounds++;
        // What the race's crediting found, piece by piece; the start
        // section is left as it is.
        std::vector<Failing> failing;
        std::vector<int> good(size_t(lines_database_sections), 0), falls(size_t(lines_database_sections), 0);
        for (const RobotRaceFall &fall : f.fall_places)
            if (fall.section >= 0 && fall.section < lines_database_sections) falls[size_t(fall.section)]++;
        for (int d = 1; d < lines_database_sections; d++) {
            LinePiece *section = lines_section(d);
            for (int j = 0; j < line_pieces_per_section; j++) {
                LinePiece &p = section[j];
                if (p.sample_count < 1) continue;
                const Origin *o = origin_of(d, p);
                JudgedPiece judged{d, p.tested - 5, p.failures, o ? o->rerides : -1, 0, falls[size_t(d)]};
                bool fails = judge_failing(judged);
                if (verbose)
                    std::fprintf(stderr, "linesgen: judge round %d section %d piece %d: %d passes, %d failures%s\n", round,
                                 d, j, judged.passes, judged.failures, fails ? " (failing)" : "");
                if (fails) failing.push_back({key_of(d, p), judged});
                else good[size_t(d)]++;
            }
        }
        // Back to the credit of fresh lines: one race's luck is not kept.
        for (int d = 0; d < lines_database_sections; d++) {
            LinePiece *section = lines_section(d);
            for (int j = 0; j < line_pieces_per_section; j++)
                if (section[j].sample_count >= 1) credit(section[j]);
        }
        char line[256];
        std::snprintf(line, sizeof line, "round %d (seed %d): %.2f falls per robot-lap, %zu failing pieces", round + 1,
                      judge_seeds[round], robot_race_falls_per_lap(f), failing.size());
        summary.log += line;
        summary.failing_left = int(failing.size());
        if (failing.empty() || round + 1 == rounds) {
            summary.log += "\n";
            break;
        }
        // Ride again, or drop; a piece whose going would break the chains
        // the robots plan with stays. Should a round still break them, it
        // is undone and the judging ends there.
        if (!lines_file_save(judge_backup_name)) break;
        std::map<int, std::map<int, int>> again;  // ride -> section -> rerides so far
        std::vector<std::pair<Failing, int>> replaced;  // with its ride
        int dropped = 0, reridden = 0, kept = 0;  // kept: taking it out would break the chains
        for (Failing &x : failing) {
            int d = x.piece.section;
            LinePiece *section = lines_section(d);
            int j = 0;
            while (j < line_pieces_per_section && !(section[j].sample_count >= 1 && same_piece(x.key, d, section[j]))) j++;
            if (j == line_pieces_per_section) continue;
            x.piece.good_others = good[size_t(d)];
            JudgeVerdict verdict = judge_verdict(x.piece);
            if (verdict == judge_drop) {
                if (judge_take_out_keeping_chains(&section[j])) dropped++;
                else kept++;
            }
            if (verdict != judge_ride_again) continue;
            const Origin *o = origin_of(d, section[j]);
            LinesRide &r = (*rides)[size_t(o->ride)];
            if (r.section_pace.size() < size_t(lines_database_sections))
                r.section_pace.resize(size_t(lines_database_sections), 1);
            int &count = again[o->ride][d];
            if (count <= o->rerides) r.section_pace[size_t(d)] *= reride_pace;
            count = std::max(count, o->rerides + 1);
            replaced.push_back({x, o->ride});
        }
        for (auto &[ride, sections] : again) {
            int32_t counter = 0;
            linesgen_ride((*rides)[size_t(ride)], skill, &counter);
            std::set<int> laid;
            for (int d = 0; d < lines_database_sections; d++) {
                LinePiece *section = lines_section(d);
                for (int j = 0; j < line_pieces_per_section; j++) {
                    LinePiece &p = section[j];
                    if (p.sample_count < 1 || p.piece_id <= counter) continue;
                    // Only the stretch ridden again is new; the rest of the
                    // ride repeats what the database holds.
                    auto it = sections.find(d);
                    if (it == sections.end()) {
                        line_piece_clear(&p);
                        continue;
                    }
                    origins.push_back({key_of(d, p), ride, it->second});
                    laid.insert(d);
                }
            }
            // The new piece takes the failing one's place; where the ride
            // fell again there, the old one stays for the next round.
            for (const auto &[x, from] : replaced) {
                int d = x.piece.section;
                if (from != ride || !laid.count(d)) continue;
                LinePiece *section = lines_section(d);
                // The new piece counts in the plans before the old one may go.
                judge_credit_new_pieces(start_wait_ticks);
                for (int j = 0; j < line_pieces_per_section; j++)
                    if (section[j].sample_count >= 1 && section[j].piece_id <= counter && same_piece(x.key, d, section[j])) {
                        reridden++;
                        if (!judge_take_out_keeping_chains(&section[j])) kept++;
                    }
            }
            judge_credit_new_pieces(start_wait_ticks);
        }
        if (!judge_plans_whole()) {
            lines_load(judge_backup_name);
            summary.log += "; undone, the plans lost their chain\n";
            break;
        }
        summary.reridden += reridden;
        summary.dropped += dropped;
        std::snprintf(line, sizeof line, "; %d ridden again slower, %d dropped, %d kept for the chains\n", reridden,
                      dropped, kept);
        summary.log += line;
    }
    return summary;
}
