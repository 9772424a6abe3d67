// ".seq" animations as the texture manager loads them: "ANIM1", the
// sequence and then every frame, as a predictive picture or as "PNG" and a
// data name. A loaded animation must hold its frames and a sequence that
// names only them, play and pause at any tick, and go with the purge after
// a track change; the frames it names must lie inside the data folders.
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/image.h"
#include "engine/texture.h"
#include "fuzz/fuzz_file_watch.h"
#include "fuzz/fuzz_support.h"

static TextureAnimation *anim_of(uint32_t name) {
    for (size_t i = 0; i < texture_anim_table.count; i++) {
        TextureAnimation *anim = *grow_array_at<TextureAnimation *>(&texture_anim_table, i);
        if (anim->gl_name == name) return anim;
    }
    return nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        ready = true;
        fuzz_setup();
        fuzz_open_gl();
        // The frames the seeds name: two of one size, one of another.
        unsigned char rgb[4 * 4 * 3];
        for (size_t i = 0; i < sizeof rgb; i++) rgb[i] = static_cast<unsigned char>(i * 37);
        std::string anim = fuzz_data_dir() + "/anim";
        fuzz_write_data_file("anim/f1.png", reinterpret_cast<const uint8_t *>(""), 0);  // makes the folder
        image_write_png_rgb((anim + "/f1.png").c_str(), rgb, 2, 2);
        image_write_png_rgb((anim + "/f2.png").c_str(), rgb + 5, 2, 2);
        image_write_png_rgb((anim + "/f3.png").c_str(), rgb, 4, 4);
        datafile_reset();
        // Loads stamped 0 are never purged.
        texture_generation = 1;
    }
    fuzz_write_data_file("anim/fuzz.seq", data, size);
    fuzz_watching = true;
    size_t anims = texture_anim_table.count;
    uint32_t name = texture_load("@anim/fuzz.seq");
    if (TextureAnimation *anim = anim_of(name)) {
        fuzz_require(anim->image_count >= 1 && anim->length >= 1 && anim->ticks_per_frame >= 1, "an empty animation");
        const TextureImage &first = anim->images[0];
        for (int i = 0; i < anim->image_count; i++) {
            const TextureImage &image = anim->images[i];
            fuzz_require(image.width == first.width && image.height == first.height && image.channels == first.channels,
                         "frames of different sizes");
            fuzz_check_picture(image.pixels, image.width, image.height, image.channels, true);
        }
        for (int i = 0; i < anim->length; i++)
            fuzz_require(anim->sequence[i] >= 0 && anim->sequence[i] < anim->image_count, "a sequence entry names no frame");
        texture_anim_start(name, 100);
        for (int tick : {100, 101, 100 + anim->ticks_per_frame, 100 + 7 * anim->ticks_per_frame, 99, 1 << 30})
            texture_anims_update(tick);
        texture_anim_pause(name);
        texture_anims_update(1 << 20);
    } else {
        fuzz_require(texture_anim_table.count == anims, "an animation kept that did not load");
    }
    fuzz_watching = false;
    // As after a track change: what this input loaded goes.
    texture_generation++;
    texture_purge_unused();
    fuzz_require(texture_anim_table.count == anims, "an animation outlived the purge");
    return 0;
}
