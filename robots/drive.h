// The robots' driving controller: from the route a robot follows to the
// controls a human would set (throttle, clutch, brakes, steering, sit/dab).
#pragma once

#include "sim/rider.h"

// The frame a robot steers in: back points against the direction of travel
// (or the world's +z when standing still), right is back turned a quarter
// about the world's up.
struct RobotHeading {
    double back[3];
    double up[3];
    double right[3];
};

// Normal driving, one tick.
void robot_drive(Rider *rider);
// The route position of the bike: the integer part is the first sample at
// or ahead of it, the fraction how far it is past the sample behind.
float robot_route_progress(const Rider *rider);
// Throttle, brakes and clutch toward target speed V (ft/s) at speed v.
void robot_throttle_brake_clutch(Rider *rider, float v, float target);
// The signed turning radius (positive to the right) of the circle through
// the bike, tangent to its heading, that reaches target point X.
double robot_steer_target(const Rider *rider, double current_radius, const RobotHeading &frame, const double x[3]);
// The four corners of a footprint box: centre + right (a, a, c, c) + back
// (b, d, d, b).
void robot_route_sample(double corners[4][3], const double centre[3], const RobotHeading &frame, double a, double b,
                        double c, double d);
// The target speed behind or beside another rider.
float robot_speed_control(Rider *rider, double current_radius, const RobotHeading &frame, float v, float target,
                          const Rider *other);
// The heading frame from a frame body's velocity.
RobotHeading robot_heading(const Rider *rider);
// route[k] with k clamped into the route; the route must not be empty.
const LineSample &robot_route_at(const Rider *rider, int k);
// Of two riders close together, whether `a` goes first: it lies ahead of
// `b` along the way both bikes face, the lower slot first when neither
// does. Only the one that does not go first gives way (follows, or rides
// round the other): two that each waited for the other would stand together
// for good.
bool robot_goes_first(const Rider *a, const Rider *b);
// Whether a route sample was taken in the air (the sign bit of its speed).
bool robot_sample_airborne(const LineSample &s);
