// Track load and unload: the track folder named by track_dir becomes the
// loaded world (terrain, gates and lap lists, objects, lighting, the map
// picture), identified by the digest of its files.
#pragma once

#include <string>
#include <vector>

#include <cstdint>

struct Terrain;
struct Window;

const int track_dir_size = 256;

// The loaded track's folder; empty when no track is loaded. The race reset
// sets it before track_load.
extern char track_dir[track_dir_size];
// The long name the track list gives the folder, or the folder itself.
extern const char *track_long_name;
// RIPEMD-160 of "terrain.hf", "terrain.png", "texturelist", "tilemap",
// "tileinfo", "timing_gates", "statues" and each distinct statue shape file.
extern unsigned char track_digest[20];
extern unsigned track_map_texture;  // "map.png", 0 when absent
// Set once at start-up to the one terrain record.
extern Terrain *track_terrain;

// The track list the game builds at start-up (folders and long names,
// parallel, track_list_count long). While it is set, track load refuses a
// folder that is not in it.
extern const char *const *track_list_folders;
extern const char *const *track_list_long_names;
extern int track_list_count;

// The editor's set-up and release, set by the editor in editor mode.
extern void (*track_editor_init_hook)(Window *window, Terrain *terrain);
extern void (*track_editor_free_hook)();

// 1 when a folder name stays inside the data folders: not empty, not
// absolute, no "." or ".." part, no backslash or control character.
int track_folder_safe(const char *folder);

// Files of the loaded track that did not load whole, by file name ("statues")
// with what was lost, so that a Save can say what it replaces. track_load
// empties the list; a second note on one file keeps the first.
void track_file_loss_note(const char *file, const char *what);
// What was lost of a file at load, or null when it loaded whole.
const char *track_file_loss(const char *file);
void track_file_loss_forget(const char *file);
// The line (from 1) of a file of data that holds the byte at offset.
int track_file_line_at(const char *name, uint32_t offset);
// The byte offset a stream has read to, its pushed-back byte not counted.
uint32_t track_stream_offset(const struct Stream *stream);

// Loads track_dir; 1 on success. 0 when the folder is refused or its terrain
// fails to load: then track_dir is empty and nothing of the track is loaded.
int track_load();
// Frees everything the load created; track_dir becomes empty.
void track_unload();

// The images a load of `folder` asks for that are known before it runs (the
// ground tiles, the sky, the map), in the order it asks for them, added to
// `names` as texture_load opens them. For decoding ahead: it reads the tile
// list, opens nothing a load would refuse and says nothing.
void track_images_ahead(const char *folder, std::vector<std::string> &names);
// The meshes a load of the track in `folder` reads, in its order: the
// starting gates' and those the statues file names (only "@" names inside
// the data folders). Reads the statues file and says nothing.
void track_meshes_ahead(const char *folder, std::vector<std::string> &names);
