// The default-data generator: content writers add entries to one archive,
// which is written as the base archive "zzzz.saf".
//
// To add content, write tools/datagen/<content>.cpp with a function that
// adds entries and one registration line:
//
//     static void write_desc(DatagenArchive *archive) {
//         datagen_add_text(archive, "rabbithill/desc", "Rabbit Hill\n");
//     }
//     DATAGEN_CONTENT(track_desc, write_desc);
//
// Every writer must be deterministic: no clock, no environment, no directory
// listing, no zlib; random numbers only from a DatagenRandom seeded with
// datagen_seed(name of the asset); trigonometry only through datagen_sin and
// friends (datagen_math.h), so the bytes are the same on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DatagenEntry {
    std::string name;
    std::vector<uint8_t> bytes;
};

struct DatagenArchive {
    std::vector<DatagenEntry> entries;
};

// Adds one entry. Names are lower-case ASCII data names without "@"; adding a
// name twice stops the generator with an error.
void datagen_add(DatagenArchive *archive, const std::string &name, std::vector<uint8_t> bytes);
void datagen_add_text(DatagenArchive *archive, const std::string &name, const std::string &text);
// The entry with that name, or null.
const DatagenEntry *datagen_find(const DatagenArchive *archive, const std::string &name);

// The archive's bytes: directory lines "<size> <name>\n" sorted byte-wise by
// name, the line "-\n", then the data in directory order.
std::vector<uint8_t> datagen_archive_bytes(const DatagenArchive *archive);

typedef void (*DatagenWriter)(DatagenArchive *archive);

struct DatagenRegistration {
    DatagenRegistration(const char *name, DatagenWriter writer);
};

#define DATAGEN_CONTENT(id, writer) static DatagenRegistration datagen_registration_##id(#id, writer)

// Runs every registered writer, in order of their names.
void datagen_run_all(DatagenArchive *archive);

// printf into a std::string in the C locale ("%f" never gives exponents).
std::string datagen_format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Random numbers: PCG32 (XSH RR), one generator per asset
// ---------------------------------------------------------------------------

struct DatagenRandom {
    uint64_t state;
    uint64_t increment;
};

// A 64-bit seed from an asset's name (FNV-1a), so that adding an asset does
// not move the numbers of the others.
uint64_t datagen_seed(const char *name);
void datagen_random_init(DatagenRandom *random, uint64_t seed, uint64_t sequence = 54);
uint32_t datagen_random_next(DatagenRandom *random);
// Uniform in [0, 1), with 24 random bits.
double datagen_random_unit(DatagenRandom *random);
// Uniform in [low, high).
double datagen_random_range(DatagenRandom *random, double low, double high);
