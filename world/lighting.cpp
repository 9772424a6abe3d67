/*
 * Reads a text file of lighting settings, one key and value per line, into globals for the sun,
 * sky textures, fog and lens flares. lighting_load first puts defaults in place, so a missing key
 * or malformed vector leaves its default standing. Flares are gathered in a scratch LensFlare:
 * element lines fill it, and the point or vector line after them appends it to flare_list. After
 * the last line the sun vector is normalised, empty sky slots get default pictures and the fog
 * goes to OpenGL, so a GL context must be current.
 */
#include "world/lighting.h"

#include <cmath>
#include <cstring>
#include <string>

#include <GL/gl.h>

#include "engine/datafile.h"
#include "engine/stream.h"
#include "engine/texture.h"

// Four groups of three floats: sun vector at 0, sun colour at 3, ambient at 6, global ambient at
// 9.
float sun_lighting[12];
uint32_t sky_textures[5];
uint32_t sky_env_texture;
const char *const sky_default_names[5] = {"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm", "@sky-w.ppm", "@sky-u.ppm"};
const char *const sky_env_default_name = "@sky-env.ppm";
float fog_color[3];
float fog_density;
GrowArray flare_list;

static void flare_fresh(LensFlare *f) {
    memset(f, 0, sizeof *f);
    f->kind = 1;
    for (LensFlareElement &e : f->elements) {
        e.color[0] = e.color[1] = e.color[2] = 1;
        e.size = 1;
    }
}

// "[ %f %f %f ]" from the text of a value; the count of numbers read.
static int read_vector(const char *text, float *out, int count) {
    // Callers compare the result with the full count and read into scratch arrays, since a failed
    // read may already have written some numbers. For count 3, "[ 1 2 ]" gives 2, while "[ 1 2 3 4
    // ]" gives 0 because the bracket doesn't follow the third number.
    const char *p = text;
    while (*p == ' ' || *p == '\t') p++;
    if (*p != '[') return 0;
    p++;
    int got = 0;
    while (got < count) {
        char *end = nullptr;
        float v = strtof(p, &end);
        if (end == p || !std::isfinite(v)) return got;
        out[got++] = v;
        p = end;
    }
    while (*p == ' ' || *p == '\t') p++;
    return *p == ']' ? got : 0;
}

// With no closing bracket this returns the end of the text, where strtof finds no number, so the
// caller rejects the line.
static const char *after_vector(const char *text) {
    const char *close = strchr(text, ']');
    return close ? close + 1 : text + strlen(text);
}

// The scratch flare is reset even when the list has no storage, so its elements can't leak into
// the next flare.
static void flare_append(LensFlare *building, int kind, const float v[3]) {
    building->kind = kind;
    for (int i = 0; i < 3; i++) building->position[i] = v[i];
    if (flare_list.items) grow_array_append(&flare_list, building);
    flare_fresh(building);
}

