// The HUD and the overlay drawn over the world view.
#include "game/hud.h"

#include <GL/gl.h>
#include <ode/ode.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core.h"
#include "engine/font.h"
#include "engine/gl_caps.h"
#include "engine/model.h"
#include "engine/overlay.h"
#include "engine/shared_state.h"
#include "game/cmdline.h"
#include "game/main_loop.h"
#include "game/race_step.h"
#include "platform/platform.h"
#include "game/series.h"
#include "game/race_order.h"
#include "game/race_reset.h"
#include "game/race_state.h"
#include "game/settings.h"
#include "net/client.h"
#include "sim/drivetrain.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/timing.h"
#include "world/roost.h"
#include "world/timing_gates.h"
#include "world/track.h"
#include "world/track_objects.h"
#include "world/view.h"
#include "world/terrain.h"
#include "world/terrain_query.h"
#include "world/timing_gates.h"
#include "world/track.h"

// Zero means no picture is loaded. The dial and the board then leave out their quad, but the
// needle and the board's text are still drawn.
unsigned hud_tach_texture = 0;
unsigned hud_shifter_texture = 0;
unsigned hud_pitboard_texture = 0;

namespace {

// Sizes relative to the view's half height at depth 1.
const float tach_half_size = 0.23340251273656992f;
const float pitboard_size = 0.6227179039811686f;
// Twice tach_half_size, so the map in the top right corner is as wide as the tachometer in the
// bottom right one.
const float map_side = 0.46680502547313985f;
const float lean_gauge_size = 0.9336100509462797f;
const float lean_warning_angle = 0.6283185307179586f;  // 36 degrees
// This is 31 / pi: a half circle is cut into about 31 steps, however large it is drawn.
const float arc_spokes_per_radian = 9.867606471697511f;
const float pitboard_text_scale = 0.0703125f;
const int32_t ticks_per_second = 128;

// An index out of range and an empty slot both give null, so callers need a single test.
Rider *slot_rider(int slot) { return slot >= 0 && slot < rider_slot_count ? rider_slots[slot] : nullptr; }

// The index in race_order, where 0 is the leader, or -1 for a slot the order does not hold.
int order_position(int slot) {
    for (int i = 0; i < race_order_count; i++)
        if (race_order[i].slot == slot) return i;
    return -1;
}

// Tenths and thousandths as the boards print them.
void format_tenths(char *out, size_t size, const char *format, double seconds) {
    // Written as a negated comparison so that a NaN becomes 0 as well; converting a NaN to an
    // integer is undefined.
    if (!(seconds > 0)) seconds = 0;
    // Cut off, not rounded: 83.47 s gives 834 tenths, printed as minute 1, second 23, tenth 4. The
    // format must take exactly these three ints.
    long tenths = long(seconds * 10);
    snprintf(out, size, format, int(tenths / 600), int(tenths / 10 % 60), int(tenths % 10));
}

void format_thousandths(char *out, size_t size, double seconds) {
    if (!(seconds > 0)) seconds = 0;
    long ms = long(seconds * 1000);
    snprintf(out, size, "%d:%02d.%03d", int(ms / 60000), int(ms / 1000 % 60), int(ms % 1000));
}

// Pictures are drawn under white given per vertex, as the text gives its
// colour: the pixels are the picture's own, and the GL driver draws them with
// the triangle set-up it built for the text.
void picture_white() { glColor4f(1, 1, 1, 1); }

// At depth 1 by a translation, so that its corners go to the GL driver as the
// text's do, in two coordinates: the driver then needs no vertex variant for it.
void textured_quad(unsigned texture, float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1) {
    // The caller must have enabled texturing. (s0, t0) lands on the upper left corner and t grows
    // downwards on the screen, while y grows upwards.
    glBindTexture(GL_TEXTURE_2D, texture);
    glPushMatrix();
    glTranslatef(0, 0, -1);
    glBegin(GL_QUADS);
    picture_white();
    glTexCoord2f(s0, t1);
    glVertex2f(x0, y0);
    glTexCoord2f(s1, t1);
    glVertex2f(x1, y0);
    glTexCoord2f(s1, t0);
    glVertex2f(x1, y1);
    glTexCoord2f(s0, t0);
    glVertex2f(x0, y1);
    glEnd();
    glPopMatrix();
}

// Flat-coloured shapes are drawn as the text is (see font_flat_begin), so the
// GL driver draws them with what it built for the text; texturing is off
// again afterwards, as when they were drawn untextured.
bool flat_begin() {
    // The result says which of the two ways is in use and must be handed to flat_end. Texturing is
    // off after the pair either way: here in the fallback, in flat_end otherwise.
    if (font_flat_begin()) return true;
    glDisable(GL_TEXTURE_2D);
    return false;
}

void flat_end(bool flat) {
    if (flat) glDisable(GL_TEXTURE_2D);
}

// The HUD's own GL state; what the world view left enabled is restored after.
// Saved by hand: pushing the texture and depth attribute groups costs more
// under a software driver than drawing the whole HUD.
const GLenum hud_switched[] = {GL_DEPTH_TEST, GL_LIGHTING, GL_FOG, GL_CULL_FACE, GL_ALPHA_TEST, GL_BLEND, GL_TEXTURE_2D};
const int hud_switched_count = int(sizeof hud_switched / sizeof hud_switched[0]);

// What hud_state_save reads and hud_state_restore puts back. The flags stand in the order of
// hud_switched, so both loops must run over that same table.
struct HudSavedState {
    GLboolean enabled[hud_switched_count];
    GLint blend_source, blend_destination, texture_env_mode;
};

void hud_state_save(HudSavedState *saved) {
    for (int i = 0; i < hud_switched_count; i++) saved->enabled[i] = glIsEnabled(hud_switched[i]);
    glGetIntegerv(GL_BLEND_SRC, &saved->blend_source);
    glGetIntegerv(GL_BLEND_DST, &saved->blend_destination);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &saved->texture_env_mode);
    // Relies on these five standing first in hud_switched. Blending and texturing are saved too
    // but left as found, for the drawing code to set.
    for (int i = 0; i < 5; i++) glDisable(hud_switched[i]);  // depth test, lighting, fog, culling, alpha test
}

