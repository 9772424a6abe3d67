// Editor calls of the main loop that are not built yet; each has the least
// body in editor/pending.cpp. Whoever builds one moves its declaration to its
// own header and deletes the stub.
#pragma once

#include "platform/platform.h"

void editor_draw();
