// Pictures out of the game: numbered PNG screenshots in the home data folder,
// and with "--record-video" every drawn frame written to standard output as
// a binary PPM picture for an outside encoder.
#pragma once

#include <cstdint>
#include <cstdio>

// The number the next screenshot takes; 0 until the first of the run.
extern int32_t screenshot_counter;

// One above the highest number of the data names that begin with
// "screenshot" and a number (whatever follows it); 1 when there is none.
int32_t screenshot_first_number(const char *const *data_names);
// The Screenshot key: the next frame drawn is saved once it is complete.
void screenshot_save();
// Called by the main loop when a frame is drawn whole, before it is shown;
// saves it when a screenshot was asked for.
void screenshot_frame_complete(int width, int height);
// Reads the frame buffer (width x height) and writes
// "@screenshot<number>.png"; posts "Saved" or the failure. 1 when written.
int screenshot_write(int32_t number, int width, int height);

// The frame being drawn, as one PPM picture on standard output. A reader
// that went away ends the recording; the game goes on.
void video_frame_write();
// The same onto any stream; 1 when the whole picture was written.
int video_frame_write_to(FILE *out, int width, int height);
