// Core routines: the one sort, console messages, allocation that never fails,
// string interning, the MT19937 generator and the growable list.
#pragma once

#include <cstddef>
#include <cstdint>

// Sorts count elements in place, ascending by compare (like strcmp). Not stable:
// every comparator settles its own ties.
void heap_sort(void *base, size_t count, size_t element_size, int (*compare)(const void *, const void *));

const int message_ring_lines = 1000;
const int message_line_chars = 128;
const int message_visible_max = 5;

struct MessageRing {
    char lines[message_ring_lines][message_line_chars];
    int next;           // next write index, 0..999
    int visible;        // lines shown on screen, 0..5
    double show_until;  // clock_now seconds
};
extern MessageRing message_ring;

// Posts one line to the log and to the on-screen message ring.
void console_message(const char *text);
void console_messagef(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A worker that works ahead for the main thread says nothing: with this set
// on its own thread a message only counts here, and the main thread then does
// that work again itself, saying it in its place.
extern thread_local int *console_held_count;

// Never returns nothing: on failure closes audio and the window, shows
// "Out of virtual memory" and exits with status 1.
void *xmalloc(size_t size);
void *xcalloc(size_t count, size_t size);
void *xrealloc(void *block, size_t size);
[[noreturn]] void fatal_out_of_memory();

// The one shared copy of a text: equal texts give the same pointer.
const char *intern_string(const char *text);

void random_seed(uint32_t seed);
uint32_t random_next();
// The C runtime's unseeded rand() kept to 0..32767, the range the simulated
// loss and the editor's random choices expect (glibc's reaches 2^31 - 1).
int runtime_rand15();

// The one form of growable list: capacity starts at 16 and doubles.
struct GrowArray {
    void *items;
    size_t capacity;
    size_t count;
    size_t element_size;
};

void grow_array_init(GrowArray *array, size_t element_size);
// Appends one element (zeros when element is null) and returns its address.
void *grow_array_append(GrowArray *array, const void *element);
void grow_array_remove(GrowArray *array, size_t index);
void grow_array_free(GrowArray *array);

// Typed view of a GrowArray.
template <typename T> inline T *grow_array_at(const GrowArray *array, size_t index) {
    return static_cast<T *>(array->items) + index;
}
