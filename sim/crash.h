// Crashes: the rider thrown off the bike, lying in the dirt, getting up and
// re-seated; the free feet of a crashed rider; and the low-speed help that
// keeps a nearly stopped bike up and turns it toward the course.
#pragma once

#include <ode/ode.h>

struct Rider;

// Detaches the torso, frees the feet and starts the crash count-down.
void rider_throw_off(Rider *rider);
// The relative-speed and jolt tests of every simulated tick.
void rider_detect_ejection(Rider *rider);
// The crashed phase, while crash_timer > 0: tethers, count-down, re-seat.
void rider_crashed_step(Rider *rider);
// The get-up tethers and the foot placement, while 0 < crash_timer < 512.
void rider_get_up(Rider *rider);
// dab_blend decay and, while crashed, the foot points.
void rider_limbs_simulate(Rider *rider);
void rider_low_speed_assist(Rider *rider);

// The foot constraints: no farther than reach from the anchor, and not past
// the plane (point, normal) to its negative side.
void limb_constrain_reach(dBodyID body, const float anchor[3], float reach, float foot[3], float velocity[3]);
void limb_constrain_bend(dBodyID body, const float point[3], const float normal[3], float foot[3],
                         float velocity[3]);

// A point on the course ahead of the rider: a robot's route, the learned
// lines (through the hook), or the next gate. 0 when there is none.
int rider_find_course_point(Rider *rider, float out[3], int depth);
// The robots' racing lines answer for riders other than robots on a route;
// they set this hook (1 with out set), and with it null the gate rule serves.
extern int (*course_point_lines_hook)(Rider *rider, float out[3], int depth);
