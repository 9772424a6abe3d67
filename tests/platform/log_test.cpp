/*
 * Checks the log and the option reader through the files and values they produce. The first line
 * given to log_printf decides whether and where a log is opened, with the environment variable
 * QELT_LOGFILE taking precedence, so each test starts from log_reset. Log tests run on a fake
 * clock that makes the time stamps exact. Option tests put text in QELT_OPTIONS, read values with
 * defaults and then search the log for complaints.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "platform/platform.h"
#include "support/test_env.h"

static uint32_t fake_ms = 0;
static uint32_t fake_clock() { return fake_ms; }

class Log : public testing::Test {
protected:
    // The variable is cleared as well as the log state, because a path left in the environment
    // would win over the one a test configures.
    void SetUp() override {
        log_reset();
        unsetenv("QELT_LOGFILE");
        time_set_source(fake_clock);
    }
    void TearDown() override {
        log_reset();
        unsetenv("QELT_LOGFILE");
        time_set_source(nullptr);
    }
    // A first line of this form names the log file and is not itself written to it.
    static void configure(const std::string &path) {
        std::string line = "QELT_LOGFILE=" + path;
        log_printf(line.c_str());
    }
};

TEST_F(Log, ConfiguringLineOpensTheFileAndEveryLineIsStamped) {
    std::string path = test_make_dir("log") + "/lastlog.txt";
    // 3723450 ms is 3600000 + 120000 + 3450, stamped as 1:02:03.45.
    fake_ms = 3723450;  // 1 h 2 min 3.45 s
    configure(path);
    log_printf("value %d\n", 7);
    // The 5 ms left over are less than a hundredth of a second, so the stamp ends in .00.
    fake_ms = 100 * 3600 * 1000 + 5;  // the hours run past two digits
    log_error("disk on fire");
    EXPECT_STREQ(last_error_message(), "disk on fire");
    log_close();
    // Opening writes two lines of its own before the first message. log_error adds the "Error: "
    // prefix and the line end, while the stored message has neither.
    EXPECT_EQ(test_read_file(path), "[1:02:03.45] Logfile \"" + path + "\" opened\n"
                                     "[1:02:03.45] QELT 0.31\n"
                                     "[1:02:03.45] value 7\n"
                                     "[100:00:00.00] Error: disk on fire\n");
}

TEST_F(Log, EnvironmentPathWinsAndAppendsWithTwoMarks) {
    std::string path = test_make_dir("log") + "/app.txt";
    ASSERT_TRUE(test_write_file(path, "old\n"));
    setenv("QELT_LOGFILE", (">>" + path).c_str(), 1);
    configure(test_make_dir("log") + "/ignored.txt");  // swallowed without effect
    log_printf("new\n");
    log_close();
    std::string text = test_read_file(path);
    // Searching backwards from position 0 can match only at the very start, so this says that the
    // old text still comes first.
    EXPECT_EQ(text.rfind("old\n", 0), 0u);
    EXPECT_NE(text.find("Logfile \"" + path + "\" opened\n"), std::string::npos);
    EXPECT_NE(text.find("] new\n"), std::string::npos);
    EXPECT_EQ(text.find("ignored"), std::string::npos);
}

TEST_F(Log, SingleMarkIsDroppedAndTheFileStartsAnew) {
    std::string path = test_make_dir("log") + "/one.txt";
    ASSERT_TRUE(test_write_file(path, "old\n"));
    setenv("QELT_LOGFILE", (">" + path).c_str(), 1);
    log_printf("first\n");  // not a configuring line: it opens the log and is written too
    log_close();
    std::string text = test_read_file(path);
    EXPECT_EQ(text.find("old"), std::string::npos);
    EXPECT_NE(text.find("] first\n"), std::string::npos);
}

// The first line settles the matter even when it names no file. The late path is never created,
// and reading it gives an empty text.
TEST_F(Log, FirstOrdinaryLineWithoutPathLeavesNoLogForTheRun) {
    std::string dir = test_make_dir("log");
    log_printf("hello\n");
    configure(dir + "/late.txt");  // too late: only the first line may configure
    log_printf("more\n");
    EXPECT_EQ(test_read_file(dir + "/late.txt"), "");
}

TEST_F(Log, UnopenableFileLeavesNoLogSilently) {
    configure("/nonexistent-folder/x/log.txt");
    log_printf("nothing\n");
    // The last error message is stored whether or not there is a log to write it to.
    log_error("still kept");
    EXPECT_STREQ(last_error_message(), "still kept");
}

// The game's own log is in the home data folder: a "lastlog.txt" there that
// is a link is replaced by the log, never emptied and written through, and a
// pipe in its place neither holds the start nor takes the log.
TEST_F(Log, TheGamesOwnLogReplacesALinkAndNeverWritesThroughIt) {
    std::string dir = test_make_dir("log_link");
    std::string outside = test_make_dir("log_outside");
    struct Case {
        const char *what;
        std::string target;  // where the link points
        bool append;
    };
    const Case cases[] = {
        {"a link to the player's file", outside + "/precious", false},
        {"a link to a file not there yet", outside + "/new_file", false},
        {"a link appended to", outside + "/precious", true},
        {"a link to a link", dir + "/second_link", false},
    };
    for (const Case &c : cases) {
        // Makes the configuring line below the first line again; without this the later cases
        // would open no log.
        log_reset();
        ASSERT_TRUE(test_write_file(outside + "/precious", "the player's own file\n"));
        // Put back to "not there" for every case, so that its absence afterwards proves nothing
        // was created through the link.
        unlink((outside + "/new_file").c_str());
        std::string path = dir + "/lastlog.txt";
        // From the second case on, the previous log stands here as a regular file, and symlink
        // fails on a path that exists.
        unlink(path.c_str());
        unlink((dir + "/second_link").c_str());
        ASSERT_EQ(symlink((outside + "/precious").c_str(), (dir + "/second_link").c_str()), 0);
        ASSERT_EQ(symlink(c.target.c_str(), path.c_str()), 0) << c.what;
        configure((c.append ? ">>" : "") + path);
        log_printf("racing\n");
        log_close();
        EXPECT_EQ(test_read_file(outside + "/precious"), "the player's own file\n") << c.what;
        // lstat looks at the path itself without following a link, so a link still in place would
        // not pass for a regular file.
        struct stat st;
        EXPECT_NE(lstat((outside + "/new_file").c_str(), &st), 0) << c.what;
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << c.what;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what << ": the log took the link's place";
        EXPECT_NE(test_read_file(path).find("] racing\n"), std::string::npos) << c.what;
    }

    log_reset();
    std::string pipe_path = dir + "/pipe_log.txt";
    // Opening a pipe for writing normally blocks until something reads from it, so a failure here
    // would show as a test that hangs.
    ASSERT_EQ(mkfifo(pipe_path.c_str(), 0644), 0);
    configure(pipe_path);  // would wait for a reader for ever if it were opened for writing
    log_printf("nothing\n");
    log_close();
    struct stat st;
    ASSERT_EQ(lstat(pipe_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Opens a log before any option is read, so that complaints about bad values can be counted in it.
class Options : public testing::Test {
protected:
    std::string path;
    void SetUp() override {
        path = test_make_dir("opts") + "/log.txt";
        log_reset();
        std::string line = "QELT_LOGFILE=" + path;
        log_printf(line.c_str());
    }
    void TearDown() override {
        unsetenv("QELT_OPTIONS");
        options_reset();
        log_reset();
    }
    // The reset makes the next option call read the new text instead of what was taken from an
    // earlier one.
    static void set(const char *text) {
        setenv("QELT_OPTIONS", text, 1);
        options_reset();
    }
    // Closes the log before reading the file, so call it after the last option has been read.
    std::string log_text() {
        log_close();
        return test_read_file(path);
    }
};

TEST_F(Options, ItemsAnywhereInTheText) {
    set("junk [sound-rate:44100] more [threaded:on][dinput:no][sound-channels:-3]");
    EXPECT_EQ(option_int("sound-rate", 22050), 44100);
    EXPECT_EQ(option_bool("threaded", 0), 1);
    EXPECT_EQ(option_bool("dinput", 1), 0);
    EXPECT_EQ(option_int("sound-channels", 16), -3);
    // Options that the text does not mention return the caller's default, and without a complaint.
    EXPECT_EQ(option_int("sound-mixahead", 125), 125);
    EXPECT_EQ(option_bool("waveout", 1), 1);
    EXPECT_EQ(log_text().find("unrecognized"), std::string::npos);
}

TEST_F(Options, BadValuesKeepTheDefaultWithOneLineEach) {
    struct Case { const char *options; bool is_bool; int default_value; int expected; };
    // Booleans must match exactly, so a trailing space or capitals are refused. Numbers may carry
    // a sign but need a digit, and one too large is held at 0x7fffffff without counting as bad.
    const Case cases[] = {
        {"[threaded:maybe]", true, 0, 0},
        {"[threaded:yes ]", true, 0, 0},
        {"[threaded:YES]", true, 1, 1},
        {"[threaded:off]", true, 1, 0},
        {"[threaded:yes]", true, 0, 1},
        {"[sound-rate:fast]", false, 22050, 22050},
        {"[sound-rate:-]", false, 22050, 22050},
        {"[sound-rate:+8000]", false, 22050, 8000},
        {"[sound-rate:99999999999]", false, 22050, 0x7fffffff},
    };
    int bad = 0;
    // The cases share one log, so the complaints add up: "maybe", "yes " and "YES" for the
    // boolean, "fast" and "-" for the number, five in all.
    for (const Case &c : cases) {
        set(c.options);
        const char *name = c.is_bool ? "threaded" : "sound-rate";
        int got = c.is_bool ? option_bool(name, c.default_value) : option_int(name, c.default_value);
        EXPECT_EQ(got, c.expected) << c.options;
    }
    std::string text = log_text();
    // Stepping one past each match keeps the search from finding the same line again.
    for (size_t at = 0; (at = text.find("unrecognized setting for ", at)) != std::string::npos; at++) bad++;
    EXPECT_EQ(bad, 5);
}

TEST_F(Options, LongNamesMatchOnTheirFirstSixtyCharacters) {
    std::string sixty(60, 'n');
    set(("[" + sixty + ":12]").c_str());
    // The name asked for has 64 characters, and the first 60 are enough to match. One of 59 must
    // not match, although it is contained in the longer name.
    EXPECT_EQ(option_int((sixty + "tail").c_str(), 0), 12);
    EXPECT_EQ(option_int(sixty.substr(1).c_str(), 0), 0);
}
