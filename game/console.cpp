/*
 * Handles the in-game text line that serves for both chat and commands. Keys edit the line, browse
 * earlier lines or scroll; Enter sends it to run_command when it begins with a slash or backslash,
 * and otherwise to the server as chat. A line that was accepted moves into the history and the
 * entry is emptied, while a refused one stays for the player to correct. History entry 0 always
 * stands for the line being typed, and the editing, browsing and finishing code all depend on
 * that.
 */
#include "game/console.h"
#include "game/hud.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/core.h"
#include "engine/shared_state.h"
#include "engine/stream.h"
#include "game/cmdline.h"
#include "game/demo.h"
#include "game/main_loop.h"
#include "game/race_reset.h"
#include "game/race_state.h"
#include "game/race_step.h"
#include "platform/platform.h"
#include "game/program.h"
#include "game/settings.h"
#include "net/client.h"
#include "net/reliable.h"
#include "sim/engine_sound.h"
#include "sim/rider_draw.h"
#include "sim/rider_limbs.h"
#include "sim/rider.h"
#include "world/timing_gates.h"
#include "world/track.h"

static char console_text[console_line_max + 1];
// Edits console_text in place, so code here may read or clear that buffer directly as long as it
// keeps the cursor in step.
UiTextEntry console_entry = {"> ", console_line_max, console_text, 0, 1, {-1, -1, -1, -1}};
// Entry 0 is the slot for the unfinished line; 1 is the latest finished line, and higher numbers
// are older.
char console_history[console_history_entries][console_line_max + 1];
// Counts entry 0 as well, so it is never below 1.
int console_history_count = 1;
int console_history_cursor = 0;
int console_scroll = 0;
// Far enough back that the first chat line of a session is never held up.
double console_last_chat_time = -1e9;

void console_reset() {
    memset(console_text, 0, sizeof console_text);
    console_entry.cursor = 0;
    memset(console_history, 0, sizeof console_history);
    console_history_count = 1;
    console_history_cursor = 0;
    console_scroll = 0;
    console_last_chat_time = -1e9;
}

// A menu key of 0 means none is assigned, and must not match an input code of 0.
static bool key_is(InputCode code, MenuKey name) { return menu_keys[name] != 0 && code == menu_keys[name]; }

// Copies a text into the line, cut to the line's length.
static void set_line(const char *text) {
    // The cursor is taken from the stored text, not from the argument, because the copy may have
    // been cut.
    ui_text_set_from_string(&console_entry, text);
    console_entry.cursor = int(strlen(console_text));
}

static void save_line_into(int entry) {
    snprintf(console_history[entry], sizeof console_history[entry], "%s", console_text);
}

// Stores the line in entry 0, then shifts all entries one place back, which drops the oldest once
// the array is full. Entry 0 ends up empty for the next line.
static void finish_line() {
    save_line_into(0);
    if (console_history_count < console_history_entries) console_history_count++;
    // The ranges overlap, so this has to be memmove. It moves all entries but the last.
    memmove(console_history[1], console_history[0], sizeof console_history[0] * (console_history_entries - 1));
    console_history[0][0] = 0;
    console_history_cursor = 0;
    memset(console_text, 0, sizeof console_text);
    console_entry.cursor = 0;
}

// A command's text after its word: an exact match must end there.
static bool match_exact(const char *text, const char *word) { return strcmp(text, word) == 0; }
static const char *match_prefix(const char *text, const char *word) {
    size_t n = strlen(word);
    return strncmp(text, word, n) == 0 ? text + n : nullptr;
}
// The text after a command word and the one separating character, when there is one.
static const char *after_separator(const char *rest) { return *rest ? rest + 1 : rest; }

// Null when no valid slot is followed or the slot is empty. A non-null result also means
// followed_slot is a valid index.
static Rider *followed_rider() {
    if (followed_slot < 0 || followed_slot >= rider_slot_count) return nullptr;
    return rider_slots[followed_slot];
}

