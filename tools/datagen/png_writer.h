// A small PNG writer of the generator's own: one IDAT of stored (uncompressed)
// deflate blocks, filter 0 on every row, so the bytes never depend on a
// compression library's version.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// channels: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA; bit_depth 8 or 16 (16-bit
// samples are given big-endian, two bytes each, as PNG stores them). pixels
// holds height rows of width * channels samples. Each text pair becomes a
// tEXt chunk.
std::vector<uint8_t> png_encode(int width, int height, int channels, int bit_depth,
                                const std::vector<uint8_t> &pixels,
                                const std::vector<std::pair<std::string, std::string>> &texts = {});

uint32_t png_crc32(const uint8_t *bytes, size_t count, uint32_t crc = 0);
uint32_t png_adler32(const uint8_t *bytes, size_t count);
