// Fork and shock forces, the steering torque that leans and turns the bike,
// and the rider aids that shape it, once per simulated tick.
//
// The fork and shock push through the motors of the bike's own joints (motor
// velocity +-1000 and maximum force |F|, so the motor delivers exactly F);
// steering is an equal and opposite torque pair on the front wheel and the
// frame about the steering axis. A positive steer asks for a turn to the
// rider's right, by leaning right; a positive steering torque turns the bars
// to the left.
#pragma once

struct Rider;

// Fork and shock motors.
void suspension_apply(Rider *rider);
// Normal steering with its aids (riding only) or arcade steering.
void steering_apply_normal(Rider *rider);
void steering_apply_arcade(Rider *rider);
// Damps the front wheel's turning about every axis but its axle.
void steering_apply_damping(Rider *rider);

// Torque about the steering axis, on the front wheel and (opposite) the frame.
void bike_apply_steering_torque(Rider *rider, float torque);
// Angle (radians) between the fork's heading and the front wheel's direction
// of travel; negative when the wheel travels to the right of the fork; 0 when
// it barely moves.
float rider_front_travel_angle(const Rider *rider);
// A steering command (-2/3..2/3) turning the steering hinge toward target.
float rider_steer_servo(const Rider *rider, float target);

// The pieces, for tests.
// Fork force at slider position x (0 extended, negative compressed) and rate v.
float suspension_fork_force(const Rider *rider, float x, float v);
// Shock torque at hinge angle a (0 extended, negative compressed) and rate w.
float suspension_shock_torque(const Rider *rider, float a, float w);
float steer_servo_command(float angle, float rate, float target);
// How far the bike may lean (radians) at squared speed v2.
float steering_lean_scale(float v2, float roll_limit_angle, float max_dab_speed);
// Velocity of the arcade levelling motor about the frame's rear-pointing axis
// (so that a positive value raises the roll angle toward target).
float steering_arcade_level_velocity(float roll, float target, float roll_damping);
// The self-steering part after the rider-contact timer.
float steering_contact_modifier(float self_steer, float contact_timer);