static void save_track_info() {
    if (!track_dir[0]) return;
    std::string name = std::string("@") + track_dir + ".trackinfo";
    Stream *stream = stream_new(name.c_str(), "wb");
    if (!stream) return;
    const char *long_name = track_dir;
    // The folder name stands in when the track is not in the list.
    for (int i = 0; i < track_count; i++)
        if (track_folders && strcmp(track_folders[i], track_dir) == 0) long_name = track_long_names[i];
    stream_printf(stream, "dir=%s\n", track_dir);
    stream_printf(stream, "longname=%s\n", long_name);
    stream_printf(stream, "firstlap=%d\n", first_lap_gate_count);
    stream_printf(stream, "normallap=%d\n", lap_gate_count);
    stream_puts(stream, "hash=");
    for (unsigned char byte : track_digest) stream_printf(stream, "%02x", byte);
    stream_puts(stream, "\n");
    // Only a file written whole takes the old one's place (a full disk leaves
    // the old text): the player must not be told it was saved.
    bool written = stream_close(stream) == 0;
    stream_delete(stream);
    if (!written) {
        console_messagef("Can't write '%.200s.trackinfo'", track_dir);
        return;
    }
    console_messagef("Track info saved to %.200s.trackinfo", track_dir);
}

// A demo name may only name a file in the demo folder.
static bool plain_file_name(const std::string &name) {
    // Any ".." is refused, even inside a name such as "a..b".
    return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find("..") == std::string::npos;
}

