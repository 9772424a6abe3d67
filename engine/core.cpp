/*
 * Gives the rest of the program its shared low-level services: sorting, console messages, checked
 * allocation, growable lists, interned text and random numbers. Allocation sits underneath the
 * lists, and the intern table is itself such a list, so running out of memory in any of them ends
 * in fatal_out_of_memory. Messages go both to the log and to a ring of recent lines, unless the
 * calling thread is holding them. The message ring, intern table and generator state are global
 * and have no locking here.
 */
#include "engine/core.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/shared_state.h"
#include "platform/platform.h"

// ---------------------------------------------------------------------------
// Sorting
// ---------------------------------------------------------------------------

static void swap_bytes(unsigned char *a, unsigned char *b, size_t size) {
    // Small elements (most callers' records) move in whole words.
    unsigned char t[64];
    if (size <= sizeof t) {
        memcpy(t, a, size);
        memcpy(a, b, size);
        memcpy(b, t, size);
        return;
    }
    // Elements over 64 bytes don't fit the buffer and are exchanged a byte at a time.
    for (size_t i = 0; i < size; i++) {
        unsigned char c = a[i];
        a[i] = b[i];
        b[i] = c;
    }
}

// Restores the heap below slot a, where no parent is smaller than its children, provided both
// subtrees of a are already heaps. Only the first n elements belong to the heap.
static void heap_sift_down(unsigned char *base, size_t a, size_t n, size_t size,
                           int (*compare)(const void *, const void *)) {
    size_t c = 2 * a + 1;
    while (c < n) {
        // On a tie the left child is kept. This and the stop on equality below help decide the
        // final order of equal elements, so neither comparison may be loosened or tightened.
        if (c + 1 < n && compare(base + (c + 1) * size, base + c * size) > 0) c++;
        if (compare(base + c * size, base + a * size) <= 0) return;
        swap_bytes(base + c * size, base + a * size, size);
        a = c;
        c = 2 * a + 1;
    }
}

// The exact procedure matters: it fixes where equal elements end up, and
// results tables and running orders depend on that.
void heap_sort(void *base, size_t count, size_t element_size, int (*compare)(const void *, const void *)) {
    if (count < 2) return;
    unsigned char *bytes = static_cast<unsigned char *>(base);
    // Only slots with children need sifting, from the last one back to the root. With 5 elements
    // that is slot 1, then slot 0; slots 2 to 4 are leaves.
    for (size_t a = count / 2; a-- > 0;) heap_sift_down(bytes, a, count, element_size, compare);
    // The root is the largest element left, so it goes to the end of the heap, which then shrinks
    // by one. The sorted tail grows downward from the last slot.
    for (size_t size = count - 1; size > 0; size--) {
        swap_bytes(bytes, bytes + size * element_size, element_size);
        heap_sift_down(bytes, 0, size, element_size, compare);
    }
}

// ---------------------------------------------------------------------------
// Console messages
// ---------------------------------------------------------------------------

MessageRing message_ring;

thread_local int *console_held_count = nullptr;

void console_message(const char *text) {
    if (!text) text = "";
    // A held message touches neither the log nor the ring, only the caller's counter.
    if (console_held_count) {
        ++*console_held_count;
        return;
    }
    size_t length = strlen(text);
    if (length > 0 && text[length - 1] == '\n')
        log_printf("%s", text);
    else
        log_printf("%s\n", text);

    char *line = message_ring.lines[message_ring.next];
    // The index wraps from 999 to 0, so the newest message overwrites the oldest line.
    message_ring.next = message_ring.next >= message_ring_lines - 1 ? 0 : message_ring.next + 1;
    memset(line, 0, message_line_chars);
    // At most 127 bytes are copied into the cleared line, so its last byte stays zero and ends the
    // text. The log gets the full length.
    size_t keep = length < size_t(message_line_chars - 1) ? length : size_t(message_line_chars - 1);
    memcpy(line, text, keep);
    // Stops at 5; each new message also restarts the two-second display time for the whole group.
    if (message_ring.visible <= message_visible_max - 1) message_ring.visible++;
    message_ring.show_until = clock_now + 2.0;
}

void console_messagef(const char *format, ...) {
    // Formatted text is cut at 1023 bytes before it is posted.
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    console_message(text);
}

// ---------------------------------------------------------------------------
// Allocation
// ---------------------------------------------------------------------------

void fatal_out_of_memory() {
    // Each global is cleared once closed, so code running during the message box or at exit
    // doesn't find a dead handle.
    if (audio_device) audio_close(audio_device);
    audio_device = nullptr;
    if (app_window) gl_window_close(app_window);
    app_window = nullptr;
    message_box("Error", "Out of virtual memory");
    exit(1);
}

void *xmalloc(size_t size) {
    // A zero-byte request may legally give no pointer; ask for one byte instead.
    void *block = malloc(size ? size : 1);
    if (!block) fatal_out_of_memory();
    return block;
}

