/*
 * Turns the text of a tile list into a Terrain's per-tile tables: speed curves, roost types,
 * ground textures and transition codes. Both readers gather a tile in a TileDraft; draft_store
 * then sorts its curves, copies it to row t->tile_count and adds its name to a list parallel to
 * the tiles. Transition codes are computed after the last line, so a name may refer to a tile
 * further down. tile_surfaces_reset has to run before a read: it sets the count to 0 and writes
 * the zero speeds that end the curves, which draft_store leaves alone.
 */
#include "world/tile_surface.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/stream.h"
#include "engine/texture.h"
#include "world/terrain.h"

namespace {

const float speed_floor = 1.0f / 1048576.0f;  // 2^-20: a speed of 0 would end the curve
const double tick_seconds = 1.0 / 128;

// One tile while its lines are being read. Curve points stay in file order here; only the first
// friction_count and rolling_count rows hold values, while all the roost entries are filled in,
// the unused ones with kind 0.
struct TileDraft {
    float friction[tile_curve_points][2];  // coefficient, speed
    int friction_count;
    float rolling[tile_curve_points][3];  // uncompressed, compressed, speed
    int rolling_count;
    RoostType roost[tile_roost_types];
    int roost_count;
    uint32_t texture;
    std::string name;
};

void draft_reset(TileDraft *d) {
    d->friction_count = 0;
    d->rolling_count = 0;
    d->roost_count = 0;
    for (RoostType &r : d->roost) {
        roost_type_defaults(&r);
        r.kind = 0;
    }
    d->texture = 0;
    d->name.clear();
}

// Numbers of a value: finite floats only. The count read; *rest is what follows them.
int parse_floats(const char *text, float *out, int wanted, const char **rest = nullptr) {
    // Stops at the first thing that is not a finite number, so "nan" and a value too large for a
    // float end the run like a word does. Numbers read before that are already in out, so a caller
    // with defaults to keep must pass a separate array.
    int got = 0;
    const char *p = text;
    while (got < wanted) {
        while (*p == ' ' || *p == '\t') p++;
        char *end = nullptr;
        float v = strtof(p, &end);
        if (end == p || !std::isfinite(v)) break;
        out[got++] = v;
        p = end;
    }
    if (rest) *rest = p;
    return got;
}

// Adds a point to one of a tile's speed curves (points of n numbers each,
// count of them so far): the numbers may not go below 0, and the last, the
// point's speed, stays above 0 so that it does not end the curve.
void curve_point_add(const char *key, const char *value, float *points, int n, int *count) {
    // n may be at most 3, the size of this buffer. Text after the n numbers is ignored.
    float v[3];
    if (parse_floats(value, v, n) != n) {
        console_messagef("tileinfo warning: bad %s parameters", key);
    } else if (*count >= tile_curve_points) {
        console_messagef("tileinfo warning: too many %s points", key);
    } else {
        float *point = points + size_t(*count) * size_t(n);
        // A friction value of "-0.5 0" is stored as coefficient 0 at speed 2^-20.
        for (int i = 0; i < n - 1; i++) point[i] = v[i] < 0 ? 0 : v[i];
        point[n - 1] = v[n - 1] < speed_floor ? speed_floor : v[n - 1];
        (*count)++;
    }
}

int parse_one(const char *text, float *out) {
    // Trailing text is accepted, so "4x" reads as 4. On failure *out is untouched.
    char *end = nullptr;
    float v = strtof(text, &end);
    if (end == text || !std::isfinite(v)) return 0;
    *out = v;
    return 1;
}

// Clamps before converting, because converting a float outside the target's range is undefined;
// fractions are cut off, so 254.9 gives 254.
uint8_t colour_byte(float v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : int(v))); }

// Converts a change per second to whole steps per tick, cut towards zero: -256 gives -2, the
// default alpha fade, and anything between -128 and 128 gives 0.
int8_t fade_byte(float per_second) {
    double v = per_second * tick_seconds;
    return int8_t(v < -128 ? -128 : (v > 127 ? 127 : int(v)));
}

