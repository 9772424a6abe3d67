// A stand-in "xdg-open" put first on PATH: it records the folder it was asked
// to open, so that tests of opening the home folder in the file browser can
// see what the game asked for without starting a real browser.
#pragma once
#include <string>

struct StandInBrowser {
    std::string record;      // the file it writes the folder into
    std::string saved_path;  // PATH before it was put first
};

// Writes the stand-in into a new folder below the temporary root and puts
// that folder first on PATH; false when it could not be written.
bool test_browser_install(StandInBrowser *browser, const char *dir_name);
// Puts PATH back as it was.
void test_browser_remove(const StandInBrowser *browser);
// The folder the stand-in was asked to open, waiting up to 5 s for it to run
// (the browser starts on its own); empty when it never ran.
std::string test_browser_opened(const StandInBrowser *browser);
