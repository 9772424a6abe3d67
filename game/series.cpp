/*
 * Loads championship definitions from data files, restores their saved standings and adds each
 * newly raced moto to them. series_load_all takes a file through series_read,
 * series_standings_read and series_compute_rounds, then publishes the lot as series_list. When a
 * moto ends, series_record_moto turns the race order into finishing positions, recomputes the
 * rounds and rewrites the standings file. Robots use indexes 0 to n - 1 and the player uses n,
 * both in memory and in a standings line, and positions count from 0 in memory but from 1 in the
 * file.
 */
#include "game/series.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/stream.h"
#include "game/program.h"
#include "game/race_order.h"
#include "game/race_state.h"
#include "platform/platform.h"
#include "sim/rider.h"
#include "sim/timing.h"

// Points at loaded_series after a load; series_count has to match whatever list is set here.
SeriesDef *series_list = nullptr;
int series_count = 0;
int series_selected = 0;
// Both are -1 while no series moto is being raced. series_record_moto accepts the pair only when
// the event equals the series' motos_completed, and clears both whether or not it records.
int series_racing_index = -1;
int series_racing_event = -1;

// What series_load_all made; tests may point series_list at their own.
static SeriesDef *loaded_series = nullptr;
// Entries in loaded_series; each owns its events array, which loaded_series_free releases.
static int loaded_series_count = 0;

// A standings line holds at most 40 numbers of a few digits each.
static const size_t standings_line_max = 4096;

static int clamp_int(int v, int low, int high) { return v < low ? low : v > high ? high : v; }

// The number of robots, n. The player comes after them at index n, which is why loops over the
// whole field run to i <= n and cover n + 1 riders.
static int field_size(const SeriesDef *series) { return clamp_int(series->robot_count, 0, series_robot_count_max); }

// ---------------------------------------------------------------------------
// Reading a series file
// ---------------------------------------------------------------------------

static bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A text between two double quotes, or one word; white space before it is
// skipped. Longer than 1023 characters, or a quote never closed, is damage.
static bool read_item(Stream *stream, char (&text)[1024]) {
    int c = stream_getc(stream);
    while (c >= 0 && is_space(c)) c = stream_getc(stream);
    // Only white space was left, so there is no item; an empty pair of quotes, in contrast, is a
    // valid empty text.
    if (c < 0) return false;
    size_t length = 0;
    if (c == '"') {
        // White space and line feeds inside the quotes are kept, and there is no escape for a
        // quote within the text.
        for (c = stream_getc(stream); c != '"'; c = stream_getc(stream)) {
            // Stops at 1023 characters to leave room for the closing zero.
            if (c < 0 || length >= sizeof text - 1) return false;
            text[length++] = char(c);
        }
    } else {
        // The white space that ends the word is consumed with it; the next read does not see it.
        for (; c >= 0 && !is_space(c); c = stream_getc(stream)) {
            if (length >= sizeof text - 1) return false;
            text[length++] = char(c);
        }
    }
    text[length] = 0;
    return true;
}

static bool read_int(Stream *stream, int *value) { return stream_scanf(stream, " %d", value) == 1; }

