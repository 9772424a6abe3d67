/*
 * Puts made-up keyboard events, carrying a type, a state and a scancode, into SDL's queue.
 */
#include "support/key_events.h"

void push_key_state(SDL_Scancode scan, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scan;
    SDL_PushEvent(&e);
}

void push_key(SDL_Scancode scan) {
    push_key_state(scan, true);
    push_key_state(scan, false);
}
