#include "engine/datafile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>
#include <unordered_map>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/ripemd160.h"
#include "engine/stream.h"
#include "platform/platform.h"

GrowArray datafile_index;

static char *data_folders[datadir_max + 1];
static bool home_link_stays_inside(const char *path);
static int data_folder_count = -1;
static bool index_built = false;
static const char **name_list = nullptr;

// The index by name with ASCII letters lowered: the first entry of each name,
// and of each name that is another with ".gz" after it. Made with the index,
// before any worker reads it, and only read after; an index grown since (an
// archive read in by hand) is searched entry by entry instead.
struct IndexLookup {
    std::unordered_map<std::string, size_t> plain, gzipped;
    size_t count = 0;
    bool made = false;
};
static IndexLookup index_lookup;
static std::string lowered(const char *name);
static void index_lookup_make();

// ---------------------------------------------------------------------------
// Paths and folders
// ---------------------------------------------------------------------------

char *path_join(const char *first, const char *second) {
    if (!first || !second) return nullptr;
    size_t a = strlen(first), b = strlen(second);
    char *out = static_cast<char *>(malloc(a + b + 1));
    if (!out) return nullptr;
    size_t n = 0;
    for (size_t i = 0; i < a + b; i++) {
        char c = i < a ? first[i] : second[i - a];
        if (c == '\\') c = '/';
        if (c == '/' && n > 0 && out[n - 1] == '/') continue;
        out[n++] = c;
    }
    out[n] = 0;
    return out;
}

// Runs of "/" become one, as path_join makes them.
static void collapse_slashes(char *text) {
    size_t n = 0;
    for (size_t i = 0; text[i]; i++) {
        if (text[i] == '/' && n > 0 && text[n - 1] == '/') continue;
        text[n++] = text[i];
    }
    text[n] = 0;
}

// The per-user data folder of the desktop: $XDG_DATA_HOME, else
// $HOME/.local/share. Empty values count as unset.
static char *local_data_folder() {
    const char *xdg = getenv("XDG_DATA_HOME");
    if (xdg && *xdg) return path_join(xdg, "/");
    const char *home = getenv("HOME");
    if (home && *home) return path_join(home, "/.local/share/");
    return nullptr;
}

char *datadir_program_folder(const char *program_folder) {
    if (!program_folder || !*program_folder) return nullptr;
    char *folder = path_join(program_folder, "/");
    if (!folder) return nullptr;
    // An installed game keeps its program in PREFIX/bin or PREFIX/games and its
    // data in PREFIX/share/kestrune; found from where the program lies, the
    // installed tree still runs after it is moved.
    size_t length = strlen(folder);
    static const char *const leaves[] = {"/bin/", "/games/"};
    for (const char *leaf : leaves) {
        size_t leaf_length = strlen(leaf);
        if (length < leaf_length || strcmp(folder + length - leaf_length, leaf) != 0) continue;
        folder[length - leaf_length + 1] = 0;
        char *share = path_join(folder, "share/kestrune/");
        folder[length - leaf_length + 1] = leaf[1];
        struct stat st;
        if (share && stat(share, &st) == 0 && S_ISDIR(st.st_mode)) {
            free(folder);
            return share;
        }
        free(share);
    }
    return folder;
}

static char *executable_folder() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof path) return nullptr;
    path[length] = 0;
    char *slash = strrchr(path, '/');
    if (!slash) return nullptr;
    *slash = 0;
    return datadir_program_folder(slash == path ? "/" : path);
}

static void build_folder_list() {
    data_folder_count = 0;
    char *local = local_data_folder();
    if (local) {
        char *home = path_join(local, "/Kestrune/");
        free(local);
        if (home) data_folders[data_folder_count++] = home;
    }
    // An empty KS_HOME would make the file system's root the data folder.
    const char *ks_home = getenv("KS_HOME");
    char *second = ks_home && *ks_home ? path_join(ks_home, "/") : executable_folder();
    if (second) data_folders[data_folder_count++] = second;
    data_folders[data_folder_count] = nullptr;
}

