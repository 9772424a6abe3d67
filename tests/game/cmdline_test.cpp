/*
 * Checks how command line arguments become settings, at three levels: single calls of the option
 * matcher, whole parses inside the test process, and runs of the real program. The in-process
 * tests share global variables with the parser, so they put them back to known values before a
 * parse, then compare the result code, the exact text on stderr and the globals. The program tests
 * give each run a folder of its own and judge it by exit status, stderr and log. Strings passed to
 * a parse live until the next one, so results that are pointers have to be checked before parsing
 * again.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/shared_state.h"
#include "game/cmdline.h"
#include "game/settings.h"
#include "support/child_process.h"
#include "support/stand_in_browser.h"
#include "support/test_env.h"

namespace {

// Puts everything the parser may change to a known start, so that a value left by one case can't
// make the next one pass. The numbers are chosen to differ from what the options set: both texture
// levels start at 1, for instance, which shows whether an option moved one of them or both. The
// pointers are cleared too, because the strings an earlier parse was given are replaced by the
// next one.
void reset_globals(StartupOptions *options) {
    settings_reset();
    startup_options_reset(options);
    low_quality_mode = 0;
    no_vertex_arrays = 0;
    lines_learning_enabled = 1;
    verbosity = 0;
    practice_mode = 0;
    model_texture_levels_dropped = 1;
    ground_texture_min_level = 1;
    roost_frequency = 250;
    roost_erode = 0;
    terrain_detail_threshold = 0.0025f;
    lod_scale = 1;
    lod_bias = 0;
    net_fake_lag = 0;
    net_fake_loss = 0;
    rotate_lineup = 0;
    editor_mode = 0;
    draw_render_stats = 0;
    accurate_skip = 0;
    net_connect_address = nullptr;
    net_password = nullptr;
    print_orientation = 0;
    playback_request_path = nullptr;
}

// What one parse gave back: its result code and all it printed to stderr meanwhile.
struct ParseRun {
    CmdlineResult result;
    std::string errors;
};

// Runs the parser on a list that holds no program name, so the first string is already the first
// argument. The strings are held in a static vector, which means that a later call ends the life
// of the earlier ones.
ParseRun parse(std::vector<std::string> args, StartupOptions *options) {
    static std::vector<std::string> kept;  // argv strings outlive the parse, as in a process
    kept = std::move(args);
    std::vector<char *> argv;
    // The pointers are taken only after the move into the static vector, and that vector isn't
    // touched again before the parse, so they stay valid.
    for (std::string &a : kept) argv.push_back(&a[0]);
    // Closes the array with a null pointer as main's argv is closed; the count passed to the
    // parser leaves it out.
    argv.push_back(nullptr);
    // Google Test allows one stderr capture at a time, so each one started here is ended in the
    // return below.
    testing::internal::CaptureStderr();
    CmdlineResult r = cmdline_parse(int(kept.size()), argv.data(), options);
    return {r, testing::internal::GetCapturedStderr()};
}

}  // namespace

// Walks one parser through six arguments and follows its count: 6 at the start, 4 after "--track
// hill", 3 after "--track=", 2 after "--trackx=1" and 1 once "--" is taken. The last argument
// stays although it reads "--track", because options have ended by then.
TEST(CmdlineMatch, FlagsValuesAndTheEndOfOptions) {
    char a0[] = "--track", a1[] = "hill", a2[] = "--track=", a3[] = "--trackx=1", a4[] = "--", a5[] = "--track";
    char *args[] = {a0, a1, a2, a3, a4, a5, nullptr};
    CmdlineParser p{6, args, 0};
    char *value = nullptr;
    // A call that finds no match must leave the parser where it is; the next line still finds
    // "--track" in front.
    EXPECT_EQ(cmdline_match_option(&p, "--nosound", nullptr), 0);
    EXPECT_EQ(cmdline_match_option(&p, "--track", nullptr), 1);  // a flag matches its name exactly
    // The flag match above took "--track" without its value, so the parser is rebuilt to read the
    // same arguments again with a value.
    p = CmdlineParser{6, args, 0};
    EXPECT_EQ(cmdline_match_option(&p, "--track", &value), 1);
    EXPECT_STREQ(value, "hill");
    EXPECT_EQ(p.count, 4);
    EXPECT_EQ(cmdline_match_option(&p, "--track", &value), 1);
    // An equals sign with nothing after it gives an empty string, not a null pointer. That is how
    // a caller tells an empty value from a missing one, which is tested at the end.
    EXPECT_STREQ(value, "");
    EXPECT_EQ(cmdline_match_option(&p, "--track", &value), 0);  // "--trackx=1" is another option
    EXPECT_EQ(cmdline_match_option(&p, "--trackx", &value), 1);
    EXPECT_STREQ(value, "1");
    EXPECT_EQ(cmdline_match_option(&p, "--track", &value), 0);  // "--" taken, options end
    EXPECT_EQ(p.options_ended, 1);
    EXPECT_EQ(p.count, 1);
    EXPECT_EQ(cmdline_match_option(&p, "--track", &value), 0);
    EXPECT_EQ(p.count, 1);
    // A value option as the last argument: no value, nothing read past the end.
    char *last[] = {a5, nullptr};
    CmdlineParser q{1, last, 0};
    // Starts from a pointer that isn't null, so the null found below must have been stored by the
    // call.
    value = a1;
    EXPECT_EQ(cmdline_match_option(&q, "--track", &value), 1);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(q.count, 0);
}

// Each case is a command line that has to parse without error, a check on the state it leaves, and
// the exact stderr text. The text is empty except for --bikes, which is still accepted but prints
// a notice.
TEST(Cmdline, EachOptionSetsWhatItShould) {
    struct Case {
        std::vector<std::string> args;
        std::function<bool(const StartupOptions &)> check;
        std::string errors;
    };
    // Many rows test limits as well as plain values. Texture detail ends at 0 and 4, so 9 gives 4
    // and -3 gives 0, and --texture-detail sets both levels where --ground-texture-detail leaves
    // the model level at 1. Roost frequency is held between 0 and 1000. Fake lag is divided by
    // 1000 and stops at 1.0: 250 gives 0.25 and 5000 gives 1.0. A tiny --detail is raised to 1e-6,
    // as is a --lod-scale of 0. The --max-detail-distance row only proves that the option is
    // accepted.
    const Case cases[] = {
        {{"--fugly"}, [](const StartupOptions &) { return low_quality_mode == 1; }, ""},
        {{"--nosound"}, [](const StartupOptions &o) { return o.sound_off == 1; }, ""},
        {{"--novertexarrays"}, [](const StartupOptions &) { return no_vertex_arrays == 1; }, ""},
        {{"--nolearn"}, [](const StartupOptions &) { return lines_learning_enabled == 0; }, ""},
        {{"--debug"}, [](const StartupOptions &) { return verbosity == 1; }, ""},
        {{"--super-debug"}, [](const StartupOptions &) { return verbosity == 2; }, ""},
        {{"--practice"}, [](const StartupOptions &) { return practice_mode == 1; }, ""},
        {{"--warp"}, [](const StartupOptions &o) { return o.warp == 1; }, ""},
        {{"--texture-detail", "9"},
         [](const StartupOptions &) { return model_texture_levels_dropped == 4 && ground_texture_min_level == 4; }, ""},
        {{"--texture-detail=-3"},
         [](const StartupOptions &) { return model_texture_levels_dropped == 0 && ground_texture_min_level == 0; }, ""},
        {{"--ground-texture-detail=2"},
         [](const StartupOptions &) { return ground_texture_min_level == 2 && model_texture_levels_dropped == 1; }, ""},
        {{"--roostfrequency=-5"}, [](const StartupOptions &) { return roost_frequency == 0; }, ""},
        {{"--roostfrequency", "5000"}, [](const StartupOptions &) { return roost_frequency == 1000; }, ""},
        {{"--erode=0.25"}, [](const StartupOptions &) { return roost_erode == 0.25f; }, ""},
        {{"--erode=7"}, [](const StartupOptions &) { return roost_erode == 1.0f; }, ""},
        {{"--detail=0.01"}, [](const StartupOptions &) { return terrain_detail_threshold == 0.01f; }, ""},
        {{"--detail=1e-30"}, [](const StartupOptions &) { return terrain_detail_threshold == 1e-6f; }, ""},
        {{"--max-detail-distance=300"}, [](const StartupOptions &) { return true; }, ""},
        {{"--lod-scale=0"}, [](const StartupOptions &) { return lod_scale == 1e-6f; }, ""},
        {{"--lod-scale=2.5"}, [](const StartupOptions &) { return lod_scale == 2.5f; }, ""},
        {{"--lod-bias", "-12.5"}, [](const StartupOptions &) { return lod_bias == -12.5f; }, ""},
        {{"--lock-fps=60"}, [](const StartupOptions &o) { return o.lock_fps == 60.0f; }, ""},
        {{"--fake-lag=5000"}, [](const StartupOptions &) { return net_fake_lag == 1.0; }, ""},
        {{"--fake-lag=250"}, [](const StartupOptions &) { return std::fabs(net_fake_lag - 0.25) < 1e-9; }, ""},
        {{"--fake-loss=150"}, [](const StartupOptions &) { return net_fake_loss == 100; }, ""},
        {{"--record-audio", "out.raw"},
         [](const StartupOptions &o) { return o.record_audio_path && strcmp(o.record_audio_path, "out.raw") == 0; },
         ""},
        {{"--record-video"}, [](const StartupOptions &o) { return o.record_video == 1; }, ""},
        {{"--rotate-lineup=3"}, [](const StartupOptions &) { return rotate_lineup == 3; }, ""},
        {{"--editor"}, [](const StartupOptions &) { return editor_mode == 1; }, ""},
        {{"--hidden-pause"}, [](const StartupOptions &o) { return o.hidden_pause == 1; }, ""},
        {{"--hidden-hud"}, [](const StartupOptions &o) { return o.hidden_hud == 1; }, ""},
        {{"--bikes", "3", "--nosound"}, [](const StartupOptions &o) { return o.sound_off == 1; },
         "--bikes doesn't do anything anymore\n"},
        {{"--width=1024", "--height", "768"},
         [](const StartupOptions &) { return settings.xres == 1024 && settings.yres == 768; }, ""},
        {{"--depth=24bit"}, [](const StartupOptions &o) { return o.colour_depth == 24; }, ""},
        {{"--depth=deep"}, [](const StartupOptions &o) { return o.colour_depth == 0; }, ""},
        {{"--draw-fps=1", "--draw-time=2", "--draw-ping=0", "--draw-render-stats=1"},
         [](const StartupOptions &) {
             // Four options share one command line here, so each must take just its own argument
             // and leave the rest for the next.
             return settings.draw_fps == 1 && settings.draw_time == 2 && settings.draw_ping == 0 &&
                    draw_render_stats == 1;
         },
         ""},
        {{"--accurate-skip"}, [](const StartupOptions &) { return accurate_skip == 1; }, ""},
        {{"--track", "rabbithill"}, [](const StartupOptions &o) { return o.track && !strcmp(o.track, "rabbithill"); }, ""},
        {{"--track=rabbithill"}, [](const StartupOptions &o) { return o.track && !strcmp(o.track, "rabbithill"); }, ""},
        {{"--connect=kestrune:race.example:19801"},
         [](const StartupOptions &) { return net_connect_address && !strcmp(net_connect_address, "race.example:19801"); },
         ""},
        {{"--connect", "race.example"},
         [](const StartupOptions &) { return net_connect_address && !strcmp(net_connect_address, "race.example"); }, ""},
        {{"--connect=kestrune"},  // the prefix counts only whole
         [](const StartupOptions &) { return net_connect_address && !strcmp(net_connect_address, "kestrune"); }, ""},
        {{"--password", "s3cret"}, [](const StartupOptions &) { return net_password && !strcmp(net_password, "s3cret"); }, ""},
        {{"--chase-center=1, 2.5,-3"},
         [](const StartupOptions &o) {
             // A blank after a comma is accepted, as in "1, 2.5,-3"; a blank before one is
             // refused, which the table of bad forms covers with "1 ,2,3". The three numbers are
             // exact as floats, so plain equality works.
             return o.chase_centre[0] == 1 && o.chase_centre[1] == 2.5f && o.chase_centre[2] == -3;
         },
         ""},
        {{"--glfinish"}, [](const StartupOptions &o) { return o.finish_frames == 1; }, ""},
        {{"--print-orientation"}, [](const StartupOptions &) { return print_orientation == 1; }, ""},
        {{"demo.ksdemo"},
         [](const StartupOptions &) { return playback_request_path && !strcmp(playback_request_path, "demo.ksdemo"); }, ""},
        {{"--", "-odd.ksdemo"},
         [](const StartupOptions &) { return playback_request_path && !strcmp(playback_request_path, "-odd.ksdemo"); }, ""},
        {{"--nosound", "--", "--editor"},
         [](const StartupOptions &o) {
             // After "--" the text "--editor" is a file name: it becomes the playback request, and
             // editor mode stays off.
             return o.sound_off == 1 && editor_mode == 0 && playback_request_path &&
                    !strcmp(playback_request_path, "--editor");
         },
         ""},
        {{"--"}, [](const StartupOptions &) { return playback_request_path == nullptr; }, ""},
        {{}, [](const StartupOptions &o) { return o.colour_depth == 16 && o.chase_centre[1] == 2.52f; }, ""},
        // Numbers read from the start of the value.
        {{"--roostfrequency=10abc"}, [](const StartupOptions &) { return roost_frequency == 10; }, ""},
        // The last of a repeated option wins.
        {{"--track=a", "--track=b"}, [](const StartupOptions &o) { return o.track && !strcmp(o.track, "b"); }, ""},
    };
    for (const Case &c : cases) {
        StartupOptions o;
        reset_globals(&o);
        ParseRun r = parse(c.args, &o);
        std::string shown;
        // Joins the arguments only to name the failing case in the output.
        for (const std::string &a : c.args) shown += a + " ";
        EXPECT_EQ(r.result, cmdline_ok) << shown << r.errors;
        EXPECT_EQ(r.errors, c.errors) << shown;
        // The check has to run before the next parse, since some cases read strings through
        // pointers that the options or globals keep.
        EXPECT_TRUE(c.check(o)) << shown;
    }
    StartupOptions o;
    // Leaves the globals at their start values for the tests that follow, with no pointer kept to
    // the last case's strings.
    reset_globals(&o);
}

// Each case must fail with exactly one message, compared in full, so a second message or a changed
// word fails too.
TEST(Cmdline, BadFormsGiveTheirMessage) {
    struct Case {
        std::vector<std::string> args;
        CmdlineResult result;
        std::string errors;
    };
    // The message depends on the kind of option. A name that isn't known gives "bad option", and
    // so does a lone "-", which isn't taken as a file. A text option with no value gives "Missing
    // value", while a numeric one such as --lod-bias gives "Bad arg" for a missing value as for an
    // unreadable one. Numbers must be finite, so nan and inf are refused, and --detail must be
    // above zero: 0 is an error although 1e-30 is accepted and raised.
    const Case cases[] = {
        {{"--nosuch"}, cmdline_error, "bad option '--nosuch'\n"},
        {{"-x"}, cmdline_error, "bad option '-x'\n"},
        {{"-"}, cmdline_error, "bad option '-'\n"},
        {{"--nosound=1"}, cmdline_error, "bad option '--nosound=1'\n"},  // flags take no value
        {{"--track"}, cmdline_error, "Missing value for --track\n"},
        {{"a.ksdemo", "b.ksdemo"}, cmdline_error, "Too many files!\n"},
        {{"--", "a", "b"}, cmdline_error, "Too many files!\n"},
        {{"--texture-detail=x"}, cmdline_error, "Bad arg for --texture-detail\n"},
        {{"--ground-texture-detail="}, cmdline_error, "Bad arg for --ground-texture-detail\n"},
        {{"--roostfrequency", "many"}, cmdline_error, "Bad arg for --roostfrequency\n"},
        {{"--erode=nan"}, cmdline_error, "Bad arg for --erode\n"},
        {{"--detail=x"}, cmdline_error, "Bad arg for --detail\n"},
        {{"--detail=0"}, cmdline_error, "Bad arg for --detail\n"},
        {{"--detail=-0.5"}, cmdline_error, "Bad arg for --detail\n"},
        {{"--max-detail-distance=far"}, cmdline_error, "Bad arg for --max-detail-distance\n"},
        {{"--lod-scale=inf"}, cmdline_error, "Bad arg for --lod-scale\n"},
        {{"--lod-bias=x"}, cmdline_error, "Bad arg for --lod-bias\n"},
        {{"--lod-bias"}, cmdline_error, "Bad arg for --lod-bias\n"},
        {{"--lock-fps=fast"}, cmdline_error, "Bad arg for --lock-fps\n"},
        {{"--fake-lag=-"}, cmdline_error, "Bad arg for --fake-lag\n"},
        {{"--fake-loss=some"}, cmdline_error, "Bad arg for --fake-loss\n"},
        {{"--chase-center=1,2"}, cmdline_error, "Bad arg for --chase-center\n"},
        {{"--chase-center=1 ,2,3"}, cmdline_error, "Bad arg for --chase-center\n"},
        {{"--nosound", "--bad", "--editor"}, cmdline_error, "bad option '--bad'\n"},
    };
    for (const Case &c : cases) {
        StartupOptions o;
        reset_globals(&o);
        ParseRun r = parse(c.args, &o);
        std::string shown;
        for (const std::string &a : c.args) shown += a + " ";
        EXPECT_EQ(r.result, c.result) << shown;
        EXPECT_EQ(r.errors, c.errors) << shown;
        // This counts in the last case, where --editor follows the bad option and must not be
        // reached.
        EXPECT_EQ(editor_mode, 0) << shown;  // parsing stops at the error
    }
    StartupOptions o;
    reset_globals(&o);
}

// The unknown option and --editor after --open-home show where parsing stops: had it gone on,
// there would be an error message or editor mode would be on.
TEST(Cmdline, OpenHomeOpensTheFolderAndStopsAtOnce) {
    StandInBrowser browser;
    ASSERT_TRUE(test_browser_install(&browser, "cmdline_bin"));
    StartupOptions o;
    reset_globals(&o);
    ParseRun r = parse({"--open-home", "--nosuch", "--editor"}, &o);
    test_browser_remove(&browser);
    EXPECT_EQ(r.result, cmdline_open_home);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(editor_mode, 0);
    // XDG_DATA_HOME must be set for this, because a std::string can't be built from a null
    // pointer.
    EXPECT_EQ(test_browser_opened(&browser), std::string(getenv("XDG_DATA_HOME")) + "/Kestrune");
    reset_globals(&o);
}

// Two errors that occur close to a password: an unknown option after it, and a --password with no
// value. Neither message may contain the password's text.
TEST(Cmdline, PasswordNeverEchoed) {
    StartupOptions o;
    reset_globals(&o);
    ParseRun r = parse({"--password", "hunter2", "--bogus"}, &o);
    EXPECT_EQ(r.result, cmdline_error);
    EXPECT_EQ(r.errors.find("hunter2"), std::string::npos);
    // There is no reset before this parse, so the missing value is reported while the first
    // parse's state is still in place.
    r = parse({"--nosound", "--password"}, &o);
    EXPECT_EQ(r.result, cmdline_error);
    EXPECT_EQ(r.errors.find("hunter2"), std::string::npos);
    reset_globals(&o);
}

// Starts the real program through the shell with command lines that must fail, and checks that it
// ends with status 1 before it has written a configuration or reached graphics.
TEST(CmdlineProgram, BadCommandLinesEndBeforeAnythingOpens) {
    struct Case { std::vector<std::string> args; std::string errors; };
    const Case cases[] = {
        {{"--lod-bias=x"}, "Bad arg for --lod-bias\n"},
        {{"--windowed"}, "bad option '--windowed'\n"},
        {{"one.ksdemo", "two.ksdemo"}, "Too many files!\n"},
        {{"--chase-center", "1,2"}, "Bad arg for --chase-center\n"},
    };
    int n = 0;
    for (const Case &c : cases) {
        // A new folder for each case keeps one run's log or configuration from being taken for
        // another's.
        std::string home = test_make_dir(("program_home" + std::to_string(n++)).c_str());
        std::string errors_path = home + "/stderr.txt";
        // HOME and XDG_DATA_HOME both point into the test folder, which keeps the run away from
        // the real user's files.
        std::string command = "env KS_HOME='" + std::string(test_stage_dir()) + "' HOME='" + home +
                              "' XDG_DATA_HOME='" + home + "' SDL_VIDEODRIVER=offscreen '" +
                              std::string(test_stage_dir()) + "/kestrune'";
        // Single quotes stop the shell from splitting or expanding an argument, so a case must not
        // contain a single quote itself.
        for (const std::string &a : c.args) command += " '" + a + "'";
        command += " > /dev/null 2> '" + errors_path + "'";
        int status = system(command.c_str());
        // An exit code means something only after a normal exit, so this is checked before the
        // code is read.
        ASSERT_TRUE(WIFEXITED(status)) << command;
        EXPECT_EQ(WEXITSTATUS(status), 1) << command;
        EXPECT_EQ(test_read_file(errors_path), c.errors) << command;
        // The configuration is not written, and no window was asked for.
        EXPECT_TRUE(test_read_file(home + "/Kestrune/config").empty()) << command;
        std::string log = test_read_file(home + "/Kestrune/lastlog.txt");
        // The GL_VENDOR text stands for graphics having started; a log that is empty passes as
        // well.
        EXPECT_EQ(log.find("GL_VENDOR"), std::string::npos) << log;
    }
}

// A demo named on the command line is opened only from inside the data
// folders: neither an "@../" name nor a home "demos" folder that is a link
// reaches a file outside them. The log, a "lastlog.txt" that is a link out
// of the home folder, takes the link's place and leaves its file alone.
TEST(CmdlineProgram, DemosNamedOutsideTheDataFoldersAreNotOpened) {
    const char *display = getenv("DISPLAY");
    if (!display) GTEST_SKIP() << "needs a display (make test runs under Xvfb)";
    int n = 0;
    // Both names lead to the same file. From the folder root/xdg/Kestrune,
    // "../../outside/x.ksdemo" climbs to root and down into outside, while "demos/x.ksdemo" gets
    // there through the link made below.
    for (const char *demo : {"@../../outside/x.ksdemo", "@demos/x.ksdemo"}) {
        SCOPED_TRACE(demo);
        std::string root = test_make_dir(("outside_demo" + std::to_string(n++)).c_str());
        std::string xdg = root + "/xdg", home = xdg + "/Kestrune/", outside = root + "/outside";
        // This write comes before the links because they are placed in the same folder, which must
        // exist by then.
        ASSERT_TRUE(test_write_file(home + "config", "video_mode=Windowed\nxres=320\nyres=240\n"));
        // A damaged demo: opened, it would be reported as damaged.
        ASSERT_TRUE(test_write_file(outside + "/x.ksdemo", "KS05 the player's own file\n"));
        ASSERT_TRUE(test_write_file(outside + "/old_log", "the player's own file\n"));
        ASSERT_EQ(symlink(outside.c_str(), (home + "demos").c_str()), 0);
        ASSERT_EQ(symlink((outside + "/old_log").c_str(), (home + "lastlog.txt").c_str()), 0);
        pid_t pid = child_start_game(xdg, display, {demo});
        ASSERT_GT(pid, 0);
        // The answer is kept and checked later. An assertion here would leave the test with the
        // game still running, so the process is first told to end and waited for.
        bool started = file_wait_for(home + "lastlog.txt", "Main loop started", 60);
        kill(pid, SIGTERM);
        // SIGTERM has to lead to an orderly exit with status 0, not to death by the signal.
        EXPECT_EQ(child_wait_exit(pid, 30), 0);
        EXPECT_TRUE(started);
        std::string log = test_read_file(home + "lastlog.txt");
        // Shows that the demo was really asked for and refused; without this, the missing "Damaged
        // demo" below could just mean that the name was ignored.
        EXPECT_NE(log.find("Can't open demo '" + std::string(demo) + "'"), std::string::npos);
        EXPECT_EQ(log.find("Damaged demo"), std::string::npos) << "the file outside was opened";
        EXPECT_EQ(test_read_file(outside + "/old_log"), "the player's own file\n");
        struct stat st;
        // lstat looks at the name itself. stat would follow a link that was still there and report
        // the regular file outside.
        ASSERT_EQ(lstat((home + "lastlog.txt").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
}
