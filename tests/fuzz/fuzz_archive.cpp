// A ".saf" archive in a data folder: the index reads its directory at
// start-up, and every entry it lists is then opened and read to its end.
// The look-up of "@" names relies on the index staying in its order.
#include <cstring>
#include <string>

#include "engine/datafile.h"
#include "engine/stream.h"
#include "fuzz/fuzz_checks.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string path = fuzz_write_data_file("fuzz.saf", data, size);
    dataindex_build();
    for (size_t i = 1; i < datafile_index.count; i++)
        fuzz_require(dataindex_compare(grow_array_at<DataFileEntry>(&datafile_index, i - 1),
                                       grow_array_at<DataFileEntry>(&datafile_index, i)) <= 0,
                     "the data-file index is out of order");
    for (size_t i = 0; i < datafile_index.count; i++) {
        const DataFileEntry *entry = grow_array_at<DataFileEntry>(&datafile_index, i);
        if (strcmp(entry->container, path.c_str()) != 0) continue;
        fuzz_require(strstr(entry->name, "//") == nullptr, "an entry name keeps a run of slashes");
        Stream *stream = stream_new((std::string("@") + entry->name).c_str(), "rb");
        if (!stream) continue;
        unsigned char buffer[4096];
        while (stream_read(stream, buffer, sizeof buffer) > 0) {
        }
        stream_delete(stream);
    }
    datafile_reset();
    return 0;
}
