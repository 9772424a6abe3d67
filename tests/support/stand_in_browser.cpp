/*
 * Passes the opened folder from a child process back to the test through a file: install shadows
 * xdg-open with a script on PATH, which child processes inherit, opened polls the script's record,
 * and remove restores PATH.
 */
#include "support/stand_in_browser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "support/test_env.h"

bool test_browser_install(StandInBrowser *browser, const char *dir_name) {
    std::string bin = test_make_dir(dir_name);
    browser->record = bin + "/opened.txt";
    // Written aside and moved into place, so that a reader never sees half of it.
    if (!test_write_file(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > " + browser->record + ".part && mv " +
                                                browser->record + ".part " + browser->record + "\n"))
        return false;
    // Without the execute bit the PATH search would pass over the script to a real xdg-open.
    if (chmod((bin + "/xdg-open").c_str(), 0755) != 0) return false;
    // Copied before setenv, which may invalidate getenv's pointer. The fallback for an unset PATH
    // lets the script still find mv.
    browser->saved_path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin + ":" + browser->saved_path).c_str(), 1);
    return true;
}

void test_browser_remove(const StandInBrowser *browser) { setenv("PATH", browser->saved_path.c_str(), 1); }

std::string test_browser_opened(const StandInBrowser *browser) {
    std::string opened;
    for (int i = 0; i < 500 && opened.empty(); i++) {
        usleep(10000);
        opened = test_read_file(browser->record);
    }
    return opened;
}
