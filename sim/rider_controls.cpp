// The rider's controls, bike setup and rider aids: setters that clamp to
// their ranges and never fail, and the copy of the game's settings.
#include <cmath>

#include "sim/rider.h"
#include "sim/sim_math.h"

// Source of the settings for rider_apply_settings. While it is null, that call returns at once and
// the rider keeps the setup it has.
void (*rider_settings_read)(RiderSettings *settings) = nullptr;

namespace {

float range_at(float min, float max, float fraction) { return min + sim_clamp(fraction, 0, 1) * (max - min); }

// The bit argument is a mask, not a bit number. The arithmetic runs as int, so the result is
// narrowed back to the byte that holds the options.
void set_bit(Rider *r, uint8_t bit, int on) {
    r->option_bits = static_cast<uint8_t>(on ? r->option_bits | bit : r->option_bits & ~bit);
}

// Stop wheelies choices: No, Yes, Front Only.
const int stop_wheelies_bits[3] = {0, 3, 2};

}  // namespace

// A crashed rider gets 0 here whatever is asked, as for sit_dab, back_up and lean below; clutch,
// brakes and steer are still accepted. The crash test runs when the setter is called, so a value
// stored before the crash stays until the next call.
void rider_set_throttle(Rider *r, float value) { r->throttle = rider_is_crashed(r) ? 0 : sim_clamp(value, 0, 1); }
void rider_set_clutch(Rider *r, float value) { r->clutch = sim_clamp(value, 0, 1); }
void rider_set_front_brake(Rider *r, float value) { r->front_brake_lever = sim_clamp(value, 0, 1); }
void rider_set_rear_brake(Rider *r, float value) { r->rear_brake_pedal = sim_clamp(value, 0, 1); }
void rider_set_steer(Rider *r, float value) { r->steer = sim_clamp(value, -1, 1); }
void rider_set_sit_dab(Rider *r, float value) { r->sit_dab = rider_is_crashed(r) ? 0 : sim_clamp(value, 0, 1); }
void rider_set_back_up(Rider *r, float value) { r->back_up = rider_is_crashed(r) ? 0 : sim_clamp(value, 0, 1); }
void rider_set_lean(Rider *r, float value) { r->lean = rider_is_crashed(r) ? 0 : sim_clamp(value, -1, 1); }

// Takes the shift lever's position, -1, 0 or 1, and acts when it changes. Holding the lever at 1
// over many calls shifts up once; it must report 0, or the other direction, before another upshift
// counts. Other values, and calls while crashed, leave both the gear and the remembered position
// alone.
void rider_shift(Rider *r, int d) {
    if (rider_is_crashed(r) || d == r->last_shift || d < -1 || d > 1) return;
    r->last_shift = d;
    int g = r->gear + d;
    // Clamped before the ratio table is read, so the index stays inside it. The loop below then
    // steps down past gears without a positive ratio: on a bike whose last usable gear is 5, an
    // upshift from 5 tries 6 and falls back to 5.
    g = g < 0 ? 0 : g > bike_gear_count - 1 ? bike_gear_count - 1 : g;
    while (g > 0 && !(r->model.gear_ratios[g] > 0)) g--;
    r->gear = g;
}

float rider_get_throttle(const Rider *r) { return r->throttle; }
float rider_get_clutch(const Rider *r) { return r->clutch; }
int rider_get_gear(const Rider *r) { return r->gear; }

void rider_set_leveling(Rider *r, float v) { r->aid_leveling = sim_clamp(v, 0, 200); }
void rider_set_roll_damping(Rider *r, float v) { r->aid_roll_damping = sim_clamp(v, 0, 200); }
// In radians, up to half a turn; the settings hold degrees and are converted before they get here.
void rider_set_roll_limit_angle(Rider *r, float v) { r->aid_roll_limit_angle = sim_clamp(v, 0, 3.1415927f); }
void rider_set_roll_limit_factor(Rider *r, float v) { r->aid_roll_limit_factor = sim_clamp(v, 0, 64); }
void rider_set_steering_damping(Rider *r, float v) { r->aid_steering_damping = sim_clamp(v, 0, 100); }
void rider_set_steering_strength(Rider *r, float v) { r->aid_steering_strength = sim_clamp(v, 0, 200); }
void rider_set_max_steering_force(Rider *r, float v) { r->aid_max_steering_force = sim_clamp(v, 0, 1000); }
void rider_set_direct_steering(Rider *r, float v) { r->aid_direct_steering = sim_clamp(v, 0, 1); }
void rider_set_slow_damping_speed(Rider *r, float v) { r->aid_slow_damping_speed = sim_clamp(v, 0, 100); }
// The range starts at 1, so a setting of 0 is stored as 1. The landing damping factor below has
// the same floor.
void rider_set_slow_damping_factor(Rider *r, float v) { r->aid_slow_damping_factor = sim_clamp(v, 1, 10); }
void rider_set_landing_damping_falloff(Rider *r, float v) { r->aid_landing_damping_falloff = sim_clamp(v, 0, 1); }
void rider_set_landing_damping_factor(Rider *r, float v) { r->aid_landing_damping_factor = sim_clamp(v, 1, 3); }
void rider_set_auto_clutch_rpm(Rider *r, float v) { r->auto_clutch_rpm = sim_clamp(v, 0, 5000); }
void rider_set_front_braking_torque(Rider *r, float v) { r->front_braking_torque = sim_clamp(v, 0, 500); }
void rider_set_rear_braking_torque(Rider *r, float v) { r->rear_braking_torque = sim_clamp(v, 0, 500); }
// The slowest dab speed is 15 ft/s; the setting runs from just above it.
void rider_set_max_dab_speed(Rider *r, float v) { r->max_dab_speed_fps = sim_clamp(v, 15 + 1, 15 + 15); }

