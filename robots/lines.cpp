/*
 * Keeps a table of recorded riding lines for the sections of a track and learns from races which
 * of them are worth keeping. Riders with personality index 0 have their path sampled into two
 * alternating buffers, and at section gates a finished buffer is offered to the table. For other
 * riders the same gate crossing credits or charges the piece they had picked, and those times and
 * failures decide what is evicted later. The table must be created with its section count before a
 * lines file is loaded, because files made for another count are refused. Loading can take over a
 * file that a worker has already read, and that handover is the one place where a lock is used.
 */
#include "robots/lines.h"

#include "robots/course_point.h"
#include "sim/crash.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/shared_state.h"
#include "engine/stream.h"
#include "platform/platform.h"
#include "robots/drive.h"
#include "sim/physics.h"
#include "sim/timing.h"
#include "world/timing_gates.h"
#include "world/track.h"

// One flat array: section d owns the line_pieces_per_section entries from d *
// line_pieces_per_section on. An entry with sample_count below 1 is a free slot, and the array
// owns the samples of its pieces.
LinePiece *lines_database = nullptr;
int lines_database_sections = 0;
// The last piece id given out. Ids are made by incrementing first, so they start at 1 and 0 can
// stand for no piece. Clearing or reloading the table does not rewind it, so ids picked earlier do
// not match newly loaded pieces.
int32_t line_piece_counter = 0;
int lines_loaded_skill = -1;
const char *const lines_file_names[3] = {"lines_novice", "lines_amateur", "lines_expert"};

// Counters read from a file are halved back under these, so that sums of
// ticks never overflow while the robots go on crediting.
static const int32_t line_sum_max = 100000000;
static const int32_t line_count_max = 0xFFFF;

// The C++ remainder takes the sign of the dividend: -1 % 4 is -1, which becomes 3 here. m must be
// positive.
static int non_negative_mod(int a, int m) {
    int r = a % m;
    return r < 0 ? r + m : r;
}

// Turns a piece into a free slot. The samples pointer must be null or heap memory of the piece's
// own, since it is freed. The times go to line_time_none so that a later std::min takes the first
// real time. last_picked_tick is left as it was.
void line_piece_clear(LinePiece *p) {
    std::free(p->samples);
    p->samples = nullptr;
    p->sample_count = 0;
    p->time_a = p->time_b = line_time_none;
    p->tested = 0;
    p->best_a = p->best_b = line_time_none;
    p->sum_a = p->sum_b = 0;
    p->failures = 0;
    p->piece_id = 0;
}

// Replaces any earlier table; a count of zero or less leaves no table at all, which the other
// functions accept as a null pointer.
void lines_database_create(int sections) {
    lines_database_free();
    if (sections <= 0) return;
    // The memory has to come zeroed, because line_piece_clear frees the samples pointer it finds
    // in the new entries.
    lines_database = static_cast<LinePiece *>(
        xcalloc(size_t(sections) * size_t(line_pieces_per_section), sizeof(LinePiece)));
    lines_database_sections = sections;
    line_piece_counter = 0;
    for (int i = 0; i < sections * line_pieces_per_section; i++) {
        line_piece_clear(&lines_database[i]);
        // Far before tick 0, so that a piece never picked does not look recently picked when a
        // race begins.
        lines_database[i].last_picked_tick = -1000000;
    }
}

// Can be called with no table or twice in a row, as the pointer and the count are reset together.
// The samples go first, while the array that points to them still exists.
void lines_database_free() {
    if (lines_database)
        for (int i = 0; i < lines_database_sections * line_pieces_per_section; i++)
            std::free(lines_database[i].samples);
    std::free(lines_database);
    lines_database = nullptr;
    lines_database_sections = 0;
}

// Fills function pointers that other code calls through, so this has to run before they are
// expected to act on the table.
void lines_hooks_install() {
    lines_database_create_hook = lines_database_create;
    lines_database_free_hook = lines_database_free;
    course_point_lines_hook = lines_course_point;
}

// Folds a running section number onto the table. Sections before sections_first_lap keep their
// number and later laps share slots: with a first lap at 2 and 5 sections a lap, section 9 gives 2
// + 7 % 5 = 4. A negative s comes back unchanged and lines_section then refuses it.
int lines_section_slot(int s) {
    if (s < sections_first_lap || sections_per_lap <= 0) return s;
    return sections_first_lap + non_negative_mod(s - sections_first_lap, sections_per_lap);
}

// Null when there is no table or d is out of range, so callers that pass a computed section must
// test the result.
LinePiece *lines_section(int d) {
    if (!lines_database || d < 0 || d >= lines_database_sections) return nullptr;
    return lines_database + size_t(d) * line_pieces_per_section;
}

// Empties the slots but keeps the array, the section count, the id counter and the pick ticks.
void lines_database_clear() {
    if (!lines_database) return;
    for (int i = 0; i < lines_database_sections * line_pieces_per_section; i++) line_piece_clear(&lines_database[i]);
}

void lines_picks_reset() {
    if (!lines_database) return;
    for (int i = 0; i < lines_database_sections * line_pieces_per_section; i++)
        lines_database[i].last_picked_tick = -1000000;
}

// Free slots carry piece_id 0, so without the test for id 0 a forgotten pick would match one of
// them. Null is also the normal answer when the piece was evicted after it had been picked.
LinePiece *lines_find_piece(int d, int32_t id) {
    LinePiece *section = lines_section(d);
    if (!section || id == 0) return nullptr;
    for (int j = 0; j < line_pieces_per_section; j++)
        if (section[j].piece_id == id) return &section[j];
    return nullptr;
}

// ---------------------------------------------------------------------------
// Lines files
// ---------------------------------------------------------------------------

