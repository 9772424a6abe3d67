// Key names: PC set-1 scan codes (bit 8 for the extended keys) are the game's key
// codes, so bindings written on any keyboard layout name the same physical keys.
#include <SDL.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/window_private.h"

namespace {

// Translates between SDL scancodes, key codes and readable key names, in both directions. One
// table pairs SDL scancodes with scan codes; on first use keynames_init turns it into a direct
// lookup array and collects the names SDL gives, stored per scan code. Name lookup tries the fixed
// names, then the system names, then the built-in ones, and last a hexadecimal form. Going from
// code to name prefers the system name, then the built-in one, then hexadecimal text that the name
// lookup can read back. Functions that need the filled arrays call keynames_init themselves, so
// callers need no set-up order.
struct ScanPair {
    SDL_Scancode sdl;
    // Indexes system_names directly, so it must stay below scan_code_count; the largest entry now
    // is 0x16D.
    int scan;
};

// SDL scancodes (USB usage ids) to set-1 scan codes. Pause reports 0x45 and
// Num Lock 0x145, as the keyboard driver of the classic PC gives them.
const ScanPair scan_table[] = {
    {SDL_SCANCODE_ESCAPE, 0x01},
    {SDL_SCANCODE_1, 0x02},
    {SDL_SCANCODE_2, 0x03},
    {SDL_SCANCODE_3, 0x04},
    {SDL_SCANCODE_4, 0x05},
    {SDL_SCANCODE_5, 0x06},
    {SDL_SCANCODE_6, 0x07},
    {SDL_SCANCODE_7, 0x08},
    {SDL_SCANCODE_8, 0x09},
    {SDL_SCANCODE_9, 0x0A},
    {SDL_SCANCODE_0, 0x0B},
    {SDL_SCANCODE_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, 0x0D},
    {SDL_SCANCODE_BACKSPACE, 0x0E},
    {SDL_SCANCODE_TAB, 0x0F},
    {SDL_SCANCODE_Q, 0x10},
    {SDL_SCANCODE_W, 0x11},
    {SDL_SCANCODE_E, 0x12},
    {SDL_SCANCODE_R, 0x13},
    {SDL_SCANCODE_T, 0x14},
    {SDL_SCANCODE_Y, 0x15},
    {SDL_SCANCODE_U, 0x16},
    {SDL_SCANCODE_I, 0x17},
    {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_RETURN, 0x1C},
    {SDL_SCANCODE_LCTRL, 0x1D},
    {SDL_SCANCODE_A, 0x1E},
    {SDL_SCANCODE_S, 0x1F},
    {SDL_SCANCODE_D, 0x20},
    {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22},
    {SDL_SCANCODE_H, 0x23},
    {SDL_SCANCODE_J, 0x24},
    {SDL_SCANCODE_K, 0x25},
    {SDL_SCANCODE_L, 0x26},
    {SDL_SCANCODE_SEMICOLON, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0x28},
    {SDL_SCANCODE_GRAVE, 0x29},
    {SDL_SCANCODE_LSHIFT, 0x2A},
    {SDL_SCANCODE_BACKSLASH, 0x2B},
    {SDL_SCANCODE_NONUSHASH, 0x2B},
    {SDL_SCANCODE_Z, 0x2C},
    {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_C, 0x2E},
    {SDL_SCANCODE_V, 0x2F},
    {SDL_SCANCODE_B, 0x30},
    {SDL_SCANCODE_N, 0x31},
    {SDL_SCANCODE_M, 0x32},
    {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34},
    {SDL_SCANCODE_SLASH, 0x35},
    {SDL_SCANCODE_RSHIFT, 0x36},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37},
    {SDL_SCANCODE_LALT, 0x38},
    {SDL_SCANCODE_SPACE, 0x39},
    {SDL_SCANCODE_CAPSLOCK, 0x3A},
    {SDL_SCANCODE_F1, 0x3B},
    {SDL_SCANCODE_F2, 0x3C},
    {SDL_SCANCODE_F3, 0x3D},
    {SDL_SCANCODE_F4, 0x3E},
    {SDL_SCANCODE_F5, 0x3F},
    {SDL_SCANCODE_F6, 0x40},
    {SDL_SCANCODE_F7, 0x41},
    {SDL_SCANCODE_F8, 0x42},
    {SDL_SCANCODE_F9, 0x43},
    {SDL_SCANCODE_F10, 0x44},
    {SDL_SCANCODE_PAUSE, 0x45},
    {SDL_SCANCODE_SCROLLLOCK, 0x46},
    {SDL_SCANCODE_KP_7, 0x47},
    {SDL_SCANCODE_KP_8, 0x48},
    {SDL_SCANCODE_KP_9, 0x49},
    {SDL_SCANCODE_KP_MINUS, 0x4A},
    {SDL_SCANCODE_KP_4, 0x4B},
    {SDL_SCANCODE_KP_5, 0x4C},
    {SDL_SCANCODE_KP_6, 0x4D},
    {SDL_SCANCODE_KP_PLUS, 0x4E},
    {SDL_SCANCODE_KP_1, 0x4F},
    {SDL_SCANCODE_KP_2, 0x50},
    {SDL_SCANCODE_KP_3, 0x51},
    {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x53},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
    {SDL_SCANCODE_F11, 0x57},
    {SDL_SCANCODE_F12, 0x58},
    {SDL_SCANCODE_KP_EQUALS, 0x59},
    {SDL_SCANCODE_F13, 0x64},
    {SDL_SCANCODE_F14, 0x65},
    {SDL_SCANCODE_F15, 0x66},
    {SDL_SCANCODE_F16, 0x67},
    {SDL_SCANCODE_F17, 0x68},
    {SDL_SCANCODE_F18, 0x69},
    {SDL_SCANCODE_F19, 0x6A},
    {SDL_SCANCODE_F20, 0x6B},
    {SDL_SCANCODE_F21, 0x6C},
    {SDL_SCANCODE_F22, 0x6D},
    {SDL_SCANCODE_F23, 0x6E},
    {SDL_SCANCODE_INTERNATIONAL2, 0x70},
    {SDL_SCANCODE_INTERNATIONAL1, 0x73},
    {SDL_SCANCODE_F24, 0x76},
    {SDL_SCANCODE_INTERNATIONAL4, 0x79},
    {SDL_SCANCODE_INTERNATIONAL5, 0x7B},
    {SDL_SCANCODE_INTERNATIONAL3, 0x7D},
    {SDL_SCANCODE_KP_COMMA, 0x7E},
    {SDL_SCANCODE_AUDIOPREV, 0x110},
    {SDL_SCANCODE_AUDIONEXT, 0x119},
    {SDL_SCANCODE_KP_ENTER, 0x11C},
    {SDL_SCANCODE_RCTRL, 0x11D},
    {SDL_SCANCODE_MUTE, 0x120},
    {SDL_SCANCODE_CALCULATOR, 0x121},
    {SDL_SCANCODE_AUDIOPLAY, 0x122},
    {SDL_SCANCODE_AUDIOSTOP, 0x124},
    {SDL_SCANCODE_VOLUMEDOWN, 0x12E},
    {SDL_SCANCODE_VOLUMEUP, 0x130},
    {SDL_SCANCODE_AC_HOME, 0x132},
    {SDL_SCANCODE_KP_DIVIDE, 0x135},
    {SDL_SCANCODE_PRINTSCREEN, 0x137},
    {SDL_SCANCODE_RALT, 0x138},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x145},
    {SDL_SCANCODE_HOME, 0x147},
    {SDL_SCANCODE_UP, 0x148},
    {SDL_SCANCODE_PAGEUP, 0x149},
    {SDL_SCANCODE_LEFT, 0x14B},
    {SDL_SCANCODE_RIGHT, 0x14D},
    {SDL_SCANCODE_END, 0x14F},
    {SDL_SCANCODE_DOWN, 0x150},
    {SDL_SCANCODE_PAGEDOWN, 0x151},
    {SDL_SCANCODE_INSERT, 0x152},
    {SDL_SCANCODE_DELETE, 0x153},
    {SDL_SCANCODE_LGUI, 0x15B},
    {SDL_SCANCODE_RGUI, 0x15C},
    {SDL_SCANCODE_APPLICATION, 0x15D},
    {SDL_SCANCODE_POWER, 0x15E},
    {SDL_SCANCODE_SLEEP, 0x15F},
    {SDL_SCANCODE_AC_SEARCH, 0x165},
    {SDL_SCANCODE_AC_BOOKMARKS, 0x166},
    {SDL_SCANCODE_AC_REFRESH, 0x167},
    {SDL_SCANCODE_AC_STOP, 0x168},
    {SDL_SCANCODE_AC_FORWARD, 0x169},
    {SDL_SCANCODE_AC_BACK, 0x16A},
    {SDL_SCANCODE_COMPUTER, 0x16B},
    {SDL_SCANCODE_MAIL, 0x16C},
    {SDL_SCANCODE_MEDIASELECT, 0x16D},
};

