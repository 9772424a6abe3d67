/*
 * Opens, reads, scans and writes byte streams over FILE, hiding whether the bytes come from a
 * plain file, a part of a larger one or a gzip member. An opened FILE goes through stream_attach,
 * which sets the entry's bounds and starts inflation when asked. Single bytes, and the line
 * readers and scanner built on them, come from stream_take, which keeps one pushed-back byte and
 * counts what was delivered; stream_read does the same for blocks. A plain "w" open usually writes
 * a temporary file, which takes the real name only when stream_close succeeds.
 */
#include "engine/stream.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Open and close of plain paths (data names are resolved in datafile.cpp)
// ---------------------------------------------------------------------------

bool stream_mode_reads(const char *mode) {
    // A mode with "+" can write too, so it counts as writing: "rb" gives true, "r+b" and "wb" give
    // false.
    return mode && strchr(mode, 'r') && !strchr(mode, '+');
}

Stream *stream_new(const char *name, const char *mode) {
    if (!name || !mode) return nullptr;
    // Zeroed memory means no file, no temporary names and no live inflater, so a close after a
    // failed open finds nothing to release. The caller ends the stream with stream_delete.
    Stream *stream = static_cast<Stream *>(calloc(1, sizeof(Stream)));
    if (!stream) return nullptr;
    if (!stream_open(stream, name, mode)) {
        free(stream);
        return nullptr;
    }
    return stream;
}

// Every byte must have reached the new file before it may take the old one's
// place: the flush, the sync and the close all have to succeed.
static int replace_finish(Stream *stream) {
    // ok can only go from true to false, so an earlier failed write or stream_fail is enough to
    // keep the old file.
    bool ok = !stream->write_failed;
    if (fflush(stream->file) != 0) ok = false;
    if (ferror(stream->file)) ok = false;
    // File systems that cannot sync (EINVAL) still hold what was written.
    if (ok && fsync(fileno(stream->file)) != 0 && errno != EINVAL && errno != ENOTSUP) ok = false;
    // Closed even after a failure, to release the handle. The close can itself report a late write
    // error, so its result counts as well.
    if (fclose(stream->file) != 0) ok = false;
    stream->file = nullptr;
    // Renaming within one folder swaps the name in one step: a reader opening the path gets the
    // whole old file or the whole new one, never a half-written one.
    if (ok && rename(stream->temp_path, stream->replace_path) != 0) ok = false;
    // After any failure the temporary file is removed and the old file stays as it was.
    if (!ok) unlink(stream->temp_path);
    free(stream->temp_path);
    free(stream->replace_path);
    stream->temp_path = stream->replace_path = nullptr;
    return ok ? 0 : EOF;
}

// Ends inflation before the file goes, then finishes a replacing write or just closes. It leaves
// file null and inflate_live 0, so a second call does nothing and returns 0. For a replacing
// write, EOF means that the new content did not take the name.
int stream_close(Stream *stream) {
    if (!stream) return EOF;
    if (stream->inflate_live) {
        inflateEnd(&stream->inflate);
        stream->inflate_live = 0;
    }
    int result = 0;
    if (stream->file && stream->temp_path) {
        result = replace_finish(stream);
    } else if (stream->file) {
        result = fclose(stream->file);
    }
    stream->file = nullptr;
    return result;
}

// Lets a caller that finds its own data incomplete turn down the file: replace_finish then drops
// the temporary one instead of renaming it.
void stream_fail(Stream *stream) {
    if (stream) stream->write_failed = 1;
}

void stream_delete(Stream *stream) {
    if (!stream) return;
    // The result of the close is dropped here. A caller that must know whether its file was kept
    // calls stream_close first and then this.
    stream_close(stream);
    free(stream);
}

void stream_make_parent_folders(const char *path) {
    size_t length = strlen(path);
    // A path that doesn't fit the buffer with its terminator makes no folders.
    if (length + 1 > 1024) return;
    char buffer[1024];
    memcpy(buffer, path, length + 1);
    // Cuts the path at each slash in turn: "a/b/c.txt" makes "a" and then "a/b", and the last name
    // is left for the file. Starting at 1 passes over a leading slash, and the second test passes
    // over doubled ones.
    for (size_t i = 1; i < length; i++) {
        if (buffer[i] == '/' && buffer[i - 1] != '/') {
            buffer[i] = 0;
            // The result is not looked at because the folder usually exists already; a real
            // failure shows when the file is opened.
            mkdir(buffer, 0755);
            buffer[i] = '/';
        }
    }
}

