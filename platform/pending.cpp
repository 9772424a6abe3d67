// Least bodies for platform calls whose real versions are not built yet.
#include "platform/platform.h"

void audio_close(AudioDevice *) {}