// Ties a name to a bare scan code; input_code_key_base is added only when a lookup succeeds.
// Several entries may share a scan code, which gives a key additional accepted spellings.
struct NamedKey {
    int scan;
    const char *name;
};

// Names used where the system gives none. 0x39 has two; the first names it.
// M and N sit at 0x32 and 0x31, where the keyboard puts them.
const NamedKey builtin_names[] = {
    {0x01, "Esc"},          {0x0B, "0"},           {0x02, "1"},
    {0x03, "2"},            {0x04, "3"},           {0x05, "4"},
    {0x06, "5"},            {0x07, "6"},           {0x08, "7"},
    {0x09, "8"},            {0x0A, "9"},           {0x1E, "A"},
    {0x30, "B"},            {0x2E, "C"},           {0x20, "D"},
    {0x12, "E"},            {0x21, "F"},           {0x22, "G"},
    {0x23, "H"},            {0x17, "I"},           {0x24, "J"},
    {0x25, "K"},            {0x26, "L"},           {0x32, "M"},
    {0x31, "N"},            {0x18, "O"},           {0x19, "P"},
    {0x10, "Q"},            {0x13, "R"},           {0x1F, "S"},
    {0x14, "T"},            {0x16, "U"},           {0x2F, "V"},
    {0x11, "W"},            {0x2D, "X"},           {0x15, "Y"},
    {0x2C, "Z"},            {0x0C, "-"},           {0x0D, "="},
    {0x1A, "["},            {0x1B, "]"},           {0x27, ";"},
    {0x28, "'"},            {0x29, "`"},           {0x2B, "\\"},
    {0x33, ","},            {0x34, "."},           {0x35, "/"},
    {0x0E, "Backspace"},    {0x0F, "Tab"},         {0x1C, "Enter"},
    {0x1D, "Left Ctrl"},    {0x2A, "Left Shift"},  {0x36, "Right Shift"},
    {0x39, "Space"},        {0x39, " "},           {0x3A, "Caps Lock"},
    {0x11D, "Right Ctrl"},  {0x152, "Insert"},     {0x153, "Delete"},
    {0x147, "Home"},        {0x14F, "End"},        {0x149, "Page Up"},
    {0x151, "Page Down"},   {0x148, "Up"},         {0x150, "Down"},
    {0x14B, "Left"},        {0x14D, "Right"},      {0x3B, "F1"},
    {0x3C, "F2"},           {0x3D, "F3"},          {0x3E, "F4"},
    {0x3F, "F5"},           {0x40, "F6"},          {0x41, "F7"},
    {0x42, "F8"},           {0x43, "F9"},          {0x44, "F10"},
    {0x57, "F11"},          {0x58, "F12"},         {0x45, "Pause"},
    {0x145, "Num Lock"},    {0x135, "Keypad /"},   {0x37, "Keypad *"},
    {0x4A, "Keypad -"},     {0x47, "Keypad 7"},    {0x48, "Keypad 8"},
    {0x49, "Keypad 9"},     {0x4E, "Keypad +"},    {0x4B, "Keypad 4"},
    {0x4C, "Keypad 5"},     {0x4D, "Keypad 6"},    {0x4F, "Keypad 1"},
    {0x50, "Keypad 2"},     {0x51, "Keypad 3"},    {0x11C, "Keypad Enter"},
    {0x52, "Keypad 0"},     {0x53, "Keypad ."},
};