// Always returns true, so the line is cleared even when the name was refused; a message tells the
// reason.
static bool name_demo(const char *rest) {
    if (!demo_record_file || time_trial_active) {
        console_message("Not currently recording a demo");
        return true;
    }
    while (*rest == ' ') rest++;
    // The name ends at the first space: "namedemo race one" gives "race".
    size_t length = strcspn(rest, " ");
    std::string name(rest, length);
    // Leaves room for the 7 characters of ".ksdemo" and the NUL, so the snprintf below never cuts
    // the name. The room is asked for even when the ending was typed.
    if (name.size() + 8 > size_t(demo_save_name_size)) {
        console_message("Name too long");
        return true;
    }
    if (!plain_file_name(name)) {
        console_message("Demo name must be a plain file name");
        return true;
    }
    const std::string ending = ".ksdemo";
    // The size must be tested first: for a shorter name the subtraction would wrap around and
    // compare would throw. "race" becomes "race.ksdemo", while "race.ksdemo" stays as it is.
    if (name.size() < ending.size() || name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
        name += ending;
    snprintf(demo_save_name, sizeof demo_save_name, "%s", name.c_str());
    console_message("Demo name updated");
    return true;
}

// Takes up to three decimal numbers and then two whole ones. Returns false without a rider to
// follow, which leaves the line standing.
static bool set_pipe(const char *rest) {
    Rider *rider = followed_rider();
    if (!rider) return false;
    const char *model_class = rider_get_model_class(rider);
    bool four_stroke = model_class && strcmp(model_class, "250f") == 0;
    // The starting values depend on the model class; numbers the player leaves off at the end keep
    // them.
    double f[3] = {four_stroke ? 5.0 : 1.75, four_stroke ? 0.9182071685791016 : 0.3, four_stroke ? -0.85 : -0.75};
    int taps[2] = {0, 15};
    const char *p = rest;
    // Once one number fails to read, the rest are not tried, so a later number can never slip into
    // an earlier place.
    bool reading = true;
    for (double &value : f)
        if (reading) reading = ui_scan_double(p, &value, &p);
    for (int &value : taps)
        if (reading) reading = ui_scan_int(p, &value, &p);
    engine_sound_set_pipe(&engine_sounds[followed_slot].setup, float(f[0]), float(f[1]), float(f[2]), taps[0], taps[1]);
    console_message("Pipe updated");
    return true;
}

static bool aim_camera(const char *rest) {
    if (!followed_rider()) return false;
    double yaw = 0, pitch = 0;
    const char *p = rest;
    if (ui_scan_double(p, &yaw, &p) && ui_scan_double(p, &pitch, &p)) {
        free_camera_yaw_rate = 0;
        free_camera_pitch_rate = 0;
        // The player types degrees and the camera keeps radians: 90 becomes about 1.5708.
        free_camera_yaw = float(yaw * 0.017453292519943295);
        free_camera_pitch = float(pitch * 0.017453292519943295);
        console_message("Camera aimed");
    } else {
        console_message("Usage: camangle <yaw> <pitch>");
    }
    return true;
}

// Prints the eight counters labelled 128, 64 and so on down to 1, and clears each, so the next
// report covers only the time since this one.
static void frame_histogram_report() {
    char line[message_line_chars] = "";
    size_t used = 0;
    for (int b = 0; b < 8; b++) {
        // snprintf returns the length it wanted, not what it wrote. Capping the step at the room
        // left minus one keeps used inside the buffer, and later pieces then add nothing.
        int n = snprintf(line + used, sizeof line - used, "%d=%d ", 128 >> b, int(frame_histogram[b]));
        if (n > 0) used += size_t(n) < sizeof line - used ? size_t(n) : sizeof line - used - 1;
        frame_histogram[b] = 0;
    }
    console_message(line);
}

// Runs a command line (without its leading slash); false when the line stays.
static bool run_command(const char *text) {
    // Prefix commands accept any single character before the value, so "fov 90" and "fov=90" read
    // alike. The first matching word wins, so a new command whose word begins with an existing
    // prefix has to stand above it.
    const char *rest;
    if (match_exact(text, "savetrackinfo")) {
        save_track_info();
    } else if (match_exact(text, "renderstats")) {
        draw_render_stats = 1;
        hud_render_stats_reset_maxima();
    } else if (match_exact(text, "togglespy")) {
        settings.spy = !settings.spy;
        console_message(settings.spy ? "Spy mode ON" : "Spy mode OFF");
    } else if ((rest = match_prefix(text, "bbopt"))) {
        int value;
        if (ui_scan_int(after_separator(rest), &value)) settings.billboard_optimize_lookahead = value;
        console_messagef("Billboard optimization window is now %d", settings.billboard_optimize_lookahead);
    } else if ((rest = match_prefix(text, "pipe"))) {
        return set_pipe(rest);
    } else if ((rest = match_prefix(text, "namedemo"))) {
        return name_demo(rest);
    } else if ((rest = match_prefix(text, "camangle"))) {
        return aim_camera(rest);
    } else if ((rest = match_prefix(text, "fov"))) {
        if (ui_slider_set_from_string(&settings.fov, after_separator(rest)))
            console_message("fov set");
        else
            console_message("Usage: fov <degrees>");
    } else if (match_prefix(text, "fpshist")) {
        frame_histogram_report();
    } else {
        return false;
    }
    return true;
}

void console_run_line() {
    if (console_text[0] == '/' || console_text[0] == '\\') {
        // An unknown command gives no message; it simply stays in the entry.
        if (run_command(console_text + 1)) finish_line();
        return;
    }
    // Chat needs more than 2.0 on the clock since the last line: after one at 10.0, another at
    // 12.0 is still refused. The refused text stays and does not restart the wait. Commands are
    // exempt, having returned above.
    if (clock_now <= console_last_chat_time + 2.0) {
        console_message("No one likes a spammer");
        return;
    }
    // Stamped before the connection is checked, so lines typed while offline count toward the wait
    // too.
    console_last_chat_time = clock_now;
    if (net_socket != -1)
        net_queue_chat(console_text);
    else
        console_message("Not connected to server");
    finish_line();
}

void console_handle_key(InputCode code) {
    if (key_is(code, menu_key_enter) || key_is(code, menu_key_keypad_enter)) {
        console_run_line();
    } else if (key_is(code, menu_key_up) || key_is(code, menu_key_down)) {
        // Keeps edits to the entry being left, so an unfinished line comes back when the player
        // returns to entry 0.
        save_line_into(console_history_cursor);
        int cursor = console_history_cursor + (key_is(code, menu_key_up) ? 1 : -1);
        // Up moves toward older lines and stops at the last one in use; down stops at entry 0. At
        // either end the same entry is loaded again.
        if (cursor > console_history_count - 1) cursor = console_history_count - 1;
        if (cursor < 0) cursor = 0;
        console_history_cursor = cursor;
        set_line(console_history[cursor]);
    } else if (key_is(code, menu_key_page_up)) {
        console_scroll = console_scroll + 1 > console_scroll_max ? console_scroll_max : console_scroll + 1;
    } else if (key_is(code, menu_key_page_down)) {
        console_scroll = console_scroll - 1 < 0 ? 0 : console_scroll - 1;
    } else {
        ui_text_entry_key(&console_entry, code);
    }
}
