// The time-stamped input event ring, taking events from a window, name aliases,
// the library's own interned names and the loose comparison of names.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"

// Carries input events from whoever posts them to the game, and keeps small tables of names.
// Posted events enter a window's ring under its input lock; the event_get functions all go through
// window_take, which tries the ring, polls the devices only if nothing could be taken, and tries
// once more. The evq functions do no locking of their own. Aliases and interned names sit in two
// linked lists that only grow, so pointers to their stored text stay valid for the life of the
// program.
const uint32_t event_release_bit = 0x80000000u;
// Masking stands in for a modulo when slots wrap, which is right only while event_queue_size is a
// power of two.
const int event_queue_mask = event_queue_size - 1;

// ---------------------------------------------------------------------------
// The ring (the caller holds the window's input lock)
// ---------------------------------------------------------------------------

void evq_push(EventQueue *queue, InputCode code, int pressed, int seconds, int microseconds) {
    if (queue->count >= event_queue_size) return;  // full: the newest event is dropped
    // The first free slot lies count places after the head. In a ring of 8, head 6 with 3 waiting
    // gives 9 & 7 = 1.
    int slot = (queue->head + queue->count) & event_queue_mask;
    // The top bit is set for a release and clear for a press, so a code's own bit 31 is masked off
    // and cannot survive the queue.
    queue->code[slot] = (code & ~event_release_bit) | (pressed ? 0u : event_release_bit);
    queue->seconds[slot] = seconds;
    queue->microseconds[slot] = microseconds;
    queue->count++;
}

void evq_push_now(EventQueue *queue, InputCode code, int pressed) {
    int seconds, microseconds;
    time_now(&seconds, &microseconds);
    evq_push(queue, code, pressed, seconds, microseconds);
}

// An empty queue returns 0 and leaves the outputs untouched. The two time pointers may be null,
// but code and pressed are written unconditionally.
int evq_pop(EventQueue *queue, InputCode *code, int *pressed, int *seconds, int *microseconds) {
    if (queue->count <= 0) return 0;
    int slot = queue->head & event_queue_mask;
    uint32_t raw = queue->code[slot];
    *code = raw & ~event_release_bit;
    *pressed = (raw & event_release_bit) ? 0 : 1;
    if (seconds) *seconds = queue->seconds[slot];
    if (microseconds) *microseconds = queue->microseconds[slot];
    queue->head = (slot + 1) & event_queue_mask;
    queue->count--;
    return 1;
}

int evq_pop_code(EventQueue *queue, InputCode *code, int *pressed) {
    return evq_pop(queue, code, pressed, nullptr, nullptr);
}

