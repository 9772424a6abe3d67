// The ground tile set of the start track: plain dirt, grass and mud, two
// alternative pictures of dirt and grass, and the dirt-grass and mud-dirt
// transitions for all 14 mixed corner masks, with their "tileinfo" entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DatagenArchive;

const int rabbithill_tile_count = 35;

// Tile number for a square whose corners (-x-z, +x-z, -x+z, +x+z) have these
// materials (RabbithillMaterial); variant 0..4 picks an alternative picture
// of a uniform square (0, 1 and 2 the plain picture, 3 and 4 the alternatives).
int rabbithill_tile_for_corners(const uint8_t corners[4], int variant);

// The "tileinfo" text for the tile set, in tile-number order.
std::string rabbithill_tileinfo_text();

// Adds the tile pictures ("dirt.png", ...) and "roost.png" to the archive.
void rabbithill_add_tile_pictures(DatagenArchive *archive);