// Holds a complete input code rather than a scan code, because the close button and the mouse
// buttons lie outside the key range starting at 0x1000.
struct FixedName {
    InputCode code;
    const char *name;
};

// match_tables searches these before any key name, so a key whose name equals one of them cannot
// be reached by that name.
const FixedName fixed_names[] = {
    {input_code_close, "Close"},
    {input_code_mouse_left, "Mouse Left"},
    {input_code_mouse_middle, "Mouse Middle"},
    {input_code_mouse_right, "Mouse Right"},
};

// Nine bits of scan code: 0 to 0x1FF. It must stay a power of two, since key_code_name uses this
// value less one as a bit mask, and parse_hex_scan has the same limit written out as 511.
const int scan_code_count = 512;

// Interned system names per scan code; "" where the system has none.
const char *system_names[scan_code_count];
// Indexed by SDL scancode. Static storage starts at zero and scan_table has no scan code 0, so 0
// marks an SDL key without a mapping.
short sdl_to_scan[SDL_NUM_SCANCODES];
bool names_ready = false;

}  // namespace

// Fills both arrays once and returns at once on later calls. Names are therefore those SDL gave at
// the first call.
void keynames_init() {
    if (names_ready) return;
    // Static pointers start out null, while the loop below and the lookups read the first
    // character without a null test, so each slot must point at a string first.
    for (const char *&name : system_names) name = "";
    for (const ScanPair &pair : scan_table) {
        // Stored before the name check, so that each SDL scancode gets its mapping even when the
        // name is taken: BACKSLASH and NONUSHASH both map to 0x2B.
        sdl_to_scan[pair.sdl] = (short)pair.scan;
        // The first SDL scancode of a scan code gives its name.
        if (system_names[pair.scan][0]) continue;
        const char *name = SDL_GetScancodeName(pair.sdl);
        // SDL returns an empty string for a scancode it cannot name; the slot then stays "" and a
        // later pair with the same scan code may still fill it.
        if (name && name[0]) {
            const char *interned = name_intern(name);
            if (interned) system_names[pair.scan] = interned;
        }
    }
    names_ready = true;
}

