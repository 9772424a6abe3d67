#include "game/demo.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/stream.h"
#include "game/cmdline.h"
#include "game/menu.h"
#include "game/program.h"
#include "game/race_order.h"
#include "game/race_state.h"
#include "game/race_step.h"
#include "net/client.h"
#include "sim/engine_sound.h"
#include "sim/rider.h"
#include "sim/rider_frame.h"
#include "sim/timing.h"
#include "world/track.h"

Stream *demo_playback_file = nullptr;
int demo_playback_version = demo_version;
int demo_rider_count = 0;
char demo_track[demo_track_size];
uint32_t demo_frames_offset = 0;
DemoRiderInfo demo_riders[rider_slot_count];

Stream *demo_record_file = nullptr;
char demo_save_name[demo_save_name_size];

namespace {

const char *const default_demo = "@demos/default.ksdemo";

// The slots written by the open recording, fixed by its header: each tick
// writes exactly as many frames as the header counts.
bool record_slots[rider_slot_count];

// The data name of the open recording, for its failure message.
std::string record_name;

bool online() { return net_socket >= 0; }

// A track-folder file as a data name.
std::string track_file(const char *file) { return std::string("@") + track_dir + "/" + file; }

// One header line: at most demo_line_max characters and its LF, which is
// removed. False at the end of the file, for a longer line, for a line cut
// off without its LF and for one holding a zero byte.
bool read_line(Stream *s, char *out, uint32_t *consumed) {
    int n = 0;
    for (;;) {
        int c = stream_getc(s);
        if (c < 0 || c == 0) return false;
        ++*consumed;
        if (c == '\n') break;
        if (n >= demo_line_max) return false;
        out[n++] = char(c);
    }
    out[n] = 0;
    return true;
}

// A whole decimal number of the header line, with its sign.
bool read_number(const char **at, int32_t *out) {
    const char *p = *at;
    while (*p == ' ' || *p == '\t' || *p == '\r') p++;
    if (!((*p >= '0' && *p <= '9') || ((*p == '-' || *p == '+') && p[1] >= '0' && p[1] <= '9'))) return false;
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(p, &end, 10);
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    *out = int32_t(v);
    *at = end;
    return true;
}

const char *intern_or_none(const char *text) { return text && text[0] ? intern_string(text) : nullptr; }

// A skin is a data name inside the data folders, or absent.
bool skin_name_usable(const char *name, const char *file) {
    if (!name[0]) return true;
    if (name[0] != '@' || !datafile_name_is_safe(name)) {
        console_messagef("Refusing file name '%.200s' in '%.200s'", name, file);
        return false;
    }
    return true;
}

bool track_listed(const char *folder) {
    if (!folder[0] || !datafile_name_is_safe(folder) || folder[0] == '@') return false;
    for (int i = 0; i < track_count && track_folders; i++)
        if (track_folders[i] && std::strcmp(track_folders[i], folder) == 0) return true;
    return false;
}

// The first rider line: model and the four skins in the file's order.
bool parse_rider(char *line, DemoRiderInfo *info, const char *file) {
    char *parts[5] = {line, nullptr, nullptr, nullptr, nullptr};
    for (int k = 1; k < 5; k++) {
        char *bar = std::strchr(parts[k - 1], '|');
        if (!bar) break;
        *bar = 0;
        parts[k] = bar + 1;
    }
    // A part beyond the fifth is dropped.
    if (parts[4])
        if (char *bar = std::strchr(parts[4], '|')) *bar = 0;
    if (!parts[0][0] || !datafile_name_is_safe(parts[0])) {
        console_messagef("Refusing bike model '%.200s' in '%.200s'", parts[0], file);
        return false;
    }
    for (int k = 1; k < 5; k++)
        if (parts[k] && !skin_name_usable(parts[k], file)) return false;
    info->model = intern_string(parts[0]);
    info->gear = intern_or_none(parts[1]);
    info->bike = intern_or_none(parts[2]);
    info->wheel = intern_or_none(parts[3]);
    info->helmet = intern_or_none(parts[4]);
    return true;
}

int fail_open(Stream *s) {
    demo_track[0] = 0;
    for (DemoRiderInfo &d : demo_riders) d.model = nullptr;
    stream_delete(s);
    return 0;
}

// A header cut short or not a demo's: a demo the player asked for says so.
int fail_damaged(Stream *s, const std::string &name) {
    if (playback_request_path) console_messagef("Damaged demo '%.200s'", name.c_str());
    return fail_open(s);
}

// The demo list learns of a recording made in this run, so that Playback
// Race shows it without a restart.
void demo_list_learn(const char *data_name) {
    const char *name = data_name[0] == '@' ? data_name + 1 : data_name;
    std::vector<std::string> names;
    for (int i = 0; i < demo_list_count; i++) {
        if (std::strcmp(demo_list_paths[i], name) == 0) return;
        names.push_back(demo_list_paths[i]);
    }
    size_t at = 0;
    while (at < names.size() && std::strcmp(names[at].c_str(), name) < 0) at++;
    names.insert(names.begin() + long(at), name);
    std::vector<const char *> list;
    for (const std::string &n : names) list.push_back(n.c_str());
    list.push_back(nullptr);
    demo_list_build(list.data());
    menu_playback_first_page();
}

// One tick's frames, written to the file in one piece as soon as the tick
// is recorded: a game that dies mid-race leaves its demo whole up to the
// last tick it finished.
PackedRiderFrame record_frames[rider_slot_count];

// Frames packed by the race step right after each rider's own step (see
// demo_record_note), for this tick's record.
PackedRiderFrame noted_frames[rider_slot_count];
bool noted[rider_slot_count];

}  // namespace

