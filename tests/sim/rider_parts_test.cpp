// Riders built from the staged default data: every part of every model loads
// through the texture and model caches, and skins fall back as they should.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/datafile.h"
#include "engine/image.h"
#include "engine/model.h"
#include "engine/shared_state.h"
#include "engine/texture.h"
#include "sim/collision_shape.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "support/gl_fixture.h"
#include "support/test_env.h"
#include "sim/rider_test_hold.h"
#include "world/terrain.h"
#include "world/terrain_query.h"

namespace {

struct RiderData : GlTest {
    std::string saved_home;
    void SetUp() override {
        GlTest::SetUp();
        const char *home = getenv("KS_HOME");
        saved_home = home ? home : "";
        use_data_folder(test_stage_dir());
        physics_init();
        physics_world_create();
        physics_contact_group_create();
    }
    void TearDown() override {
        physics_contact_group_destroy();
        physics_world_destroy();
        physics_close();
        use_data_folder(saved_home.c_str());
    }
    static void use_data_folder(const char *folder) {
        setenv("KS_HOME", folder, 1);
        datafile_reset();
    }
    // Messages posted since mark that start with text.
    static int messages_since(int mark, const char *text) {
        int found = 0;
        for (int i = mark; i != message_ring.next; i = (i + 1) % message_ring_lines) {
            if (std::strncmp(message_ring.lines[i], text, std::strlen(text)) == 0) found++;
        }
        return found;
    }
};

TEST_F(RiderData, EveryModelLoadsAllItsParts) {
    int bodies = physics_body_count(), joints = physics_joint_count();
    for (int i = 0; bike_models[i]; i++) {
        const BikeModel &m = *bike_models[i];
        SCOPED_TRACE(m.name);
        int mark = message_ring.next;
        Rider *r = rider_create(m.name, i, "42", nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(messages_since(mark, "Warning"), 0);
        const Model *meshes[] = {r->frame_mesh,       r->fork_upper_mesh, r->fork_lower_mesh,  r->swingarm_mesh,
                                 r->front_wheel_mesh, r->rear_wheel_mesh, r->head_mesh,        r->body_mesh,
                                 r->body_fp_mesh,     r->side_plates_mesh, r->front_plate_mesh, r->back_plate_mesh};
        for (const Model *mesh : meshes) EXPECT_NE(mesh, nullptr);
        EXPECT_STREQ(mesh_get_name(r->frame_mesh), m.frame_mesh_name);
        ASSERT_NE(r->body_mesh, nullptr);
        EXPECT_EQ(r->body_mesh->bone_count, 9);
        EXPECT_EQ(r->back_plate_mesh->bone_count, 9);
        EXPECT_STREQ(rider_get_bike_skin_name(r), m.default_bike_skin);
        EXPECT_STREQ(rider_get_wheel_skin_name(r), m.default_wheel_skin);
        EXPECT_STREQ(rider_get_gear_skin_name(r), m.default_gear_skin);
        EXPECT_STREQ(rider_get_helmet_skin_name(r), m.default_helmet_skin);
        EXPECT_NE(r->number_plate_texture, 0u);
        const CollisionShape *shapes[] = {r->frame_shape,       r->fork_upper_shape, r->fork_lower_shape,
                                          r->swingarm_shape,    r->front_wheel_shape, r->rear_wheel_shape,
                                          r->rider_shape};
        for (const CollisionShape *s : shapes) {
            ASSERT_NE(s, nullptr);
            EXPECT_GT(s->count, 0);
        }
        EXPECT_NE(r->frame_shape, r->fork_upper_shape);
        uint32_t bytes = texture_memory_bytes;
        rider_destroy(r);
        EXPECT_EQ(texture_memory_bytes, bytes >= 87381 ? bytes - 87381 : 0);
    }
    EXPECT_EQ(physics_body_count(), bodies);
    EXPECT_EQ(physics_joint_count(), joints);
}

TEST_F(RiderData, ChosenSkinsLoadAndMissingOnesFallBackToTheModels) {
    int mark = message_ring.next;
    Rider *r = rider_create("kx250f(2009)", 0, "5", "@rider_body-alt2.png", "@no_such_helmet.png",
                            "@kx250f-alt1.png", "@wheels-alt1.png");
    EXPECT_STREQ(rider_get_gear_skin_name(r), "@rider_body-alt2.png");
    EXPECT_STREQ(rider_get_helmet_skin_name(r), "@rider_head.png");  // missing: the model's own
    EXPECT_STREQ(rider_get_bike_skin_name(r), "@kx250f-alt1.png");
    EXPECT_STREQ(rider_get_wheel_skin_name(r), "@wheels-alt1.png");
    // One "-" names no mesh variant: the plain meshes serve every skin.
    EXPECT_STREQ(mesh_get_name(r->frame_mesh), "@kx250f_frame.ym");
    EXPECT_NE(r->head_mesh, nullptr);
    EXPECT_EQ(messages_since(mark, "Warning"), 0);
    rider_destroy(r);

    // A skin that names a variant but does not exist: the group falls back
    // to the model's skin and plain meshes, after warning about the variant.
    mark = message_ring.next;
    r = rider_create("crf250(2009)", 0, "5", nullptr, nullptr, "@crf250-race-blue.png", nullptr);
    EXPECT_EQ(messages_since(mark, "Warning: Can't load @crf250_frame-race.ym"), 1);
    EXPECT_STREQ(rider_get_bike_skin_name(r), "@crf250.png");
    EXPECT_STREQ(mesh_get_name(r->frame_mesh), "@crf250_frame.ym");
    EXPECT_NE(r->swingarm_mesh, nullptr);
    rider_destroy(r);
}

TEST_F(RiderData, AVariantSkinTakesItsOwnMeshesAndNeverThePlainOnes) {
    // A data folder with the base archive plus a variant skin and frame.
    std::string folder = test_make_dir("variant");
    std::string archive = test_read_file(std::string(test_stage_dir()) + "/zzzz.saf");
    ASSERT_TRUE(test_write_file(folder + "/zzzz.saf", archive));
    std::string mesh = "YM1\n32 0 1 1 1 3 1\n0 0 0 0 1 0 0 0\n1 0 0 0 1 0 1 0\n0 0 1 0 1 0 0 1\n0 1 2\n";
    ASSERT_TRUE(test_write_file(folder + "/rmz250_frame-race.ym", mesh));
    unsigned char pixels[8 * 8 * 3] = {};
    ASSERT_TRUE(image_write_png_rgb((folder + "/rmz250-race-blue.png").c_str(), pixels, 8, 8));
    use_data_folder(folder.c_str());

    int mark = message_ring.next;
    Rider *r = rider_create("rmz250(2009)", 0, "9", nullptr, nullptr, "@rmz250-race-blue.png", nullptr);
    EXPECT_STREQ(rider_get_bike_skin_name(r), "@rmz250-race-blue.png");
    ASSERT_NE(r->frame_mesh, nullptr);
    EXPECT_STREQ(mesh_get_name(r->frame_mesh), "@rmz250_frame-race.ym");
    // The other parts have no variant: undrawn, with a warning each, and no
    // plain mesh in their place.
    EXPECT_EQ(r->swingarm_mesh, nullptr);
    EXPECT_EQ(r->fork_upper_mesh, nullptr);
    EXPECT_EQ(messages_since(mark, "Warning: Can't load @rmz250_swingarm-race.ym"), 1);
    EXPECT_EQ(messages_since(mark, "Warning: Can't load @rmz250_frame-race.ym"), 0);
    EXPECT_NE(r->front_wheel_mesh, nullptr);  // other groups are untouched
    rider_destroy(r);

    mark = message_ring.next;
    EXPECT_EQ(part_mesh_load("@rmz250_swingarm.ym", "@rmz250-race-blue.png", 0), nullptr);
    EXPECT_EQ(messages_since(mark, "Warning"), 0);  // quiet without the warning flag
    // A skin in a folder also looks for the variant beside the skin.
    mark = message_ring.next;
    EXPECT_EQ(part_mesh_load("@rmz250_swingarm.ym", "@skins/rmz250-race-blue.png", 1), nullptr);
    EXPECT_EQ(messages_since(mark, "Warning: Can't load @rmz250_swingarm-race.ym or @skins/rmz250_swingarm-race.ym"),
              1);
    ASSERT_TRUE(test_write_file(folder + "/skins/rmz250_swingarm-race.ym", mesh));
    use_data_folder(folder.c_str());
    Model *beside = part_mesh_load("@rmz250_swingarm.ym", "@skins/rmz250-race-blue.png", 1);
    ASSERT_NE(beside, nullptr);
    EXPECT_STREQ(mesh_get_name(beside), "@skins/rmz250_swingarm-race.ym");
}

// Normal and specular maps are optional: those beside a skin (or beside the
// model's own skin) are taken, and the many a skin does not have are left out
// without a "Can't open texture" line each, even with --debug.
TEST_F(RiderData, OptionalMapsAreTakenWhereTheyExistAndMissingOnesPassQuietly) {
    std::string folder = test_make_dir("maps");
    std::string archive = test_read_file(std::string(test_stage_dir()) + "/zzzz.saf");
    ASSERT_TRUE(test_write_file(folder + "/zzzz.saf", archive));
    unsigned char pixels[8 * 8 * 3] = {};
    ASSERT_TRUE(image_write_png_rgb((folder + "/crf250_norm.png").c_str(), pixels, 8, 8));
    ASSERT_TRUE(image_write_png_rgb((folder + "/rider_head_spec.png").c_str(), pixels, 8, 8));
    use_data_folder(folder.c_str());
    int saved_verbosity = verbosity;
    verbosity = 1;
    int mark = message_ring.next;
    // The helmet skin is a variant without maps of its own: the plain skin's serve.
    Rider *r = rider_create("crf250(2009)", 0, "3", "@rider_body-alt1.png", "@rider_head-alt2.png", nullptr, nullptr);
    verbosity = saved_verbosity;
    EXPECT_EQ(messages_since(mark, "Can't open"), 0);
    EXPECT_NE(r->bike_normal_map, 0u);
    EXPECT_EQ(r->bike_spec_map, 0u);
    EXPECT_NE(r->helmet_spec_map, 0u);
    EXPECT_EQ(r->helmet_normal_map, 0u);
    EXPECT_EQ(r->wheel_normal_map, 0u);
    EXPECT_EQ(r->gear_spec_map, 0u);
    rider_destroy(r);
}

// The meshes a rider was built with, in the order its build reads them.
std::vector<std::string> meshes_read(const char *model, const char *gear, const char *helmet, const char *bike,
                                     const char *wheel) {
    Rider *r = rider_create(model, 0, "7", gear, helmet, bike, wheel);
    std::vector<std::string> names;
    for (const Model *mesh : {r->frame_mesh, r->side_plates_mesh, r->fork_upper_mesh, r->front_plate_mesh,
                              r->fork_lower_mesh, r->swingarm_mesh, r->front_wheel_mesh, r->rear_wheel_mesh,
                              r->back_plate_mesh, r->body_mesh, r->body_fp_mesh, r->head_mesh})
        if (mesh) names.push_back(mesh_get_name(mesh));
    rider_destroy(r);
    return names;
}

// The meshes listed ahead for a rider are those its build reads, in its
// order; a variant skin's list holds its variants, first the plain one and
// then the one beside the skin.
TEST_F(RiderData, TheMeshesListedAheadAreTheOnesARiderReadsInItsOrder) {
    for (int i = 0; bike_models[i]; i++) {
        SCOPED_TRACE(bike_models[i]->name);
        std::vector<std::string> listed;
        rider_part_mesh_names(bike_models[i]->name, nullptr, nullptr, nullptr, nullptr, listed);
        EXPECT_EQ(meshes_read(bike_models[i]->name, nullptr, nullptr, nullptr, nullptr), listed);
    }
    std::vector<std::string> listed;
    rider_part_mesh_names("kx250f(2009)", "@rider_body-alt2.png", "@rider_head.png", "@kx250f-alt1.png",
                          "@wheels-alt1.png", listed);
    EXPECT_EQ(meshes_read("kx250f(2009)", "@rider_body-alt2.png", "@rider_head.png", "@kx250f-alt1.png",
                          "@wheels-alt1.png"),
              listed);

    listed.clear();
    rider_part_mesh_names("rmz250(2009)", nullptr, nullptr, "@skins/rmz250-race-blue.png", nullptr, listed);
    ASSERT_GE(listed.size(), 2u);
    EXPECT_EQ(listed[0], "@rmz250_frame-race.ym");
    EXPECT_EQ(listed[1], "@skins/rmz250_frame-race.ym");
    listed.clear();
    rider_part_mesh_names("no such bike", nullptr, nullptr, nullptr, nullptr, listed);
    EXPECT_TRUE(listed.empty());
}

// The skin pictures listed ahead for a rider hold every one its build loads,
// its own skins or the model's it falls back on.
TEST_F(RiderData, TheSkinsListedAheadHoldTheOnesARiderLoads) {
    struct Case {
        const char *model, *gear, *helmet, *bike, *wheel;
    };
    std::vector<Case> cases;
    for (int i = 0; bike_models[i]; i++) cases.push_back({bike_models[i]->name, nullptr, nullptr, nullptr, nullptr});
    cases.push_back({"kx250f(2009)", "@rider_body-alt2.png", "@rider_head.png", "@kx250f-alt1.png", "@wheels-alt1.png"});
    cases.push_back({"rmz250(2009)", "@no_such_gear.png", nullptr, "@skins/rmz250-race-blue.png", nullptr});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        std::vector<std::string> listed;
        rider_skin_names(c.model, c.gear, c.helmet, c.bike, c.wheel, listed);
        Rider *r = rider_create(c.model, 0, "7", c.gear, c.helmet, c.bike, c.wheel);
        ASSERT_NE(r, nullptr);
        int loaded = 0;
        for (unsigned skin : {r->gear_skin, r->helmet_skin, r->bike_skin, r->wheel_skin}) {
            const char *name = skin ? texture_name(skin) : nullptr;
            if (!name) continue;
            loaded++;
            EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
        }
        EXPECT_EQ(loaded, 4);
        rider_destroy(r);
    }
    std::vector<std::string> listed;
    rider_skin_names("no such bike", "@a.png", nullptr, nullptr, nullptr, listed);
    EXPECT_TRUE(listed.empty());
}

// The tyres' lowest points against the loaded ground, as a stand-in for the
// riding contacts: enough to carry a bike for a few hundred ticks.
void terrain_tyre_contacts(Rider *r, const Terrain *t) {
    WheelState *wheels[2] = {&r->front_wheel, &r->rear_wheel};
    for (WheelState *w : wheels) {
        const dReal *p = dBodyGetPosition(w->body);
        float ground = terrain_height_at(t, float(p[0]), float(p[2]));
        double depth = (w->radius + w->tube_radius) - (p[1] - ground);
        if (depth <= 0) continue;
        float n[3];
        terrain_normal_at(t, float(p[0]), float(p[2]), n);
        double l = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
        PhysicsContact c{};
        c.mode = physics_contact_friction;
        c.pos[0] = p[0];
        c.pos[1] = ground;
        c.pos[2] = p[2];
        for (int k = 0; k < 3; k++) c.normal[k] = n[k] / l;
        c.depth = depth;
        c.mu = 1;
        c.kp = 25000;
        c.kd = 2500;
        physics_contact_create(&c, w->body, nullptr, nullptr);
    }
}

TEST_F(RiderData, EveryModelBuildsOnTheGeneratedTrack) {
    Terrain terrain{};
    terrain_reset(&terrain);
    ASSERT_EQ(terrain_load(&terrain, "@rabbithill"), 1);
    int bodies = physics_body_count(), joints = physics_joint_count();
    std::vector<Rider *> riders;
    double centre = terrain.track_size * 0.5;
    for (int i = 0; bike_models[i]; i++) {
        Rider *r = rider_create(bike_models[i]->name, i, "3", nullptr, nullptr, nullptr, nullptr);
        // Spread over the middle of the track, each facing its own way, the
        // tyres just touching the ground under the rear wheel.
        float x = float(centre + (i % 6) * 14.0 - 35), z = float(centre + (i / 6) * 16.0 - 24);
        rider_rotate(r, 0, 1, 0, 0.3f * i);
        float ground = terrain_height_at(&terrain, x, z);
        rider_translate(r, x, ground + 0.3f, z);
        hold_suspension(r);
        riders.push_back(r);
    }
    EXPECT_EQ(physics_body_count(), bodies + bike_model_count * rider_body_count);
    for (int tick = 0; tick < 256; tick++) {
        for (Rider *r : riders) {
            terrain_tyre_contacts(r, &terrain);
            seat_contact(r);
        }
        ASSERT_EQ(physics_world_step(sim_tick_seconds), 1);
        physics_contact_group_empty();
    }
    for (Rider *r : riders) {
        SCOPED_TRACE(r->model.name);
        for (dBodyID b : r->bodies) {
            const dReal *p = dBodyGetPosition(b);
            ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]));
        }
        EXPECT_LT(joint_gap(r), 0.05);
        // Resting on the ground, not through it.
        const dReal *w = dBodyGetPosition(r->rear_wheel_body);
        EXPECT_GT(w[1], terrain_height_at(&terrain, float(w[0]), float(w[2])));
        rider_destroy(r);
    }
    EXPECT_EQ(physics_body_count(), bodies);
    EXPECT_EQ(physics_joint_count(), joints);
    terrain_free(&terrain);
}

TEST(RiderSkins, VariantNames) {
    struct Case { const char *base, *skin, *suffix, *variant; };
    const Case cases[] = {
        {"@crf250_frame.ym", "crf250-race-blue.png", ".ym", "@crf250_frame-race.ym"},
        {"@crf250_frame.ym", "@skins/crf250-race-blue.png", ".ym", "@crf250_frame-race.ym"},
        {"@crf250_frame.ym", "@crf250-alt1.png", ".ym", ""},           // one "-": no variant
        {"@crf250_frame.ym", "@a-b/crf250.png", ".ym", ""},            // dashes in the folder do not count
        {"@crf250.png", "@crf250-x-y-z.png", ".foo", "@crf250-x.foo"},
        {"@folder.d/frame", "a-b-c.png", ".ym", ""},                   // no extension after the last "/"
        {"@crf250_frame.ym", "--.png", ".ym", "@crf250_frame-.ym"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(skin_variant_name(c.base, c.skin, c.suffix), c.variant) << c.base << " " << c.skin;
    }
}

}  // namespace
