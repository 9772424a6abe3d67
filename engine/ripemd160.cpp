/*
 * Computes RIPEMD-160 digests and converts them to and from hexadecimal. A caller runs
 * ripemd160_init, then ripemd160_update as often as it likes, then ripemd160_final; how the input
 * is cut into updates doesn't change the result. Bytes gather in block, and each full 64 are
 * turned into sixteen words and mixed into chain, which carries the state from block to block. The
 * final call pads, adds the length and writes chain out as the digest.
 */
#include "engine/ripemd160.h"

// n must be 1 to 31, since shifting a 32-bit value by 32 is undefined. The callers pass 10 or a
// table entry from 5 to 15.
static inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

static inline uint32_t f(int j, uint32_t x, uint32_t y, uint32_t z) {
    switch (j / 16) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    case 3: return (x & z) | (y & ~z);
    default: return x ^ (y | ~z);
    }
}

static const uint32_t k_left[5] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xA953FD4E};
static const uint32_t k_right[5] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9, 0x00000000};

// The r tables name the message word used at each step and the s tables the rotation. Every run of
// sixteen r entries uses each word once; one wrong entry changes every digest.
static const unsigned char r_left[80] = {
    0, 1, 2,  3,  4,  5,  6,  7,  8, 9,  10, 11, 12, 13, 14, 15, 7,  4,  13, 1,  10, 6,  15, 3,  12, 0, 9,
    5, 2, 14, 11, 8,  3,  10, 14, 4, 9,  15, 8,  1,  2,  7,  0,  6,  13, 11, 5,  12, 1,  9,  11, 10, 0, 8,
    12, 4, 13, 3, 7,  15, 14, 5,  6, 2,  4,  0,  5,  9,  7,  12, 2,  10, 14, 1,  3,  8,  11, 6,  15, 13};
static const unsigned char r_right[80] = {
    5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12, 6,  11, 3,  7, 0,  13, 5,  10, 14, 15, 8,
    12, 4,  9,  1, 2, 15, 5,  1,  3,  7,  14, 6,  9,  11, 8,  12, 2,  10, 0,  4, 13, 8,  6,  4,  1,  3,  11,
    15, 0,  5,  12, 2, 13, 9,  7,  10, 14, 12, 15, 10, 4,  1,  5,  8,  7,  6,  2, 13, 14, 0,  3,  9,  11};
static const unsigned char s_left[80] = {
    11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,  7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15,
    9,  11, 7,  13, 12, 11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,  11, 12, 14, 15, 14, 15,
    9,  8,  9,  14, 5,  6,  8,  6,  5,  12, 9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
static const unsigned char s_right[80] = {
    8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,  9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12,
    7,  6,  15, 13, 11, 9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,  15, 5,  8,  11, 14, 14,
    6,  14, 6,  9,  12, 9,  12, 5,  15, 8,  8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};

void ripemd160_init(Ripemd160Context *context) {
    context->chain[0] = 0x67452301;
    context->chain[1] = 0xEFCDAB89;
    context->chain[2] = 0x98BADCFE;
    context->chain[3] = 0x10325476;
    context->chain[4] = 0xC3D2E1F0;
    context->count[0] = context->count[1] = 0;
    context->buffered = 0;
}

void ripemd160_compress(Ripemd160Context *context, const uint32_t words[16]) {
    uint32_t al = context->chain[0], bl = context->chain[1], cl = context->chain[2], dl = context->chain[3],
             el = context->chain[4];
    // Both lines start from the same chain and run separately over the same words until they are
    // added together at the end.
    uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
    for (int j = 0; j < 80; j++) {
        uint32_t t = rol(al + f(j, bl, cl, dl) + words[r_left[j]] + k_left[j / 16], s_left[j]) + el;
        al = el;
        el = dl;
        dl = rol(cl, 10);
        cl = bl;
        bl = t;
        t = rol(ar + f(79 - j, br, cr, dr) + words[r_right[j]] + k_right[j / 16], s_right[j]) + er;
        ar = er;
        er = dr;
        dr = rol(cr, 10);
        cr = br;
        br = t;
    }
    // The sums are crossed over, so the new chain[0] waits in t: the old chain[0] is still needed
    // for chain[4].
    uint32_t t = context->chain[1] + cl + dr;
    context->chain[1] = context->chain[2] + dl + er;
    context->chain[2] = context->chain[3] + el + ar;
    context->chain[3] = context->chain[4] + al + br;
    context->chain[4] = context->chain[0] + bl + cr;
    context->chain[0] = t;
}

static void compress_block(Ripemd160Context *context) {
    uint32_t words[16];
    for (int i = 0; i < 16; i++) {
        const unsigned char *p = context->block + 4 * i;
        // Words are built low byte first whatever the machine's byte order: bytes 01 00 00 80 give
        // 0x80000001.
        words[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    ripemd160_compress(context, words);
}

void ripemd160_update(Ripemd160Context *context, const void *bytes, size_t count) {
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    for (size_t i = 0; i < count; i++) {
        context->block[context->buffered++] = p[i];
        if (context->buffered == 64) {
            compress_block(context);
            context->buffered = 0;
        }
    }
    // The two halves are joined for the addition so that a carry out of the low word reaches the
    // high one.
    uint64_t total = (uint64_t(context->count[1]) << 32 | context->count[0]) + count;
    context->count[0] = uint32_t(total);
    context->count[1] = uint32_t(total >> 32);
}

void ripemd160_final(Ripemd160Context *context) {
    // The length is in bits and leaves out the padding, which goes straight into block and not
    // through ripemd160_update.
    uint64_t bits = (uint64_t(context->count[1]) << 32 | context->count[0]) << 3;
    int n = context->buffered;
    context->block[n++] = 0x80;
    // The last 8 bytes of a block belong to the length. With 55 bytes buffered, n is 56 and one
    // block is enough; with 56, n is 57, so this block is filled with zeros and the length goes
    // into another.
    if (n > 56) {
        while (n < 64) context->block[n++] = 0;
        compress_block(context);
        n = 0;
    }
    while (n < 56) context->block[n++] = 0;
    for (int i = 0; i < 8; i++) context->block[56 + i] = static_cast<unsigned char>(bits >> (8 * i));
    compress_block(context);
    for (int i = 0; i < 5; i++) {
        for (int b = 0; b < 4; b++) context->digest[4 * i + b] = static_cast<unsigned char>(context->chain[i] >> (8 * b));
    }
}

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Looks at the first 40 characters and ignores what follows them. Null, a short text or a
// character that is no hexadecimal digit gives 0.
int ripemd160_matches_hex(const char *hex, const unsigned char digest[20]) {
    if (!hex) return 0;
    for (int i = 0; i < 20; i++) {
        // The second digit is read only after the first, so a short text stops at its end.
        int high = hex_value(hex[2 * i]);
        if (high < 0) return 0;
        int low = hex_value(hex[2 * i + 1]);
        if (low < 0 || (high << 4 | low) != digest[i]) return 0;
    }
    return 1;
}

void ripemd160_to_hex(const unsigned char digest[20], char hex[41]) {
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 20; i++) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 15];
    }
    hex[40] = 0;
}