const char *datadir_get(int index) {
    if (data_folder_count < 0) build_folder_list();
    if (index < 0 || index >= data_folder_count) return nullptr;
    return data_folders[index];
}

void datadir_open_home_in_shell() {
    const char *home = datadir_get(0);
    if (!home) return;
    stream_make_parent_folders(home);
    size_t length = strlen(home);
    if (length >= 1024) return;
    char folder[1024];
    memcpy(folder, home, length + 1);
    if (length > 1 && folder[length - 1] == '/') folder[length - 1] = 0;
    shell_open_folder(folder);
}

// ---------------------------------------------------------------------------
// The index
// ---------------------------------------------------------------------------

static DataFileEntry *index_entries() { return static_cast<DataFileEntry *>(datafile_index.items); }

// Appends one entry; false (the entry dropped) when the list cannot grow.
static bool index_add(const DataFileEntry &entry) {
    GrowArray *a = &datafile_index;
    if (a->count == a->capacity) {
        size_t capacity = a->capacity ? a->capacity * 2 : 16;
        if (capacity > SIZE_MAX / sizeof(DataFileEntry)) return false;
        void *grown = realloc(a->items, capacity * sizeof(DataFileEntry));
        if (!grown) return false;
        a->items = grown;
        a->capacity = capacity;
    }
    index_entries()[a->count++] = entry;
    return true;
}

int dataindex_compare(const void *a, const void *b) {
    const DataFileEntry *x = static_cast<const DataFileEntry *>(a);
    const DataFileEntry *y = static_cast<const DataFileEntry *>(b);
    int by_name = strcmp(x->name, y->name);
    if (by_name) return by_name;
    if (x->priority != y->priority) return x->priority < y->priority ? -1 : 1;
    // Equal names in one archive: the earlier entry wins.
    if (x->offset != y->offset) return x->offset < y->offset ? -1 : 1;
    return 0;
}

int dataindex_scan_folder(const char *folder, size_t data_folder_length, int folder_number) {
    DIR *dir = opendir(folder);
    if (!dir) return 0;
    size_t folder_length = strlen(folder);
    while (folder_length > 0 && folder[folder_length - 1] == '/') folder_length--;
    int result = 1;
    struct dirent *item;
    while ((item = readdir(dir)) != nullptr) {
        if (strcmp(item->d_name, ".") == 0 || strcmp(item->d_name, "..") == 0) continue;
        size_t name_length = strlen(item->d_name);
        char *full = static_cast<char *>(malloc(folder_length + 1 + name_length + 1));
        if (!full) {
            result = 0;
            break;
        }
        memcpy(full, folder, folder_length);
        full[folder_length] = '/';
        memcpy(full + folder_length + 1, item->d_name, name_length + 1);
        // lstat, so a link to a folder is never walked (it could loop); a link
        // to a regular file is taken.
        struct stat st;
        bool keep = false;
        if (lstat(full, &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                dataindex_scan_folder(full, data_folder_length, folder_number);
            } else if (S_ISLNK(st.st_mode)) {
                keep = stat(full, &st) == 0 && S_ISREG(st.st_mode);
            } else {
                keep = S_ISREG(st.st_mode);
            }
        }
        // Offsets and sizes are 32-bit: a file of 4 GiB or more cannot be indexed.
        if (keep && static_cast<uint64_t>(st.st_size) <= UINT32_MAX && strlen(full) > data_folder_length) {
            DataFileEntry entry = {full, full + data_folder_length, 0, static_cast<uint32_t>(st.st_size),
                                   folder_number};
            if (index_add(entry)) continue;
        }
        free(full);
    }
    closedir(dir);
    return result;
}