void *xcalloc(size_t count, size_t size) {
    void *block = calloc(count ? count : 1, size ? size : 1);
    if (!block) fatal_out_of_memory();
    return block;
}

void *xrealloc(void *block, size_t size) {
    void *grown = realloc(block, size ? size : 1);
    if (!grown) fatal_out_of_memory();
    return grown;
}

// ---------------------------------------------------------------------------
// Growable lists
// ---------------------------------------------------------------------------

const size_t grow_array_first_capacity = 16;

void grow_array_init(GrowArray *array, size_t element_size) {
    array->element_size = element_size ? element_size : 1;
    array->items = xmalloc(grow_array_first_capacity * array->element_size);
    array->capacity = grow_array_first_capacity;
    array->count = 0;
}

// The returned address holds only until the list next grows, since growing may move the items. For
// the same reason element must not point into this list.
void *grow_array_append(GrowArray *array, const void *element) {
    if (array->count == array->capacity) {
        // Capacity is 0 after grow_array_free, which keeps element_size, so a freed list can be
        // appended to again and restarts at 16.
        size_t capacity = array->capacity ? array->capacity * 2 : grow_array_first_capacity;
        // A list that could not grow would lose entries silently (and an intern
        // table would hand out a second copy of a text), so overflow is fatal.
        if (capacity < array->capacity || (array->element_size && capacity > SIZE_MAX / array->element_size))
            fatal_out_of_memory();
        array->items = xrealloc(array->items, capacity * array->element_size);
        array->capacity = capacity;
    }
    unsigned char *slot = static_cast<unsigned char *>(array->items) + array->count * array->element_size;
    if (element)
        memcpy(slot, element, array->element_size);
    else
        memset(slot, 0, array->element_size);
    array->count++;
    return slot;
}

void grow_array_remove(GrowArray *array, size_t index) {
    if (index >= array->count) return;
    unsigned char *items = static_cast<unsigned char *>(array->items);
    // Removing index 1 of 5 moves the 3 later elements down one slot, keeping their order. An
    // index past the end is ignored.
    size_t after = array->count - index - 1;
    memmove(items + index * array->element_size, items + (index + 1) * array->element_size,
            after * array->element_size);
    array->count--;
}

void grow_array_free(GrowArray *array) {
    free(array->items);
    array->items = nullptr;
    array->capacity = 0;
    array->count = 0;
}

// ---------------------------------------------------------------------------
// Interning
// ---------------------------------------------------------------------------

static GrowArray intern_table;
static bool intern_table_made = false;

// Searches the table linearly, so the cost grows with the number of distinct texts. Copies are
// never freed here, so callers may keep the pointers and compare them instead of the text.
const char *intern_string(const char *text) {
    if (!intern_table_made) {
        grow_array_init(&intern_table, sizeof(char *));
        intern_table_made = true;
    }
    char **entries = static_cast<char **>(intern_table.items);
    for (size_t i = 0; i < intern_table.count; i++) {
        if (strcmp(entries[i], text) == 0) return entries[i];
    }
    size_t length = strlen(text);
    char *copy = static_cast<char *>(xmalloc(length + 1));
    memcpy(copy, text, length + 1);
    grow_array_append(&intern_table, &copy);
    return copy;
}

// ---------------------------------------------------------------------------
// MT19937
// ---------------------------------------------------------------------------

const int mt_words = 624;
const int mt_shift = 397;

struct Mt19937State {
    int index;
    uint32_t words[mt_words];
};
static Mt19937State mt_state;

// Must run before the first random_next: a state of all zeros yields nothing but zeros.
void random_seed(uint32_t seed) {
    mt_state.words[0] = seed;
    for (int i = 1; i < mt_words; i++) {
        uint32_t previous = mt_state.words[i - 1];
        mt_state.words[i] = 1812433253u * (previous ^ (previous >> 30)) + uint32_t(i);
    }
    // Marks the block as used up, so the next draw starts again at word 0.
    mt_state.index = mt_words;
}

// Regenerates one word per draw instead of the whole block at once; every word
// read has been regenerated in this pass exactly when the block form would have.
uint32_t random_next() {
    if (mt_state.index >= mt_words || mt_state.index < 0) mt_state.index = 0;
    int i = mt_state.index;
    uint32_t y = (mt_state.words[i] & 0x80000000u) | (mt_state.words[(i + 1) % mt_words] & 0x7fffffffu);
    // Word 226 still reads old word 623, while word 227 wraps to word 0, already renewed in this
    // pass.
    mt_state.words[i] = mt_state.words[(i + mt_shift) % mt_words] ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
    mt_state.index = i + 1;
    y = mt_state.words[i];
    // The shifts and masks scramble only the returned value; the stored word must stay as it was
    // for later draws.
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

// Keeps the low 15 bits, so 40000 becomes 7232. It draws from the C library's sequence, which
// random_seed doesn't affect.
int runtime_rand15() { return rand() & 0x7fff; }
