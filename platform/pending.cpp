// Least bodies for platform calls whose real versions are not built yet.
#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"

EventQueue *window_event_queue(Window *) { return nullptr; }
void window_lock_input(Window *) {}
void window_unlock_input(Window *) {}
void window_poll_devices(Window *) {}
void window_pump(Window *) {}
void gl_window_close(Window *) {}
void audio_close(AudioDevice *) {}

void message_box(const char *title, const char *format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "%s: ", title);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}
