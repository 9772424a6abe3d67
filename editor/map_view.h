// The editor view: the track seen from straight above, with the overlays of
// the current tool, and the panel of tools and settings down the left edge.
#pragma once

// One frame of the editor view, inside the frame.
void editor_draw();
