#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/datafile.h"
#include "engine/stream.h"
#include "support/child_limits.h"
#include "support/test_env.h"

namespace {

// The names in a folder, "." and ".." left out.
std::vector<std::string> folder_names(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *e = readdir(dir)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// Writes text through a replacing stream; the close's result.
int save(const std::string &path, const std::string &text) {
    Stream *s = stream_new(path.c_str(), "wb");
    if (!s) return -2;
    stream_write(s, text.data(), text.size());
    int result = stream_close(s);
    stream_delete(s);
    return result;
}

}  // namespace

TEST(StreamReplace, TheOldFileStaysWholeUntilTheCloseRenamesTheNewOneOverIt) {
    std::string folder = test_make_dir("replace");
    std::string path = folder + "/config";
    ASSERT_TRUE(test_write_file(path, "old contents\n"));
    chmod(path.c_str(), 0600);

    Stream *s = stream_new(path.c_str(), "wb");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(stream_printf(s, "%s\n", "new contents, longer than before"), 33);
    stream_flush(s);
    // A crash here would leave the old file as it was.
    EXPECT_EQ(test_read_file(path), "old contents\n");
    EXPECT_EQ(folder_names(folder).size(), 2u);
    EXPECT_EQ(stream_close(s), 0);
    stream_delete(s);

    EXPECT_EQ(test_read_file(path), "new contents, longer than before\n");
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"config"}) << "no temporary file is left";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the old file's permissions are kept";

    // A name not there yet is made the same way; an empty save empties it.
    EXPECT_EQ(save(folder + "/sub/new", "x"), 0);
    EXPECT_EQ(test_read_file(folder + "/sub/new"), "x");
    EXPECT_EQ(save(path, ""), 0);
    EXPECT_EQ(test_read_file(path), "");
}

TEST(StreamReplace, AFailedSaveLeavesTheOldFileAndNoTrace) {
    std::string folder = test_make_dir("replace_fail");
    std::string path = folder + "/timing_gates";
    ASSERT_TRUE(test_write_file(path, "checkpoints:\n"));
    Stream *s = stream_new(path.c_str(), "wb");
    ASSERT_NE(s, nullptr);
    stream_puts(s, "half a file");
    stream_fail(s);  // the saver found its own fault part-way
    EXPECT_NE(stream_close(s), 0);
    stream_delete(s);
    EXPECT_EQ(test_read_file(path), "checkpoints:\n");
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"timing_gates"});

    // A stream deleted without its own close still finishes the save.
    s = stream_new(path.c_str(), "wb");
    ASSERT_NE(s, nullptr);
    stream_puts(s, "firstlap:\n");
    stream_delete(s);
    EXPECT_EQ(test_read_file(path), "firstlap:\n");
}

