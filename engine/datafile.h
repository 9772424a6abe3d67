// Data folders, the data-file index with the entries of every ".saf" archive,
// the open rules of "@" data names and the start-up check of the base archive.
//
// A ".saf" archive is a text directory of lines "<size> <name>\n" ended by a
// line "-\n"; the entries' data follow back to back in directory order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core.h"

struct DataFileEntry {
    const char *container;  // the file to open: the loose file or its archive
    const char *name;       // "/"-separated, relative to the data folder
    uint32_t offset;        // of the data in the container; 0 for a loose file
    uint32_t size;
    int priority;           // lower wins among equal names
};

// Entries sorted by name (byte-wise), then priority: loose files of the home
// folder, of the second folder, then the archives in name order.
extern GrowArray datafile_index;

const int datadir_max = 2;
const size_t data_name_max = 511;  // data folder + name is cut to this many characters

// A new heap text of first + second with "\" turned to "/" and runs of "/"
// collapsed; null when either is null or memory runs out.
char *path_join(const char *first, const char *second);

// The index-th data folder (ending in "/"), or null past the last. The home
// folder "Kestrune/" under $XDG_DATA_HOME (else $HOME/.local/share) comes
// first, then KS_HOME or the program's data folder.
const char *datadir_get(int index);
// The program's data folder for a program lying in program_folder: its
// "../share/kestrune/" when the folder is a "bin" or "games" folder that has
// one beside it (an installed game), else the folder itself. A new heap text
// ending in "/", or null.
char *datadir_program_folder(const char *program_folder);
// Creates the home folder and opens it in the desktop's file browser.
void datadir_open_home_in_shell();

// The index order: byte-wise by name, then priority, then offset.
int dataindex_compare(const void *a, const void *b);
// Adds every regular file below folder; links to folders are not followed.
int dataindex_scan_folder(const char *folder, size_t data_folder_length, int folder_number);
// Reads one archive's directory into the index with the given priority; a
// damaged directory adds nothing. Returns the number of entries added, or -1.
// The entries keep the container pointer: it must live as long as the index.
int dataindex_read_archive(const char *container, int priority);
// Builds the index once; later calls return 1 at once.
int dataindex_build();

// Every distinct data-file name, sorted byte-wise, ended by a null pointer.
const char *const *datafiles_list();

// 1 when a file name taken from a data file or the network stays inside a
// data folder once joined to it: not absolute, no ".." part, no backslash (it
// would become "/") and no control character. An "@" name is checked after
// its "@". Such names must stay inside, since tracks are shared between players.
int datafile_name_is_safe(const char *name);

// What the loader of a name does with it before it opens it.
enum DataNameUse {
    data_name_plain,      // opened as written (meshes, shapes, a ".seq"'s pictures)
    data_name_texture,    // through texture_load, which takes off a leading "!"
    data_name_billboard,  // a "#rrggbb#" colour first, then a texture name
};
// The name after a billboard's "#rrggbb#" colour (six hexadecimal digits
// between two "#"), or the name itself when it has none.
const char *data_name_after_colour(const char *name);
// The part of a name that its loader opens, once the prefixes of its use are
// taken off; null for null.
const char *datafile_opened_name(const char *name, DataNameUse use);
// The check of every name that a data file names: 1 when the name that will
// be opened, once the prefixes of its use are taken off, is an "@" name that
// stays inside the data folders (a plain name would be opened from the
// working folder). Otherwise posts "Refusing file name '<name>' in '<file>'"
// and returns 0.
int datafile_check_name(const char *name, const char *file, DataNameUse use = data_name_plain);

// 1 when a path lies inside one of the data folders: it begins with one and
// the rest is a safe name (see above).
int datafile_path_is_inside(const char *path);

// Renames a file; "@" names are in the home folder. 1 on success.
int file_rename(const char *old_name, const char *new_name);

// Creates the home folder, points the log at "lastlog.txt" in it and looks
// for "zzzz.saf" whose first MiB has the expected digest. 1 when found.
int startup_check_data();
// The check in its two halves: the home folder and the log, then the search
// for the archive, which reads only the folder list that the first made.
void startup_log_open();
int startup_data_found(const char *expected_hex);
// The expected digest of the base archive's first MiB: 40 hexadecimal digits
// fixed by the build.
extern const char base_archive_digest[];
// The same check against any digest (tests hand-make archives).
int startup_check_data_against(const char *expected_hex);

// Fills two parallel lists of interned texts with the skins whose base name
// begins with prefix: first (none, "default"), then ("@name", label).
void skin_list_variants(GrowArray *paths, GrowArray *labels, const char *prefix);

// Forgets the folder list and the index, so the next use builds them again
// from the current environment. For tests.
void datafile_reset();
// Counts the resets: what was learnt of the data files before one is stale.
extern int datafile_reset_count;
