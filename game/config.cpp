/*
 * Loads and saves the player's settings as "key=value" lines. One table ties each key to a kind
 * and to the record in the settings, and both directions use it: reading cuts the bytes into
 * lines, finds the key and applies the value by kind, while writing walks the table and prints
 * each record. Gate slots, server history and control bindings live in arrays of their own, so
 * reading looks them up before the table. The records must hold their defaults before a read,
 * because a line that is absent or damaged leaves its setting alone.
 */
#include "game/config.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/core.h"
#include "engine/stream.h"
#include "game/bindings.h"
#include "game/settings.h"

namespace {

// The kind decides how a record is cast, read and printed. A new kind needs a case in apply_entry
// as well as in config_format.
enum ConfigKind { kind_integer, kind_choice, kind_slider, kind_text, kind_gates, kind_history, kind_bindings };

// record is untyped, so kind must tell the truth about it: an int for kind_integer, a UiChoice for
// kind_choice, a UiSlider for kind_slider and a UiTextEntry for kind_text. It is null for the
// kinds that stand for a whole group of lines; those rows only mark where the group is written.
struct ConfigEntry {
    const char *key;
    ConfigKind kind;
    void *record;
};

// Every line of the file, in the order it is written.
const ConfigEntry config_entries[] = {
    {"xres", kind_integer, &settings.xres},
    {"yres", kind_integer, &settings.yres},
    {"draw_fps", kind_integer, &settings.draw_fps},
    {"draw_time", kind_integer, &settings.draw_time},
    {"draw_ping", kind_integer, &settings.draw_ping},
    {"spy", kind_integer, &settings.spy},
    {"record", kind_choice, &settings.record},
    {"skill", kind_choice, &settings.skill},
    {"minutes", kind_slider, &settings.minutes},
    {"laps", kind_slider, &settings.laps},
    {"slot", kind_gates, nullptr},
    {"ghost_fade_distance", kind_slider, &settings.ghost_fade_distance},
    {"time_trial_abort", kind_choice, &settings.time_trial_abort},
    {"bike", kind_choice, &settings.bike},
    {"name", kind_text, &settings.name},
    {"number", kind_text, &settings.number},
    {"rider_texture", kind_choice, &settings.rider_texture},
    {"head_texture", kind_choice, &settings.head_texture},
    {"bike_texture", kind_choice, &settings.bike_texture},
    {"wheel_texture", kind_choice, &settings.wheel_texture},
    {"stability", kind_slider, &settings.stability},
    {"leveling", kind_slider, &settings.leveling},
    {"roll_damping", kind_slider, &settings.roll_damping},
    {"roll_limit_angle", kind_slider, &settings.roll_limit_angle},
    {"roll_limit_factor", kind_slider, &settings.roll_limit_factor},
    {"steering_damping", kind_slider, &settings.steering_damping},
    {"steering_strength", kind_slider, &settings.steering_strength},
    {"max_steering_force", kind_slider, &settings.max_steering_force},
    {"direct_steering", kind_slider, &settings.direct_steering},
    {"slow_damping_speed", kind_slider, &settings.slow_damping_speed},
    {"slow_damping_factor", kind_slider, &settings.slow_damping_factor},
    {"land_damping_falloff", kind_slider, &settings.land_damping_falloff},
    {"land_damping_factor", kind_slider, &settings.land_damping_factor},
    {"arcade", kind_choice, &settings.arcade},
    {"front_brake", kind_choice, &settings.front_brake},
    {"rear_brake", kind_choice, &settings.rear_brake},
    {"stop_wheelies", kind_choice, &settings.stop_wheelies},
    {"auto_shift", kind_choice, &settings.auto_shift},
    {"auto_dab", kind_choice, &settings.auto_dab},
    {"sticky_dab", kind_choice, &settings.sticky_dab},
    {"reverse_steering", kind_choice, &settings.reverse_steering},
    {"lean_indicator", kind_choice, &settings.lean_indicator},
    {"auto_clutch_rpms", kind_slider, &settings.auto_clutch_rpms},
    {"brake_torque", kind_slider, &settings.brake_torque},
    {"rear_brake_torque", kind_slider, &settings.rear_brake_torque},
    {"max_dab_speed", kind_slider, &settings.max_dab_speed},
    {"front_sprocket_adjustment", kind_slider, &settings.front_sprocket_adjustment},
    {"rear_sprocket_adjustment", kind_slider, &settings.rear_sprocket_adjustment},
    {"fork_compression_adjustment", kind_slider, &settings.fork_compression_adjustment},
    {"fork_rebound_adjustment", kind_slider, &settings.fork_rebound_adjustment},
    {"fork_spring_rate_adjustment", kind_slider, &settings.fork_spring_rate_adjustment},
    {"fork_preload_adjustment", kind_slider, &settings.fork_preload_adjustment},
    {"fork_oil_level_adjustment", kind_slider, &settings.fork_oil_level_adjustment},
    {"shock_compression_adjustment", kind_slider, &settings.shock_compression_adjustment},
    {"shock_rebound_adjustment", kind_slider, &settings.shock_rebound_adjustment},
    {"shock_spring_rate_adjustment", kind_slider, &settings.shock_spring_rate_adjustment},
    {"shock_preload_adjustment", kind_slider, &settings.shock_preload_adjustment},
    {"rider_yspring", kind_slider, &settings.rider_yspring},
    {"rider_ydamping", kind_slider, &settings.rider_ydamping},
    {"rider_zspring", kind_slider, &settings.rider_zspring},
    {"rider_zdamping", kind_slider, &settings.rider_zdamping},
    {"rider_mass_distribution", kind_slider, &settings.rider_mass_distribution},
    {"video_mode", kind_choice, &settings.video_mode},
    {"server_name", kind_text, &settings.server_name},
    {"server_name_hist", kind_history, nullptr},
    {"ground_detail", kind_slider, &settings.ground_detail},
    {"ground_texture_detail", kind_slider, &settings.ground_texture_detail},
    {"ground_texture_dim", kind_choice, &settings.ground_texture_dim},
    {"ground_mipmaps", kind_choice, &settings.ground_mipmaps},
    {"use_fbo", kind_choice, &settings.use_fbo},
    {"use_shader", kind_choice, &settings.use_shader},
    {"roost_density", kind_slider, &settings.roost_density},
    {"lens_flare", kind_choice, &settings.lens_flare},
    {"hide_rider", kind_choice, &settings.hide_rider},
    {"rigid_camera", kind_choice, &settings.rigid_camera},
    {"model_detail", kind_slider, &settings.model_detail},
    {"model_texture_detail", kind_slider, &settings.model_texture_detail},
    {"fov", kind_slider, &settings.fov},
    {"first_person_height", kind_slider, &settings.first_person_height},
    {"first_person_angle", kind_slider, &settings.first_person_angle},
    {"volume", kind_slider, &settings.volume},
    {"playback_mode", kind_choice, &settings.playback_mode},
    {"billboard_optimize_lookahead", kind_integer, &settings.billboard_optimize_lookahead},
    {"", kind_bindings, nullptr},
};

// "slot%02d" and "server_name_hist%02d": the prefix, then exactly two digits.
int numbered_key(const char *key, const char *prefix, int count) {
    // Gives the index, or -1 when the key is not of this form or the index is not below count.
    // "slot07" gives 7; "slot7" and "slot007" give -1.
    size_t n = strlen(prefix);
    if (strncmp(key, prefix, n) != 0) return -1;
    const char *d = key + n;
    // The tests run left to right and stop at the first that holds, so a key that ends early is
    // never read past its NUL.
    if (d[0] < '0' || d[0] > '9' || d[1] < '0' || d[1] > '9' || d[2]) return -1;
    int i = (d[0] - '0') * 10 + (d[1] - '0');
    return i < count ? i : -1;
}

// The bike needs its own path because a saved name first goes through bike_model_renamed, and
// because the graphics have to be rebuilt for the choice. The choice is set first, as the rebuild
// takes no argument.
void apply_bike(const char *value) {
    ui_choice_set_from_string(&settings.bike, bike_model_renamed(value));
    settings_rebuild_bike_graphics();
}

// Callers must pass an entry with a record; the group kinds never get here.
void apply_entry(const ConfigEntry &e, const char *value) {
    switch (e.kind) {
    case kind_integer: {
        int v;
        // Scans into a local, so that unreadable text leaves the setting as it was.
        if (ui_scan_int(value, &v)) *static_cast<int *>(e.record) = v;
        break;
    }
    case kind_choice:
        if (e.record == &settings.bike)
            apply_bike(value);
        else
            ui_choice_set_from_string(static_cast<UiChoice *>(e.record), value);
        break;
    case kind_slider: {
        UiSlider *s = static_cast<UiSlider *>(e.record);
        // Saved aid values come later in the file, so they win over the preset.
        if (ui_slider_set_from_string(s, value) && s == &settings.stability) setup_apply_assist_level(int(s->value));
        break;
    }
    case kind_text: {
        UiTextEntry *entry = static_cast<UiTextEntry *>(e.record);
        ui_text_set_from_string(entry, value);
        // A value cut to the entry's length can end in CRs, which the next
        // read would take for the line end: drop them, so the file reads
        // back to itself.
        size_t n = strlen(entry->text);
        while (n > 0 && entry->text[n - 1] == '\r') entry->text[--n] = 0;
        // Dropping CRs can leave the cursor behind the new end of the text, so it is pulled back.
        if (entry->cursor > int(n)) entry->cursor = int(n);
        break;
    }
    default:
        break;
    }
}

}  // namespace

