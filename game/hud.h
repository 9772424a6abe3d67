// The HUD over the rendered scene: tachometer and gear, the pit board, the
// lapping bar, the roll gauge, the track map and the race title; and the
// overlay drawn in every view: the results board, the information lines and
// the newest messages. Also the centred banners of the main loop.
#pragma once

#include <cstddef>
#include <cstdint>

struct Rider;
struct RaceOrderEntry;

// Start-up textures: the tachometer face, a 3 x 3 atlas of gear symbols and
// the pit board.
extern unsigned hud_tach_texture;
extern unsigned hud_shifter_texture;
extern unsigned hud_pitboard_texture;

// The in-race HUD of the rider in that slot; only the map and the race title
// when the slot is empty.
void hud_draw(int slot);
// Sets the six running maxima of the render statistics back to 0.
void hud_render_stats_reset_maxima();
// Results board, information lines and messages.
void hud_draw_overlay(int slot);
// One line in opaque white with a shadow, centred across a 30-line text
// overlay, line 1 being the top line.
void banner_draw(const char *text, int line);

void hud_draw_lean_indicator(const Rider *rider);
// A ring segment between the radii, angles in radians from straight up,
// clockwise positive; colours fade from the inner to the outer edge. Drawn
// blended, as the HUD's other flat shapes are; texturing is off afterwards.
void hud_draw_arc(float start, float end, float inner_radius, float outer_radius, const float inner_colour[4],
                  const float outer_colour[4]);

// "%d minutes + %d laps", "%d minutes" or "%d laps" for the race to come.
void race_length_text(char *buffer, size_t size);

// Gap in ticks from the rider at position p of the order to the one ahead
// (to the second for the leader): positive when that rider is ahead, 0 when
// either time is unknown or fewer than two ride.
int32_t hud_gap_ticks(const RaceOrderEntry *order, int count, int p);
// The pit board's gap at race tick now: the same, except that its sign always
// tells ahead from behind. A rider passed since the last gate both crossed is
// behind by at least the time since the other crossed the next one (and a
// leader who went by since is ahead by at least as much).
int32_t hud_pitboard_gap_ticks(const RaceOrderEntry *order, int count, int p, uint32_t now);
// The numbers of the riders ahead who are about to lap the rider at position
// p, each with a space before and after; empty when none.
void hud_lapping_riders(const RaceOrderEntry *order, int count, int p, char *buffer, size_t size);
// Laps shown for a number of gates passed.
int hud_laps_from_gates(int gates);
// The results board's lines: the places in order (indices into order) of
// every rider who has finished, a lapped one after one still on his last lap
// included; their number. None until the first has finished.
int hud_results_rows(const RaceOrderEntry *order, int count, int *rows);
// Frames per second shown for the longest frame step (seconds); 0 for a
// step that is zero or not a number.
int hud_frames_per_second(double longest_step);