void hud_state_restore(const HudSavedState *saved) {
    for (int i = 0; i < hud_switched_count; i++) {
        if (saved->enabled[i]) glEnable(hud_switched[i]);
        else glDisable(hud_switched[i]);
    }
    glBlendFunc(GLenum(saved->blend_source), GLenum(saved->blend_destination));
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, saved->texture_env_mode);
    // The current colour is not saved. White is left behind, so that a textured surface drawn next
    // under GL_MODULATE is not tinted by the last HUD colour.
    glColor4f(1, 1, 1, 1);
}

// One copy shared by hud_state_begin and hud_state_end, so these pairs must not be nested: an
// inner begin would overwrite the outer state. banner_draw keeps a copy of its own for this
// reason.
HudSavedState hud_saved;

void hud_state_begin() {
    hud_state_save(&hud_saved);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The texture is multiplied by the vertex colour: white shows a picture unchanged, and any
    // other colour tints what is drawn.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // With the identity in place coordinates are relative to the eye. At depth 1 the view reaches
    // view_tan_half_width to each side and view_tan_half_height up and down, which is how the
    // parts below find its edges.
    glLoadIdentity();
}

void hud_state_end() {
    // Selected again so that the pop takes from the stack hud_state_begin pushed on, whatever
    // matrix mode the drawing left.
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    hud_state_restore(&hud_saved);
}

void draw_tachometer(const Rider *rider) {
    const float tw = view_tan_half_width, th = view_tan_half_height, s = tach_half_size * th;
    // The centre lies one half size in from the right and bottom edges, so the dial touches the
    // corner.
    const float cx = tw - s, cy = -th + s;
    if (hud_tach_texture) {
        glEnable(GL_TEXTURE_2D);
        textured_quad(hud_tach_texture, cx - s, cy - s, cx + s, cy + s, 0, 0, 1, 1);
    }
    glPushMatrix();
    glTranslatef(cx, cy, -1);
    glScalef(s, s, 1);
    // 0 rpm points 135 degrees left of straight up, 16000 rpm 135 degrees right.
    float degrees = (rider_get_rpm(rider) * 0.000046875f - 0.375f) * 360;
    glPushMatrix();
    // Positive angles turn anticlockwise in OpenGL, hence the minus sign. 8000 rpm gives 0
    // degrees, straight up, and 12000 rpm gives 67.5 degrees to the right. The rpm is not clamped
    // here.
    glRotatef(-degrees, 0, 0, 1);
    bool flat = flat_begin();
    glBegin(GL_TRIANGLES);
    font_flat_colour(0.75f, 0, 0, 1);
    glVertex2f(0, 0.75f);
    glVertex2f(-0.1f, 0.25f);
    glVertex2f(0.1f, 0.25f);
    glEnd();
    flat_end(flat);
    glPopMatrix();
    if (hud_shifter_texture) {
        int gear = rider_get_gear(rider);
        // The picture is a grid of three by three cells, counted along the rows: gear 4 takes
        // column 1, row 1. The second remainder keeps both in 0..2 for a negative gear too, as C++
        // remainders take the sign of the dividend: gear -1 takes column 2, row 0.
        int column = ((gear % 3) + 3) % 3, row = (((gear / 3) % 3) + 3) % 3;
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, hud_shifter_texture);
        const float third = 1.0f / 3;
        glBegin(GL_QUADS);
        picture_white();
        glTexCoord2f(column * third, (row + 1) * third);
        glVertex2f(-third, -third);
        glTexCoord2f((column + 1) * third, (row + 1) * third);
        glVertex2f(third, -third);
        glTexCoord2f((column + 1) * third, row * third);
        glVertex2f(third, third);
        glTexCoord2f(column * third, row * third);
        glVertex2f(-third, third);
        glEnd();
    }
    glPopMatrix();
}

