// The race server's byte order: integers are unsigned 32-bit little-endian,
// written and read byte by byte at any offset. Its texts end at their length
// or at a zero byte, whichever comes first.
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

// A text from the wire as a line for the screen, cut to line_size - 1 bytes:
// it goes on screen, so control characters become '?' (a line end stays
// only where keep_line_end says so).
inline void wire_get_text(char *line, size_t line_size, const uint8_t *text, size_t length, bool keep_line_end) {
    size_t n = length < line_size - 1 ? length : line_size - 1;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = text[i];
        if (c == 0) {
            n = i;
            break;
        }
        line[i] = (c < 0x20 && !(keep_line_end && c == '\n')) || c == 0x7f ? '?' : char(c);
    }
    line[n] = 0;
}
