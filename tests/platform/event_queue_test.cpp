#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/event_time.h"
#include "platform/platform.h"
#include "support/test_env.h"

TEST(EventQueue, DropsThe257thPushAndKeepsPushOrder) {
    EventQueue queue;
    memset(&queue, 0, sizeof queue);
    queue.head = 200;  // start mid-ring so the slots wrap
    for (int i = 0; i < 257; i++) evq_push(&queue, InputCode(0x1000 + i), i % 2, 1, i * 1000);
    EXPECT_EQ(queue.count, 256);
    for (int i = 0; i < 256; i++) {
        InputCode code;
        int pressed, s, us;
        ASSERT_EQ(evq_pop(&queue, &code, &pressed, &s, &us), 1);
        EXPECT_EQ(code, InputCode(0x1000 + i));
        EXPECT_EQ(pressed, i % 2);
        EXPECT_EQ(us, i * 1000);
    }
    InputCode code;
    int pressed;
    EXPECT_EQ(evq_pop_code(&queue, &code, &pressed), 0);
}

TEST(EventQueue, ReleaseBitAndPressReleaseOrder) {
    EventQueue queue;
    memset(&queue, 0, sizeof queue);
    evq_push(&queue, input_code_close, 1, 2, 0);
    evq_push(&queue, input_code_close, 0, 2, 0);
    EXPECT_EQ(queue.code[0], 0xDEADu);
    EXPECT_EQ(queue.code[1], 0x8000DEADu);
    InputCode code;
    int pressed;
    ASSERT_EQ(evq_pop_code(&queue, &code, &pressed), 1);
    EXPECT_EQ(code, input_code_close);
    EXPECT_EQ(pressed, 1);
    ASSERT_EQ(evq_pop_code(&queue, &code, &pressed), 1);
    EXPECT_EQ(code, input_code_close);
    EXPECT_EQ(pressed, 0);
}

TEST(EventQueue, PopUntilIsBlockedByALaterHead) {
    EventQueue queue;
    memset(&queue, 0, sizeof queue);
    evq_push(&queue, 'a', 1, 10, 500000);
    evq_push(&queue, 'b', 1, 10, 100000);  // earlier stamp, but behind the head
    InputCode code = 0;
    int pressed = 0;
    EXPECT_EQ(evq_pop_until(&queue, &code, &pressed, 10, 200000), 0);
    EXPECT_EQ(queue.count, 2);
    EXPECT_EQ(queue.head, 0);
    ASSERT_EQ(evq_pop_until(&queue, &code, &pressed, 10, 500000), 1);  // equal time is not later
    EXPECT_EQ(code, InputCode('a'));
    ASSERT_EQ(evq_pop_until(&queue, &code, &pressed, 10, 500000), 1);
    EXPECT_EQ(code, InputCode('b'));
    EXPECT_EQ(evq_pop_until(&queue, &code, &pressed, 99, 0), 0);
}

TEST(EventQueue, NoWindowGivesNoEvents) {
    InputCode code;
    int pressed;
    EXPECT_EQ(event_get(nullptr, &code, &pressed), 0);
    EXPECT_EQ(event_get_until(nullptr, &code, &pressed, 0, 0), 0);
    window_post_event_now(nullptr, 'x', 1);
}

TEST(Alias, SecondAliasIgnoredAndResolutionGoesOneLevel) {
    std::string log_path = test_make_dir("alias") + "/log.txt";
    log_reset();
    std::string line = "QELT_LOGFILE=" + log_path;
    log_printf(line.c_str());
    EXPECT_EQ(alias_add("cursor-x", "mouse.axis[0]"), 1);
    EXPECT_EQ(alias_add("cursor-x", "Joystick1.axis[0]"), 0);
    EXPECT_EQ(alias_add("pointer", "cursor-x"), 1);
    EXPECT_STREQ(alias_resolve("cursor-x"), "mouse.axis[0]");
    EXPECT_STREQ(alias_resolve("pointer"), "cursor-x");
    const char *unknown = "nobody";
    EXPECT_EQ(alias_resolve(unknown), unknown);
    log_reset();
    EXPECT_NE(test_read_file(log_path).find("Second alias for 'cursor-x' ('Joystick1.axis[0]') ignored\n"),
              std::string::npos);
}

TEST(NameIntern, EqualTextsShareOneCopy) {
    char buffer[16];
    strcpy(buffer, "Keyboard");
    const char *a = name_intern(buffer);
    strcpy(buffer, "Mouse");
    const char *b = name_intern(buffer);
    EXPECT_STREQ(a, "Keyboard");
    EXPECT_EQ(name_intern("Keyboard"), a);
    EXPECT_EQ(name_intern("Mouse"), b);
    EXPECT_NE(name_intern("keyboard"), a);
    EXPECT_EQ(name_intern("A"), name_intern("A"));
    EXPECT_EQ(name_intern("Keyboard"), a);  // still found after insertions before it
}

TEST(NameCompareLoose, Table) {
    struct Case { const char *a, *b; int sign; };
    const Case cases[] = {
        {"Page Up", "page_up", 0},
        {"LEFT_SHIFT", "left\tshift", 0},
        {"keypad enter", "Keypad_Enter", 0},
        {"enter", "enter", 0},
        {"", "", 0},
        {"enters", "enter", 1},
        {"enter", "enters", -1},
        {"a", "b", -1},
        {"B", "a", 1},
    };
    for (const Case &c : cases) {
        int r = name_compare_loose(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

// The system's event times are mapped onto the game's clock: exactly when the
// system clock is this machine's, else by the tightest bound seen, and never
// later than SDL read the event nor more than a second before.
TEST(SystemEventTimes, MappedOntoTheGameClock) {
    struct Case {
        const char *what;
        uint32_t system_time, received;
        int32_t local;
        uint32_t want;
    };
    SystemClockLink link = {};
    const Case cases[] = {
        // A local server: our clock runs 5000 ms ahead of it; read 30 ms late.
        {"local clock", 10000, 15030, 5000, 15000},
        {"local clock, read at once", 10100, 15100, 5000, 15100},
        // A remote server: the local offset does not fit; the first bound is 5000.
        {"remote, first event", 90000, 95000, -7777, 95000},
        {"remote, a slower delivery", 90100, 95150, -7777, 95100},
        {"remote, a faster one tightens the bound", 90200, 95180, -7777, 95180},
        {"remote, later events use it", 90300, 95300, -7777, 95280},
        // Clocks that wrap keep working in 32 bits.
        {"local clock across the wrap", 0xfffffff0u, 0x00000010u, 0x10, 0x00000000u},
    };
    for (const Case &c : cases) {
        if (c.local == -7777) {
            // A "local" offset far off: this is not the system's monotonic clock.
            EXPECT_EQ(event_time_map(&link, c.system_time, c.received, -123456789), c.want) << c.what;
        } else {
            EXPECT_EQ(event_time_map(&link, c.system_time, c.received, c.local), c.want) << c.what;
        }
    }
    // An offset that would put the event after its reading, or far before it, is held to the bounds.
    SystemClockLink fresh = {};
    EXPECT_EQ(event_time_map(&fresh, 1000, 9500, 8501), 9500u) << "never after it was read";
    SystemClockLink stale = {true, -5000};
    EXPECT_EQ(event_time_map(&stale, 1000, 9500, -123456789), 8500u) << "at most a second early";
}
