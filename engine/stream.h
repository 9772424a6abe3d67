// The one file handle of the game: a plain file, an entry of a ".saf" archive
// or a gzip member inflated on the fly. Reads keep a one-byte lookahead (the
// pushed-back byte) that every read call honours. Writing goes to plain files.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <zlib.h>

const uint32_t stream_unbounded = 0x7fffffff;  // entry length of plain files and started gzip members
const size_t stream_input_size = 16384;
const size_t stream_window_size = 1024;

struct Stream {
    FILE *file;
    uint32_t entry_offset;       // first byte of the entry in the file
    uint32_t entry_length;       // bytes that may be delivered
    uint32_t delivered;          // bytes handed out since the open or the last seek
    int32_t pushed_back;         // -1 for none, else 0..255
    int gzip;
    uint32_t compressed_length;  // compressed bytes that may be read
    uint32_t compressed_read;
    int ended;                   // set once the deflate data has ended
    z_stream inflate;
    int inflate_live;            // inflateInit2 succeeded and inflateEnd is owed
    unsigned char input[stream_input_size];
    unsigned char window[stream_window_size];
    unsigned char *read_pointer;  // next inflated byte to hand out
    // A file being replaced: the bytes go to temp_path beside replace_path,
    // which the close renames over it (see stream_close).
    char *replace_path;
    char *temp_path;
    int write_failed;  // set by stream_fail or a failed write; the close then discards
};

// Opens a name: a plain path, or with a leading "@" a data name looked up in
// the data folders and the data-file index. Mode "rb" or "wb", or
// stream_mode_in_place. Returns null when the name cannot be opened or the
// record cannot be allocated.
Stream *stream_new(const char *name, const char *mode);
// Ends inflation, closes the file and frees the record; null is ignored.
void stream_delete(Stream *stream);

// Creates every folder along a path (each prefix that ends before a "/"),
// passing over runs of "/"; a path of 1024 characters or more is left alone.
void stream_make_parent_folders(const char *path);
// "wb" written in place: the bytes go to the file under its own name as
// they are written, so that a file that grows while the game runs (a demo,
// an audio recording) keeps what was flushed when the game dies. The open
// makes a new file after removing whatever the name held: a link there is
// replaced, never written through, and a reader of the old file keeps it.
const char *const stream_mode_in_place = "=wb";

// Closes the file but keeps the record; returns 0, or EOF when the close
// failed. A file opened "wb" (or "~wb") on a regular file, or on a name not
// there yet, is replaced whole: its bytes go to "<path>.tmp-<pid>" beside it,
// and only a close after which every byte is written, flushed, synced and
// closed renames that over the path. Any failure (a full disk, a failed
// write, stream_fail) removes the new file instead and leaves the old one as
// it was, and the close answers EOF. Other targets (a device, a pipe), and
// files opened stream_mode_in_place, are written in place.
int stream_close(Stream *stream);
// Marks a write as failed: the close discards what was written. For savers
// that find their own fault part-way (a PNG error, a short count).
void stream_fail(Stream *stream);
// Sees every path the streams open, before it is opened (an archive's entries
// as their archive); null unless a test or fuzz target watches that data
// files never reach outside the data folders.
extern void (*stream_open_path_watch)(const char *path, const char *mode);
// The two steps behind stream_new, on a zeroed record.
int stream_open(Stream *stream, const char *name, const char *mode);
int stream_open_path(Stream *stream, const char *path, const char *mode);
// stream_open_path for a path inside a trusted folder (its first
// folder_length characters): a write makes or passes only real folders after
// them and never writes through a link, device or pipe there. A file that is
// a link is replaced by the new file, not written through, so that a file a
// track brings can never make the game write outside the data folders.
int stream_open_path_below(Stream *stream, const char *path, size_t folder_length, const char *mode);
// 1 when every folder of path after its first folder_length characters is a
// real folder, not a link; missing ones are made.
int stream_open_path_folders_are_real(const char *path, size_t folder_length);
// Reads from an open file from offset on, at most length bytes
// (stream_unbounded: to its end), inflating when gzip is set. Returns 0, with
// the file closed, when a gzip member cannot be started.
int stream_attach(Stream *stream, FILE *file, uint32_t offset, uint32_t length, int gzip);
// True when the mode reads: it holds "r" and no "+".
bool stream_mode_reads(const char *mode);

