// Robot calls of the shutdown that are not built yet; each has the least body
// in robots/pending.cpp. Whoever builds one moves its declaration to its own
// header and deletes the stub.
#pragma once

extern int lines_loaded_skill;  // -1 when no lines file is loaded
int lines_file_save(const char *file_name);
void lines_database_clear();  // frees and resets every line piece
