/*
 * Checks how data files are found, read and written: the home and second data folders, the index
 * of loose files and archive entries, the rules for acceptable names, and the startup check of the
 * base archive. Most tests first call fresh_folders, which points the environment at new empty
 * folders and forgets the index, then write files and open them by "@" names. Folder choice and
 * index are process-wide, so a test that alters the environment in another way puts usable folders
 * back before it ends. Expected contents differ from place to place, so a wrong pick shows in the
 * text read.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/datafile.h"
#include "engine/ripemd160.h"
#include "engine/stream.h"
#include "platform/platform.h"
#include "support/stand_in_browser.h"
#include "support/test_env.h"

namespace {

// Fresh data folders: the home folder below a new XDG_DATA_HOME and a new
// KS_HOME as the second folder. The index is forgotten, so the next open
// builds it from what the test has put there.
struct Folders {
    // home and second end in a slash, so tests append names to them directly; xdg does not.
    std::string xdg, home, second;
};

// Only the folder above the home folder and the second folder are made here. The home folder
// itself does not exist yet, which lets tests check that the program creates it.
Folders fresh_folders() {
    Folders f;
    f.xdg = test_make_dir("xdg");
    f.home = f.xdg + "/Kestrune/";
    f.second = test_make_dir("second") + "/";
    setenv("XDG_DATA_HOME", f.xdg.c_str(), 1);
    setenv("KS_HOME", f.second.c_str(), 1);
    // Must follow the setenv calls, since folders looked up earlier would otherwise stay in use.
    datafile_reset();
    return f;
}

std::string read_all(const char *name) {
    Stream *s = stream_new(name, "rb");
    if (!s) return "<none>";
    std::string out;
    for (int c; (c = stream_getc(s)) >= 0;) out += char(c);
    stream_delete(s);
    return out;
}

std::vector<std::string> names() {
    std::vector<std::string> out;
    // The list ends with a null pointer instead of carrying a count.
    for (const char *const *n = datafiles_list(); *n; n++) out.push_back(*n);
    return out;
}

// Builds an archive: one "size name" line per entry, a line holding only "-", then the contents
// back to back in the same order. No offsets are stored; an entry begins at the directory's length
// plus the sizes before it. Entries a = "first" and b = "second" give "5 a\n6 b\n-\nfirstsecond",
// with b at 4 + 4 + 2 + 5 = 15.
std::string archive(const std::vector<std::pair<std::string, std::string>> &entries) {
    std::string directory, data;
    for (const auto &e : entries) {
        directory += std::to_string(e.second.size()) + " " + e.first + "\n";
        data += e.second;
    }
    return directory + "-\n" + data;
}

// A copy of the index fields that the tests compare, which stays valid after the index is rebuilt.
struct Found {
    std::string name;
    uint32_t offset, size;
    int priority;
};

// Picks the entries held in one container, in index order, which is by name. A loose file is its
// own container, so asking for an archive's path also returns the archive itself.
std::vector<Found> index_of(const std::string &container) {
    std::vector<Found> out;
    for (size_t i = 0; i < datafile_index.count; i++) {
        const DataFileEntry *e = grow_array_at<DataFileEntry>(&datafile_index, i);
        if (container == e->container) out.push_back({e->name, e->offset, e->size, e->priority});
    }
    return out;
}

}  // namespace

TEST(PathJoin, TurnsBackslashesAndCollapsesSlashes) {
    struct Case {
        const char *a, *b, *joined;
    };
    // Two empty parts join to an empty string, not "/", and the slashes of "/x/" and "/" shrink to
    // one. A slash goes between the parts even where neither brings one.
    const Case cases[] = {{"a\\b", "/c//d", "a/b/c/d"}, {"/x/", "/", "/x/"}, {"", "", ""}, {"a//", "\\\\b", "a/b"}};
    for (const Case &c : cases) {
        char *joined = path_join(c.a, c.b);
        ASSERT_NE(joined, nullptr);
        EXPECT_STREQ(joined, c.joined);
        // The joined path is allocated for the caller, who frees it.
        free(joined);
    }
    // A null on either side gives null rather than the other part alone.
    EXPECT_EQ(path_join(nullptr, "a"), nullptr);
    EXPECT_EQ(path_join("a", nullptr), nullptr);
}

TEST(DataNames, OnlyNamesInsideTheDataFoldersAreSafe) {
    struct Case {
        const char *name;
        int safe;
    };
    // A name is refused if it starts at the root, has a part that is exactly "..", or contains a
    // backslash or a control character, 0x7f included. A ".." is refused even where the path as a
    // whole would stay inside, as in "tracks/..". The empty name passes this check, though opening
    // "@" finds nothing.
    const Case cases[] = {
        {"tracks/dunes/sand.png", 1},
        {"@tracks/dunes/sand.png", 1},
        {"..sand.png", 1},           // a part that merely begins with dots
        {"tracks/a..b/c", 1},
        {"./sand.png", 1},
        {"", 1},
        {"/etc/hostname", 0},
        {"@/etc/hostname", 0},
        {"@../../../../etc/hostname", 0},
        {"..", 0},
        {"@..", 0},
        {"tracks/../../x", 0},
        {"tracks/..", 0},
        {"tracks\\..\\..\\x", 0},  // a backslash becomes "/" when joined
        {"a\\b", 0},
        {"sand\npng", 0},
        {"sand\tpng", 0},
        {"sand\x7fpng", 0},
        {"@@../x", 1},                // only one "@" is taken off: "@../x" is a folder name
    };
    for (const Case &c : cases) EXPECT_EQ(datafile_name_is_safe(c.name), c.safe) << c.name;
    EXPECT_EQ(datafile_name_is_safe(nullptr), 0);
}

TEST(DataNames, PathsInsideTheDataFolders) {
    Folders f = fresh_folders();
    struct Case {
        std::string path;
        int inside;
    };
    // The check strips a data folder from the front and judges what is left. The folder alone
    // leaves nothing and is not inside. A doubled slash leaves "/etc/x", a name from the root, and
    // is refused.
    const Case cases[] = {
        {f.home + "tracks/a/desc", 1},
        {f.second + "x.png", 1},
        {f.home + "@/a.ppm", 1},  // "@@/a.ppm" opens a folder named "@"
        {f.home + "@@x", 1},
        {f.home, 0},
        {f.home + "/etc/x", 0},
        {f.home + "../x", 0},
        {f.second + "a/../../x", 0},
        {"/etc/hostname", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(datafile_path_is_inside(c.path.c_str()), c.inside) << c.path;
}

TEST(DataNames, CheckPostsTheRefusal) {
    // A marker for the accepted name below: that call must post nothing, so the marker has to be
    // the newest line still.
    console_message("-- mark --");
    EXPECT_EQ(datafile_check_name("@tracks/x/sand.png", "@tracks/x/tileinfo"), 1);
    // The newest line is the one before next. Adding the ring's length first keeps the index from
    // going negative: with next at 0 and 1000 lines it is 999.
    int at = (message_ring.next + message_ring_lines - 1) % message_ring_lines;
    EXPECT_STREQ(message_ring.lines[at], "-- mark --");
    EXPECT_EQ(datafile_check_name("@../../etc/hostname", "@tracks/x/tileinfo"), 0);
    at = (message_ring.next + message_ring_lines - 1) % message_ring_lines;
    EXPECT_STREQ(message_ring.lines[at], "Refusing file name '@../../etc/hostname' in '@tracks/x/tileinfo'");
}

TEST(DataFolders, HomeUnderTheDesktopDataFolderThenTheSecond) {
    Folders f = fresh_folders();
    EXPECT_EQ(std::string(datadir_get(0)), f.home);
    EXPECT_EQ(std::string(datadir_get(1)), f.second);
    EXPECT_EQ(datadir_get(2), nullptr);  // with KS_HOME the program's folder is not searched

    std::string home = test_make_dir("home");
    setenv("HOME", home.c_str(), 1);
    // With neither variable set, the home folder falls back to .local/share below HOME, and the
    // second becomes the program's own folder.
    unsetenv("XDG_DATA_HOME");
    unsetenv("KS_HOME");
    datafile_reset();
    EXPECT_EQ(std::string(datadir_get(0)), home + "/.local/share/Kestrune/");
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    // readlink does not end the text with a NUL, which is why one byte of the buffer was held
    // back.
    exe[n] = 0;
    *strrchr(exe, '/') = 0;
    EXPECT_EQ(std::string(datadir_get(1)), std::string(exe) + "/");
    // Sets both variables again, so that later tests do not run with the program's own folder as
    // their data folder.
    fresh_folders();
}

TEST(DataFolders, AnInstalledProgramFindsTheShareFolderBesideItsBinOrGames) {
    std::string root = test_make_dir("installed");
    for (const char *sub : {"/usr", "/usr/bin", "/usr/games", "/usr/share", "/usr/share/kestrune", "/bare",
                            "/bare/bin", "/stage", "/stage/share", "/stage/share/kestrune"}) {
        // mkdir makes one level at a time, so the list names each parent before its children.
        mkdir((root + sub).c_str(), 0755);
    }
    struct Case {
        std::string program_folder, data_folder;
    } cases[] = {
        {root + "/usr/bin", root + "/usr/share/kestrune/"},
        {root + "/usr/games", root + "/usr/share/kestrune/"},
        {root + "/usr/bin/", root + "/usr/share/kestrune/"},
        {root + "//usr//bin", root + "/usr/share/kestrune/"},
        {root + "/bare/bin", root + "/bare/bin/"},  // no share folder: the program's own, as before
        {root + "/stage", root + "/stage/"},        // a staged build is not a bin folder
        {root + "/usr/sbin", root + "/usr/sbin/"},  // only a whole "bin" leaf counts
    };
    for (const Case &c : cases) {
        char *folder = datadir_program_folder(c.program_folder.c_str());
        ASSERT_NE(folder, nullptr) << c.program_folder;
        EXPECT_EQ(std::string(folder), c.data_folder) << c.program_folder;
        free(folder);
    }
    // No program folder known means no data folder, not the current or root folder.
    EXPECT_EQ(datadir_program_folder(nullptr), nullptr);
    EXPECT_EQ(datadir_program_folder(""), nullptr);
}

TEST(DataFolders, HomeOpensInTheFileBrowser) {
    Folders f = fresh_folders();
    StandInBrowser browser;
    ASSERT_TRUE(test_browser_install(&browser, "bin"));
    datadir_open_home_in_shell();
    test_browser_remove(&browser);
    // The path is passed without its closing slash.
    EXPECT_EQ(test_browser_opened(&browser), f.home.substr(0, f.home.size() - 1));
    struct stat st;
    // The folder did not exist before the call, which has to create it for the browser to show.
    EXPECT_EQ(stat(f.home.c_str(), &st), 0);
}

TEST(DataIndex, ArchiveEntriesLieAfterTheDirectory) {
    Folders f = fresh_folders();
    ASSERT_TRUE(test_write_file(f.second + "pack.saf", "10 a.txt\n5 b/c.txt\n7 maps//x.png\n-\n"
                                                       "0123456789abcdeMAPDATA"));
    // Built by hand because index_of reads datafile_index directly; opening or listing data files
    // would build it on its own.
    ASSERT_TRUE(dataindex_build());
    std::vector<Found> got = index_of(f.second + "pack.saf");
    ASSERT_EQ(got.size(), 4u);  // the archive itself (loose) and its three entries
    // Directory: 9 + 10 + 14 + 2 = 35 bytes.
    EXPECT_EQ(got[0].name, "a.txt");
    EXPECT_EQ(got[0].offset, 35u);
    EXPECT_EQ(got[0].size, 10u);
    EXPECT_EQ(got[0].priority, 2);
    EXPECT_EQ(got[1].name, "b/c.txt");
    EXPECT_EQ(got[1].offset, 45u);
    // The doubled slash is folded in the stored name, but offsets count the bytes as written: that
    // line is 14 bytes long, both slashes included.
    EXPECT_EQ(got[2].name, "maps/x.png");
    EXPECT_EQ(got[2].offset, 50u);
    EXPECT_EQ(got[3].name, "pack.saf");
    EXPECT_EQ(read_all("@b/c.txt"), "abcde");
    EXPECT_EQ(read_all("@maps/x.png"), "MAPDATA");
}

// A shared archive may name its entries anything: a name that would climb
// out of the data folder, or start at the root, is left out of the index
// (no data name could be opened by it), and the entries after it keep
// their places.
TEST(DataIndex, ArchiveEntriesNamedOutOfTheDataFolderAreLeftOut) {
    Folders f = fresh_folders();
    // Skipped entries still use up their bytes. A to D belong to the four refused names, so
    // ok..txt must read "EF" and ..hidden/b "G"; dropping a size along with its name would shift
    // both.
    ASSERT_TRUE(test_write_file(f.second + "pack.saf", "1 ../up.txt\n1 demos/../../x.ksdemo\n1 /root.txt\n"
                                                       "1 a/..\n2 ok..txt\n1 ..hidden/b\n-\nABCDEFG"));
    std::vector<std::string> list = {"..hidden/b", "ok..txt", "pack.saf"};
    // A part that merely begins with or contains two dots is an ordinary name, so these two stay
    // listed beside the archive.
    EXPECT_EQ(names(), list);
    EXPECT_EQ(read_all("@ok..txt"), "EF");
    EXPECT_EQ(read_all("@..hidden/b"), "G");
}

TEST(DataIndex, DamagedDirectoriesDropTheirArchiveAndNothingElse) {
    struct Case {
        const char *what;
        std::string bytes;
    };
    // 2 + 1022 + 1 = 1025 bytes for the line, two past the limit.
    const std::string long_name(1022, 'n');  // "5 " + name + LF passes 1023 bytes
    // Each case breaks one rule of the directory, and a single fault drops the archive's entries
    // as a whole. 4294967296 is 2^32, one more than a 32-bit size can hold. The last case passes
    // its length of 16, since a plain C string would end at the NUL.
    const Case cases[] = {
        {"CR LF", "5 a.txt\r\n-\r\nhello"},
        {"no end line", "5 a.txt\nhello"},
        {"ends before the end line", "5 a.txt\n"},
        {"end line with a space", "5 a.txt\n- \nhello"},
        {"over-long line", "5 " + long_name + "\n5 a.txt\n-\nhellohello"},
        {"end line without its line feed", "5 a.txt\n-"},
        {"a line that is not a number", "5 a.txt\nabc\n-\nhello"},
        {"negative size", "-5 a.txt\n-\nhello"},
        {"size beyond 32 bits", "4294967296 a.txt\n-\nhello"},
        {"empty file", ""},
        {"end line followed by a NUL byte", std::string("5 a.txt\n-\0\nhello", 16)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Folders f = fresh_folders();
        // A sound archive that sorts before the damaged one, and a loose file after it, show that
        // the scan goes on past the damage.
        ASSERT_TRUE(test_write_file(f.second + "aaa.saf", archive({{"good.txt", "fine"}})));
        ASSERT_TRUE(test_write_file(f.second + "bad.saf", c.bytes));
        ASSERT_TRUE(test_write_file(f.second + "loose.txt", "loose"));
        ASSERT_TRUE(dataindex_build());
        // The damaged archive is still a file in the data folder, so it keeps its own loose entry.
        EXPECT_EQ(index_of(f.second + "bad.saf").size(), 1u);  // only the loose file itself
        EXPECT_EQ(read_all("@a.txt"), "<none>");
        EXPECT_EQ(read_all("@good.txt"), "fine");
        EXPECT_EQ(read_all("@loose.txt"), "loose");
    }
}

TEST(DataIndex, DirectoryLinesUpTo1023BytesAreAccepted) {
    Folders f = fresh_folders();
    const std::string name(1020, 'n');  // "1 " + name + LF is 1023 bytes
    // The size may have spaces and a plus sign before it, and "2" alone gives an entry without a
    // name. The data splits as x, abc and yz after sizes 1, 3 and 2.
    ASSERT_TRUE(test_write_file(f.second + "edge.saf", "1 " + name + "\n  +3 sign\n2\n-\nxabcyz"));
    ASSERT_TRUE(dataindex_build());
    std::vector<Found> got = index_of(f.second + "edge.saf");
    // Three archive entries plus the archive file, sorted by name: the empty one, edge.saf, the
    // long one, sign.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].name, "");  // a line ending with its number names an empty entry
    EXPECT_EQ(got[0].size, 2u);
    EXPECT_EQ(got[2].name, name);
    EXPECT_EQ(read_all(("@" + name).c_str()), "x");
    EXPECT_EQ(read_all("@sign"), "abc");
}

TEST(DataIndex, TheSeparatorIsAnyOneByte) {
    Folders f = fresh_folders();
    // The explicit length keeps the NUL inside the string: 10 + 10 + 13 + 2 = 35 bytes.
    const std::string directory("3\0nul.txt\n2\ttab.txt\n1  space.txt\n-\n", 35);
    ASSERT_TRUE(test_write_file(f.second + "sep.saf", directory + "abcdef"));
    ASSERT_TRUE(dataindex_build());
    EXPECT_EQ(read_all("@nul.txt"), "abc");
    EXPECT_EQ(read_all("@tab.txt"), "de");
    EXPECT_EQ(read_all("@ space.txt"), "f");  // only one separator is taken
    // A reader that ended the line at the NUL would leave the first entry with an empty name.
    for (const Found &e : index_of(f.second + "sep.saf")) EXPECT_NE(e.name, "");
}

TEST(DataIndex, OrderAndNameList) {
    Folders f = fresh_folders();
    ASSERT_TRUE(test_write_file(f.home + "x.txt", "home"));
    ASSERT_TRUE(test_write_file(f.second + "x.txt", "second"));
    ASSERT_TRUE(test_write_file(f.second + "X.txt", "upper"));
    // b.saf is written before a.saf, so the order found later comes from the names and not from
    // when the files were made.
    ASSERT_TRUE(test_write_file(f.second + "b.saf", archive({{"x.txt", "b"}, {"only-b", "b"}})));
    ASSERT_TRUE(test_write_file(f.second + "a.saf", archive({{"x.txt", "a"}, {"only-b", "a"}})));
    ASSERT_TRUE(dataindex_build());
    std::vector<std::string> containers;
    for (size_t i = 0; i < datafile_index.count; i++) {
        const DataFileEntry *e = grow_array_at<DataFileEntry>(&datafile_index, i);
        if (std::string(e->name) == "x.txt") containers.push_back(e->container);
    }
    // Home, second folder, then the archives in name order.
    std::vector<std::string> want = {f.home + "x.txt", f.second + "x.txt", f.second + "a.saf", f.second + "b.saf"};
    // X.txt is missing here because names are compared by their exact bytes; it is an entry of its
    // own.
    EXPECT_EQ(containers, want);
    // A name found in several places is listed once, and capitals come before small letters.
    std::vector<std::string> list = {"X.txt", "a.saf", "b.saf", "only-b", "x.txt"};
    EXPECT_EQ(names(), list);
    EXPECT_EQ(read_all("@only-b"), "a");  // the archive earlier in name order wins
}

TEST(DataIndex, ScanTakesRegularFilesAndLeavesLinksToFoldersAlone) {
    Folders f = fresh_folders();
    std::string outside = test_make_dir("outside");
    ASSERT_TRUE(test_write_file(outside + "/secret.txt", "no"));
    ASSERT_TRUE(test_write_file(f.second + "sub/deep/file.txt", "yes"));
    // A link to a folder is not entered, so secret.txt stays out, while a link to a regular file
    // is listed like a file.
    ASSERT_EQ(symlink(outside.c_str(), (f.second + "linked").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/secret.txt").c_str(), (f.second + "filelink.txt").c_str()), 0);
    // Points back at its own parent; a scan that followed it would go round in circles.
    ASSERT_EQ(symlink((f.second + "sub").c_str(), (f.second + "sub/loop").c_str()), 0);
    // A pipe is not a regular file, and trying to read one could wait for a writer indefinitely.
    ASSERT_EQ(mkfifo((f.second + "pipe").c_str(), 0644), 0);
    std::vector<std::string> list = {"filelink.txt", "sub/deep/file.txt"};
    EXPECT_EQ(names(), list);
}

TEST(DataOpen, DataNamesLookInTheFoldersThenTheIndex) {
    Folders f = fresh_folders();
    ASSERT_TRUE(test_write_file(f.home + "x.txt", "home"));
    ASSERT_TRUE(test_write_file(f.second + "x.txt", "second"));
    ASSERT_TRUE(test_write_file(f.second + "y.txt", "second-y"));
    ASSERT_TRUE(test_write_file(f.second + "z.txt.gz", test_gzip("loose member")));
    // x.txt and y.txt are also in the archive with other contents, so reading "archive" would mean
    // that the loose files had lost their precedence.
    ASSERT_TRUE(test_write_file(f.second + "zzzz.saf", archive({{"Tracks/A/Desc", "Archive Hill\n"},
                                                                {"tracks/b/desc.gz", test_gzip("Packed Hill\n")},
                                                                {"x.txt", "archive"},
                                                                {"y.txt", "archive-y"}})));
    struct Case {
        const char *name, *content;
    };
    // The folders are tried with the name as given, first home and then the second. Only then is
    // the index searched, ignoring letter case. "@Y.TXT" matches no file directly, yet the index
    // yields the loose y.txt before the archive's.
    const Case cases[] = {
        {"@x.txt", "home"},
        {"@y.txt", "second-y"},
        {"@z.txt", "loose member"},
        {"@tracks/a/desc", "Archive Hill\n"},  // letter case is ignored in the index
        {"@TRACKS/B/DESC", "Packed Hill\n"},   // and a ".gz" entry is inflated
        {"@Y.TXT", "second-y"},                // found through the index, loose in the second folder
        {"@nothing", "<none>"},
        {"@", "<none>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_all(c.name), c.content);
    }
}

// A link anywhere along a path below the home folder, a linked track or
// "demos" folder as much as a linked file, is read through only when it leads
// into a data folder. Where it leads out, the name is not opened at all, not
// even from the second folder.
TEST(DataOpen, LinksAnywhereAlongAHomePathAreFollowedOnlyIntoTheDataFolders) {
    Folders f = fresh_folders();
    std::string outside = test_make_dir("outside");
    for (const char *file : {"desc", "statues", "x.ksdemo", "lines_novice", "x"})
        ASSERT_TRUE(test_write_file(outside + "/" + file, "the player's own file"));
    ASSERT_TRUE(test_write_file(outside + "/dir/inner", "the player's own file"));
    ASSERT_TRUE(test_write_file(f.second + "rabbithill/desc", "Rabbit Hill\n"));
    ASSERT_TRUE(test_write_file(f.home + "mine/desc", "My Hill\n"));
    ASSERT_TRUE(test_write_file(f.home + "mine/x", "mine"));
    // The "deep/er" target climbs from deep through the home folder and xdg before going down
    // again, so a relative link is covered too. "twice" ends inside the home folder but passes
    // through "b" on its way, and is refused for that step.
    const std::pair<std::string, std::string> links[] = {
        {"rabbithill", outside},                // a track folder linked out
        {"demos", outside},                     // the demo folder linked out
        {"deep/er", "../../../" + outside.substr(outside.rfind('/') + 1)},
        {"b", outside + "/dir"},
        {"sneaky", "b/../x"},                   // "b" is a link: this is outside/x
        {"twice", "b/../../" + f.xdg.substr(f.xdg.rfind('/') + 1) + "/Kestrune/mine"},
        {"alias", "mine"},                      // stays in the home folder
        {"whole", f.home + "mine"},
        {"program", f.second + "rabbithill"},   // into the second data folder
        {"loop", "loop"},
    };
    // symlink does not create parent folders, so this file is written to bring "deep" into being
    // before the link is placed in it.
    ASSERT_TRUE(test_write_file(f.home + "deep/keep", ""));
    // A link's target need not exist when it is made, which is what allows "loop" to point at
    // itself.
    for (const auto &l : links) ASSERT_EQ(symlink(l.second.c_str(), (f.home + l.first).c_str()), 0) << l.first;
    struct Case {
        const char *name, *content;
    };
    const Case cases[] = {
        {"@rabbithill/desc", "<none>"},
        {"@rabbithill/statues", "<none>"},
        {"@demos/x.ksdemo", "<none>"},
        {"@deep/er/lines_novice", "<none>"},
        {"@b/inner", "<none>"},
        {"@sneaky", "<none>"},
        {"@twice/x", "<none>"},  // leads outside on the way, through "b"
        {"@alias/desc", "My Hill\n"},
        {"@whole/x", "mine"},
        {"@program/desc", "Rabbit Hill\n"},
        {"@loop/x", "<none>"},
        {"@mine/x", "mine"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_all(c.name), c.content);
    }
}

// A data name with a ".." part is refused by the open itself, for reading,
// writing and renaming, wherever it comes from (the command line, the console).
TEST(DataOpen, NamesThatClimbOutOfTheFoldersAreRefused) {
    Folders f = fresh_folders();
    std::string outside = test_make_dir("climb_outside");
    std::string outside_name = outside.substr(outside.rfind('/') + 1);
    ASSERT_TRUE(test_write_file(outside + "/x.ksdemo", "the player's own file"));
    // This is where "@../x.ksdemo" would lead if the ".." were followed, so a wrongful read or
    // write would meet a real file.
    ASSERT_TRUE(test_write_file(f.xdg + "/x.ksdemo", "beside the home folder"));
    ASSERT_TRUE(test_write_file(f.home + "demos/x.ksdemo", "inside"));
    ASSERT_TRUE(test_write_file(f.home + "demos..x", "dots in a name"));
    const std::string climbing[] = {
        "@../x.ksdemo", "@../../" + outside_name + "/x.ksdemo", "@demos/../../x.ksdemo", "@demos/../..", "@..",
    };
    for (const std::string &name : climbing) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_all(name.c_str()), "<none>");
        Stream *s = stream_new(name.c_str(), "wb");
        EXPECT_EQ(s, nullptr);
        // Reached only if the open succeeded. The write then spoils the file, so the content
        // checks after the loop fail as well.
        if (s) stream_puts(s, "overwritten");
        stream_delete(s);
        // Rename is tried with the climbing name as target and as source, since either could move
        // a file across the folder's edge.
        EXPECT_EQ(file_rename("@demos/x.ksdemo", name.c_str()), 0);
        EXPECT_EQ(file_rename(name.c_str(), "@demos/y.ksdemo"), 0);
    }
    EXPECT_EQ(test_read_file(outside + "/x.ksdemo"), "the player's own file");
    EXPECT_EQ(test_read_file(f.xdg + "/x.ksdemo"), "beside the home folder");
    // Still readable under its own name, so none of the renames took it away. A "." part, below,
    // does not climb and is accepted.
    EXPECT_EQ(read_all("@demos/x.ksdemo"), "inside");
    EXPECT_EQ(read_all("@demos/./x.ksdemo"), "inside");
    EXPECT_EQ(read_all("@demos..x"), "dots in a name");
}

// Among names equal but for letter case or a ".gz", the first in the index's
// byte-wise order is opened, whichever way it matches.
TEST(DataOpen, TheFirstEntryInIndexOrderWinsAmongLooseMatches) {
    Folders f = fresh_folders();
    // Capitals sort before small letters, so W.txt.gz comes ahead of w.txt and is opened for
    // "@w.txt", although the latter matches letter for letter. An exact match gets no preference
    // once the lookup is in the index.
    ASSERT_TRUE(test_write_file(f.second + "zzzz.saf", archive({{"Q.txt", "plain first"},
                                                                {"q.txt.gz", test_gzip("packed after")},
                                                                {"W.txt.gz", test_gzip("packed first")},
                                                                {"w.txt", "plain after"},
                                                                {"e.TXT", "upper after"},
                                                                {"E.txt", "lower after"}})));
    struct Case {
        const char *name, *content;
    };
    const Case cases[] = {
        {"@q.TXT", "plain first"},
        {"@w.txt", "packed first"},
        {"@e.txt", "lower after"},  // "E.txt" sorts before "e.TXT"
        {"@q.tx", "<none>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_all(c.name), c.content);
    }
}

TEST(DataOpen, ArchiveEntriesStopAtTheirEndAndSeekWithinThemselves) {
    Folders f = fresh_folders();
    ASSERT_TRUE(test_write_file(f.second + "p.saf", archive({{"a", "first"}, {"b", "second"}})));
    Stream *s = stream_new("@b", "rb");
    ASSERT_NE(s, nullptr);
    char buffer[32] = {};
    // The buffer has room for 32 bytes but the read stops at the entry's 6. The zeroed buffer
    // supplies the terminator for the text comparison.
    EXPECT_EQ(stream_read(s, buffer, sizeof buffer), 6u);
    EXPECT_STREQ(buffer, "second");
    EXPECT_EQ(stream_getc(s), -1);
    // Positions count from the start of the entry, not of the archive, so 0 returns to the "s".
    EXPECT_EQ(stream_seek(s, 0), 1);
    char line[32];
    ASSERT_NE(stream_gets(s, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "second");
    // Offset 6 is just past the last byte and is refused; 0 to 5 are the places inside this entry.
    EXPECT_EQ(stream_seek(s, 6), 0);  // not below the entry's length
    EXPECT_EQ(stream_seek(s, 3), 1);
    EXPECT_EQ(stream_getc(s), 'o');
    stream_delete(s);
}

TEST(DataOpen, WritesLandInTheHomeFolderAndCreateIt) {
    Folders f = fresh_folders();
    ASSERT_TRUE(test_write_file(f.second + "config", "shipped"));
    // Writing never touches the shipped copy: a new file appears in the home folder and hides the
    // other on the next read, because home is searched first.
    Stream *s = stream_new("@config", "wb");
    ASSERT_NE(s, nullptr);
    stream_puts(s, "mine");
    stream_delete(s);
    EXPECT_EQ(test_read_file(f.home + "config"), "mine");
    EXPECT_EQ(test_read_file(f.second + "config"), "shipped");
    EXPECT_EQ(read_all("@config"), "mine");

    // The folders demos, a and b do not exist yet; opening for writing makes them on the way.
    s = stream_new("@demos/a/b/run.ksdemo", "wb");
    ASSERT_NE(s, nullptr);
    stream_delete(s);
    struct stat st;
    EXPECT_EQ(stat((f.home + "demos/a/b/run.ksdemo").c_str(), &st), 0);

    EXPECT_EQ(file_rename("@config", "@config.old"), 1);
    EXPECT_EQ(test_read_file(f.home + "config.old"), "mine");
    // The source has left the home folder by now. The second folder still holds a "config", and
    // the result 0 shows that rename does not reach for it.
    EXPECT_EQ(file_rename("@config", "@config.old"), 0);
}

TEST(DataOpen, WithoutAHomeFolderTheSecondTakesTheWrites) {
    fresh_folders();
    unsetenv("XDG_DATA_HOME");
    // Copied into a string before the variable is removed, because the pointer from getenv may not
    // outlive the change.
    std::string home = std::string(getenv("HOME"));
    unsetenv("HOME");
    std::string second = getenv("KS_HOME");
    datafile_reset();
    // The second folder moves up to be the first, which is the one that writes go to.
    EXPECT_EQ(std::string(datadir_get(0)), second);
    Stream *s = stream_new("@w.txt", "wb");
    ASSERT_NE(s, nullptr);
    stream_delete(s);
    EXPECT_EQ(test_read_file(second + "w.txt"), "");
    // HOME goes back first, then fresh_folders sets the other two variables and forgets the
    // folders found here.
    setenv("HOME", home.c_str(), 1);
    fresh_folders();
}

TEST(SkinVariants, ListsPngSkinsByPrefix) {
    Folders f = fresh_folders();
    // Only the leaf has to start with the prefix, so the file in "a" counts and "xwheels-no.png"
    // does not. Files ending in _norm or _spec are left out, as are the one ending in .PNG and the
    // one lacking the dash.
    for (const char *name : {"a/wheels-red.png", "wheels-red_norm.png", "wheels.png", "wheels-blue_spec.png",
                             "wheels-Gold.PNG", "b/xwheels-no.png", "wheels-.png"})
        ASSERT_TRUE(test_write_file(f.second + name, "png"));
    // Zeroed lists are enough to start with; the call sets them up itself.
    GrowArray paths{}, labels{};
    skin_list_variants(&paths, &labels, "wheels-");
    ASSERT_EQ(paths.count, 3u);
    ASSERT_EQ(labels.count, 3u);
    // The first pair is the choice of no variant: a null path with the label "default". Paths and
    // labels run in step, so an index chosen in one is valid in the other.
    EXPECT_EQ(*grow_array_at<const char *>(&paths, 0), nullptr);
    EXPECT_STREQ(*grow_array_at<const char *>(&labels, 0), "default");
    EXPECT_STREQ(*grow_array_at<const char *>(&paths, 1), "@a/wheels-red.png");
    EXPECT_STREQ(*grow_array_at<const char *>(&labels, 1), "red");
    EXPECT_STREQ(*grow_array_at<const char *>(&paths, 2), "@wheels-.png");
    // The label is what stands between the prefix and ".png", which for "wheels-.png" is nothing;
    // the file is listed all the same.
    EXPECT_STREQ(*grow_array_at<const char *>(&labels, 2), "");
    // Filling again empties the lists first.
    skin_list_variants(&paths, &labels, "wheels-");
    EXPECT_EQ(paths.count, 3u);
    grow_array_free(&paths);
    grow_array_free(&labels);
}

namespace {

// Hashes at most the first 1048576 bytes, as the startup check does, and returns the digest as
// text. The 20-byte digest becomes 40 hex digits, so the buffer holds 41 with the terminator.
std::string digest_of(const std::string &bytes) {
    Ripemd160Context context;
    ripemd160_init(&context);
    ripemd160_update(&context, bytes.data(), bytes.size() < 1048576 ? bytes.size() : 1048576);
    ripemd160_final(&context);
    char hex[41];
    ripemd160_to_hex(context.digest, hex);
    return hex;
}

}  // namespace

TEST(StartupCheck, HashesTheFirstMibOfTheBaseArchive) {
    // Longer than 1 MiB, so that it has bytes past the part that is hashed.
    std::string big = archive({{"big.bin", std::string(1200000, 'q')}});
    std::string small = archive({{"a.txt", "hello"}});
    struct Case {
        const char *what;
        std::string stored;  // the loose zzzz.saf
        std::string digest_of_bytes;
        const char *folder;  // "home", "second" or "none"
        int result;
    };
    std::string changed_late = big;
    // Index 1048586 lies past the hashed part and must not matter, while 1048575, changed below,
    // is the last byte that counts.
    changed_late[1048576 + 10] = 'x';
    std::string changed_early = big;
    changed_early[1048575] = 'x';
    // The file on disk is built from "stored", the digest to match from "digest_of_bytes"; the
    // cases where the two differ show which differences are noticed.
    const Case cases[] = {
        {"whole small archive", small, small, "second", 1},
        {"found in the home folder", small, small, "home", 1},
        {"a change after the first MiB", changed_late, big, "second", 1},
        {"a change in the first MiB", changed_early, big, "second", 0},
        {"another archive", small, big, "second", 0},
        {"no archive", small, small, "none", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Folders f = fresh_folders();
        std::string where = std::string(c.folder) == "home" ? f.home : f.second;
        if (std::string(c.folder) != "none") {
            ASSERT_TRUE(test_write_file(where + "zzzz.saf", c.stored));
        }
        std::string expected = digest_of(c.digest_of_bytes);
        EXPECT_EQ(startup_check_data_against(expected.c_str()), c.result);
        // The same digest in capitals must give the same result, so the comparison ignores letter
        // case.
        for (char &ch : expected) ch = char(toupper(ch));
        EXPECT_EQ(startup_check_data_against(expected.c_str()), c.result);
        struct stat st;
        EXPECT_EQ(stat(f.home.c_str(), &st), 0);  // the home folder is made
    }
}

TEST(StartupCheck, TheStagedArchivePassesAndAChangedByteFails) {
    std::string staged = test_read_file(std::string(test_stage_dir()) + "/zzzz.saf");
    ASSERT_FALSE(staged.empty());
    Folders f = fresh_folders();
    ASSERT_TRUE(test_write_file(f.second + "zzzz.saf", staged));
    // Checks against the digest built into the program, unlike the test above, which passes its
    // own.
    EXPECT_EQ(startup_check_data(), 1);
    // Only the first MiB is hashed: change a byte inside it, whatever the archive's size.
    staged[std::min(staged.size(), size_t(1) << 20) / 2] ^= 1;
    ASSERT_TRUE(test_write_file(f.second + "zzzz.saf", staged));
    EXPECT_EQ(startup_check_data(), 0);
}

TEST(StartupCheck, PointsTheLogAtTheHomeFolder) {
    // The log is set up by the first line a process writes, so the check runs
    // in a fresh process; the folder is handed over through the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test from its top again, so without the variable it would make a folder
    // of its own and the parent would look for the log in the wrong place. The parent finds the
    // variable unset and makes the folder.
    const char *probe = getenv("KS_TEST_LOG_PROBE");
    std::string xdg = probe ? probe : test_make_dir("logprobe");
    setenv("KS_TEST_LOG_PROBE", xdg.c_str(), 1);
    // The log line comes after the check, because the check is what points the log at the home
    // folder. Exit code 7 tells the planned end from an earlier failure.
    EXPECT_EXIT(
        {
            setenv("XDG_DATA_HOME", getenv("KS_TEST_LOG_PROBE"), 1);
            datafile_reset();
            startup_check_data_against("0000000000000000000000000000000000000000");
            log_printf("probe line\n");
            exit(7);
        },
        testing::ExitedWithCode(7), "");
    // Removed so that a repeat of the test in this process makes a new folder and is not mistaken
    // for the child.
    unsetenv("KS_TEST_LOG_PROBE");
    std::string log = test_read_file(xdg + "/Kestrune/lastlog.txt");
    EXPECT_NE(log.find("probe line"), std::string::npos) << log;
}
