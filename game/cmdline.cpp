/*
 * Turns the program's arguments into start-up state. cmdline_parse walks the argument array
 * through one shared parser, and every step tries the next argument against a fixed chain of
 * options; what matches none of them is treated as the demo file or a bad option. Results go
 * partly into the caller's StartupOptions and partly straight into globals, so options before a
 * failing one have already taken effect. Call startup_options_reset first, since parsing writes
 * only what the arguments mention. Text values are kept as pointers into the argument array, which
 * must outlive them.
 */
#include "game/cmdline.h"

#include <cstdio>
#include <cstring>

#include "engine/datafile.h"
#include "engine/shared_state.h"
#include "engine/widgets.h"
#include "game/settings.h"

int practice_mode = 0;
int rotate_lineup = 0;
int accurate_skip = 0;
int draw_render_stats = 0;
const char *playback_request_path = nullptr;
const char *const link_scheme_prefix = "kestrune:";

// The parser moves on only when something is consumed, so a caller can try one name after another
// on the same argument. A matched value points into the argument text itself and is never a copy.
int cmdline_match_option(CmdlineParser *parser, const char *name, char **value) {
    if (parser->count <= 0 || parser->options_ended) return 0;
    const char *arg = parser->next[0];
    // A flag compares the whole argument, so "--debug=1" does not match "--debug". This branch
    // also leaves "--" alone; only a value option consumes it.
    if (!value) {
        if (strcmp(arg, name) != 0) return 0;
        parser->next++;
        parser->count--;
        return 1;
    }
    // Consuming "--" still returns 0, because it is no option itself. From then on options_ended
    // makes every further attempt fail at the top, and the argument after it falls through to the
    // plain-argument handling.
    if (strcmp(arg, "--") == 0) {
        parser->options_ended = 1;
        parser->next++;
        parser->count--;
        return 0;
    }
    // The following argument is taken as it stands, even when it starts with dashes: "--track
    // --debug" names a track called "--debug". When the option comes last, the value is null and
    // only one argument is consumed.
    if (strcmp(arg, name) == 0) {
        *value = parser->count > 1 ? parser->next[1] : nullptr;
        int taken = parser->count > 1 ? 2 : 1;
        parser->next += taken;
        parser->count -= taken;
        return 1;
    }
    size_t n = strlen(name);
    // The check for '=' right after the name keeps "--detail" from matching "--detailed=3". For
    // "--width=800" n is 7, so the value starts at offset 8 and reads "800"; "--width=" gives an
    // empty text, not null.
    if (strncmp(arg, name, n) == 0 && arg[n] == '=') {
        *value = const_cast<char *>(arg + n + 1);
        parser->next++;
        parser->count--;
        return 1;
    }
    return 0;
}

// Everything not set below becomes zero or null, which the main loop reads as off or default.
void startup_options_reset(StartupOptions *options) {
    *options = StartupOptions{};
    options->colour_depth = 16;
    options->chase_centre[0] = 0.0f;
    options->chase_centre[1] = 2.52f;
    options->chase_centre[2] = 0.52f;
}