static int fail(char *why, size_t why_size, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Returns 0 whatever happens, so a reader can give its reason and leave in one statement. The
// reason is cut to the buffer, and a null or zero-sized buffer is allowed.
static int fail(char *why, size_t why_size, const char *format, ...) {
    if (why && why_size) {
        va_list args;
        va_start(args, format);
        vsnprintf(why, why_size, format, args);
        va_end(args);
    }
    return 0;
}

// The comparison is exact, case included; -1 when no track folder has that name.
static int track_index_of(const char *folder) {
    for (int i = 0; i < track_count; i++)
        if (track_folders[i] && strcmp(track_folders[i], folder) == 0) return i;
    return -1;
}

// Takes series_position_count numbers however small the field is, so a shorter table would swallow
// the numbers that follow it. Negative points are accepted down to the same limit as positive
// ones.
static bool read_table(Stream *stream, int (&table)[series_position_count]) {
    for (int &v : table)
        if (!read_int(stream, &v) || v < -series_points_max || v > series_points_max) return false;
    return true;
}

// Reads in file order: title, robot count and skill, one race number per robot, event count, then
// for each event its name, track folder, minutes, laps and two points tables. Everything gathers
// in def, and *series is assigned only after the last check, so a failure returns 0 and leaves it
// untouched. On success the caller owns the events array.
int series_read(Stream *stream, const char *data_name, SeriesDef *series, char *why, size_t why_size) {
    char text[1024];
    SeriesDef def = {};
    // Texts are interned only once the whole file has read: a damaged file
    // leaves nothing behind.
    if (!read_item(stream, text)) return fail(why, why_size, "no title");
    std::string title = text;

    char skill[1024];
    int n = 0;
    if (stream_scanf(stream, " %d %1023s", &n, skill) != 2) return fail(why, why_size, "no rider count and skill");
    // Must come before the loop below, which uses n to index the fixed race_numbers array.
    if (n < 0 || n > series_robot_count_max)
        return fail(why, why_size, "%d robots (at most %d)", n, series_robot_count_max);
    def.robot_count = n;
    // Any word but Novice and Amateur gives 2, so skill_known has to tell a real "Expert" from an
    // unknown word.
    def.robot_skill = strcmp(skill, "Novice") == 0 ? 0 : strcmp(skill, "Amateur") == 0 ? 1 : 2;
    bool skill_known = def.robot_skill != 2 || strcmp(skill, "Expert") == 0;
    for (int i = 0; i < n; i++) {
        int number = 0;
        if (!read_int(stream, &number)) return fail(why, why_size, "robot %d has no race number", i + 1);
        if (number < 0 || number > series_race_number_max)
            return fail(why, why_size, "race number %d out of range", number);
        def.race_numbers[i] = number;
    }

    int event_count = 0;
    if (!read_int(stream, &event_count)) return fail(why, why_size, "no event count");
    if (event_count < 0 || event_count > series_event_count_max)
        return fail(why, why_size, "%d events (at most %d)", event_count, series_event_count_max);
    // Grown as the events are read, so a claimed count is never allocated
    // before the file has shown it holds that many.
    std::vector<SeriesEvent> events;
    // Held as copies because text is reused by the next read and interning waits until the file
    // has proved whole.
    std::vector<std::string> names;
    for (int e = 0; e < event_count; e++) {
        SeriesEvent event = {};
        if (!read_item(stream, text)) return fail(why, why_size, "event %d has no name", e + 1);
        names.push_back(text);
        if (!read_item(stream, text)) return fail(why, why_size, "event %d has no track", e + 1);
        event.track_index = track_index_of(text);
        if (event.track_index < 0) return fail(why, why_size, "event %d: unknown track '%.100s'", e + 1, text);
        if (!read_int(stream, &event.minutes) || !read_int(stream, &event.laps))
            return fail(why, why_size, "event %d has no minutes and laps", e + 1);
        if (event.minutes < 0 || event.minutes > series_minutes_max || event.laps < 0 || event.laps > series_laps_max)
            return fail(why, why_size, "event %d: %d minutes, %d laps", e + 1, event.minutes, event.laps);
        if (!read_table(stream, event.moto_points)) return fail(why, why_size, "event %d: damaged moto points", e + 1);
        if (!read_table(stream, event.round_points))
            return fail(why, why_size, "event %d: damaged round points", e + 1);
        events.push_back(event);
    }

    def.title = intern_string(title.c_str());
    def.event_count = event_count;
    // At least one element is allocated, so a series without events still gets an array.
    def.events = static_cast<SeriesEvent *>(xcalloc(size_t(event_count > 0 ? event_count : 1), sizeof(SeriesEvent)));
    for (int e = 0; e < event_count; e++) {
        def.events[e] = events[size_t(e)];
        def.events[e].name = intern_string(names[size_t(e)].c_str());
    }
    // "a.series" gets "@a.series_standings", a name that no longer ends in ".series" and so is not
    // picked up as a series by series_load_all.
    std::string standings = std::string("@") + (data_name ? data_name : "") + "_standings";
    def.standings_path = intern_string(standings.c_str());
    *series = def;
    // The file loads, but its author meant some other field than the one raced.
    if (!skill_known)
        console_messagef("Series \"%.200s\": unknown robot skill \"%.40s\", racing Expert", data_name ? data_name : "",
                         skill);
    return 1;
}

// ---------------------------------------------------------------------------
// Standings
// ---------------------------------------------------------------------------

// One line without its line feed; false at the end of the file. ended tells
// whether a line feed closed it (a cut file leaves its last line open).
static bool read_line(Stream *stream, std::string *line, bool *ended, bool *too_long) {
    line->clear();
    *ended = false;
    *too_long = false;
    int c = stream_getc(stream);
    // False only when nothing at all is left; an empty line returns true with empty text.
    if (c < 0) return false;
    for (; c >= 0; c = stream_getc(stream)) {
        if (c == '\n') {
            *ended = true;
            break;
        }
        if (line->size() >= standings_line_max) {
            *too_long = true;
            // Keeps consuming up to the line feed, so the next call starts on a fresh line.
            continue;
        }
        line->push_back(char(c));
    }
    return true;
}

// The numbers of a line, each a finishing position + 1 (1 to 40); false when
// any item is something else.
static bool parse_positions(const std::string &line, std::vector<int> *values) {
    values->clear();
    const char *p = line.c_str();
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r') p++;
        // Trailing blanks end up here too, which matters because series_standings_write puts a
        // space after each number.
        if (!*p) return true;
        char *end = nullptr;
        // strtol sets errno on overflow but does not clear it, so an old ERANGE would condemn a
        // good number.
        errno = 0;
        long v = strtol(p, &end, 10);
        // Refuses an item without digits, one out of long's range, and a number with something
        // stuck to it, such as "3x".
        if (end == p || errno == ERANGE || (*end && *end != ' ' && *end != '\t' && *end != '\r')) return false;
        if (v < 1 || v > series_position_count) return false;
        values->push_back(int(v));
        p = end;
    }
}

