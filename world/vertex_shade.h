// The lighting colour of one vertex of a height grid. The game's shading and
// the start track's shipped shading both come from this one formula, so the
// editor's recomputation reproduces the shipped files byte for byte; it needs
// nothing but the arrays, so the data generator compiles it in by path.
#pragma once

#include <cstdint>

// heights and shadows are side x side, x fastest, vertices cell feet apart;
// shadows (0 lit, 255 fully shadowed) may be null for none. sun holds the sun
// vector (unit length), the sun colour and the ambient colour, three floats
// each. (x, z) is clamped to the grid; a neighbour beyond the edge takes the
// height of the nearest edge vertex.
void vertex_shade_from_heights(const float *heights, int side, float cell, const uint8_t *shadows,
                               const float sun[9], int x, int z, uint8_t out[3]);
