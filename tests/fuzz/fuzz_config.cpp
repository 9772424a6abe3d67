// "@config": every setting and binding read from the file, then written
// and read again as the next start of the game would.
#include <string>

#include "game/bindings.h"
#include "game/config.h"
#include "game/settings.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    settings_reset();
    bindings_reset();
    fuzz_write_data_file("config", data, size);
    config_read();
    std::string written = config_format();
    config_read_text(written.data(), written.size());
    return 0;
}
