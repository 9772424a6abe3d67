// "@config": every setting and binding read from the file, then written
// and read again as the next start of the game would. What the game writes
// must read back to itself, or a setting drifts with every run.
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
    fuzz_require(config_format() == written, "the configuration does not read back to itself");
    return 0;
}
