// Robot personalities and the built-in roster of robots a race may field.
#pragma once

// How a robot picks its line pieces and how fast it leaves the gate. A
// strategy is a plan type: 0..2 favour the precomputed plan of that type,
// 3 explores untried pieces.
struct RobotPersonality {
    const char *name;
    int near_strategy;       // while not leading by more than the threshold
    int far_strategy;        // while leading by more
    float lead_threshold;    // seconds
    float launch_delay_min;  // seconds after the gate drop
    float launch_delay_max;
};

const int robot_personality_count = 5;
extern const RobotPersonality robot_personalities[robot_personality_count];

// One built-in robot (null textures: the bike model's defaults).
struct RobotRosterEntry {
    const char *number;
    const char *personality;
    const char *model;
    const char *gear_texture, *helmet_texture, *bike_texture, *wheel_texture;
};
const int robot_roster_count = 80;
extern const RobotRosterEntry robot_roster[robot_roster_count];

// The name of personality index 0..4, or null; what the rider unit matches
// personality names against.
const char *robot_personality_name(int index);
