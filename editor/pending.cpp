// Least bodies for the calls declared in editor/pending.h.
#include "editor/pending.h"

void editor_draw() {}
int editor_handle_key(InputCode, int) { return 0; }
void editor_update() {}