// Stores two raw bits as bits 1 and 2 of option_bits and keeps the others. A value of 3 becomes
// 0x06 and 2 becomes 0x04. The menu choice must go through stop_wheelies_bits first, because its
// numbering differs.
void rider_set_stop_wheelies(Rider *r, int value) {
    r->option_bits = static_cast<uint8_t>((r->option_bits & ~0x06) | ((value & 3) << 1));
}
// This and the four switches below look at the lowest bit alone, so 1 turns the option on but 2
// turns it off.
void rider_set_front_brake_antilock(Rider *r, int v) { set_bit(r, rider_option_front_antilock, v & 1); }
void rider_set_rear_brake_antilock(Rider *r, int v) { set_bit(r, rider_option_rear_antilock, v & 1); }
void rider_set_automatic_shifting(Rider *r, int v) { set_bit(r, rider_option_automatic_shifting, v & 1); }
void rider_set_dab_when_stopped(Rider *r, int v) { set_bit(r, rider_option_dab_when_stopped, v & 1); }
void rider_set_arcade_physics(Rider *r, int v) { set_bit(r, rider_option_arcade_physics, v & 1); }

// The changes are teeth added to the model's own counts, so repeated calls do not add up. With 13
// teeth in front and 48 at the rear, a rear change of 2 gives 50 / 13, about 3.85.
void rider_set_sprockets(Rider *r, float countershaft_change, float rear_change) {
    float front = r->model.front_sprocket_teeth + sim_clamp(countershaft_change, -1000, 1000);
    float rear = r->model.rear_sprocket_teeth + sim_clamp(rear_change, -1000, 1000);
    // The floor of three teeth keeps a large negative change from giving a zero or negative
    // divisor.
    r->final_drive = std::fmax(3.0f, rear) / std::fmax(3.0f, front);
}

// Compression and rebound are multipliers of the model's base, where 1 means unchanged; spring,
// preload and oil level are fractions between the model's two limits. Results come from the model
// each time, never from the previous setup.
void rider_set_fork_setup(Rider *r, float compression, float rebound, float spring, float preload, float oil_level) {
    const BikeModel &m = r->model;
    r->fork_compression = sim_clamp(compression, 0, 2) * m.fork_compression_base;
    r->fork_rebound = sim_clamp(rebound, 0, 2) * m.fork_rebound_base;
    r->fork_spring = range_at(m.fork_spring_min, m.fork_spring_max, spring);
    r->fork_preload = range_at(m.fork_preload_min, m.fork_preload_max, preload);
    r->fork_oil_level = range_at(m.fork_oil_level_min, m.fork_oil_level_max, oil_level);
}

void rider_set_shock_setup(Rider *r, float compression, float rebound, float spring, float preload) {
    const BikeModel &m = r->model;
    r->shock_compression = sim_clamp(compression, 0, 2) * m.shock_compression_base;
    r->shock_rebound = sim_clamp(rebound, 0, 2) * m.shock_rebound_base;
    r->shock_spring = range_at(m.shock_spring_min, m.shock_spring_max, spring);
    r->shock_preload = range_at(m.shock_preload_min, m.shock_preload_max, preload);
}

void rider_set_rider_springs(Rider *r, float vertical, float forward) {
    r->rider_vertical_spring = sim_clamp(vertical, 0, 1);
    r->rider_forward_spring = sim_clamp(forward, 0, 1);
}

void rider_set_rider_dampers(Rider *r, float vertical, float forward) {
    r->rider_vertical_damping = sim_clamp(vertical, 0, 1);
    r->rider_forward_damping = sim_clamp(forward, 0, 1);
}