void draw_pitboard(const Rider *rider, int slot) {
    const float tw = view_tan_half_width, th = view_tan_half_height;
    glPushMatrix();
    glTranslatef(-tw, -th, -1);
    float size = pitboard_size * th;
    // From here one unit is the board's side and the origin is the lower left corner of the view.
    glScalef(size, size, 1);
    if (hud_pitboard_texture) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, hud_pitboard_texture);
        glBegin(GL_QUADS);
        picture_white();
        // Only the middle band of the picture is drawn. Each t is 1 - y, so the picture keeps its
        // proportions and the text positions below can be read off the whole square.
        glTexCoord2f(0, 0.875f);
        glVertex2f(0, 0.125f);
        glTexCoord2f(1, 0.875f);
        glVertex2f(1, 0.125f);
        glTexCoord2f(1, 0.1875f);
        glVertex2f(1, 0.8125f);
        glTexCoord2f(0, 0.1875f);
        glVertex2f(0, 0.8125f);
        glEnd();
    }
    int laps = rider_get_laps_completed(rider);
    int p = order_position(slot);
    char text[64];
    // The moves from here on add up: each text is placed relative to the one before it, so
    // removing or reordering a step shifts all that follow.
    glTranslatef(0.37109375f, 0.6796875f, 0);
    glScalef(pitboard_text_scale, pitboard_text_scale, 1);
    font_draw_text(0, 0, 0, 1, rider_get_number(rider));
    glTranslatef(0, -2, 0);
    // Enlarges the remaining lines and also the steps between them, which are counted in these
    // larger units.
    glScalef(1.25f, 1.25f, 1);
    // A rider who is not in the order is shown one place behind the last: with five entries, P6.
    int shown_position = p >= 0 ? p + 1 : race_order_count + 1;
    if (time_trial_active) snprintf(text, sizeof text, "P%d", shown_position);
    else snprintf(text, sizeof text, "L%d P%d", laps + 1, shown_position);
    font_draw_text(0, 0, 0, 1, text);
    glTranslatef(0, -1, 0);
    double gap = p >= 0 ? hud_pitboard_gap_ticks(race_order, race_order_count, p, race_tick) * sim_tick_seconds : 0;
    snprintf(text, sizeof text, "%+.1f ", gap);
    font_draw_text(0, 0, 0, 1, text);
    glTranslatef(-2, -1, 0);
    double last = 0, best = 0;
    if (time_trial_active) {
        last = time_trial_last_ticks * sim_tick_seconds;
        best = time_trial_best_ticks * sim_tick_seconds;
    } else if (laps >= 2) {
        // Laps are numbered from 1, so the count of completed laps is also the number of the
        // latest one. Nothing is shown after the first lap alone.
        last = rider_get_lap_time(rider, laps);
        int best_lap = race_best_lap(rider);
        if (best_lap) best = rider_get_lap_time(rider, best_lap);
    }
    if (last > 0) {
        format_tenths(text, sizeof text, "Last - %d:%02d.%d ", last);
        font_draw_text(0, 0, 0, 1, text);
    }
    // Moves down even when no last lap was printed, so that the best time keeps its own row.
    glTranslatef(0, -1, 0);
    if (best > 0) {
        format_tenths(text, sizeof text, "Best - %d:%02d.%d", best);
        font_draw_text(0, 0, 0, 1, text);
    }
    glPopMatrix();
}

void draw_lapping_bar(int slot) {
    int p = order_position(slot);
    if (p < 0) return;
    char list[40 * 6 + 1];
    hud_lapping_riders(race_order, race_order_count, p, list, sizeof list);
    if (!list[0]) return;
    // A fifteenth of the half height makes thirty text lines to the view. Dividing the full width
    // by it gives the bar's length in the same units, so the list is centred across the whole
    // view.
    const float tw = view_tan_half_width, th = view_tan_half_height, line = th / 15;
    glPushMatrix();
    glTranslatef(-tw, -th, -1);
    glScalef(line, line, 1);
    ui_fill_rect(0, 0.5f, 1, 0.5f, 0, 0, 2 * tw / line, 1);
    font_draw_text_centered(1, 1, 1, 1, 0, 2 * tw / line, list);
    glPopMatrix();
}