// Reads one directory line into line (without its line feed). Returns the
// line's length with the line feed, or 0 when it has none within 1023 bytes.
static size_t read_directory_line(FILE *file, char *line, size_t *length) {
    size_t n = 0;
    for (;;) {
        int c = getc_unlocked(file);  // the file is this reader's alone
        if (c == EOF) return 0;
        if (c == '\n') {
            line[n] = 0;
            *length = n;
            return n + 1;
        }
        if (n + 2 > 1023) return 0;  // the line with its line feed would pass 1023 bytes
        line[n++] = static_cast<char>(c);
    }
}

// Whether a data name has a ".." part, which would lead out of the folder it
// is joined to. The loaders refuse such names in files; a name given on the
// command line or in the console reaches the open without them.
static bool name_climbs_out(const char *relative) {
    for (const char *part = relative;;) {
        const char *slash = strchr(part, '/');
        size_t length = slash ? size_t(slash - part) : strlen(part);
        if (length == 2 && part[0] == '.' && part[1] == '.') return true;
        if (!slash) return false;
        part = slash + 1;
    }
}

int dataindex_read_archive(const char *container, int priority) {
    FILE *file = fopen(container, "rb");
    if (!file) return -1;
    size_t first = datafile_index.count;
    uint64_t directory_length = 0;
    uint64_t data_total = 0;
    bool good = false;
    char line[1024];
    for (;;) {
        size_t length;
        size_t taken = read_directory_line(file, line, &length);
        if (!taken) break;
        directory_length += taken;
        // Exactly "-": a NUL byte after it must not pass for the end line.
        if (length == 1 && line[0] == '-') {
            good = true;
            break;
        }
        const char *p = line;
        while (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\f' || *p == '\r') p++;
        bool negative = false;
        if (*p == '-' || *p == '+') negative = *p++ == '-';
        if (*p < '0' || *p > '9') break;
        uint64_t size = 0;
        while (*p >= '0' && *p <= '9') {
            size = size * 10 + static_cast<unsigned>(*p++ - '0');
            if (size > UINT32_MAX) break;
        }
        // A size that is negative or does not fit 32 bits cannot be placed.
        if (size > UINT32_MAX || (negative && size != 0)) break;
        // The one separator, whatever byte it is (a NUL too): the name follows it.
        if (static_cast<size_t>(p - line) < length) p++;
        size_t name_length = length - static_cast<size_t>(p - line);
        char *name = static_cast<char *>(malloc(name_length + 1));
        if (!name) break;
        memcpy(name, p, name_length + 1);
        collapse_slashes(name);
        DataFileEntry entry = {container, name, 0, static_cast<uint32_t>(size), priority};
        // The offset is known once the directory ends; keep the running data total for now.
        entry.offset = static_cast<uint32_t>(data_total);
        data_total += size;
        // A name that climbs out of the data folder, or starts at the root,
        // names no data file: opened by that name it would lead elsewhere.
        if (name[0] == '/' || name_climbs_out(name) || !index_add(entry)) free(name);
    }
    fclose(file);
    if (good && directory_length + data_total <= UINT32_MAX) {
        for (size_t i = first; i < datafile_index.count; i++)
            index_entries()[i].offset += static_cast<uint32_t>(directory_length);
        return static_cast<int>(datafile_index.count - first);
    }
    // A damaged directory takes back every entry it added.
    for (size_t i = first; i < datafile_index.count; i++) free(const_cast<char *>(index_entries()[i].name));
    datafile_index.count = first;
    return -1;
}

static bool ends_with(const char *text, const char *tail) {
    size_t a = strlen(text), b = strlen(tail);
    return a >= b && memcmp(text + a - b, tail, b) == 0;
}

int dataindex_build() {
    if (index_built) return 1;
    index_built = true;
    datafile_index.items = nullptr;
    datafile_index.capacity = 0;
    datafile_index.count = 0;
    datafile_index.element_size = sizeof(DataFileEntry);
    void *items = malloc(16 * sizeof(DataFileEntry));
    if (items) {
        datafile_index.items = items;
        datafile_index.capacity = 16;
    }
    int folders = 0;
    for (const char *folder; (folder = datadir_get(folders)) != nullptr; folders++)
        dataindex_scan_folder(folder, strlen(folder), folders);
    heap_sort(datafile_index.items, datafile_index.count, sizeof(DataFileEntry), dataindex_compare);

    // Archives inside archives are never opened: only the entries present now are visited.
    int archive_number = folders;
    size_t loose_count = datafile_index.count;
    for (size_t i = 0; i < loose_count; i++) {
        DataFileEntry entry = index_entries()[i];
        if (strlen(entry.name) > 4 && ends_with(entry.name, ".saf") && home_link_stays_inside(entry.container))
            dataindex_read_archive(entry.container, archive_number++);
    }
    heap_sort(datafile_index.items, datafile_index.count, sizeof(DataFileEntry), dataindex_compare);

    name_list = static_cast<const char **>(malloc((datafile_index.count + 1) * sizeof(char *)));
    if (!name_list) return 0;
    size_t names = 0;
    for (size_t i = 0; i < datafile_index.count; i++) {
        const char *name = index_entries()[i].name;
        if (names > 0 && strcmp(name_list[names - 1], name) == 0) continue;
        name_list[names++] = name;
    }
    name_list[names] = nullptr;
    index_lookup_make();
    return 1;
}

const char *const *datafiles_list() {
    static const char *const empty[] = {nullptr};
    dataindex_build();
    return name_list ? name_list : empty;
}

int datafile_reset_count = 0;

void datafile_reset() {
    datafile_reset_count++;
    // Loose entries (priority below the folder count) own their container,
    // which their name points into; archive entries own only their name.
    int folders = data_folder_count > 0 ? data_folder_count : 0;
    for (size_t i = 0; i < datafile_index.count; i++) {
        DataFileEntry *entry = &index_entries()[i];
        free(const_cast<char *>(entry->priority < folders ? entry->container : entry->name));
    }
    free(datafile_index.items);
    datafile_index.items = nullptr;
    datafile_index.count = datafile_index.capacity = 0;
    free(name_list);
    name_list = nullptr;
    index_lookup = IndexLookup();
    index_built = false;
    for (int i = 0; i < datadir_max; i++) {
        free(data_folders[i]);
        data_folders[i] = nullptr;
    }
    data_folder_count = -1;
}

// ---------------------------------------------------------------------------
// Opening names
// ---------------------------------------------------------------------------

static int lower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Compares a with b, or with b + ".gz" when gz is set, ignoring ASCII case.
static bool same_name_loose(const char *a, const char *b, bool gz) {
    size_t i = 0;
    for (; b[i]; i++) {
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
    }
    if (!gz) return a[i] == 0;
    return lower(a[i]) == '.' && lower(a[i + 1]) == 'g' && lower(a[i + 2]) == 'z' && a[i + 3] == 0;
}

static std::string lowered(const char *name) {
    std::string key(name);
    for (char &c : key) c = char(lower(static_cast<unsigned char>(c)));
    return key;
}

static void index_lookup_make() {
    index_lookup = IndexLookup();
    for (size_t i = 0; i < datafile_index.count; i++) {
        std::string key = lowered(index_entries()[i].name);
        index_lookup.plain.emplace(key, i);
        if (key.size() >= 3 && key.compare(key.size() - 3, 3, ".gz") == 0)
            index_lookup.gzipped.emplace(key.substr(0, key.size() - 3), i);
    }
    index_lookup.count = datafile_index.count;
    index_lookup.made = true;
}

// The first entry, in index order, named relative or relative + ".gz"
// (ASCII case aside); null when none is.
static const DataFileEntry *index_find(const char *relative, bool *gzip) {
    if (index_lookup.made && index_lookup.count == datafile_index.count) {
        std::string key = lowered(relative);
        auto plain = index_lookup.plain.find(key), gzipped = index_lookup.gzipped.find(key);
        size_t none = datafile_index.count;
        size_t p = plain != index_lookup.plain.end() ? plain->second : none;
        size_t g = gzipped != index_lookup.gzipped.end() ? gzipped->second : none;
        if (p == none && g == none) return nullptr;
        *gzip = g < p;
        return &index_entries()[*gzip ? g : p];
    }
    for (size_t i = 0; i < datafile_index.count; i++) {
        const DataFileEntry *entry = &index_entries()[i];
        if (same_name_loose(entry->name, relative, false)) return *gzip = false, entry;
        if (same_name_loose(entry->name, relative, true)) return *gzip = true, entry;
    }
    return nullptr;
}

// Which data folder a path lies in, by its text: 1 the home folder, 2 another
// one, 0 none.
static int data_folder_holding(const std::string &path) {
    std::string with_slash = path + "/";
    for (int i = 0; const char *folder = datadir_get(i); i++)
        if (with_slash.compare(0, strlen(folder), folder) == 0) return i == 0 ? 1 : 2;
    return 0;
}

// Puts the "/"-separated parts of text before the parts still to walk.
static void parts_push_front(std::deque<std::string> &parts, const std::string &text) {
    std::vector<std::string> split;
    for (size_t at = 0; at <= text.size();) {
        size_t slash = text.find('/', at);
        if (slash == std::string::npos) slash = text.size();
        split.push_back(text.substr(at, slash - at));
        at = slash + 1;
    }
    parts.insert(parts.begin(), split.begin(), split.end());
}

// A file of the home folder, where tracks from anywhere are unpacked, is read
// through links only when they lead into a data folder: a track must not make
// the game read the player's own files. That holds for every part of the path
// below the home folder, a linked track or "demos" folder as much as a linked
// file. The path is walked a part at a time, as the system would, and a place
// is looked at only once it is known to be inside; "a/../b" inside a link's
// text is walked too, since "a" may be a link itself.
enum HomeWalk { walk_inside, walk_outside, walk_missing };

static HomeWalk home_walk(const char *path) {
    const char *home = datadir_get(0);
    size_t home_length = home ? strlen(home) : 0;
    if (!home || strncmp(path, home, home_length) != 0) return walk_inside;
    std::string walked(home, home_length - 1);  // no link below the home folder along it
    std::deque<std::string> parts;
    parts_push_front(parts, path + home_length);
    for (int hops = 0; !parts.empty();) {
        std::string part = parts.front();
        parts.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            walked.erase(walked.rfind('/') == std::string::npos ? 0 : walked.rfind('/'));
            continue;
        }
        std::string next = walked + "/" + part;
        int holder = data_folder_holding(next);
        if (holder == 0) return walk_outside;
        if (holder == 2) return walk_inside;  // the program's own data
        struct stat st;
        if (lstat(next.c_str(), &st) != 0) return walk_missing;  // nothing there to read
        if (!S_ISLNK(st.st_mode)) {
            walked = next;
            continue;
        }
        if (++hops > 8) return walk_outside;  // a chain this long goes nowhere good
        char target[4096];
        ssize_t length = readlink(next.c_str(), target, sizeof target - 1);
        if (length <= 0) return walk_outside;
        target[length] = 0;
        if (target[0] != '/') {
            parts_push_front(parts, target);
            continue;
        }
        // A link that names a place by its whole path is followed only into
        // a data folder named by the folder's own path.
        std::string absolute = target;
        int into = data_folder_holding(absolute);
        if (into == 0) return walk_outside;
        if (into == 2) return walk_inside;
        if (absolute.size() < home_length) absolute = home;
        parts_push_front(parts, absolute.substr(home_length));
        walked.assign(home, home_length - 1);
    }
    return walk_inside;
}

