// The generated start track with the editor attached to it, on the shared GL
// window: what the tests of the editor on a real track start from.
#pragma once

#include <cstdio>

#include "editor/editor.h"
#include "engine/shared_state.h"
#include "support/gl_fixture.h"
#include "world/terrain.h"
#include "world/track.h"
#include "world/world_fixture.h"

namespace editor_track_fixture {

// The track the game loads into; one record serves every test of the program.
inline Terrain track_record;

// Loads "rabbithill" from the folders as they are set; true when it loaded.
inline bool load_start_track() {
    snprintf(track_dir, track_dir_size, "%s", "rabbithill");
    return track_load() == 1;
}

// Gives every named key that the settings left unset a code of its own, so
// the editor's key handling can be driven by name.
inline void fill_menu_keys() {
    for (int i = 0; i < menu_key_count; i++)
        if (!menu_keys[i]) menu_keys[i] = 0x1100 + uint32_t(i);
}

// Attaches the editor in `mode` and, when `load_at_start`, loads the start
// track from fresh folders with the staged data. The track is unloaded and
// the editor mode put back at the end, whatever the test left loaded.
class EditorTrackTest : public GlTest {
protected:
    explicit EditorTrackTest(int mode = 1, bool load_at_start = true) : mode(mode), load_at_start(load_at_start) {}
    void SetUp() override {
        saved_mode = editor_mode;
        GlTest::SetUp();
        if (HasFatalFailure()) return;
        track_terrain = &track_record;
        editor_mode = mode;
        editor_attach();
        if (!load_at_start) return;
        world_fixture::track_data_begin();
        folders = world_fixture::fresh_folders(true);
        ASSERT_TRUE(load_start_track());
    }
    void TearDown() override {
        track_unload();
        world_fixture::track_data_end();
        editor_mode = saved_mode;
        editor_attach();
    }
    world_fixture::Folders folders;
    int mode, saved_mode = 0;
    bool load_at_start;
};

}  // namespace editor_track_fixture
