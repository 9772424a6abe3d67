// Meshes read ahead: a worker reads and parses the mesh files that loads to
// come will ask for (with their level-of-detail files), while the main thread
// sets up the first frame or draws a loading screen. mesh_file_load only
// compiles a parsed mesh's display lists; GL is never touched off the main
// thread. A name the worker could not parse quietly, or was never given,
// loads as before.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct Model;

// Starts the worker. `list` runs on the worker first: it may do other quiet
// work that reads nothing outside the data folders, and lists mesh names in
// the order they will be asked for. Only "@" names that stay inside the data
// folders are read. A second start while one is running does nothing.
void model_ahead_start(std::function<void(std::vector<std::string> &)> list);

// More names for a running worker, read after those before them; nothing
// when none runs.
void model_ahead_add(const std::vector<std::string> &names);

// The parsed parts of `name` (no display lists yet), waiting for the worker
// if it is on it; null when it has none for it. The caller owns the parts.
Model *model_ahead_take(const char *name);

// Stops and joins the worker and frees what nobody took. Safe to call when
// nothing runs.
void model_ahead_end();