// One roost word "name=value".
void roost_word(RoostType *r, const std::string &word, const char *file) {
    size_t eq = word.find('=');
    std::string name = eq == std::string::npos ? word : word.substr(0, eq);
    // Points into word, so it is valid only during this call.
    const char *value = eq == std::string::npos ? "" : word.c_str() + eq + 1;
    // Handled before the numeric parameters because its value is a name. A refused name leaves the
    // default roost texture in place.
    if (eq != std::string::npos && name == "texture") {
        if (datafile_check_name(value, file, data_name_texture)) r->texture = texture_load(value);
        return;
    }
    struct FloatField {
        const char *name;
        float RoostType::*field;
    };
    // Each row ties a parameter name to the member it sets, so a new float parameter needs only a
    // new row here. A value that does not parse leaves the member at its default.
    static const FloatField floats[] = {
        {"count", &RoostType::count},           {"dig", &RoostType::dig},
        {"slip_threshold", &RoostType::slip_threshold}, {"slow_angle", &RoostType::slow_angle},
        {"fast_angle", &RoostType::fast_angle}, {"slow_speed", &RoostType::slow_speed},
        {"fast_speed", &RoostType::fast_speed}, {"size", &RoostType::size},
        {"grow", &RoostType::grow},             {"drag", &RoostType::drag},
        {"vscale", &RoostType::vscale},         {"randomize", &RoostType::randomize},
    };
    static const char *const colours[4] = {"r", "g", "b", "a"};
    static const char *const fades[4] = {"fade_r", "fade_g", "fade_b", "fade_a"};
    if (eq != std::string::npos) {
        float v = 0;
        int ok = parse_one(value, &v);
        // Any number but 0 changes the kind from 1, set by tileinfo_read, to 2; "splash=0" leaves
        // it as it is.
        if (name == "splash") {
            if (!ok)
                console_message("tileinfo warning: bad splash");
            else if (v != 0)
                r->kind = 2;
            return;
        }
        for (const FloatField &f : floats) {
            if (name != f.name) continue;
            if (ok)
                r->*(f.field) = v;
            else
                console_messagef("tileinfo warning: bad %s", f.name);
            return;
        }
        for (int c = 0; c < 4; c++) {
            if (name == colours[c]) {
                if (ok)
                    r->color[c] = colour_byte(v);
                else
                    console_messagef("tileinfo warning: bad %s", colours[c]);
                return;
            }
            if (name == fades[c]) {
                if (ok)
                    r->fade[c] = fade_byte(v);
                else
                    console_messagef("tileinfo warning: bad %s", fades[c]);
                return;
            }
        }
    }
    console_messagef("tileinfo warning: unknown roost parameter '%.40s'", name.c_str());
}

bool roost_separator(char c) { return c == ' ' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == 8; }

// Splits the value into words at separators outside quotes and passes each to roost_word. Quote
// marks are dropped but the spaces between them are kept, so texture="my dust.png" arrives as one
// word, texture=my dust.png.
void roost_line(RoostType *r, const char *value, const char *file) {
    std::string word;
    bool in_word = false, quoted = false;
    for (const char *p = value;; p++) {
        char c = *p;
        // The end of the text has to fall through even inside quotes: the branch below passes on
        // the last word and ends the loop, so an unclosed quote runs to the end of the line.
        if (c && quoted) {
            if (c == '"')
                quoted = false;
            else
                word += c;
            continue;
        }
        if (!c || roost_separator(c)) {
            // Tests in_word, not the word's length, so an empty pair of quotes still counts as a
            // word and draws the unknown-parameter warning.
            if (in_word) roost_word(r, word, file);
            word.clear();
            in_word = false;
            if (!c) break;
            continue;
        }
        in_word = true;
        if (c == '"')
            quoted = true;
        else
            word += c;
    }
}

// The stored name: without a leading "@", from its last "/" on (the "/" kept).
std::string stored_name(const char *texture) {
    std::string name = texture[0] == '@' ? texture + 1 : texture;
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash);
    return name;
}

// Needs t->tile_count below tile_count_max, which both readers check before each line. Sorts the
// draft in place, swapping whole points so that coefficients stay with their speed; points of
// equal speed may change order.
void draft_store(Terrain *t, TileDraft *d, std::vector<std::string> *names) {
    int tile = t->tile_count;
    // A simple exchange sort, ascending by speed.
    for (int i = 0; i < d->friction_count; i++)
        for (int j = i + 1; j < d->friction_count; j++)
            if (d->friction[j][1] < d->friction[i][1])
                for (int c = 0; c < 2; c++) std::swap(d->friction[i][c], d->friction[j][c]);
    for (int i = 0; i < d->rolling_count; i++)
        for (int j = i + 1; j < d->rolling_count; j++)
            if (d->rolling[j][2] < d->rolling[i][2])
                for (int c = 0; c < 3; c++) std::swap(d->rolling[i][c], d->rolling[j][c]);
    // Writes only the points the draft has. Behind them the speeds of 0 from tile_surfaces_reset
    // end the curve, and a tile with no points keeps the default one-point curve.
    for (int j = 0; j < tile_curve_points; j++) {
        if (j < d->friction_count) {
            t->friction_coefficient[tile][j] = d->friction[j][0];
            t->friction_speed[tile][j] = d->friction[j][1];
        }
        if (j < d->rolling_count) {
            t->rolling_coefficient[tile][j][0] = d->rolling[j][0];
            t->rolling_coefficient[tile][j][1] = d->rolling[j][1];
            t->rolling_speed[tile][j] = d->rolling[j][2];
        }
    }
    for (int k = 0; k < tile_roost_types; k++) t->roost_types[tile][k] = d->roost[k];
    t->tile_textures[tile] = d->texture;
    // Pushes an entry even for a tile without a name, because names[i] must belong to tile i.
    names->push_back(d->name.empty() ? std::string() : stored_name(d->name.c_str()));
    t->tile_count++;
}