// Fills finish_positions line by line, one line per moto, and stops at the first line that is
// missing, blank or damaged; the motos before it stay counted. With three robots, "2 1 4 3" gives
// them positions 1, 0 and 3 and the player 2. The shorter "2 1 3" gives the first two robots 1 and
// 0, leaves the third at 3, and still takes its last number as the player's 2.
void series_standings_read(SeriesDef *series, Stream *stream) {
    int n = field_size(series);
    series->motos_completed = 0;
    std::string line;
    std::vector<int> values;
    for (int e = 0; e < series->event_count; e++) {
        bool ended = false, too_long = false;
        if (!read_line(stream, &line, &ended, &too_long)) return;
        bool numbers = !too_long && parse_positions(line, &values);
        int k = numbers ? int(values.size()) : 0;
        if (numbers && k == 0) return;  // a blank line: nothing more was raced
        // The player's place is written last. A line of fewer numbers was
        // written before robots were added to the end of the field; those
        // robots did not ride that moto. A cut line has lost its player.
        if (!numbers || (!ended && k < n + 1)) {
            console_messagef("Standings \"%.200s\" damaged at line %d", series->standings_path, e + 1);
            return;
        }
        SeriesEvent &event = series->events[e];
        // Riders the line does not mention keep the last place, n.
        for (int i = 0; i <= n; i++) event.finish_positions[i] = n;
        // With more numbers than the present field needs, the surplus between the robots and the
        // final number is ignored.
        int robots_given = k - 1 < n ? k - 1 : n;
        for (int i = 0; i < robots_given; i++) event.finish_positions[i] = clamp_int(values[size_t(i)] - 1, 0, n);
        event.finish_positions[n] = clamp_int(values[size_t(k - 1)] - 1, 0, n);
        // Raised only after the line has been taken in full, so it counts an unbroken run of motos
        // from the first.
        series->motos_completed = e + 1;
    }
}

