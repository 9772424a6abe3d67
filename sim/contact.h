// Contacts of a bike with the terrain, with objects (statues, the starting
// gates) and with other bikes. The game does its own collision detection:
// every penetration found by the contact geometry becomes one soft contact
// joint in contact_group (or, for a second rider contact in one tick, a pair
// of clamped spring forces), which the race step empties after the world step.
//
// A body rotation is passed as a 3x3 float matrix row by row (as the physics
// library's rotation rows); a shape sphere's world point is rotation x local
// centre + body position.
#pragma once

#include <ode/ode.h>

struct Rider;
struct Terrain;
struct WheelState;
struct CollisionShape;
struct CollisionSphere;

// Part contact masks of rider_collide_object.
const int rider_part_frame = 0x1;
const int rider_part_front_wheel = 0x2;
const int rider_part_rear_wheel = 0x4;
const int rider_part_fork_upper = 0x8;
const int rider_part_fork_lower = 0x10;
const int rider_part_swingarm = 0x20;
const int rider_part_torso = 0x40;

// A contact found between two spheres, as a tyre's contact block keeps it.
struct ContactRecord {
    float point[3];
    float velocity[3];  // of body A at the point
    float normal[3];
    float depth;
};

// Wheels and part shapes against the loaded terrain; non-zero when anything
// touched.
int rider_collide_terrain(Rider *rider);
// Refreshes the tyre's contact block, makes the tyre contact and applies the
// rolling resistance; 1 in contact.
int wheel_terrain_contact_joint(const Terrain *terrain, WheelState *wheel, float grip_scale);
// The tyre's deepest penetration of the terrain triangles; 1 in contact.
int wheel_terrain_contact(const Terrain *terrain, const WheelState *wheel, float point[3], float normal[3],
                          float *depth);
// Every sphere of the shape against the terrain; one contact per touching
// sphere when body is given. 1 when any sphere touched.
int shape_terrain_contact(CollisionShape *shape, dBodyID body, const float position[3], const float rotation[9],
                          const Terrain *terrain);
int sphere_terrain_contact(const Terrain *terrain, const float centre[3], float radius, float point[3],
                           float normal[3], float *depth);
// Two overlapping spheres: a contact joint (A pushed along -n, B along +n) or,
// in force mode, clamped spring forces on the enabled bodies. Either body may
// be none (the static world). 1 when they overlap.
int sphere_pair_contact(const CollisionSphere *a, dBodyID body_a, const CollisionSphere *b, dBodyID body_b,
                        int force_mode, ContactRecord *record);
int shape_pair_contact(CollisionShape *a, dBodyID body_a, const float position_a[3], const float rotation_a[9],
                       CollisionShape *b, dBodyID body_b, const float position_b[3], const float rotation_b[9],
                       int force_mode);
int wheel_shape_contact(CollisionShape *shape, dBodyID shape_body, const float position[3], const float rotation[9],
                        WheelState *wheel, int force_mode);
// The rider's tyres and part shapes against one object shape: a part mask.
int rider_collide_object(Rider *rider, CollisionShape *shape, dBodyID shape_body, const float position[3],
                         const float rotation[9], int force_mode, int skip_front_end);
// A statue or other object struck in joint mode; may throw the rider off.
int rider_hit_object(Rider *rider, CollisionShape *shape, dBodyID shape_body, const float position[3],
                     const float rotation[9]);
// Rider A's shapes against rider B: B's part mask. With partial set the rear
// of A is not tested against B's front end.
int rider_collide_rider(Rider *a, Rider *b, int partial);
// Where a rider's contacts can reach: a ball about its frame body that holds
// every part shape and both tyres. Two riders whose balls (with a foot to
// spare) do not meet have nothing for rider_collide_rider to find, so a
// caller testing many pairs takes each rider's ball once and passes over
// those pairs. A broken pose (no frame body, a radius that is not a number)
// is never ruled out.
struct RiderReach {
    float centre[3];
    float radius;
    bool posed;
};
RiderReach rider_contact_reach(const Rider *rider);
// Inline: a race asks it of every pair of riders every tick.
inline bool riders_out_of_reach(const RiderReach &a, const RiderReach &b) {
    if (!a.posed || !b.posed) return false;
    float gx = b.centre[0] - a.centre[0], gy = b.centre[1] - a.centre[1], gz = b.centre[2] - a.centre[2];
    // A foot to spare, so that float rounding never drops a touching pair.
    float reach = a.radius + b.radius + 1;
    return gx * gx + gy * gy + gz * gz >= reach * reach;
}
// rider_collide_rider for a pair that riders_out_of_reach has already
// passed, with B's reach, so that a caller testing many pairs takes each
// reach once.
int rider_collide_rider_in_reach(Rider *a, Rider *b, const RiderReach &reach_b, int partial);
// Pulls two body points together while they are more than length apart.
void soft_tether_bodies(dBodyID body_a, const float point_a[3], dBodyID body_b, const float point_b[3],
                        float length);
int rider_pair_noop(Rider *rider);

// The pieces, for tests and for the rider step.
// A body's position and rotation as the passes take them.
void body_pose(dBodyID body, float position[3], float rotation[9]);
// Tile number under a world point (clamped to the tile map).
int terrain_tile_at(const Terrain *terrain, float x, float z);
// Friction coefficient of a tile at sliding speed squared s2.
float tile_friction_at(const Terrain *terrain, int tile, float s2);
// Rolling resistance of a tile at speed s: the force with the tyre
// uncompressed and fully compressed.
void tile_rolling_at(const Terrain *terrain, int tile, float s, float *uncompressed, float *compressed);
// Tyre contact rates for a penetration of depth with tube radius r.
void tyre_contact_rates(float depth, float tube_radius, float *kp, float *kd);
