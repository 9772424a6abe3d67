// The system's own time stamps of input events, mapped onto the platform clock.
#pragma once

#include <SDL.h>

#include <cstdint>

// What is known of the offset between the system's event clock and ours.
struct SystemClockLink {
    bool offset_known;
    int32_t offset;  // our milliseconds minus the system's
};

// The time the system stamped on the input event an SDL_SYSWMEVENT carries,
// in the platform clock's milliseconds; false when it carries none.
bool event_time_from_system(SystemClockLink *link, const SDL_Event *event, uint32_t *milliseconds);
// The mapping itself: a system time read by SDL at `received`, with `local`
// the offset of a system clock that is this machine's monotonic one.
uint32_t event_time_map(SystemClockLink *link, uint32_t system_time, uint32_t received, int32_t local);
