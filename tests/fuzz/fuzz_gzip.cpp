// A gzip member: a data name opens its ".gz" copy when the plain file is
// missing, and the member is inflated as it is read.
#include "engine/stream.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_write_data_file("member.gz", data, size);
    Stream *s = stream_new("@member", "rb");
    if (!s) return 0;
    unsigned char buffer[777];
    for (int i = 0; i < 64 && stream_read(s, buffer, sizeof buffer) > 0; i++) {
    }
    stream_delete(s);
    // Again with the scanner, whose pushed-back byte rides on the inflater.
    s = stream_new("@member", "rb");
    if (!s) return 0;
    char word[64];
    float value;
    for (int i = 0; i < 4096 && stream_scanf(s, " %63s %f", word, &value) > 0; i++) {
    }
    stream_delete(s);
    return 0;
}
