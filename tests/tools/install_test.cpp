// make install into a DESTDIR, the installed game played from elsewhere, and
// make uninstall: the game must find its data beside its program, write only
// into the player's home data folder, and leave nothing behind when removed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace {

// Every file and folder below root, with its size and change time.
void snapshot(const std::string &root, const std::string &relative, std::map<std::string, std::string> *out) {
    DIR *dir = opendir((root + relative).c_str());
    if (!dir) return;
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = relative + "/" + name;
        struct stat st;
        if (lstat((root + path).c_str(), &st) != 0) continue;
        (*out)[path] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                       std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISDIR(st.st_mode)) snapshot(root, path, out);
    }
    closedir(dir);
}

std::map<std::string, std::string> snapshot(const std::string &root) {
    std::map<std::string, std::string> out;
    snapshot(root, "", &out);
    return out;
}

int run(const std::string &command) {
    int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts program in folder with only the given environment, lets it run for
// `seconds`, then asks it to quit as a window manager's logout would.
// Returns its exit status, or -1 when it did not end by itself.
int play_for(const std::string &program, const std::vector<std::string> &arguments, const std::string &folder,
             const std::vector<std::string> &environment, int seconds) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        std::vector<char *> argv, envp;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string &e : environment) envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    for (int waited = 0; waited < seconds * 10; waited++) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(100000);
    }
    kill(pid, SIGTERM);
    for (int waited = 0; waited < 600; waited++) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(100000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

}  // namespace

TEST(Install, TheInstalledGamePlaysFromItsShareFolderAndUninstallRemovesIt) {
    std::string dest = test_make_dir("destdir");
    std::string root = dest + "/usr/local";
    std::string records = std::string(KS_BINARY_DIR) + "/install-records";
    ASSERT_EQ(run("DESTDIR='" + dest + "' cmake --install '" KS_BINARY_DIR "' --prefix /usr/local > /dev/null"), 0);

    struct stat st;
    for (const char *file : {"/bin/kestrune", "/share/kestrune/zzzz.saf", "/share/kestrune/rabbithill/lines_expert",
                             "/share/applications/kestrune.desktop", "/share/man/man6/kestrune.6",
                             "/share/icons/hicolor/48x48/apps/kestrune.png",
                             "/share/icons/hicolor/128x128/apps/kestrune.png",
                             "/share/icons/hicolor/256x256/apps/kestrune.png"}) {
        EXPECT_EQ(stat((root + file).c_str(), &st), 0) << file;
    }
    EXPECT_EQ(stat((root + "/share/kestrune/kestrune").c_str(), &st), -1) << "the program is not data";
    EXPECT_EQ(run("desktop-file-validate '" + root + "/share/applications/kestrune.desktop'"), 0);

    // A fresh player, in a folder of his own, with nothing set that points at
    // the data: the program finds it beside its bin folder, although the tree
    // lies in DESTDIR and not at the prefix it was installed for.
    std::string home = test_make_dir("player");
    std::string folder = test_make_dir("working");
    std::map<std::string, std::string> installed = snapshot(dest);
    std::vector<std::string> environment = {
        "HOME=" + home, "PATH=/usr/bin:/bin", "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
        "ALSOFT_DRIVERS=null", "MESA_SHADER_CACHE_DISABLE=true", "XDG_CACHE_HOME=" + home + "/.cache"};
    if (const char *display = getenv("DISPLAY")) environment.push_back(std::string("DISPLAY=") + display);
    EXPECT_EQ(play_for(root + "/bin/kestrune", {"--track", "rabbithill"}, folder, environment, 5), 0);

    std::string data = home + "/.local/share/Kestrune";
    std::string log = test_read_file(data + "/lastlog.txt");
    EXPECT_NE(log.find("Loading track..."), std::string::npos) << log;
    EXPECT_NE(log.find("Main loop started"), std::string::npos) << log;
    EXPECT_EQ(stat((data + "/config").c_str(), &st), 0) << "the settings are written at the end";

    // Written: only the home data folder (and no cache of the game's own).
    EXPECT_EQ(snapshot(dest), installed) << "the installed tree was written to";
    EXPECT_TRUE(snapshot(folder).empty()) << "the working folder was written to";
    for (const auto &entry : snapshot(home)) {
        const std::string &path = entry.first;
        bool in_data = path.compare(0, 22, "/.local/share/Kestrune") == 0 || path == "/.local" ||
                       path == "/.local/share";
        EXPECT_TRUE(in_data) << path;
    }

    ASSERT_EQ(run("cmake -DRECORDS='" + records + "' -DROOT='" + root + "' -P '" KS_SOURCE_DIR
                  "/tools/install/uninstall.cmake' > /dev/null"),
              0);
    EXPECT_TRUE(snapshot(dest).empty()) << "uninstall left files or folders";
}

TEST(Install, UninstallKeepsFoldersItDidNotMake) {
    // Installing over folders that exist already (a shared prefix): removing
    // the game takes its files and its own folders only.
    std::string dest = test_make_dir("shared-prefix");
    std::string root = dest + "/usr";
    ASSERT_TRUE(test_write_file(root + "/share/applications/other.desktop", "[Desktop Entry]\n"));
    ASSERT_EQ(mkdir((root + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(run("DESTDIR='" + dest + "' cmake --install '" KS_BINARY_DIR "' --prefix /usr > /dev/null"), 0);
    ASSERT_EQ(run("cmake -DRECORDS='" KS_BINARY_DIR "/install-records' -DROOT='" + root + "' -P '" KS_SOURCE_DIR
                  "/tools/install/uninstall.cmake' > /dev/null"),
              0);
    std::map<std::string, std::string> left = snapshot(dest);
    std::vector<std::string> names;
    for (const auto &entry : left) names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"/usr", "/usr/bin", "/usr/share", "/usr/share/applications",
                                               "/usr/share/applications/other.desktop"}));
}
