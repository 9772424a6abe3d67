// The track's lighting: sun, ambient light, sky box, fog and lens flares, read
// from the track's "lighting" file.
#pragma once

#include <cstdint>

#include "engine/core.h"

// Sun vector (unit, toward the sun), sun colour, ambient colour, global ambient.
extern float sun_lighting[12];
extern uint32_t sky_textures[5];  // north, east, south, west, up
extern uint32_t sky_env_texture;  // environment map of chrome surfaces
// What a lighting file that names no sky gets.
extern const char *const sky_default_names[5];
extern const char *const sky_env_default_name;
extern float fog_color[3];
extern float fog_density;  // 0: no fog

const int lens_flare_elements_max = 8;

struct LensFlareElement {
    float offset[2];
    float color[3];
    float size;
    uint32_t texture;
};

struct LensFlare {
    float position[3];  // a point, or the direction of a direction flare
    float screen_x, screen_y;
    LensFlareElement elements[lens_flare_elements_max];
    int element_count;
    int kind;  // 0 point, 1 direction
    float visibility;
};

// Of LensFlare; made empty by track load, freed by track unload.
extern GrowArray flare_list;

// Sets the defaults, then reads the lighting file (a data name). Without the
// file the defaults stay and no sky or fog is set up.
void lighting_load(const char *name);