// Adds up moto points until an event whose first round_points entry is not zero; that event closes
// the round and receives the ranking. It starts again from the first moto on each call, so it can
// be repeated after a moto is added. Motos after the last closed round get no round positions.
void series_compute_rounds(SeriesDef *series) {
    int n = field_size(series);
    int done = clamp_int(series->motos_completed, 0, series->event_count);
    int64_t totals[series_position_count] = {};
    for (int m = 0; m < done; m++) {
        SeriesEvent &event = series->events[m];
        int finish[series_position_count];
        for (int i = 0; i <= n; i++) {
            finish[i] = clamp_int(event.finish_positions[i], 0, series_position_count - 1);
            totals[i] += event.moto_points[finish[i]];
        }
        if (event.round_points[0] == 0) continue;
        // The highest total first; on equal totals the better finish in this
        // moto, then the lower rider index.
        bool placed[series_position_count] = {};
        // Picks the best rider not yet placed, once per position. If two riders score 25 + 22 and
        // 22 + 25, both have 47, and the one who won the closing moto comes first. The strict
        // comparisons leave a full tie with the lower index.
        for (int position = 0; position <= n; position++) {
            int best = -1;
            for (int i = 0; i <= n; i++) {
                if (placed[i]) continue;
                if (best < 0 || totals[i] > totals[best] || (totals[i] == totals[best] && finish[i] < finish[best]))
                    best = i;
            }
            placed[best] = true;
            event.round_positions[best] = position;
        }
        // The next round starts from zero points.
        for (int64_t &t : totals) t = 0;
    }
}