void demo_record_note(int slot) {
    if (!demo_record_file || online() || slot < 0 || slot >= rider_slot_count || !record_slots[slot]) return;
    if (!rider_slots[slot]) return;
    rider_pack_frame(rider_slots[slot], &noted_frames[slot]);
    noted[slot] = true;
}

bool demo_slot_recorded(int slot) {
    if (slot < 0 || slot >= rider_slot_count || !rider_slots[slot]) return false;
    int kind = rider_kinds[slot];
    if (!online()) return kind == rider_kind_local || kind == rider_kind_robot;
    if (net_race_entry != 40) return kind == rider_kind_local || kind == rider_kind_frames || kind == rider_kind_robot;
    return kind == rider_kind_frames || kind == rider_kind_robot;
}

void demo_riders_clear() {
    for (DemoRiderInfo &d : demo_riders) d = DemoRiderInfo{};
}

void demo_record_open() {
    if (demo_record_file) {
        stream_delete(demo_record_file);
        demo_record_file = nullptr;
    }
    for (bool &n : noted) n = false;
    std::string name = time_trial_active ? track_file("lastlap.ksdemo") : std::string(default_demo);
    record_name = name;
    // Written under its own name as it goes, so that it outlives the game.
    Stream *s = stream_new(name.c_str(), stream_mode_in_place);
    if (!s) return;
    int count = 0;
    for (int slot = 0; slot < rider_slot_count; slot++) {
        record_slots[slot] = demo_slot_recorded(slot);
        count += record_slots[slot];
    }
    stream_printf(s, "KS%02d %d %d %d %d\n", demo_version, count, race_time_limit_ticks, race_laps, race_start_tick);
    stream_printf(s, "%s\n", track_dir);
    for (int slot = 0; slot < rider_slot_count; slot++) {
        if (!record_slots[slot]) continue;
        const Rider *r = rider_slots[slot];
        const char *gear, *bike, *wheel, *helmet, *number;
        if (online()) {
            gear = net_rider_gear_texture[slot];
            bike = net_rider_bike_texture[slot];
            wheel = net_rider_wheel_texture[slot];
            helmet = net_rider_helmet_texture[slot];
        } else {
            gear = rider_get_gear_skin_name(r);
            bike = rider_get_bike_skin_name(r);
            wheel = rider_get_wheel_skin_name(r);
            helmet = rider_get_helmet_skin_name(r);
        }
        number = rider_get_number(r);
        // The header's fields are bounded so that every line fits its reader.
        stream_printf(s, "%.200s|%.200s|%.200s|%.200s|%.200s\n%.3s\n", rider_get_model_name(r), gear ? gear : "",
                      bike ? bike : "", wheel ? wheel : "", helmet ? helmet : "", number ? number : "");
    }
    stream_flush(s);
    demo_record_file = s;
    // Playback Race lists the race while it is recorded: choosing it ends
    // the race, which closes the recording, before the demo is read.
    if (!time_trial_active) demo_list_learn(default_demo);
}

