// The engine and driveline of a bike, advanced once per simulated tick: engine
// torque from two curves blended by the throttle, automatic shifting, the
// clutch (lever and automatic clutch), a compliant driveline from the engine's
// own rotation to the rear wheel through the gearing, the brakes with their
// aids, and the correction that removes the net force and torque the bike's
// joints exert on the bike as a whole.
//
// The engine is not a body: its angular speed (engine_speed, rad/s at the
// crank) and its angle seen at the rear axle (drive_angle) live in the Rider.
#pragma once

struct Rider;
struct BikeModel;

const float radians_per_second_to_rpm = 9.5492966f;  // 60 / 2 pi

float rider_get_rpm(const Rider *rider);
// Engine torque (lbf ft) at the current engine speed and throttle, after the
// wheelie cut.
float engine_torque(const Rider *rider);
// One tick of shifting, clutch, driveline, engine speed and brakes.
void drivetrain_step(Rider *rider);
// Cancels the net force and torque that the bike's six joints put on the bike.
void bike_joint_reaction_cancel(Rider *rider);

// The pieces, for the engine sound and for tests.
// Curve torque at rpm: the two curves interpolated, blended by throttle 0..1.
float engine_curve_torque(const BikeModel *model, float rpm, float throttle);
// Total gearing (engine turns per rear-wheel turn) in the given gear; 0 for a
// gear the bike does not have.
float drivetrain_gearing(const Rider *rider, int gear);
// The gear after one automatic-shift decision at the given wheel-side rpm.
int drivetrain_auto_shift_gear(const BikeModel *model, int gear, float wheel_rpm);
// The clutch's carrying fraction from the lever and the automatic clutch.
float drivetrain_clutch_carry(float lever, float rpm, float auto_clutch_rpm);
// Wraps an angle into -pi..pi however far outside it lies (0 for a NaN).
float drivetrain_wrap_angle(float angle);