void draw_track_map(int followed) {
    if (!track_map_texture || !track_terrain) return;
    const float tw = view_tan_half_width, th = view_tan_half_height, side = map_side * th;
    // World x and z are divided by this to give map units, with the world's origin at the map's
    // top left corner.
    float width_feet = track_terrain->track_size;
    if (!(width_feet > 0)) return;  // no scale for the riders' dots
    glPushMatrix();
    // Map units: (0, 0) the top-left corner, 1 the map's side, z downwards.
    glTranslatef(tw - side, th, -1);
    // The negative scale turns y downwards to match z. It also reverses the winding of every
    // polygon drawn here, which does no harm because hud_state_save has switched culling off.
    glScalef(side, -side, 1);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, track_map_texture);
    glBegin(GL_QUADS);
    picture_white();
    glTexCoord2f(0, 0);
    glVertex2f(0, 0);
    glTexCoord2f(1, 0);
    glVertex2f(1, 0);
    glTexCoord2f(1, 1);
    glVertex2f(1, 1);
    glTexCoord2f(0, 1);
    glVertex2f(0, 1);
    glEnd();
    bool flat = flat_begin();
    // Emits four vertices only, so it must be called between glBegin(GL_QUADS) and glEnd.
    auto square = [](float x, float z, float half) {
        glVertex2f(x - half, z - half);
        glVertex2f(x + half, z - half);
        glVertex2f(x + half, z + half);
        glVertex2f(x - half, z + half);
    };
    for (int i = 0; i < rider_slot_count; i++) {
        Rider *r = rider_slots[i];
        if (!r) continue;
        const dReal *at = dBodyGetPosition(rider_get_frame_body(r));
        float x = float(at[0]) / width_feet, z = float(at[2]) / width_feet;
        int place = -1;
        for (int k = 0; k < race_order_count; k++)
            if (race_order[k].slot == i) place = k;
        glBegin(GL_QUADS);
        font_flat_colour(0, 0, 0, 1);
        // The black square is twice as wide as the coloured one drawn over it, which leaves a dark
        // rim around the dot. This depends on the order of the two, as the depth test is off.
        square(x, z, 1.0f / 64);
        // Finishing is tested before the place, so a leader who has finished turns grey and is no
        // longer green.
        if (rider_update_finished(r)) glColor4f(0.25f, 0.25f, 0.25f, 1);
        else if (place == 0) glColor4f(0, 1, 0, 1);
        else glColor4f(1, 1, 1, 1);
        square(x, z, 1.0f / 128);
        glEnd();
    }
    // Drawn after all the dots so that the followed rider's arrow is never hidden under another
    // rider.
    if (Rider *r = slot_rider(followed)) {
        dBodyID body = rider_get_frame_body(r);
        const dReal *at = dBodyGetPosition(body);
        const dReal *m = dBodyGetRotation(body);
        // The bike faces its -z axis.
        float fx = -float(m[2]), fz = -float(m[10]);
        float length = std::sqrt(fx * fx + fz * fz);
        // A bike pointing straight up or down has no direction on the map; dividing by its zero
        // length is avoided and the arrow left out.
        if (length > 0) {
            fx /= length, fz /= length;
            glPushMatrix();
            glTranslatef(float(at[0]) / width_feet, float(at[2]) / width_feet, 0);
            // Columns: the arrow's x goes to the bike's right, its -z forwards.
            GLfloat turn[16] = {-fz, fx, 0, 0, -fx, -fz, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            // Facing -z, (fx, fz) is (0, -1) and the matrix is the identity, so the arrow points
            // up the map. Facing +x it is (1, 0), and the tip at (0, -0.035) moves to (0.035, 0),
            // pointing right.
            glMultMatrixf(turn);
            struct Tri {
                float colour[3];
                float points[6];
            };
            // The two black triangles come first and the smaller red ones over them, so the black
            // remains as an outline.
            const Tri arrow[] = {
                {{0, 0, 0}, {0, -0.03515625f, -0.03515625f, 0.03515625f, 0.03515625f, 0.03515625f}},
                {{0, 0, 0}, {0, -0.03515625f, -0.0234375f, 0.05859375f, 0.0234375f, 0.05859375f}},
                {{1, 0, 0}, {0, -0.0234375f, -0.0234375f, 0.0234375f, 0.0234375f, 0.0234375f}},
                {{1, 0, 0}, {0, -0.0234375f, -0.01171875f, 0.046875f, 0.01171875f, 0.046875f}},
            };
            glBegin(GL_TRIANGLES);
            font_flat_colour(0, 0, 0, 1);
            for (const Tri &t : arrow) {
                glColor4f(t.colour[0], t.colour[1], t.colour[2], 1);
                for (int k = 0; k < 3; k++) glVertex2f(t.points[2 * k], t.points[2 * k + 1]);
            }
            glEnd();
            glPopMatrix();
        }
    }
    // Closes the flat_begin made before the dots; the dots and the arrow share it, so it must stay
    // behind both.
    flat_end(flat);
    glPopMatrix();
}

void draw_race_title() {
    double t = race_tick * sim_tick_seconds;
    if (!(t < 3)) return;
    // Fully opaque for the first two seconds, then fading over the third: at 2.25 s the alpha is
    // 0.75.
    float alpha = float(3 - t);
    if (alpha > 1) alpha = 1;
    if (alpha < 0) alpha = 0;
    glPushMatrix();
    glTranslatef(0, 0, -1);
    glScalef(0.1f, 0.1f, 1);
    // A series event shows its name alone; otherwise the track's name is followed by the race
    // length.
    if (const char *event = series_racing_event_name()) {
        font_draw_text_centered_shadowed(1, 1, 1, alpha, -10, 10, event);
    } else {
        font_draw_text_centered_shadowed(1, 1, 1, alpha, -10, 10, track_long_name ? track_long_name : "");
        char length[64];
        race_length_text(length, sizeof length);
        glTranslatef(0, -1, 0);
        font_draw_text_centered_shadowed(1, 1, 1, alpha, -10, 10, length);
    }
    glPopMatrix();
}

}  // namespace

