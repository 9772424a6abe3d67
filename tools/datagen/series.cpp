// The default points series: a championship of three rounds of two motos on
// the start track against nine robots of every personality and both bike
// classes, so that a new player finds a season to race.
#include "tools/datagen/datagen.h"

// The usual motocross table: 25 for a win down to 1 for 20th, nothing after.
static const int cup_points[20] = {25, 22, 20, 18, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

static std::string points_line(bool scored) {
    std::string line;
    for (int p = 0; p < 40; p++) line += datagen_format(p ? " %d" : "%d", scored && p < 20 ? cup_points[p] : 0);
    return line;
}

static void write_rabbit_cup(DatagenArchive *archive) {
    // Roster numbers: three 125 two-strokes and six 250 four-strokes.
    static const int robots[] = {21, 27, 33, 42, 48, 56, 63, 84, 92};
    struct Moto {
        const char *name;
        int laps;
    };
    static const Moto motos[] = {
        {"Round 1, Moto 1", 3}, {"Round 1, Moto 2", 3}, {"Round 2, Moto 1", 3},
        {"Round 2, Moto 2", 3}, {"Round 3, Moto 1", 4}, {"Round 3, Moto 2", 4},
    };
    std::string text = "\"Rabbit Hill Cup\"\n";
    text += datagen_format("%d Amateur\n", int(sizeof robots / sizeof robots[0]));
    for (size_t i = 0; i < sizeof robots / sizeof robots[0]; i++) text += datagen_format(i ? " %d" : "%d", robots[i]);
    text += "\n";
    int count = int(sizeof motos / sizeof motos[0]);
    text += datagen_format("%d\n", count);
    for (int m = 0; m < count; m++) {
        // The second moto of each round closes it: its round points rank the
        // riders by the moto points of both motos.
        text += datagen_format("\"%s\" rabbithill 0 %d\n", motos[m].name, motos[m].laps);
        text += points_line(true) + "\n";
        text += points_line(m % 2 == 1) + "\n";
    }
    datagen_add_text(archive, "series/rabbit_cup.series", text);
}
DATAGEN_CONTENT(rabbit_cup_series, write_rabbit_cup);
