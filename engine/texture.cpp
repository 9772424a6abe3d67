// The texture manager.
#include "engine/texture.h"

// Turns image data into mipmapped OpenGL textures and remembers which name gave which texture. A
// load by name first looks in the table, then asks the read-ahead worker for decoded pixels, then
// opens the file itself, and tries PNG last. Still images go through texture_create_reduced to
// texture_upload, while animations keep their decoded frames and overwrite one texture as time
// passes. The table, the lower-case lookup map, the animation list, the byte counter and the
// generation number are shared without a lock, so the loading, updating and purging belong on one
// thread, the one with the GL context.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "engine/datafile.h"
#include "engine/font.h"
#include "engine/image.h"
#include "engine/shared_state.h"
#include "engine/stream.h"
#include "engine/texture_ahead.h"

// An element_size of 0 marks a table as not yet set up; tables_init relies on it.
GrowArray texture_table = {nullptr, 0, 0, 0};
GrowArray texture_anim_table = {nullptr, 0, 0, 0};
uint32_t texture_memory_bytes = 0;
int texture_generation = 0;

// Level dropping never takes a side below this many texels.
static const int texture_keep_side = 128;
// Bounds on what a ".seq" header may ask for.
static const int seq_length_max = 1 << 16;
static const int seq_images_max = 4096;
// Every image of an animation is kept decoded: the whole set may take this
// many bytes, so a file listing thousands of large frames is refused before
// they are read.
static const size_t seq_bytes_max = size_t(256) << 20;

static bool is_pow2(int v) { return v > 0 && (v & (v - 1)) == 0; }

// Rounds up, and leaves a power of two as it is: 600 gives 1024 and 512 gives 512.
static int next_pow2(int v) {
    int p = 1;
    while (p < v) p <<= 1;
    return p;
}

// Can be called again at no cost. texture_load calls it before anything is appended, which is what
// lets anim_load and table_add append without a check of their own.
static void tables_init() {
    if (texture_table.element_size == 0) grow_array_init(&texture_table, sizeof(TextureEntry *));
    if (texture_anim_table.element_size == 0) grow_array_init(&texture_anim_table, sizeof(TextureAnimation *));
}

// Only shows where clamp-to-edge is missing: the most common edge colour.
static void set_rgb_border(const unsigned char *pixels, int width, int height) {
    // Eight steps for each of red, green and blue make 8 * 8 * 8 = 512 bins. Being static, the
    // array is shared between calls and has to be cleared each time.
    static int histogram[512];
    memset(histogram, 0, sizeof histogram);
    auto count = [&](int x, int y) {
        const unsigned char *p = pixels + (size_t(y) * width + x) * 3;
        // Scales 0..255 to 0..7, where only 255 reaches 7. A texel of (255, 128, 0) gives 7, 3 and
        // 0, so bin 7 * 64 + 3 * 8 + 0 = 472.
        histogram[(p[0] * 7 / 255) * 64 + (p[1] * 7 / 255) * 8 + p[2] * 7 / 255]++;
    };
    // Only the outermost rows and columns of the full-size level are counted; corner texels count
    // in both passes.
    for (int x = 0; x < width; x++) {
        count(x, 0);
        count(x, height - 1);
    }
    for (int y = 0; y < height; y++) {
        count(0, y);
        count(width - 1, y);
    }
    int best = 0;
    for (int i = 1; i < 512; i++)
        if (histogram[i] > histogram[best]) best = i;
    // Undoes the bin number: 472 gives 472 / 64 = 7, (472 / 8) % 8 = 3 and 472 % 8 = 0, so the
    // colour is (1, 3/7, 0).
    GLfloat colour[4] = {(best / 64) / 7.0f, ((best / 8) % 8) / 7.0f, (best % 8) / 7.0f, 0.0f};
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, colour);
}

