/*
 * Draws one editor frame: the terrain and statues from straight above through an orthographic
 * projection, then flat tool markers, then the panel. The markers are plain GL shapes in world
 * feet on the plane y = 0, so they depend on the world matrix that editor_draw sets up and on its
 * turning depth testing and face culling off. The panel comes last in its own units, 64 to the
 * window's height, and works down from the top row by row. Selection, tool and view position are
 * read from editor_state, while drawing the panel also renews the widget rectangles.
 */
#include "editor/map_view.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>

#include "editor/editor.h"
#include "editor/gradients.h"
#include "engine/font.h"
#include "engine/gl_caps.h"
#include "engine/model.h"
#include "engine/overlay.h"
#include "engine/shared_state.h"
#include "engine/texture.h"
#include "world/ground_texture.h"
#include "world/lighting.h"
#include "world/terrain.h"
#include "world/terrain_mesh.h"
#include "world/timing_gates.h"
#include "world/track_objects.h"
#include "world/view.h"

namespace {

const float two_pi = 6.28318530718f;
const int circle_segments = 64;

// ---------------------------------------------------------------------------
// Shapes on the ground, in world feet (x, z)
// ---------------------------------------------------------------------------

void circle(float x, float z, float radius) {
    // Height plays no part in where a marker lands, because the view looks straight down without
    // perspective; y stays 0 in all the shapes here.
    glBegin(GL_LINE_LOOP);
    for (int i = 0; i < circle_segments; i++) {
        float a = two_pi * float(i) / circle_segments;
        glVertex3f(x + radius * std::cos(a), 0, z + radius * std::sin(a));
    }
    glEnd();
}

// A band from radius - width/2 to radius + width/2.
void ring(float x, float z, float radius, float width) {
    float r0 = radius - width / 2, r1 = radius + width / 2;
    // A width of at least twice the radius leaves no hole, so the band becomes a filled disc
    // instead of folding over through the centre.
    if (r0 < 0) r0 = 0;
    glBegin(GL_QUAD_STRIP);
    // The loop includes i == circle_segments, which repeats the first pair of points; a quad strip
    // does not close by itself.
    for (int i = 0; i <= circle_segments; i++) {
        float a = two_pi * float(i) / circle_segments, c = std::cos(a), s = std::sin(a);
        glVertex3f(x + r0 * c, 0, z + r0 * s);
        glVertex3f(x + r1 * c, 0, z + r1 * s);
    }
    glEnd();
}

// A bar width wide from (x0, z0) to (x1, z1).
void bar(float x0, float z0, float x1, float z1, float width) {
    float dx = x1 - x0, dz = z1 - z0, len = std::hypot(dx, dz);
    // Ends at one place give no direction to widen the bar in, and the division below would fail.
    // Written as a negation, the test also stops a NaN length.
    if (!(len > 0)) return;
    // (nx, nz) is the line's normal, half a width long. A bar from (0, 0) to (10, 0) of width 2
    // gets nz = 1, so its corners lie at z = 1 and z = -1.
    float nx = -dz / len * width / 2, nz = dx / len * width / 2;
    glBegin(GL_QUADS);
    glVertex3f(x0 + nx, 0, z0 + nz);
    glVertex3f(x1 + nx, 0, z1 + nz);
    glVertex3f(x1 - nx, 0, z1 - nz);
    glVertex3f(x0 - nx, 0, z0 - nz);
    glEnd();
}

// The unit arrow of statues and decals: rings of radius a at the tail and at
// the tip (0, -b), the shaft between them and a head at the tip.
void arrow_marker(float a, float b, float c) {
    // With a = 0.5 and b = 4 the shaft runs from z = -0.5 to z = -3.5, between the rims of the two
    // rings, and the barbs go back from there to (-1, -2.5) and (1, -2.5).
    ring(0, 0, a, c);
    ring(0, -b, a, c);
    bar(0, -a, 0, a - b, c);
    bar(0, a - b, -b / 4, a - 3 * b / 4, c);
    bar(0, a - b, b / 4, a - 3 * b / 4, c);
}

// These three only set the current GL colour, which lasts until the next call, so they must come
// before the shape they are meant for.
void grey(float alpha = 1) { glColor4f(0.5f, 0.5f, 0.5f, alpha); }
void black(float alpha = 1) { glColor4f(0, 0, 0, alpha); }
void white(float alpha = 1) { glColor4f(1, 1, 1, alpha); }

// A marker at (x, z) turned by angle and scaled by the pick radius.
void arrow_at(float x, float z, float angle, float r, bool selected) {
    glPushMatrix();
    glTranslatef(x, 0, z);
    // The angle is in radians and GL wants degrees. After the turn the tip lies at (x - 4r sin
    // angle, z - 4r cos angle), the same spot the object tools test for a grab of the handle;
    // change both together.
    glRotatef(angle * 57.2957795f, 0, 1, 0);
    glScalef(r, 1, r);
    // The marker is drawn twice, first with wide bands in one colour, then with narrower ones on
    // top, so a thin outline of the first colour remains and shows on light and dark ground.
    selected ? black() : grey();
    arrow_marker(0.5f, 4, 0.375f);
    selected ? white() : black();
    arrow_marker(0.5f, 4, 0.25f);
    glPopMatrix();
}

// ---------------------------------------------------------------------------
// Tool overlays
// ---------------------------------------------------------------------------

void draw_gates(float r) {
    for (int i = 0; i < timing_gate_count; i++) {
        const TimingGate &g = timing_gate_table[i];
        bool selected = i == editor_state.selected_gate;
        selected ? white() : black();
        // Taken as atan2(dx, dz), so sine goes with x and cosine with z below; 0 points along +z.
        float a = std::atan2(g.dx, g.dz);
        glBegin(GL_LINE_LOOP);
        // Half a circle around the gate's direction, from a quarter turn before it to a quarter
        // turn after. The loop closes it with the diameter through the centre. The small allowance
        // keeps the last point when the summed steps overshoot by rounding.
        for (float t = a - two_pi / 4; t <= a + two_pi / 4 + 1e-4f; t += two_pi / 64)
            glVertex3f(g.x + g.radius * std::sin(t), 0, g.z + g.radius * std::cos(t));
        glEnd();
        float len = std::hypot(g.dx, g.dz);
        // The direction handle sits on the arc. A gate with no direction gets its handle at the
        // centre rather than a division by zero.
        float hx = g.x + (len > 0 ? g.dx / len : 0) * g.radius, hz = g.z + (len > 0 ? g.dz / len : 0) * g.radius;
        for (int pass = 0; pass < 2; pass++) {
            if (pass == 0) selected ? black() : grey(); else selected ? white() : black();
            float w = pass == 0 ? 0.375f * r : 0.25f * r;
            ring(g.x, g.z, r / 2, w);
            ring(hx, hz, r / 2, w);
        }
    }
    // The numbers have a loop of their own after all the rings, so they lie on top and texturing
    // is switched only once. Without a font texture they are left out.
    if (!font_main.texture) return;
    glEnable(GL_TEXTURE_2D);
    for (int i = 0; i < timing_gate_count; i++) {
        const TimingGate &g = timing_gate_table[i];
        char text[16];
        snprintf(text, sizeof text, "%d", i);
        glPushMatrix();
        glTranslatef(g.x, 0, g.z);
        // Lays the upright text on the ground: its up direction turns to -z, which is the top of
        // the screen in this view.
        glRotatef(-90, 1, 0, 0);
        glScalef(25, 25, 1);
        font_draw_text_white(text);
        glPopMatrix();
    }
    glDisable(GL_TEXTURE_2D);
}

void draw_gradient(int i, float r) {
    const HeightGradient *g = grow_array_at<HeightGradient>(&editor_state.gradients, size_t(i));
    bool lit = i == editor_state.selected_gradient && editor_state.tool == tool_gradient_placement;
    // Only the selected gradient under the placement tool is drawn at full strength; in the other
    // gradient tools even the selected one is faint.
    float alpha = lit ? 1 : 0.25f;
    white(alpha);
    glBegin(GL_LINES);
    glVertex3f(g->ax, 0, g->az);
    glVertex3f(g->bx, 0, g->bz);
    // The cross of two lines, each 4r long, is drawn at A alone and so tells it from B.
    glVertex3f(g->ax - 2 * r, 0, g->az);
    glVertex3f(g->ax + 2 * r, 0, g->az);
    glVertex3f(g->ax, 0, g->az - 2 * r);
    glVertex3f(g->ax, 0, g->az + 2 * r);
    glEnd();
    for (int pass = 0; pass < 2; pass++) {
        pass == 0 ? black(alpha) : white(alpha);
        ring(g->ax, g->az, r / 2, pass == 0 ? 0.375f * r : 0.25f * r);
        ring(g->bx, g->bz, r / 2, pass == 0 ? 0.375f * r : 0.25f * r);
    }
    if (i != editor_state.selected_gradient) return;
    // The circle normally passes through B. While a point is being edited it shows that point's
    // distance from A instead, which is where its height applies under a radial reading of the
    // profile.
    float radius = std::hypot(g->bx - g->ax, g->bz - g->az);
    int p = editor_state.selected_point;
    if (editor_state.tool == tool_gradient_edit && p >= 0 && size_t(p) < g->points.count)
        radius = grow_array_at<ProfilePoint>(&g->points, size_t(p))->distance;
    white(0.25f);
    circle(g->ax, g->az, radius);
}

// Distance along +x and height along -z, drawn flat at end A.
void draw_profile(float r) {
    HeightGradient *g = gradient_selected();
    if (!g || g->points.count == 0) return;
    const ProfilePoint *p = static_cast<const ProfilePoint *>(g->points.items);
    const uint8_t *types = static_cast<const uint8_t *>(g->types.items);
    size_t n = g->points.count;
    float d0 = p[0].distance, d1 = p[n - 1].distance;
    glPushMatrix();
    // Only moved to A, not turned along the line, so the graph reads left to right whatever way
    // the gradient points.
    glTranslatef(g->ax, 0, g->az);
    white(0.25f);
    glBegin(GL_QUADS);
    glVertex3f(d0, 0, 0);
    glVertex3f(d1, 0, 0);
    glVertex3f(d1, 0, -100);
    glVertex3f(d0, 0, -100);
    glEnd();
    glBegin(GL_LINES);
    // The grid covers heights 0 to 100, though points beyond that are still plotted. 2.5 has an
    // exact binary form, so the sums stay exact and the test for each tenth foot can compare with
    // 0.
    for (float h = 0; h <= 100; h += 2.5f) {
        std::fmod(h, 10.0f) == 0 ? black(0.25f) : black(1.0f / 16);
        glVertex3f(d0, 0, -h);
        glVertex3f(d1, 0, -h);
    }
    // Starts at the first multiple of 2.5 not below d0, so the lines fall on round distances: d0 =
    // 3 gives ceil(1.2) * 2.5 = 5.
    for (float d = std::ceil(d0 / 2.5f) * 2.5f; d <= d1; d += 2.5f) {
        std::fmod(d, 10.0f) == 0 ? black(0.25f) : black(1.0f / 16);
        glVertex3f(d, 0, 0);
        glVertex3f(d, 0, -100);
    }
    glEnd();
    black();
    // The outline starts on the base line under the first point and ends on it under the last, and
    // the loop closes along the base.
    glBegin(GL_LINE_LOOP);
    glVertex3f(d0, 0, 0);
    for (size_t i = 0; i < n; i++) {
        glVertex3f(p[i].distance, 0, -p[i].height);
        // A straight segment needs only its end points. A curve is sampled each quarter foot
        // strictly between them, so the points themselves are not repeated. The type belongs to
        // the segment's starting point, hence no look at the last one.
        if (i + 1 < n && types[i] == segment_curve)
            for (float d = p[i].distance + 0.25f; d < p[i + 1].distance; d += 0.25f)
                glVertex3f(d, 0, -gradient_profile_eval(d));
    }
    glVertex3f(d1, 0, 0);
    glEnd();
    for (size_t i = 0; i < n; i++) {
        bool selected = int(i) == editor_state.selected_point;
        selected ? white() : black();
        // Radius r/4 with width r/2 makes a filled disc out to r/2; the second ring then edges it.
        ring(p[i].distance, -p[i].height, r / 4, r / 2);
        selected ? black() : grey();
        ring(p[i].distance, -p[i].height, r / 2, 0.125f * r);
    }
    glPopMatrix();
}

void draw_brush_rings(float wx, float wz) {
    // The radius slider counts screen pixels, so the rings keep their size on screen while the
    // ground they cover changes with the zoom.
    float wpp = editor_units_per_pixel();
    white();
    // The inner ring is the focus share of the radius, and is left out when that share is 0.
    if (editor_focus.value > 0) circle(wx, wz, float(editor_radius.value * editor_focus.value) * wpp);
    circle(wx, wz, float(editor_radius.value) * wpp);
}

void draw_billboards(float r) {
    // Entries before first_track_billboard get no marker. The index still counts from the list's
    // start, so it can be compared with the selection.
    for (size_t i = size_t(first_track_billboard > 0 ? first_track_billboard : 0); i < billboard_list.count; i++) {
        const Billboard *b = grow_array_at<Billboard>(&billboard_list, i);
        bool selected = int(i) == editor_state.selected_billboard;
        selected ? white() : black();
        // Size times aspect is the width, so the circle is what the board sweeps when turned about
        // its centre.
        circle(b->x, b->z, b->size * b->aspect * 0.5f);
        selected ? black() : grey();
        ring(b->x, b->z, r / 2, 0.375f * r);
        selected ? white() : black();
        ring(b->x, b->z, r / 2, 0.25f * r);
    }
}

void draw_decals(float wx, float wz, float r) {
    Terrain *t = editor_state.terrain;
    if (!t->decals.items) return;
    const GrowArray *near = terrain_decal_grid_query(t, wx - 100, wz - 100, wx + 100, wz + 100);
    if (!near) return;
    int sel = editor_state.selected_decal;
    bool valid = sel >= 0 && size_t(sel) < t->decals.count;
    // Without a valid selection the picture to match is 0, and the "hide different" setting then
    // leaves only decals without a texture. The picking code uses the same rule, so what is hidden
    // cannot be picked.
    uint32_t same = valid ? grow_array_at<Decal>(&t->decals, size_t(sel))->texture : 0;
    for (size_t k = 0; k < near->count; k++) {
        int i = *grow_array_at<int>(near, k);
        if (i < 0 || size_t(i) >= t->decals.count) continue;
        const Decal *d = grow_array_at<Decal>(&t->decals, size_t(i));
        // The grid query covers a square of 200 feet, and its corners are cut off here to leave a
        // circle of 100 feet around the pointer.
        if (std::hypot(d->x - wx, d->z - wz) > 100) continue;
        if (editor_hide_different.index == 1 && d->texture != same) continue;
        arrow_at(d->x, d->z, d->angle, r, i == sel);
    }
}

void draw_snap_cell(float wx, float wz) {
    const Terrain *t = editor_state.terrain;
    float l = t->cell_size;
    // The cell doubles until it is no smaller than the strength: with cells of 4 and strength 10
    // it goes 4, 8, 16. The count limits this to depth + 1 doublings.
    for (int k = 0; l < editor_strength.value && k <= t->depth; k++) l *= 2;
    // floor, unlike truncation, also picks the right cell below zero: wx = -3 with l = 16 gives x0
    // = -16, not 0.
    float x0 = std::floor(wx / l) * l, z0 = std::floor(wz / l) * l;
    white();
    glBegin(GL_LINE_LOOP);
    glVertex3f(x0, 0, z0);
    glVertex3f(x0 + l, 0, z0);
    glVertex3f(x0 + l, 0, z0 + l);
    glVertex3f(x0, 0, z0 + l);
    glEnd();
}

void draw_overlays(float wx, float wz) {
    EditorState &e = editor_state;
    float r = editor_pick_radius();
    // The range tests below lean on the order of the tool constants; a tool inserted among them
    // changes which overlays appear.
    int tool = e.tool;
    if (tool == tool_timing_gate) draw_gates(r);
    if (tool >= tool_gradient_linear_paint && tool <= tool_gradient_edit)
        for (size_t i = 0; i < e.gradients.count; i++) draw_gradient(int(i), r);
    if (tool == tool_gradient_edit) draw_profile(r);
    if (tool == tool_billboards) draw_billboards(r);
    if (tool == tool_statues)
        for (size_t i = 0; i < statue_list.count; i++) {
            const Statue *s = grow_array_at<Statue>(&statue_list, i);
            arrow_at(s->x, s->z, s->angle, r, int(i) == e.selected_statue);
        }
    if (tool == tool_decals) draw_decals(wx, wz, r);
    if (tool == tool_snap) draw_snap_cell(wx, wz);
    if (tool <= tool_smudge || (tool >= tool_gradient_linear_paint && tool <= tool_gradient_radial_add) ||
        tool == tool_tilemap_edit)
        draw_brush_rings(wx, wz);
}

// ---------------------------------------------------------------------------
// The panel
// ---------------------------------------------------------------------------

// The pen of the panel in overlay units (a sixty-fourth of the window's
// height), with the origin the widgets store their window rectangles from.
struct Pen {
    float origin[2];
    float scale[2];
    float y;
};

void pen_row(Pen *p) {
    // Each row helper draws at the pen and then calls this, so the order of calls in draw_panel is
    // the order on the screen.
    ui_translate(p->origin, 0, -1.5f);
    p->y -= 1.5f;
}

bool hovered(int item) { return editor_hovered_item == item; }

void text_row(Pen *p, const char *text) {
    static const float colour[4] = {1, 1, 1, 1}, background[4] = {0, 0, 0, 0.5f};
    ui_draw_text_box(text, colour, background, 20, 0);
    pen_row(p);
}

void slider_row(Pen *p, UiSlider *slider, int item) {
    ui_draw_slider(slider, hovered(item), p->origin, p->scale, 20, 0.5f, 0.5f);
    pen_row(p);
}
void choice_row(Pen *p, UiChoice *choice, int item) {
    ui_draw_choice(choice, hovered(item), p->origin, p->scale, 20, 0.5f, 0.5f);
    pen_row(p);
}
void button_row(Pen *p, UiButton *button, int item, bool current = false) {
    // The tool in use stays lit through current even when the pointer is elsewhere.
    ui_draw_button(button, hovered(item) || current, p->origin, p->scale, 20, 0.5f);
    pen_row(p);
}

void draw_panel(float wx, float wz) {
    EditorState &e = editor_state;
    // All rectangles are emptied first and the widgets drawn below set theirs again. A widget that
    // the present tool leaves out would otherwise keep answering at its old place.
    for (int i = 0; i < item_count; i++) ui_rect_clear(const_cast<UiRect *>(editor_panel_rects[i]));
    const float lines = 64;
    // Pixels per overlay unit: a window 1280 high gives 20.
    float unit = float(view_height) / lines;
    ui_begin_lines(lines);
    glDisable(GL_DEPTH_TEST);
    // The background, fading out at its right edge; a press on it is the
    // panel's (the "dummy" item), never the map's.
    float bottom = -lines + 1;
    // The box spans y from -63 to 1, which is the 64 units of the window's height.
    ui_fill_rect(0, 0, 0, 0.5f, 0, bottom, 21, 1);
    glBegin(GL_QUADS);
    glColor4f(0, 0, 0, 0.5f);
    glVertex3f(21, bottom, 0);
    glVertex3f(21, 1, 0);
    glColor4f(0, 0, 0, 0);
    glVertex3f(21.25f, 1, 0);
    glVertex3f(21.25f, bottom, 0);
    glEnd();
    // In window pixels, 20 units wide over the full height; at 20 pixels per unit that is 400.
    editor_dummy.rect = {0, 0, int(20 * unit), view_height};

    Pen p;
    // Overlay y grows upwards and window y downwards, hence the negative scale.
    p.scale[0] = unit, p.scale[1] = -unit;
    // The window's top lies at y = 1 in overlay units. Starting at -1 makes the origin count from
    // that top, as the stored rectangles need.
    p.origin[0] = 0, p.origin[1] = -1;
    p.y = 0;
    ui_translate(p.origin, 0.5f, -0.5f);
    // The loop index serves as tool number, button index and item number at once, so the tools
    // must hold the first item numbers in tool order.
    for (int i = 0; i < tool_count; i++) button_row(&p, &editor_tool_buttons[i], i, e.tool == i);
    choice_row(&p, &editor_submode, item_submode);
    button_row(&p, &editor_save_button, item_save);
    slider_row(&p, &editor_zoom, item_zoom);
    slider_row(&p, &editor_strength, item_strength);
    slider_row(&p, &editor_focus, item_focus);
    slider_row(&p, &editor_radius, item_radius);
    char text[128];
    float wpp = editor_units_per_pixel();
    // With a radius of 50 pixels, focus 0.5 and 2 feet per pixel this reads "Actual Radius: 100.00
    // (50.00)".
    snprintf(text, sizeof text, "Actual Radius: %.2f (%.2f)", editor_radius.value * wpp,
             editor_radius.value * editor_focus.value * wpp);
    text_row(&p, text);
    HeightGradient *g = gradient_selected();
    switch (e.tool) {
    case tool_billboards: {
        slider_row(&p, &editor_billboard_spacing, item_billboard_spacing);
        slider_row(&p, &editor_height, item_height);
        const char *name = nullptr;
        int i = e.selected_billboard;
        // The selection may be -1 or past the end; either that or a missing texture shows as
        // "[none]".
        if (i >= 0 && size_t(i) < billboard_list.count) {
            unsigned texture = grow_array_at<Billboard>(&billboard_list, size_t(i))->texture;
            name = texture ? texture_name(texture) : nullptr;
        }
        text_row(&p, name ? name : "[none]");
        break;
    }
    case tool_gradient_placement:
        button_row(&p, &editor_new_gradient_button, item_new_gradient);
        button_row(&p, &editor_copy_gradient_button, item_copy_gradient);
        if (g) {
            snprintf(text, sizeof text, "Length: %.2f", std::hypot(g->bx - g->ax, g->bz - g->az));
            text_row(&p, text);
        }
        break;
    case tool_gradient_edit: {
        choice_row(&p, &editor_segment_type, item_segment_type);
        slider_row(&p, &editor_granularity, item_granularity);
        // An empty row that sets the buttons apart from the settings above.
        pen_row(&p);
        button_row(&p, &editor_set_from_terrain_button, item_set_from_terrain);
        button_row(&p, &editor_flatten_button, item_flatten);
        int sp = e.selected_point;
        if (g && sp >= 0 && size_t(sp) < g->points.count) {
            const uint8_t *types = static_cast<const uint8_t *>(g->types.items);
            // A curve has a slope at the point itself. For a line the next index is asked for,
            // which can equal points.count when the last point is selected.
            float slope = types[sp] == segment_curve ? gradient_point_slope(sp) : gradient_point_slope(sp + 1);
            snprintf(text, sizeof text, "Slope: %.3f", slope);
            text_row(&p, text);
            snprintf(text, sizeof text, "Height: %.2f", grow_array_at<ProfilePoint>(&g->points, size_t(sp))->height);
            text_row(&p, text);
        }
        break;
    }
    case tool_tilemap_edit: {
        slider_row(&p, &editor_tile, item_tile);
        // The slider moves in fractions: 12.6 shows tile 13. The limits keep the index inside the
        // 256 values a tile byte can hold.
        int tile = int(std::lround(editor_tile.value));
        tile = tile < 0 ? 0 : tile > 255 ? 255 : tile;
        unsigned texture = e.terrain->tile_textures[tile];
        if (texture) {
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
            // Modulating with white leaves the texture's own colours; the colour of the last text
            // or box would tint it.
            glColor4f(1, 1, 1, 1);
            glBegin(GL_QUADS);
            // 4 x 4 units, 0.5 right of and 4.5 below the slider's row.
            glTexCoord2f(0, 0), glVertex3f(0.5f, -3, 0);
            glTexCoord2f(1, 0), glVertex3f(4.5f, -3, 0);
            glTexCoord2f(1, 1), glVertex3f(4.5f, 1, 0);
            glTexCoord2f(0, 1), glVertex3f(0.5f, 1, 0);
            glEnd();
            glDisable(GL_TEXTURE_2D);
        }
        // Three rows are 4.5 units, enough to carry the pen past the picture, which moves no pen
        // of its own.
        for (int k = 0; k < 3; k++) pen_row(&p);
        break;
    }
    case tool_decals:
        slider_row(&p, &editor_decal_spacing, item_decal_spacing);
        choice_row(&p, &editor_orientation, item_orientation);
        choice_row(&p, &editor_hide_different, item_hide_different);
        break;
    default:
        break;
    }
    snprintf(text, sizeof text, "%.2f %.2f %.2f", wx, editor_height_at(e.terrain, wx, wz), wz);
    text_row(&p, text);
    text_row(&p, e.status ? e.status : "");
    ui_end();
}

}  // namespace

