#include "game/program.h"

int program_main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    return 0;
}