static bool home_link_stays_inside(const char *path) { return home_walk(path) != walk_outside; }

// The same for a loose file and its ".gz" copy, which share their folder: the
// folder is walked once, and each file walked again only when it is a link.
static bool home_file_stays_inside(const char *path) {
    const char *slash = strrchr(path, '/');
    if (slash) {
        HomeWalk folder = home_walk(std::string(path, size_t(slash - path)).c_str());
        if (folder == walk_outside) return false;
        if (folder == walk_missing) return true;
    }
    for (const std::string &file : {std::string(path), std::string(path) + ".gz"}) {
        struct stat st;
        if (lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && !home_link_stays_inside(file.c_str())) return false;
    }
    return true;
}

static int open_index_entry(Stream *stream, const DataFileEntry *entry, bool gzip) {
    if (stream_open_path_watch) stream_open_path_watch(entry->container, "rb");
    if (!home_link_stays_inside(entry->container)) return 0;
    struct stat st;
    if (stat(entry->container, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    FILE *file = fopen(entry->container, "rb");
    if (!file) return 0;
    if (fseeko(file, static_cast<off_t>(entry->offset), SEEK_SET) != 0) {
        fclose(file);
        return 0;
    }
    return stream_attach(stream, file, entry->offset, entry->size, gzip);
}

int stream_open(Stream *stream, const char *name, const char *mode) {
    if (!stream || !name || !mode) return 0;
    dataindex_build();
    if (name[0] != '@') return stream_open_path(stream, name, mode);
    const char *relative = name + 1;
    if (name_climbs_out(relative)) return 0;
    bool reads = stream_mode_reads(mode[0] == '~' ? mode + 1 : mode);
    for (int i = 0; const char *folder = datadir_get(i); i++) {
        char path[data_name_max + 1];
        snprintf(path, sizeof path, "%s%s", folder, relative);
        // Written data always lands in the home folder, never beside the program.
        if (!reads) return stream_open_path_below(stream, path, strlen(folder), mode);
        if (!home_file_stays_inside(path)) return 0;
        if (stream_open_path(stream, path, mode)) return 1;
    }
    if (!reads) return 0;
    bool gzip = false;
    const DataFileEntry *entry = index_find(relative, &gzip);
    return entry ? open_index_entry(stream, entry, gzip) : 0;
}

int datafile_name_is_safe(const char *name) {
    if (!name) return 0;
    if (name[0] == '@') name++;
    if (name[0] == '/') return 0;
    const char *part = name;
    for (const char *c = name;; c++) {
        unsigned char ch = static_cast<unsigned char>(*c);
        if (ch == '/' || ch == 0) {
            if (c - part == 2 && part[0] == '.' && part[1] == '.') return 0;
            if (ch == 0) return 1;
            part = c + 1;
        } else if (ch == '\\' || ch < 0x20 || ch == 0x7f) {
            return 0;
        }
    }
}

static bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

const char *data_name_after_colour(const char *name) {
    if (!name || name[0] != '#') return name;
    for (int i = 1; i < 7; i++)
        if (!is_hex_digit(name[i])) return name;
    return name[7] == '#' ? name + 8 : name;
}

const char *datafile_opened_name(const char *name, DataNameUse use) {
    if (!name) return nullptr;
    if (use == data_name_billboard) name = data_name_after_colour(name);
    if (use != data_name_plain && name[0] == '!') name++;
    return name;
}

int datafile_check_name(const char *name, const char *file, DataNameUse use) {
    const char *opened = datafile_opened_name(name, use);
    if (opened && opened[0] == '@' && opened[1] && datafile_name_is_safe(opened)) return 1;
    console_messagef("Refusing file name '%.200s' in '%.200s'", name ? name : "", file ? file : "");
    return 0;
}

int datafile_path_is_inside(const char *path) {
    if (!path) return 0;
    for (int i = 0; const char *folder = datadir_get(i); i++) {
        size_t length = strlen(folder);
        // The rest is a path, not a data name: a folder named "@" is a folder.
        if (strncmp(path, folder, length) == 0 && path[length] &&
            datafile_name_is_safe((std::string("@") + (path + length)).c_str()))
            return 1;
    }
    return 0;
}

int file_rename(const char *old_name, const char *new_name) {
    if (!old_name || !new_name) return 0;
    char paths[2][data_name_max + 1];
    const char *names[2] = {old_name, new_name};
    for (int i = 0; i < 2; i++) {
        const char *home = datadir_get(0);
        if (names[i][0] == '@') {
            if (name_climbs_out(names[i] + 1)) return 0;
            snprintf(paths[i], sizeof paths[i], "%s%s", home ? home : "", names[i] + 1);
            if (home && !stream_open_path_folders_are_real(paths[i], strlen(home))) return 0;
        } else
            snprintf(paths[i], sizeof paths[i], "%s", names[i]);
    }
    return rename(paths[0], paths[1]) == 0;
}

// ---------------------------------------------------------------------------
// The start-up check
// ---------------------------------------------------------------------------

const size_t base_archive_checked_bytes = 1048576;

void startup_log_open() {
    const char *home = datadir_get(0);
    if (home) {
        stream_make_parent_folders(home);
        char text[1024];
        snprintf(text, sizeof text, "QELT_LOGFILE=%slastlog.txt", home);
        // The log may treat the text as a format; a "%" in the path would be read as a conversion.
        if (!strchr(text, '%')) log_printf(text);
    }
}

int startup_check_data_against(const char *expected_hex) {
    startup_log_open();
    return startup_data_found(expected_hex);
}

int startup_data_found(const char *expected_hex) {
    for (int i = 0; const char *folder = datadir_get(i); i++) {
        char path[1024];
        snprintf(path, sizeof path, "%szzzz.saf", folder);
        struct stat st;
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        FILE *file = fopen(path, "rb");
        if (!file) continue;
        Ripemd160Context context;
        ripemd160_init(&context);
        unsigned char block[256];
        size_t hashed = 0;
        while (hashed < base_archive_checked_bytes) {
            size_t got = fread(block, 1, sizeof block, file);
            if (got == 0) break;
            ripemd160_update(&context, block, got);
            hashed += got;
        }
        fclose(file);
        ripemd160_final(&context);
        if (ripemd160_matches_hex(expected_hex, context.digest)) return 1;
    }
    return 0;
}

int startup_check_data() { return startup_check_data_against(base_archive_digest); }

// ---------------------------------------------------------------------------
// Skin variants
// ---------------------------------------------------------------------------

void skin_list_variants(GrowArray *paths, GrowArray *labels, const char *prefix) {
    if (!paths->items) grow_array_init(paths, sizeof(const char *));
    if (!labels->items) grow_array_init(labels, sizeof(const char *));
    paths->count = 0;
    labels->count = 0;
    const char *none = nullptr;
    const char *label_default = intern_string("default");
    grow_array_append(paths, &none);
    grow_array_append(labels, &label_default);
    size_t prefix_length = strlen(prefix);
    for (const char *const *name = datafiles_list(); *name; name++) {
        if (!ends_with(*name, ".png") || ends_with(*name, "_norm.png") || ends_with(*name, "_spec.png")) continue;
        const char *slash = strrchr(*name, '/');
        const char *base = slash ? slash + 1 : *name;
        if (strncmp(base, prefix, prefix_length) != 0) continue;
        size_t length = strlen(*name);
        char *at_name = static_cast<char *>(xmalloc(length + 2));
        at_name[0] = '@';
        memcpy(at_name + 1, *name, length + 1);
        const char *path = intern_string(at_name);
        free(at_name);
        size_t label_length = strlen(base) - prefix_length;
        label_length = label_length >= 4 ? label_length - 4 : 0;
        char *label_text = static_cast<char *>(xmalloc(label_length + 1));
        memcpy(label_text, base + prefix_length, label_length);
        label_text[label_length] = 0;
        const char *label = intern_string(label_text);
        free(label_text);
        grow_array_append(paths, &path);
        grow_array_append(labels, &label);
    }
}