static int32_t clamp_count(int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// A piece as lines_file_read_piece reads it, numbered from `ids`.
static int read_piece(Stream *s, LinePiece *dest, int32_t *ids) {
    // In file order: sample count, time_a, time_b, tested, best_a, best_b, sum_a, sum_b, failures.
    // The result is 0 when these nine cannot be read; bad samples still give 1 and leave dest an
    // empty slot.
    int v[9];
    if (stream_scanf(s, " %d %d %d %d %d %d %d %d %d ", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
                     &v[8]) != 9)
        return 0;
    int count = v[0];
    // With no slot to fill, the samples are still consumed so that the stream stands at the next
    // piece.
    if (!dest) {
        LineSample x;
        for (int i = 0; i < count; i++)
            if (stream_scanf(s, " [ %f %f %f ] %f %f ", &x.x, &x.y, &x.z, &x.speed, &x.lean) != 5) break;
        return 1;
    }
    line_piece_clear(dest);
    if (count < 1) return 1;
    // A shared file may claim any count: the samples grow as they are read,
    // so only what the file really holds is ever allocated.
    bool ok = count <= line_piece_samples_max;
    // Room doubles from 16, so a piece of 40 samples goes through 16 and 32 and ends with room for
    // 64.
    size_t capacity = 0;
    LineSample *samples = nullptr;
    for (int i = 0; ok && i < count; i++) {
        LineSample x;
        // Values that are not finite are refused here because the samples later go into distance
        // sums and into grid cell numbers converted to int, which a NaN would make undefined.
        if (stream_scanf(s, " [ %f %f %f ] %f %f ", &x.x, &x.y, &x.z, &x.speed, &x.lean) != 5 ||
            !std::isfinite(x.x) || !std::isfinite(x.y) || !std::isfinite(x.z) || !std::isfinite(x.speed) ||
            !std::isfinite(x.lean)) {
            ok = false;
            break;
        }
        if (size_t(i) == capacity) {
            capacity = capacity ? capacity * 2 : 16;
            samples = static_cast<LineSample *>(xrealloc(samples, capacity * sizeof(LineSample)));
        }
        samples[i] = x;
    }
    // The counters have not been copied yet, so dest is still as line_piece_clear left it.
    if (!ok) {
        std::free(samples);
        return 1;
    }
    dest->samples = samples;
    dest->sample_count = count;
    // Times and counters are clamped into the ranges the arithmetic below
    // expects: a negative count could divide by zero, a huge time overflow.
    dest->time_a = clamp_count(v[1], line_time_none);
    dest->time_b = clamp_count(v[2], line_time_none);
    dest->tested = std::max(v[3], 0);
    dest->best_a = clamp_count(v[4], line_time_none);
    dest->best_b = clamp_count(v[5], line_time_none);
    dest->sum_a = std::max(v[6], 0);
    dest->sum_b = std::max(v[7], 0);
    dest->failures = std::max(v[8], 0);
    // Numbered after the samples are accepted, so a refused piece uses up no id.
    dest->piece_id = ++*ids;
    // Halves the history while keeping its averages. With tested 100000 and sum_b 500000000 the
    // average is 5000; the rounds give 50000 and 250000000, then 25000 and 125000000, then 12500
    // and 62500000, which is under the limit. Fifteen halvings bring even INT32_MAX down to 65535,
    // so 17 rounds are enough for both counts.
    for (int round = 0; round < 17; round++) {
        if (!(dest->sum_b > line_sum_max || dest->tested > line_count_max || dest->failures > line_count_max)) break;
        int32_t half = dest->tested / 2;
        // With tested at 0 or 1 there is nothing to halve, and a zero half would wipe out the
        // sums; the limits after the loop deal with that case.
        if (half != 0) {
            dest->sum_b = half * (dest->sum_b / dest->tested);
            dest->sum_a = half * (dest->sum_a / dest->tested);
            dest->tested = half;
        }
        dest->failures /= 2;
    }
    // The loop does not look at sum_a and cannot shrink the sums of a piece tested once, so the
    // limits are enforced once more.
    dest->sum_a = std::min(dest->sum_a, line_sum_max);
    dest->sum_b = std::min(dest->sum_b, line_sum_max);
    dest->tested = std::min(dest->tested, line_count_max);
    dest->failures = std::min(dest->failures, line_count_max);
    return 1;
}

// Numbers from the shared counter. Worker code must go through read_piece with a counter of its
// own instead, since line_piece_counter has no lock.
int lines_file_read_piece(Stream *s, LinePiece *dest) { return read_piece(s, dest, &line_piece_counter); }

static void lines_load_file(const char *file_name);

// lines_take_ahead compares paths as plain strings, so a file read ahead has to be named in
// exactly this form, with the leading @, to be recognised.
static std::string lines_file_path(const char *file_name) {
    return std::string("@") + track_dir + "/" + file_name;
}

// Returns 1 if the header, the sections and the closing of the stream all succeeded, otherwise 0.
// Nothing is opened when learning is off or there is no table.
int lines_file_save(const char *file_name) {
    if (!lines_learning_enabled || !lines_database || !file_name) return 0;
    Stream *s = stream_new(lines_file_path(file_name).c_str(), "wb");
    if (!s) return 0;
    bool failed = stream_printf(s, "ct03 %d\n", lines_database_sections) < 0;
    for (int d = 0; d < lines_database_sections && !failed; d++) {
        const LinePiece *section = lines_section(d);
        int used = 0;
        // The reader needs the number of pieces before the pieces themselves. Free slots are
        // skipped, so after a reload the pieces sit packed at the front of their section and may
        // have changed slots.
        for (int j = 0; j < line_pieces_per_section; j++) used += section[j].sample_count >= 1;
        failed |= stream_printf(s, "%d\n", used) < 0;
        for (int j = 0; j < line_pieces_per_section && !failed; j++) {
            const LinePiece &p = section[j];
            if (p.sample_count < 1) continue;
            failed |= stream_printf(s, "%d %d %d %d %d %d %d %d %d\n", p.sample_count, p.time_a, p.time_b, p.tested,
                                    p.best_a, p.best_b, p.sum_a, p.sum_b, p.failures) < 0;
            for (int i = 0; i < p.sample_count && !failed; i++) {
                const LineSample &x = p.samples[i];
                failed |= stream_printf(s, "[%f %f %f] %f %f\n", double(x.x), double(x.y), double(x.z),
                                        double(x.speed), double(x.lean)) < 0;
            }
        }
    }
    // An error that shows up only on closing counts like a failed write.
    if (stream_close(s) != 0) failed = true;
    stream_delete(s);
    if (failed) {
        console_messagef("Can't write '%.200s'", file_name);
        return 0;
    }
    return 1;
}

// The sections of a lines file after its header, into `pieces` (sections x
// 45, cleared), numbering the pieces read from `ids`; `reads` gets each
// section's count of pieces read. False when the file is damaged.
static bool read_sections(Stream *s, int sections, LinePiece *pieces, int32_t *ids, std::vector<int> *reads) {
    // Runs over the sections in file order and stops at the first damage; pieces stored before
    // that stay in place for the caller to keep or free.
    for (int d = 0; d < sections; d++) {
        int count = 0;
        if (stream_scanf(s, " %d ", &count) != 1) return false;
        LinePiece *section = pieces + size_t(d) * line_pieces_per_section;
        int read = 0;
        bool damaged = false;
        // Pieces beyond the slots of a section are read and dropped, yet still counted in reads. A
        // count of zero or less simply leaves the section empty.
        for (int j = 0; j < count; j++) {
            // A piece whose counters cannot be read ends the file: a count
            // of two billion must not loop on a file that has ended.
            if (!read_piece(s, j < line_pieces_per_section ? &section[j] : nullptr, ids)) {
                damaged = true;
                break;
            }
            read++;
        }
        reads->push_back(read);
        if (damaged) return false;
    }
    return true;
}

// A lines file read ahead on a worker, whole and quietly, for lines_load to
// take in place of reading it (see lines_ahead_read).
namespace {
// Holds one file at a time. Neither flag set means idle, started alone means a worker is reading,
// and both mean that a result is waiting, good or bad according to ok. All fields are used under
// the lock, and the samples in pieces belong to this struct until lines_take_ahead moves them out.
struct LinesAhead {
    std::mutex lock;
    std::condition_variable changed;
    std::string path;
    bool started = false, done = false, ok = false;
    int sections = 0;
    std::vector<LinePiece> pieces;
    std::vector<int> reads;
    int32_t ids = 0;
};
LinesAhead lines_ahead;

// The caller must hold the lock. Pieces already moved into the table have null samples here, so
// freeing them again does nothing.
void ahead_free_locked() {
    for (LinePiece &piece : lines_ahead.pieces) std::free(piece.samples);
    lines_ahead.pieces.clear();
    lines_ahead.reads.clear();
    lines_ahead.path.clear();
    lines_ahead.started = lines_ahead.done = lines_ahead.ok = false;
}

// More sections than any track's gates make: such a header is left to the
// main thread's own read, which refuses it.
const int lines_ahead_sections_max = 4096;
}  // namespace

void lines_ahead_read(const std::string &path) {
    {
        // The path is announced before the reading starts, so that a lines_load arriving in the
        // middle waits for this result instead of reading the same file a second time.
        std::lock_guard<std::mutex> hold(lines_ahead.lock);
        ahead_free_locked();
        lines_ahead.path = path;
        lines_ahead.started = true;
    }
    int said = 0;
    // The console counter points at a local while the file is read. If it is not zero afterwards
    // the result is thrown away, and lines_load reads the file itself on its own thread.
    int *held = console_held_count;
    console_held_count = &said;
    std::vector<LinePiece> pieces;
    std::vector<int> reads;
    int32_t ids = 0;
    int sections = -1;
    bool ok = false;
    if (Stream *s = stream_new(path.c_str(), "rb")) {
        stream_limit_length(s, lines_file_bytes_max);
        // The section count is checked before it sizes the vector, so a damaged header cannot ask
        // for a huge allocation.
        if (stream_scanf(s, "ct03 %d ", &sections) == 1 && sections >= 0 && sections <= lines_ahead_sections_max) {
            pieces.resize(size_t(sections) * line_pieces_per_section);
            for (LinePiece &piece : pieces) {
                piece = LinePiece{};
                line_piece_clear(&piece);
            }
            ok = read_sections(s, sections, pieces.data(), &ids, &reads);
        }
        stream_delete(s);
    }
    ok = ok && said == 0;
    // Restored before this function returns, since said lives on its stack.
    console_held_count = held;
    // A failed read leaves no pieces behind, but it is still reported as done below, or a waiting
    // lines_take_ahead would never wake.
    if (!ok) {
        for (LinePiece &piece : pieces) std::free(piece.samples);
        pieces.clear();
    }
    {
        // The lock is held just for the swap and not during the reading. The locals take the
        // emptied vectors in exchange and own no samples afterwards.
        std::lock_guard<std::mutex> hold(lines_ahead.lock);
        lines_ahead.ok = ok;
        lines_ahead.sections = sections;
        lines_ahead.pieces.swap(pieces);
        lines_ahead.reads.swap(reads);
        lines_ahead.ids = ids;
        // This is the flag the waiting thread tests; it is set under the same lock as the results,
        // so they are complete once it is seen.
        lines_ahead.done = true;
    }
    lines_ahead.changed.notify_all();
}

// Drops a result that nobody took.
void lines_ahead_end() {
    std::lock_guard<std::mutex> hold(lines_ahead.lock);
    // A worker still reading finishes into the state and it is freed then.
    if (lines_ahead.started && !lines_ahead.done) return;
    ahead_free_locked();
}

// Moves a file read ahead into the database: true when it was the file asked
// for, read whole, with as many sections as the database has.
static bool lines_take_ahead(const std::string &path, std::vector<int> *reads) {
    // A unique_lock, because the wait below has to release the mutex while the worker stores its
    // result.
    std::unique_lock<std::mutex> hold(lines_ahead.lock);
    // With nothing started, or another file, the state is left untouched and the caller reads the
    // file directly.
    if (!lines_ahead.started || lines_ahead.path != path) return false;
    // Blocks the calling thread until the worker is done, whether it succeeded or not.
    lines_ahead.changed.wait(hold, [] { return lines_ahead.done; });
    // When this is false the caller reads the file again itself, and that read is the one that
    // posts any error.
    bool fits = lines_ahead.ok && lines_ahead.sections == lines_database_sections;
    if (fits) {
        for (size_t i = 0; i < lines_ahead.pieces.size(); i++) {
            LinePiece &piece = lines_ahead.pieces[i];
            // Numbered on from the pieces already made, as if read here.
            if (piece.piece_id) piece.piece_id += line_piece_counter;
            // A direct read keeps the slot's pick tick, so it is carried over here to get the same
            // outcome.
            piece.last_picked_tick = lines_database[i].last_picked_tick;
            // A plain copy hands over the samples pointer. The slot must already be empty, as
            // lines_load makes it, or its old samples would leak.
            lines_database[i] = piece;
            // Ownership has passed to the table; left in place, the pointer would be freed by
            // ahead_free_locked below.
            piece.samples = nullptr;
        }
        // With the counter at 100 and 30 pieces read ahead, their ids 1 to 30 became 101 to 130,
        // and the counter moves on to 130.
        line_piece_counter += lines_ahead.ids;
        reads->swap(lines_ahead.reads);
    }
    // The result is used up whether it fitted or not.
    ahead_free_locked();
    return fits;
}

// Sections left without a piece by a lines file of the home folder take the
// lines shipped with the track (the same file in the data folders after the
// home folder): a file written before the game's own lines were there, or
// with a section emptied, must not leave the robots standing at the gate
// for good. Posts one line naming the file when it fills any.
static void lines_fill_empty_sections(const char *file_name) {
    const char *home = datadir_get(0);
    if (!home || !track_dir[0]) return;
    std::string relative = std::string(track_dir) + "/" + file_name;
    // Folder and relative path are joined without a separator, so the folder string must end with
    // one.
    std::string home_path = std::string(home) + relative;
    struct stat st;
    if ((stat(home_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) &&
        (stat((home_path + ".gz").c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
        return;  // what was read is the shipped file itself, or nothing
    // The empty sections are collected first, so that a table with no gaps never opens a second
    // file.
    std::vector<int> empty;
    for (int d = 0; d < lines_database_sections; d++) {
        const LinePiece *section = lines_section(d);
        bool any = false;
        for (int j = 0; j < line_pieces_per_section && !any; j++) any = section[j].sample_count >= 1;
        if (!any) empty.push_back(d);
    }
    if (empty.empty()) return;
    Stream *s = nullptr;
    // Starts at 1 to pass over the home folder; a null folder ends the list.
    for (int i = 1; const char *folder = datadir_get(i); i++) {
        std::string path = std::string(folder) + relative;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) s = stream_new(path.c_str(), "rb");
        if (s) break;
    }
    if (!s) return;
    stream_limit_length(s, lines_file_bytes_max);
    int sections = -1;
    std::vector<LinePiece> pieces;
    std::vector<int> reads;
    int32_t ids = 0;
    bool ok = false;
    // A shipped file with another number of sections fills nothing, as ok stays false.
    if (stream_scanf(s, "ct03 %d ", &sections) == 1 && sections == lines_database_sections) {
        pieces.resize(size_t(sections) * line_pieces_per_section);
        for (LinePiece &piece : pieces) {
            piece = LinePiece{};
            line_piece_clear(&piece);
        }
        ok = read_sections(s, sections, pieces.data(), &ids, &reads);
    }
    stream_delete(s);
    int filled = 0;
    for (int d : empty) {
        // Pieces are taken from a file read to its end without damage, or not at all.
        if (!ok) break;
        bool any = false;
        for (int j = 0; j < line_pieces_per_section; j++) {
            LinePiece &from = pieces[size_t(d) * line_pieces_per_section + j];
            if (from.sample_count < 1) continue;
            LinePiece &to = lines_database[size_t(d) * line_pieces_per_section + j];
            // The struct copy would overwrite the slot's pick tick, so it is saved and put back.
            int32_t picked = to.last_picked_tick;
            line_piece_clear(&to);
            to = from;
            to.last_picked_tick = picked;
            // The ids read came from a local counter and could equal ids in the table, so copied
            // pieces get new ones.
            to.piece_id = ++line_piece_counter;
            // The table owns these samples now; the loop below frees what is left in the temporary
            // pieces.
            from.samples = nullptr;
            any = true;
        }
        // Adds 0 or 1, so filled counts sections and not pieces.
        filled += any;
    }
    for (LinePiece &piece : pieces) std::free(piece.samples);
    if (filled > 0)
        console_messagef("'%.400s': %d empty sections take the track's own lines",
                         home_path.c_str(), filled);
}

// The table is emptied before anything else, so a missing name or file cannot leave lines of the
// previous load behind. Filling the gaps has to come last, because it looks at what the load has
// produced.
void lines_load(const char *file_name) {
    lines_database_clear();
    if (!lines_database || !file_name) return;
    lines_load_file(file_name);
    lines_fill_empty_sections(file_name);
}

static void lines_load_file(const char *file_name) {
    std::string path = lines_file_path(file_name);
    std::vector<int> reads;
    bool damaged = false;
    if (!lines_take_ahead(path, &reads)) {
        Stream *s = stream_new(path.c_str(), "rb");
        if (!s) return;
        // A race reset reads the file whole: a shared one (or a small gzip
        // that inflates to gigabytes) must not hold it for more than a moment.
        stream_limit_length(s, lines_file_bytes_max);
        int sections = -1;
        if (stream_scanf(s, "ct03 %d ", &sections) != 1 || sections != lines_database_sections) {
            // sections is still -1 when the header did not parse, and such a file is passed over
            // without a message.
            if (sections >= 0) console_messagef("Error reading '%.512s'", file_name);
            stream_delete(s);
            return;
        }
        // Reads straight into the table, so the pieces before the damage stay usable.
        damaged = !read_sections(s, sections, lines_database, &line_piece_counter, &reads);
        stream_delete(s);
    }
    if (verbosity >= 1)
        for (size_t d = 0; d < reads.size(); d++) log_printf("%d: %d\n", int(d), reads[d]);
    if (damaged) console_messagef("Error reading '%.512s'", file_name);
}

// ---------------------------------------------------------------------------
// Pruning and eviction
// ---------------------------------------------------------------------------

bool lines_points_on_opposite_sides(const LineSample &a, const LineSample &b, const LineSample &c,
                                    const LineSample &d) {
    // Seen from above: y is ignored and n is the normal of the line through a and b in x and z.
    // With a at (0, 0) and b at (2, 0), n is (0, 2), so a point at z = 1 gives 2 and one at z = -1
    // gives -2, which are opposite sides. A point exactly on the line counts with the positive
    // side.
    float nx = a.z - b.z, nz = b.x - a.x;
    bool side_d = nx * (d.x - b.x) + nz * (d.z - b.z) >= 0;
    bool side_c = nx * (c.x - a.x) + nz * (c.z - a.z) >= 0;
    return side_d != side_c;
}

// Two segments cross when the ends of each lie on opposite sides of the line through the other. A
// segment of zero length has a zero normal, puts all points on one side and so crosses nothing.
static bool segments_cross(const LineSample &a, const LineSample &b, const LineSample &c, const LineSample &d) {
    return lines_points_on_opposite_sides(c, d, a, b) && lines_points_on_opposite_sides(a, b, c, d);
}

// The crossing test of every pair of pieces in a section costs the product
// of their sample counts, and a shared lines file may hold thousands of
// samples a piece. A grid over the section gives each segment only the
// segments near it; two segments whose boxes (grown by a hair) do not meet
// cannot cross. Grid cells, visits and tests all count against a budget per
// section, past which the pairs not yet seen crossing are taken not to cross:
// the lines that riders lay down never come near it.
static const int64_t prune_work_budget = 1 << 20;
static const double prune_box_margin = 1.0 / 1024;  // ft
static const int prune_grid_side = 64;

namespace {

// sample is the index of the segment's first point in its piece; the second point is sample + 1.
struct PruneSegment {
    float x0, z0, x1, z1;  // the box
    int piece, sample;
};

}  // namespace

// crossed[l][n]: some segment of piece l crosses one of piece n.
static void section_crossings(const LinePiece *section, bool crossed[line_pieces_per_section][line_pieces_per_section]) {
    // An array parameter is really a pointer, so the size is spelt out instead of using
    // sizeof(crossed).
    std::memset(crossed, 0, sizeof(bool) * line_pieces_per_section * line_pieces_per_section);
    std::vector<PruneSegment> segments;
    double lo_x = 0, lo_z = 0, hi_x = 0, hi_z = 0;
    for (int j = 0; j < line_pieces_per_section; j++) {
        const LinePiece &p = section[j];
        for (int i = 0; i + 1 < p.sample_count; i++) {
            const LineSample &a = p.samples[i], &b = p.samples[i + 1];
            PruneSegment g = {std::min(a.x, b.x), std::min(a.z, b.z), std::max(a.x, b.x), std::max(a.z, b.z), j, i};
            // The first segment sets the bounds; starting from zero would stretch the grid to the
            // origin and crowd the segments into a few cells.
            if (segments.empty()) lo_x = g.x0, lo_z = g.z0, hi_x = g.x1, hi_z = g.z1;
            lo_x = std::min<double>(lo_x, g.x0), lo_z = std::min<double>(lo_z, g.z0);
            hi_x = std::max<double>(hi_x, g.x1), hi_z = std::max<double>(hi_z, g.z1);
            segments.push_back(g);
        }
    }
    if (segments.empty()) return;
    const int side = prune_grid_side;
    // The floor avoids a division by zero when all samples share one x or one z. A section 640
    // wide gets cells of 10, so an offset of 25 falls in column 2, and 640 itself is clamped from
    // 64 to column 63.
    double cell_x = std::max((hi_x - lo_x) / side, 1e-30), cell_z = std::max((hi_z - lo_z) / side, 1e-30);
    auto column = [&](double x) { return int(std::clamp((x - lo_x) / cell_x, 0.0, double(side - 1))); };
    auto row = [&](double z) { return int(std::clamp((z - lo_z) / cell_z, 0.0, double(side - 1))); };
    int64_t work = 0;
    std::vector<std::vector<int>> cells(size_t(side) * side);
    // The budget is checked between segments, so the last one can exceed it by at most the 4096
    // cells of the grid.
    for (size_t k = 0; k < segments.size() && work < prune_work_budget; k++) {
        const PruneSegment &g = segments[k];
        for (int r = row(g.z0 - prune_box_margin); r <= row(g.z1 + prune_box_margin); r++)
            for (int c = column(g.x0 - prune_box_margin); c <= column(g.x1 + prune_box_margin); c++) {
                cells[size_t(r) * side + size_t(c)].push_back(int(k));
                work++;
            }
    }
    for (int r = 0; r < side && work < prune_work_budget; r++)
        for (int c = 0; c < side && work < prune_work_budget; c++) {
            const std::vector<int> &cell = cells[size_t(r) * side + size_t(c)];
            for (size_t u = 0; u < cell.size() && work < prune_work_budget; u++) {
                const PruneSegment &g = segments[size_t(cell[u])];
                // Starting v after u visits each pair within a cell once.
                for (size_t v = u + 1; v < cell.size() && work < prune_work_budget; v++) {
                    const PruneSegment &h = segments[size_t(cell[v])];
                    work++;
                    // A piece crossing itself does not matter, and one crossing is enough to mark
                    // a pair of pieces.
                    if (g.piece == h.piece || crossed[g.piece][h.piece]) continue;
                    double x0 = std::max(g.x0, h.x0), z0 = std::max(g.z0, h.z0);
                    // Both boxes are grown by the margin, so the gap allowed between them is twice
                    // that.
                    if (x0 > std::min(g.x1, h.x1) + 2 * prune_box_margin ||
                        z0 > std::min(g.z1, h.z1) + 2 * prune_box_margin)
                        continue;
                    // A pair that shares several cells is tested in the one
                    // holding the low corner of where their boxes meet.
                    if (column(x0 - prune_box_margin) != c || row(z0 - prune_box_margin) != r) continue;
                    const LinePiece &l = section[g.piece], &n = section[h.piece];
                    if (segments_cross(l.samples[g.sample], l.samples[g.sample + 1], n.samples[h.sample],
                                       n.samples[h.sample + 1]))
                        crossed[g.piece][h.piece] = crossed[h.piece][g.piece] = true;
                }
            }
        }
}

// Ranks pieces, with lower being better. A tested piece gets its average time plus five seconds
// scaled by its share of failures: sum_b 3000 over 3 runs with 1 failure gives 1000 plus a quarter
// of five seconds. An untested one gets its recorded time plus a quarter, so 800 becomes 1000, and
// the full five seconds once it has failed. The sums are done in 64 bits and capped at the end.
int32_t line_piece_expected_time(const LinePiece *p) {
    int64_t t;
    if (p->tested >= 1)
        t = int64_t(p->sum_b) / p->tested +
            int64_t(line_five_seconds_ticks) * p->failures / (int64_t(p->tested) + p->failures);
    else
        t = int64_t(p->time_b) * 5 / 4 + (p->failures >= 1 ? line_five_seconds_ticks : 0);
    return int32_t(std::min<int64_t>(t, INT32_MAX));
}

// Returns the used slot with the longest expected time, or -1 when there is no candidate. Pieces
// with more completed runs than failures count as good, and they are spared while the section has
// 22 or fewer of them.
int lines_pick_evict_slot(const LinePiece *section) {
    int32_t expected[line_pieces_per_section];
    int good = 0;
    for (int j = 0; j < line_pieces_per_section; j++) {
        const LinePiece &p = section[j];
        expected[j] = line_piece_expected_time(&p);
        if (p.tested > p.failures) good++;
        if (p.sample_count < 1) continue;
        bool alone = true;
        for (int k = 0; k < line_pieces_per_section && alone; k++) {
            const LinePiece &q = section[k];
            if (k == j || q.sample_count < 1) continue;
            float dx = q.samples[0].x - p.samples[0].x, dy = q.samples[0].y - p.samples[0].y,
                  dz = q.samples[0].z - p.samples[0].z;
            // The squared distance is compared, so another piece beginning less than 2 units away
            // means this one is not alone.
            if (dx * dx + dy * dy + dz * dz < 4) alone = false;
        }
        // A piece with no neighbour at its start is ranked as if a quarter faster, 1000 becoming
        // 750, so that a rare starting position is not given up easily.
        if (alone) expected[j] = expected[j] * 3 / 4;
    }
    int best = -1;
    for (int j = 0; j < line_pieces_per_section; j++) {
        const LinePiece &p = section[j];
        if (p.sample_count < 1) continue;
        if (good <= 22 && p.tested > p.failures) continue;
        // The strict comparison keeps the lowest slot on a tie.
        if (best < 0 || expected[j] > expected[best]) best = j;
    }
    return best;
}

static int pieces_in_use(const LinePiece *section) {
    int used = 0;
    for (int j = 0; j < line_pieces_per_section; j++) used += section[j].sample_count >= 1;
    return used;
}

// Makes room in a nearly full section by dropping the piece that crosses the most others and then
// the one lines_pick_evict_slot names.
void lines_prune_section(int d) {
    LinePiece *section = lines_section(d);
    if (!section) return;
    // used drops by two whether or not two pieces were found, so the loop ends in any case. With
    // 45 slots it is a single round: 45 goes to 43 and 44 to 42.
    for (int used = pieces_in_use(section); used >= 44; used -= 2) {
        int victim = -1, victim_crossings = 0;
        bool crossed[line_pieces_per_section][line_pieces_per_section];
        section_crossings(section, crossed);
        for (int l = 0; l < line_pieces_per_section; l++) {
            const LinePiece &pl = section[l];
            if (pl.sample_count < 2) continue;
            int crossings = 0;
            for (int n = 0; n < line_pieces_per_section; n++)
                if (n != l && section[n].sample_count >= 2 && crossed[l][n]) crossings++;
            if (crossings < 1) continue;
            bool take = false;
            if (crossings > victim_crossings) {
                take = true;
            } else if (crossings == victim_crossings) {
                // victim is a real index here: crossings is at least 1, and victim_crossings can
                // equal it only after a piece was taken.
                const LinePiece &pv = section[victim];
                if (pl.tested >= 1 && pv.tested >= 1) take = pl.sum_b / pl.tested < pv.sum_b / pv.tested;
                else if (pl.tested >= 1) take = true;
                else if (pv.tested < 1) take = pl.time_b < pv.time_b;
            }
            if (take) {
                victim = l;
                victim_crossings = crossings;
            }
        }
        if (victim >= 0) line_piece_clear(&section[victim]);
        // Chosen after the first piece is gone, so that one no longer counts as a neighbour or as
        // a good piece.
        int second = lines_pick_evict_slot(section);
        if (second >= 0) line_piece_clear(&section[second]);
    }
}

// ---------------------------------------------------------------------------
// The timing update's steps
// ---------------------------------------------------------------------------

static float frame_speed(const Rider *rider) {
    const dReal *v = dBodyGetLinearVel(rider->frame_body);
    return float(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
}

// Takes one sample every 32 ticks, for riders with personality index 0.
void lines_record_sample(Rider *rider) {
    if ((race_tick & 31) != 0 || rider->personality_index != 0) return;
    const dReal *p = dBodyGetPosition(rider->frame_body);
    LineSample x;
    x.x = float(p[0]);
    x.y = float(p[1]);
    x.z = float(p[2]);
    x.speed = frame_speed(rider);
    // A negative speed marks a sample taken with neither wheel in contact. Code that compares
    // speeds therefore uses the absolute value.
    if (!(rider->front_wheel.depth > 0) && !(rider->rear_wheel.depth > 0)) x.speed = -x.speed;
    x.lean = body_roll_angle(rider->frame_body);
    // The parity of the section chooses the buffer. Two are needed because a section's samples
    // must survive the next section, at whose end lines_offer_section judges them.
    int s = course_count_sections(rider->gates_passed);
    grow_array_append(&rider->line_record_buffers[s % 2], &x);
}

// Charges a failure to the piece a robot picked for running section s.
static void charge_failure(Rider *rider, int s) {
    // The picks sit in a ring of four indexed by section number. s may be -1 when the caller steps
    // back a section, which the modulo turns into 3.
    int &id = rider->recent_piece_ids[non_negative_mod(s, 4)];
    LinePiece *p = lines_find_piece(lines_section_slot(s), id);
    if (p) p->failures++;
    // Forgotten once charged, so that one pick is not blamed twice.
    id = 0;
}

static void forget_picks(Rider *rider) {
    for (int32_t &id : rider->recent_piece_ids) id = 0;
}

// Moves a rider through an incident: 0 becomes 1 when it is slower than 5 more than two seconds
// after the start, and 1 becomes 2 as soon as it has been dealt with. Blame is thus handed out
// once per incident, also when other code set the 1.
void lines_stall_check(Rider *rider) {
    double dt = sim_tick_seconds;
    if (rider->incident_state == 0 && race_tick * dt > race_start_tick * dt + 2 && frame_speed(rider) < 5)
        rider->incident_state = 1;
    if (rider->incident_state != 1) return;
    rider->incident_state = 2;
    if (rider->personality_index == 0) return;
    int s = course_count_sections(rider->gates_passed);
    charge_failure(rider, s);
    int last = rider_get_gate_time(rider, rider->gates_passed - 1);
    // Less than a second after a gate, the piece ridden before it shares the blame. The test for a
    // negative time leaves out a gate that was not timed.
    if (last >= 0 && (race_tick - last) * dt < 1.0) charge_failure(rider, s - 1);
    forget_picks(rider);
}

// The section gate before gate index g, walking back over gates that close
// no section; below index 0 every index counts.
static int previous_section_gate(int g) {
    // The result can be below -1: from gate 0 it is -1, and from there -2. Callers treat every
    // negative index as the start of the race.
    int k = g - 1;
    while (k >= 0 && timing_sequence_entry(k) >= lap_entry_no_section) k--;
    return k;
}

// Before the first gate the clock counts as 0, so the time of a first section is simply its gate
// time.
static int gate_time_or_zero(const Rider *rider, int k) { return k < 0 ? 0 : rider_get_gate_time(rider, k); }

static bool gates_timed(const Rider *rider, int from, int to) {
    // A time of -1 means that the gate was missed, and one missed gate makes the whole span
    // unusable.
    for (int k = std::max(from, 0); k <= to; k++)
        if (rider_get_gate_time(rider, k) == -1) return false;
    return true;
}

// Judges a robot at the end of section S. If it is off its route or outrunning it, the pick for S
// is charged. Otherwise the pick for S - 1 is credited, with its times over that section and over
// both, so a line is also judged by how it sets up the next section.
static void lines_credit_robot(Rider *rider, int u) {
    int S = course_count_sections(u);
    if (S < 1 || !lines_database) return;

    bool on_line = false, on_pace = false;
    const GrowArray &route = rider->robot_route;
    if (route.count > 0) {
        int n = int(route.count);
        int k = robot_route_progress(rider);
        // Past either end of the route both indices meet at the same point; len2 is then 0, t is
        // 0, and the distance is taken to that point.
        int k0 = std::clamp(k - 1, 0, n - 1), k1 = std::clamp(k, 0, n - 1);
        const LineSample &a = *grow_array_at<LineSample>(&route, size_t(k0));
        const LineSample &b = *grow_array_at<LineSample>(&route, size_t(k1));
        const dReal *p = dBodyGetPosition(rider->frame_body);
        double ab[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, ap[3] = {p[0] - a.x, p[1] - a.y, p[2] - a.z};
        double len2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
        // t is not limited to 0..1, so the distance is to the endless line through a and b.
        double t = len2 > 0 ? (ap[0] * ab[0] + ap[1] * ab[1] + ap[2] * ab[2]) / len2 : 0;
        double d2 = 0;
        for (int i = 0; i < 3; i++) d2 += (ap[i] - t * ab[i]) * (ap[i] - t * ab[i]);
        // Within 4 units, compared as a square.
        on_line = d2 <= 16;
        float speed = frame_speed(rider);
        // One of the two route samples must be at least 15/16 as fast as the robot: at 32 it needs
        // a recorded 30.
        on_pace = std::fabs(a.speed) >= 0.9375f * speed || std::fabs(b.speed) >= 0.9375f * speed;
    }
    if (!on_line || !on_pace) {
        charge_failure(rider, S);
        forget_picks(rider);
        return;
    }
    int g2 = u, g1 = previous_section_gate(g2), g0 = previous_section_gate(g1);
    // Looks at the gates of the earlier section, from just after g0 up to g1. A missed one charges
    // the pick of the section that gate belongs to, and no credit follows.
    for (int k = g0 + 1; k <= g1; k++) {
        if (k >= 0 && rider_get_gate_time(rider, k) == -1) {
            charge_failure(rider, course_count_sections(k + 1) - 1);
            forget_picks(rider);
            return;
        }
    }
    // With g0 or a later gate untimed there is nothing to measure, so the piece is neither
    // credited nor charged.
    if (!gates_timed(rider, g0, g2)) return;
    int t0 = gate_time_or_zero(rider, g0), t1 = gate_time_or_zero(rider, g1), t2 = gate_time_or_zero(rider, g2);
    LinePiece *p = lines_find_piece(lines_section_slot(S - 1), rider->recent_piece_ids[non_negative_mod(S - 1, 4)]);
    if (!p) return;
    // Stopping one short of INT32_MAX keeps the addition from overflowing on the next run.
    p->tested = std::min(p->tested + 1, INT32_MAX - 1);
    p->best_a = std::min(p->best_a, t1 - t0);
    p->best_b = std::min(p->best_b, t2 - t0);
    // Summed in 64 bits and then capped, so a long history levels off instead of wrapping round.
    p->sum_a = int32_t(std::min<int64_t>(int64_t(p->sum_a) + (t1 - t0), INT32_MAX));
    p->sum_b = int32_t(std::min<int64_t>(int64_t(p->sum_b) + (t2 - t0), INT32_MAX));
}

// True for equal sample counts with positions within 1/16 unit and speeds within 1/16. The
// in-contact sign of the speed and the lean are not compared.
static bool samples_match(const LinePiece &p, const GrowArray &b) {
    if (size_t(p.sample_count) != b.count) return false;
    for (int i = 0; i < p.sample_count; i++) {
        const LineSample &x = p.samples[i], &y = *grow_array_at<LineSample>(&b, size_t(i));
        if (std::fabs(std::fabs(x.speed) - std::fabs(y.speed)) > 0.0625f) return false;
        float dx = x.x - y.x, dy = x.y - y.y, dz = x.z - y.z;
        if (dx * dx + dy * dy + dz * dz > 1.0f / 256) return false;
    }
    return true;
}

static double ticks_seconds(double ticks) { return ticks * sim_tick_seconds; }

// Offers the samples of section S - 1 once section S is finished too, because both are needed for
// time_b. Runs with a missed gate, a cancelled buffer or a line already stored change nothing in
// the table.
static void lines_offer_section(Rider *rider, int u) {
    int S = course_count_sections(u);
    if (S >= 1 && lines_database) {
        int g2 = u, g1 = previous_section_gate(g2), g0 = previous_section_gate(g1);
        if (gates_timed(rider, g0, g2)) {
            int t0 = gate_time_or_zero(rider, g0), t1 = gate_time_or_zero(rider, g1),
                t2 = gate_time_or_zero(rider, g2);
            int l = S - 1, d = lines_section_slot(l);
            // With gate ticks 1000, 1600 and 2300, new_a is 600 for the section alone and new_b is
            // 1300 for it and the next.
            int32_t new_a = t1 - t0, new_b = t2 - t0;
            GrowArray &buffer = rider->line_record_buffers[l % 2];
            LinePiece *section = lines_section(d);
            bool verbose = verbosity >= 1;
            if (!section) {
            } else if (buffer.count == 0 || (rider->line_record_abort_bits & (1 << (l % 2)))) {
                if (verbose) log_printf("auto pilot: %d canceled\n", d);
            } else {
                bool duplicate = false;
                for (int j = 0; j < line_pieces_per_section && !duplicate; j++)
                    duplicate = section[j].sample_count >= 1 && samples_match(section[j], buffer);
                int slot = -1;
                for (int j = 0; j < line_pieces_per_section && slot < 0 && !duplicate; j++)
                    if (section[j].sample_count < 1) slot = j;
                // A free slot is preferred. Either way, the slot's expected time must be at least
                // 5/4 of new_b, which is what the new line would itself be expected to take
                // untested: a run of 800 replaces a piece expected at 1000 or more. A free slot
                // holds line_time_none as time_b, so it gives way easily.
                if (slot < 0 && !duplicate) slot = lines_pick_evict_slot(section);
                if (duplicate) {
                    if (verbose) log_printf("auto pilot: %d rejected (duplicate)\n", d);
                } else if (slot >= 0 && int64_t(line_piece_expected_time(&section[slot])) >=
                                            int64_t(new_b) * 5 / 4) {
                    LinePiece &p = section[slot];
                    if (verbose)
                        log_printf("auto pilot: evicting %d (times: %.2f %.2f tested (%d %d): %.2f %.2f repl: %f %f)\n",
                                   d, ticks_seconds(p.time_a), ticks_seconds(p.time_b), p.tested, p.failures,
                                   p.tested ? ticks_seconds(double(p.sum_a) / p.tested) : 0.0,
                                   p.tested ? ticks_seconds(double(p.sum_b) / p.tested) : 0.0, ticks_seconds(new_a),
                                   ticks_seconds(new_b));
                    std::free(p.samples);
                    // The samples are copied because the buffer is emptied below and used again
                    // for a later section.
                    p.samples = static_cast<LineSample *>(xmalloc(buffer.count * sizeof(LineSample)));
                    std::memcpy(p.samples, buffer.items, buffer.count * sizeof(LineSample));
                    p.sample_count = int32_t(buffer.count);
                    p.time_a = new_a;
                    p.time_b = new_b;
                    // The history belonged to the replaced line.
                    p.tested = 0;
                    p.best_a = p.best_b = line_time_none;
                    p.sum_a = p.sum_b = 0;
                    p.failures = 0;
                    // A new id, so that robots still holding the old piece's id cannot credit or
                    // charge this one.
                    p.piece_id = ++line_piece_counter;
                } else if (verbose) {
                    log_printf("auto pilot: %d rejected (too slow)\n", d);
                }
            }
        }
    }
    // Readies the buffer for the section now beginning, even if nothing was offered. With S at 5,
    // the buffer just judged is that of section 4, and section 6 uses the same one; the buffer of
    // section 5 is kept for the next gate.
    int next = course_count_sections(u + 1) % 2;
    rider->line_record_buffers[next].count = 0;
    rider->line_record_abort_bits &= ~(1 << next);
}

// Entry point for a gate crossing, sending it on to recording or to crediting by the kind of
// rider.
void lines_gate_crossed(Rider *rider, int gate_index, int offset, int stored) {
    if (!stored) {
        // A crossing that is not stored during an incident spoils the current section's buffer.
        // The bit stays set until lines_offer_section clears that buffer for reuse.
        if (rider->incident_state != 0)
            rider->line_record_abort_bits |= 1 << (course_count_sections(rider->gates_passed) % 2);
        return;
    }
    // Gates that close no section neither end a piece nor touch the buffers.
    if (timing_sequence_entry(gate_index) >= lap_entry_no_section) return;
    if (rider->personality_index != 0) {
        lines_credit_robot(rider, gate_index);
        rider->line_record_buffers[0].count = 0;
        rider->line_record_buffers[1].count = 0;
    } else if (offset == 0) {
        lines_offer_section(rider, gate_index);
    } else {
        // A crossing with a nonzero offset offers nothing, and both buffers are dropped so that
        // their samples are not joined to later ones.
        rider->line_record_buffers[0].count = 0;
        rider->line_record_buffers[1].count = 0;
    }
}
