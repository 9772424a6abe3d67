// RIPEMD-160 digest: the base-archive check, terrain and track digests and the
// server password proof.
#pragma once

#include <cstddef>
#include <cstdint>

struct Ripemd160Context {
    uint32_t chain[5];
    unsigned char digest[20];  // written by ripemd160_final
    uint32_t count[2];         // bytes digested, low word first
    unsigned char block[64];
    int buffered;              // bytes in block, 0..63
};

void ripemd160_init(Ripemd160Context *context);
void ripemd160_update(Ripemd160Context *context, const void *bytes, size_t count);
// Pads, compresses the last block and stores the digest; the context is not reset.
void ripemd160_final(Ripemd160Context *context);
// 1 when the 40 hexadecimal digits of hex (either case) spell digest.
int ripemd160_matches_hex(const char *hex, const unsigned char digest[20]);
void ripemd160_compress(Ripemd160Context *context, const uint32_t words[16]);
// The digest as 40 lower-case digits and a terminating zero.
void ripemd160_to_hex(const unsigned char digest[20], char hex[41]);
