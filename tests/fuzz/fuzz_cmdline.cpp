// The command line: the input is the argument list, one argument per
// NUL-ended run of bytes.
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/datafile.h"
#include "engine/shared_state.h"
#include "game/cmdline.h"
#include "game/settings.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        // "--open-home" starts the desktop's file browser: give it a search
        // path where none can be found.
        fuzz_setup();
        setenv("PATH", (fuzz_data_dir() + "/no-programs").c_str(), 1);
        ready = true;
    }
    std::vector<std::string> args;
    std::string current;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += char(data[i]);
        }
    }
    if (!current.empty()) args.push_back(current);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    settings_reset();
    StartupOptions options;
    startup_options_reset(&options);
    cmdline_parse(int(args.size()), argv.data(), &options);
    // The parse keeps pointers into the arguments, which die here.
    playback_request_path = nullptr;
    net_connect_address = nullptr;
    net_password = nullptr;
    return 0;
}
