// The platform clock and the precise sleep.
#include <SDL.h>

#include <atomic>
#include <ctime>

#include <sched.h>

#include "platform/platform.h"

// SDL stamps its events with this same millisecond count, so event times and
// the clock can be compared directly.
static uint32_t system_milliseconds() { return SDL_GetTicks(); }

static std::atomic<uint32_t (*)()> milliseconds_source{system_milliseconds};

void time_set_source(uint32_t (*milliseconds)()) {
    milliseconds_source = milliseconds ? milliseconds : system_milliseconds;
}

void time_from_milliseconds(uint32_t milliseconds, int *seconds, int *microseconds) {
    *seconds = int(milliseconds / 1000);
    *microseconds = int(milliseconds % 1000) * 1000;
}

int time_now(int *seconds, int *microseconds) {
    time_from_milliseconds(milliseconds_source.load()(), seconds, microseconds);
    return 1;
}

bool time_not_later(int a_seconds, int a_microseconds, int b_seconds, int b_microseconds) {
    uint32_t difference = uint32_t(b_seconds) - uint32_t(a_seconds) - (b_microseconds < a_microseconds ? 1u : 0u);
    return int32_t(difference) >= 0;
}

static void sleep_milliseconds(int milliseconds) {
    if (milliseconds <= 0) {
        sched_yield();
        return;
    }
    struct timespec wanted;
    wanted.tv_sec = milliseconds / 1000;
    wanted.tv_nsec = long(milliseconds % 1000) * 1000000L;
    nanosleep(&wanted, nullptr);
}

// The system sleep overshoots, so it sleeps one millisecond short and then
// yields until the clock reaches the target.
void time_sleep(int seconds, int microseconds) {
    int start_seconds, start_microseconds;
    time_now(&start_seconds, &start_microseconds);
    long long milliseconds = (long long)seconds * 1000 + microseconds / 1000;
    if (milliseconds < 0) milliseconds = 0;
    if (milliseconds > 0x7fffffff) milliseconds = 0x7fffffff;
    sleep_milliseconds(int(milliseconds >= 2 ? milliseconds - 1 : milliseconds));

    int target_seconds = start_seconds + seconds;
    int target_microseconds = start_microseconds + microseconds;
    while (target_microseconds >= 1000000) {
        target_microseconds -= 1000000;
        target_seconds++;
    }
    for (;;) {
        int now_seconds, now_microseconds;
        time_now(&now_seconds, &now_microseconds);
        if (time_not_later(target_seconds, target_microseconds, now_seconds, now_microseconds)) return;
        sched_yield();
    }
}