static bool is_regular_file(const char *path) {
    // stat follows links, so a link to a regular file counts as one.
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// fopen succeeds on folders here; a reading open takes regular files only.
static FILE *open_file(const char *path, const char *mode) {
    if (stream_mode_reads(mode) && !is_regular_file(path)) return nullptr;
    return fopen(path, mode);
}

// Copies path to the first free "path.~N~" before it is overwritten.
static bool make_numbered_backup(const char *path) {
    // Leaves room in backup for the longest suffix, ".~9999~", and the terminator.
    if (strlen(path) > 1000) return false;
    // Nothing to back up is a success, so that the write which asked for the backup can go on.
    if (!is_regular_file(path)) return true;
    char backup[1024];
    int n = 1;
    for (; n <= 9999; n++) {
        snprintf(backup, sizeof backup, "%s.~%d~", path, n);
        struct stat st;
        // A name that stat can't find is taken as free: with "a.~1~" and "a.~2~" present the copy
        // becomes "a.~3~".
        if (stat(backup, &st) != 0) break;
    }
    if (n > 9999) return false;
    FILE *from = fopen(path, "rb");
    if (!from) return false;
    // The backup is a new name: never a link that is there already.
    int fd = open(backup, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    FILE *to = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!to) {
        // fdopen takes over the descriptor only when it succeeds, so after a failure it is still
        // ours to close.
        if (fd >= 0) close(fd);
        fclose(from);
        return false;
    }
    // Static to keep 64 KB off the stack. The calls share it, so two backups must not run at the
    // same time.
    static unsigned char block[65536];
    bool ok = true;
    size_t got;
    while ((got = fread(block, 1, sizeof block, from)) > 0) {
        if (fwrite(block, 1, got, to) != got) {
            ok = false;
            break;
        }
    }
    if (ferror(from)) ok = false;
    fclose(from);
    if (fclose(to) != 0) ok = false;
    // False makes open_path give up before it touches the original, so a file is overwritten only
    // after its backup was fully written.
    return ok;
}

// Where a replacing write of path goes: the path itself, or the file a
// symbolic link names (so that the link stays a link). False when the target
// is not a regular file or a name not there yet: such targets are written in
// place. Without follow, a link is itself replaced by the new file.
static bool replace_target(const char *path, char **target, bool follow) {
    // lstat describes the link itself, which is what tells a link from the file it names. On
    // success *target is allocated memory, and replace_open or in_place_open takes it over.
    struct stat st;
    if (lstat(path, &st) != 0) {
        // A name that doesn't exist yet is a fine target; any other error means nothing is known
        // about it.
        if (errno != ENOENT) return false;
        *target = strdup(path);
        return *target != nullptr;
    }
    if (S_ISREG(st.st_mode) || (!follow && S_ISLNK(st.st_mode))) {
        *target = strdup(path);
        return *target != nullptr;
    }
    if (!S_ISLNK(st.st_mode)) return false;
    // Follows the whole chain of links to the final file and allocates the result. It fails for a
    // link to nothing, and the caller then opens the path directly.
    char *resolved = realpath(path, nullptr);
    if (!resolved) return false;
    if (stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) {
        free(resolved);
        return false;
    }
    *target = resolved;
    return true;
}

// Opens the new file beside target that the close renames over it. It keeps
// the old file's permissions; a new file gets the usual ones.
static FILE *replace_open(Stream *stream, char *target) {
    // The 32 spare bytes hold ".tmp-", a process number of up to 20 characters and the terminator.
    // Keeping the temporary file in the target's folder keeps both on one file system, which
    // rename needs.
    size_t size = strlen(target) + 32;
    char *temp = static_cast<char *>(malloc(size));
    if (!temp) {
        free(target);
        return nullptr;
    }
    snprintf(temp, size, "%s.tmp-%ld", target, long(getpid()));
    int fd = -1;
    // Two tries: if the name is taken, the first removes what is there and the second creates it.
    // O_EXCL makes sure that the file opened is a new one.
    for (int attempt = 0; attempt < 2 && fd < 0; attempt++) {
        fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // One left by an earlier run that was killed: it held nothing of value.
        if (fd < 0 && errno == EEXIST) unlink(temp);
    }
    FILE *file = nullptr;
    if (fd >= 0) {
        struct stat st;
        // Set on the open descriptor before any content is written. The mask keeps the permission
        // bits together with the set-id and sticky bits.
        if (lstat(target, &st) == 0 && S_ISREG(st.st_mode)) fchmod(fd, st.st_mode & 07777);
        file = fdopen(fd, "wb");
        if (!file) {
            close(fd);
            unlink(temp);
        }
    }
    if (!file) {
        free(temp);
        free(target);
        return nullptr;
    }
    // From here the stream owns both strings, and replace_finish frees them. On the failure paths
    // above they are freed here, target included, so the caller must not free it again.
    stream->temp_path = temp;
    stream->replace_path = target;
    stream->write_failed = 0;
    return file;
}

// Opens target for a write in place: a new file under the name itself, made
// after whatever the name held (an old file, or a link, which is removed and
// never written through) is gone, so that a reader of the old file keeps it.
// It keeps the old file's permissions; a new file gets the usual ones.
static FILE *in_place_open(char *target) {
    // Takes over target and frees it on every path. It sets no temp_path, so the close has nothing
    // to rename for this file.
    struct stat st;
    mode_t keep = 0;
    bool had = lstat(target, &st) == 0;
    if (had && S_ISREG(st.st_mode)) keep = st.st_mode & 07777;
    // The name has to be empty first, because O_EXCL refuses to open one that exists.
    if (had) unlink(target);
    int fd = open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    free(target);
    if (fd < 0) return nullptr;
    // keep is 0 when there was no regular file before, and the mode given to open, less the umask,
    // then stands.
    if (keep) fchmod(fd, keep);
    FILE *file = fdopen(fd, "wb");
    if (!file) close(fd);
    return file;
}

// An optional hook, called with the path and the full mode, marks included, before anything is
// opened. Null switches it off.
void (*stream_open_path_watch)(const char *path, const char *mode) = nullptr;

static int open_path(Stream *stream, const char *path, const char *mode, bool follow) {
    if (!stream || !path || !mode) return 0;
    if (stream_open_path_watch) stream_open_path_watch(path, mode);
    // A mode may start with "=" for a write in place and then "~" for a numbered backup, in that
    // order: "=~wb" backs up and then writes in place. What is left is an ordinary fopen mode.
    bool in_place = mode[0] == '=';
    if (in_place) mode++;
    if (mode[0] == '~') {
        mode++;
        if (!make_numbered_backup(path)) return 0;
    }
    bool reads = stream_mode_reads(mode);
    if (!reads) stream_make_parent_folders(path);
    char *target = nullptr;
    // Only a plain "w" mode can replace the file, since it discards the old content anyway. Modes
    // such as "ab", "r+b" and "w+b" go on to open_file below.
    bool replaces = mode[0] == 'w' && !strchr(mode, '+');
    if (!follow && !reads) {
        // Only a new file renamed into place: a link, a device or a pipe is never written through.
        struct stat st;
        if (!replaces || (lstat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))) return 0;
    }
    // When replace_target says no, as for a device or a pipe, control falls through to the
    // ordinary open. Otherwise target has been taken over by the open call, whether that worked or
    // not.
    if (replaces && replace_target(path, &target, follow)) {
        FILE *file = in_place ? in_place_open(target) : replace_open(stream, target);
        if (!file) return 0;
        return stream_attach(stream, file, 0, stream_unbounded, 0);
    }
    int gzip = 0;
    FILE *file = open_file(path, mode);
    // A missing file is looked for again with ".gz" added and is then read through the inflater,
    // so callers name "a.txt" whichever of the two is there. A plain file wins over a compressed
    // one.
    if (!file && reads) {
        size_t length = strlen(path);
        // The 4 bytes are ".gz" and its terminator, copied together below.
        if (length + 4 < 1024) {
            char gz[1024];
            memcpy(gz, path, length);
            memcpy(gz + length, ".gz", 4);
            file = open_file(gz, mode);
            gzip = 1;
        }
    }
    if (!file) return 0;
    return stream_attach(stream, file, 0, stream_unbounded, gzip);
}

