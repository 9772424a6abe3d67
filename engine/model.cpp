// Mesh models: loading, tangents, skinning, level of detail, drawing, cache.
#include "engine/model.h"

// Reads text mesh files into linked parts, gives them tangents and display lists, and skins,
// draws, exports and caches them. model_get is the usual way in: it searches model_cache, or else
// has mesh_file_load parse and compile the file, and then hangs further levels of detail on
// next_lod. Parts of one mesh are joined through next_part, and the head part stands for the
// whole. The draw functions choose a level, skin its parts when bones are given and pass them to
// mesh_draw_part. Parsing makes no GL calls, but compiling, drawing and freeing do and belong on
// the thread with the GL context.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "engine/datafile.h"
#include "engine/gl_caps.h"
#include "engine/model_ahead.h"
#include "engine/shared_state.h"
#include "engine/stream.h"

// An element size of 0 marks the array as not yet set up; model_get initialises it on first use.
// It holds only the base models, whose further levels are reached through next_lod.
GrowArray model_cache = {nullptr, 0, 0, 0};
// model_get stamps this number on each model it returns, and model_cache_purge drops models that
// carry a different one.
int model_generation = 0;
// Both totals grow in mesh_draw_part, whichever way the part is drawn; mesh_draw_wireframe does
// not count.
int model_stat_vertices = 0;
int model_stat_triangles = 0;

// Texture deltas below this are degenerate; such tangents are tiny stand-ins.
static const float tangent_epsilon = 1.0f / 1048576.0f;

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

static int counts_fit(int vertices, int triangles, int bones, const char *name) {
    // Has to pass before part_alloc runs, since that function multiplies the counts into a byte
    // size without checking them. Zero is accepted for each count.
    if (vertices >= 0 && vertices <= mesh_vertices_max && triangles >= 0 && triangles <= mesh_triangles_max &&
        bones >= 0 && bones <= mesh_bones_max)
        return 1;
    console_messagef("Mesh counts refused in '%.900s' (%d vertices, %d triangles, %d bones)", name, vertices,
                     triangles, bones);
    return 0;
}

// One allocation for the header, every array and the name; arrays laid out as
// the header describes.
static Model *part_alloc(const char *name, int vertices, int triangles, int bones) {
    // A skinned part keeps positions, normals and tangents twice: first the current pose, which is
    // drawn, then the rest pose, from which each new pose is worked out. For 4 vertices and 2
    // bones that makes 72 floats for the three doubled arrays, 8 for texture coordinates and 8 for
    // weights, 88 in all.
    size_t copies = bones > 0 ? 2 : 1;
    size_t v = size_t(vertices);
    size_t floats = v * 3 * copies * 3 + v * 2 + v * size_t(bones);
    size_t ints = size_t(triangles) * 3;
    size_t name_bytes = strlen(name) + 1;
    size_t bytes = sizeof(Model) + floats * sizeof(float) + ints * sizeof(int) + name_bytes;
    Model *part = (Model *)xcalloc(1, bytes);
    // The arrays follow the header with the four-byte types first and the name last, because a
    // string of odd length in between would misalign whatever came after it. The steps of f must
    // add up to the float count above.
    float *f = (float *)(part + 1);
    part->positions = f;
    f += v * 3 * copies;
    part->normals = f;
    f += v * 3 * copies;
    part->tangents = f;
    f += v * 3 * copies;
    part->texcoords = f;
    f += v * 2;
    part->weights = bones > 0 ? f : nullptr;
    f += v * size_t(bones);
    part->triangles = (int *)f;
    char *stored = (char *)(part->triangles + ints);
    memcpy(stored, name, name_bytes);
    part->name = stored;
    part->vertex_count = vertices;
    part->triangle_count = triangles;
    part->bone_count = bones;
    return part;
}