void demo_record_tick() {
    if (!demo_record_file) return;
    PackedRiderFrame *frames = record_frames;
    int n = 0;
    if (!online()) {
        for (int slot = 0; slot < rider_slot_count; slot++) {
            if (!record_slots[slot]) continue;
            // A slot emptied since the header keeps its place with a zero frame.
            if (noted[slot]) frames[n++] = noted_frames[slot];
            else if (rider_slots[slot]) rider_pack_frame(rider_slots[slot], &frames[n++]);
            else std::memset(&frames[n++], 0, sizeof frames[0]);
            noted[slot] = false;
        }
    } else {
        int32_t tick = race_tick - 127;
        if (tick < 0) return;
        for (int slot = 0; slot < rider_slot_count; slot++)
            if (record_slots[slot]) rider_frame_at_tick(slot, &frames[n++], tick);
    }
    // Straight to the file, flushed as it is written: one system call a tick
    // and no copy through the stream's buffer (the header was flushed at the
    // open). A failed write fails the file, which its close then reports.
    size_t bytes = sizeof frames[0] * size_t(n);
    if (n > 0 && write(fileno(demo_record_file->file), frames, bytes) != ssize_t(bytes)) stream_fail(demo_record_file);
}

int demo_record_close() {
    bool saved = true;
    if (demo_record_file) {
        // A recording that could not be written whole is cut short: it
        // keeps its name but is not moved to its "namedemo" name, and the
        // time trial does not take it for a lap.
        saved = !demo_record_file->write_failed;
        if (stream_close(demo_record_file) != 0) saved = false;
        stream_delete(demo_record_file);
        demo_record_file = nullptr;
        if (!saved) console_messagef("Can't write \"%.200s\"", record_name.c_str() + 1);
    }
    if (demo_save_name[0]) {
        std::string to = std::string("@demos/") + demo_save_name;
        if (saved && file_rename(default_demo, to.c_str())) demo_list_learn(to.c_str());
        demo_save_name[0] = 0;
    }
    return saved ? 1 : 0;
}

int demo_playback_open() {
    demo_track[0] = 0;
    demo_riders_clear();
    demo_rider_count = 0;
    demo_playback_close();

    std::string name = playback_request_path ? std::string(playback_request_path)
                       : time_trial_active   ? track_file("fastlap.ksdemo")
                                             : std::string(default_demo);
    Stream *s = stream_new(name.c_str(), "rb");
    if (!s) {
        // A demo the player asked for by name is missing: say so. The ghost
        // of a track without a fastest lap yet is missing as a rule.
        if (playback_request_path) console_messagef("Can't open demo '%.200s'", name.c_str());
        return 0;
    }

    char line[demo_line_max + 1];
    uint32_t consumed = 0;
    if (!read_line(s, line, &consumed) || line[0] != 'K' || line[1] != 'S') return fail_damaged(s, name);
    int32_t numbers[5] = {0, 0, 0, 0, demo_default_start_tick};
    int got = 0;
    const char *at = line + 2;
    while (got < 5 && read_number(&at, &numbers[got])) got++;
    int32_t version = numbers[0], riders = numbers[1];
    if (got < 3 || (version != 4 && version != 5)) return fail_damaged(s, name);
    if (riders < 0 || riders > rider_slot_count) {
        console_messagef("Refusing demo '%.200s' of %d riders", name.c_str(), int(riders));
        return fail_open(s);
    }

    if (!read_line(s, line, &consumed)) return fail_damaged(s, name);
    if (!track_listed(line)) {
        console_messagef("Can't find track '%.150s'", line);
        return fail_open(s);
    }
    std::snprintf(demo_track, sizeof demo_track, "%.255s", line);  // a listed track fits

    for (int k = 0; k < riders; k++) {
        if (!read_line(s, line, &consumed)) return fail_damaged(s, name);
        if (!parse_rider(line, &demo_riders[k], name.c_str())) return fail_open(s);
        if (!read_line(s, line, &consumed)) return fail_damaged(s, name);
        std::snprintf(demo_riders[k].number, sizeof demo_riders[k].number, "%.3s", line);
    }

    // It plays, but there is nobody in it to watch.
    if (riders == 0 && playback_request_path) console_messagef("Demo '%.200s' has no riders", name.c_str());
    demo_rider_count = riders;
    demo_playback_version = version;
    race_time_limit_ticks = numbers[2];
    race_laps = got >= 4 ? numbers[3] : 0;
    race_start_tick = numbers[4];
    demo_frames_offset = consumed;
    demo_playback_file = s;
    return 1;
}

