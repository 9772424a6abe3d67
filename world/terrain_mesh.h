// The terrain's level-of-detail mesh: per-node split distances kept up to
// date by a resumable error pass as the heights change.
#pragma once

struct Terrain;

// 1 when the node errors match the terrain's height version, 0 when the
// budget ran out first.
int terrain_error_pass(Terrain *t, int budget);