// Vertices and triangles of a part whose header was read; 0 on a short read
// or an index outside the part.
static int read_arrays(Stream *stream, Model *part) {
    // For a part with bones the rest pose starts 3 * n floats into each doubled array, so p + rest
    // is the rest position of the same vertex.
    int n = part->vertex_count, bones = part->bone_count;
    size_t rest = size_t(n) * 3;
    for (int i = 0; i < n; i++) {
        float *p = part->positions + 3 * size_t(i);
        float *nm = part->normals + 3 * size_t(i);
        float *t = part->texcoords + 2 * size_t(i);
        if (stream_scanf(stream, "%f %f %f %f %f %f %f %f", &p[0], &p[1], &p[2], &nm[0], &nm[1], &nm[2], &t[0],
                         &t[1]) != 8)
            return 0;
        // The second texture coordinate is turned over on loading: 0.25 in the file becomes 0.75.
        // Tangents, drawing and export all work with the turned value.
        t[1] = 1.0f - t[1];
        if (bones > 0) {
            memcpy(p + rest, p, 3 * sizeof(float));
            memcpy(nm + rest, nm, 3 * sizeof(float));
            float *w = part->weights + size_t(i) * bones;
            float sum = 0;
            for (int b = 0; b < bones; b++) {
                if (stream_scanf(stream, "%f", &w[b]) != 1) return 0;
                sum += w[b];
            }
            // Weights are scaled to add up to 1, so 2 and 6 become 0.25 and 0.75. A vertex whose
            // weights sum to 0 is shared equally between the bones, which also avoids a division
            // by zero.
            for (int b = 0; b < bones; b++) w[b] = sum != 0 ? w[b] / sum : 1.0f / bones;
        }
    }
    for (int i = 0; i < part->triangle_count; i++) {
        int *tri = part->triangles + 3 * size_t(i);
        if (stream_scanf(stream, "%d %d %d", &tri[0], &tri[1], &tri[2]) != 3) return 0;
        // Indices are checked once here, because the tangent, drawing and export code uses them
        // without a bounds check.
        for (int c = 0; c < 3; c++)
            if (tri[c] < 0 || tri[c] >= n) return 0;
    }
    return 1;
}

// Compiling copies the vertex data into the list, so later changes to the arrays would not show.
// If no list can be made, display_list stays 0 and mesh_draw_part draws from the arrays instead.
static void part_compile(Model *part) {
    part->display_list = glGenLists(1);
    if (!part->display_list) return;
    glNewList(part->display_list, GL_COMPILE);
    mesh_draw_arrays(part);
    glEndList();
}

// A part as its file gives it, with its tangents; its display list is made
// apart, on the thread that holds the GL context.
static Model *read_part(Stream *stream, const char *name, int bone_count) {
    float shininess, strength, red, green, blue;
    int vertices, triangles;
    if (stream_scanf(stream, "%f %f %f %f %f %d %d", &shininess, &strength, &red, &green, &blue, &vertices,
                     &triangles) != 7)
        return nullptr;
    if (!counts_fit(vertices, triangles, bone_count, name)) return nullptr;
    Model *part = part_alloc(name, vertices, triangles, bone_count);
    part->shininess = shininess;
    // A shininess of exactly -1 marks a chrome part, and the draw functions test for the same
    // value.
    part->chrome = shininess == -1.0f;
    part->specular[0] = red;
    part->specular[1] = green;
    part->specular[2] = blue;
    // The fourth specular value has two uses: it is 1 for an ordinary part, while for a part with
    // negative shininess it holds the strength, by which model_draw_chrome scales the colour.
    part->specular[3] = shininess >= 0 ? 1.0f : strength;
    if (!read_arrays(stream, part)) {
        free(part);
        return nullptr;
    }
    mesh_compute_tangents(part);
    return part;
}

// Skinned parts, and chrome parts drawn without shaders, rewrite their arrays
// every frame, so only the others are compiled.
static void parts_compile(Model *head) {
    for (Model *part = head; part; part = part->next_part)
        if (part->bone_count == 0 && (gl_shaders_enabled || part->shininess >= 0)) part_compile(part);
}

// A failed read gives a null part, which parts_compile takes as an empty list, so the null reaches
// the caller unchanged.
Model *mesh_file_read_part(Stream *stream, const char *name, int bone_count) {
    Model *part = read_part(stream, name, bone_count);
    parts_compile(part);
    return part;
}