void editor_draw() {
    EditorState &e = editor_state;
    Terrain *t = e.terrain;
    // Until a track with heights is loaded there is nothing to place the pointer on, so nothing
    // below may run.
    if (!t || !t->heights) {
        render_loading_screen("");
        return;
    }
    float wx, wz;
    editor_pointer_world(&wx, &wz);

    // Detail and ground textures follow the pointer.
    t->view_position[0] = wx, t->view_position[1] = 0, t->view_position[2] = wz;
    t->view_direction[0] = t->view_direction[1] = t->view_direction[2] = 0;
    // The decal tool gets four update passes a frame and, further down, keeps the usual minimum
    // texture level, so the ground near the pointer sharpens sooner than with other tools.
    int updates = e.tool == tool_decals ? 4 : 1;
    for (int i = 0; i < updates; i++) terrain_update_ground_textures(t);

    glViewport(0, 0, view_width, view_height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-view_tan_half_width, view_tan_half_width, -view_tan_half_height, view_tan_half_height, -1000, 1000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glClearColor(0.3f, 0.3f, 0.3f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Turns the view to look down: +x goes right, -z goes up the screen and height comes towards
    // the viewer.
    glRotatef(90, 1, 0, 0);
    // At zoom 0 the track's side just fills the view's height, and each step of 1 doubles the
    // scale.
    float s = float(2 * std::exp2(editor_zoom.value) / t->track_size * view_tan_half_height);
    glScalef(s, s, s);
    // GL applies the last call first: the view centre moves to the origin before scaling, so
    // zooming keeps it in the middle of the window.
    glTranslatef(-e.view_x, 0, -e.view_z);
    if (gl_shaders_enabled) {
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        gl_shader_set_env_matrix(identity);
    }

    // The minimum level is shared with the rest of the program, so it is raised only around this
    // draw and then put back.
    int saved_level = ground_texture_min_level;
    if (e.tool != tool_decals) ground_texture_min_level = 6;
    terrain_draw(t);
    ground_texture_min_level = saved_level;

    float sun[4] = {sun_lighting[0], sun_lighting[1], sun_lighting[2], 0};
    // A fourth component of 0 makes the sun a direction. GL transforms it by the matrix current at
    // this call, so it has to follow the view set-up above.
    glLightfv(GL_LIGHT0, GL_POSITION, sun);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GEQUAL, 0.75f);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glColor4f(0, 0, 0, 1);
    for (size_t i = 0; i < statue_list.count; i++) {
        const Statue *st = grow_array_at<Statue>(&statue_list, i);
        if (!st->model) continue;
        const float *m = st->orientation;
        // The orientation is stored by rows and GL reads by columns, so the 3 x 3 part is
        // transposed here; the last four numbers are the position.
        float matrix[16] = {m[0], m[3], m[6], 0, m[1], m[4], m[7], 0, m[2], m[5], m[8], 0, st->x, st->y, st->z, 1};
        glPushMatrix();
        glMultMatrixf(matrix);
        for (Model *part = st->model; part; part = part->next_part) mesh_draw_wireframe(part);
        glPopMatrix();
    }
    // Above the view centre and higher than any ground, to match looking down from outside the
    // terrain.
    float camera[3] = {e.view_x, t->max_height + t->track_size, e.view_z};
    statue_draw_all(camera);
    // The switches are set again because the statues were drawn in between. Depth testing goes off
    // so hills cannot hide markers lying at y = 0.
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (gl_shaders_enabled) gl_shader_use(0);
    // The game culls back faces from its first frame on; the markers' bands
    // and the panel's boxes wind either way, and would vanish.
    GLboolean culling = glIsEnabled(GL_CULL_FACE);
    glDisable(GL_CULL_FACE);
    // The overlays need the world matrix still in force, so they come before the panel, which
    // switches to its own units and covers them.
    draw_overlays(wx, wz);

    draw_panel(wx, wz);
    if (culling) glEnable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
}
