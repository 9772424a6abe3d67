/*
 * Finds the sample of a racing line nearest the bike by straight-line distance and gives the point
 * four samples on, running over into the next section's piece where the current one ends.
 */
#include "robots/course_point.h"

#include "robots/lines.h"
#include "sim/rider.h"

namespace {

// The piece with samples and the smallest first time, the first of equals.
const LinePiece *best_piece(int running_section) {
    const LinePiece *section = lines_section(lines_section_slot(running_section));
    if (!section) return nullptr;
    const LinePiece *best = nullptr;
    for (int i = 0; i < line_pieces_per_section; i++) {
        const LinePiece *p = &section[i];
        if (!p->samples || p->sample_count <= 0) continue;
        if (!best || p->time_a < best->time_a) best = p;
    }
    return best;
}

void take(const LineSample &s, float out[3]) {
    out[0] = s.x;
    out[1] = s.y;
    out[2] = s.z;
}

}  // namespace

int lines_course_point(Rider *rider, float out[3], int depth) {
    const dReal *f = dBodyGetPosition(rider->frame_body);
    // Depth 0 tries up to two sections, depth 1 only the later one, and a larger depth returns 0
    // at once with out untouched.
    for (; depth <= 1; depth++) {
        int s = course_count_sections(rider->gates_passed) + depth;
        const LinePiece *piece = best_piece(s);
        if (!piece || piece->sample_count < 2) return 0;
        int nearest = 0;
        double best = 0;
        for (int i = 0; i < piece->sample_count; i++) {
            const LineSample &q = piece->samples[i];
            double dx = q.x - f[0], dy = q.y - f[1], dz = q.z - f[2];
            double d2 = dx * dx + dy * dy + dz * dz;
            if (i == 0 || d2 < best) best = d2, nearest = i;
        }
        if (nearest == piece->sample_count - 1) continue;  // past this piece: look one section on
        int ahead = nearest + 4;
        if (ahead < piece->sample_count) {
            take(piece->samples[ahead], out);
            return 1;
        }
        const LinePiece *next = best_piece(s + 1);
        // With nothing to run over into, the point is the nearest sample itself, not the piece's
        // last.
        if (!next) {
            take(piece->samples[nearest], out);
            return 1;
        }
        // With 10 samples and nearest 7, ahead is 11 and j is 1, the next piece's second sample.
        // best_piece passes over empty pieces, so the clamped index cannot fall below 0.
        int j = ahead - piece->sample_count;
        take(next->samples[j < next->sample_count ? j : next->sample_count - 1], out);
        return 1;
    }
    return 0;
}