// The older headerless form: one part, shininess 32, white specular.
static Model *read_old_form(Stream *stream, const char *name) {
    int vertices, triangles;
    if (stream_scanf(stream, "%d %d", &vertices, &triangles) != 2) return nullptr;
    if (!counts_fit(vertices, triangles, 0, name)) return nullptr;
    Model *part = part_alloc(name, vertices, triangles, 0);
    part->shininess = 32;
    for (float &s : part->specular) s = 1.0f;
    if (!read_arrays(stream, part)) {
        free(part);
        return nullptr;
    }
    mesh_compute_tangents(part);
    return part;
}

// Tries the "YM" header first and falls back to the older form when it does not match. Only
// versions 1 and 2 are read; another number yields null. No display lists are made here, which
// lets the parsing take place away from the GL thread.
Model *mesh_file_parse(const char *name) {
    Stream *stream = stream_new(name, "rb");
    if (!stream) return nullptr;
    Model *head = nullptr;
    int version = 0;
    if (stream_scanf(stream, "YM%d", &version) == 1) {
        int bones = 0;
        bool ok = version == 1;
        if (version == 2) {
            char skeleton[1024];
            // The skeleton name is read to move past it and is then dropped. The bone count
            // applies to every part that follows.
            ok = stream_scanf(stream, "%d %1023s", &bones, skeleton) == 2 &&
                 counts_fit(0, 0, bones, name);
        }
        Model *last = nullptr;
        // The file gives no number of parts, so reading goes on until one fails. The end of the
        // file and a damaged part both stop the loop, and the parts read before that are kept.
        while (ok) {
            Model *part = read_part(stream, name, bones);
            if (!part) break;
            if (last)
                last->next_part = part;
            else
                head = part;
            last = part;
            // The head gathers the chrome flag of all parts, so model_has_chrome need not walk the
            // list.
            head->chrome |= part->chrome;
        }
    } else {
        // The byte that failed the "Y" stays pushed back, so a leading digit
        // of the older form is still there.
        head = read_old_form(stream, name);
    }
    stream_delete(stream);
    return head;
}

// Uses a model that was prepared ahead when there is one, and parses the file otherwise. Both
// arrive without display lists, so compiling comes last and is done here. A null head passes
// through.
Model *mesh_file_load(const char *name) {
    Model *head = model_ahead_take(name);
    if (!head) head = mesh_file_parse(name);
    parts_compile(head);
    return head;
}

// ---------------------------------------------------------------------------
// Tangents and skinning
// ---------------------------------------------------------------------------

static void normalise(float *v) {
    // A zero vector is left at zero rather than divided by its length, which would give NaN.
    float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0) {
        v[0] /= length;
        v[1] /= length;
        v[2] /= length;
    }
}

