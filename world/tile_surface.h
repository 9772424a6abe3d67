// Tile surfaces: what every tile number of the terrain is under a wheel (a
// friction curve, a rolling-resistance curve, up to four kinds of thrown dirt)
// and which ground picture it shows, read from "tileinfo" or the older
// "texturelist". Transition codes tell the editor's tile painting which
// corners of a tile show which material.
#pragma once

struct Stream;
struct RoostType;
struct Terrain;

// Every tile back to the defaults (one-point curves, no roost, no texture), no tiles.
void tile_surfaces_reset(Terrain *t);
void roost_type_defaults(RoostType *roost);

// Parse a "tileinfo" or "texturelist" stream into the tables and compute the
// transition codes. Problems are console warnings; the line is ignored. A
// line longer than 1023 characters is dropped whole. A texture name that
// would leave the data folders is refused (the tile keeps no texture); file
// names the stream in that message.
void tileinfo_read(Terrain *t, Stream *stream, const char *file = "tileinfo");
void texturelist_read(Terrain *t, Stream *stream, const char *file = "texturelist");

// The transition code of a stored tile name among the stored names of all
// tiles: from << 16 | to << 8 | corner mask; -1 when the name has no "-" or
// its first part names no tile, -256 when the second part names none.
int tile_transition_code(const char *name, const char *const *names, int count);
