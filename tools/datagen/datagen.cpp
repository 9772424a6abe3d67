/*
 * Collects named entries in an archive in memory, lays them out as one byte block, and gives
 * content writers their formatting and random numbers. Writers register themselves through static
 * objects before main; datagen_run_all later calls them with the archive, and
 * datagen_archive_bytes serialises what they added. Both steps sort by name, so neither link order
 * nor insertion order reaches the output. A bad or repeated entry name ends the process.
 */
#include "tools/datagen/datagen.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void datagen_add(DatagenArchive *archive, const std::string &name, std::vector<uint8_t> bytes) {
    bool bad = name.empty() || name.size() > 1000 || name[0] == '/' || name.find("//") != std::string::npos;
    // Spaces and newlines must stay out because they delimit the directory lines. Bytes above 127
    // fail whether char is signed (negative, so below ' ') or unsigned.
    for (char c : name) {
        if (c <= ' ' || c >= 127 || (c >= 'A' && c <= 'Z')) bad = true;
    }
    if (bad) {
        fprintf(stderr, "datagen: bad entry name '%s'\n", name.c_str());
        exit(1);
    }
    if (datagen_find(archive, name)) {
        fprintf(stderr, "datagen: entry '%s' written twice\n", name.c_str());
        exit(1);
    }
    archive->entries.push_back(DatagenEntry{name, std::move(bytes)});
}

void datagen_add_text(DatagenArchive *archive, const std::string &name, const std::string &text) {
    datagen_add(archive, name, std::vector<uint8_t>(text.begin(), text.end()));
}

const DatagenEntry *datagen_find(const DatagenArchive *archive, const std::string &name) {
    for (const DatagenEntry &entry : archive->entries) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

std::vector<uint8_t> datagen_archive_bytes(const DatagenArchive *archive) {
    // Sorting pointers leaves the entries and their data in place. Entries b (3 bytes) and a (2
    // bytes) give "2 a\n3 b\n-\n", then a's two bytes and b's three; no offsets are stored, so a
    // reader must add up the sizes.
    std::vector<const DatagenEntry *> sorted;
    for (const DatagenEntry &entry : archive->entries) sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(),
              [](const DatagenEntry *a, const DatagenEntry *b) { return a->name < b->name; });
    std::string directory;
    for (const DatagenEntry *entry : sorted) directory += datagen_format("%zu %s\n", entry->bytes.size(), entry->name.c_str());
    directory += "-\n";
    std::vector<uint8_t> out(directory.begin(), directory.end());
    for (const DatagenEntry *entry : sorted) out.insert(out.end(), entry->bytes.begin(), entry->bytes.end());
    return out;
}

struct Writer {
    const char *name;
    DatagenWriter writer;
};

static std::vector<Writer> &writers() {
    // A function-local static is built on first use, so registrations in other source files can
    // push to it whatever the order of static initialisation.
    static std::vector<Writer> list;
    return list;
}

DatagenRegistration::DatagenRegistration(const char *name, DatagenWriter writer) {
    writers().push_back(Writer{name, writer});
}

void datagen_run_all(DatagenArchive *archive) {
    // Static registration runs in link order; the names fix the order instead.
    std::vector<Writer> list = writers();
    std::sort(list.begin(), list.end(), [](const Writer &a, const Writer &b) { return strcmp(a.name, b.name) < 0; });
    for (const Writer &w : list) w.writer(archive);
}

std::string datagen_format(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The measuring pass consumes its argument list, hence the copy; args stays fresh for the
    // second pass.
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (length > 0) {
        // One extra byte takes vsnprintf's terminator and is trimmed afterwards.
        out.resize(static_cast<size_t>(length) + 1);
        vsnprintf(&out[0], out.size(), format, args);
        out.resize(static_cast<size_t>(length));
    }
    va_end(args);
    return out;
}

uint64_t datagen_seed(const char *name) {
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++) {
        hash ^= *p;
        hash *= 1099511628211ull;
    }
    return hash;
}

void datagen_random_init(DatagenRandom *random, uint64_t seed, uint64_t sequence) {
    random->state = 0;
    // The increment must be odd for the generator to run through its full period; the default
    // sequence 54 gives 109.
    random->increment = (sequence << 1) | 1;
    datagen_random_next(random);
    random->state += seed;
    datagen_random_next(random);
}

uint32_t datagen_random_next(DatagenRandom *random) {
    uint64_t old = random->state;
    random->state = old * 6364136223846793005ull + random->increment;
    uint32_t xorshifted = static_cast<uint32_t>(((old >> 18) ^ old) >> 27);
    uint32_t rot = static_cast<uint32_t>(old >> 59);
    // The mask turns the shift by 32 at rot 0, which would be undefined, into a shift by 0.
    return (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
}

double datagen_random_unit(DatagenRandom *random) {
    // The largest result is 16777215 / 16777216, so 1 is never reached.
    return static_cast<double>(datagen_random_next(random) >> 8) / 16777216.0;
}

double datagen_random_range(DatagenRandom *random, double low, double high) {
    return low + (high - low) * datagen_random_unit(random);
}
