// The read-ahead lists of a track load: the pictures that the tile list,
// decals, flaggers, billboards, statues and lighting files name, and the
// meshes of the statues file, listed before the load runs so that workers
// can decode them. The input is the track's files in that order, "tileinfo"
// and "texturelist" first, each after a line "%%" (an empty part leaves its
// file out). Every listed name must be one the loads themselves would open,
// each once, with the roost first and the sky and the map among them, and
// listing must open nothing outside the data folders.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/datafile.h"
#include "world/lighting.h"
#include "world/track.h"
#include "fuzz/fuzz_file_watch.h"
#include "fuzz/fuzz_support.h"

static const char separator[] = "\n%%\n";
static const char *const files[] = {"tileinfo", "texturelist", "decals", "flaggers", "billboards", "statues", "lighting"};

static void check_names(const std::vector<std::string> &names, const char *what) {
    for (const std::string &name : names) {
        if (name.size() < 2 || name[0] != '@' || !datafile_name_is_safe(name.c_str())) {
            fprintf(stderr, "%s lists '%s'\n", what, name.c_str());
            fuzz_require(false, "a read-ahead name the loads would refuse");
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_setup();
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t at = 0;
    for (const char *file : files) {
        size_t end = at <= input.size() ? input.find(separator, at) : std::string::npos;
        std::string part = at <= input.size() ? input.substr(at, end == std::string::npos ? end : end - at) : "";
        at = end == std::string::npos ? input.size() + 1 : end + std::strlen(separator);
        std::string name = std::string("track/") + file;
        if (part.empty())
            fuzz_remove_data_file(name.c_str());
        else
            fuzz_write_data_file(name.c_str(), reinterpret_cast<const uint8_t *>(part.data()), part.size());
    }
    dataindex_build();

    fuzz_watching = true;
    std::vector<std::string> images, meshes;
    track_images_ahead("track", images);
    track_meshes_ahead("track", meshes);
    // A folder a load would refuse lists nothing.
    std::vector<std::string> refused;
    for (const char *folder : {"../track", "/track", "track/..", ""}) track_images_ahead(folder, refused);
    for (const char *folder : {"../track", "/track"}) track_meshes_ahead(folder, refused);
    fuzz_watching = false;

    fuzz_require(refused.empty(), "a refused folder listed names");
    check_names(images, "the pictures");
    check_names(meshes, "the meshes");
    // A name is listed where it first comes: the map, say, after a file
    // that names it too.
    fuzz_require(!images.empty() && images.front() == "@roost.png", "the pictures do not begin as a load asks for them");
    std::set<std::string> seen(images.begin(), images.end());
    fuzz_require(seen.size() == images.size(), "a picture listed twice");
    for (const char *sky : sky_default_names) fuzz_require(seen.count(sky) == 1, "a sky face missing");
    fuzz_require(seen.count("@track/map.png") == 1, "the map missing");
    fuzz_require(!meshes.empty() && meshes.front() == "@startgate.ym", "the starting gates' mesh missing");
    return 0;
}
