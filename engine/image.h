// Image files: PNG (through libpng), PPM, PGM and the predictive "Y6"/"Y7"
// formats, and the mip chain that colour images are handed over in.
//
// A MipImage is one heap buffer with level 0 first (rows in file order, pixels
// left to right, channels interleaved) and every smaller level after it, each
// max(1, w/2) x max(1, h/2) of the one before, down to 1 x 1. Width, height and
// channel count are kept by the caller. Grey images carry no chain.
#pragma once

#include <cstddef>
#include <cstdint>

struct Stream;

// Bit 0 of the mip flags: alpha of a smaller level is the largest of its block
// rather than the mean (four channels only).
const int image_mip_max_alpha = 1;

// Largest side and largest level-0 pixel count accepted from a file. Bigger
// claims are refused before anything is allocated.
const int image_side_max = 16384;
const size_t image_pixels_max = size_t(1) << 26;

// Bytes of a whole chain, or 0 when the sizes are not positive or too big
// (also when the channel count is not 1 to 4).
size_t image_mip_chain_bytes(int width, int height, int channels);
// Bytes of the chain's level 0 alone (same limits).
size_t image_level_bytes(int width, int height, int channels);
// Posts "Image size %d x %d x %d refused" unless the size fits; 1 when it fits.
int image_size_check(int width, int height, int channels);

// Writes the next level directly after the given one.
void image_mip_next_level(unsigned char *pixels, int width, int height, int channels, int flags);
// The one-dimensional RGBA case: length/2 pixels written after the line.
void image_mip_halve_line_rgba(unsigned char *pixels, int length, int flags);
// Fill every level after level 0 of a buffer with room for the chain (mean alpha).
void image_build_mips_rgb(unsigned char *pixels, int width, int height);
void image_build_mips_rgba(unsigned char *pixels, int width, int height);
void image_build_mips(unsigned char *pixels, int width, int height, int channels, int flags);

// Reads the first token of a file as "%15s" does (into 16 bytes); 0 at the end.
int image_read_magic(Stream *stream, char magic[16]);

// Readers: 1 with a new buffer (the caller frees it), 0 after freeing what they
// made. The magic token was already read where a reader takes one.
int image_read_ppm(const char *magic, Stream *stream, unsigned char **pixels, int *width, int *height);
int image_read_predictive(const char *magic, Stream *stream, unsigned char **pixels, int *width, int *height,
                          int channels);
int image_read_rgb_any(Stream *stream, unsigned char **pixels, int *width, int *height);
int image_read_pgm(Stream *stream, unsigned char **pixels, int *width, int *height);
int image_read_png(const char *path, unsigned char **pixels, int *width, int *height, int *channels);
int image_read_rgba_any(const char *path, unsigned char **pixels, int *width, int *height);
int image_read_png_grey16(const char *path, uint16_t **samples, int *width, int *height);

// Writers: 1 on success. Grey samples are in machine order; RGB rows bottom-up,
// as read back from the frame buffer.
int image_write_png_grey16(const char *path, const uint16_t *samples, int width, int height);
int image_write_png_rgb(const char *path, const unsigned char *pixels, int width, int height);
