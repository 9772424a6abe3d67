// Texts from the race server as they are put on screen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/wire.h"

// Runs wire_get_text over a table of raw byte strings, comparing each resulting C string with the
// expected one and looking for writes past the given size.
TEST(WireText, Table) {
    struct Case {
        // A std::string, so a row can hold a zero byte: "cut\0after" is passed with its length, 9.
        std::string wire;
        bool keep_line_end;
        size_t line_size;
        const char *line;
    };
    const Case cases[] = {
        {"hello", false, 16, "hello"},
        {"two\nlines", false, 16, "two?lines"},
        {"two\nlines\n", true, 16, "two\nlines\n"},
        {std::string("cut\0after", 9), true, 16, "cut"},
        {"\x1b[2J\x7f\t\r", true, 16, "?[2J???"},
        {"abcdefgh", false, 5, "abcd"},  // the line's room less its end
        {"", false, 5, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wire);
        char line[16];
        memset(line, 'x', sizeof line);
        wire_get_text(line, c.line_size, reinterpret_cast<const uint8_t *>(c.wire.data()), c.wire.size(),
                      c.keep_line_end);
        EXPECT_STREQ(line, c.line);
        // Rows of size 16 fill the whole array, so line[16] would lie outside it.
        if (c.line_size < sizeof line) {
            EXPECT_EQ(line[c.line_size], 'x') << "written past the line's room";
        }
    }
}