// Group keys are tried first, then bindings, then the table, and the first match ends the search.
// When a key occurs twice in the file, both lines are applied in turn, so the later one normally
// wins.
void config_apply_line(const char *line) {
    // Splits at the first '=' only, so a value may itself contain one: "name=a=b" sets the name to
    // "a=b". A line without any '=' is ignored.
    const char *equals = strchr(line, '=');
    if (!equals) return;
    char key[config_line_max + 1];
    size_t key_length = size_t(equals - line);
    // The splitter never hands over such a key, but this function can also be called directly, and
    // the copy below needs room for the NUL.
    if (key_length > config_line_max) return;
    memcpy(key, line, key_length);
    key[key_length] = 0;
    const char *value = equals + 1;

    int i;
    if ((i = numbered_key(key, "slot", gate_slot_count)) >= 0) {
        ui_choice_set_from_string(&gate_slot_choices[i], value);
        return;
    }
    if ((i = numbered_key(key, "server_name_hist", server_history_lines)) >= 0) {
        size_t n = strlen(value);
        // An address that does not fit is dropped instead of cut, as a shortened one would name
        // another host. The copy of n + 1 characters includes the NUL.
        if (n < size_t(server_history_chars)) memcpy(server_name_history[i], value, n + 1);
        return;
    }
    for (int b = 0; b < binding_count; b++) {
        if (strcmp(key, binding_config_keys[b]) == 0) {
            config_parse_binding(&control_bindings[b], value);
            return;
        }
    }
    for (const ConfigEntry &e : config_entries) {
        // Skips the group rows, whose record is null, so a bare "slot=" or an empty key changes
        // nothing.
        if (e.record && strcmp(key, e.key) == 0) {
            apply_entry(e, value);
            return;
        }
    }
    // Unknown keys, "ground_texture_distance" among them, are passed over.
}

