#include "game/program.h"

#include <GL/gl.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "editor/editor.h"
#include "editor/map_view.h"
#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/gl_caps.h"
#include "engine/stream.h"
#include "engine/texture.h"
#include "engine/model_ahead.h"
#include "engine/texture_ahead.h"
#include "engine/font.h"
#include "engine/shared_state.h"
#include "game/demo.h"
#include "game/config.h"
#include "game/main_loop.h"
#include "game/hud.h"
#include "game/menu.h"
#include "game/net_hooks.h"
#include "game/race_step.h"
#include "game/series.h"
#include "game/race_reset.h"
#include "game/settings.h"
#include "game/race_state.h"
#include "net/client.h"
#include "platform/platform.h"
#include "robots/lines.h"
#include "robots/route.h"
#include "sim/engine_sound.h"
#include "sim/rider_draw.h"
#include "sim/rider_limbs.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "world/track.h"
#include "world/roost.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/view.h"
#include "world/terrain.h"

static const char *start_track_folder = nullptr;  // "--track" or the named demo's track

VideoModeSize *video_modes = nullptr;
const char **video_mode_names = nullptr;
int video_mode_count = 0;

const char **track_folders = nullptr;
const char **track_long_names = nullptr;
int track_count = 0;

void track_list_use(const char **folders, const char **long_names, int count) {
    track_folders = folders;
    track_long_names = long_names;
    track_count = count;
    // Track load refuses any folder that is not on this list.
    track_list_folders = folders;
    track_list_long_names = long_names;
    track_list_count = count;
    track_choice.options = long_names;
    track_choice.option_count = count;
    track_choice.index = 0;
}

const char **demo_list_paths = nullptr;
const char **demo_list_names = nullptr;
int demo_list_count = 0;

int fbo_detected = 0;
int shaders_detected = 0;

static Terrain the_terrain;
static bool physics_started = false;

const char default_start_track[] = "rabbithill";
const int first_frame_tries = 162;  // about 10 s at 1/16 s apart
const int readback_rate_hz = 88320;
const int readback_block_frames = 690;  // one tick at that rate
const int video_mode_text_size = 22;

// ---------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------

void video_modes_build(const DisplayMode *modes) {
    free(video_modes);  // the table is one block; the program builds it once
    int listed = 0;
    int depth = modes && modes[0].width ? modes[0].bits_per_pixel : 0;
    for (int i = 0; modes && modes[i].width; i++)
        if (modes[i].bits_per_pixel == depth) listed++;
    int count = listed + 2;
    // Sizes, option pointers and texts share one block, which lives for the run.
    size_t sizes_bytes = sizeof(VideoModeSize) * size_t(count);
    size_t names_bytes = sizeof(char *) * size_t(count);
    char *block = static_cast<char *>(xmalloc(sizes_bytes + names_bytes + size_t(count) * video_mode_text_size));
    video_modes = reinterpret_cast<VideoModeSize *>(block);
    video_mode_names = reinterpret_cast<const char **>(block + sizes_bytes);
    char *texts = block + sizes_bytes + names_bytes;
    for (int i = 0; i < count; i++) video_mode_names[i] = texts + i * video_mode_text_size;
    video_modes[0] = {0, 0};
    video_modes[1] = {0, 0};
    snprintf(texts, video_mode_text_size, "Default Fullscreen");
    snprintf(texts + video_mode_text_size, video_mode_text_size, "Windowed");
    int n = 2;
    for (int i = 0; modes && modes[i].width; i++) {
        if (modes[i].bits_per_pixel != depth) continue;
        video_modes[n] = {modes[i].width, modes[i].height};
        snprintf(texts + n * video_mode_text_size, video_mode_text_size, "%dx%d", modes[i].width, modes[i].height);
        n++;
    }
    video_mode_count = count;
}

static bool ends_with(const char *text, const char *tail) {
    size_t a = strlen(text), b = strlen(tail);
    return a >= b && memcmp(text + a - b, tail, b) == 0;
}

