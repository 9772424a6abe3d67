// Program entry: start-up, the main loop and shutdown.
#pragma once

// The whole program: returns the process status.
int program_main(int argc, char **argv);