int series_standings_write(const SeriesDef *series) {
    Stream *stream = stream_new(series->standings_path, "wb");
    if (!stream) return 0;
    int n = field_size(series);
    int done = clamp_int(series->motos_completed, 0, series->event_count);
    for (int m = 0; m < done; m++) {
        // The player, index n, must come last on the line, as series_standings_read takes the
        // final number for the player's.
        for (int i = 0; i <= n; i++) stream_printf(stream, "%d ", series->events[m].finish_positions[i] + 1);
        stream_printf(stream, "\n");
    }
    // The stream writes a new file and renames it over the old one only when
    // every byte got there, so a failure keeps the standings that were.
    int closed = stream_close(stream);
    stream_delete(stream);
    return closed == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

static void loaded_series_free() {
    // Only the event arrays are freed here; titles and names are interned strings and do not
    // belong to the series.
    for (int i = 0; i < loaded_series_count; i++) free(loaded_series[i].events);
    // A list set from elsewhere is left in place.
    if (series_list == loaded_series) {
        series_list = nullptr;
        series_count = 0;
    }
    free(loaded_series);
    loaded_series = nullptr;
    loaded_series_count = 0;
}

static bool ends_with(const char *text, const char *tail) {
    size_t a = strlen(text), b = strlen(tail);
    return a >= b && memcmp(text + a - b, tail, b) == 0;
}

// Frees the earlier list first, so pointers into it are invalid afterwards. A file that cannot be
// opened or read is reported and skipped, and the return value is 1 even if no series was found.
int series_load_all() {
    loaded_series_free();
    std::vector<SeriesDef> found;
    for (const char *const *names = datafiles_list(); names && *names; names++) {
        const char *name = *names;
        if (!ends_with(name, ".series")) continue;
        std::string path = std::string("@") + name;
        Stream *stream = stream_new(path.c_str(), "rb");
        if (!stream) {
            console_messagef("Can't open series \"%.200s\"", name);
            continue;
        }
        SeriesDef def = {};
        char why[160] = "";
        int read = series_read(stream, name, &def, why, sizeof why);
        stream_delete(stream);
        if (!read) {
            console_messagef("Skipping series \"%.100s\": %s", name, why);
            continue;
        }
        if (verbosity >= 1) {
            log_printf("series %s (%s)\n", name, def.title);
            for (int e = 0; e < def.event_count; e++)
                log_printf("  event %s (%s)\n", track_folders[def.events[e].track_index], def.events[e].name);
        }
        // Without a standings file motos_completed stays 0 and the series begins at its first
        // event.
        if (Stream *standings = stream_new(def.standings_path, "rb")) {
            series_standings_read(&def, standings);
            stream_delete(standings);
        }
        series_compute_rounds(&def);
        // The copy carries the events pointer along; ownership passes through found to
        // loaded_series.
        found.push_back(def);
    }
    loaded_series_count = int(found.size());
    loaded_series = static_cast<SeriesDef *>(xcalloc(found.empty() ? 1 : found.size(), sizeof(SeriesDef)));
    for (size_t i = 0; i < found.size(); i++) loaded_series[i] = found[i];
    series_list = loaded_series;
    series_count = loaded_series_count;
    // The indexes referred to the old list, so they are reset with it.
    series_selected = 0;
    series_racing_index = -1;
    series_racing_event = -1;
    return 1;
}

// ---------------------------------------------------------------------------
// Recording a moto
// ---------------------------------------------------------------------------

// Whether the cut-track penalty leaves this entry as it stands.
static bool without_penalty(const RaceOrderEntry &entry) {
    // Judges a copy, leaving the entry in the race order unchanged.
    RaceOrderEntry judged = entry;
    race_apply_penalty(&judged);
    return judged.gates_passed == entry.gates_passed && judged.last_gate_tick == entry.last_gate_tick;
}

// Walks the race order and hands out consecutive places to the series' riders only. With robots 7
// and 12 and an order of 7, 99, then the finished player, robot 7 gets 0, the player 1, and robot
// 12, absent from the order, 2; rider 99 uses up no place.
void series_record_moto() {
    if (series_racing_index < 0) return;
    bool valid = series_list && series_racing_index < series_count;
    SeriesDef *series = valid ? &series_list[series_racing_index] : nullptr;
    // Only the next unraced event may be recorded; otherwise the racing state is dropped and the
    // standings stay as they are.
    if (!series || series->motos_completed != series_racing_event || series->motos_completed < 0 ||
        series->motos_completed >= series->event_count) {
        series_racing_index = -1;
        series_racing_event = -1;
        return;
    }
    SeriesEvent &event = series->events[series->motos_completed];
    int n = field_size(series);
    // Anyone not placed below keeps the last position, including a player who leaves before
    // finishing or who owes a penalty.
    for (int i = 0; i <= n; i++) event.finish_positions[i] = n;

    // Until the results are final the running order is used, and robots are placed as they stand
    // in it.
    bool over = results_final == 1;
    const RaceOrderEntry *order = over ? race_final_order : race_order;
    int count = clamp_int(over ? race_final_order_count : race_order_count, 0, rider_slot_count);
    bool placed[series_position_count] = {};
    int next = 0;
    for (int k = 0; k < count; k++) {
        int slot = order[k].slot;
        if (slot < 0 || slot >= rider_slot_count || !rider_slots[slot]) continue;
        Rider *rider = rider_slots[slot];
        if (rider_kinds[slot] == rider_kind_local) {
            // Before the end only a finisher who owes no penalty has a place.
            if (!placed[n] && (over || (rider_update_finished(rider) && without_penalty(order[k])))) {
                event.finish_positions[n] = next++;
                placed[n] = true;
            }
            continue;
        }
        // Each series robot takes one place: two riders with one number
        // place two robots of that number, not the first one twice.
        const char *number = rider_get_number(rider);
        for (int i = 0; number && i < n; i++) {
            char text[16];
            // Race numbers are compared as text, so 7 matches "7" but not "07".
            snprintf(text, sizeof text, "%d", int(series->race_numbers[i]));
            if (placed[i] || strcmp(text, number) != 0) continue;
            event.finish_positions[i] = next++;
            placed[i] = true;
            break;
        }
    }

    // Counted before the rounds are computed, since series_compute_rounds looks only at completed
    // motos.
    series->motos_completed++;
    series_compute_rounds(series);
    series_racing_index = -1;
    series_racing_event = -1;
    // If the write fails, the moto still counts in memory.
    if (!series_standings_write(series)) console_messagef("Can't write \"%.200s\"", series->standings_path);
}

// Null when no series moto is being raced or either index lies outside its list.
const char *series_racing_event_name() {
    if (!series_list || series_racing_index < 0 || series_racing_index >= series_count) return nullptr;
    const SeriesDef &series = series_list[series_racing_index];
    if (series_racing_event < 0 || series_racing_event >= series.event_count) return nullptr;
    return series.events[series_racing_event].name;
}
