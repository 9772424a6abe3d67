// "@config": every setting and binding read from the file, then written
// and read again as the next start of the game would. What the game writes
// must read back to itself, or a setting drifts with every run.
#include <cstdio>
#include <string>

#include "game/bindings.h"
#include "game/config.h"
#include "game/settings.h"
#include "fuzz/fuzz_checks.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    settings_reset();
    bindings_reset();
    fuzz_write_data_file("config", data, size);
    config_read();
    std::string written = config_format();
    settings_reset();
    bindings_reset();
    config_read_text(written.data(), written.size());
    std::string again = config_format();
    if (again != written) {
        // Name the first line that changed, for whoever mends it.
        size_t at = 0;
        while (at < again.size() && at < written.size() && again[at] == written[at]) at++;
        size_t start = written.rfind('\n', at ? at - 1 : 0);
        start = start == std::string::npos ? 0 : start + 1;
        fprintf(stderr, "written: %s\nread back: %s\n", written.substr(start, written.find('\n', start) - start).c_str(),
                again.substr(start, again.find('\n', start) - start).c_str());
    }
    fuzz_require(again == written, "the configuration does not read back to itself");
    return 0;
}
