// Images decoded ahead: a worker reads and decodes the images that loads to
// come will ask for, while the main thread does other work (at start-up,
// opening the window). texture_load then only uploads a decoded image; GL is
// never touched off the main thread. A name the worker could not decode
// quietly, or was never given, loads as before.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Starts the worker on the names in `first`, as texture_load opens them (no
// "!"), in the order they will be asked for. `list_more`, when given, then
// runs on the worker and lists more names the same way; it may read data
// files, and says nothing (see console_held_count). A second start while one
// is running does nothing.
void texture_ahead_start(std::vector<std::string> first,
                         std::function<void(std::vector<std::string> &)> list_more = nullptr);

// The decoded image for `name`, waiting for the worker if it is still on it;
// false when the worker has none for it. width and height are the file's;
// the pixels (the caller frees them) are a mip chain of upload_width by
// upload_height, the powers of two an upload stretches the image to.
bool texture_ahead_take(const char *name, unsigned char **pixels, int *width, int *height, int *channels,
                        int *upload_width, int *upload_height);

// Frees pixels that texture_ahead_take gave, on the worker while one runs.
void texture_ahead_release(unsigned char *pixels);

// More names for the running worker, decoded after those before them: "@"
// names inside the data folders not listed yet. Nothing when none runs.
void texture_ahead_add(const std::vector<std::string> &names);

// Stops and joins the worker and frees what nobody took, beside the calling
// thread. Safe to call when nothing runs.
void texture_ahead_end();
