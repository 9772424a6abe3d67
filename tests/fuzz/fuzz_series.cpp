// A points series and its standings, both shared data: the input is a
// ".series" file, then optionally a line "%%" and its "_standings" file. A
// series that loads must hold only counts and places the game can index;
// recording a moto and loading again must give back what was written.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/datafile.h"
#include "game/program.h"
#include "game/race_state.h"
#include "game/series.h"
#include "fuzz/fuzz_checks.h"
#include "fuzz/fuzz_support.h"

static const char *folders[] = {"rabbithill", "tracks/dunes"};
static const char *long_names[] = {"Rabbit Hill", "Dunes"};
// The line feeds on both sides belong to the match, so "%%" splits the input only when it fills a
// line of its own, and not when it is the very first line.
static const char separator[] = "\n%%\n";

static void check_series(const SeriesDef &s) {
    fuzz_require(s.title && s.standings_path, "a series without its texts");
    fuzz_require(s.robot_count >= 0 && s.robot_count <= series_robot_count_max, "robot count out of range");
    fuzz_require(s.event_count >= 0 && s.event_count <= series_event_count_max, "event count out of range");
    fuzz_require(s.motos_completed >= 0 && s.motos_completed <= s.event_count, "more motos than events");
    fuzz_touch(s.events, sizeof(SeriesEvent) * size_t(s.event_count));
    for (int e = 0; e < s.event_count; e++) {
        const SeriesEvent &event = s.events[e];
        fuzz_require(event.name != nullptr, "an event without a name");
        fuzz_require(event.track_index >= 0 && event.track_index < track_count, "an event on no listed track");
        // Finishing and round positions are checked only for motos already run; with 2 completed
        // of 5 events, events 0 and 1 go on to the loop below.
        if (e >= s.motos_completed) continue;
        // The bound is inclusive because the field is the robots and one more rider: 4 robots give
        // entries 0 to 4, and places from 0 to 4.
        for (int i = 0; i <= s.robot_count; i++) {
            fuzz_require(event.finish_positions[i] >= 0 && event.finish_positions[i] <= s.robot_count,
                         "a finishing position outside the field");
            // Round positions are held to the range only when the first round points entry is not
            // zero.
            if (event.round_points[0] != 0)
                fuzz_require(event.round_positions[i] >= 0 && event.round_positions[i] <= s.robot_count,
                             "a round position outside the field");
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The initializer of a static runs once per process, so the track list is set on the first
    // input and kept for the later ones.
    static bool ready = [] {
        fuzz_setup();
        track_list_use(folders, long_names, 2);
        return true;
    }();
    (void)ready;
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t cut = input.find(separator);
    // Without a separator cut is npos, and substr then gives the whole input as the series.
    std::string series = input.substr(0, cut);
    // What the last input's moto wrote lies in the home folder and would
    // shadow this input's standings.
    const char *home = datadir_get(0);
    if (home) remove((std::string(home) + "series/f.series_standings").c_str());
    fuzz_write_data_file("series/f.series", reinterpret_cast<const uint8_t *>(series.data()), series.size());
    // The data folder outlasts a single input, so standings left by an earlier one must go when
    // this input has none.
    if (cut == std::string::npos) {
        fuzz_remove_data_file("series/f.series_standings");
    } else {
        std::string standings = input.substr(cut + strlen(separator));
        fuzz_write_data_file("series/f.series_standings", reinterpret_cast<const uint8_t *>(standings.data()),
                             standings.size());
    }

    series_load_all();
    fuzz_require(series_count >= 0 && series_count <= 1, "one file, one series at most");
    if (series_count == 0) return 0;
    check_series(series_list[0]);

    // An unfinished moto with nobody riding: everyone takes last place.
    const SeriesDef &s = series_list[0];
    // The next moto is recorded at index motos_completed, which must name an existing event; a
    // finished series or one with no events ends here.
    if (s.motos_completed >= s.event_count) return 0;
    int done = s.motos_completed + 1, riders = s.robot_count + 1;
    race_state_clear_slots();
    results_final = 0;
    series_racing_index = 0;
    series_racing_event = s.motos_completed;
    series_record_moto();
    fuzz_require(series_list[0].motos_completed == done, "the moto was not recorded");
    // The places are copied before the reload, since s refers to the list that series_load_all
    // fills again. Each moto adds one row of riders entries, so with 5 riders moto 2 starts at 10.
    std::vector<int> places;
    for (int m = 0; m < done; m++)
        places.insert(places.end(), s.events[m].finish_positions, s.events[m].finish_positions + riders);

    series_load_all();
    fuzz_require(series_count == 1, "the series did not load again");
    check_series(series_list[0]);
    fuzz_require(series_list[0].motos_completed == done, "the standings written did not read back");
    for (int m = 0; m < done; m++)
        fuzz_require(memcmp(series_list[0].events[m].finish_positions, &places[size_t(m * riders)],
                            sizeof(int) * size_t(riders)) == 0,
                     "the places written did not read back");
    return 0;
}