// Adds each triangle's tangent to its three corners and normalises at the end, so a shared vertex
// gets a blend of its triangles. It reads the current positions, so for a skinned part it belongs
// right after loading, while those still equal the rest pose.
void mesh_compute_tangents(Model *part) {
    size_t n = size_t(part->vertex_count);
    memset(part->tangents, 0, n * 3 * sizeof(float));
    for (int i = 0; i < part->triangle_count; i++) {
        const int *tri = part->triangles + 3 * size_t(i);
        const float *p0 = part->positions + 3 * size_t(tri[0]);
        const float *p1 = part->positions + 3 * size_t(tri[1]);
        const float *p2 = part->positions + 3 * size_t(tri[2]);
        const float *t0 = part->texcoords + 2 * size_t(tri[0]);
        const float *t1 = part->texcoords + 2 * size_t(tri[1]);
        const float *t2 = part->texcoords + 2 * size_t(tri[2]);
        float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        float du1 = t1[0] - t0[0], dv1 = t1[1] - t0[1];
        float du2 = t2[0] - t0[0], dv2 = t2[1] - t0[1];
        // Twice the signed area of the triangle in texture space. The edges are solved for the
        // directions in which the two texture coordinates grow, so a value near 0 would blow up
        // the division.
        float det = du1 * dv2 - du2 * dv1;
        float t[3];
        if (std::fabs(det) >= tangent_epsilon) {
            float b[3];
            for (int c = 0; c < 3; c++) {
                t[c] = (e1[c] * dv2 - e2[c] * dv1) / det;
                b[c] = (e2[c] * du1 - e1[c] * du2) / det;
            }
            float txb[3] = {t[1] * b[2] - t[2] * b[1], t[2] * b[0] - t[0] * b[2], t[0] * b[1] - t[1] * b[0]};
            float face[3] = {e2[1] * e1[2] - e2[2] * e1[1], e2[2] * e1[0] - e2[0] * e1[2],
                             e2[0] * e1[1] - e2[1] * e1[0]};
            // Makes tangents of mirrored mappings agree with unmirrored ones. With edges (1,0,0)
            // and (0,1,0) and texture steps (1,0) and (0,1), t is (1,0,0), the dot product is -1
            // and t stays. With the first step mirrored to (-1,0), t comes out as (-1,0,0), the
            // dot product is 1 and the flip restores (1,0,0).
            if (txb[0] * face[0] + txb[1] * face[1] + txb[2] * face[2] >= 0)
                for (float &c : t) c = -c;
        } else {
            // No usable texture gradient: a tiny tangent along the longer edge
            // keeps the sums finite and lets real neighbours dominate.
            float l1 = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
            float l2 = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
            const float *edge = l1 > l2 ? e1 : e2;
            float length = std::sqrt(l1 > l2 ? l1 : l2);
            if (length > 0) {
                for (int c = 0; c < 3; c++) t[c] = edge[c] / length * tangent_epsilon;
            } else {
                // Both edges have no length, so there is no direction to take; a fixed axis keeps
                // the result finite.
                t[0] = tangent_epsilon;
                t[1] = t[2] = 0;
            }
        }
        for (int c = 0; c < 3; c++) {
            part->tangents[3 * size_t(tri[0]) + c] += t[c];
            part->tangents[3 * size_t(tri[1]) + c] += t[c];
            part->tangents[3 * size_t(tri[2]) + c] += t[c];
        }
    }
    for (size_t i = 0; i < n; i++) normalise(part->tangents + 3 * i);
    // mesh_skin_part rotates the rest tangents, so the finished ones are copied into the second
    // half as well.
    if (part->bone_count > 0) memcpy(part->tangents + 3 * n, part->tangents, 3 * n * sizeof(float));
}

// The matrix is stored by columns: m[0..2] is the image of the x axis. With m = 0,1,0, -1,0,0,
// 0,0,1 the vector (1,0,0) becomes (0,1,0).
static void rotate(const float *m, const float *v, float *out) {
    out[0] = m[0] * v[0] + m[3] * v[1] + m[6] * v[2];
    out[1] = m[1] * v[0] + m[4] * v[1] + m[7] * v[2];
    out[2] = m[2] * v[0] + m[5] * v[1] + m[8] * v[2];
}

