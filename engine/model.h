// Mesh models (".ym" text meshes), their levels of detail, drawing, and the
// model cache with load generations.
//
// A Model is the first part of a chain of mesh parts; every part is one
// allocation holding this header, then its arrays, then its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core.h"

struct Stream;

struct Model {
    const char *name;       // the name it was loaded under
    Model *next_part;
    int generation;         // head only: model_generation of its last use
    int chrome;             // shininess exactly -1; the head holds the OR over all parts
    uint32_t display_list;  // 0 for none
    int vertex_count;
    int triangle_count;
    int bone_count;         // 0 without skinning
    float specular[4];      // red, green, blue, alpha (chrome strength for chrome parts)
    float shininess;        // -1 marks a chrome part
    float *positions;       // 3 per vertex; with bones a rest-pose copy follows
    float *normals;         // same layout
    float *tangents;        // same layout
    float *texcoords;       // 2 per vertex, v stored as 1 - v of the file
    float *weights;         // bone_count per vertex, or none
    int *triangles;         // 3 vertex indexes per triangle
    float lod_distance;     // 0 for the full model
    Model *next_lod;
};

// Bounds on what a mesh file may ask for; bigger counts are refused.
const int mesh_vertices_max = 1 << 20;
const int mesh_triangles_max = 1 << 21;
const int mesh_bones_max = 256;

extern GrowArray model_cache;  // Model *, in load order
extern int model_generation;
extern int model_stat_vertices;
extern int model_stat_triangles;

Model *model_get(const char *name);
Model *mesh_file_load(const char *name);
// The load without its display lists: touches no GL, so a worker may run it.
Model *mesh_file_parse(const char *name);
// A mesh's level-of-detail files ("@bike_lod2.ym" beside "@bike.ym"), in the
// data index's order, each with the number after its "_lod".
struct MeshLodLevel {
    std::string name;
    double number;
};
void mesh_lod_levels(const char *name, std::vector<MeshLodLevel> &levels);
Model *mesh_file_read_part(Stream *stream, const char *name, int bone_count);
void mesh_compute_tangents(Model *part);

void model_draw(Model *model, const float *eye, const float *world, const float *orientation,
                const float *bone_origins, const float *bone_positions, const float *bone_rotations,
                int bone_count);
void model_draw_chrome(Model *model, const float *eye, const float *world, const float *orientation,
                       const float *bone_origins, const float *bone_positions, const float *bone_rotations,
                       int bone_count);
void model_draw_plain(Model *model, const float *eye, const float *world, const float *orientation);
void model_draw_chrome_plain(Model *model, const float *eye, const float *world, const float *orientation);
// The level of detail drawn for a model at this world position.
Model *model_choose_lod(Model *model, const float *world);

void mesh_skin_part(Model *part, const float *bone_origins, const float *bone_positions,
                    const float *bone_rotations, int bone_count);
// Environment-map coordinates of a chrome part seen from `eye`, for drawing
// without shaders.
void mesh_chrome_texcoords(Model *part, const float *eye, const float *world, const float *orientation);
void mesh_draw_arrays(Model *part);
void mesh_draw_immediate(Model *part);
void mesh_draw_part(Model *part);
void mesh_draw_wireframe(Model *part);

int model_has_chrome(const Model *model);
const char *mesh_get_name(const Model *model);
void mesh_export_pov(const Model *part, Stream *stream);

void model_cache_purge();
void model_free_lod(Model *model);
void mesh_free_parts(Model *part);
