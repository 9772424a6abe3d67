// Least bodies for platform calls whose real versions are not built yet.
#include "platform/platform.h"

void audio_close(AudioDevice *) {}
AudioDevice *audio_open(Window *) { return nullptr; }
AudioDevice *audio_open_readback(Window *, int, int) { return nullptr; }
int audio_update(AudioDevice *) { return 0; }
const unsigned char *audio_mix_block(AudioDevice *) { return nullptr; }