namespace {

// Cuts a byte stream into lines of at most config_line_max characters and
// applies each; a longer line is dropped whole.
struct LineSplitter {
    // length never exceeds config_line_max, which leaves the last element free for the NUL that
    // finish writes.
    char line[config_line_max + 1];
    size_t length = 0;
    bool too_long = false;

    void finish() {
        if (!too_long) {
            // A NUL byte ends the line's text; the CR before it goes too.
            line[length] = 0;
            // Measured again because a NUL byte inside the line shortens it; trimming from the old
            // length would look at bytes after the text.
            length = strlen(line);
            while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n')) length--;
            line[length] = 0;
            config_apply_line(line);
        }
        // Both are reset even for a dropped line, so the next one starts fresh.
        length = 0;
        too_long = false;
    }
    // A line of exactly config_line_max characters still fits. One more sets too_long, and the
    // remaining characters are swallowed until the line feed, where finish discards the line.
    void feed(char c) {
        if (c == '\n')
            finish();
        else if (length < config_line_max)
            line[length++] = c;
        else
            too_long = true;
    }
    // A last line without its line feed still counts.
    void end() {
        // When the text ended with a line feed nothing is pending, and no extra line is applied.
        if (length > 0 || too_long) finish();
    }
};

}  // namespace

// The text needs no closing NUL; only length bounds it.
void config_read_text(const char *text, size_t length) {
    LineSplitter lines;
    for (size_t i = 0; i < length; i++) lines.feed(text[i]);
    lines.end();
}

