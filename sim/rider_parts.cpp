// The files of a rider: skins with their normal and specular maps, part
// meshes (with skin variants), the number plate and the collision shapes.
#include <GL/gl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/gl_caps.h"
#include "engine/model.h"
#include "engine/texture.h"
#include "sim/collision_shape.h"
#include "sim/rider.h"
#include "world/track_objects.h"

namespace {

// What the number-plate texture's upload counted (128 x 128 RGBA with mips).
const uint32_t number_plate_bytes = 87381;

const char *after_last_slash(const char *name) {
    const char *slash = std::strrchr(name, '/');
    return slash ? slash + 1 : name;
}

}  // namespace

// The mesh (or skin) variant a skin asks for: "crf250-race-blue.png" turns
// "@crf250_frame.ym" into "@crf250_frame-race.ym". Empty when the base has
// no extension or the skin's name holds fewer than two "-".
std::string skin_variant_name(const char *base, const char *skin, const char *suffix) {
    if (!base || !skin) return std::string();
    const char *dot = std::strrchr(base, '.');
    const char *slash = std::strrchr(base, '/');
    // A dot inside a directory name is no extension: "parts.v2/frame" gives an empty name.
    if (!dot || (slash && dot < slash)) return std::string();
    const char *skin_name = after_last_slash(skin);
    const char *first = std::strchr(skin_name, '-');
    const char *second = first ? std::strchr(first + 1, '-') : nullptr;
    if (!second) return std::string();
    std::string out(base, static_cast<size_t>(dot - base));
    // The copied piece starts at the first dash and stops before the second, so it brings its own
    // separator, and what follows the second dash has no effect.
    out.append(first, static_cast<size_t>(second - first));
    out.append(suffix);
    return out;
}

// The names part_mesh_load tries, in its order.
static void part_mesh_names(const char *path, const char *skin, std::vector<std::string> &names) {
    // With a variant the plain path is not offered at all: when the variant's names fail,
    // part_mesh_load returns null and rider_load_parts may turn to the default skin.
    std::string variant = skin ? skin_variant_name(path, skin, ".ym") : std::string();
    if (variant.empty()) {
        if (path) names.push_back(path);
        return;
    }
    names.push_back(variant);
    const char *slash = std::strrchr(skin, '/');
    if (!slash) return;
    const char *file = std::strrchr(variant.c_str(), '/');
    // The leading "@" is dropped before the skin's directory is put in front: skin
    // "skins/crf250-race-blue.png" with "@crf250_frame.ym" gives "skins/crf250_frame-race.ym".
    file = file ? file + 1 : variant.c_str() + (variant[0] == '@' ? 1 : 0);
    names.push_back(std::string(skin, static_cast<size_t>(slash - skin + 1)) + file);
}

// Gives the first listed name that loads, or null. A null path yields no names at all, so an
// absent part is null without a warning.
Model *part_mesh_load(const char *path, const char *skin, int warn) {
    std::vector<std::string> names;
    part_mesh_names(path, skin, names);
    for (const std::string &name : names)
        if (Model *model = model_get(name.c_str())) return model;
    if (warn && names.size() == 2)
        console_messagef("Warning: Can't load %.450s or %.450s", names[0].c_str(), names[1].c_str());
    else if (warn && names.size() == 1)
        console_messagef("Warning: Can't load %.900s", names[0].c_str());
    return nullptr;
}

// Appends to names the files rider_load_parts would try for these skins, pairing each part with
// the same skin as there, so the two must change together. Meshes for the default skins are not
// added, repeats are kept, and an unknown model adds nothing.
void rider_part_mesh_names(const char *model_name, const char *gear_skin, const char *helmet_skin,
                           const char *bike_skin, const char *wheel_skin, std::vector<std::string> &names) {
    const BikeModel *model = model_name ? bike_model_find(model_name) : nullptr;
    if (!model) return;
    const BikeModel &m = *model;
    for (const char *path : {m.frame_mesh_name, m.side_plates_mesh_name, m.fork_upper_mesh_name,
                             m.front_plate_mesh_name, m.fork_lower_mesh_name, m.swingarm_mesh_name})
        part_mesh_names(path, bike_skin, names);
    part_mesh_names(m.front_wheel_mesh_name, wheel_skin, names);
    part_mesh_names(m.rear_wheel_mesh_name, wheel_skin, names);
    for (const char *path : {m.back_plate_mesh_name, m.body_mesh_name, m.body_fp_mesh_name})
        part_mesh_names(path, gear_skin, names);
    part_mesh_names(m.head_mesh_name, helmet_skin, names);
}

