// The platform library: the only header the rest of the game includes from platform/.
// Everything SDL, OpenAL and POSIX stays behind it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Log file and platform options
// ---------------------------------------------------------------------------

// Writes one log line with the "[h:mm:ss.hh] " prefix and flushes it. The first
// call may configure the file with "QELT_LOGFILE=<path>".
int log_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int log_vprintf(const char *format, va_list args);
// Writes "Error: %s\n" and keeps the text as the last error.
void log_error(const char *text);
const char *last_error_message();
void log_close();
// Forgets the log set-up so that the next line sets it up again (tests).
void log_reset();

// SIGINT and SIGTERM end the program through its orderly shutdown: the handler
// only notes the signal, and the main loop asks at every frame. A broken pipe
// on standard output fails the write instead of ending the program.
void quit_signals_install();
int quit_signal_received();

// Options from "QELT_OPTIONS": items "[name:value]" anywhere in the text.
int option_bool(const char *name, int default_value);
int option_int(const char *name, int default_value);
// Makes the next option query read "QELT_OPTIONS" again (tests).
void options_reset();

// ---------------------------------------------------------------------------
// Clock and input event queue
// ---------------------------------------------------------------------------

// Input codes: 0-255 characters, 0x1000 + 9-bit scan code keys (bit 8 extended),
// 0x2000..0x2002 mouse buttons, 0xDEAD the close button, device id + index for
// controller buttons.
typedef uint32_t InputCode;
const InputCode input_code_key_base = 0x1000;
const InputCode input_code_mouse_left = 0x2000;
const InputCode input_code_mouse_middle = 0x2001;
const InputCode input_code_mouse_right = 0x2002;
const InputCode input_code_close = 0xDEAD;

struct InputEvent {
    uint32_t code;  // bit 31 set on release
    int seconds;
    int microseconds;
};

const int event_queue_size = 256;

struct EventQueue {
    int head;
    int count;
    uint32_t code[event_queue_size];
    int seconds[event_queue_size];
    int microseconds[event_queue_size];
};

// The platform clock: milliseconds since start as (seconds, microseconds).
int time_now(int *seconds, int *microseconds);
void time_sleep(int seconds, int microseconds);
// True when time A is not later than time B (wrapping 32-bit arithmetic).
bool time_not_later(int a_seconds, int a_microseconds, int b_seconds, int b_microseconds);
// Tests replace the millisecond source; nullptr restores the system clock.
void time_set_source(uint32_t (*milliseconds)());
// The one conversion of a millisecond count into a time.
void time_from_milliseconds(uint32_t milliseconds, int *seconds, int *microseconds);

void evq_push(EventQueue *queue, InputCode code, int pressed, int seconds, int microseconds);
void evq_push_now(EventQueue *queue, InputCode code, int pressed);
int evq_pop(EventQueue *queue, InputCode *code, int *pressed, int *seconds, int *microseconds);
int evq_pop_code(EventQueue *queue, InputCode *code, int *pressed);
int evq_pop_until(EventQueue *queue, InputCode *code, int *pressed, int seconds, int microseconds);

struct Window;

int event_get(Window *window, InputCode *code, int *pressed);
int event_get_until(Window *window, InputCode *code, int *pressed, int seconds, int microseconds);
int event_get_timed(Window *window, InputCode *code, int *pressed, int *seconds, int *microseconds);
void window_post_event(Window *window, InputCode code, int pressed, int seconds, int microseconds);
void window_post_event_now(Window *window, InputCode code, int pressed);
void window_pump(Window *window);

// What the event calls need of a window (defined by the window layer): its
// ring, the input lock that guards it, and one poll of its input devices,
// whose polls push controller events.
EventQueue *window_event_queue(Window *window);
void window_lock_input(Window *window);
void window_unlock_input(Window *window);
void window_poll_devices(Window *window);

int alias_add(const char *name, const char *target);
const char *alias_resolve(const char *name);
const char *name_intern(const char *text);
int name_compare_loose(const char *a, const char *b);

// ---------------------------------------------------------------------------
// Window, OpenGL context and frames
// ---------------------------------------------------------------------------