TEST(StreamReplace, ALinkStaysALinkAndADeviceIsWrittenInPlace) {
    std::string folder = test_make_dir("replace_link");
    std::string real = folder + "/real";
    std::string link = folder + "/link";
    ASSERT_TRUE(test_write_file(real, "old"));
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    EXPECT_EQ(save(link, "new"), 0);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(test_read_file(real), "new");
    EXPECT_EQ(folder_names(folder).size(), 2u);

    // Nothing can be renamed over a device: it takes the bytes as they come.
    EXPECT_EQ(save("/dev/null", "anything"), 0);
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A file written in place (a demo, an audio recording) holds every flushed
// byte under its own name at once, so that it outlives a game that dies; it
// is a new file, so a reader of the old one keeps reading what was there.
TEST(StreamInPlace, FlushedBytesAreThereUnderTheNameAtOnce) {
    std::string folder = test_make_dir("in_place");
    std::string path = folder + "/take.ksdemo";
    ASSERT_TRUE(test_write_file(path, "the race before"));
    chmod(path.c_str(), 0600);
    FILE *reader = std::fopen(path.c_str(), "rb");
    ASSERT_NE(reader, nullptr);

    Stream *s = stream_new(path.c_str(), stream_mode_in_place);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(test_read_file(path), "");
    stream_printf(s, "KS05 %d\n", 1);
    stream_flush(s);
    EXPECT_EQ(test_read_file(path), "KS05 1\n");
    stream_write(s, "tick", 4);
    stream_flush(s);
    EXPECT_EQ(test_read_file(path), "KS05 1\ntick");
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"take.ksdemo"}) << "no temporary file beside it";
    char old[32] = "";
    EXPECT_EQ(std::fread(old, 1, sizeof old - 1, reader), 15u);
    EXPECT_STREQ(old, "the race before");
    std::fclose(reader);
    EXPECT_EQ(stream_close(s), 0);
    stream_delete(s);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file keeps its permissions";

    // A plain path that is a link writes the file it names, and stays a
    // link, as a replacing save does; a device takes the bytes as they come.
    std::string real = folder + "/real", link = folder + "/link";
    ASSERT_TRUE(test_write_file(real, "old"));
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    s = stream_new(link.c_str(), stream_mode_in_place);
    ASSERT_NE(s, nullptr);
    stream_write(s, "new", 3);
    stream_delete(s);
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(test_read_file(real), "new");
    s = stream_new("/dev/null", stream_mode_in_place);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_write(s, "x", 1), 1u);
    EXPECT_EQ(stream_close(s), 0);
    stream_delete(s);
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// In the data folders a file written in place is never written through a
// link: the link is replaced by the new file, and a pipe is not opened.
TEST(StreamInPlace, ALinkInTheDataFoldersIsReplacedNotWrittenThrough) {
    std::string xdg = test_make_dir("in_place_xdg");
    std::string home = xdg + "/Kestrune/";
    std::string outside = test_make_dir("in_place_outside");
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    setenv("KS_HOME", test_make_dir("in_place_second").c_str(), 1);
    datafile_reset();
    ASSERT_TRUE(test_write_file(outside + "/precious", "the player's own file"));
    ASSERT_TRUE(test_write_file(home + "demos/keep.txt", "x"));
    ASSERT_EQ(symlink((outside + "/precious").c_str(), (home + "demos/default.ksdemo").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/new_file").c_str(), (home + "demos/dangling.ksdemo").c_str()), 0);
    ASSERT_EQ(mkfifo((home + "demos/pipe.ksdemo").c_str(), 0644), 0);
    ASSERT_EQ(symlink(outside.c_str(), (home + "linked").c_str()), 0);

    for (const char *name : {"@demos/default.ksdemo", "@demos/dangling.ksdemo"}) {
        Stream *s = stream_new(name, stream_mode_in_place);
        ASSERT_NE(s, nullptr) << name;
        stream_write(s, "KS05", 4);
        EXPECT_EQ(stream_close(s), 0) << name;
        stream_delete(s);
        std::string path = home + (name + 1);
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name << ": the new file took the link's place";
        EXPECT_EQ(test_read_file(path), "KS05") << name;
    }
    EXPECT_EQ(test_read_file(outside + "/precious"), "the player's own file");
    EXPECT_EQ(stream_new("@demos/pipe.ksdemo", stream_mode_in_place), nullptr);
    EXPECT_EQ(stream_new("@linked/default.ksdemo", stream_mode_in_place), nullptr);
    EXPECT_EQ(folder_names(outside), std::vector<std::string>{"precious"});
    datafile_reset();
}

TEST(StreamReplace, AWriteThatFailsHalfWayKeepsTheOldFile) {
    std::string folder = test_make_dir("replace_half");
    std::string path = folder + "/terrain.hf";
    std::string old_text(3000, 'o');
    ASSERT_TRUE(test_write_file(path, old_text));
    // Files may grow to 8 KiB only: the 20 KiB save fails with half of it written.
    int status = run_with_file_size_limit(8192, [&] {
        std::string text(20000, 'n');
        Stream *s = stream_new(path.c_str(), "wb");
        if (!s) return 10;
        for (size_t at = 0; at < text.size(); at += 1000) stream_write(s, text.data() + at, 1000);
        int closed = stream_close(s);
        stream_delete(s);
        return closed != 0 ? 0 : 11;
    });
    if (status == child_limit_unavailable) GTEST_SKIP() << "no file-size limit here";
    EXPECT_EQ(status, 0) << "the failed save must be reported";
    EXPECT_EQ(test_read_file(path), old_text);
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"terrain.hf"});
}