// The defaults are listed beside the asked-for skins because rider_load_parts may fall back to
// them; null names are skipped and repeats are kept.
void rider_skin_names(const char *model_name, const char *gear_skin, const char *helmet_skin, const char *bike_skin,
                      const char *wheel_skin, std::vector<std::string> &names) {
    const BikeModel *model = model_name ? bike_model_find(model_name) : nullptr;
    if (!model) return;
    for (const char *skin : {gear_skin, helmet_skin, bike_skin, wheel_skin, model->default_bike_skin,
                             model->default_wheel_skin, model->default_gear_skin, model->default_helmet_skin})
        if (skin) names.push_back(skin);
}

namespace {

// 0 stands for no skin, which is what makes rider_load_parts fall back.
uint32_t load_skin(const char *name) { return name ? texture_load(name) : 0; }

// The first of name's "<stem><kind>.seq", ".png", ".ppm" that loads. The
// maps are optional and most skins have none: only the names that exist are
// asked for, so a missing one is not reported as a missing texture.
uint32_t load_map_beside(const char *name, const char *kind) {
    if (!name) return 0;
    const char *dot = std::strrchr(name, '.');
    if (!dot) return 0;
    // The order is a preference: a .seq beside the skin hides a .png of the same stem.
    const char *extensions[] = {".seq", ".png", ".ppm"};
    for (const char *extension : extensions) {
        std::string suffix = std::string(kind) + extension;
        // Passes the length up to the dot, so the old extension is cut off: "bike.png" with
        // "_norm" asks for "bike_norm.seq" first.
        uint32_t texture = texture_load_name_variant(name, static_cast<size_t>(dot - name), suffix.c_str());
        if (texture) return texture;
    }
    return 0;
}

// Normal (kind "_norm", needing 2 texture units when shaders draw) or
// specular map ("_spec", 3 units) of a skin S, else of the base skin B.
uint32_t skin_map_load(const char *skin, const char *fallback, const char *kind, int units_needed) {
    if (gl_shaders_enabled && gl_texture_unit_count < units_needed) return 0;
    uint32_t texture = load_map_beside(skin, kind);
    return texture ? texture : load_map_beside(fallback, kind);
}

void group_maps(const char *skin, const char *default_skin, uint32_t *normal_map, uint32_t *spec_map) {
    // The base takes on the skin's variant: default "@crf250.png" and skin "crf250-race-blue.png"
    // give "@crf250-race.foo". That extension is never opened: load_map_beside needs a dot to cut
    // at and replaces everything from it on.
    std::string variant = skin_variant_name(default_skin, skin, ".foo");
    const char *base = variant.empty() ? default_skin : variant.c_str();
    *normal_map = skin_map_load(skin, base, "_norm", 2);
    *spec_map = skin_map_load(skin, base, "_spec", 3);
}

// Overwrites all six pointers, so a second call with the default skin leaves no mesh of the first
// choice behind, even where the new load gives null.
void load_bike_meshes(Rider *r, const char *skin) {
    const BikeModel &m = r->model;
    r->frame_mesh = part_mesh_load(m.frame_mesh_name, skin, 1);
    r->side_plates_mesh = part_mesh_load(m.side_plates_mesh_name, skin, 1);
    r->fork_upper_mesh = part_mesh_load(m.fork_upper_mesh_name, skin, 1);
    r->front_plate_mesh = part_mesh_load(m.front_plate_mesh_name, skin, 1);
    r->fork_lower_mesh = part_mesh_load(m.fork_lower_mesh_name, skin, 1);
    r->swingarm_mesh = part_mesh_load(m.swingarm_mesh_name, skin, 1);
}

void load_wheel_meshes(Rider *r, const char *skin) {
    r->front_wheel_mesh = part_mesh_load(r->model.front_wheel_mesh_name, skin, 1);
    r->rear_wheel_mesh = part_mesh_load(r->model.rear_wheel_mesh_name, skin, 1);
}

// warn_extras covers the back_plate and body_fp meshes; the calls here pass 0, so a model without
// them loads quietly, while a missing body mesh is reported.
void load_gear_meshes(Rider *r, const char *skin, int warn_extras) {
    r->back_plate_mesh = part_mesh_load(r->model.back_plate_mesh_name, skin, warn_extras);
    r->body_mesh = part_mesh_load(r->model.body_mesh_name, skin, 1);
    r->body_fp_mesh = part_mesh_load(r->model.body_fp_mesh_name, skin, warn_extras);
}

}  // namespace

