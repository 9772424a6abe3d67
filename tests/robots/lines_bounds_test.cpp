// The work a race reset spends on a lines file is bounded, and the bound
// changes nothing for lines that riders lay down.
#include <gtest/gtest.h>


#include <cstdio>
#include <string>
#include <vector>

#include "engine/datafile.h"
#include "engine/shared_state.h"
#include "robots/lines.h"
#include "robots/lines_fixture.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/world_fixture.h"

using lines_fixture::Database;

namespace {

struct StoredPiece {
    LinePiece counters;
    std::vector<LineSample> samples;
};

void put(LinePiece *to, const StoredPiece &from) {
    line_piece_clear(to);
    LinePiece keep = from.counters;
    keep.samples = static_cast<LineSample *>(xmalloc(from.samples.size() * sizeof(LineSample)));
    std::copy(from.samples.begin(), from.samples.end(), keep.samples);
    keep.sample_count = int32_t(from.samples.size());
    keep.piece_id = ++line_piece_counter;
    *to = keep;
}

// The crossing rule as stated: every segment of one piece against every
// segment of the other.
bool every_pair_cross(const LinePiece &l, const LinePiece &n) {
    for (int i = 0; i + 1 < l.sample_count; i++)
        for (int k = 0; k + 1 < n.sample_count; k++) {
            const LineSample &a = l.samples[i], &b = l.samples[i + 1], &c = n.samples[k], &d = n.samples[k + 1];
            if (lines_points_on_opposite_sides(c, d, a, b) && lines_points_on_opposite_sides(a, b, c, d)) return true;
        }
    return false;
}

// The piece the pruning clears first: the most crossed, ties to the better
// mean time, then the better recorded time.
int most_crossed(const LinePiece *section) {
    int victim = -1, victim_crossings = 0;
    for (int l = 0; l < line_pieces_per_section; l++) {
        const LinePiece &pl = section[l];
        if (pl.sample_count < 2) continue;
        int crossings = 0;
        for (int n = 0; n < line_pieces_per_section; n++)
            if (n != l && section[n].sample_count >= 2 && every_pair_cross(pl, section[n])) crossings++;
        if (crossings < 1) continue;
        bool take = crossings > victim_crossings;
        if (crossings == victim_crossings) {
            const LinePiece &pv = section[victim];
            if (pl.tested >= 1 && pv.tested >= 1) take = pl.sum_b / pl.tested < pv.sum_b / pv.tested;
            else if (pl.tested >= 1) take = true;
            else if (pv.tested < 1) take = pl.time_b < pv.time_b;
        }
        if (take) victim = l, victim_crossings = crossings;
    }
    return victim;
}

}  // namespace

// Crowded sections made of the start track's ridden pieces of all three
// skills: the pruning clears what testing every pair of segments clears.
TEST(LinesBounds, PruningRiddenLinesClearsWhatEveryPairTestedWould) {
    world_fixture::fresh_folders(true);
    std::snprintf(track_dir, track_dir_size, "%s", "rabbithill");
    Database db(12, 12);
    std::vector<std::vector<StoredPiece>> pool;
    pool.resize(size_t(lines_database_sections));
    for (int skill = 0; skill < 3; skill++) {
        lines_load(lines_file_names[skill]);
        for (int d = 0; d < lines_database_sections; d++)
            for (int j = 0; j < line_pieces_per_section; j++) {
                const LinePiece &p = lines_section(d)[j];
                if (p.sample_count < 1) continue;
                pool[size_t(d)].push_back({p, std::vector<LineSample>(p.samples, p.samples + p.sample_count)});
            }
    }
    int compared = 0;
    for (int d = 0; d < lines_database_sections; d++) {
        std::vector<StoredPiece> &pieces = pool[size_t(d)];
        ASSERT_FALSE(pieces.empty());
        // Too few pieces for a crowded section: the others again, a little aside.
        for (size_t k = 0; pieces.size() < 2 * line_pieces_per_section; k++) {
            StoredPiece moved = pieces[k];
            for (LineSample &x : moved.samples) x.x += 0.75f, x.z -= 0.5f;
            pieces.push_back(moved);
        }
        for (size_t start : {size_t(0), pieces.size() - line_pieces_per_section}) {
            LinePiece *section = lines_section(d);
            for (int j = 0; j < line_pieces_per_section; j++) put(&section[j], pieces[start + size_t(j)]);
            int victim = most_crossed(section);
            std::vector<int32_t> ids;
            for (int j = 0; j < line_pieces_per_section; j++) ids.push_back(section[j].piece_id);
            lines_prune_section(d);
            if (victim >= 0) {
                EXPECT_EQ(section[victim].sample_count, 0) << "section " << d << " from " << start;
            }
            int cleared = 0;
            for (int j = 0; j < line_pieces_per_section; j++) cleared += section[j].sample_count == 0;
            EXPECT_EQ(cleared, victim >= 0 ? 2 : 1) << "section " << d << " from " << start;
            compared++;
        }
    }
    EXPECT_EQ(compared, 48);
    track_dir[0] = 0;
}

