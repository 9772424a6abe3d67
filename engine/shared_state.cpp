#include "engine/shared_state.h"

double clock_now = 0.0;
Window *app_window = nullptr;
AudioDevice *audio_device = nullptr;
int view_width = 0;
int view_height = 0;
