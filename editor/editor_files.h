// Writing the edited track back: Save runs every track-file writer and then
// writes the editor's own "edinfo"; 'p' exports the track as a POV-Ray scene.
// Every file goes through a new file renamed over the old one (the stream
// layer does it), so a failed or interrupted save leaves the old file whole.
#pragma once

struct Stream;
struct Terrain;

// 1 when every file was written: the status is then "Saved!". Otherwise the
// status names the first file that failed, and the track stays in memory as
// it was edited.
int editor_save();
int edinfo_save();
// At the editor's set-up: what the home track folder holds of the track.
void editor_files_track_loaded(const Terrain *t);
// Writes "track.pov" and, beside it, the statues' pictures it names: "Pov!"
// when the scene renders as written. Its ground is the "terrain.png" that
// Save writes, so a track not saved since its heights changed is refused.
int pov_export_track();
// A POV-Ray identifier made from a data name.
void pov_write_identifier(Stream *stream, const char *name);
