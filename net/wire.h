// The race server's byte order: integers are unsigned 32-bit little-endian,
// written and read byte by byte at any offset.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint32_t wire_u32(const uint8_t *at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

inline void wire_put_u32(uint8_t *at, uint32_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
    at[2] = uint8_t(v >> 16);
    at[3] = uint8_t(v >> 24);
}