// All three arguments must have the same type, and lo must not exceed hi.
template <typename T> static T clamp(T v, T lo, T hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The leading integer of a text, 0 when there is none.
static int leading_int(const char *text) {
    int v = 0;
    return ui_scan_int(text, &v) ? v : 0;
}

// "%f,%f,%f": the separators must follow the numbers directly.
static bool read_three_floats(const char *text, float out[3]) {
    // p moves past each number as it is read, so "0,2.5,0.5" fills out in turn. Numbers before a
    // failing one have already been stored, and text after the third is not looked at.
    const char *p = text;
    for (int i = 0; i < 3; i++) {
        double v;
        if (i > 0) {
            if (*p != ',') return false;
            p++;
        }
        if (!ui_scan_double(p, &v, &p)) return false;
        out[i] = float(v);
    }
    return true;
}

namespace {

// One pass over the arguments; each option is tried in table order.
struct Parse {
    CmdlineParser parser;
    StartupOptions *options;
    int files = 0;
    char *value = nullptr;

    // Flags go through with a null value pointer, which asks for an exact match.
    bool flag(const char *name) { return cmdline_match_option(&parser, name, nullptr); }
    bool valued(const char *name) {
        // Cleared first so that a value from an earlier option can never be taken for this one's.
        value = nullptr;
        return cmdline_match_option(&parser, name, &value);
    }
    // A value option whose value is missing or does not read.
    CmdlineResult fail(const char *message) {
        fputs(message, stderr);
        return cmdline_error;
    }
    CmdlineResult missing(const char *name) {
        fprintf(stderr, "Missing value for %s\n", name);
        return cmdline_error;
    }
    // A missing value and an unreadable one both give false, so the callers report them with a
    // single message.
    bool read_int(int *v) { return value && ui_scan_int(value, v); }
    bool read_float(float *v) {
        double d;
        if (!value || !ui_scan_double(value, &d)) return false;
        *v = float(d);
        return true;
    }

    // cmdline_ok to go on, anything else to stop.
    CmdlineResult one() {
        // Exactly one branch runs for each argument. Numbers that go through read_int or
        // read_float stop the program when unreadable, while the display options below are more
        // lenient.
        int i;
        float f;
        if (flag("--fugly")) {
            low_quality_mode = 1;
        } else if (flag("--nosound")) {
            options->sound_off = 1;
        } else if (flag("--novertexarrays")) {
            no_vertex_arrays = 1;
        } else if (flag("--nolearn")) {
            lines_learning_enabled = 0;
        } else if (flag("--debug")) {
            verbosity = 1;
        } else if (flag("--super-debug")) {
            verbosity = 2;
        } else if (flag("--practice")) {
            practice_mode = 1;
        } else if (flag("--warp")) {
            options->warp = 1;
        } else if (valued("--texture-detail")) {
            if (!read_int(&i)) return fail("Bad arg for --texture-detail\n");
            // Sets the ground level too, so order matters: "--texture-detail 3
            // --ground-texture-detail 1" ends with 3 and 1, but the reverse order ends with 3 for
            // both.
            model_texture_levels_dropped = ground_texture_min_level = clamp(i, 0, 4);
        } else if (valued("--ground-texture-detail")) {
            if (!read_int(&i)) return fail("Bad arg for --ground-texture-detail\n");
            ground_texture_min_level = clamp(i, 0, 4);
        } else if (valued("--roostfrequency")) {
            if (!read_int(&i)) return fail("Bad arg for --roostfrequency\n");
            roost_frequency = clamp(i, 0, 1000);
        } else if (valued("--erode")) {
            if (!read_float(&f)) return fail("Bad arg for --erode\n");
            roost_erode = clamp(f, 0.0f, 1.0f);
        } else if (valued("--detail")) {
            // The mesh error is divided by it: 0 or less means nothing, and a
            // tiny one would make the errors infinite and crack the ground.
            if (!read_float(&f) || !(f > 0)) return fail("Bad arg for --detail\n");
            terrain_detail_threshold = clamp(f, 1e-6f, 1e6f);
        } else if (valued("--max-detail-distance")) {
            if (!read_float(&f)) return fail("Bad arg for --max-detail-distance\n");
        } else if (valued("--lod-scale")) {
            if (!read_float(&f)) return fail("Bad arg for --lod-scale\n");
            lod_scale = clamp(f, 1e-6f, 1e6f);
        } else if (valued("--lod-bias")) {
            if (!read_float(&f)) return fail("Bad arg for --lod-bias\n");
            lod_bias = f;
        } else if (valued("--lock-fps")) {
            if (!read_float(&f)) return fail("Bad arg for --lock-fps\n");
            options->lock_fps = f;
        } else if (valued("--fake-lag")) {
            if (!read_float(&f)) return fail("Bad arg for --fake-lag\n");
            // The argument is in thousandths: 250 becomes 0.25, and anything above 1000 is held at
            // 1.0.
            net_fake_lag = clamp(double(f) * 0.001, 0.0, 1.0);
        } else if (valued("--fake-loss")) {
            if (!read_int(&i)) return fail("Bad arg for --fake-loss\n");
            net_fake_loss = clamp(i, 0, 100);
        } else if (valued("--record-audio")) {
            if (!value) return missing("--record-audio");
            options->record_audio_path = value;
        } else if (flag("--record-video")) {
            options->record_video = 1;
        } else if (valued("--rotate-lineup")) {
            if (!value) return missing("--rotate-lineup");
            // Text that is no number leaves the old value in place and is not an error. Width and
            // height below behave the same way, so the configured size survives.
            if (ui_scan_int(value, &i)) rotate_lineup = i;
        } else if (flag("--editor")) {
            editor_mode = 1;
        } else if (flag("--hidden-pause")) {
            options->hidden_pause = 1;
        } else if (flag("--hidden-hud")) {
            options->hidden_hud = 1;
        } else if (valued("--bikes")) {
            // Still matched as a value option, so that its value is consumed and not mistaken for
            // the demo file.
            fputs("--bikes doesn't do anything anymore\n", stderr);
        } else if (valued("--width")) {
            if (!value) return missing("--width");
            if (ui_scan_int(value, &i)) settings.xres = i;
        } else if (valued("--height")) {
            if (!value) return missing("--height");
            if (ui_scan_int(value, &i)) settings.yres = i;
        } else if (valued("--depth")) {
            if (!value) return missing("--depth");
            // Unlike width and height, unreadable text here gives 0 instead of keeping the old
            // value.
            options->colour_depth = leading_int(value);
        } else if (valued("--draw-fps")) {
            if (!value) return missing("--draw-fps");
            settings.draw_fps = leading_int(value);
        } else if (valued("--draw-time")) {
            if (!value) return missing("--draw-time");
            settings.draw_time = leading_int(value);
        } else if (valued("--draw-ping")) {
            if (!value) return missing("--draw-ping");
            settings.draw_ping = leading_int(value);
        } else if (valued("--draw-render-stats")) {
            if (!value) return missing("--draw-render-stats");
            draw_render_stats = leading_int(value);
        } else if (flag("--accurate-skip")) {
            accurate_skip = 1;
        } else if (valued("--track")) {
            if (!value) return missing("--track");
            options->track = value;
        } else if (valued("--connect")) {
            if (!value) return missing("--connect");
            size_t n = strlen(link_scheme_prefix);
            // Lets a clicked link be passed on whole: "kestrune:host" is stored as "host", and an
            // address without the prefix is stored unchanged.
            if (strncmp(value, link_scheme_prefix, n) == 0) value += n;
            net_connect_address = value;
        } else if (valued("--password")) {
            // The password itself is never echoed, not even in a message.
            if (!value) return missing("--password");
            net_password = value;
        } else if (valued("--chase-center")) {
            if (!value || !read_three_floats(value, options->chase_centre))
                return fail("Bad arg for --chase-center\n");
        } else if (flag("--open-home")) {
            datadir_open_home_in_shell();
            // Stops the parse at once, so arguments after this one are never looked at.
            return cmdline_open_home;
        } else if (flag("--glfinish")) {
            options->finish_frames = 1;
        } else if (flag("--print-orientation")) {
            print_orientation = 1;
        } else {
            return plain();
        }
        return cmdline_ok;
    }

    CmdlineResult plain() {
        // A value option may just have taken a "--", which can be the last argument.
        if (parser.count <= 0) return cmdline_ok;
        // Consumed before it is judged. Together with the matches above this means each pass uses
        // up at least one argument or ends the parse, which keeps the loop in cmdline_parse
        // finite.
        char *arg = parser.next[0];
        parser.next++;
        parser.count--;
        // After "--" a leading dash is allowed, so a demo file whose name begins with one can
        // still be given.
        if (arg[0] == '-' && !parser.options_ended) {
            fprintf(stderr, "bad option '%s'\n", arg);
            return cmdline_error;
        }
        if (++files > 1) {
            fputs("Too many files!\n", stderr);
            return cmdline_error;
        }
        playback_request_path = arg;
        return cmdline_ok;
    }
};

}  // namespace

// Stops at the first result other than cmdline_ok and hands it to the caller unchanged.
CmdlineResult cmdline_parse(int count, char **args, StartupOptions *options) {
    Parse p;
    p.parser.count = count;
    p.parser.next = args;
    p.parser.options_ended = 0;
    p.options = options;
    while (p.parser.count > 0) {
        CmdlineResult r = p.one();
        if (r != cmdline_ok) return r;
    }
    return cmdline_ok;
}
