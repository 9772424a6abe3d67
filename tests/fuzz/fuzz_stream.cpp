// Formatted input: a data file read through the scanner with the
// conversions the loaders use, and through the line and number readers.
#include <cmath>

#include "engine/stream.h"
#include "fuzz/fuzz_checks.h"
#include "fuzz/fuzz_support.h"

static Stream *reopen() { return stream_new("@fuzz.txt", "rb"); }

// Runs one scan over and over until it stops consuming, as a loader's loop does.
template <typename Scan> static void scan_all(Scan scan) {
    Stream *s = reopen();
    if (!s) return;
    for (int i = 0; i < 4096 && scan(s) > 0; i++) {
    }
    stream_delete(s);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_write_data_file("fuzz.txt", data, size);
    int i1, i2;
    unsigned u;
    short h;
    unsigned short hu;
    long l;
    float f1, f2;
    double d;
    long double ld;
    char word[81], small[4], set[32], chars[8];
    scan_all([&](Stream *s) { return stream_scanf(s, " %80s", word); });
    scan_all([&](Stream *s) { return stream_scanf(s, " [ %f %f %f ] %f ", &f1, &f2, &f1, &f2); });
    scan_all([&](Stream *s) { return stream_scanf(s, "%d %f %lf %Lf", &i1, &f1, &d, &ld); });
    // Loaders take a number the scanner read as it is: it must be finite.
    scan_all([&](Stream *s) {
        int got = stream_scanf(s, " %f %lf %Lf", &f1, &d, &ld);
        if (got >= 1) fuzz_require(std::isfinite(f1), "%f read a number that is not finite");
        if (got >= 2) fuzz_require(std::isfinite(d), "%lf read a number that is not finite");
        if (got >= 3) fuzz_require(std::isfinite(ld), "%Lf read a number that is not finite");
        return got > 0 ? got : stream_getc(s) >= 0;
    });
    scan_all([&](Stream *s) { return stream_scanf(s, "%i %x %o %u", &i1, &i2, &u, &u); });
    scan_all([&](Stream *s) { return stream_scanf(s, "%hd %hu %ld %n", &h, &hu, &l, &i1); });
    scan_all([&](Stream *s) { return stream_scanf(s, "%3s%*d%2c", small, chars); });
    scan_all([&](Stream *s) { return stream_scanf(s, " %31[^=\n]=%7[a-z0-9-]", set, chars); });
    scan_all([&](Stream *s) { return stream_scanf(s, "%[]a-]%% %e %g", set, &f1, &f2); });
    scan_all([&](Stream *s) { return stream_scanf(s, "YM%d %d %80s", &i1, &i2, word); });
    scan_all([&](Stream *s) {
        stream_skip_comments(s);
        return stream_read_int(s) != -2147483647 - 1 || stream_getc(s) >= 0;
    });
    scan_all([&](Stream *s) { return stream_gets(s, set, sizeof set) != nullptr; });
    return 0;
}