int stream_open_path(Stream *stream, const char *path, const char *mode) { return open_path(stream, path, mode, true); }

// Makes or passes every folder of path after its first `from` characters;
// false at one that is not a real folder (a link to one included).
static bool real_folders_along(const char *path, size_t from) {
    // Walks the path folder by folder with lstat, so a link is seen as a link. For "data/maps/x"
    // with from 5, "data" is made as an ordinary parent, "data/maps" is checked or made, and "x"
    // is left alone because no slash follows it.
    size_t length = strlen(path);
    if (length + 1 > 1024 || from > length) return false;
    char buffer[1024];
    // The trusted folder itself is made as any path's folders are.
    memcpy(buffer, path, from);
    buffer[from] = 0;
    stream_make_parent_folders(buffer);
    memcpy(buffer, path, length + 1);
    for (size_t i = from; i < length; i++) {
        if (buffer[i] != '/' || i == 0 || buffer[i - 1] == '/') continue;
        buffer[i] = 0;
        struct stat st;
        if (lstat(buffer, &st) != 0) {
            // EEXIST is accepted because another process may have made the name since the lstat.
            // The second lstat then checks what is really there, which may not be a folder.
            if (errno != ENOENT || (mkdir(buffer, 0755) != 0 && errno != EEXIST)) return false;
            if (lstat(buffer, &st) != 0) return false;
        }
        if (!S_ISDIR(st.st_mode)) return false;
        // Puts the slash back so that the next round tests the longer path.
        buffer[i] = '/';
    }
    return true;
}

int stream_open_path_below(Stream *stream, const char *path, size_t folder_length, const char *mode) {
    if (!stream || !path || !mode) return 0;
    // Only writing modes walk the folders; a read makes none and goes straight to open_path. A
    // leading "~" is stepped over so that the mode behind it is judged.
    if (!stream_mode_reads(mode[0] == '~' ? mode + 1 : mode) && !real_folders_along(path, folder_length)) return 0;
    return open_path(stream, path, mode, false);
}

int stream_open_path_folders_are_real(const char *path, size_t folder_length) {
    return real_folders_along(path, folder_length);
}