// The head blocks the queue: events behind a later head wait even when their
// own stamps are earlier, so events always come out in the order they came in.
int evq_pop_until(EventQueue *queue, InputCode *code, int *pressed, int seconds, int microseconds) {
    if (queue->count <= 0) return 0;
    int slot = queue->head & event_queue_mask;
    // The limit is inclusive: an event stamped exactly at the given time is taken.
    if (!time_not_later(queue->seconds[slot], queue->microseconds[slot], seconds, microseconds)) return 0;
    return evq_pop(queue, code, pressed, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Taking events from a window
// ---------------------------------------------------------------------------

static int window_pop_locked(Window *window, InputCode *code, int *pressed, int *seconds, int *microseconds,
                             bool limited, int limit_seconds, int limit_microseconds) {
    EventQueue *queue = window_event_queue(window);
    if (!queue) return 0;
    window_lock_input(window);
    // The limited form does not report the event's stamp, so seconds and microseconds stay
    // unwritten on that path.
    int taken = limited ? evq_pop_until(queue, code, pressed, limit_seconds, limit_microseconds)
                        : evq_pop(queue, code, pressed, seconds, microseconds);
    window_unlock_input(window);
    return taken;
}

static int window_take(Window *window, InputCode *code, int *pressed, int *seconds, int *microseconds,
                       bool limited, int limit_seconds, int limit_microseconds) {
    if (!window) return 0;
    // Pumping comes first so that events the system already holds can reach the ring before it is
    // tried.
    window_pump(window);
    if (window_pop_locked(window, code, pressed, seconds, microseconds, limited, limit_seconds, limit_microseconds))
        return 1;
    // The lock is never held while devices are polled: their polls push events.
    window_poll_devices(window);
    // A second try picks up what the polls just pushed. With a limit it can still fail although
    // events are waiting, if the head's stamp is later than the limit.
    return window_pop_locked(window, code, pressed, seconds, microseconds, limited, limit_seconds,
                             limit_microseconds);
}

int event_get_timed(Window *window, InputCode *code, int *pressed, int *seconds, int *microseconds) {
    return window_take(window, code, pressed, seconds, microseconds, false, 0, 0);
}

int event_get(Window *window, InputCode *code, int *pressed) {
    int seconds, microseconds;
    return event_get_timed(window, code, pressed, &seconds, &microseconds);
}

int event_get_until(Window *window, InputCode *code, int *pressed, int seconds, int microseconds) {
    return window_take(window, code, pressed, nullptr, nullptr, true, seconds, microseconds);
}

// A null window or one without a queue drops the event silently, as does a full ring.
void window_post_event(Window *window, InputCode code, int pressed, int seconds, int microseconds) {
    EventQueue *queue = window ? window_event_queue(window) : nullptr;
    if (!queue) return;
    window_lock_input(window);
    evq_push(queue, code, pressed, seconds, microseconds);
    window_unlock_input(window);
}

void window_post_event_now(Window *window, InputCode code, int pressed) {
    int seconds, microseconds;
    // The stamp is taken before the lock is requested, so time spent waiting for the lock does not
    // make the event look later.
    time_now(&seconds, &microseconds);
    window_post_event(window, code, pressed, seconds, microseconds);
}

// ---------------------------------------------------------------------------
// Aliases
// ---------------------------------------------------------------------------

struct Alias {
    Alias *next;
    const char *name;
    const char *target;
};

static Alias *alias_list = nullptr;  // newest first; entries are never removed

// Matches the whole name, case included, and follows one step only: with a to b and b to c,
// resolving a gives b. An unknown name comes back as the very pointer passed in, which alias_add
// relies on.
const char *alias_resolve(const char *name) {
    for (const Alias *alias = alias_list; alias; alias = alias->next) {
        if (strcmp(alias->name, name) == 0) return alias->target;
    }
    return name;
}

int alias_add(const char *name, const char *target) {
    // Compares pointers, not text: getting the same pointer back means no alias was found. The
    // first alias for a name therefore wins and later ones are refused.
    if (alias_resolve(name) != name) {
        log_printf("Second alias for '%s' ('%s') ignored\n", name, target);
        return 0;
    }
    size_t name_size = strlen(name) + 1;
    size_t target_size = strlen(target) + 1;
    // The entry and both texts share one allocation.
    char *block = static_cast<char *>(malloc(sizeof(Alias) + name_size + target_size));
    if (!block) {
        log_printf("Can't alias %s to %s -- out of memory\n", name, target);
        return 0;
    }
    // The entry sits at the start of the block, where malloc's alignment suits it; the texts
    // behind it need none. For "fire" to "ctrl" that is sizeof(Alias) plus 5 and 5 bytes.
    Alias *alias = new (block) Alias;
    char *name_copy = block + sizeof(Alias);
    char *target_copy = name_copy + name_size;
    memcpy(name_copy, name, name_size);
    memcpy(target_copy, target, target_size);
    alias->name = name_copy;
    alias->target = target_copy;
    alias->next = alias_list;
    alias_list = alias;
    return 1;
}

// ---------------------------------------------------------------------------
// Interned names
// ---------------------------------------------------------------------------

struct InternedName {
    InternedName *next;
    // Really as long as the text: the entry is allocated with room for all of it and its
    // terminator.
    char text[1];
};

static InternedName *interned_names = nullptr;  // ascending byte order

// Equal texts yield the same pointer, so interned names can be compared by address. A new text is
// copied, so the caller's buffer may go away; null means out of memory.
const char *name_intern(const char *text) {
    // Walks the links rather than the entries, so inserting at the front, in the middle or at the
    // end is the same two assignments.
    InternedName **link = &interned_names;
    for (; *link; link = &(*link)->next) {
        int order = strcmp((*link)->text, text);
        if (order == 0) return (*link)->text;
        // The list is sorted, so the first greater entry proves the text absent and marks where it
        // belongs.
        if (order > 0) break;
    }
    size_t size = strlen(text) + 1;
    void *block = malloc(offsetof(InternedName, text) + size);
    if (!block) return nullptr;
    InternedName *entry = static_cast<InternedName *>(block);
    memcpy(entry->text, text, size);
    entry->next = *link;
    *link = entry;
    return entry->text;
}

// ---------------------------------------------------------------------------
// Loose comparison of names
// ---------------------------------------------------------------------------

static int loose_char(unsigned char c) {
    if (c == '_' || isspace(c)) return ' ';
    return tolower(c);
}

// Returns zero for a match and otherwise a signed difference, like strcmp. "Left_Shift" equals
// "left shift", but runs of blanks are not collapsed, so a double space differs from a single one.
int name_compare_loose(const char *a, const char *b) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    for (; *p && *q; p++, q++) {
        int difference = loose_char(*p) - loose_char(*q);
        if (difference) return difference;
    }
    // At least one string has ended here, so the result is zero only if both have; otherwise the
    // shorter one orders first.
    return int(*p) - int(*q);
}
