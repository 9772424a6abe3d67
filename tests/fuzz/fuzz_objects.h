// The object files' targets: the lists as track load makes them, the files
// their seeds name, a GL context for the pictures and the open watch.
#pragma once

#include <cmath>
#include <cstdio>

#include "engine/core.h"
#include "sim/statue_contact.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "fuzz/fuzz_checks.h"
#include "fuzz/fuzz_support.h"

inline void fuzz_objects_clear() {
    statue_free_shapes();
    statue_list.count = 0;
    billboard_list.count = billboard_sort_buffer.count = 0;
    flagger_list.count = 0;
}

inline void fuzz_objects_begin() {
    static bool ready = false;
    if (!ready) {
        ready = true;
        fuzz_setup();
        fuzz_open_gl();
        fuzz_write_object_files();
        statue_shape_hooks_install();
        grow_array_init(&statue_list, sizeof(Statue));
        grow_array_init(&billboard_list, sizeof(Billboard));
        grow_array_init(&billboard_sort_buffer, 2 * sizeof(int));
        grow_array_init(&flagger_list, sizeof(Flagger));
        for (GrowArray &cell : statue_grid) grow_array_init(&cell, sizeof(int));
        std::snprintf(track_dir, track_dir_size, "%s", "track");
        timing_gate_count = 8;  // flaggers' gates are kept within the gates there are
        fuzz_watch_opens();
    }
    fuzz_objects_clear();
}

// Every object that was kept stands where the drawing and contact code can
// take it.
inline void fuzz_objects_check() {
    for (size_t i = 0; i < statue_list.count; i++) {
        const Statue *s = grow_array_at<Statue>(&statue_list, i);
        fuzz_require(std::isfinite(s->x) && std::isfinite(s->y) && std::isfinite(s->z), "a statue is not placed");
    }
    fuzz_require(billboard_sort_buffer.count == billboard_list.count, "billboards without their sort entries");
    for (size_t i = 0; i < billboard_list.count; i++) {
        const Billboard *b = grow_array_at<Billboard>(&billboard_list, i);
        fuzz_require(std::isfinite(b->x + b->y + b->z + b->size + b->aspect), "a billboard is not placed");
    }
    for (size_t i = 0; i < flagger_list.count; i++) {
        const Flagger *f = grow_array_at<Flagger>(&flagger_list, i);
        fuzz_require(f->billboard >= 0 && size_t(f->billboard) < billboard_list.count, "a flagger without its board");
        for (int g : f->gates) fuzz_require(g >= -1 && g < timing_gate_count, "a flagger gate out of range");
    }
}

// After a flaggers load: each board is none or one of the billboards.
inline void fuzz_boards_check() {
    for (const FlagBoard *b : {&start_board, &laps_board})
        fuzz_require(b->billboard < 0 || size_t(b->billboard) < billboard_list.count, "a board without its billboard");
}