// The length of the present race in words. A time limit of zero or less means that the race is run
// on laps alone.
void race_length_text(char *buffer, size_t size) {
    if (race_time_limit_ticks > 0) {
        // Rounded to the nearest minute by the added half: 76800 ticks are 600 s, or 10 minutes. A
        // limit below half a minute reads as 0.
        int minutes = int(race_time_limit_ticks * sim_tick_seconds / 60 + 0.5);
        if (race_laps > 0) snprintf(buffer, size, "%d minutes + %d laps", minutes, int(race_laps));
        else snprintf(buffer, size, "%d minutes", minutes);
    } else {
        snprintf(buffer, size, "%d laps", int(race_laps));
    }
}

// The time between the rider at place p and a neighbour in the order, positive when p was earlier
// at the gate compared. It is 0 when there is no neighbour, p is out of range or a time is
// missing.
int32_t hud_gap_ticks(const RaceOrderEntry *order, int count, int p) {
    if (count < 2 || p < 0 || p >= count) return 0;
    // The leader is measured against second place, everyone else against the rider directly ahead.
    int q = p == 0 ? 1 : p - 1;
    const RaceOrderEntry &own = order[p], &other = order[q];
    int64_t own_time, other_time;
    if (own.gates_passed == other.gates_passed) {
        own_time = own.last_gate_tick;
        other_time = other.last_gate_tick;
    } else {
        // With unequal counts the last gate both have crossed is the last one of the rider with
        // fewer. After 7 and 9 gates that is index 6, and both times are looked up there.
        int gate = (own.gates_passed < other.gates_passed ? own.gates_passed : other.gates_passed) - 1;
        const Rider *a = slot_rider(own.slot), *b = slot_rider(other.slot);
        own_time = a ? rider_get_gate_time(a, gate) : -1;
        other_time = b ? rider_get_gate_time(b, gate) : -1;
    }
    if (own_time < 1 || other_time < 1) return 0;
    // Crossing at tick 2000 behind a rider who crossed at 1872 gives -128, one second behind. The
    // difference is taken in 64 bits and then clamped, so extreme ticks cannot overflow.
    int64_t gap = other_time - own_time;
    return gap > INT32_MAX ? INT32_MAX : gap < INT32_MIN ? INT32_MIN : int32_t(gap);
}

// The gap as hud_gap_ticks gives it, unless its sign contradicts the places; then a running margin
// is measured up to the tick now.
int32_t hud_pitboard_gap_ticks(const RaceOrderEntry *order, int count, int p, uint32_t now) {
    int32_t gap = hud_gap_ticks(order, count, p);
    if (count < 2 || p < 0 || p >= count) return gap;
    bool leading = p == 0;
    // A leader should have a gap of zero or more and a follower one of zero or less. Only a gap
    // with the wrong sign goes on to the measurement below.
    if (leading ? gap >= 0 : gap <= 0) return gap;
    // The last gate both crossed is from before one went by the other: time
    // from when the one in front crossed the next gate the other has to reach.
    const RaceOrderEntry &own = order[p], &other = order[leading ? 1 : p - 1];
    const RaceOrderEntry &front = leading ? own : other, &back = leading ? other : own;
    const Rider *r = slot_rider(front.slot);
    int64_t crossed = -1;
    // Gate indices start at 0, so the count of gates passed is also the index of the next one.
    // With 7 passed behind and 9 in front, gate 7 is tried, then gate 8 if 7 has no time.
    for (int k = back.gates_passed; r && k < front.gates_passed && crossed < 1; k++) crossed = rider_get_gate_time(r, k);
    if (crossed < 1 || int64_t(now) < crossed) return 0;
    // Grows with every tick until the rider behind reaches the gate. If the one in front crossed
    // at 4872 and it is now 5000, the margin is 128 ticks: +1.0 s for the leader, -1.0 s for the
    // follower.
    int64_t margin = int64_t(now) - crossed;
    // Clamping to INT32_MAX also keeps the negation below within range.
    if (margin > INT32_MAX) margin = INT32_MAX;
    return leading ? int32_t(margin) : -int32_t(margin);
}

// Lists the numbers of riders close behind on the course who are at least one gate up in the
// count. The size must be at least 1, as the buffer is emptied before anything is checked.
void hud_lapping_riders(const RaceOrderEntry *order, int count, int p, char *buffer, size_t size) {
    buffer[0] = 0;
    // A course without gates has no laps to be lapped on.
    if (count < 2 || p < 0 || p >= count || lap_gate_count <= 0) return;
    const RaceOrderEntry &own = order[p];
    const Rider *own_rider = slot_rider(own.slot);
    // Until the first lap is complete there is nothing to be lapped on.
    if (!own_rider || own.gates_passed < first_lap_gate_count) return;
    size_t used = 0;
    for (int i = 0; i < p; i++) {
        const RaceOrderEntry &other = order[i];
        int G = own.gates_passed, H = other.gates_passed;
        if (H <= G) continue;
        // Finds the rider's own latest crossing of the gate the other crossed last. With 10 gates
        // a lap, 25 passed by the rider and 37 by the other, k is 1 and the gate index is 37 - 10
        // - 10 - 1 = 16: two laps before the other's index 36, and already passed.
        int k = (H - G - 1) / lap_gate_count;
        int gate = H - k * lap_gate_count - lap_gate_count - 1;
        int t = rider_get_gate_time(own_rider, gate);
        if (t < 0) continue;
        // The other went through that gate before the rider did, so it is not coming up from
        // behind.
        if (other.last_gate_tick < t) continue;
        // Leaves the other out when the rider's last gate came more than 15 s, 1920 ticks, after
        // the crossing compared.
        if (int64_t(own.last_gate_tick) > int64_t(t) + 15 * ticks_per_second) continue;
        // Only a rider who crossed the gate less than 3 s, 384 ticks, after this one is listed.
        if (int64_t(other.last_gate_tick) >= int64_t(t) + 3 * ticks_per_second) continue;
        const Rider *r = slot_rider(other.slot);
        int n = snprintf(buffer + used, size - used, " %s ", r ? rider_get_number(r) : "?");
        // A number that does not fit ends the list; snprintf has still closed the text with a
        // zero.
        if (n < 0 || size_t(n) >= size - used) break;
        used += size_t(n);
    }
}

