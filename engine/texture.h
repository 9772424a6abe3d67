// The texture manager: image files loaded by name into OpenGL textures, each
// loaded once and stamped with the load generation of its last use, so that a
// track change can delete what the new track no longer needs. Also animated
// textures (".seq") and unmanaged textures made from images in memory.
// Drawers bind the texture names themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core.h"

struct TextureEntry {
    uint32_t gl_name;
    int generation;        // 0: loaded at start-up, never deleted
    uint32_t bytes;        // what its upload added to texture_memory_bytes
    const char *name;      // as requested, without a leading "!"
};

struct TextureImage {
    int width;
    int height;
    int channels;
    unsigned char *pixels;  // a MipImage owned by the animation
};

struct TextureAnimation {
    uint32_t gl_name;
    int length;           // sequence entries
    int shown;            // index of the image now in the texture
    int ticks_per_frame;
    int loop;
    int start_tick;
    int paused;
    TextureImage *images;
    int *sequence;
    int image_count;
};

extern GrowArray texture_table;       // TextureEntry *, in load order
extern GrowArray texture_anim_table;  // TextureAnimation *
extern uint32_t texture_memory_bytes;
extern int texture_generation;

// Flag bit in the width and height given to texture_create: repeat that way.
const int texture_repeat_bit = 1 << 16;

uint32_t texture_load(const char *name);
const char *texture_name(uint32_t gl_name);
void texture_purge_unused();
void texture_anims_update(int tick);
void texture_anim_start(uint32_t gl_name, int tick);
void texture_anim_pause(uint32_t gl_name);

uint32_t texture_upload(const unsigned char *pixels, int width, int height, int channels, int repeat_s,
                        int repeat_t);
uint32_t texture_create(const unsigned char *pixels, int width, int height, int channels);
uint32_t texture_create_reduced(const unsigned char *pixels, int width, int height, int channels,
                                int levels_dropped);
uint32_t texture_create_text(const char *text, int width, int height);

// Resamples to the next powers of two by nearest pixel, with a fresh chain
// (mean alpha). The caller frees the result.
unsigned char *texture_resample_pow2(const unsigned char *pixels, int width, int height, int channels,
                                     int *new_width, int *new_height);
