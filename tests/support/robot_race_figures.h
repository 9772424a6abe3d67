// A race of robots on the loaded data's start track, run from the race
// reset through the race step as the game runs one, and the figures a
// player would judge it by: who finished, how often they fell, how fast
// the later laps went.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Rider;

// Where a rider was thrown off: the database section of the lines it rode
// (first-lap sections, then the laps'), and the spot.
struct RobotRaceFall {
    int slot, section;
    float x, z;
    float speed;    // ft/s as it went down
    float nearest;  // feet to the nearest other rider
    bool seeking;   // it had lost the course and rode for a gate
    float seconds;  // after the gate drop
    int nearest_slot;       // -1 alone
    std::string how;        // the two as they came together over the last second
};

struct RobotRaceFigures {
    bool ended;             // the results were written before the time limit
    int riders, finished;   // riders classified with their finish
    int full_laps;          // riders that rode every lap
    double race_seconds;    // from the gate drop to the end (or the limit)
    int falls;              // throw-offs of all riders
    int robot_laps;         // laps completed, summed over the riders
    int falls_before_gate1;
    int lost;               // riders that lost the course and rode back to a gate
    double later_lap_median;  // seconds, over every lap after the first; 0 without one
    int jumps;              // moves of a frame body by more than 20 ft in 1/16 s
    double jump_longest;    // feet, the longest such move
    double wrong_way_seconds;  // robot-seconds faster than 8 ft/s against the course's direction
    double wrong_way_longest;  // seconds, the longest such stretch of one robot
    double pair_longest;    // seconds, the longest time two riders stayed within 6 ft of each other,
                            // one of them down, recovering or standing
    double pair_any_longest;  // seconds, the same for any two riders, trains included
    int falls_near;         // falls with another rider within 6 ft
    int recovering_before_gate1;  // robots that recovered or lost the course before gate 1
    std::string pair_where;  // the longest such pair: who, where and how they stood at its end
    std::string wrong_way_where;  // the rider of the longest wrong-way stretch, as it stood at its end
    std::string still_out;   // riders not finished at the end, and how they stood
    double wall_seconds;
    std::vector<RobotRaceFall> fall_places;
};

// Runs `riders` robots of one skill (0 novice, 1 amateur, 2 expert) from
// slot 0 on, `laps` laps, the random numbers seeded by `seed`, for at most
// limit_seconds of race time after the gate drop.
RobotRaceFigures robot_race_run(int skill, int riders, int laps, int32_t seed, double limit_seconds);

// Falls in each database section of the lines, as "section:falls" pairs for
// the sections with any.
std::string robot_race_falls_by_section(const RobotRaceFigures &f);

// The course's direction at a rider: along the quickest recorded line of
// the section it rides in (or the one before or after), nearest in x/z
// within 40 ft. False off the course.
bool robot_race_course_direction(const Rider *rider, double dir[2]);

// Falls per robot-lap (0 without a lap).
double robot_race_falls_per_lap(const RobotRaceFigures &f);
