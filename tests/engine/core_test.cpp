/*
 * Checks the engine's basic services against known answers: the in-place sort, the on-screen
 * message ring with its log file, the growing array, interned strings and the random generator.
 * Sorting and random numbers are compared with the standard library's own. The sort tests share
 * one comparison counter, and the message tests work on the global ring and clock, so a test that
 * depends on such state sets it first. The two out-of-memory tests run in a child process, because
 * the path they take ends the program.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/shared_state.h"
#include "platform/platform.h"
#include "support/test_env.h"

// The out-of-memory tests ask for more than any allocator gives; the address
// sanitizer would stop the program itself instead of returning nothing.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

// ---------------------------------------------------------------------------
// heap_sort
// ---------------------------------------------------------------------------

static int compare_calls = 0;

// Counts its calls for the test that expects none. It reads only the int at the start of an
// element, so it also serves larger records whose key comes first.
static int compare_ints(const void *a, const void *b) {
    compare_calls++;
    int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    // Subtracting would overflow for pairs such as 0x7fffffff and the smallest int, which the
    // table below contains; the two comparisons give 1, 0 or -1 for any pair.
    return (x > y) - (x < y);
}

TEST(HeapSort, SortsTableOfArrays) {
    const std::vector<std::vector<int>> cases = {
        {2, 1},
        {1, 2, 3, 4, 5, 6, 7},
        {7, 6, 5, 4, 3, 2, 1},
        {3, 3, 3, 3},
        {5, -1, 5, 0, -1, 9, 2, 2, 8},
        {100, -100, 0x7fffffff, -0x7fffffff - 1, 0},
    };
    for (const std::vector<int> &input : cases) {
        std::vector<int> sorted = input;
        heap_sort(sorted.data(), sorted.size(), sizeof(int), compare_ints);
        std::vector<int> expected = input;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted, expected);
    }
    std::mt19937 reference(7);
    std::vector<int> big(1000);
    // A thousand values out of only 50 give about 20 of each, so runs of equal elements are sorted
    // too. The fixed seed repeats the same list on each run.
    for (int &v : big) v = int(reference() % 50);
    std::vector<int> expected = big;
    std::sort(expected.begin(), expected.end());
    heap_sort(big.data(), big.size(), sizeof(int), compare_ints);
    EXPECT_EQ(big, expected);
}

TEST(HeapSort, NoComparisonForZeroOrOneElement) {
    int one = 42;
    // The counter is shared with the other sort tests, so it starts again from 0 here.
    compare_calls = 0;
    // A null base is allowed when the count is 0, as no element is touched.
    heap_sort(nullptr, 0, sizeof(int), compare_ints);
    heap_sort(&one, 1, sizeof(int), compare_ints);
    EXPECT_EQ(compare_calls, 0);
    EXPECT_EQ(one, 42);
}

// The tag tells elements with equal keys apart and takes no part in the comparison. The explicit
// padding fills the record to 8 bytes.
struct Keyed {
    int key;
    char tag;
    char padding[3];
};

static int compare_keys(const void *a, const void *b) {
    // Plain subtraction is enough here: the keys used are 0 to 2 and cannot overflow.
    return static_cast<const Keyed *>(a)->key - static_cast<const Keyed *>(b)->key;
}

// Equal elements land where the fixed procedure puts them; results tables rely
// on that order, so it must not drift with a different heap layout.
TEST(HeapSort, PlacesEqualElementsByTheFixedProcedure) {
    // The order string names starting places, 'a' being the first. Keys 1, 1, 1, 0 must end as
    // "dcba": d holds the 0 and leads, then the equal ones come out reversed. In the second case
    // the 1s come out as g, f, d, b but the 2s as c, e, a, so the order is neither the original
    // one nor its reverse.
    struct Case { std::vector<int> keys; const char *order; };
    const Case cases[] = {
        {{1, 1, 1, 0}, "dcba"},
        {{2, 1, 2, 1, 2, 1, 1}, "gfdbcea"},
    };
    for (const Case &c : cases) {
        std::vector<Keyed> items;
        for (size_t i = 0; i < c.keys.size(); i++) items.push_back({c.keys[i], char('a' + i), {}});
        heap_sort(items.data(), items.size(), sizeof(Keyed), compare_keys);
        std::string tags;
        for (const Keyed &k : items) tags += k.tag;
        EXPECT_EQ(tags, c.order);
    }
}

// Whole records move with their keys, small ones and ones too big for the
// swap's word buffer alike.
template <size_t Bytes>
static void sort_records_of_size() {
    // The key has to stay the first member, because compare_ints reads an int at the record's
    // address.
    struct Record {
        int key;
        unsigned char payload[Bytes - sizeof(int)];
    };
    static_assert(sizeof(Record) == Bytes, "no padding");
    std::mt19937 random{static_cast<unsigned>(Bytes)};
    std::vector<Record> records(37);
    for (Record &r : records) {
        r.key = int(random() % 1000);
        // Each payload byte follows from the key, so a byte left behind by a swap shows up. Key
        // 500 at i = 3 gives 3503, stored as 175. Records with equal keys are identical, so their
        // order among themselves does not matter.
        for (size_t i = 0; i < sizeof r.payload; i++) r.payload[i] = (unsigned char)(r.key * 7 + int(i));
    }
    heap_sort(records.data(), records.size(), sizeof(Record), compare_ints);
    for (size_t i = 0; i < records.size(); i++) {
        if (i > 0) {
            ASSERT_LE(records[i - 1].key, records[i].key);
        }
        for (size_t b = 0; b < sizeof records[i].payload; b++)
            ASSERT_EQ(records[i].payload[b], (unsigned char)(records[i].key * 7 + int(b))) << Bytes << " bytes";
    }
}

TEST(HeapSort, MovesWholeRecordsOfAnySize) {
    sort_records_of_size<16>();
    sort_records_of_size<64>();
    sort_records_of_size<68>();
    sort_records_of_size<200>();
}

// ---------------------------------------------------------------------------
// console_message and the ring
// ---------------------------------------------------------------------------

class ConsoleMessage : public testing::Test {
protected:
    std::string log_path;
    void SetUp() override {
        // The ring is global and may hold messages from earlier tests; the slot numbers and counts
        // below assume it starts empty.
        memset(&message_ring, 0, sizeof message_ring);
        log_path = test_make_dir("console") + "/log.txt";
        log_to(log_path);
    }
    // The configuring line is taken literally: the text after the prefix is the path.
    static void log_to(const std::string &path) {
        // The log keeps the target it was first given, so it is reset before a new path is
        // announced.
        log_reset();
        std::string line = "QELT_LOGFILE=" + path;
        log_printf(line.c_str());
    }
    // Lets go of this test's log file, so that later tests do not go on writing to it.
    void TearDown() override { log_reset(); }
};

TEST_F(ConsoleMessage, WrapsAtTheEndOfTheRingAndShowsAtMostFive) {
    // A message stays up for two seconds after it is posted, so with the clock held at 10
    // show_until must be 12.
    clock_now = 10.0;
    for (int i = 0; i < 1000; i++) console_message(("line " + std::to_string(i)).c_str());
    EXPECT_EQ(message_ring.next, 0);
    EXPECT_EQ(message_ring.visible, 5);
    EXPECT_STREQ(message_ring.lines[999], "line 999");
    console_message("line 1000");
    EXPECT_STREQ(message_ring.lines[0], "line 1000");
    EXPECT_STREQ(message_ring.lines[1], "line 1");
    EXPECT_EQ(message_ring.next, 1);
    EXPECT_DOUBLE_EQ(message_ring.show_until, 12.0);
}

TEST_F(ConsoleMessage, VisibleCountStopsAtFive) {
    for (int i = 1; i <= 6; i++) {
        console_message("x");
        EXPECT_EQ(message_ring.visible, std::min(i, 5));
    }
}

TEST_F(ConsoleMessage, CutsTheScreenLineButLogsTheWholeText) {
    std::string long_text(300, 'q');
    long_text += "END";
    console_message(long_text.c_str());
    // The text is 303 characters long and its first 127 are kept for the screen.
    EXPECT_EQ(strlen(message_ring.lines[0]), 127u);
    console_message("ends in newline\n");
    EXPECT_STREQ(message_ring.lines[1], "ends in newline\n");
    // Closed before reading, so that the check does not depend on text still held in a buffer.
    log_close();
    std::string log = test_read_file(log_path);
    // A text without a line feed gets one in the log, while one that already ends in a line feed
    // gets no second; the last check rules out the blank line.
    EXPECT_NE(log.find(long_text + "\n"), std::string::npos);
    EXPECT_NE(log.find("] ends in newline\n"), std::string::npos);
    EXPECT_EQ(log.find("ends in newline\n\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Allocation and interning
// ---------------------------------------------------------------------------

TEST(XmallocDeathTest, FailureShowsMessageAndExitsWithOne) {
    // In this style the child starts the test program afresh and runs only this test up to the
    // statement, instead of carrying on from a fork of a process that may have threads.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Only the child takes the offscreen driver (a message box must not wait for
    // a click); the GL tests of this program keep their own display.
    EXPECT_EXIT(
        {
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            // Through a volatile, so that an inlining build does not warn
            // about the impossible size it can see.
            volatile size_t impossible = SIZE_MAX - 64;
            xmalloc(impossible);
        },
        testing::ExitedWithCode(1), "Out of virtual memory");
}

// With count equal to capacity the append has to grow. On a 64-bit build the capacity is 2^63,
// whose double wraps to 0, so the grow must notice the overflow rather than ask for a tiny block.
// The list never had that many items; only its two counters claim so.
TEST(GrowArrayDeathTest, FailedGrowTakesTheFatalPath) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            GrowArray huge;
            grow_array_init(&huge, 1);
            // Pretend a list so large that doubling overflows.
            huge.capacity = huge.count = SIZE_MAX / 2 + 1;
            grow_array_append(&huge, nullptr);
        },
        testing::ExitedWithCode(1), "Out of virtual memory");
}

TEST(GrowArray, AppendsRemovesAndKeepsOrder) {
    GrowArray list;
    grow_array_init(&list, sizeof(int));
    EXPECT_EQ(list.capacity, 16u);
    for (int i = 0; i < 40; i++) grow_array_append(&list, &i);
    EXPECT_EQ(list.count, 40u);
    // Capacity doubles when full: 16, 32, then 64 for the 33rd item.
    EXPECT_EQ(list.capacity, 64u);
    grow_array_remove(&list, 0);
    grow_array_remove(&list, 10);   // was 11
    grow_array_remove(&list, 37);   // the last, was 39
    // Removal by index closes the gap, so later indices shift down by one each time. An index at
    // or past the count leaves the list as it is.
    grow_array_remove(&list, 100);  // out of range: nothing happens
    std::vector<int> got;
    for (size_t i = 0; i < list.count; i++) got.push_back(*grow_array_at<int>(&list, i));
    std::vector<int> expected;
    for (int i = 1; i < 39; i++)
        if (i != 11) expected.push_back(i);
    EXPECT_EQ(got, expected);
    // A null source appends a zeroed item, and the returned pointer lets the caller fill it in
    // place.
    int *zero = static_cast<int *>(grow_array_append(&list, nullptr));
    EXPECT_EQ(*zero, 0);
    grow_array_free(&list);
    // After the free the list reads as empty, with no pointer left to the released items.
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.items, nullptr);
}

TEST(InternString, EqualTextsShareOneCopyAndCaseMatters) {
    char buffer[32];
    strcpy(buffer, "rabbithill");
    const char *first = intern_string(buffer);
    strcpy(buffer, "zzzz");  // the caller's buffer changing must not touch the copy
    EXPECT_STREQ(first, "rabbithill");
    // Compares addresses, not characters: equal texts must give the very same pointer, so callers
    // can test equality by pointer.
    EXPECT_EQ(intern_string("rabbithill"), first);
    EXPECT_NE(intern_string("RabbitHill"), first);
    // Past several doublings of the table every earlier pointer still answers.
    std::vector<const char *> made;
    for (int i = 0; i < 200; i++) made.push_back(intern_string(("bike" + std::to_string(i)).c_str()));
    for (int i = 0; i < 200; i++) EXPECT_EQ(intern_string(("bike" + std::to_string(i)).c_str()), made[size_t(i)]);
    EXPECT_EQ(intern_string("rabbithill"), first);
}

// ---------------------------------------------------------------------------
// MT19937
// ---------------------------------------------------------------------------

TEST(Random, MatchesTheReferenceGenerator) {
    // 5489 is the default seed of std::mt19937, and this is the first number it yields.
    random_seed(5489);
    EXPECT_EQ(random_next(), 3499211612u);
    const uint32_t seeds[] = {5489, 0, 1, 38400, 0xffffffffu, 123456789};
    for (uint32_t seed : seeds) {
        std::mt19937 reference(seed);
        random_seed(seed);
        // Past two regeneration passes, where a one-word-at-a-time slip would show.
        for (int i = 0; i < 2000; i++) ASSERT_EQ(random_next(), reference()) << "seed " << seed << " draw " << i;
    }
}

TEST(Random, ReseedingRestartsTheSequence) {
    random_seed(77);
    std::vector<uint32_t> first;
    // 700 draws go beyond the generator's 624-word state, so it has regenerated and stands 76
    // words into the second block. Seeding again must reset that position as well as the words.
    for (int i = 0; i < 700; i++) first.push_back(random_next());
    random_seed(77);
    for (int i = 0; i < 700; i++) ASSERT_EQ(random_next(), first[size_t(i)]);
}