// Needs one name for every tile from 0 up, so the readers have to start with t->tile_count at 0.
// The pointers in list borrow from names, which must not change meanwhile.
void transitions_compute(Terrain *t, const std::vector<std::string> &names) {
    std::vector<const char *> list;
    for (const std::string &n : names) list.push_back(n.c_str());
    for (int tile = 0; tile < t->tile_count; tile++) {
        int code = names[tile].empty() ? -1 : tile_transition_code(list[tile], list.data(), int(list.size()));
        // An ordinary tile shows itself on all corners: tile 3 gets 3 << 16 | 3 << 8, which is
        // 197376. Only -1 is replaced; a code of -256 goes into the table as it is.
        t->tile_transitions[tile] = code == -1 ? (tile << 16 | tile << 8) : code;
    }
}

}  // namespace

void roost_type_defaults(RoostType *r) {
    r->kind = 0;
    r->texture = texture_load("@roost.png");
    r->count = 10;
    r->dig = 1;
    r->slip_threshold = 4;
    r->slow_angle = 1.5707964f;
    r->fast_angle = 0.19634955f;
    r->slow_speed = 0;
    r->fast_speed = 64;
    r->size = 0.25f;
    r->grow = 4;
    r->drag = 0.5f;
    r->vscale = 1;
    r->randomize = 15;
    for (int c = 0; c < 4; c++) r->color[c] = 255;
    r->fade[0] = r->fade[1] = r->fade[2] = 0;
    r->fade[3] = -2;
}

void tile_surfaces_reset(Terrain *t) {
    // Filled once and copied, so the default texture is requested once and not for every roost
    // slot.
    RoostType none;
    roost_type_defaults(&none);
    for (int tile = 0; tile < tile_count_max; tile++) {
        for (int j = 0; j < tile_curve_points; j++) {
            t->friction_coefficient[tile][j] = 1;
            // One point at speed 1; the 0 in the next slot marks the end of the curve.
            t->friction_speed[tile][j] = j == 0 ? 1 : 0;
            t->rolling_coefficient[tile][j][0] = 5;
            t->rolling_coefficient[tile][j][1] = 15;
            t->rolling_speed[tile][j] = j == 0 ? 1 : 0;
        }
        for (int k = 0; k < tile_roost_types; k++) t->roost_types[tile][k] = none;
        t->tile_textures[tile] = 0;
        t->tile_transitions[tile] = tile << 16 | tile << 8;
    }
    t->tile_count = 0;
}

// Lines act on the draft until "addtile" stores it and starts a new one with nothing carried over.
// Lines after the last "addtile" therefore have no effect.
void tileinfo_read(Terrain *t, Stream *stream, const char *file) {
    TileDraft draft;
    draft_reset(&draft);
    std::vector<std::string> names;
    char line[1024];
    // The count is tested first, so no further line is taken from the stream once the table is
    // full.
    while (t->tile_count < tile_count_max && stream_gets_whole(stream, line, sizeof line)) {
        char *p = line;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
        if (!*p) continue;
        char *key = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') p++;
        std::string k(key, size_t(p - key));
        while (*p == ' ' || *p == '\t') p++;
        char *value = p;
        // Cuts only at the line end, so spaces after a texture name remain part of it.
        value[strcspn(value, "\r\n")] = 0;
        if (k == "texture") {
            bool safe = datafile_check_name(value, file, data_name_texture);
            // A refused name also clears the draft's name, and the tile then gets the plain code
            // for itself.
            draft.texture = safe ? texture_load(value) : 0;
            draft.name = safe ? value : "";
        } else if (k == "friction") {
            curve_point_add("friction", value, &draft.friction[0][0], 2, &draft.friction_count);
        } else if (k == "roll_resist") {
            curve_point_add("roll_resist", value, &draft.rolling[0][0], 3, &draft.rolling_count);
        } else if (k == "roost") {
            if (draft.roost_count >= tile_roost_types) {
                console_message("tileinfo warning: too many roost types");
            } else {
                RoostType *r = &draft.roost[draft.roost_count++];
                roost_type_defaults(r);
                // Set after the defaults, which put kind at 0, and before roost_line, where
                // "splash" may change it to 2.
                r->kind = 1;
                roost_line(r, value, file);
            }
        } else if (k == "addtile") {
            draft_store(t, &draft, &names);
            draft_reset(&draft);
        } else {
            console_messagef("tileinfo warning: Unknown identifier '%.950s'", k.c_str());
        }
    }
    transitions_compute(t, names);
}

