/*
 * Passes the command line to program_main, whose result becomes the exit status.
 */
#include "game/program.h"

int main(int argc, char **argv) { return program_main(argc, argv); }