// The pixels must hold the whole mip chain, level after level without gaps, down to 1 x 1; the
// loop reads on past the first level without a length to check against. Returns 0 for an empty
// size or a channel count other than 3 or 4. The caller keeps the pixels and owns the texture
// name.
uint32_t texture_upload(const unsigned char *pixels, int width, int height, int channels, int repeat_s,
                        int repeat_t) {
    if (width < 1 || height < 1 || (channels != 3 && channels != 4)) return 0;
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, repeat_s ? GL_REPEAT : GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, repeat_t ? GL_REPEAT : GL_CLAMP);
    // Empties the queue of earlier GL errors, so that the check below tells only of the two
    // clamp-to-edge calls. If those fail, the plain GL_CLAMP set above stays in force.
    while (glGetError() != GL_NO_ERROR) {
    }
    if (!repeat_s) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    if (!repeat_t) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    bool edge_failed = glGetError() != GL_NO_ERROR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, edge_failed ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    if (channels == 4) {
        const GLfloat clear[4] = {0, 0, 0, 0};
        glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, clear);
    } else {
        set_rgb_border(pixels, width, height);
    }
    // Rows are packed tightly, whereas GL by default expects each to start on a multiple of 4
    // bytes. A row of two RGB texels is 6 bytes and would be read wrongly.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GLenum format = channels == 4 ? GL_RGBA : GL_RGB;
    int w = width, h = height, level = 0;
    // Goes on until both sides have been shifted to 0, with the shorter one held at 1: 4 x 1 gives
    // levels 4 x 1, 2 x 1 and 1 x 1. GL treats a mipmapped texture with a level missing as
    // incomplete.
    while (w > 0 || h > 0) {
        int lw = w > 0 ? w : 1, lh = h > 0 ? h : 1;
        glTexImage2D(GL_TEXTURE_2D, level, channels, lw, lh, 0, format, GL_UNSIGNED_BYTE, pixels);
        size_t bytes = size_t(lw) * size_t(lh) * channels;
        pixels += bytes;
        // Counts the texels handed over, for each upload, including textures that never enter the
        // table.
        texture_memory_bytes += uint32_t(bytes);
        w >>= 1;
        h >>= 1;
        level++;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

// The repeat flag travels in bit 16 of each side, so real sides must stay below 65536: 256 with
// the flag is 65792, and masking gives 256 back.
uint32_t texture_create(const unsigned char *pixels, int width, int height, int channels) {
    return texture_upload(pixels, width & ~texture_repeat_bit, height & ~texture_repeat_bit, channels,
                          width & texture_repeat_bit, height & texture_repeat_bit);
}

// The read-ahead worker calls this from its own thread, so it must not make GL calls or touch this
// file's tables. Only the first level of the source is read; the smaller levels are built from the
// stretched picture.
unsigned char *texture_resample_pow2(const unsigned char *pixels, int width, int height, int channels,
                                     int *new_width, int *new_height) {
    int nw = next_pow2(width), nh = next_pow2(height);
    size_t bytes = image_mip_chain_bytes(nw, nh, channels);
    if (bytes == 0) {
        image_size_check(nw, nh, channels);
        return nullptr;
    }
    unsigned char *out = (unsigned char *)xmalloc(bytes);
    for (int y = 0; y < nh; y++) {
        // Maps each new row to the source row at or before it, in 64 bits so that the product
        // can't overflow. From 3 to 4 texels, positions 0, 1, 2, 3 read source texels 0, 0, 1, 2.
        int sy = int(int64_t(y) * height / nh);
        for (int x = 0; x < nw; x++) {
            int sx = int(int64_t(x) * width / nw);
            memcpy(out + (size_t(y) * nw + x) * channels, pixels + (size_t(sy) * width + sx) * channels,
                   size_t(channels));
        }
    }
    image_build_mips(out, nw, nh, channels, 0);
    *new_width = nw;
    *new_height = nh;
    return out;
}

// The pixels must come with their mip chain, because dropping a level means no more than starting
// the upload further along it. The flags are split off first, since the size tests need the bare
// sides.
uint32_t texture_create_reduced(const unsigned char *pixels, int width, int height, int channels,
                                int levels_dropped) {
    int repeat_s = width & texture_repeat_bit, repeat_t = height & texture_repeat_bit;
    width &= ~texture_repeat_bit;
    height &= ~texture_repeat_bit;
    if (width < 1 || height < 1) return 0;
    unsigned char *resampled = nullptr;
    if (!is_pow2(width) || !is_pow2(height)) {
        // Replaces width and height with the stretched sides, so the steps below work on the new
        // chain.
        resampled = texture_resample_pow2(pixels, width, height, channels, &width, &height);
        if (!resampled) return 0;
        pixels = resampled;
    }
    // Both sides must still be above the limit for a level to go. With 1024 x 512 and 3 levels to
    // drop, the sides become 512 x 256 and then 256 x 128, where it stops with one drop unused.
    while (levels_dropped > 0 && width > texture_keep_side && height > texture_keep_side) {
        pixels += size_t(width) * size_t(height) * channels;
        width /= 2;
        height /= 2;
        levels_dropped--;
    }
    uint32_t name = texture_upload(pixels, width, height, channels, repeat_s, repeat_t);
    // The block is freed by its own pointer because pixels may have moved on into the chain. When
    // no stretch was needed this is null, which free accepts.
    free(resampled);
    return name;
}

// Number plates are read by other riders from afar, where the plate covers a
// few pixels.
static const float text_lod_bias = -1.0f;

// The texture is not entered in the table, so texture_purge_unused never deletes it and the caller
// has to.
uint32_t texture_create_text(const char *text, int width, int height) {
    int repeat_bits_w = width & texture_repeat_bit, repeat_bits_h = height & texture_repeat_bit;
    int w = width & ~texture_repeat_bit, h = height & ~texture_repeat_bit;
    size_t bytes = image_mip_chain_bytes(w, h, 4);
    if (bytes == 0) return 0;
    unsigned char *image = (unsigned char *)xmalloc(bytes);
    // Black digits on an opaque white plate: the plate passes the alpha test
    // whole on every level, and the digits keep their contrast however far
    // the level averages them.
    for (size_t i = 0; i < size_t(w) * size_t(h); i++) {
        image[4 * i] = image[4 * i + 1] = image[4 * i + 2] = 255;
        image[4 * i + 3] = 255;
    }
    font_render_text(image, w, h, 0, 0, 0, 255, text);
    // Puts the alpha back to opaque after the text is drawn and before the smaller levels are
    // averaged from it.
    for (size_t i = 0; i < size_t(w) * size_t(h); i++) image[4 * i + 3] = 255;
    image_build_mips_rgba(image, w, h);
    // Clear edge texels on every level, so clamped sampling never smears ink.
    unsigned char *level = image;
    // Steps through the chain with the same halving as texture_upload, so that each border lands
    // on the texels uploaded as that level's edge.
    int lw = w, lh = h;
    for (;;) {
        for (int y = 0; y < lh; y++) {
            for (int x = 0; x < lw; x++) {
                if (y != 0 && y != lh - 1 && x != 0 && x != lw - 1) continue;
                unsigned char *p = level + (size_t(y) * lw + x) * 4;
                p[0] = p[1] = p[2] = 255;
                p[3] = 0;
            }
        }
        if (lw == 1 && lh == 1) break;
        level += size_t(lw) * size_t(lh) * 4;
        lw = lw > 1 ? lw / 2 : 1;
        lh = lh > 1 ? lh / 2 : 1;
    }
    uint32_t name = texture_create(image, w | repeat_bits_w, h | repeat_bits_h, 4);
    free(image);
    if (name) {
        // A rider's number is read at a distance where the plate is a few
        // pixels: sample a level sharper than the screen asks, between levels.
        glBindTexture(GL_TEXTURE_2D, name);
        // Replaces the filter chosen by texture_upload, which picks a single level. With the bias
        // of -1 a computed level of 3.2 becomes 2.2, a blend of levels 2 and 3.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_LOD_BIAS, text_lod_bias);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    return name;
}

// ---------------------------------------------------------------------------
// Animations
// ---------------------------------------------------------------------------

static void anim_free(TextureAnimation *anim) {
    for (int i = 0; i < anim->image_count; i++) free(anim->images[i].pixels);
    free(anim);
}

// Reads the rest of a ".seq" after its "ANIM1"; the new texture, or 0 when the
// file breaks the format (what was read is freed). file names it in messages.
static uint32_t anim_load(Stream *stream, const char *file) {
    int length = stream_read_int(stream);
    int count = stream_read_int(stream);
    int ticks = stream_read_int(stream);
    int loop = stream_read_int(stream);
    // A length or tick count of 0 would later divide by zero in texture_anims_update. The loop
    // flag may be any other number, so only INT_MIN is refused.
    if (length < 1 || count < 1 || ticks < 1 || loop == INT_MIN) return 0;
    if (length > seq_length_max || count > seq_images_max) return 0;

    size_t head = sizeof(TextureAnimation);
    size_t images_bytes = sizeof(TextureImage) * size_t(count);
    // One zeroed block holds the struct, then the images, then the sequence. The ints come last so
    // that the images, which contain pointers, stay aligned. Zeroing also makes the animation
    // start unpaused, from tick 0, with no images to free.
    TextureAnimation *anim = (TextureAnimation *)xcalloc(1, head + images_bytes + sizeof(int) * size_t(length));
    anim->images = (TextureImage *)((char *)anim + head);
    anim->sequence = (int *)((char *)anim + head + images_bytes);
    anim->length = length;
    anim->ticks_per_frame = ticks;
    anim->loop = loop != 0;
    for (int i = 0; i < length; i++) {
        int index = stream_read_int(stream);
        // Checked here once, so that the later code can index images by a sequence entry without a
        // test.
        if (index < 0 || index >= count) {
            anim_free(anim);
            return 0;
        }
        anim->sequence[i] = index;
    }
    for (int i = 0; i < count; i++) {
        char token[16];
        if (!image_read_magic(stream, token)) {
            anim_free(anim);
            return 0;
        }
        TextureImage *image = &anim->images[i];
        if (strcmp(token, "Y7") == 0) {
            image->channels = 4;
            if (!image_read_predictive("Y7", stream, &image->pixels, &image->width, &image->height, 4)) {
                console_messagef("Error reading .seq frame %d", i);
                anim_free(anim);
                return 0;
            }
        } else if (strcmp(token, "PNG") == 0) {
            char line[1024];
            if (!stream_gets(stream, line, sizeof line)) {
                console_message("EOF while reading .seq");
                anim_free(anim);
                return 0;
            }
            // The rest of the line is a file name; blanks around it and the line ending are cut
            // off before it is checked and opened.
            char *start = line;
            while (*start == ' ' || *start == '\t') start++;
            size_t n = strlen(start);
            while (n > 0 && (start[n - 1] == ' ' || start[n - 1] == '\t' || start[n - 1] == '\n' ||
                             start[n - 1] == '\r'))
                start[--n] = 0;
            if (!datafile_check_name(start, file)) {
                anim_free(anim);
                return 0;
            }
            if (!image_read_png(start, &image->pixels, &image->width, &image->height, &image->channels)) {
                console_messagef("Can't read %.900s", start);
                anim_free(anim);
                return 0;
            }
        } else {
            console_messagef("Error reading .seq frame %d", i);
            anim_free(anim);
            return 0;
        }
        // Raised as soon as the image is read, before the size checks, so that anim_free releases
        // this one too if they fail.
        anim->image_count = i + 1;
        if (image->width != anim->images[0].width || image->height != anim->images[0].height) {
            console_message("Width/height mismatch reading .seq");
            anim_free(anim);
            return 0;
        }
        if (image->channels != anim->images[0].channels) {
            console_message("Depth mismatch reading .seq");
            anim_free(anim);
            return 0;
        }
        // Every later image must match the first, so the first tells the total.
        if (i == 0) {
            size_t bytes = image_mip_chain_bytes(image->width, image->height, image->channels);
            // Dividing the limit avoids an overflowing product. With 64 images each may take 4
            // MiB, so 1024 x 1024 RGBA frames are refused: their first level alone fills that, and
            // the smaller levels come on top.
            if (bytes == 0 || bytes > seq_bytes_max / size_t(count)) {
                console_messagef("Animation too large reading .seq (%d images of %d x %d)", count, image->width,
                                 image->height);
                anim_free(anim);
                return 0;
            }
        }
    }
    // Starts with the image the sequence names first, which need not be image 0. This upload also
    // sets the texture's size and format for good, and is the only one added to the byte counter.
    const TextureImage &first = anim->images[anim->sequence[0]];
    anim->gl_name = texture_upload(first.pixels, first.width, first.height, first.channels, 0, 0);
    anim->shown = anim->sequence[0];
    grow_array_append(&texture_anim_table, &anim);
    return anim->gl_name;
}

// Overwrites the levels in place, which works only because anim_load made sure that all images
// share one size and channel count. The level steps must stay the same as in texture_upload.
static void anim_show(TextureAnimation *anim, int index) {
    const TextureImage &image = anim->images[index];
    glBindTexture(GL_TEXTURE_2D, anim->gl_name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GLenum format = image.channels == 4 ? GL_RGBA : GL_RGB;
    const unsigned char *pixels = image.pixels;
    int w = image.width, h = image.height, level = 0;
    while (w > 0 || h > 0) {
        int lw = w > 0 ? w : 1, lh = h > 0 ? h : 1;
        glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, lw, lh, format, GL_UNSIGNED_BYTE, pixels);
        pixels += size_t(lw) * size_t(lh) * image.channels;
        w >>= 1;
        h >>= 1;
        level++;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    anim->shown = index;
}

void texture_anims_update(int tick) {
    if (tick < 0) return;
    for (size_t i = 0; i < texture_anim_table.count; i++) {
        TextureAnimation *anim = *grow_array_at<TextureAnimation *>(&texture_anim_table, i);
        if (anim->paused) continue;
        int since = tick - anim->start_tick;
        // Before its start tick an animation holds its first frame. With 3 ticks per frame, 4
        // entries and a start at 10, tick 25 gives 15 / 3 = frame 5: looping shows entry 5 % 4 =
        // 1, otherwise it stays on the last, 3.
        int frame = (since > 0 ? since : 0) / anim->ticks_per_frame;
        frame = anim->loop ? frame % anim->length : (frame < anim->length ? frame : anim->length - 1);
        int index = anim->sequence[frame];
        // Compares image numbers and not frames, so a picture repeated in the sequence costs no
        // new upload.
        if (index != anim->shown) anim_show(anim, index);
    }
}

static TextureAnimation *anim_find(uint32_t gl_name) {
    for (size_t i = 0; i < texture_anim_table.count; i++) {
        TextureAnimation *anim = *grow_array_at<TextureAnimation *>(&texture_anim_table, i);
        if (anim->gl_name == gl_name) return anim;
    }
    return nullptr;
}

// Always begins again from the first entry, also after a pause, because the position comes from
// start_tick alone. Names that belong to no animation are ignored.
void texture_anim_start(uint32_t gl_name, int tick) {
    TextureAnimation *anim = anim_find(gl_name);
    if (!anim) return;
    anim->start_tick = tick;
    anim->paused = 0;
}

// Leaves the image now in the texture on show.
void texture_anim_pause(uint32_t gl_name) {
    TextureAnimation *anim = anim_find(gl_name);
    if (anim) anim->paused = 1;
}

// ---------------------------------------------------------------------------
// Loading by name
// ---------------------------------------------------------------------------

// The first entry in load order under each name with its letters lowered: a
// track asks for the same few pictures a thousand times over. Kept in step
// with the table, and made anew whenever the table's length is not the one
// it was made for.
static std::unordered_map<std::string, TextureEntry *> texture_lookup;
static size_t texture_lookup_count = 0;

// Lowers only the letters A to Z, whatever the locale; other bytes must match exactly.
static std::string lookup_key(const char *name) {
    std::string key(name);
    for (char &c : key)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return key;
}

static void lookup_rebuild() {
    texture_lookup.clear();
    for (size_t i = 0; i < texture_table.count; i++) {
        TextureEntry *entry = *grow_array_at<TextureEntry *>(&texture_table, i);
        // emplace does not replace an existing key, so going through the table in load order keeps
        // the earliest entry for each name.
        texture_lookup.emplace(lookup_key(entry->name), entry);
    }
    texture_lookup_count = texture_table.count;
}

static void table_add(TextureEntry *entry) {
    // Has to come before the append: afterwards the lengths would be set equal and a stale map
    // would pass for a current one.
    if (texture_lookup_count != texture_table.count) lookup_rebuild();
    grow_array_append(&texture_table, &entry);
    texture_lookup.emplace(lookup_key(entry->name), entry);
    texture_lookup_count = texture_table.count;
}

static TextureEntry *table_find(const char *name) {
    if (texture_lookup_count != texture_table.count) lookup_rebuild();
    auto found = texture_lookup.find(lookup_key(name));
    if (found == texture_lookup.end()) return nullptr;
    TextureEntry *entry = found->second;
    // A name that differs only in case still gets the loaded texture; the message points out the
    // spelling.
    if (strcmp(entry->name, name) != 0) console_messagef("Warning: case mismatch on '%.900s'", name);
    return entry;
}

// Reads one image file into a texture by its first token; 0 when it is not
// one of the text-headed kinds or does not read.
static uint32_t load_by_token(Stream *stream, const char *file, const char *token, int wrap_w, int wrap_h,
                              int dropped, int *width, int *height, bool *animation) {
    unsigned char *pixels = nullptr;
    int w = 0, h = 0, channels = 0, ok = 0;
    if (strcmp(token, "Y7") == 0) {
        channels = 4;
        ok = image_read_predictive(token, stream, &pixels, &w, &h, 4);
    } else if (strcmp(token, "Y6") == 0) {
        channels = 3;
        ok = image_read_predictive(token, stream, &pixels, &w, &h, 3);
    } else if (strcmp(token, "P3") == 0 || strcmp(token, "P6") == 0) {
        channels = 3;
        ok = image_read_ppm(token, stream, &pixels, &w, &h);
    } else if (strcmp(token, "ANIM1") == 0) {
        *animation = true;
        // An animation takes neither the wrap flags nor the level dropping, and leaves width and
        // height as the caller set them.
        return anim_load(stream, file);
    }
    if (!ok) return 0;
    uint32_t name = texture_create_reduced(pixels, w | wrap_w, h | wrap_h, channels, dropped);
    free(pixels);
    *width = w;
    *height = h;
    return name;
}

uint32_t texture_load(const char *name) {
    tables_init();
    if (!name || !name[0]) return 0;
    int dropped = model_texture_levels_dropped;
    // The mark asks for full detail but is not part of the stored name. "!a.png" and "a.png"
    // therefore share one entry, and whichever is loaded first decides the detail.
    if (name[0] == '!') {
        dropped = 0;
        name++;
    }
    uint32_t bytes_before = texture_memory_bytes;
    if (TextureEntry *entry = table_find(name)) {
        // The first use in a new generation stamps the entry, which saves it from the purge, and
        // adds its bytes to the counter once. Entries of generation 0 are left as they are.
        if (entry->generation != 0 && entry->generation != texture_generation) {
            entry->generation = texture_generation;
            texture_memory_bytes += entry->bytes;
        }
        return entry->gl_name;
    }
    int wrap_w = 0, wrap_h = 0;
    // The hyphen is part of each pattern, so "-hrepeat." does not also match "-repeat." and turn
    // on both directions.
    if (strstr(name, "-hrepeat.")) wrap_w = texture_repeat_bit;
    if (strstr(name, "-vrepeat.")) wrap_h = texture_repeat_bit;
    if (strstr(name, "-repeat.")) wrap_w = wrap_h = texture_repeat_bit;
    int width = 1, height = 1;
    bool animation = false;
    uint32_t gl_name = 0;
    unsigned char *decoded = nullptr;
    int decoded_channels = 0, decoded_width = 0, decoded_height = 0;
    // Width and height receive the file's own size for the warning below, while the decoded sides
    // are already powers of two, so texture_create_reduced has nothing to stretch.
    if (texture_ahead_take(name, &decoded, &width, &height, &decoded_channels, &decoded_width, &decoded_height)) {
        gl_name = texture_create_reduced(decoded, decoded_width | wrap_w, decoded_height | wrap_h, decoded_channels,
                                         dropped);
        // Hands the block over to be freed, possibly on the worker thread; it must not be touched
        // after this.
        texture_ahead_release(decoded);
        if (!gl_name) return 0;
    } else {
        Stream *stream = stream_new(name, "rb");
        if (!stream) {
            if (verbosity) console_messagef("Can't open texture \"%.900s\"", name);
            return 0;
        }
        char token[16];
        if (!image_read_magic(stream, token)) {
            stream_delete(stream);
            return 0;
        }
        gl_name = load_by_token(stream, name, token, wrap_w, wrap_h, dropped, &width, &height, &animation);
        stream_delete(stream);
    }
    // Reached when the first token is of no known kind or its reader failed. The PNG reader opens
    // the file by name, so the stream could be closed before.
    if (!gl_name) {
        unsigned char *pixels = nullptr;
        int channels = 0;
        animation = false;
        if (!image_read_png(name, &pixels, &width, &height, &channels)) return 0;
        gl_name = texture_create_reduced(pixels, width | wrap_w, height | wrap_h, channels, dropped);
        free(pixels);
        if (!gl_name) return 0;
    }
    if (!animation && (!is_pow2(width) || !is_pow2(height)))
        console_messagef("Warning: Non power of 2 texture '%.950s'", name);
    size_t name_bytes = strlen(name) + 1;
    // The name is stored right behind the struct in the same block, so freeing the entry frees
    // both.
    TextureEntry *entry = (TextureEntry *)xmalloc(sizeof(TextureEntry) + name_bytes);
    char *stored = (char *)(entry + 1);
    memcpy(stored, name, name_bytes);
    entry->gl_name = gl_name;
    entry->generation = texture_generation;
    // The difference is this load's own upload, and being unsigned it stays right even if the
    // counter wraps round.
    entry->bytes = texture_memory_bytes - bytes_before;
    entry->name = stored;
    table_add(entry);
    return gl_name;
}

// A search through the whole table. The string belongs to the entry and is gone once that is
// purged; textures not loaded by name give null.
const char *texture_name(uint32_t gl_name) {
    for (size_t i = 0; i < texture_table.count; i++) {
        TextureEntry *entry = *grow_array_at<TextureEntry *>(&texture_table, i);
        if (entry->gl_name == gl_name) return entry->name;
    }
    return nullptr;
}

void texture_purge_unused() {
    tables_init();
    // Runs backwards, so that a removal does not disturb the entries still to be visited.
    for (size_t i = texture_table.count; i-- > 0;) {
        TextureEntry *entry = *grow_array_at<TextureEntry *>(&texture_table, i);
        if (entry->generation == 0 || entry->generation == texture_generation) continue;
        if (verbosity) console_messagef("deleting tid %d (%.900s)", int(entry->gl_name), entry->name);
        GLuint gl_name = entry->gl_name;
        glDeleteTextures(1, &gl_name);
        free(entry);
        grow_array_remove(&texture_table, i);
        // The map still holds a pointer to the freed entry, so it must not be searched before it
        // is rebuilt.
        texture_lookup_count = size_t(-1);  // made anew at the next look-up
    }
    // Must follow the loop above: an animation counts as unused once its texture has no table
    // entry. Doing it in the same purge matters because glGenTextures may hand out a deleted name
    // again, and a leftover animation would then draw into someone else's texture.
    for (size_t i = texture_anim_table.count; i-- > 0;) {
        TextureAnimation *anim = *grow_array_at<TextureAnimation *>(&texture_anim_table, i);
        if (texture_name(anim->gl_name)) continue;
        if (verbosity) console_messagef("deleting anim %d for tid %d", int(i), int(anim->gl_name));
        anim_free(anim);
        grow_array_remove(&texture_anim_table, i);
    }
}
