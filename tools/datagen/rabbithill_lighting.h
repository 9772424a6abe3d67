// The start track's sun and fog, shared by its "lighting" file, its shading
// and the sky pictures, which must agree on where the sun stands.
#pragma once

// Binary fractions, so that the text reads back to exactly these floats and
// the shipped shading matches the game's recomputation.
inline constexpr float rabbithill_sun_vector[3] = {-0.4375f, 0.625f, 0.625f};
inline constexpr float rabbithill_fog_color[3] = {0.75f, 0.8125f, 0.875f};
inline constexpr float rabbithill_fog_density = 0.0006f;