int hud_laps_from_gates(int gates) {
    if (gates < first_lap_gate_count) return 0;
    if (lap_gate_count <= 0) return 1;  // a course without lap gates has one lap
    // The first lap may count a different number of gates from the later ones. With 12 for the
    // first and 10 for the rest, 12 to 21 gates are one lap and 22 are two.
    return (gates - first_lap_gate_count) / lap_gate_count + 1;
}

// Taking the longest step gives the lowest rate of the period, not its average: a step of 0.025 s
// reads as 40.
int hud_frames_per_second(double longest_step) {
    if (!(longest_step > 0)) return 0;
    double fps = 1 / longest_step;
    // Compared before the conversion, since turning a double too large for an int into one is
    // undefined.
    return fps >= INT_MAX ? INT_MAX : int(fps);
}

// Angles are in radians, clockwise from straight up, because the sine goes to x and the cosine to
// y. The colours blend from the inner edge to the outer.
void hud_draw_arc(float start, float end, float inner_radius, float outer_radius, const float inner_colour[4],
                  const float outer_colour[4]) {
    // The added 2 guarantees both end spokes, so the division by spokes - 1 below is never by
    // zero, even for an empty arc. A quarter circle gives 15 + 2 = 17 spokes.
    int spokes = int(std::fabs(end - start) * arc_spokes_per_radian) + 2;
    bool flat = flat_begin();
    glBegin(GL_TRIANGLE_STRIP);
    font_flat_colour(inner_colour[0], inner_colour[1], inner_colour[2], inner_colour[3]);
    for (int i = 0; i < spokes; i++) {
        float a = start + (end - start) * float(i) / float(spokes - 1);
        float sx = std::sin(a), sy = std::cos(a);
        glColor4fv(inner_colour);
        glVertex2f(sx * inner_radius, sy * inner_radius);
        glColor4fv(outer_colour);
        glVertex2f(sx * outer_radius, sy * outer_radius);
    }
    glEnd();
    flat_end(flat);
}

void hud_draw_lean_indicator(const Rider *rider) {
    if (!track_terrain) return;
    dBodyID body = rider_get_frame_body(rider);
    const dReal *at = dBodyGetPosition(body);
    const dReal *m = dBodyGetRotation(body);
    float n[3];
    terrain_normal_at(track_terrain, float(at[0]), float(at[2]), n);
    // The ground's normal in the frame's own axes (the rotation's transpose).
    float nx = float(m[0] * n[0] + m[4] * n[1] + m[8] * n[2]);
    float ny = float(m[1] * n[0] + m[5] * n[1] + m[9] * n[2]);
    // The lean is measured against the ground under the bike, not the horizon: it is 0 when the
    // frame's up axis lies along the normal. A positive roll is a lean to the left.
    float roll = std::atan2(nx, ny);
    const float half_pi = 1.5707963267948966f;
    // The wedge opens upwards from the horizontal on the side the bike leans to. A roll of 30
    // degrees gives an arc from 60 to 90 degrees left of straight up.
    float start = roll >= 0 ? roll - half_pi : half_pi, end = roll >= 0 ? -half_pi : roll + half_pi;
    bool warn = std::fabs(roll) > lean_warning_angle;
    const float inner[4] = {warn ? 1.0f : 0.0f, 0, 0, 0}, outer[4] = {warn ? 1.0f : 0.0f, 0, 0, 0.25f};
    glPushMatrix();
    glTranslatef(0, 0, -1);
    float size = lean_gauge_size * view_tan_half_height;
    glScalef(size, size, 1);
    hud_draw_arc(start, end, 0.5f, 1, inner, outer);
    glPopMatrix();
}

// Without a rider in the slot the instruments are left out, but the map and the title are still
// drawn. The order matters as the depth test is off: later parts cover earlier ones.
void hud_draw(int slot) {
    hud_state_begin();
    Rider *rider = slot_rider(slot);
    if (rider) {
        draw_tachometer(rider);
        draw_pitboard(rider, slot);
        draw_lapping_bar(slot);
        if (settings.lean_indicator.index == 1) hud_draw_lean_indicator(rider);
    }
    draw_track_map(slot);
    draw_race_title();
    hud_state_end();
}

// ---------------------------------------------------------------------------
// The overlay
// ---------------------------------------------------------------------------

