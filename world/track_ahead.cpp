#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/datafile.h"
#include "engine/stream.h"
#include "world/lighting.h"
#include "world/track.h"

namespace {

// The texture names of a tile list as its reader loads them: "texture NAME"
// lines of "tileinfo", or the names of "texturelist" (after three numbers when
// the line has them, with "@" put before).
void tile_names(const std::string &prefix, std::vector<std::string> &names) {
    std::string file = prefix + "/tileinfo";
    bool info = true;
    Stream *stream = stream_new(file.c_str(), "rb");
    if (!stream) {
        info = false;
        file = prefix + "/texturelist";
        stream = stream_new(file.c_str(), "rb");
        if (!stream) return;
    }
    char line[1024];
    while (stream_gets_whole(stream, line, sizeof line)) {
        char *p = line;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
        p[strcspn(p, "\r\n")] = 0;
        if (!*p) continue;
        std::string name;
        if (info) {
            if (strncmp(p, "texture", 7) != 0 || (p[7] != ' ' && p[7] != '\t')) continue;
            p += 7;
            while (*p == ' ' || *p == '\t') p++;
            name = p;
        } else {
            const char *rest = p;
            char *end = nullptr;
            int numbers = 0;
            for (; numbers < 3; numbers++) {
                strtof(rest, &end);
                if (end == rest) break;
                rest = end;
            }
            if (numbers == 3) {
                while (*rest == ' ' || *rest == '\t') rest++;
                p = const_cast<char *>(rest);
            }
            name = std::string("@") + p;
        }
        // Only what the load itself would open; the load says what it refuses.
        const char *opened = datafile_opened_name(name.c_str(), data_name_texture);
        if (opened && opened[0] == '@' && opened[1] && datafile_name_is_safe(opened)) names.push_back(opened);
    }
    stream_delete(stream);
}

// The image names a track's object or lighting file holds, in file order:
// words naming an image in the data folders, with a "!" or a colour prefix
// taken off as the loaders do.
void image_words(const std::string &file, std::vector<std::string> &names) {
    Stream *stream = stream_new(file.c_str(), "rb");
    if (!stream) return;
    char line[1024];
    while (stream_gets_whole(stream, line, sizeof line)) {
        char *at = nullptr;
        for (char *word = strtok_r(line, " \t\r\n", &at); word; word = strtok_r(nullptr, " \t\r\n", &at)) {
            const char *name = data_name_after_colour(word);
            if (name[0] == '!') name++;
            size_t length = strlen(name);
            if (name[0] != '@' || length < 5) continue;
            const char *kind = name + length - 4;
            if (strcmp(kind, ".png") != 0 && strcmp(kind, ".ppm") != 0) continue;
            if (datafile_name_is_safe(name)) names.push_back(name);
        }
    }
    stream_delete(stream);
}

}  // namespace

void track_images_ahead(const char *folder, std::vector<std::string> &names) {
    if (!track_folder_safe(folder)) return;
    std::string prefix = std::string("@") + folder;
    names.push_back("@roost.png");
    tile_names(prefix, names);
    for (const char *file : {"decals", "flaggers", "billboards", "statues", "lighting"})
        image_words(prefix + "/" + file, names);
    for (const char *sky : sky_default_names) names.push_back(sky);
    names.push_back(sky_env_default_name);
    names.push_back(prefix + "/map.png");
    // Each name once, where it first comes; through a set, since a track may
    // name tens of thousands of pictures.
    std::unordered_set<std::string> seen;
    std::vector<std::string> kept;
    for (std::string &name : names)
        if (seen.insert(name).second) kept.push_back(std::move(name));
    names.swap(kept);
}

void track_meshes_ahead(const char *folder, std::vector<std::string> &names) {
    if (!track_folder_safe(folder)) return;
    // The starting gates' own mesh comes with the timing gates, before the
    // statues file.
    names.push_back("@startgate.ym");
    Stream *stream = stream_new((std::string("@") + folder + "/statues").c_str(), "rb");
    if (!stream) return;
    char mesh[1024], texture[1024], shape[1024];
    float v[4];
    while (stream_scanf(stream, "[ %f %f %f ] %f %1023s %1023s %1023s ", &v[0], &v[1], &v[2], &v[3], mesh, texture,
                        shape) == 7) {
        // Only what the load itself would open; the load says what it refuses.
        if (mesh[0] == '@' && mesh[1] && datafile_name_is_safe(mesh)) names.push_back(mesh);
    }
    stream_delete(stream);
}