// Blends the rest pose through the bones and overwrites the current pose. Since every call starts
// from the rest half, errors do not build up from frame to frame.
void mesh_skin_part(Model *part, const float *bone_origins, const float *bone_positions,
                    const float *bone_rotations, int bone_count) {
    // When the counts differ the weights cannot be matched to the bones, so the part keeps the
    // pose it already has.
    if (bone_count != part->bone_count || bone_count == 0) return;
    size_t n = size_t(part->vertex_count), rest = n * 3;
    for (size_t i = 0; i < n; i++) {
        float *p = part->positions + 3 * i, *nm = part->normals + 3 * i, *t = part->tangents + 3 * i;
        const float *rp = p + rest, *rn = nm + rest, *rt = t + rest;
        const float *w = part->weights + i * size_t(bone_count);
        float pos[3] = {0, 0, 0}, nor[3] = {0, 0, 0}, tan[3] = {0, 0, 0};
        for (int b = 0; b < bone_count; b++) {
            // Written as a negation so that a NaN weight is skipped too, along with zero and
            // negative ones.
            if (!(w[b] > 0)) continue;
            const float *m = bone_rotations + 9 * size_t(b);
            const float *origin = bone_origins + 3 * size_t(b);
            const float *at = bone_positions + 3 * size_t(b);
            float d[3] = {rp[0] - origin[0], rp[1] - origin[1], rp[2] - origin[2]};
            float r[3];
            rotate(m, d, r);
            // The vertex is taken relative to the bone's rest origin, turned, and moved to the
            // bone's present position. With no rotation, rest origins at 0 and two equal weights,
            // bones at x = 2 and x = 0 move the vertex by 1. Normals and tangents are directions,
            // so they are only turned.
            for (int c = 0; c < 3; c++) pos[c] += w[b] * (r[c] + at[c]);
            rotate(m, rn, r);
            for (int c = 0; c < 3; c++) nor[c] += w[b] * r[c];
            rotate(m, rt, r);
            for (int c = 0; c < 3; c++) tan[c] += w[b] * r[c];
        }
        // A blend of unit vectors turned by different bones comes out shorter than 1, so the
        // length is restored before the lighting uses it.
        normalise(nor);
        normalise(tan);
        memcpy(p, pos, sizeof pos);
        memcpy(nm, nor, sizeof nor);
        memcpy(t, tan, sizeof tan);
    }
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

void mesh_draw_arrays(Model *part) {
    // Tangents travel as three-component texture coordinates on unit 1, and only when shaders are
    // on and that unit exists. mesh_draw_immediate uses the same test and the same unit.
    bool tangents = gl_shaders_enabled && gl_texture_unit_count >= 2;
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, part->positions);
    glTexCoordPointer(2, GL_FLOAT, 0, part->texcoords);
    glNormalPointer(GL_FLOAT, 0, part->normals);
    if (tangents) {
        glActiveTexture(GL_TEXTURE1);
        glClientActiveTexture(GL_TEXTURE1);
        glTexCoordPointer(3, GL_FLOAT, 0, part->tangents);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    glDrawElements(GL_TRIANGLES, part->triangle_count * 3, GL_UNSIGNED_INT, part->triangles);
    if (tangents) {
        // The texture coordinate array is enabled separately for each client unit. Unit 1 has to
        // be switched off while it is still selected, and unit 0 selected again before the calls
        // below, or they would act on the wrong unit.
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glActiveTexture(GL_TEXTURE0);
        glClientActiveTexture(GL_TEXTURE0);
    }
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

void mesh_draw_immediate(Model *part) {
    bool tangents = gl_shaders_enabled && gl_texture_unit_count >= 2;
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < part->triangle_count * 3; i++) {
        size_t v = size_t(part->triangles[i]);
        // glVertex3fv emits the vertex with whatever attributes are current, so tangent, normal
        // and texture coordinate must be set before it.
        if (tangents) glMultiTexCoord3fv(GL_TEXTURE1, part->tangents + 3 * v);
        glNormal3fv(part->normals + 3 * v);
        glTexCoord2fv(part->texcoords + 2 * v);
        glVertex3fv(part->positions + 3 * v);
    }
    glEnd();
}

void mesh_draw_part(Model *part) {
    model_stat_vertices += part->vertex_count;
    model_stat_triangles += part->triangle_count;
    // A display list wins when there is one; after that no_vertex_arrays decides between the two
    // direct ways.
    if (part->display_list)
        glCallList(part->display_list);
    else if (no_vertex_arrays)
        mesh_draw_immediate(part);
    else
        mesh_draw_arrays(part);
}

// Draws one closed loop per triangle from the current pose, so an edge shared by two triangles is
// drawn twice.
void mesh_draw_wireframe(Model *part) {
    for (int i = 0; i < part->triangle_count; i++) {
        glBegin(GL_LINE_LOOP);
        for (int c = 0; c < 3; c++) glVertex3fv(part->positions + 3 * size_t(part->triangles[3 * i + c]));
        glEnd();
    }
}

// Walks the levels outward and keeps the last one whose distance has been reached. It relies on
// the ascending order made by find_lod_levels, since it stops at the first level that is too far.
// With scale 1, bias 0, levels at 8 and 32 and the camera 20 away, v is 400: 64 passes, 1024 does
// not, so the level at 8 is used.
Model *model_choose_lod(Model *model, const float *world) {
    float d[3] = {world[0] - camera_position[0], world[1] - camera_position[1], world[2] - camera_position[2]};
    float v = (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) * lod_scale * lod_scale;
    Model *chosen = model;
    for (Model *level = model->next_lod; level; level = level->next_lod) {
        float reach = level->lod_distance - lod_bias;
        // Comparing squares saves a root but loses the sign: a reach of -3 would count as 9. A
        // reach of zero or less is therefore accepted on its own.
        if (!(reach <= 0 || reach * reach <= v)) break;
        chosen = level;
    }
    return chosen;
}

// Imitates a reflection by overwriting the texture coordinates. Each vertex is seen from the eye
// in the model's frame, mirrored at its normal and turned back to world space; the resulting
// direction is mapped to a point in the texture.
void mesh_chrome_texcoords(Model *part, const float *eye, const float *world, const float *orientation) {
    const float *R = orientation;
    float w[3] = {world[0] - eye[0], world[1] - eye[1], world[2] - eye[2]};
    // o = R^T (world - eye): the eye offset in the model's own frame.
    float o[3] = {R[0] * w[0] + R[3] * w[1] + R[6] * w[2], R[1] * w[0] + R[4] * w[1] + R[7] * w[2],
                  R[2] * w[0] + R[5] * w[1] + R[8] * w[2]};
    const float inv_two_pi = 0.15915494309189535f;
    for (int i = 0; i < part->vertex_count; i++) {
        const float *p = part->positions + 3 * size_t(i), *n = part->normals + 3 * size_t(i);
        float e[3] = {p[0] + o[0], p[1] + o[1], p[2] + o[2]};
        float en = e[0] * n[0] + e[1] * n[1] + e[2] * n[2];
        // The mirror formula e - 2(e.n)n holds only for normals of length 1.
        float r[3] = {e[0] - 2 * en * n[0], e[1] - 2 * en * n[1], e[2] - 2 * en * n[2]};
        float rw[3] = {R[0] * r[0] + R[1] * r[1] + R[2] * r[2], R[3] * r[0] + R[4] * r[1] + R[5] * r[2],
                       R[6] * r[0] + R[7] * r[1] + R[8] * r[2]};
        normalise(rw);
        // Rounding can leave the component just outside -1..1, where acos returns NaN.
        float ry = rw[1] > 1 ? 1 : rw[1] < -1 ? -1 : rw[1];
        // The angle from straight up, as a fraction of a full turn, becomes the distance from the
        // texture's centre. A reflection along (1,0,0) has an angle of 90 degrees, so a is 0.25
        // and the point is (0.75, 0.5); straight up gives the centre (0.5, 0.5).
        float a = std::acos(ry) * inv_two_pi;
        float across = std::sqrt(rw[0] * rw[0] + rw[2] * rw[2]);
        float s = across > 0 ? 1.0f / across : 0.0f;
        float *t = part->texcoords + 2 * size_t(i);
        t[0] = a * rw[0] * s + 0.5f;
        t[1] = a * rw[2] * s + 0.5f;
    }
}

static void set_material(const Model *part) {
    glMaterialfv(GL_FRONT, GL_SPECULAR, part->specular);
    // Keeps the exponent between 0.125 and 128, the largest value OpenGL accepts; 200 is passed as
    // 128 and 0 as 0.125.
    float shininess = part->shininess > 0.125f ? part->shininess : 0.125f;
    glMaterialf(GL_FRONT, GL_SHININESS, shininess < 128 ? shininess : 128);
}

// Skins and draws the ordinary parts of the chosen level. Skinning needs all three bone arrays, so
// without them the parts are drawn in the pose they last had. The level is chosen from world
// alone, and the unnamed parameters are not used.
void model_draw(Model *model, const float *, const float *world, const float *, const float *bone_origins,
                const float *bone_positions, const float *bone_rotations, int bone_count) {
    if (!model) return;
    for (Model *part = model_choose_lod(model, world); part && part->shininess != -1.0f; part = part->next_part) {
        set_material(part);
        if (bone_origins && bone_positions && bone_rotations)
            mesh_skin_part(part, bone_origins, bone_positions, bone_rotations, bone_count);
        mesh_draw_part(part);
    }
}

// The counterpart of model_draw for chrome parts: it skips the others and sets a plain colour
// instead of a material. Both choose the level in the same way, so the two passes agree for the
// same position and camera.
void model_draw_chrome(Model *model, const float *eye, const float *world, const float *orientation,
                       const float *bone_origins, const float *bone_positions, const float *bone_rotations,
                       int bone_count) {
    if (!model) return;
    for (Model *part = model_choose_lod(model, world); part; part = part->next_part) {
        if (part->shininess != -1.0f) continue;
        if (bone_origins && bone_positions && bone_rotations)
            mesh_skin_part(part, bone_origins, bone_positions, bone_rotations, bone_count);
        // Comes after skinning because the reflection is worked out from the current positions and
        // normals.
        if (!gl_shaders_enabled) mesh_chrome_texcoords(part, eye, world, orientation);
        float s = part->specular[3];
        glColor4f(s * part->specular[0], s * part->specular[1], s * part->specular[2], 1.0f);
        mesh_draw_part(part);
    }
}

void model_draw_plain(Model *model, const float *eye, const float *world, const float *orientation) {
    model_draw(model, eye, world, orientation, nullptr, nullptr, nullptr, 0);
}

void model_draw_chrome_plain(Model *model, const float *eye, const float *world, const float *orientation) {
    model_draw_chrome(model, eye, world, orientation, nullptr, nullptr, nullptr, 0);
}

// Reads the flag of the base model's head, so chrome that occurs only in a further level is not
// reported.
int model_has_chrome(const Model *model) { return model ? model->chrome : 0; }

const char *mesh_get_name(const Model *model) { return model ? model->name : nullptr; }

// ---------------------------------------------------------------------------
// POV-Ray export
// ---------------------------------------------------------------------------

void mesh_export_pov(const Model *part, Stream *stream) {
    // Writes one part as a mesh2 object, without following next_part. Only the first n entries of
    // each array are used, so a skinned part is exported in its current pose.
    int n = part->vertex_count;
    stream_printf(stream, "mesh2 {\n");
    const char *blocks[2] = {"vertex_vectors", "normal_vectors"};
    const float *arrays[2] = {part->positions, part->normals};
    for (int b = 0; b < 2; b++) {
        stream_printf(stream, "\t%s {\n\t\t%d\n", blocks[b], n);
        for (int i = 0; i < n; i++) {
            const float *v = arrays[b] + 3 * size_t(i);
            // Entries are separated by commas, so the last one in a block goes without.
            stream_printf(stream, "\t\t<%f,%f,%f>%s\n", v[0], v[1], v[2], i + 1 < n ? "," : "");
        }
        stream_printf(stream, "\t}\n");
    }
    stream_printf(stream, "\tuv_vectors {\n\t\t%d\n", n);
    for (int i = 0; i < n; i++) {
        const float *t = part->texcoords + 2 * size_t(i);
        stream_printf(stream, "\t\t<%f,%f>%s\n", t[0], t[1], i + 1 < n ? "," : "");
    }
    stream_printf(stream, "\t}\n");
    int count = part->triangle_count;
    stream_printf(stream, "\tface_indices {\n\t\t%d\n", count);
    for (int i = 0; i < count; i++) {
        const int *t = part->triangles + 3 * size_t(i);
        stream_printf(stream, "\t\t<%d,%d,%d>%s\n", t[0], t[1], t[2], i + 1 < count ? "," : "");
    }
    stream_printf(stream, "\t}\n}\n");
}

// ---------------------------------------------------------------------------
// The cache
// ---------------------------------------------------------------------------

void mesh_free_parts(Model *part) {
    // The next pointer is fetched first because it lies in the block being freed. One free is
    // enough for a part, as its arrays and name share the allocation made by part_alloc.
    while (part) {
        Model *next = part->next_part;
        if (part->display_list) glDeleteLists(part->display_list, 1);
        free(part);
        part = next;
    }
}

// The link to the next level sits in the head part, so it is read before mesh_free_parts releases
// that level.
void model_free_lod(Model *model) {
    while (model) {
        Model *next = model->next_lod;
        mesh_free_parts(model);
        model = next;
    }
}

// A level-of-detail number after "_lod": decimal digits with at most one
// point; 0 when there is none.
static int parse_lod_number(const char *text, double *value) {
    // Parsing stops at the first character that does not fit, so the file extension does no harm.
    // "5.5.ym" gives 5, then 5 * 0.1 more, and ends at the second point with 5.5.
    double v = 0, scale = 1;
    bool digits = false, point = false;
    for (; *text; text++) {
        if (*text >= '0' && *text <= '9') {
            if (point) {
                scale /= 10;
                v += (*text - '0') * scale;
            } else {
                v = v * 10 + (*text - '0');
            }
            digits = true;
        } else if (*text == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!digits) return 0;
    *value = v;
    return 1;
}

// Finds the further levels by file name. For "@tree.ym" the stem is "tree", and "tree_lod5.ym" is
// a match with the number 5. Names without the leading "@" or without a dot have no levels.
void mesh_lod_levels(const char *name, std::vector<MeshLodLevel> &levels) {
    if (name[0] != '@') return;
    const char *dot = strrchr(name + 1, '.');
    if (!dot) return;
    size_t stem_len = size_t(dot - (name + 1));
    const char *const *names = datafiles_list();
    for (size_t i = 0; names && names[i]; i++) {
        const char *file = names[i];
        if (strncmp(file, name + 1, stem_len) != 0 || strncmp(file + stem_len, "_lod", 4) != 0) continue;
        double number;
        if (!parse_lod_number(file + stem_len + 4, &number)) continue;
        size_t len = strlen(file);
        // The ending of a compressed file is cut off, so "tree_lod5.ym.gz" is reported as
        // "@tree_lod5.ym".
        if (len > 3 && strcmp(file + len - 3, ".gz") == 0) len -= 3;
        levels.push_back({"@" + std::string(file, len), number});
    }
}

static void find_lod_levels(Model *model, const char *name) {
    std::vector<MeshLodLevel> levels;
    mesh_lod_levels(name, levels);
    for (const MeshLodLevel &found : levels) {
        Model *level = mesh_file_load(found.name.c_str());
        if (!level) continue;
        // The number in the name is an exponent: 5 means a distance of 32, and 5.5 about 45.
        level->lod_distance = float(std::pow(2.0, found.number));
        // Keep the chain in ascending distance; a new level goes before an
        // equal one.
        Model **link = &model->next_lod;
        while (*link && (*link)->lod_distance < level->lod_distance) link = &(*link)->next_lod;
        level->next_lod = *link;
        *link = level;
    }
}

// Returns the cached model or loads it on first use; the cache keeps ownership, so callers must
// not free the result. Names that differ only in case share one entry, with a warning.
Model *model_get(const char *name) {
    if (model_cache.element_size == 0) grow_array_init(&model_cache, sizeof(Model *));
    for (size_t i = 0; i < model_cache.count; i++) {
        Model *model = *grow_array_at<Model *>(&model_cache, i);
        bool exact = strcmp(model->name, name) == 0;
        if (!exact && strcasecmp(model->name, name) != 0) continue;
        if (!exact) console_messagef("Warning: case mismatch on '%.900s'", name);
        // Renewing the stamp on every request is what keeps a model in use from being purged.
        model->generation = model_generation;
        return model;
    }
    Model *model = mesh_file_load(name);
    // A failed load is not remembered, so the next request for the name tries the file again.
    if (!model) return nullptr;
    model->next_lod = nullptr;
    model->lod_distance = 0;
    model->generation = model_generation;
    grow_array_append(&model_cache, &model);
    find_lod_levels(model, name);
    return model;
}

void model_cache_purge() {
    // Runs from the end so that removing an entry does not disturb the indices still to be
    // visited.
    for (size_t i = model_cache.count; i-- > 0;) {
        Model *model = *grow_array_at<Model *>(&model_cache, i);
        // Models stamped with generation 0 are never dropped here, whatever the current number is.
        if (model->generation == 0 || model->generation == model_generation) continue;
        if (verbosity) console_messagef("deleting model %.900s", model->name);
        // The further levels go first, because the pointer to them lies in the base model's own
        // block.
        model_free_lod(model->next_lod);
        mesh_free_parts(model);
        grow_array_remove(&model_cache, i);
    }
}