// Needs r->model and r->race_number filled in first. Skins and meshes come first, then the
// fallbacks, then the maps, which depend on the skin each group ended up with.
void rider_load_parts(Rider *r, const char *gear_skin, const char *helmet_skin, const char *bike_skin,
                      const char *wheel_skin) {
    const BikeModel &m = r->model;
    r->gear_skin = load_skin(gear_skin);
    r->helmet_skin = load_skin(helmet_skin);
    r->bike_skin = load_skin(bike_skin);
    r->wheel_skin = load_skin(wheel_skin);

    load_bike_meshes(r, bike_skin);
    load_wheel_meshes(r, wheel_skin);
    load_gear_meshes(r, gear_skin, 0);
    r->head_mesh = part_mesh_load(m.head_mesh_name, helmet_skin, 1);

    // A group with a missing skin or main mesh falls back to the model's own.
    if (!r->bike_skin || !r->frame_mesh) {
        // Assigning the parameter as well makes group_maps below look beside the skin really in
        // use. Only the frame mesh is tested: the other five may stay null without a fallback.
        bike_skin = m.default_bike_skin;
        r->bike_skin = load_skin(bike_skin);
        load_bike_meshes(r, bike_skin);
    }
    // The wheels share one skin, so either mesh missing replaces both.
    if (!r->wheel_skin || !r->front_wheel_mesh || !r->rear_wheel_mesh) {
        wheel_skin = m.default_wheel_skin;
        r->wheel_skin = load_skin(wheel_skin);
        load_wheel_meshes(r, wheel_skin);
    }
    if (!r->gear_skin || !r->body_mesh) {
        gear_skin = m.default_gear_skin;
        r->gear_skin = load_skin(gear_skin);
        load_gear_meshes(r, gear_skin, 0);
    }
    if (!r->helmet_skin || !r->head_mesh) {
        helmet_skin = m.default_helmet_skin;
        r->helmet_skin = load_skin(helmet_skin);
        r->head_mesh = part_mesh_load(m.head_mesh_name, helmet_skin, 1);
    }

    // The size is tied to number_plate_bytes, which rider_free_parts takes off the count: 128 *
    // 128 * 4 = 65536, and a third more for the mips gives 87381. Change them together.
    r->number_plate_texture = texture_create_text(r->race_number, 128, 128);

    group_maps(bike_skin, m.default_bike_skin, &r->bike_normal_map, &r->bike_spec_map);
    group_maps(wheel_skin, m.default_wheel_skin, &r->wheel_normal_map, &r->wheel_spec_map);
    group_maps(gear_skin, m.default_gear_skin, &r->gear_normal_map, &r->gear_spec_map);
    group_maps(helmet_skin, m.default_helmet_skin, &r->helmet_normal_map, &r->helmet_spec_map);

    // These instances belong to the rider: rider_free_parts releases them with free().
    r->frame_shape = shape_instance_create(m.frame_shape_name);
    r->fork_upper_shape = shape_instance_create(m.fork_upper_shape_name);
    r->fork_lower_shape = shape_instance_create(m.fork_lower_shape_name);
    r->swingarm_shape = shape_instance_create(m.swingarm_shape_name);
    r->front_wheel_shape = shape_instance_create(m.front_wheel_shape_name);
    r->rear_wheel_shape = shape_instance_create(m.rear_wheel_shape_name);
    r->rider_shape = shape_instance_create(m.rider_shape_name);
}

// Gives back the plate texture and the shapes only; skin, map and mesh handles stay as they are.
// Clearing what was released makes a second call do nothing.
void rider_free_parts(Rider *r) {
    if (r->number_plate_texture) {
        GLuint name = r->number_plate_texture;
        glDeleteTextures(1, &name);
        r->number_plate_texture = 0;
        // A track change may have zeroed the count since the plate was made.
        texture_memory_bytes = texture_memory_bytes > number_plate_bytes ? texture_memory_bytes - number_plate_bytes : 0;
    }
    CollisionShape **shapes[] = {&r->frame_shape,       &r->fork_upper_shape,  &r->fork_lower_shape, &r->swingarm_shape,
                                 &r->front_wheel_shape, &r->rear_wheel_shape, &r->rider_shape};
    for (CollisionShape **shape : shapes) {
        free(*shape);
        *shape = nullptr;
    }
}

// Read back from the handle, so after a fallback the four getters name the default skin, not the
// one asked for; null when no skin is loaded.
const char *rider_get_gear_skin_name(const Rider *r) { return r->gear_skin ? texture_name(r->gear_skin) : nullptr; }
const char *rider_get_helmet_skin_name(const Rider *r) {
    return r->helmet_skin ? texture_name(r->helmet_skin) : nullptr;
}
const char *rider_get_bike_skin_name(const Rider *r) { return r->bike_skin ? texture_name(r->bike_skin) : nullptr; }
const char *rider_get_wheel_skin_name(const Rider *r) {
    return r->wheel_skin ? texture_name(r->wheel_skin) : nullptr;
}
