#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