TEST(StreamReplace, AFullDiskKeepsTheOldFile) {
    std::string folder = test_make_dir("replace_full") + "/disk";
    // Inside the child: the old file, a filler that takes every free block,
    // then the save. Exit codes say what went wrong.
    int status = run_with_small_disk(folder, 64 * 1024, [&] {
        std::string path = folder + "/config";
        std::string old_text(5000, 'o');
        if (!test_write_file(path, old_text)) return 10;
        FILE *filler = fopen((folder + "/filler").c_str(), "wb");
        if (!filler) return 11;
        std::string block(4096, 'f');
        while (fwrite(block.data(), 1, block.size(), filler) == block.size() && fflush(filler) == 0) {
        }
        fclose(filler);
        if (save(path, std::string(12000, 'n')) == 0) return 12;  // must be reported
        if (test_read_file(path) != old_text) return 13;
        if (folder_names(folder).size() != 2) return 14;  // the temporary file is gone
        // Room again: the same save now goes through.
        unlink((folder + "/filler").c_str());
        if (save(path, std::string(12000, 'n')) != 0) return 15;
        if (test_read_file(path) != std::string(12000, 'n')) return 16;
        return 0;
    });
    if (status == child_limit_unavailable) GTEST_SKIP() << "no private tmpfs here";
    EXPECT_EQ(status, 0);
}

TEST(DataWrites, ATracksLinksNeverMakeASaveWriteOutsideTheDataFolders) {
    std::string xdg = test_make_dir("links_xdg");
    std::string home = xdg + "/Kestrune/";
    std::string outside = test_make_dir("links_outside");
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    setenv("KS_HOME", test_make_dir("links_second").c_str(), 1);
    datafile_reset();
    ASSERT_TRUE(test_write_file(outside + "/precious", "the player's own file"));
    ASSERT_TRUE(test_write_file(home + "evil/tileinfo", "texture @dirt.png\naddtile\n"));
    // A lines file that is a link into the player's home, a dangling link,
    // and a track folder that is a link itself.
    ASSERT_EQ(symlink((outside + "/precious").c_str(), (home + "evil/lines_novice").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/new_file").c_str(), (home + "evil/lines_expert").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (home + "linked").c_str()), 0);
    ASSERT_EQ(mkfifo((home + "evil/lines_amateur").c_str(), 0644), 0);

    // A link in the home folder that leads out of the data folders is not
    // read either, nor one named with ".gz"; one that stays inside is.
    EXPECT_EQ(stream_new("@evil/lines_novice", "rb"), nullptr);
    ASSERT_EQ(symlink((outside + "/precious").c_str(), (home + "evil/gzipped.gz").c_str()), 0);
    EXPECT_EQ(stream_new("@evil/gzipped", "rb"), nullptr);
    ASSERT_EQ(symlink((home + "evil/tileinfo").c_str(), (home + "evil/texturelist").c_str()), 0);
    datafile_reset();
    Stream *inside = stream_new("@evil/texturelist", "rb");
    EXPECT_NE(inside, nullptr);
    stream_delete(inside);
    // The save replaces the link.
    EXPECT_EQ(save("@evil/lines_novice", "ct03 0\n"), 0);
    EXPECT_EQ(test_read_file(outside + "/precious"), "the player's own file");
    struct stat st;
    ASSERT_EQ(lstat((home + "evil/lines_novice").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the new file took the link's place";
    EXPECT_EQ(test_read_file(home + "evil/lines_novice"), "ct03 0\n");
    EXPECT_EQ(save("@evil/lines_expert", "ct03 0\n"), 0);
    EXPECT_NE(lstat((outside + "/new_file").c_str(), &st), 0) << "a dangling link makes no file where it points";

    // No write through a linked folder or into a pipe (it would block the game).
    EXPECT_EQ(save("@linked/lines_novice", "x"), -2);
    EXPECT_EQ(save("@linked/sub/lines_novice", "x"), -2);
    EXPECT_EQ(save("@evil/lines_amateur", "x"), -2);
    EXPECT_EQ(folder_names(outside), std::vector<std::string>{"precious"});
    EXPECT_EQ(file_rename("@evil/tileinfo", "@linked/tileinfo"), 0);
    EXPECT_EQ(folder_names(outside), std::vector<std::string>{"precious"});

    // A backup is a new name, never a link that waits there.
    ASSERT_EQ(symlink((outside + "/backup").c_str(), (home + "evil/tileinfo.~1~").c_str()), 0);
    Stream *s = stream_new("@evil/tileinfo", "~wb");
    EXPECT_EQ(s, nullptr);
    stream_delete(s);
    EXPECT_EQ(folder_names(outside), std::vector<std::string>{"precious"});
    datafile_reset();
}