// Quietly keeps the current settings when the file cannot be opened, as on a first start.
void config_read() {
    Stream *stream = stream_new("@config", "rb");
    if (!stream) return;
    LineSplitter lines;
    char block[4096];
    size_t got;
    // The splitter lives across blocks, so a line that straddles a 4096-byte boundary is put
    // together again before it is applied.
    while ((got = stream_read(stream, block, sizeof block)) > 0)
        for (size_t i = 0; i < got; i++) lines.feed(block[i]);
    lines.end();
    stream_delete(stream);
}

// The attribute lets the compiler check the arguments against the format, which is parameter 2,
// with the values starting at 3.
static void append(std::string *out, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Formats twice: once without a buffer to learn the length, then into the grown string. This way
// no line is cut, whatever its length.
static void append(std::string *out, const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring call uses up args, so the second call needs a copy taken beforehand.
    va_copy(again, args);
    int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        size_t at = out->size();
        // One character more than the text, since vsnprintf also writes a NUL; the resize after it
        // takes that away. "xres=800" with its line feed has 9 characters, so the string grows by
        // 10 and shrinks by 1.
        out->resize(at + size_t(n) + 1);
        vsnprintf(&(*out)[at], size_t(n) + 1, format, again);
        out->resize(at + size_t(n));
    }
    va_end(again);
}

// Null when the index is out of range or the option has no text. config_format then writes no line
// at all, and the next read leaves that choice at its default.
static const char *choice_text(const UiChoice *c) {
    if (c->index < 0 || c->index >= c->option_count || !c->options[c->index]) return nullptr;
    return c->options[c->index];
}

// Lines come out in table order, which matters when they are read back: "stability" applies a
// preset, and the lines for the single aids after it must override that.
std::string config_format() {
    std::string out;
    for (const ConfigEntry &e : config_entries) {
        switch (e.kind) {
        case kind_integer:
            append(&out, "%s=%d\n", e.key, *static_cast<const int *>(e.record));
            break;
        case kind_slider:
            // Written with six decimals, so finer steps of a value are lost on the way through the
            // file.
            append(&out, "%s=%f\n", e.key, static_cast<const UiSlider *>(e.record)->value);
            break;
        case kind_choice:
            if (const char *t = choice_text(static_cast<const UiChoice *>(e.record))) append(&out, "%s=%s\n", e.key, t);
            break;
        case kind_text:
            append(&out, "%s=%s\n", e.key, static_cast<const UiTextEntry *>(e.record)->text);
            break;
        case kind_gates:
            for (int i = 0; i < gate_slot_count; i++)
                if (const char *t = choice_text(&gate_slot_choices[i])) append(&out, "slot%02d=%s\n", i, t);
            break;
        case kind_history:
            // Every history line is written, empty ones too, and each address is limited to 127
            // characters.
            for (int i = 0; i < server_history_lines; i++)
                append(&out, "server_name_hist%02d=%.127s\n", i, server_name_history[i]);
            break;
        case kind_bindings:
            // An unbound control is written empty, so that it stays unbound
            // instead of taking its default key again at the next start.
            for (int b = 0; b < binding_count; b++) {
                char text[config_line_max + 1];
                binding_format(&control_bindings[b], text, sizeof text);
                append(&out, "%s=%s\n", binding_config_keys[b], text);
            }
            break;
        }
    }
    return out;
}

// Builds the whole text before the file is opened for writing, so the existing file is not touched
// until the new contents are ready.
void config_write() {
    std::string text = config_format();
    Stream *stream = stream_new("@config", "wb");
    // A short write counts as a failure as much as a stream that did not open.
    bool written = stream && stream_write(stream, text.data(), text.size()) == text.size();
    // Buffered data may reach the disk only at the close, so a full disk can first show up here.
    // The result has to be checked before the stream is deleted.
    if (stream && stream_close(stream) != 0) written = false;
    stream_delete(stream);
    // The settings of this session are lost: the player must hear of it.
    if (!written) console_message("Can't write 'config'");
}