int scan_code_from_sdl(SDL_Scancode scancode) {
    keynames_init();
    // The range is checked before indexing. An out-of-range value gives the same 0 as an unmapped
    // key, so callers have one case to test.
    if ((int)scancode < 0 || (int)scancode >= SDL_NUM_SCANCODES) return 0;
    return sdl_to_scan[scancode];
}

// Strict "0x<hex>" up to 511: trailing text or a sign is no key.
static bool parse_hex_scan(const char *name, InputCode *code) {
    // The tests stop at the first mismatch, so a short string is not read past its end. Requiring
    // a hex digit at index 2 matters because strtoul itself would skip spaces and accept a sign.
    if (name[0] != '0' || name[1] != 'x' || !isxdigit((unsigned char)name[2])) return false;
    char *end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    unsigned long value = strtoul(name + 2, &end, 16);
    // "0x2a" gives 42 and thus code 0x102A; "0x1ff" is the last one accepted, "0x200" is 512 and
    // fails, and "0x2ag" fails because end stops at the g.
    if (errno || *end || value > 511) return false;
    *code = input_code_key_base + (InputCode)value;
    return true;
}

// Makes one pass over all three tables with a single kind of comparison. The first hit wins, and
// code is written only on success.
static bool match_tables(InputCode *code, const char *name, bool loose) {
    auto same = [&](const char *known) {
        return loose ? name_compare_loose(known, name) == 0 : strcmp(known, name) == 0;
    };
    for (const FixedName &fixed : fixed_names) {
        if (same(fixed.name)) {
            *code = fixed.code;
            return true;
        }
    }
    // Goes upward, so if two scan codes carry the same system name the lower one is chosen.
    for (int scan = 0; scan < scan_code_count; scan++) {
        // The emptiness test keeps unnamed slots out of the match: without it an empty name would
        // equal slot 0 and resolve to 0x1000.
        if (system_names[scan][0] && same(system_names[scan])) {
            *code = input_code_key_base + (InputCode)scan;
            return true;
        }
    }
    // Searched even for keys the system does name, so a built-in spelling such as "Esc" stays
    // usable in bindings whatever SDL calls that key.
    for (const NamedKey &key : builtin_names) {
        if (same(key.name)) {
            *code = input_code_key_base + (InputCode)key.scan;
            return true;
        }
    }
    return false;
}

// Returns 1 with code set, or 0 with code untouched, as for a null name.
int key_code_from_name(InputCode *code, const char *name) {
    keynames_init();
    if (!name) return 0;
    // The exact pass covers all tables before the loose one starts, so an exact built-in name
    // beats a merely loose match in an earlier table. Hexadecimal comes last, after all names.
    if (match_tables(code, name, false)) return 1;
    if (match_tables(code, name, true)) return 1;
    return parse_hex_scan(name, code) ? 1 : 0;
}

const char *key_code_name(InputCode code) {
    keynames_init();
    // The mask keeps the index within the array for any code: 0x111C gives 0x11C. Codes outside
    // 0x1000 to 0x11FF wrap onto some unrelated scan code, so callers must sort those out
    // beforehand.
    int scan = (int)(code - input_code_key_base) & (scan_code_count - 1);
    if (system_names[scan][0]) return system_names[scan];
    for (const NamedKey &key : builtin_names) {
        if (key.scan == scan) return key.name;
    }
    char text[16];
    // At most "0x1ff", which fits easily. Scan code 0x54, absent from both tables, becomes "0x54",
    // and parse_hex_scan turns that back into 0x1054.
    snprintf(text, sizeof text, "0x%x", (unsigned)scan);
    // text is a local buffer, so the interned string is returned in its place; should interning
    // fail, the result is "" and not null.
    const char *interned = name_intern(text);
    return interned ? interned : "";
}

// Fixed names are shared with the device naming in the input file.
const char *key_fixed_name(InputCode code) {
    // Reads only the constant table, so keynames_init is not needed here. Null tells the caller
    // that the code has no fixed name.
    for (const FixedName &fixed : fixed_names) {
        if (fixed.code == code) return fixed.name;
    }
    return nullptr;
}

// Lets a caller walk the table by counting up from 0 until null comes back. The index is a table
// position, not a scan code: index 1 is the "0" key, 0x0B.
const char *keynames_builtin(int index, int *scan) {
    // The negative test must come first, as the cast would turn a negative index into a huge one.
    // On null, scan is left unchanged.
    if (index < 0 || (size_t)index >= sizeof builtin_names / sizeof builtin_names[0]) return nullptr;
    if (scan) *scan = builtin_names[index].scan;
    return builtin_names[index].name;
}