// Takes over file, which must already stand at the entry's first byte, since nothing here seeks to
// offset. The offset is kept for stream_seek, and length limits what the reads hand out.
int stream_attach(Stream *stream, FILE *file, uint32_t offset, uint32_t length, int gzip) {
    stream->file = file;
    stream->entry_offset = offset;
    stream->entry_length = length;
    stream->delivered = 0;
    // -1 stands for no byte, because 0 is a real one.
    stream->pushed_back = -1;
    stream->gzip = gzip;
    if (gzip && !stream_gzip_begin(stream)) {
        // A bad gzip header closes the file too, so after a 0 the caller has nothing left to
        // close.
        stream_close(stream);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// gzip members
// ---------------------------------------------------------------------------

int stream_gzip_begin(Stream *stream) {
    // The entry's length counts compressed bytes here, so it moves to compressed_length.
    // entry_length then becomes unbounded, as the unpacked size isn't known, and delivered counts
    // unpacked bytes from now on.
    stream->compressed_length = stream->entry_length;
    stream->compressed_read = 0;
    stream->ended = 0;
    memset(&stream->inflate, 0, sizeof stream->inflate);
    stream->entry_length = stream_unbounded;
    // The bytes from read_pointer up to next_out are unpacked but not yet handed out; both at the
    // start of the window means none.
    stream->read_pointer = stream->window;
    stream->inflate.next_out = stream->window;
    stream->inflate.avail_out = stream_window_size;

    // The whole header is parsed from this first block, and what follows it in the block becomes
    // the inflater's first input.
    size_t want = stream->compressed_length < stream_input_size ? stream->compressed_length : stream_input_size;
    size_t have = fread(stream->input, 1, want, stream->file);
    stream->compressed_read = static_cast<uint32_t>(have);
    const unsigned char *in = stream->input;
    size_t at = 0;

    // The two gzip marker bytes and method 8, deflate; anything else is refused.
    if (have < 3 || in[0] != 0x1f || in[1] != 0x8b || in[2] != 8) return 0;
    at = 3;
    if (at >= have) return 0;
    unsigned flags = in[at++];
    // The top three flag bits are reserved, and a set one would mean fields that this parser can't
    // step over.
    if (flags & 0xe0) return 0;
    at += 6;  // time, extra flags, system
    // Keeps at within have, so that the later have - at can't wrap around.
    if (at > have) at = have;
    if (flags & 0x04) {
        if (at + 2 > have) return 0;
        // The extra field's length is stored low byte first: 04 01 means 260 bytes to skip.
        size_t extra = in[at] | (static_cast<size_t>(in[at + 1]) << 8);
        at += 2;
        if (at + extra > have) return 0;
        at += extra;
    }
    if (flags & 0x08) {
        // Steps over the stored file name and its zero byte. If the block ends first, at stops at
        // have and the inflater starts with no input.
        while (at < have && in[at++] != 0) {
        }
    }
    if (flags & 0x10) {
        while (at < have && in[at++] != 0) {
        }
    }
    if (flags & 0x02) {
        // The two bytes of the header checksum are passed over and not compared.
        if (at + 2 > have) return 0;
        at += 2;
    }
    stream->inflate.next_in = stream->input + at;
    stream->inflate.avail_in = static_cast<uInt>(have - at);
    // Negative window bits ask zlib for raw deflate data, because the gzip header has been read
    // here. zlib therefore checks no trailer either.
    if (inflateInit2(&stream->inflate, -15) != Z_OK) return 0;
    stream->inflate_live = 1;
    return 1;
}

size_t stream_inflate_read(Stream *stream, void *buffer, size_t count) {
    unsigned char *out = static_cast<unsigned char *>(buffer);
    size_t done = 0;
    z_stream *z = &stream->inflate;
    if (!stream->inflate_live) return 0;
    for (;;) {
        // Hands out what is already unpacked before inflating more, so many small reads share one
        // filling of the window.
        size_t ready = static_cast<size_t>(z->next_out - stream->read_pointer);
        size_t take = count - done < ready ? count - done : ready;
        memcpy(out + done, stream->read_pointer, take);
        stream->read_pointer += take;
        done += take;
        if (done == count || stream->ended) return done;
        // Reaching this line means that the request took every ready byte, so the full window can
        // start again from its beginning without losing any.
        if (z->avail_out == 0) {
            stream->read_pointer = stream->window;
            z->next_out = stream->window;
            z->avail_out = stream_window_size;
        }
        int result;
        bool starved = false;
        for (;;) {
            if (z->avail_in == 0) {
                // What is left of the compressed entry bounds the read, so a member inside a
                // larger file never pulls in the bytes of its neighbour.
                uint32_t left = stream->compressed_length - stream->compressed_read;
                size_t want = left < stream_input_size ? left : stream_input_size;
                size_t got = want ? fread(stream->input, 1, want, stream->file) : 0;
                stream->compressed_read += static_cast<uint32_t>(got);
                z->next_in = stream->input;
                z->avail_in = static_cast<uInt>(got);
                // No input is left, but inflate is still called, since it may hold output that
                // didn't fit the window before.
                if (got == 0) starved = true;
            }
            result = inflate(z, Z_NO_FLUSH);
            if (result == Z_STREAM_END) {
                stream->ended = 1;
                break;
            }
            // Goes on until the window is full, so the copying above works on large pieces.
            if (result != Z_OK || z->avail_out == 0) break;
        }
        // A damaged member, or one cut short, ends where inflation stops.
        if (result != Z_OK && result != Z_STREAM_END) stream->ended = 1;
        // Without input and with room still in the window, nothing more can come. With a full
        // window there may be more, so the outer loop goes round once again.
        if (starved && z->avail_out > 0) stream->ended = 1;
    }
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// The byte rule behind every read: the pushed-back byte first, then the
// member or the file while the entry has bytes left.
static int stream_take(Stream *stream, bool peek) {
    // The pushed-back byte was counted in delivered when it was peeked, so it is returned without
    // counting it again or testing the entry's end.
    if (stream->pushed_back >= 0) {
        int byte = stream->pushed_back;
        if (!peek) stream->pushed_back = -1;
        return byte;
    }
    int byte = -1;
    if (stream->delivered >= stream->entry_length) {
    } else if (stream->gzip) {
        unsigned char c;
        if (stream_inflate_read(stream, &c, 1) == 1) byte = c;
    } else if (stream->file) {
        // A stream belongs to one thread: the byte comes without the FILE lock.
        int c = getc_unlocked(stream->file);
        if (c != EOF) byte = c;
    }
    if (byte >= 0) stream->delivered++;
    // At the end byte is -1, which also means nothing pushed back, so a peek at the end leaves no
    // trace and the next call looks again.
    if (peek) stream->pushed_back = byte;
    return byte;
}

int stream_getc(Stream *stream) { return stream_take(stream, false); }

void stream_limit_length(Stream *stream, uint32_t length) {
    // Can only shorten the entry. The length counts from the entry's start, bytes already
    // delivered included, and for a gzip member it counts unpacked bytes.
    if (stream && stream->entry_length > length) stream->entry_length = length;
}

int stream_peekc(Stream *stream) { return stream_take(stream, true); }

char *stream_gets(Stream *stream, char *buffer, size_t size) {
    if (!buffer || size == 0) return nullptr;
    size_t stored = 0;
    // A buffer of one byte has room for the terminator alone: it gets an empty string and nothing
    // is read. Otherwise null means that the input had ended before the first byte.
    bool any = size == 1;
    while (stored + 1 < size) {
        int c = stream_getc(stream);
        if (c < 0) break;
        any = true;
        // The newline is stored with the line. A line longer than the buffer comes back in pieces
        // over several calls.
        buffer[stored++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[stored] = 0;
    return any ? buffer : nullptr;
}

char *stream_gets_whole(Stream *stream, char *buffer, size_t size) {
    // Unlike stream_gets, drops a line that doesn't fit and tries the next one, so a caller never
    // takes the tail of a long line for a line of its own.
    if (!buffer || size < 2) return nullptr;
    for (;;) {
        size_t stored = 0;
        bool any = false, too_long = false;
        int c;
        while ((c = stream_getc(stream)) >= 0) {
            any = true;
            bool room = stored + 1 < size;
            if (room) buffer[stored++] = static_cast<char>(c);
            // Tested before too_long is set, so a line that fills the buffer is kept without its
            // newline. With size 4, "abc" fits and "abcd" is skipped.
            if (c == '\n') break;
            if (!room) too_long = true;
        }
        if (!any) return nullptr;
        if (!too_long) {
            buffer[stored] = 0;
            return buffer;
        }
        // The input ended inside a line that was too long, so there is no next one to try.
        if (c < 0) return nullptr;
    }
}

size_t stream_read(Stream *stream, void *buffer, size_t count) {
    unsigned char *out = static_cast<unsigned char *>(buffer);
    size_t stored = 0;
    if (count == 0) return 0;
    // A peeked byte comes first, or the scanner's last look ahead would be lost to the block read.
    // It is in delivered already and so is not part of left.
    if (stream->pushed_back >= 0) {
        out[stored++] = static_cast<unsigned char>(stream->pushed_back);
        stream->pushed_back = -1;
    }
    // stream_limit_length may have put the end before the current place; the test keeps the
    // subtraction from wrapping to a huge count.
    size_t left = stream->entry_length > stream->delivered ? stream->entry_length - stream->delivered : 0;
    size_t want = count - stored < left ? count - stored : left;
    size_t got = 0;
    if (want > 0) {
        if (stream->gzip)
            got = stream_inflate_read(stream, out + stored, want);
        else if (stream->file)
            got = fread(out + stored, 1, want, stream->file);
    }
    stream->delivered += static_cast<uint32_t>(got);
    return stored + got;
}

int stream_seek(Stream *stream, uint32_t offset) {
    // Offsets count from the entry's start and must lie before its end, so seeking to the very end
    // gives 0. A gzip member can't be entered in the middle.
    if (stream->gzip || offset >= stream->entry_length || !stream->file) return 0;
    stream->pushed_back = -1;
    stream->delivered = offset;
    return fseeko(stream->file, static_cast<off_t>(stream->entry_offset) + offset, SEEK_SET) == 0;
}

int stream_read_int(Stream *stream) {
    int value;
    // Failure returns the smallest int, so a file that really holds -2147483648 looks the same as
    // one without a number.
    if (stream_scanf(stream, "%d", &value) != 1) return static_cast<int>(0x80000000u);
    return value;
}

void stream_skip_comments(Stream *stream) {
    for (;;) {
        int consumed = 0;
        // Skips blanks, a "#" and the rest of its line. %n is reached only when all of that
        // matched, so consumed staying 0 shows that no comment was there. The newline is left for
        // the blank at the head of the next round, and blanks before ordinary text are used up
        // too.
        stream_scanf(stream, " #%*[^\n]%n", &consumed);
        if (consumed <= 0) return;
    }
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

// A failed write also fails the file it belongs to (stream_close).
int stream_putc(Stream *stream, int byte) {
    if (fputc(byte, stream->file) != EOF) return 1;
    stream->write_failed = 1;
    return 0;
}

int stream_puts(Stream *stream, const char *text) {
    int result = fputs(text, stream->file);
    if (result < 0) stream->write_failed = 1;
    return result;
}

size_t stream_write(Stream *stream, const void *bytes, size_t count) {
    if (count == 0) return 0;
    size_t written = fwrite(bytes, 1, count, stream->file);
    if (written != count) stream->write_failed = 1;
    return written;
}

int stream_vprintf(Stream *stream, const char *format, va_list args) {
    int result = vfprintf(stream->file, format, args);
    if (result < 0) stream->write_failed = 1;
    return result;
}

int stream_printf(Stream *stream, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int result = stream_vprintf(stream, format, args);
    va_end(args);
    return result;
}

// A failed flush sets the FILE's own error flag, which replace_finish tests, so write_failed isn't
// needed here.
int stream_flush(Stream *stream) { return fflush(stream->file); }

// ---------------------------------------------------------------------------
// The scanner
// ---------------------------------------------------------------------------

static bool is_space(int c) {
    // Doesn't depend on the locale, and is false for the -1 of stream_peekc at the end, which is
    // what stops the loops that skip blanks.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static bool is_digit(int c) { return c >= '0' && c <= '9'; }

static int digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // Larger than any base in use, so a character that is no digit fails the test against the base
    // and ends the number.
    return 99;
}

// Reads an optional sign and digits, looking one byte ahead and leaving the first byte that
// doesn't belong. Bytes already taken are not given back on failure. Base 0 picks the base from
// the prefix: "12" is decimal, "012" octal (10) and "0x12" hexadecimal (18). The sign and the
// prefix use up width too.
int stream_scan_integer(Stream *stream, int base, long width, int32_t *value) {
    bool negative = false;
    int digits = 0;
    int c = stream_peekc(stream);
    if (c == '-' || c == '+') {
        negative = c == '-';
        stream_getc(stream);
        width--;
    }
    if (base == 0) {
        c = stream_peekc(stream);
        if (c >= '1' && c <= '9') {
            base = 10;
        } else if (c == '0') {
            stream_getc(stream);
            width--;
            // A lone "0" is a whole number, so the zero counts as a digit. After "0x" the count
            // starts again, and without a hexadecimal digit the read fails.
            digits = 1;
            base = 8;
            c = stream_peekc(stream);
            if (c == 'x' || c == 'X') {
                stream_getc(stream);
                width--;
                digits = 0;
                base = 16;
            }
        } else {
            return 0;
        }
    }
    uint32_t result = 0;
    while (width > 0) {
        c = stream_peekc(stream);
        if (c < 0) break;
        int v = digit_value(c);
        if (v >= base) break;
        // Unsigned arithmetic, so a long number wraps instead of overflowing: 4294967295 is stored
        // as -1.
        result = result * static_cast<uint32_t>(base) + static_cast<uint32_t>(v);
        stream_getc(stream);
        width--;
        digits++;
    }
    if (digits == 0) return 0;
    if (negative) result = 0u - result;
    *value = static_cast<int32_t>(result);
    return 1;
}

// 10^(2^k) for k = 0..12.
static const long double powers_of_ten[] = {1e1L,   1e2L,   1e4L,   1e8L,    1e16L,   1e32L,  1e64L,
                                            1e128L, 1e256L, 1e512L, 1e1024L, 1e2048L, 1e4096L};

// 10^27: more digits than the extended mantissa keeps.
static const long double mantissa_full = 1e27L;

// The number rule of %f. Returns 1 and the value, or 0 for a matching failure.
static int scan_number(Stream *stream, long double *value) {
    bool negative = false;
    int c = stream_peekc(stream);
    if (c == '-' || c == '+') {
        negative = c == '-';
        stream_getc(stream);
    }
    long double mantissa = 0;
    int64_t scale = 0;
    bool digit_seen = false, point_seen = false;
    for (;;) {
        c = stream_peekc(stream);
        if (is_digit(c)) {
            // Past twenty-odd digits the mantissa holds all it can: later digits
            // before the point only scale it, so a long number never overflows
            // the mantissa into infinity (which times a tiny scale is NaN).
            if (mantissa < mantissa_full) {
                // Digits gather in the mantissa and scale remembers where the point was: "12.5"
                // becomes 125 with scale -1. Zeros after the point count in the same way.
                mantissa = mantissa * 10 + (c - '0');
                if (point_seen) scale--;
            } else if (!point_seen) {
                scale++;
            }
            digit_seen = true;
        } else if (c == '.' && !point_seen) {
            point_seen = true;
        } else {
            break;
        }
        stream_getc(stream);
    }
    if (c == 'e' || c == 'E') {
        // The "e" is taken before it is known whether digits follow, since only one byte can be
        // pushed back. "1e" therefore reads as 1 with the "e" gone.
        stream_getc(stream);
        bool exponent_negative = false;
        c = stream_peekc(stream);
        if (c == '-' || c == '+') {
            exponent_negative = c == '-';
            stream_getc(stream);
        }
        uint32_t exponent = 0;
        while (is_digit(c = stream_peekc(stream))) {
            exponent = exponent * 10 + static_cast<uint32_t>(c - '0');
            stream_getc(stream);
        }
        int64_t e = static_cast<int32_t>(exponent);
        scale += exponent_negative ? -e : e;
    }
    // A point alone is enough and reads as 0; only input with neither a digit nor a point fails.
    if (!digit_seen && !point_seen) return 0;
    // Past 10^5000 every result is 0 or infinite already; the cap keeps the
    // loop short on absurd exponents.
    uint64_t magnitude = static_cast<uint64_t>(scale < 0 ? -scale : scale);
    if (magnitude > 5000) magnitude = 5000;
    long double power = 1;
    for (uint64_t n = magnitude / 4096; n > 0; n--) power *= powers_of_ten[12];
    unsigned rest = static_cast<unsigned>(magnitude % 4096);
    // Builds the power from the bits of rest, so at most twelve multiplications are needed: 13 is
    // 8 + 4 + 1 and gives 1e8 * 1e4 * 1e1.
    for (int k = 11; k >= 0; k--) {
        if (rest & (1u << k)) power *= powers_of_ten[k];
    }
    long double result = 0;
    // Zero is kept out of the multiplication, because zero times a power that reached infinity
    // would be NaN.
    if (mantissa != 0) result = scale >= 0 ? mantissa * power : mantissa * (1 / power);
    *value = negative ? -result : result;
    return 1;
}

static bool is_integer_kind(ScanArg::Kind kind) {
    return kind == ScanArg::kind_int || kind == ScanArg::kind_unsigned || kind == ScanArg::kind_short ||
           kind == ScanArg::kind_unsigned_short || kind == ScanArg::kind_long;
}

static bool is_real_kind(ScanArg::Kind kind) {
    return kind == ScanArg::kind_float || kind == ScanArg::kind_double || kind == ScanArg::kind_long_double;
}

// Stores an integer; "h" narrows it to 16 bits first, as a short would hold it.
static void store_integer(const ScanArg &arg, int32_t value, bool half) {
    // The narrowing happens whatever the destination's type is: 70000 read with "%hd" stores 4464,
    // even into an int.
    if (half) value = static_cast<int16_t>(value);
    switch (arg.kind) {
    case ScanArg::kind_int: *static_cast<int *>(arg.target) = value; break;
    case ScanArg::kind_unsigned: *static_cast<unsigned *>(arg.target) = static_cast<unsigned>(value); break;
    case ScanArg::kind_short: *static_cast<short *>(arg.target) = static_cast<short>(value); break;
    case ScanArg::kind_unsigned_short:
        *static_cast<unsigned short *>(arg.target) = static_cast<unsigned short>(value);
        break;
    case ScanArg::kind_long: *static_cast<long *>(arg.target) = value; break;
    default: break;
    }
}

// Stores a number rounded to its destination; false (nothing stored) when it
// does not fit there as a finite value, so no loader ever takes an infinity.
static bool store_real(const ScanArg &arg, long double value) {
    switch (arg.kind) {
    case ScanArg::kind_float: {
        // The range is tested on the wide value, because converting one outside float's range is
        // undefined.
        if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) return false;
        float f = static_cast<float>(value);
        if (!std::isfinite(f)) return false;  // rounds up past the largest float
        *static_cast<float *>(arg.target) = f;
        return true;
    }
    case ScanArg::kind_double: {
        if (!std::isfinite(value) || std::fabs(value) > DBL_MAX) return false;
        double d = static_cast<double>(value);
        if (!std::isfinite(d)) return false;
        *static_cast<double *>(arg.target) = d;
        return true;
    }
    case ScanArg::kind_long_double:
        if (!std::isfinite(value)) return false;
        *static_cast<long double *>(arg.target) = value;
        return true;
    default: return false;
    }
}

// Walks a set after its "[" (and "^"): returns whether c is a member and
// leaves *end at the closing "]" or at the format's end.
static bool set_has(const char *set, int c, const char **end) {
    bool member = false;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(set);
    const unsigned char *first = p;
    // A "]" right after the opening is an ordinary member, so "[]a]" takes "]" and "a".
    while (*p && (*p != ']' || p == first)) {
        // A "-" makes a range only with a character on both sides. In "[a-z_-]" the last one
        // stands before the closing "]" and is a member itself.
        if (p[1] == '-' && p[2] && p[2] != ']') {
            // The range's first character is a member in its own right, so a
            // reversed range like "z-a" still takes "z".
            if (c == p[0] || (c >= p[0] && c <= p[2])) member = true;
            p += 3;
        } else {
            if (c == p[0]) member = true;
            p++;
        }
    }
    if (end) *end = reinterpret_cast<const char *>(p);
    return member;
}

static uint32_t stream_position(const Stream *stream) {
    // A peeked byte is counted in delivered but not yet used, so it is taken off again.
    return stream->delivered - (stream->pushed_back >= 0 ? 1 : 0);
}

// Walks the format, storing each conversion through the next typed argument, and returns how many
// were stored. It stops with that count at the first conversion that fails or whose argument is
// missing, null or of the wrong kind. Literal text that doesn't match returns -1, even after
// values were stored. Blanks in the format match any run of blanks, including none.
int stream_scan_args(Stream *stream, const char *format, const ScanArg *args, size_t arg_count) {
    const long unlimited = 1000000;
    int count = 0;
    size_t next_arg = 0;
    uint32_t origin = stream_position(stream);
    const char *f = format;
    // Input that ends where a conversion needs it: the count, or -1 before any.
    auto input_end = [&]() { return count ? count : -1; };

    while (*f) {
        unsigned char fc = static_cast<unsigned char>(*f);
        if (is_space(fc)) {
            while (is_space(stream_peekc(stream))) stream_getc(stream);
            f++;
            continue;
        }
        if (fc != '%') {
            int c = stream_peekc(stream);
            if (c != fc) return -1;
            // Taken only after it matched, so a byte that differs stays in the stream for the next
            // read.
            stream_getc(stream);
            f++;
            continue;
        }
        f++;
        long width = 0;
        bool suppress = false, half = false;
        int longs = 0;
        for (;; f++) {
            if (is_digit(*f)) {
                width = width * 10 + (*f - '0');
                // Capping at every digit keeps an absurdly long width from overflowing.
                if (width > unlimited) width = unlimited;
            } else if (*f == '*') {
                suppress = true;
            } else if (*f == 'h') {
                half = true;
            } else if (*f == 'l') {
                longs++;
            } else if (*f == 'L' || *f == 'q') {
                longs = 2;
            } else {
                break;
            }
        }
        (void)longs;  // the destination's own type decides the stored width
        char conversion = *f;
        if (!conversion) return count;
        f++;
        bool has_width = width > 0;
        // An absent width and a width of 0 both mean the limit of a million characters.
        if (!has_width) width = unlimited;

        const ScanArg *arg = nullptr;
        // A suppressed conversion reads its input but uses no argument and isn't counted.
        bool needs_arg = !suppress && conversion != '%';
        if (needs_arg) {
            if (next_arg >= arg_count) return count;
            arg = &args[next_arg];
            if (!arg->target) return count;
        }

        switch (conversion) {
        case 'd': case 'i': case 'o': case 'x': case 'X': {
            if (arg && !is_integer_kind(arg->kind)) return count;
            while (is_space(stream_peekc(stream))) stream_getc(stream);
            if (stream_peekc(stream) < 0) return input_end();
            int base = conversion == 'd' ? 10 : conversion == 'i' ? 0 : conversion == 'o' ? 8 : 16;
            int32_t value;
            if (!stream_scan_integer(stream, base, width, &value)) return count;
            if (arg) {
                store_integer(*arg, value, half);
                next_arg++;
                count++;
            }
            break;
        }
        case 'f': {
            if (arg && !is_real_kind(arg->kind)) return count;
            while (is_space(stream_peekc(stream))) stream_getc(stream);
            if (stream_peekc(stream) < 0) return input_end();
            long double value;
            if (!scan_number(stream, &value)) return count;
            // A number too large for its destination is no number: the read
            // fails there, like one without digits.
            if (!std::isfinite(value)) return count;
            if (arg) {
                if (!store_real(*arg, value)) return count;
                next_arg++;
                count++;
            }
            break;
        }
        case 's': {
            if (arg && arg->kind != ScanArg::kind_text) return count;
            while (is_space(stream_peekc(stream))) stream_getc(stream);
            if (stream_peekc(stream) < 0) return input_end();
            char *out = arg ? static_cast<char *>(arg->target) : nullptr;
            // One byte is kept for the terminator. A longer word is still read to its end and the
            // excess dropped, so the next conversion doesn't start inside it.
            size_t room = arg && arg->capacity ? arg->capacity - 1 : 0;
            size_t stored = 0;
            for (long taken = 0; taken < width; taken++) {
                int c = stream_peekc(stream);
                if (c < 0 || is_space(c)) break;
                stream_getc(stream);
                if (out && stored < room) out[stored++] = static_cast<char>(c);
            }
            if (arg) {
                if (arg->capacity) out[stored] = 0;
                next_arg++;
                count++;
            }
            break;
        }
        case 'c': {
            if (arg && arg->kind != ScanArg::kind_text) return count;
            // Takes exactly this many bytes, blanks included, one without a width, and adds no
            // terminator. If the input ends early the conversion isn't counted, though the bytes
            // read so far are already in the target.
            long want = has_width ? width : 1;
            char *out = arg ? static_cast<char *>(arg->target) : nullptr;
            size_t room = arg ? arg->capacity : 0;
            size_t stored = 0;
            for (long taken = 0; taken < want; taken++) {
                int c = stream_getc(stream);
                if (c < 0) return input_end();
                if (out && stored < room) out[stored++] = static_cast<char>(c);
            }
            if (arg) {
                next_arg++;
                count++;
            }
            break;
        }
        case '[': {
            if (arg && arg->kind != ScanArg::kind_text) return count;
            bool negated = *f == '^';
            if (negated) f++;
            const char *set = f;
            const char *end = nullptr;
            // A first walk with a character that no set contains, just to find the closing "]".
            set_has(set, -2, &end);
            int c = stream_peekc(stream);
            if (c < 0) return input_end();
            char *out = arg ? static_cast<char *>(arg->target) : nullptr;
            size_t room = arg && arg->capacity ? arg->capacity - 1 : 0;
            size_t stored = 0;
            long taken = 0;
            while (taken < width) {
                c = stream_peekc(stream);
                // Stops when membership equals negated: for "%[^\n]" the newline is in the set and
                // negated is true, so the text ends there.
                if (c < 0 || set_has(set, c, nullptr) == negated) break;
                stream_getc(stream);
                taken++;
                if (out && stored < room) out[stored++] = static_cast<char>(c);
            }
            // A set has to match at least one character; otherwise nothing is stored, and the
            // target isn't even terminated.
            if (taken == 0) return count;
            if (arg) {
                if (arg->capacity) out[stored] = 0;
                next_arg++;
                count++;
            }
            if (!*end) return count;
            f = end + 1;
            break;
        }
        case 'n': {
            if (arg) {
                if (!is_integer_kind(arg->kind)) return count;
                // Stores how many bytes this call has used so far, without a byte that was only
                // peeked. It takes an argument but doesn't raise the returned count.
                store_integer(*arg, static_cast<int32_t>(stream_position(stream) - origin), half);
                next_arg++;
            }
            break;
        }
        case '%': {
            int c = stream_peekc(stream);
            if (c != '%') return -1;
            stream_getc(stream);
            break;
        }
        default:
            return count;
        }
    }
    return count;
}