void lighting_load(const char *name) {
    const float defaults[12] = {1, 1, 1, 1, 1, 1, 0.5f, 0.5f, 0.5f, 0.2f, 0.2f, 0.2f};
    memcpy(sun_lighting, defaults, sizeof defaults);
    memset(sky_textures, 0, sizeof sky_textures);
    sky_env_texture = 0;
    fog_density = 0;
    fog_color[0] = fog_color[1] = fog_color[2] = 0;
    if (flare_list.items) flare_list.count = 0;
    Stream *stream = stream_new(name, "rb");
    // The defaults above are set by now, but the texture handles stay 0 and the GL fog state is
    // unchanged.
    if (!stream) return;
    LensFlare building;
    flare_fresh(&building);
    // The order must match sky_default_names, as both index sky_textures.
    static const char *const sky_keys[5] = {"sky_n", "sky_e", "sky_s", "sky_w", "sky_u"};
    char line[1024];
    while (stream_gets(stream, line, sizeof line)) {
        char *p = line;
        while (*p == ' ' || *p == '\t') p++;
        p[strcspn(p, "\r\n")] = 0;
        if (!*p) continue;
        char *key = p;
        while (*p && *p != ' ' && *p != '\t') p++;
        std::string k(key, size_t(p - key));
        while (*p == ' ' || *p == '\t') p++;
        const char *value = p;
        float v[4];
        bool known = true;
        if (k == "sun_vector") {
            if (read_vector(value, v, 3) == 3) memcpy(sun_lighting, v, 3 * sizeof(float));
        } else if (k == "sun_color") {
            if (read_vector(value, v, 3) == 3) memcpy(sun_lighting + 3, v, 3 * sizeof(float));
        } else if (k == "ambient") {
            if (read_vector(value, v, 3) == 3) memcpy(sun_lighting + 6, v, 3 * sizeof(float));
        } else if (k == "global_ambient") {
            if (read_vector(value, v, 3) == 3) memcpy(sun_lighting + 9, v, 3 * sizeof(float));
        } else if (k == "sky_env") {
            if (datafile_check_name(value, name, data_name_texture)) sky_env_texture = texture_load(value);
        } else if (k == "fog") {
            char *end = nullptr;
            const char *rest = after_vector(value);
            float density = strtof(rest, &end);
            // Colour and density are taken together or not at all.
            if (read_vector(value, v, 3) == 3 && end != rest && std::isfinite(density)) {
                memcpy(fog_color, v, sizeof fog_color);
                fog_density = density;
            }
        } else if (k == "flare_element") {
            float offset[2], colour[3];
            const char *rest = after_vector(value);
            const char *rest2 = after_vector(rest);
            char *end = nullptr;
            float size = strtof(rest2, &end);
            bool ok = read_vector(value, offset, 2) == 2 && read_vector(rest, colour, 3) == 3 && end != rest2 &&
                      std::isfinite(size);
            if (ok) {
                while (*end == ' ' || *end == '\t') end++;
                ok = *end != 0;
            }
            // Elements beyond the maximum are dropped; one whose texture name fails the check is
            // kept with texture 0.
            if (ok && building.element_count < lens_flare_elements_max) {
                LensFlareElement *e = &building.elements[building.element_count++];
                e->offset[0] = offset[0], e->offset[1] = offset[1];
                memcpy(e->color, colour, sizeof colour);
                e->size = size;
                char texture[1024];
                size_t n = strcspn(end, " \t");
                if (n > sizeof texture - 1) n = sizeof texture - 1;
                memcpy(texture, end, n);
                texture[n] = 0;
                e->texture = datafile_check_name(texture, name, data_name_texture) ? texture_load(texture) : 0;
            }
        } else if (k == "flare_point" || k == "flare_vector") {
            if (read_vector(value, v, 3) == 3) flare_append(&building, k == "flare_point" ? 0 : 1, v);
        } else {
            known = false;
            for (int i = 0; i < 5; i++)
                if (k == sky_keys[i]) {
                    if (datafile_check_name(value, name, data_name_texture)) sky_textures[i] = texture_load(value);
                    known = true;
                }
            // An unknown key ends the reading, but settings already read stay and the steps after
            // the loop still run.
            if (!known) {
                console_messagef("Error reading lighting: Unknown identifier '%.950s'", k.c_str());
                break;
            }
        }
    }
    stream_delete(stream);
    // The length in double: in float the squares of a very long or very
    // short vector overflow or vanish, and the sun would be lost.
    double len = std::sqrt(double(sun_lighting[0]) * sun_lighting[0] + double(sun_lighting[1]) * sun_lighting[1] +
                           double(sun_lighting[2]) * sun_lighting[2]);
    // A zero vector is left as it is, avoiding a division by zero; [ 0 3 4 ] has length 5 and
    // becomes 0, 0.6, 0.8.
    if (len > 0)
        for (int i = 0; i < 3; i++) sun_lighting[i] = float(sun_lighting[i] / len);
    for (int i = 0; i < 5; i++)
        if (!sky_textures[i]) sky_textures[i] = texture_load(sky_default_names[i]);
    if (!sky_env_texture) sky_env_texture = texture_load(sky_env_default_name);
    // In GL_EXP mode the fog factor is e^(-density * distance), so the default density 0 shows no
    // fog.
    glFogi(GL_FOG_MODE, GL_EXP);
    glFogf(GL_FOG_DENSITY, fog_density);
    glFogfv(GL_FOG_COLOR, fog_color);
}