// Reading.
// Ends what a stream delivers after length bytes from its start (an
// inflated member's bytes for gzip), so that a reader bounds its work
// whatever the file holds.
void stream_limit_length(Stream *stream, uint32_t length);
int stream_getc(Stream *stream);   // 0..255, or -1 at the end
int stream_peekc(Stream *stream);  // like stream_getc, but the byte stays
// Reads a line of at most size - 1 bytes, keeping its newline; null when
// nothing could be read.
char *stream_gets(Stream *stream, char *buffer, size_t size);
// Reads the next line of at most size - 1 bytes besides its line feed (kept
// when it fits); a longer line is skipped whole, so that its tail is never
// taken for a line of its own. Null at the end.
char *stream_gets_whole(Stream *stream, char *buffer, size_t size);
size_t stream_read(Stream *stream, void *buffer, size_t count);
// One "%d"; the most negative int when it fails.
int stream_read_int(Stream *stream);
// Skips whitespace and whole comment lines beginning with "#".
void stream_skip_comments(Stream *stream);
int stream_seek(Stream *stream, uint32_t offset);

// Writing (plain files only).
int stream_putc(Stream *stream, int byte);
int stream_puts(Stream *stream, const char *text);
size_t stream_write(Stream *stream, const void *bytes, size_t count);
int stream_printf(Stream *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
int stream_vprintf(Stream *stream, const char *format, va_list args);
int stream_flush(Stream *stream);

// Internal steps, public for the open rules and the tests.
int stream_gzip_begin(Stream *stream);
size_t stream_inflate_read(Stream *stream, void *buffer, size_t count);

// ---------------------------------------------------------------------------
// The scanner
// ---------------------------------------------------------------------------

// One destination of stream_scanf. Text destinations always carry their
// capacity, so no input can write past them whatever width a format gives;
// a char array passes its size by itself.
struct ScanArg {
    enum Kind { kind_int, kind_unsigned, kind_short, kind_unsigned_short, kind_long, kind_float,
                kind_double, kind_long_double, kind_text };
    Kind kind;
    void *target;
    size_t capacity;  // bytes, for kind_text

    ScanArg(int *p) : kind(kind_int), target(p), capacity(0) {}
    ScanArg(unsigned *p) : kind(kind_unsigned), target(p), capacity(0) {}
    ScanArg(short *p) : kind(kind_short), target(p), capacity(0) {}
    ScanArg(unsigned short *p) : kind(kind_unsigned_short), target(p), capacity(0) {}
    ScanArg(long *p) : kind(kind_long), target(p), capacity(0) {}
    ScanArg(float *p) : kind(kind_float), target(p), capacity(0) {}
    ScanArg(double *p) : kind(kind_double), target(p), capacity(0) {}
    ScanArg(long double *p) : kind(kind_long_double), target(p), capacity(0) {}
    template <size_t N> ScanArg(char (&text)[N]) : kind(kind_text), target(text), capacity(N) {}
    ScanArg(char *text, size_t size) : kind(kind_text), target(text), capacity(size) {}
};

// A text destination given by pointer and capacity.
inline ScanArg scan_text(char *text, size_t size) { return ScanArg(text, size); }

// The scanner over an argument array. Returns the number of stored
// conversions, or -1 for a failed literal or an input that ends before the
// first conversion. A destination whose kind does not suit its conversion,
// or a missing destination, ends the call with the count so far. Text too
// long for its destination is consumed (up to the width) and stored cut
// short, always terminated (%c stores no terminator).
int stream_scan_args(Stream *stream, const char *format, const ScanArg *args, size_t arg_count);

template <typename... Args> inline int stream_scanf(Stream *stream, const char *format, Args &&...args) {
    const ScanArg list[] = {ScanArg(args)..., ScanArg(static_cast<int *>(nullptr))};
    return stream_scan_args(stream, format, list, sizeof...(Args));
}

// The integer rule of the scanner: base 0 takes the base from a prefix (%i).
// Returns 1 and the value, or 0 for a matching failure.
int stream_scan_integer(Stream *stream, int base, long width, int32_t *value);