struct FrameSurface {
    void *pixels;  // NULL for OpenGL windows
    int width;
    int height;
    int pitch;
};

struct DisplayMode {
    int width;
    int height;
    int bits_per_pixel;
};

const int window_flag_fullscreen = 0x200;

// The GL driver is loaded on a worker while the video system starts, and
// that worker's X connection is closed once the window's context is made
// (or the start ends without a window). Both are called on the main thread.
void gl_driver_warm_start();
void gl_driver_warm_end();
Window *gl_window_open(const char *title, int width, int height, int flags, int alpha_bits,
                       int depth_bits, int stencil_bits, int accumulation_bits);
void gl_window_close(Window *window);
FrameSurface *gl_frame_begin(Window *window);
int gl_frame_end(Window *window);
// The address of an OpenGL entry point of the current context, or null.
void *gl_proc_address(const char *name);
int window_set_mode(Window *window, int width, int height, int flags);
const DisplayMode *display_modes_list();
const char *const *window_axis_names(Window *window);
void message_box(const char *title, const char *format, ...) __attribute__((format(printf, 2, 3)));

// ---------------------------------------------------------------------------
// Input names, devices and axes
// ---------------------------------------------------------------------------

// A controller or pseudo-device; its buttons are codes id + index.
struct InputDevice;
// An open analogue axis: absolute axes run from -0x7fff to 0x7fff, relative
// ones give the motion since the last read, cursor values are client pixels.
struct AxisHandle;

// Resolves a binding name ("Left Shift", "0x2a", "Mouse Left", "Joystick1.key[0]",
// an alias such as "cursor-left") to a code; 1 on success.
int input_key_lookup(Window *window, InputCode *code, const char *name);
// The interned display name of a code, or NULL for typed characters and
// codes nobody names.
const char *input_key_name(Window *window, InputCode code);
// Opens "Joystick1.axis[0]", "Joystick1 axis 0" or an alias such as "cursor-x".
AxisHandle *input_axis_open(Window *window, const char *name);
void input_axis_close(AxisHandle *handle);
int input_axis_read(AxisHandle *handle);

// ---------------------------------------------------------------------------
// Audio
// ---------------------------------------------------------------------------

struct AudioDevice;
struct Sound;

AudioDevice *audio_open(Window *window);
// Mixes offline into memory, one block of frames at a time.
AudioDevice *audio_open_readback(Window *window, int rate, int frames_per_block);
// Closes the audio output (called on the fatal out-of-memory path too).
void audio_close(AudioDevice *device);
int audio_update(AudioDevice *device);
// The next mixed block (readback only): frames x 2 bytes, unsigned 8-bit stereo.
const unsigned char *audio_mix_block(AudioDevice *device);

// A playable sound: unsigned 8-bit mono samples (128 is silence). It starts
// stopped, not looping, at full volume (0x7FFF) and centred (pan 0; -0x8000
// is full left, 0x7FFF full right). Rate 0 takes the data at the device's own
// rate, to be set later with sound_set_rate. Call these only while a device
// is open, and free every sound before closing it.
Sound *sound_create(AudioDevice *device, int count, const unsigned char *samples, int rate);
// A second sound playing the same samples.
Sound *sound_clone(Sound *sound);
void sound_free(Sound *sound);
// Starts from the beginning, restarting a sound that plays.
int sound_play(Sound *sound);
int sound_stop(Sound *sound);
int sound_set_rate(Sound *sound, int rate);
int sound_set_volume(Sound *sound, int volume);
int sound_set_pan(Sound *sound, int pan);
int sound_set_loop(Sound *sound, int on);
// The play offset in bytes within the sample data.
int sound_get_position(Sound *sound);
// Copies bytes into the sound's data as into a ring from offset (modulo the
// length); of a source longer than the data only its last length bytes stay.
int sound_write(Sound *sound, int count, const unsigned char *bytes, int offset);

// ---------------------------------------------------------------------------
// Desktop shell
// ---------------------------------------------------------------------------

// Opens a folder in the desktop's file browser (xdg-open, never through a
// shell); returns 1 when the browser was started.
int shell_open_folder(const char *path);
