// The start track's ground decals: tyre ruts worn along the first stretch of
// the loop, and their picture. The editor lays new decals as copies of these.
#pragma once

#include <string>

struct DatagenArchive;
struct RabbithillLayout;

// The "decals" file: one line per rut, "[x z] angle size aspect texture".
std::string rabbithill_decals_text(const RabbithillLayout *layout);
// The rut picture the decals name.
void rabbithill_add_decal_pictures(DatagenArchive *archive);
