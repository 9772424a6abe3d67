// Least bodies for the calls declared in robots/pending.h.
#include "robots/pending.h"

int lines_loaded_skill = -1;
int lines_file_save(const char *) { return 0; }
void lines_database_clear() {}
