// The game's icon, made from the title picture.
#pragma once

#include <cstdint>
#include <vector>

// A size x size RGBA PNG of the rider over the hill (size 1 to 256); empty
// for any other size.
std::vector<uint8_t> title_icon_png(int size);
