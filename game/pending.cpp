// Least bodies for the calls declared in game/pending.h.
#include "game/pending.h"

#include <cstring>


int series_load_all() { return 1; }
const char *series_event_name = nullptr;
void series_record_moto() {}
void screenshot_save() {}
void video_frame_write() {}
