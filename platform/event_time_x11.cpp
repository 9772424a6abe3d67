// When an input event really happened. SDL stamps its events with the moment
// the game collected them, so every key of a frame would look as if pressed at
// its end; the X server stamps each key and button with its own clock, which
// this maps onto the game's clock. Kept apart from the window code because the
// X headers define many plain names.
#include <SDL.h>
#include <SDL_syswm.h>

#include <ctime>

#include "platform/event_time.h"

namespace {

// An X time mapped to the game's clock is at most this far before the moment
// SDL read it; anything further means the two clocks are not the same clock.
const int32_t latency_most_ms = 1000;

uint32_t monotonic_milliseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint32_t(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

}  // namespace

uint32_t event_time_map(SystemClockLink *link, uint32_t server_time, uint32_t received, int32_t local) {
    // The event cannot have happened after SDL read it: the offset between
    // the clocks is at most this.
    int32_t bound = int32_t(received - server_time);
    int32_t offset;
    if (local <= bound + 1 && bound - local < latency_most_ms) {
        // A server on this machine counts the system's monotonic milliseconds:
        // then the offset is known exactly, now.
        offset = local;
    } else {
        // Another clock: the tightest bound seen so far.
        if (!link->offset_known || bound < link->offset) link->offset = bound;
        link->offset_known = true;
        offset = link->offset;
    }
    uint32_t mapped = server_time + uint32_t(offset);
    // Never later than it was read, never earlier than the latency allows.
    if (int32_t(received - mapped) < 0) mapped = received;
    if (int32_t(received - mapped) > latency_most_ms) mapped = received - uint32_t(latency_most_ms);
    return mapped;
}

bool event_time_from_system(SystemClockLink *link, const SDL_Event *event, uint32_t *milliseconds) {
    if (event->type != SDL_SYSWMEVENT || !event->syswm.msg) return false;
    const SDL_SysWMmsg *message = event->syswm.msg;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (message->subsystem != SDL_SYSWM_X11) return false;
    const XEvent &x = message->msg.x11.event;
    uint32_t server_time;
    switch (x.type) {
    case KeyPress:
    case KeyRelease: server_time = uint32_t(x.xkey.time); break;
    case ButtonPress:
    case ButtonRelease: server_time = uint32_t(x.xbutton.time); break;
    default: return false;
    }
    int32_t local = int32_t(SDL_GetTicks() - monotonic_milliseconds());
    *milliseconds = event_time_map(link, server_time, event->common.timestamp, local);
    return true;
#else
    (void)link;
    (void)message;
    (void)milliseconds;
    return false;
#endif
}