// Long pieces that all lie on one path cross nowhere; the pruning looks at
// them within its bound and still clears the worst piece.
TEST(LinesBounds, CrowdedLongPiecesArePrunedWithinTheBound) {
    Database db(1, 1);
    LinePiece *section = lines_section(0);
    for (int j = 0; j < line_pieces_per_section; j++) {
        line_piece_clear(&section[j]);
        section[j].samples = static_cast<LineSample *>(xmalloc(4000 * sizeof(LineSample)));
        section[j].sample_count = 4000;
        for (int i = 0; i < 4000; i++)
            section[j].samples[i] = LineSample{0.25f * i, 1.5f, 3.0f * ((i / 7) % 2) + 0.01f * j, 40, 0};
        section[j].time_b = 900 + j;
        section[j].piece_id = ++line_piece_counter;
    }
    lines_prune_section(0);
    EXPECT_EQ(section[44].sample_count, 0) << "the slowest piece goes";
    int used = 0;
    for (int j = 0; j < line_pieces_per_section; j++) used += section[j].sample_count >= 1;
    EXPECT_EQ(used, 44);
}

// A file is read up to its bound only: a small gzip that inflates to more,
// whether of pieces or of blank space, ends as a damaged file.
TEST(LinesBounds, ReadingStopsAtTheBoundOfAFile) {
    world_fixture::Folders folders = world_fixture::fresh_folders(false);
    std::snprintf(track_dir, track_dir_size, "%s", "linestrack");
    const std::string piece = "3 500 900 0 480 880 0 0 0\n[0 0 0] 40 0\n[10 0 0] 40 0\n[20 0 0] 40 0\n";
    std::string dropped;
    for (int i = 0; i < 2000000; i++) dropped += "0 1 1 0 1 1 0 0 0\n";  // 36 MB of empty pieces
    const std::string cases[] = {
        "ct03 2\n2000046\n" + piece + dropped + "1\n" + piece,
        "ct03 2\n1\n" + piece + std::string(lines_file_bytes_max, ' ') + "1\n" + piece,
    };
    for (const std::string &text : cases) {
        ASSERT_GT(text.size(), size_t(lines_file_bytes_max));
        Database db(1, 1);
        test_write_file(folders.home + "linestrack/lines_novice.gz", test_gzip(text));
        datafile_reset();
        world_fixture::clear_console();
        lines_load("lines_novice");
        EXPECT_EQ(lines_section(0)[0].sample_count, 3);
        EXPECT_EQ(lines_section(1)[0].sample_count, 0) << "what lies past the bound is not read";
        EXPECT_TRUE(world_fixture::console_has("Error reading 'lines_novice'"));
    }
    track_dir[0] = 0;
}
