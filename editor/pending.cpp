// Least bodies for the calls declared in editor/pending.h.
#include "editor/pending.h"

void editor_draw() {}