static char *copy_text(const char *text, size_t length) {
    char *copy = static_cast<char *>(xmalloc(length + 1));
    memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

int track_desc_read(const char *folder, char *text, size_t size) {
    if (size == 0) return 0;
    std::string name = std::string("@") + folder + "/desc";
    Stream *stream = stream_new(name.c_str(), "rb");
    if (!stream) return 0;
    size_t length = stream_read(stream, text, size - 1);
    stream_delete(stream);
    text[length] = 0;
    text[strcspn(text, "\r\n")] = 0;  // the first line; a NUL byte ends it too
    return 1;
}

// Lower case, character by character; a proper prefix compares smaller.
static int long_name_compare(const char *a, const char *b) {
    for (;; a++, b++) {
        int x = tolower(static_cast<unsigned char>(*a)), y = tolower(static_cast<unsigned char>(*b));
        if (x != y || x == 0) return x - y;
    }
}

void track_list_sort(const char **folders, const char **long_names, int count) {
    for (int i = 0; i < count; i++) {
        for (int j = i + 1; j < count; j++) {
            if (long_name_compare(long_names[i], long_names[j]) > 0) {
                const char *t = long_names[i];
                long_names[i] = long_names[j];
                long_names[j] = t;
                t = folders[i];
                folders[i] = folders[j];
                folders[j] = t;
            }
        }
    }
}

static void track_list_free() {
    for (int i = 0; i < track_count; i++) {
        if (track_long_names[i] != track_folders[i]) free(const_cast<char *>(track_long_names[i]));
        free(const_cast<char *>(track_folders[i]));
    }
    free(track_folders);
    free(track_long_names);
    track_count = 0;
}

void track_list_build(const char *const *data_names, TrackDescReader read_desc) {
    track_list_free();  // the program builds it once; tests build it again
    int count = 0;
    for (int i = 0; data_names && data_names[i]; i++)
        if (ends_with(data_names[i], "/terrain.hf") || ends_with(data_names[i], "/terrain.hf.gz")) count++;
    track_folders = static_cast<const char **>(xmalloc(sizeof(char *) * size_t(count + 1)));
    track_long_names = static_cast<const char **>(xmalloc(sizeof(char *) * size_t(count + 1)));
    int n = 0;
    for (int i = 0; data_names && data_names[i]; i++) {
        const char *name = data_names[i];
        if (!ends_with(name, "/terrain.hf") && !ends_with(name, "/terrain.hf.gz")) continue;
        const char *slash = strrchr(name, '/');
        char *folder = copy_text(name, size_t(slash - name));
        char desc[1024];
        track_folders[n] = folder;
        track_long_names[n] = read_desc && read_desc(folder, desc, sizeof desc) ? copy_text(desc, strlen(desc)) : folder;
        n++;
    }
    track_folders[n] = nullptr;
    track_long_names[n] = nullptr;
    track_count = n;
    track_list_sort(track_folders, track_long_names, track_count);
    // Track load refuses any folder that is not on this list.
    track_list_folders = track_folders;
    track_list_long_names = track_long_names;
    track_list_count = track_count;
    if (verbosity >= 1)
        for (int i = 0; i < track_count; i++) log_printf("%s -> %s\n", track_folders[i], track_long_names[i]);
}

static void demo_list_free() {
    for (int i = 0; i < demo_list_count; i++) {
        free(const_cast<char *>(demo_list_paths[i]));
        free(const_cast<char *>(demo_list_names[i]));
    }
    free(demo_list_paths);
    free(demo_list_names);
    demo_list_count = 0;
}

void demo_list_build(const char *const *data_names) {
    demo_list_free();
    int count = 0;
    for (int i = 0; data_names && data_names[i]; i++)
        if (strncmp(data_names[i], "demos/", 6) == 0 && ends_with(data_names[i], ".ksdemo")) count++;
    demo_list_paths = static_cast<const char **>(xmalloc(sizeof(char *) * size_t(count + 1)));
    demo_list_names = static_cast<const char **>(xmalloc(sizeof(char *) * size_t(count + 1)));
    int n = 0;
    for (int i = 0; data_names && data_names[i]; i++) {
        const char *name = data_names[i];
        if (strncmp(name, "demos/", 6) != 0 || !ends_with(name, ".ksdemo")) continue;
        const char *start = strrchr(name, '/') + 1;
        // The short name runs to the first "." of the data name; none when that
        // dot lies before the last "/".
        const char *dot = strchr(name, '.');
        size_t length = dot && dot >= start ? size_t(dot - start) : 0;
        demo_list_paths[n] = copy_text(name, strlen(name));
        demo_list_names[n] = copy_text(start, length);
        if (verbosity >= 1) log_printf("%s -> %s\n", demo_list_paths[n], demo_list_names[n]);
        n++;
    }
    demo_list_paths[n] = nullptr;
    demo_list_names[n] = nullptr;
    demo_list_count = n;
}

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

static int track_index_of(const char *folder) {
    for (int i = 0; folder && i < track_count; i++)
        if (strcmp(track_folders[i], folder) == 0) return i;
    return -1;
}

// The display takes no window larger than this on a side.
const int window_side_max = 16384;
const int window_default_width = 640;
const int window_default_height = 480;

int program_window_request(int *width, int *height, int *flags) {
    int mode = settings.video_mode.index;
    if (mode < 0 || mode >= video_mode_count) mode = 0;
    // The colour depth fills only the flags' colour byte: a larger "--depth"
    // must not turn on the full-screen or the no-OpenGL bit.
    *flags = loop_options.colour_depth & 0xff;
    if (mode == video_mode_windowed) {
        *width = settings.xres;
        *height = settings.yres;
        // A size no window can have (a damaged "@config" or "--width") would
        // keep the game from ever starting again, since the file is only
        // written back after a run. 0 stays: the platform takes the desktop's.
        if (*width < 0 || *height < 0 || *width > window_side_max || *height > window_side_max) {
            *width = window_default_width;
            *height = window_default_height;
        }
    } else {
        *flags |= window_flag_fullscreen;
        *width = video_modes[mode].width;
        *height = video_modes[mode].height;
    }
    return mode;
}

static bool open_window() {
    int width, height, flags;
    video_mode_active = program_window_request(&width, &height, &flags);
    app_window = gl_window_open("Kestrune", width, height, flags, 0, 16, 0, 0);
    return app_window != nullptr;
}

static void open_audio() {
    if (loop_options.record_audio_path) {
        audio_recording_open(loop_options.record_audio_path);
        audio_device = audio_open_readback(app_window, readback_rate_hz, readback_block_frames);
    } else if (!loop_options.sound_off) {
        audio_device = audio_open(app_window);
    }
}

static void first_frame_setup() {
    gl_init_extensions();
    log_printf("GL_VENDOR: %s\n", gl_info_strings[0]);
    log_printf("GL_RENDERER: %s\n", gl_info_strings[1]);
    log_printf("GL_VERSION: %s\n", gl_info_strings[2]);
    log_printf("GL_EXTENSIONS: %s\n", gl_info_strings[3]);
    fbo_detected = gl_has_framebuffer_object;
    shaders_detected = gl_shaders_enabled;
    if (settings.ground_mipmaps.index == 0) gl_has_generate_mipmap = 0;
    if (settings.use_fbo.index == 0) gl_has_framebuffer_object = 0;
    if (settings.use_shader.index == 0) {
        gl_shaders_enabled = 0;
        gl_has_vertex_shader = 0;
    } else if (shaders_detected) {
        gl_shaders_init();
    }
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
    glEnable(GL_CULL_FACE);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (low_quality_mode) glShadeModel(GL_FLAT);
    fonts_init();
    hud_tach_texture = texture_load("!@tach.png");
    hud_shifter_texture = texture_load("!@shifter.png");
    hud_pitboard_texture = texture_load("!@pitboard.png");
    title_texture = texture_load("!@title.ppm");
}

// 1 when the first frame was drawn; 0 when it never came or could not be
// finished (the program then shuts down).
static int first_frame() {
    for (int failures = 0;;) {
        if (quit_signal_received()) return 0;
        FrameSurface *frame = gl_frame_begin(app_window);
        if (frame) break;
        if (++failures >= first_frame_tries) return 0;
        time_sleep(0, 62500);
    }
    first_frame_setup();
    return gl_frame_end(app_window) ? 1 : 0;
}

static void open_inputs() {
    pointer_axis_x = input_axis_open(app_window, "cursor-x");
    pointer_axis_y = input_axis_open(app_window, "cursor-y");
    bindings_open(app_window);
    for (ControlMapEntry &row : loop_control_map) row.value = 0;
    for (int i = 0; i < menu_key_count; i++) {
        InputCode code = 0;
        menu_keys[i] = input_key_lookup(app_window, &code, menu_key_names[i]) ? code : 0;
    }
}

// ---------------------------------------------------------------------------
// Shutdown
// ---------------------------------------------------------------------------


// What was read ahead for the start and never asked for is freed once the
// start is over.
static void loads_ahead_end() {
    texture_ahead_end();
    model_ahead_end();
    lines_ahead_end();
    terrain_ahead_end();
}

static void shut_down() {
    loads_ahead_end();
    net_disconnect_now();  // says goodbye when connected, then resets the client
    series_record_moto();
    if (lines_loaded_skill >= 0 && lines_loaded_skill < 3) lines_file_save(lines_file_names[lines_loaded_skill]);
    lines_database_clear();
    if (physics_started) physics_contact_group_destroy();

    log_printf("Deallocating bikes\n");
    for (int slot = 0; slot < rider_slot_count; slot++) race_slot_free(slot);
    race_order_count = 0;
    log_printf("Finished deallocating bikes\n");

    demo_playback_close();
    demo_record_close();
    track_unload();
    if (physics_started) {
        physics_world_destroy();
        physics_close();
        physics_started = false;
    }
    for (GrowArray &buffer : statue_merge_buffers) grow_array_free(&buffer);

    if (pointer_axis_x) input_axis_close(pointer_axis_x);
    if (pointer_axis_y) input_axis_close(pointer_axis_y);
    pointer_axis_x = pointer_axis_y = nullptr;
    bindings_close();

    if (audio_device) audio_close(audio_device);
    audio_device = nullptr;
    audio_recording_close();
    if (app_window) gl_window_close(app_window);
    app_window = nullptr;
    engine_sound_tables_free();
    config_write();
    net_cleanup();
}

// ---------------------------------------------------------------------------
// The program
// ---------------------------------------------------------------------------

int program_main(int argc, char **argv) {
    quit_signals_install();
    memcpy(loop_control_map, control_map_defaults, sizeof loop_control_map);
    startup_options_reset(&loop_options);
    chase_distance = 10;
    chase_height = 5;
    // Standard output carries "--record-video" pictures; it is binary already here.

    // The archive's digest is worked out beside the start of the video
    // system, which touches neither the data folders nor the archive.
    startup_log_open();
    int data_found = 0;
    std::thread data_checker;
    try {
        data_checker = std::thread([&data_found] { data_found = startup_data_found(base_archive_digest); });
    } catch (const std::system_error &) {
        data_found = startup_data_found(base_archive_digest);
    }
    // Started after the data checker: a thread started while the driver is
    // being linked would wait for it.
    gl_driver_warm_start();
    struct DriverWarmEnd {
        ~DriverWarmEnd() { gl_driver_warm_end(); }
    } driver_warm_end;
    const DisplayMode *display_modes = display_modes_list();
    if (data_checker.joinable()) data_checker.join();
    if (!data_found) {
        message_box("Problem starting Kestrune", "Can't find game data\n");
        return 0;
    }
    memset(server_name_history, 0, sizeof server_name_history);
    memset(message_ring.lines, 0, sizeof message_ring.lines);

    video_modes_build(display_modes);
    settings.video_mode.options = video_mode_names;
    settings.video_mode.option_count = video_mode_count;
    setup_apply_assist_level(int(settings.stability.value));
    settings_build_skin_lists();
    config_read();

    track_dir[0] = 0;
    for (EngineSound &sound : engine_sounds) sound.sound = nullptr;
    demo_riders_clear();
    settings_derive_graphics();

    CmdlineResult parsed = cmdline_parse(argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv, &loop_options);
    if (parsed == cmdline_error) return 1;
    if (parsed == cmdline_open_home) return 0;
    editor_attach();
    for (int i = 0; i < 3; i++) chase_centre[i] = loop_options.chase_centre[i];
    start_track_folder = net_connect_address ? nullptr : loop_options.track;

    const char *const *data_names = datafiles_list();
    track_list_build(data_names, track_desc_read);
    if (track_count == 0) {
        fputs("No tracks found\n", stderr);
        return 1;
    }
    demo_list_build(data_names);
    menu_playback_first_page();
    series_load_all();
    menu_series_first_page();
    int chosen = track_index_of(start_track_folder ? start_track_folder : default_start_track);
    track_choice.options = track_long_names;
    track_choice.option_count = track_count;
    track_choice.index = chosen >= 0 ? chosen : 0;

    // What the first frame and the start track will decode is decoded while
    // the window opens.
    std::string ahead_track;
    if (start_track_folder && !playback_request_path && track_folders && track_choice.index < track_count)
        ahead_track = track_folders[track_choice.index];
    std::vector<std::string> first_frame_images = {"@tach.png", "@shifter.png", "@pitboard.png", "@title.ppm"};
    if (ahead_track.empty())
        texture_ahead_start(first_frame_images);
    else
        texture_ahead_start(first_frame_images, [ahead_track](std::vector<std::string> &names) {
            track_images_ahead(ahead_track.c_str(), names);
        });
    bool window_opened = open_window();
    gl_driver_warm_end();
    if (!window_opened) {
        loads_ahead_end();
        exit(1);
    }
    // The fonts, the start track's ground, its lines file and the meshes its
    // load reads are read on workers beside the first frame's set-up and the
    // loading screen. Not beside the window's opening: that slowed the
    // opening by more than the worker saved.
    fonts_ahead_start();
    if (!ahead_track.empty()) {
        if (track_folder_safe(ahead_track.c_str())) terrain_ahead_start(("@" + ahead_track).c_str());
        int skill = settings.skill.index;
        std::string lines = skill >= 0 && skill < 3 ? "@" + ahead_track + "/" + lines_file_names[skill] : "";
        model_ahead_start([ahead_track, lines](std::vector<std::string> &names) {
            if (!lines.empty()) lines_ahead_read(lines);
            track_meshes_ahead(ahead_track.c_str(), names);
        });
    }
    // Opening the audio output needs no GL: it runs beside the first frame's
    // set-up (a missing sound card alone can take a tenth of a second). The
    // first frame makes no audio or SDL subsystem call, and the race reset
    // that loads the engine sounds comes after the join.
    std::thread audio_opener;
    try {
        audio_opener = std::thread(open_audio);
    } catch (const std::system_error &) {
        open_audio();
    }
    int first_frame_drawn = first_frame();
    if (audio_opener.joinable()) audio_opener.join();

    if (first_frame_drawn) {
        open_inputs();

        for (GrowArray &buffer : statue_merge_buffers) grow_array_init(&buffer, sizeof(int));
        track_terrain = &the_terrain;
        physics_init();
        physics_started = true;
        physics_world_create();
        physics_contact_group_create();

        bool demo_named = playback_request_path != nullptr;
        bool start_known = start_track_folder != nullptr;
        if (demo_named && demo_playback_open()) {
            start_track_folder = demo_track;
            start_known = true;
            demo_playback_close();  // the race reset opens it anew
        }

        race_state_clear_slots();
        net_hooks_install();
        if (!demo_named) lineup[0] = lineup_robot;
        if (start_known)
            race_reset(lineup, demo_named ? 1 : 0, 0, 0, 1000, settings.skill.index);
        loads_ahead_end();

        playback_request_path = nullptr;
        menu_screen = net_connect_address ? menu_none : menu_main;
        view_width = settings.xres;
        view_height = settings.yres;
        main_loop_start(frame_clock_system.now());
        main_loop_run();
    }

    shut_down();
    return 0;
}