namespace {

// The format takes two ints, the present count and the highest one seen.
struct StatLine {
    const char *format;
    int count;
};

// Indexed in the order of the stats table in hud_draw_overlay.
int render_stat_max[6];

}  // namespace

void hud_render_stats_reset_maxima() {
    for (int &m : render_stat_max) m = 0;
}

// Fills rows with the indices of the finished riders in the order given and returns how many there
// are. Nothing is listed until the leader has finished. The array needs room for count entries.
int hud_results_rows(const RaceOrderEntry *order, int count, int *rows) {
    if (count <= 0) return 0;
    Rider *leader = slot_rider(order[0].slot);
    if (!leader || !rider_update_finished(leader)) return 0;
    int n = 0;
    for (int i = 0; i < count; i++) {
        Rider *r = slot_rider(order[i].slot);
        if (r && rider_update_finished(r)) rows[n++] = i;
    }
    return n;
}

namespace {

void results_board(const RaceOrderEntry *order, int count, int followed, float *board_width) {
    *board_width = 0;
    int rows_at[rider_slot_count];
    // Keeps hud_results_rows within rows_at, which has one place per slot.
    if (count > rider_slot_count) count = rider_slot_count;
    int finished = hud_results_rows(order, count, rows_at);
    // The width stays 0 here, which tells hud_draw_overlay not to move its lines aside.
    if (finished == 0) return;
    *board_width = 17;
    glPushMatrix();
    glTranslatef(0.25f, -0.25f, 0);
    // The column heads are laid out in half-line units but drawn a little
    // larger, as are the penalty lines, so that they can still be read at 720
    // lines.
    const float head_size = 0.7f, head_units = 0.5f / head_size;
    // The backing's height in lines: title, heads, one per finisher and the total time. Four
    // finishers in a final board give 1 + 0.7 + 4 + 1 = 6.7. The penalty lines are not counted and
    // lie below it.
    float rows = 1 + head_size + finished + (results_final ? 1 : 0);
    ui_fill_rect(0, 0, 0, 0.25f, 0, 1 - rows - 0.25f, 17, 1.25f);
    font_draw_text_centered(1, 1, 1, 1, 0, 17, results_final ? "Final Results" : "Unofficial Results");
    glPushMatrix();
    glTranslatef(0, -head_size, 0);
    glScalef(head_size, head_size, 1);
    // The edges are in half lines; head_units undoes the head_size scaling. The edge at 19 becomes
    // 13.57, which scaled by 0.7 falls at 9.5 lines.
    const struct {
        const char *text;
        float x0, x1;
    } heads[] = {{"No.", 0, 4}, {"Lap", 4, 8.5f}, {"Gap", 8.5f, 19}, {"Best Time", 19, 29}, {"BLap", 29, 34}};
    for (const auto &h : heads)
        font_draw_text_centered(0.75f, 0.75f, 0.75f, 1, h.x0 * head_units, h.x1 * head_units, h.text);
    glPopMatrix();
    glTranslatef(0, -1 - head_size, 0);
    for (int row = 0; row < finished; row++) {
        int i = rows_at[row];
        const RaceOrderEntry &e = order[i];
        // Not null, because hud_results_rows lists only slots that hold a rider.
        const Rider *r = slot_rider(e.slot);
        if (row % 2 == 1) ui_fill_rect(1, 1, 1, 0.25f, 0, 0, 17, 1);
        float grey = e.slot == followed ? 1.0f : 0.75f;
        char text[64];
        snprintf(text, sizeof text, "%3s", rider_get_number(r));
        font_draw_text_right_shadowed(grey, grey, grey, 1, 2, text);
        snprintf(text, sizeof text, "L%d", hud_laps_from_gates(e.gates_passed));
        font_draw_text_right_shadowed(grey, grey, grey, 1, 4.25f, text);
        // The gap is to the entry directly ahead in the order, not to the winner. Being behind is
        // negative there, so it is printed with its sign turned: -64 ticks reads 0.500.
        int32_t gap = i > 0 ? hud_gap_ticks(order, count, i) : 0;
        snprintf(text, sizeof text, "%7.3f", gap < 0 ? -gap * sim_tick_seconds : 0.0);
        font_draw_text_right_shadowed(grey, grey, grey, 1, 9, text);
        int best = race_best_lap(r);
        if (best) {
            format_thousandths(text, sizeof text, rider_get_lap_time(r, best));
            font_draw_text_right_shadowed(grey, grey, grey, 1, 14.5f, text);
            snprintf(text, sizeof text, "(%d)", best);
            font_draw_text_right_shadowed(grey, grey, grey, 1, 17, text);
        }
        glTranslatef(0, -1, 0);
    }
    if (results_final) {
        char text[96], time[32];
        format_thousandths(time, sizeof time, (order[0].last_gate_tick - race_start_tick) * sim_tick_seconds);
        snprintf(text, sizeof text, "Total Race Time: %s", time);
        font_draw_text(0.75f, 0.75f, 0.75f, 1, text);
        glTranslatef(0, -1 - head_size, 0);
        glScalef(head_size, head_size, 1);
        for (int i = 0; i < count; i++) {
            const RaceOrderEntry &e = order[i];
            const Rider *r = slot_rider(e.slot);
            if (!r) continue;
            int own_gates = rider_get_gates_passed(r);
            int real = rider_get_gate_time(r, own_gates - 1);
            // An entry's last gate tick later than the rider's own recorded time is a penalty;
            // riders without one are skipped. A recorded 12800 against 13440 in the entry is 640
            // ticks, or 5.00 seconds.
            if (real < 0 || real >= e.last_gate_tick) continue;
            char line[160];
            int used = snprintf(line, sizeof line, "%3s penalized ", rider_get_number(r));
            // Laps lost are the difference between the laps by the rider's own gate count and by
            // the entry's.
            int lost = hud_laps_from_gates(own_gates) - hud_laps_from_gates(e.gates_passed);
            if (lost > 0)
                used += snprintf(line + used, sizeof line - size_t(used), "%d %s ", lost, lost == 1 ? "lap" : "laps");
            snprintf(line + used, sizeof line - size_t(used), "%.2f seconds for cutting track",
                     (e.last_gate_tick - real) * sim_tick_seconds);
            font_draw_text(1, 0, 0, 1, line);
            glTranslatef(0, -1, 0);
        }
    }
    glPopMatrix();
}

}  // namespace

