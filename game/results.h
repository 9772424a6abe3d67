// "results.txt" in the home data folder: the finished riders of the final
// order, their totals and best laps, then every finisher's gate times.
// Lines end with CR LF.
#pragma once

struct Stream;

// Writes the results of race_final_order into the stream.
void results_write_to(Stream *stream);
// Writes "@results.txt"; 0, with "Can't write 'results.txt'" posted, when it
// cannot be written whole (the old file then stays as it was).
int results_write();