void demo_playback_close() {
    if (!demo_playback_file) return;
    stream_delete(demo_playback_file);
    demo_playback_file = nullptr;
}

void demo_playback_tick() {
    if (!demo_playback_file) return;
    size_t size = size_t(packed_frame_size(demo_playback_version));
    // A tick is played only when it is there whole: a demo cut short (the
    // game that recorded it died) plays to its last whole tick, and there
    // every replayed rider stops and falls silent.
    static uint8_t tick_bytes[rider_slot_count * packed_frame_bytes];
    size_t wanted = size * size_t(demo_rider_count);
    bool whole = wanted <= sizeof tick_bytes && stream_read(demo_playback_file, tick_bytes, wanted) == wanted;
    int next = 0;
    PackedRiderFrame f;
    for (int slot = 0; slot < rider_slot_count && next < demo_rider_count; slot++) {
        Rider *r = rider_slots[slot];
        if (!r || rider_kinds[slot] != rider_kind_frames) continue;
        if (whole) {
            std::memcpy(f.bytes, tick_bytes + size * size_t(next), size);
            rider_unpack_frame(r, &f, demo_playback_version, 1);
        }
        engine_sounds[slot].gain_factor = whole ? 1.0f : 0.0f;
        next++;
    }
}

void demo_seek(double seconds) {
    if (!demo_playback_file || demo_record_file) return;
    for (int slot = 0; slot < rider_slot_count; slot++)
        if (rider_slots[slot] && rider_kinds[slot] != rider_kind_frames) return;

    if (accurate_skip && seconds > 0) {
        int32_t target = int32_t(double(race_tick) + seconds / sim_tick_seconds);
        int saved = roost_frequency;
        roost_frequency = 0;
        while (race_tick < target) race_step();
        roost_frequency = saved;
        return;
    }

    // The race lands on the tick whose frame it shows, as in play: frames
    // t and t + 1 are played (the first gives the second its velocities)
    // and the race stands at t + 1.
    double wanted = double(race_tick) + seconds / sim_tick_seconds - 1;
    int64_t t = wanted > 0 ? int64_t(wanted) : 0;
    uint64_t offset = uint64_t(demo_frames_offset) +
                      uint64_t(t) * uint64_t(demo_rider_count) * uint64_t(packed_frame_size(demo_playback_version));
    if (t > INT32_MAX - 1 || offset >= stream_unbounded) return;
    if (!stream_seek(demo_playback_file, uint32_t(offset))) return;
    int32_t b = int32_t(t + 1);
    if (b < race_tick) {
        for (int slot = 0; slot < rider_slot_count; slot++) {
            Rider *r = rider_slots[slot];
            if (!r) continue;
            for (int n = rider_get_gates_passed(r); n > 0; n--) {
                int32_t last = rider_get_gate_time(r, n - 1);
                // A gate timed at b is passed in the frame after b's.
                if (last != -1 && last < b) break;
                rider_rewind_gates(r, n - 1);
                results_final = 0;
            }
        }
        race_update_order();
    }
    race_tick = b;
    demo_playback_tick();
    demo_playback_tick();
}