// Splits the rider's mass between two bodies while the total stays the same. With a frame of 100,
// a rider of 80 and a share of 0.4, the torso gets 32 and the frame 148. Both bodies must exist
// before this is called.
void rider_set_mass_distribution(Rider *r, float share) {
    // The physics library aborts on a body of no mass, so the share keeps a
    // little weight on both ends; the setting itself runs 0.33..0.5.
    share = sim_clamp(share, 0.01f, 1.0f);
    const BikeModel &m = r->model;
    dMass mass;
    physics_mass_box(&mass, m.frame_mass + (1.0f - share) * m.rider_mass, m.frame_box[0], m.frame_box[1],
                     m.frame_box[2]);
    physics_body_set_mass(r->frame_body, &mass);
    physics_mass_sphere(&mass, share * m.rider_mass, 1.0);
    physics_body_set_mass(r->torso_body, &mass);
}

// Converts the settings' units and passes them through the setters, so their clamps apply here
// too. The model must be loaded first: sprockets, suspension and mass are computed from it.
void rider_apply_settings_from(Rider *r, const RiderSettings *s) {
    const double degrees = 0.017453292519943295;
    rider_set_leveling(r, static_cast<float>(s->leveling));
    rider_set_roll_damping(r, static_cast<float>(s->roll_damping));
    rider_set_roll_limit_angle(r, static_cast<float>(s->roll_limit_angle * degrees));
    rider_set_roll_limit_factor(r, static_cast<float>(s->roll_limit_factor));
    rider_set_steering_damping(r, static_cast<float>(s->steering_damping));
    rider_set_steering_strength(r, static_cast<float>(s->steering_strength));
    rider_set_max_steering_force(r, static_cast<float>(s->max_steering_force));
    // The prohibition wins over the player's own choice.
    rider_set_arcade_physics(r, s->arcade_forbidden ? 0 : s->arcade);
    rider_set_front_brake_antilock(r, s->front_brake);
    rider_set_rear_brake_antilock(r, s->rear_brake);
    // The choice indexes a table of three, so a value outside it is treated as 0, No.
    int wheelies = s->stop_wheelies >= 0 && s->stop_wheelies < 3 ? s->stop_wheelies : 0;
    rider_set_stop_wheelies(r, stop_wheelies_bits[wheelies]);
    rider_set_automatic_shifting(r, s->auto_shift);
    rider_set_dab_when_stopped(r, s->auto_dab);
    rider_set_direct_steering(r, static_cast<float>(s->direct_steering));
    rider_set_slow_damping_speed(r, static_cast<float>(s->slow_damping_speed));
    rider_set_slow_damping_factor(r, static_cast<float>(s->slow_damping_factor));
    rider_set_landing_damping_falloff(r, static_cast<float>(s->land_damping_falloff));
    rider_set_landing_damping_factor(r, static_cast<float>(s->land_damping_factor));
    rider_set_auto_clutch_rpm(r, static_cast<float>(s->auto_clutch_rpms));
    rider_set_front_braking_torque(r, static_cast<float>(s->brake_torque));
    rider_set_rear_braking_torque(r, static_cast<float>(s->rear_brake_torque));
    // Miles per hour to feet per second: 15 becomes 22. After the setter's clamp, settings below
    // about 10.9 or above about 20.5 have no further effect.
    rider_set_max_dab_speed(r, static_cast<float>(s->max_dab_speed * 1.4666666666666666));
    rider_set_sprockets(r, static_cast<float>(s->front_sprocket_adjustment),
                        static_cast<float>(s->rear_sprocket_adjustment));
    // Percentages. For compression and rebound 50 maps to 1.0, the model's base, with 0 giving
    // half and 100 one and a half times that. The other three have no offset, so 50 is the middle
    // of the range.
    rider_set_fork_setup(r, static_cast<float>(s->fork_compression_adjustment * 0.01 + 0.5),
                         static_cast<float>(s->fork_rebound_adjustment * 0.01 + 0.5),
                         static_cast<float>(s->fork_spring_rate_adjustment * 0.01),
                         static_cast<float>(s->fork_preload_adjustment * 0.01),
                         static_cast<float>(s->fork_oil_level_adjustment * 0.01));
    rider_set_shock_setup(r, static_cast<float>(s->shock_compression_adjustment * 0.01 + 0.5),
                          static_cast<float>(s->shock_rebound_adjustment * 0.01 + 0.5),
                          static_cast<float>(s->shock_spring_rate_adjustment * 0.01),
                          static_cast<float>(s->shock_preload_adjustment * 0.01));
    rider_set_rider_springs(r, static_cast<float>(s->rider_yspring * 0.01), static_cast<float>(s->rider_zspring * 0.01));
    rider_set_rider_dampers(r, static_cast<float>(s->rider_ydamping * 0.01),
                            static_cast<float>(s->rider_zdamping * 0.01));
    rider_set_mass_distribution(r, static_cast<float>(s->rider_mass_distribution));
}

void rider_apply_settings(Rider *r) {
    if (!rider_settings_read) return;
    // Zeroed first, so a field the reader leaves alone is applied as 0 rather than as stack
    // garbage.
    RiderSettings settings{};
    rider_settings_read(&settings);
    rider_apply_settings_from(r, &settings);
}
