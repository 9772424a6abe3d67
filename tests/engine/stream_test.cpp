/*
 * Runs the stream code on real temporary files: formatted scans, line reads, pushed-back bytes,
 * seeks, writes, gzip members and numbered backups. open_text stores bytes in a file and opens it,
 * while the gzip helpers join a header, raw deflate data and a trailer into a member. The scan
 * table turns the kind letters of a case into Slots, hands their addresses to stream_scan_args,
 * then compares the result, the stored values and the next unread byte. That last check matters as
 * much as the values, since scans, line reads and single-byte reads share one position in the
 * stream.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/stream.h"
#include "support/test_env.h"

namespace {

std::string write_temp(const std::string &bytes, const char *name = "in.txt") {
    std::string path = test_make_dir("stream") + "/" + name;
    EXPECT_TRUE(test_write_file(path, bytes));
    return path;
}

Stream *open_text(const std::string &bytes) {
    Stream *s = stream_new(write_temp(bytes).c_str(), "rb");
    EXPECT_NE(s, nullptr);
    return s;
}

// A raw deflate of data (no header), as a gzip member carries it.
std::string raw_deflate(const std::string &data) {
    // Zeroed, because deflateInit2 reads the allocator fields, and null there selects zlib's own
    // allocator.
    z_stream z{};
    // Negative window bits ask for a bare deflate stream, without the zlib header and checksum; 15
    // gives the 32 KiB window.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound is an upper limit for the output, so the single Z_FINISH call below can end the
    // stream without a second buffer.
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    // zlib's input pointer is not const by default, but deflate only reads through it.
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef *>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string gzip_member(const std::string &header, const std::string &data) {
    return header + raw_deflate(data) + std::string(8, '\0');  // trailer is not checked
}

std::string plain_header(unsigned char flags = 0) {
    // Ten bytes: two of magic, method 8 for deflate, the flags, then six zeros for the time, extra
    // flags and system. Optional fields named by the flags must follow directly after.
    return std::string("\x1f\x8b\x08", 3) + std::string(1, char(flags)) + std::string(6, '\0');
}

// Text that compresses, but not to nothing, so many input blocks and windows pass.
std::string sample_text(size_t size) {
    std::string out;
    // A fixed start makes the text the same on each run, so a failure repeats.
    uint32_t x = 12345;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        // Each line carries its own offset, so a block that is lost, repeated or out of place
        // changes the text. The shift drops the low bits of the generator, which repeat after
        // short periods.
        out += "line " + std::to_string(out.size()) + " " + std::to_string(x >> 8) + "\n";
    }
    // The last line may be cut here and so lack its line feed.
    out.resize(size);
    return out;
}

}  // namespace

// One destination slot of the table: its kind and its value as text.
struct Slot {
    char kind;  // i int, h short, f float, d double, s text[16], t text[4], c text[8] (no terminator)
    // The start values mark a slot that no conversion has written: -999 for numbers, "?" for text.
    // The table expects them back wherever a scan ends early.
    int i = -999;
    short h = -999;
    float f = -999;
    double d = -999;
    char s[16] = "?";
    char t[4] = "?";
    char c[8] = {'?', '?', '?', '?', '?', '?', '?', '?'};
    // The result points into this Slot, so the Slot must stay where it is until the scan is done.
    // Text arrays are passed as arrays, not as pointers, so that their size goes along:
    // "toolongforit" into t is cut to "too" and a terminator.
    ScanArg arg() {
        switch (kind) {
        case 'i': return ScanArg(&i);
        case 'h': return ScanArg(&h);
        case 'f': return ScanArg(&f);
        case 'd': return ScanArg(&d);
        case 's': return ScanArg(s);
        case 't': return ScanArg(t);
        default: return ScanArg(c);
        }
    }
    // Reads only the member that kind selects. The c slot is returned as all 8 bytes, because %c
    // adds no terminator; "ab" read by %3c thus shows as "ab" and six untouched question marks.
    std::string text() const {
        char buffer[64];
        switch (kind) {
        case 'i': snprintf(buffer, sizeof buffer, "%d", i); return buffer;
        case 'h': snprintf(buffer, sizeof buffer, "%d", h); return buffer;
        case 'f': snprintf(buffer, sizeof buffer, "%g", double(f)); return buffer;
        // 17 significant digits tell any two doubles apart, so 0.1 must come back as the nearest
        // double and not as a widened float.
        case 'd': snprintf(buffer, sizeof buffer, "%.17g", d); return buffer;
        case 's': return s;
        case 't': return t;
        default: return std::string(c, 8);
        }
    }
};

// "1" and 5000 zeros, scaled back by e-5000: exactly 1.
const std::string long_one = "1" + std::string(5000, '0') + "e-5000";

TEST(StreamScanf, Table) {
    struct Case {
        const char *format, *input, *kinds;
        int result;
        const char *stored;  // slot values joined by "|"
        int next;            // the next byte after the call, -1 for the end
    };
    // The result counts stored values, without %n and skipped conversions. It is -1 when the input
    // ends before the first value is complete, and also when literal text fails to match, even
    // after a store: "5x" with "%d%%" stores 5 and gives -1. A number that breaks off keeps what
    // it has consumed: "0xg" with %i stores nothing and leaves 'g' next, and "1ex" stores 1 and
    // leaves 'x'. For %hd, 70000 wraps to 70000 - 65536 = 4464.
    const Case cases[] = {
        {" %d %d", "  12\n-7x", "ii", 2, "12|-7", 'x'},
        {"[ %f %f %f ]", "[1 2 3]", "fff", 3, "1|2|3", -1},
        {"[ %f %f %f ]", "(1 2 3)", "fff", -1, "-999|-999|-999", '('},
        {"[ %f %f %f ]", "[1 2 3)", "fff", -1, "1|2|3", ')'},
        {"%d", "", "i", -1, "-999", -1},
        {"%d", "   ", "i", -1, "-999", -1},
        {"%d %d", "5", "ii", 1, "5|-999", -1},
        {"%d", "x", "i", 0, "-999", 'x'},
        {"%d", "-", "i", 0, "-999", -1},
        {"%5d", "1234567", "i", 1, "12345", '6'},
        {"%d", "2147483648", "i", 1, "-2147483648", -1},  // wraps without a check
        {"%hd", "70000", "h", 1, "4464", -1},
        {"%f", "1.5e2", "f", 1, "150", -1},
        {"%f", ".5", "f", 1, "0.5", -1},
        {"%f", "5.", "f", 1, "5", -1},
        {"%f", "1ex", "f", 1, "1", 'x'},
        {"%f", "-x", "f", 0, "-999", 'x'},
        {"%f", ".", "f", 1, "0", -1},
        {"%f", "1.2.3", "f", 1, "1.2", '.'},
        {"%f", "-2.5E-1", "f", 1, "-0.25", -1},
        {"%f", "inf", "f", 0, "-999", 'i'},
        {"%f", "0e99999", "f", 1, "0", -1},
        // A number is finite in its destination or the read fails there.
        {"%f", "1e39 2", "f", 0, "-999", ' '},
        {"%f", "-1e39", "f", 0, "-999", -1},
        {"%f", "3.4028236e38", "f", 0, "-999", -1},  // rounds past the largest float
        {"%f", "3e38", "f", 1, "3e+38", -1},
        {"%lf", "1e309", "d", 0, "-999", -1},
        {"%f", "1e5000", "f", 0, "-999", -1},
        {"%f %f", "2 1e99999", "ff", 1, "2|-999", -1},
        {"%f", long_one.c_str(), "f", 1, "1", -1},
        {"%f", "1e-50", "f", 1, "0", -1},
        {"%lf", "0.1", "d", 1, "0.10000000000000001", -1},
        {"%15s", "abcdefghijklmnopqrstuvwxyz", "s", 1, "abcdefghijklmno", 'p'},
        {"%s %s", " ab\tcd ", "ss", 2, "ab|cd", ' '},
        {"%s", "toolongforit x", "t", 1, "too", ' '},  // cut to the destination, the word consumed
        {" %1[#]%*[^\n]", "# comment\nnext", "s", 1, "#", '\n'},
        {" %1[#]%*[^\n]", "42", "s", 0, "?", '4'},
        {"%[a-c]", "abcd", "s", 1, "abc", 'd'},
        {"%[]a]", "]a]b", "s", 1, "]a]", 'b'},
        {"%[^\n]", "\nx", "s", 0, "?", '\n'},
        {"%[a-]", "a-b", "s", 1, "a-", 'b'},
        {"%[z-a]", "zab", "s", 1, "z", 'a'},  // a reversed range holds its first character only
        {"%[abc", "abx", "s", 1, "ab", 'x'},  // the format ends inside the set
        {"%[a]", "", "s", -1, "?", -1},
        {"%i", "0x1F", "i", 1, "31", -1},
        {"%i", "017", "i", 1, "15", -1},
        {"%i", "0xg", "i", 0, "-999", 'g'},
        {"%i", "-12", "i", 1, "-12", -1},
        {"%i", "z", "i", 0, "-999", 'z'},
        {"%x", "0x1F", "i", 1, "0", 'x'},
        {"%x", "fFz", "i", 1, "255", 'z'},
        {"%o", "178", "i", 1, "15", '8'},
        {"%3c", "abcd", "c", 1, "abc?????", 'd'},
        {"%3c", "ab", "c", -1, "ab??????", -1},
        {"%c", " x", "c", 1, " ???????", 'x'},
        {"%d%n", "  42x", "ii", 1, "42|4", 'x'},
        {"%d%%", "5%", "i", 1, "5", -1},
        {"%d%%", "5x", "i", -1, "5", 'x'},
        {"a%d", "b5", "i", -1, "-999", 'b'},
        {"%*d %d", "1 2", "i", 1, "2", -1},
        {"%d%", "7", "i", 1, "7", -1},
        {"%d %q", "7 8", "i", 1, "7", '8'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("format '") + c.format + "' input '" + c.input + "'");
        Stream *s = open_text(c.input);
        ASSERT_NE(s, nullptr);
        std::vector<Slot> slots;
        for (const char *k = c.kinds; *k; k++) {
            Slot slot;
            slot.kind = *k;
            slots.push_back(slot);
        }
        // Taken in a second loop, after the last push_back: a growing vector moves its Slots, and
        // addresses taken earlier would dangle.
        std::vector<ScanArg> args;
        for (Slot &slot : slots) args.push_back(slot.arg());
        EXPECT_EQ(stream_scan_args(s, c.format, args.data(), args.size()), c.result);
        std::string stored;
        // Unwritten slots are joined in as well, so a store into the wrong slot or after the end
        // of the scan shows up.
        for (size_t i = 0; i < slots.size(); i++) stored += (i ? "|" : "") + slots[i].text();
        EXPECT_EQ(stored, c.stored);
        // Shows where the scan stopped: the first byte it did not consume, or -1 at the end.
        EXPECT_EQ(stream_getc(s), c.next);
        stream_delete(s);
    }
}

TEST(StreamScanf, DestinationsOfTheWrongKindEndTheCall) {
    Stream *s = open_text("12 3.5 word");
    int a = 0;
    float f = 0;
    EXPECT_EQ(stream_scanf(s, "%d %d", &a, &f), 1);  // a float is no place for %d
    EXPECT_EQ(a, 12);
    EXPECT_EQ(f, 0);
    // Reads 3.5, which shows that the refused %d above left the number in the input. In the same
    // way "word" is still there after this call.
    EXPECT_EQ(stream_scanf(s, "%f %f", &f), 1);  // a missing destination ends it too
    EXPECT_EQ(f, 3.5f);
    char word[8];
    char *pointer = word;
    // A bare char pointer has no size of its own, so scan_text supplies it with the address.
    EXPECT_EQ(stream_scanf(s, "%s", scan_text(pointer, sizeof word)), 1);
    EXPECT_STREQ(word, "word");
    stream_delete(s);
}

TEST(StreamScanf, CountOriginSkipsAHeldByte) {
    Stream *s = open_text("ab cd");
    // The peek takes 'a' from the file and holds it back, so the scan starts with one byte already
    // read.
    EXPECT_EQ(stream_peekc(s), 'a');
    int n = -1;
    char word[8];
    EXPECT_EQ(stream_scanf(s, "%s%n", word, &n), 1);
    // Both bytes of "ab" count, the held one included; a count begun at the file's own position
    // would give 1.
    EXPECT_EQ(n, 2);
    stream_delete(s);
}

TEST(Stream, ReadIntAndComments) {
    Stream *s = open_text("# one\n  # two\n5 x");
    // Passes both comment lines, the indented one too, and leaves the first byte after them
    // unread.
    stream_skip_comments(s);
    EXPECT_EQ(stream_peekc(s), '5');
    EXPECT_EQ(stream_read_int(s), 5);
    // Only " x" is left. With no number to read, the result is the smallest int, which a caller
    // cannot tell from that value in the file.
    EXPECT_EQ(stream_read_int(s), int(0x80000000u));
    stream_delete(s);

    s = open_text("#\n7");
    stream_skip_comments(s);
    // With nothing between '#' and the line feed, the skip stops before the line feed, and "7" is
    // not reached.
    EXPECT_EQ(stream_getc(s), '\n');
    stream_delete(s);
}

TEST(Stream, GetsSplitsLongLines) {
    Stream *s = open_text("abcdef\n");
    // Room for three bytes and the terminator, so "abcdef\n" arrives as "abc", "def" and "\n". A
    // caller knows that a line is complete by its line feed.
    char line[4];
    ASSERT_NE(stream_gets(s, line, 4), nullptr);
    EXPECT_STREQ(line, "abc");
    ASSERT_NE(stream_gets(s, line, 4), nullptr);
    EXPECT_STREQ(line, "def");
    ASSERT_NE(stream_gets(s, line, 4), nullptr);
    EXPECT_STREQ(line, "\n");
    EXPECT_EQ(stream_gets(s, line, 4), nullptr);
    EXPECT_NE(stream_gets(s, line, 1), nullptr);  // size 1: an empty line, even at the end
    EXPECT_STREQ(line, "");
    stream_delete(s);
}

TEST(Stream, WholeLinesDropWhatIsTooLong) {
    struct Case {
        const char *what, *text;
        std::vector<std::string> lines;
    };
    // Lines of up to 3 bytes besides the line feed, in a buffer of 4.
    const Case cases[] = {
        {"fitting lines", "ab\nabc\n", {"ab\n", "abc"}},
        {"a long line is dropped whole", "abcdef\nxy\n", {"xy\n"}},
        {"a long last line without its feed", "ab\nabcdef", {"ab\n"}},
        {"a last line without its feed", "ab\nxyz", {"ab\n", "xyz"}},
        {"only long lines", "abcd\nabcde\n", {}},
        {"empty lines stay", "\n\nx", {"\n", "\n", "x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Stream *s = open_text(c.text);
        // "ab\n" fills this buffer exactly with its terminator. "abc\n" would need five bytes, so
        // the line is kept but comes without its feed, while "abcd" is too long and is dropped.
        char line[4];
        std::vector<std::string> got;
        while (stream_gets_whole(s, line, sizeof line)) got.push_back(line);
        EXPECT_EQ(got, c.lines);
        stream_delete(s);
    }
}

TEST(Stream, ReadHonoursThePushedBackByteAndSeekDropsIt) {
    Stream *s = open_text("0123456789");
    EXPECT_EQ(stream_peekc(s), '0');
    // Zeroed, so the four bytes read below are followed by a terminator for the string comparison.
    char buffer[16] = {};
    // The first byte comes from the peek and the other three from the file; the count covers both.
    EXPECT_EQ(stream_read(s, buffer, 4), 4u);
    EXPECT_STREQ(buffer, "0123");
    EXPECT_EQ(stream_peekc(s), '4');
    // '4' is held at this point. If the seek kept it, the next getc would return '4' instead of
    // the byte at offset 8.
    EXPECT_EQ(stream_seek(s, 8), 1);
    EXPECT_EQ(stream_getc(s), '8');
    // Asks for 16 bytes with one left: a short count reports the end, not an error.
    EXPECT_EQ(stream_read(s, buffer, 16), 1u);
    EXPECT_EQ(buffer[0], '9');
    EXPECT_EQ(stream_getc(s), -1);
    stream_delete(s);
}

TEST(Stream, WritesPlainFilesAndCreatesFolders) {
    std::string path = test_make_dir("write") + "/a/b/out.txt";
    Stream *s = stream_new(path.c_str(), "wb");
    ASSERT_NE(s, nullptr);
    // 18 is the number of bytes written, line feed included: "-4", " 1.50", "w" and "ff|007" make
    // 14, the three spaces between them and the feed 4.
    EXPECT_EQ(stream_printf(s, "%d %5.2f %s %x|%03d\n", -4, 1.5, "w", 255, 7), 18);
    EXPECT_EQ(stream_putc(s, 'z'), 1);
    EXPECT_GE(stream_puts(s, "!"), 0);
    EXPECT_EQ(stream_write(s, "ab", 2), 2u);
    // The delete must come before the file is read back, since it finishes the save.
    stream_delete(s);
    EXPECT_EQ(test_read_file(path), "-4  1.50 w ff|007\nz!ab");
}

TEST(Stream, MissingFilesAndFoldersDoNotOpen) {
    std::string dir = test_make_dir("missing");
    EXPECT_EQ(stream_new((dir + "/none").c_str(), "rb"), nullptr);
    EXPECT_EQ(stream_new(dir.c_str(), "rb"), nullptr);  // a folder is not a file
}

TEST(StreamGzip, MembersReadBackWhole) {
    const std::string data = sample_text(200000);
    struct Case {
        const char *what;
        std::string header;
    };
    // The field starts with its length, low byte first: 3, then "xyz". The explicit size 5 keeps
    // the zero byte, at which a plain literal would end.
    std::string extra = plain_header(0x04) + std::string("\x03\x00xyz", 5);
    // Name and comment each end with a zero byte, 9 + 10 = 19 bytes in all. The reader must find
    // both ends to know where the deflate data begins.
    std::string named = plain_header(0x08 | 0x10) + std::string("name.txt\0a comment\0", 19);
    // Flag 0x02 adds the two bytes; 0x01 only marks the data as text and adds no field.
    std::string crc = plain_header(0x02 | 0x01) + std::string("\xaa\xbb", 2);
    const Case cases[] = {{"plain", plain_header()}, {"extra field", extra}, {"name and comment", named},
                          {"header crc", crc}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = test_make_dir("gz");
        ASSERT_TRUE(test_write_file(dir + "/x.txt.gz", gzip_member(c.header, data)));
        // The plain name is missing, so the ".gz" file is opened and inflated.
        Stream *s = stream_new((dir + "/x.txt").c_str(), "rb");
        ASSERT_NE(s, nullptr);
        std::string got(5000, '\0');
        // A block read, a single byte and line reads follow each other on one stream, so each must
        // go on where the last one stopped: at 0, 5000 and 5001.
        ASSERT_EQ(stream_read(s, &got[0], 5000), 5000u);
        EXPECT_EQ(got, data.substr(0, 5000));
        EXPECT_EQ(stream_getc(s), static_cast<unsigned char>(data[5000]));
        std::string rest;
        char line[300];
        while (stream_gets(s, line, sizeof line)) rest += line;
        EXPECT_EQ(rest, data.substr(5001));
        EXPECT_EQ(stream_getc(s), -1);
        EXPECT_EQ(stream_seek(s, 0), 0);  // members cannot seek
        stream_delete(s);
    }
}

TEST(StreamGzip, BadHeadersFailTheOpen) {
    std::string body = raw_deflate("hello");
    // Where a body follows, it is valid deflate data, so only the header can make the open fail.
    // The extra field claims 255 bytes and has two. Its literal is split because "\x00ab" would be
    // read as one hex escape.
    const std::string cases[] = {
        "",                                                   // empty file
        std::string("\x1f\x8c\x08\x00", 4) + body,            // magic
        std::string("\x1f\x8b\x07\x00", 4) + body,            // not deflate
        std::string("\x1f\x8b\x08", 3),                       // no flag byte
        std::string("\x1f\x8b\x08\x20", 4) + body,            // reserved flag bit
        plain_header(0x04) + std::string("\xff\x00" "ab", 4),    // extra field runs past the end
        plain_header(0x02) + "\x01",                          // header crc cut short
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        SCOPED_TRACE(i);
        std::string dir = test_make_dir("badgz");
        ASSERT_TRUE(test_write_file(dir + "/x.gz", cases[i]));
        EXPECT_EQ(stream_new((dir + "/x").c_str(), "rb"), nullptr);
    }
}

TEST(StreamGzip, DamagedMemberEndsWhereInflationStops) {
    const std::string data = sample_text(50000);
    std::string member = gzip_member(plain_header(), data);
    // 0xff opens a block of the reserved type: inflation fails at once.
    std::string invalid = plain_header() + std::string(64, char(0xff));
    struct Case {
        const char *what;
        std::string bytes;
        bool some;  // a prefix is delivered before the end
    };
    const Case cases[] = {{"cut short", member.substr(0, member.size() / 2), true},
                          {"invalid block", invalid, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = test_make_dir("cutgz");
        ASSERT_TRUE(test_write_file(dir + "/x.gz", c.bytes));
        Stream *s = stream_new((dir + "/x").c_str(), "rb");
        // The header is intact in both cases, so the open succeeds and the damage shows only in
        // the reads.
        ASSERT_NE(s, nullptr);
        std::string got(data.size(), '\0');
        size_t n = stream_read(s, &got[0], got.size());
        if (c.some) {
            // Bytes inflated before the cut are still delivered and must be right; the short count
            // is the sign that the rest is lacking.
            EXPECT_GT(n, 0u);
            EXPECT_LT(n, data.size());
            EXPECT_EQ(got.substr(0, n), data.substr(0, n));
        } else {
            EXPECT_EQ(n, 0u);
        }
        // The end is lasting: neither a single-byte read nor a block read after it yields more
        // data.
        EXPECT_EQ(stream_getc(s), -1);
        EXPECT_EQ(stream_read(s, &got[0], 10), 0u);
        stream_delete(s);
    }
}

TEST(Stream, TildeModeKeepsNumberedBackups) {
    std::string path = test_make_dir("backup") + "/f.txt";
    for (const char *text : {"one", "two", "three"}) {
        Stream *s = stream_new(path.c_str(), "~wb");
        ASSERT_NE(s, nullptr);
        stream_puts(s, text);
        stream_delete(s);
    }
    // The first save finds no old file and makes no backup. The second keeps "one" as number 1 and
    // the third keeps "two" as number 2, so the lowest number is the oldest text and the plain
    // name holds the newest.
    EXPECT_EQ(test_read_file(path), "three");
    EXPECT_EQ(test_read_file(path + ".~1~"), "one");
    EXPECT_EQ(test_read_file(path + ".~2~"), "two");
    EXPECT_EQ(test_read_file(path + ".~3~"), "");
}

TEST(StreamScanf, NoInputOverrunsItsDestinations) {
    // Random bytes through every text conversion into small buffers: nothing
    // is written past a destination, and a stored text ends inside it.
    const char *formats[] = {"%s%s", "%[a-z]%[^ ]", "%99s %99[^\n]", " %1[#]%*[^\n]%s", "%7c%s", "%s %d %f %s"};
    // Char arrays need no padding, so each guard begins right behind its array and the first byte
    // written too far lands in it.
    struct Buffers {
        char a[4];
        char guard_a[4];
        char b[3];
        char guard_b[4];
    };
    uint32_t x = 99;
    for (int round = 0; round < 400; round++) {
        std::string input;
        // The top 10 bits give a length from 0 to 1023, so empty input is possible too; below, the
        // top 8 bits give any byte value, zero included. Unsigned overflow wraps, which keeps the
        // sequence the same on each run.
        size_t length = (x = x * 1664525u + 1013904223u) >> 22;
        for (size_t i = 0; i < length; i++) input += char((x = x * 1664525u + 1013904223u) >> 24);
        for (const char *format : formats) {
            Stream *s = open_text(input);
            ASSERT_NE(s, nullptr);
            Buffers buffers;
            // Filling everything with 'G' serves two checks: a changed guard shows an overrun, and
            // a zero byte found later in a text buffer can only come from the scan.
            memset(&buffers, 'G', sizeof buffers);
            int n = 0;
            float f = 0;
            bool mixed = strstr(format, "%d") != nullptr;
            // The order of the destinations must follow the format. Only the mixed format has
            // numbers between its two texts, so it gets the second list.
            ScanArg texts[] = {ScanArg(buffers.a), ScanArg(buffers.b)};
            ScanArg numbers[] = {ScanArg(buffers.a), ScanArg(&n), ScanArg(&f), ScanArg(buffers.b)};
            int result = mixed ? stream_scan_args(s, format, numbers, 4) : stream_scan_args(s, format, texts, 2);
            EXPECT_EQ(std::string(buffers.guard_a, 4), "GGGG");
            EXPECT_EQ(std::string(buffers.guard_b, 4), "GGGG");
            bool counted = format[1] != '7';  // %c stores no terminator
            // A result of 1 or more means that the first text was stored, so its terminator must
            // lie within the 4 bytes of a. At 0 or -1 the buffer may still be untouched.
            if (counted && result >= 1) {
                EXPECT_NE(memchr(buffers.a, 0, sizeof buffers.a), nullptr);
            }
            stream_delete(s);
        }
    }
}
