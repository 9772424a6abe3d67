/*
 * Builds a whole PNG in memory from raw samples. The encoder first checks the sizes, then puts the
 * rows into a zlib stream, and last wraps header, texts and stream as chunks in the order PNG
 * needs, IHDR first and IEND last. Each chunk gets its own CRC, while the Adler-32 covers the row
 * data inside the stream.
 */
#include "tools/datagen/png_writer.h"

#include <cstdio>
#include <cstdlib>

// Passing an earlier result as crc continues it over more bytes, because the inversion on entry
// undoes the one on return. The first call fills the table.
uint32_t png_crc32(const uint8_t *bytes, size_t count, uint32_t crc) {
    static uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t c = n;
            for (int k = 0; k < 8; k++) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        made = true;
    }
    crc = ~crc;
    for (size_t i = 0; i < count; i++) crc = table[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}

uint32_t png_adler32(const uint8_t *bytes, size_t count) {
    uint32_t a = 1, b = 0;
    for (size_t i = 0; i < count; i++) {
        // Reducing at every byte keeps both sums below 65521, so each fits its 16-bit half of the
        // result.
        a = (a + bytes[i]) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

static void put32(std::vector<uint8_t> *out, uint32_t v) {
    out->push_back(uint8_t(v >> 24));
    out->push_back(uint8_t(v >> 16));
    out->push_back(uint8_t(v >> 8));
    out->push_back(uint8_t(v));
}

static void put_chunk(std::vector<uint8_t> *out, const char type[4], const std::vector<uint8_t> &data) {
    put32(out, static_cast<uint32_t>(data.size()));
    // The CRC covers type and data but not the length, so the start is taken after the length is
    // written.
    size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data.begin(), data.end());
    put32(out, png_crc32(out->data() + start, out->size() - start));
}

std::vector<uint8_t> png_encode(int width, int height, int channels, int bit_depth,
                                const std::vector<uint8_t> &pixels,
                                const std::vector<std::pair<std::string, std::string>> &texts) {
    static const uint8_t colour_types[5] = {0, 0, 4, 2, 6};
    size_t row_bytes = static_cast<size_t>(width) * channels * (bit_depth / 8);
    // A mismatch ends the process; the row copies below rely on pixels holding exactly height
    // rows.
    if (width <= 0 || height <= 0 || channels < 1 || channels > 4 || (bit_depth != 8 && bit_depth != 16) ||
        pixels.size() != row_bytes * height) {
        fprintf(stderr, "datagen: bad PNG image %dx%d\n", width, height);
        exit(1);
    }
    std::vector<uint8_t> raw;
    raw.reserve((row_bytes + 1) * height);
    for (int y = 0; y < height; y++) {
        raw.push_back(0);
        raw.insert(raw.end(), pixels.begin() + y * row_bytes, pixels.begin() + (y + 1) * row_bytes);
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    for (size_t at = 0; at < raw.size() || at == 0;) {
        // A stored block's length has 16 bits, so long data is split without regard to rows:
        // 200x200 RGBA at 8 bits gives 801 * 200 = 160200 bytes, in blocks of 65535, 65535 and
        // 29130.
        size_t n = raw.size() - at < 65535 ? raw.size() - at : 65535;
        bool last = at + n == raw.size();
        z.push_back(last ? 1 : 0);
        // Length and its complement go low byte first, unlike the big-endian Adler-32 and chunk
        // fields.
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
        at += n;
        if (last) break;
    }
    put32(&z, png_adler32(raw.data(), raw.size()));

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> header;
    put32(&header, static_cast<uint32_t>(width));
    put32(&header, static_cast<uint32_t>(height));
    header.push_back(uint8_t(bit_depth));
    header.push_back(colour_types[channels]);
    header.push_back(0);
    header.push_back(0);
    header.push_back(0);
    put_chunk(&out, "IHDR", header);
    for (const auto &text : texts) {
        std::vector<uint8_t> data(text.first.begin(), text.first.end());
        // The zero byte ends the keyword, so the keyword itself must not contain one.
        data.push_back(0);
        data.insert(data.end(), text.second.begin(), text.second.end());
        put_chunk(&out, "tEXt", data);
    }
    put_chunk(&out, "IDAT", z);
    put_chunk(&out, "IEND", {});
    return out;
}