void texturelist_read(Terrain *t, Stream *stream, const char *file) {
    std::vector<std::string> names;
    char line[1024];
    while (t->tile_count < tile_count_max && stream_gets_whole(stream, line, sizeof line)) {
        char *p = line;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
        if (!*p) continue;
        p[strcspn(p, "\r\n")] = 0;
        // Friction coefficient, then uncompressed and compressed rolling resistance, for lines
        // that give only a name.
        float v[3] = {1, 5, 15};
        const char *name = p;
        // Three numbers, then the name; otherwise the whole line is the name.
        float got[3];
        const char *rest = p;
        // "0.8 6 20 sand.png" gives friction 0.8, rolling 6 and 20, and the name sand.png. "2
        // sand.png" has just one number, so the defaults stay and the whole line is the name; this
        // is why the numbers go to got first.
        if (parse_floats(p, got, 3, &rest) == 3) {
            for (int i = 0; i < 3; i++) v[i] = got[i];
            while (*rest == ' ' || *rest == '\t') rest++;
            name = rest;
        }
        TileDraft draft;
        draft_reset(&draft);
        draft.friction[0][0] = v[0] < 0 ? 0 : v[0];
        // Each curve has a single point, at the same speed of 1 as the defaults.
        draft.friction[0][1] = 1;
        draft.friction_count = 1;
        draft.rolling[0][0] = v[1];
        draft.rolling[0][1] = v[2];
        draft.rolling[0][2] = 1;
        draft.rolling_count = 1;
        roost_type_defaults(&draft.roost[0]);
        draft.roost[0].kind = 1;
        draft.roost_count = 1;
        // A refused name still makes its tile, so later tile numbers keep their place.
        std::string full = std::string("@") + name;
        bool safe = datafile_check_name(full.c_str(), file, data_name_texture);
        draft.texture = safe ? texture_load(full.c_str()) : 0;
        // The name is kept without the "@" that loading needs, the same form stored_name gives a
        // tileinfo name.
        draft.name = safe ? name : "";
        draft_store(t, &draft, &names);
    }
    transitions_compute(t, names);
}

// The part of a name before its first "." when the name begins with `part`
// directly followed by ".": that tile's stem equals the part.
static int tile_with_stem(const char *part, size_t length, const char *const *names, int count) {
    for (int i = 0; i < count; i++) {
        const char *n = names[i];
        // Equal over length characters means n is at least that long, so n[length] can be read. If
        // several tiles share a stem, the lowest number wins.
        if (n && strncmp(n, part, length) == 0 && n[length] == '.') return i;
    }
    return -1;
}

// With the names sand.png, mud.png and sand-mud-0110.png, the third gives from 0, to 1 and mask 6,
// so 0 << 16 | 1 << 8 | 6 = 262.
int tile_transition_code(const char *name, const char *const *names, int count) {
    const char *dash = strchr(name, '-');
    if (!dash) return -1;
    int from = tile_with_stem(name, size_t(dash - name), names, count);
    if (from < 0) return -1;
    const char *second = dash + 1;
    // A name such as sand-alt2.png is another picture of the same material: from and to are both
    // the sand tile and the mask is 0.
    if (strncmp(second, "alt", 3) == 0 && second[3] >= '0' && second[3] <= '9') return from << 16 | from << 8;
    const char *dash2 = strchr(second, '-');
    if (!dash2) return -256;
    int to = tile_with_stem(second, size_t(dash2 - second), names, count);
    if (to < 0) return -256;
    int mask = 0;
    for (int i = 0; i < 4; i++) {
        char c = dash2[1 + i];
        // Also stops at the end of the string, so a short name is never read past its end. Fewer
        // than four digits give mask 0, not a partial mask.
        if (c != '0' && c != '1') {
            mask = 0;
            break;
        }
        // The first digit ends up as the highest bit: "0011" gives 3 and "1000" gives 8.
        mask = mask << 1 | (c - '0');
    }
    return from << 16 | to << 8 | mask;
}