void hud_draw_overlay(int slot) {
    hud_state_begin();
    ui_begin_lines(50);
    // Once the results are final the board reads the final order, and the live one no longer
    // affects it.
    const RaceOrderEntry *order = results_final ? race_final_order : race_order;
    int count = results_final ? race_final_order_count : race_order_count;
    float board_width;
    results_board(order, count, slot, &board_width);

    glPushMatrix();
    glTranslatef(board_width > 0 ? 17.5f : 0, 0, 0);
    char text[128];
    // Every printed line moves down by one, so options that are switched off leave no gaps.
    auto line = [&](const char *t) {
        font_draw_text_white_shadowed(t);
        glTranslatef(0, -1, 0);
    };
    if (settings.draw_fps) {
        snprintf(text, sizeof text, "FPS - %d", hud_frames_per_second(frame_step_max));
        line(text);
    }
    if (settings.draw_time) {
        // Negative before the start, where the clock is held at 0.
        int32_t ticks = race_tick - race_start_tick;
        format_tenths(text, sizeof text, "Time - %d:%02d.%d ", (ticks > 0 ? ticks : 0) * sim_tick_seconds);
        line(text);
    }
    if (settings.draw_ping && net_socket >= 0 && net_own_slot >= 0 && net_own_slot < rider_slot_count) {
        snprintf(text, sizeof text, "Ping - %dms (%dms offset)", int(net_ping_ticks * sim_tick_seconds * 1000),
                 int((net_server_clock - race_tick) * sim_tick_seconds * 1000));
        line(text);
    }
    if (draw_render_stats) {
        const StatLine stats[6] = {
            {"Ground polygons - %d max=%d", track_terrain ? track_terrain->ground_polygon_count : 0},
            {"Model polygons - %d max=%d", model_stat_triangles},
            {"Billboards - %d max=%d", billboard_draw_count},
            {"Decals - %d max=%d", track_terrain ? track_terrain->ground_quad_count : 0},
            {"Texture Changes - %d max=%d", texture_change_count},
            {"Shader Changes - %d max=%d", shader_change_count},
        };
        for (int i = 0; i < 6; i++) {
            if (stats[i].count > render_stat_max[i]) render_stat_max[i] = stats[i].count;
            snprintf(text, sizeof text, stats[i].format, stats[i].count, render_stat_max[i]);
            line(text);
        }
    } else {
        // Cleared while the statistics are hidden, so that the maxima begin afresh when they are
        // shown again.
        for (int &m : render_stat_max) m = 0;
    }
    int visible = message_ring.visible;
    if (visible > message_visible_max) visible = message_visible_max;
    for (int i = visible; i >= 1; i--) {
        // Runs from the oldest visible message to the newest, which sits just before next. The
        // second remainder wraps negative indices: next 2 and i 5 give -3, the third line from the
        // end of the ring.
        int at = ((message_ring.next - i) % message_ring_lines + message_ring_lines) % message_ring_lines;
        line(message_ring.lines[at]);
    }
    glPopMatrix();
    // The frame-step records cover the frames since the last overlay.
    frame_step_max = 0;
    // Starting the longest at 0 and the shortest at 1 lets the following frames replace both.
    frame_step_min = 1;
    ui_end();
    hud_state_end();
}

void banner_draw(const char *text, int line) {
    // A local copy, so a banner can be drawn without disturbing the state held in hud_saved.
    HudSavedState saved;
    hud_state_save(&saved);
    ui_begin_lines(30);
    // Lines count from 1 at the top; each further one moves the text down by one.
    glTranslatef(0, float(1 - line), 0);
    float th = view_tan_half_height;
    // The view's width in text lines, with 30 to its height: a view 4 wide by 3 high gives 40.
    float width = th > 0 ? 30 * view_tan_half_width / th : 0;
    font_draw_text_centered_shadowed(1, 1, 1, 1, 0, width, text);
    ui_end();
    hud_state_restore(&saved);
}
