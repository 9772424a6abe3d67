// Key presses for tests that play the real main loop: the events go into
// SDL's queue, as the window would put them there.
#pragma once

#include <SDL2/SDL.h>

// One press and release of a key.
void push_key(SDL_Scancode scan);

// A key going down (held) or coming back up.
void push_key_state(SDL_Scancode scan, bool down);
