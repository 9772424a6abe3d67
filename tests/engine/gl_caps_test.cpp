/*
 * Checks how an extension string becomes capability flags, and how shader programs are built,
 * switched and drawn with. The first tests work on plain strings and a table size; the others run
 * on a fixture that detects a real context, and those needing programs call gl_shaders_init
 * themselves. Flags, current slot, change counter and GL state are global, so after each shader
 * test the fixture deletes the programs and rebuilds the flags from the driver's string. The
 * drawing tests read pixels back and compare them with computed colours, with the fixed pipeline
 * or with a separately built program.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/gl_caps.h"
#include "platform/platform.h"
#include "support/gl_fixture.h"
#include "support/test_env.h"

namespace {

TEST(GlExtensionWord, MatchesOnlyWholeWords) {
    struct Case {
        const char *extensions;
        const char *name;
        int present;
    };
    // A hit counts only when a space or an end of the string bounds it on both sides, so an extra
    // letter in front fails as much as one behind. A failed hit must not end the search. A null
    // list reads as an empty one, and the result is compared with exactly 1, not just with
    // nonzero.
    const Case cases[] = {
        {"GL_ARB_multitexture", "GL_ARB_multitexture", 1},
        {"GL_A GL_ARB_multitexture GL_B", "GL_ARB_multitexture", 1},
        {"GL_A GL_ARB_multitexture", "GL_ARB_multitexture", 1},
        {"GL_ARB_multitexture ", "GL_ARB_multitexture", 1},
        {"GL_ARB_multitexturex", "GL_ARB_multitexture", 0},
        {"GL_ARB_multitexturex GL_B", "GL_ARB_multitexture", 0},
        {"xGL_ARB_multitexture", "GL_ARB_multitexture", 0},
        {"GL_XGL_ARB_multitexture", "GL_ARB_multitexture", 0},
        // A longer name first, then the word itself.
        {"GL_ARB_multitexturex GL_ARB_multitexture", "GL_ARB_multitexture", 1},
        {"GL_ARB_multitexture_x GL_ARB_multitexture", "GL_ARB_multitexture", 1},
        {"", "GL_ARB_multitexture", 0},
        {nullptr, "GL_ARB_multitexture", 0},
        {"GL_ARB", "GL_ARB_multitexture", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gl_extension_present(c.extensions, c.name), c.present)
            << "'" << (c.extensions ? c.extensions : "(none)") << "'";
}

TEST(GlCapabilities, EachFlagFollowsItsOwnExtension) {
    struct Case {
        const char *extensions;
        int mipmap, fbo, multitexture, fragment, vertex;
    };
    // The second row holds near misses: two names with one letter too many, so only the vertex
    // flag may be 1. Since the rows write the same globals in turn, it also shows that a call
    // clears what the last one set: the first row raises all five flags, and four must fall back
    // to 0.
    const Case cases[] = {
        {"GL_SGIS_generate_mipmap GL_EXT_framebuffer_object GL_ARB_multitexture GL_ARB_fragment_shader "
         "GL_ARB_vertex_shader",
         1, 1, 1, 1, 1},
        {"GL_ARB_multitexturex GL_EXT_framebuffer_objects GL_ARB_vertex_shader", 0, 0, 0, 0, 1},
        {"GL_ARB_fragment_shader", 0, 0, 0, 1, 0},
        {nullptr, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        gl_caps_from_extensions(c.extensions);
        SCOPED_TRACE(c.extensions ? c.extensions : "(none)");
        EXPECT_EQ(gl_has_generate_mipmap, c.mipmap);
        EXPECT_EQ(gl_has_framebuffer_object, c.fbo);
        EXPECT_EQ(gl_has_multitexture, c.multitexture);
        // This flag follows the fragment extension alone; vertex shaders have a flag of their own,
        // so building programs takes both.
        EXPECT_EQ(gl_shaders_enabled, c.fragment);
        EXPECT_EQ(gl_has_vertex_shader, c.vertex);
    }
}

TEST(GlCapabilities, TheEntryPointTableHoldsEveryExtensionCall) {
    // The size is pinned: adding or dropping a table entry fails here until this number is changed
    // with it.
    EXPECT_EQ(gl_ext_proc_count(), 136);
}

// The detected context of the shared window, with the log captured.
class GlShaders : public GlTest {
protected:
    std::string log_path;
    void SetUp() override {
        // The base set-up comes first because detection needs the GL context. The log is pointed
        // at the file before detection runs, so that the texture unit line ends up where log() can
        // find it.
        GlTest::SetUp();
        log_path = test_make_dir("glcaps") + "/log.txt";
        log_reset();
        // The configuring line is taken as the format itself.
        std::string line = "QELT_LOGFILE=" + log_path;
        log_printf(line.c_str());
        gl_init_extensions();
    }
    void TearDown() override {
        gl_shaders_delete();
        // Tests feed in made-up extension strings or clear gl_shaders_enabled by hand; parsing the
        // driver's own string again undoes both before the next test.
        gl_caps_from_extensions(gl_info_strings[3]);
        log_reset();
    }
    // The file is read again on each call, so a check sees what was logged up to that moment.
    std::string log() const { return test_read_file(log_path); }
};

TEST_F(GlShaders, DetectionReadsTheDriverAndLogsItsTextureUnits) {
    for (int i = 0; i < 4; i++) EXPECT_STRNE(gl_info_strings[i], "NULL") << i;
    EXPECT_TRUE(gl_has_multitexture);
    EXPECT_GE(gl_texture_unit_count, 2);
    // The expected line is put together from the detected count, so the test holds on drivers with
    // different numbers of units.
    EXPECT_NE(log().find(std::to_string(gl_texture_unit_count) + " texture units\n"), std::string::npos) << log();
    // Looked up whether or not they are used, and present on this driver.
    EXPECT_NE(gl_ext_procs.glActiveTextureARB, nullptr);
    EXPECT_NE(gl_ext_procs.glGenerateMipmapEXT, nullptr);
    EXPECT_NE(gl_ext_procs.glCreateProgramObjectARB, nullptr);
    EXPECT_NE(gl_ext_procs.glVertexAttrib4NubvARB, nullptr);
}

// The start draws plain bikes and riders: the normal-mapped programs are
// built by the first drawer that asks for one, which then finds it current.
TEST_F(GlShaders, ThePlainProgramsBuildAtOnceAndTheNormalMappedOnesAtTheirFirstUse) {
    ASSERT_TRUE(gl_shaders_enabled && gl_has_vertex_shader) << gl_info_strings[3];
    ASSERT_EQ(gl_shaders_init(), 1) << log();
    // Programs live in slots 1 to 5. Slot 0 stands for fixed function and 6 is one past the end;
    // both report 0 instead of a handle.
    EXPECT_EQ(gl_shader_program(0), 0u);
    EXPECT_EQ(gl_shader_program(6), 0u);
    EXPECT_NE(gl_shader_program(shader_lit), 0u);
    EXPECT_NE(gl_shader_program(shader_env), 0u);
    EXPECT_EQ(shader_current_slot, 0);
    // Starting from -1 keeps a query that wrote nothing from passing as program 0.
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    // The order of checks matters: asking for the handle must not build anything, so it is 0 until
    // gl_shader_use runs, which then has to build the program, record the slot and bind it in GL
    // in one call. Going back to fixed function ends each round, so the next one starts with
    // nothing bound.
    for (int slot : {shader_norm_lit, shader_norm_env, shader_norm_spec_lit}) {
        EXPECT_EQ(gl_shader_program(slot), 0u) << slot;
        gl_shader_use(slot);
        ASSERT_NE(gl_shader_program(slot), 0u) << slot;
        EXPECT_EQ(shader_current_slot, slot);
        glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        EXPECT_EQ(GLhandleARB(current), gl_shader_program(slot)) << slot;
        // Its normal map (and specular map) samplers point at their units.
        GLint unit = -1;
        // A sampler uniform holds a texture unit number, so 1 here means the map bound while
        // GL_TEXTURE1_ARB is active.
        gl_ext_procs.glGetUniformivARB(gl_shader_program(slot),
                                       gl_ext_procs.glGetUniformLocationARB(gl_shader_program(slot), "nmap"), &unit);
        EXPECT_EQ(unit, 1) << slot;
        gl_shader_use(shader_fixed);
    }
    GLint unit = -1;
    GLhandleARB specular = gl_shader_program(shader_norm_spec_lit);
    // No program is in use by now; reading a uniform names the program object, so it need not be
    // current.
    gl_ext_procs.glGetUniformivARB(specular, gl_ext_procs.glGetUniformLocationARB(specular, "smap"), &unit);
    EXPECT_EQ(unit, 2);
    // A failed compile logs a line containing "status for", so its absence covers every build
    // above, the late ones included.
    EXPECT_EQ(log().find("status for"), std::string::npos) << log();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlShaders, SwitchesAreCountedOnlyWhenTheSlotChanges) {
    ASSERT_EQ(gl_shaders_init(), 1) << log();
    // The counter is global and is not reset by a switch, so the test starts it from 0 itself.
    shader_change_count = 0;
    gl_shader_use(3);
    gl_shader_use(3);
    EXPECT_EQ(shader_change_count, 1);
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLhandleARB(current), gl_shader_program(3));
    // Slots outside 0 to 5 are ignored: neither the current slot nor the counter moves, and
    // program 3 stays chosen.
    gl_shader_use(6);
    gl_shader_use(-1);
    EXPECT_EQ(shader_current_slot, 3);
    EXPECT_EQ(shader_change_count, 1);
    // Returning to fixed function is a switch like any other, so the count goes from 1 to 2.
    gl_shader_use(0);
    EXPECT_EQ(shader_change_count, 2);
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
}

TEST_F(GlShaders, WithoutVertexShadersOrWithShadersOffNothingIsBuilt) {
    // This string turns gl_shaders_enabled on but leaves the vertex flag at 0, so the refusal can
    // only come from the missing vertex stage.
    gl_caps_from_extensions("GL_ARB_fragment_shader GL_ARB_multitexture");
    EXPECT_EQ(gl_shaders_init(), 0);
    for (int slot = 1; slot <= 5; slot++) EXPECT_EQ(gl_shader_program(slot), 0u);

    // The driver's flags come back first, so that the cleared switch is the one thing that stops
    // the build this time.
    gl_caps_from_extensions(gl_info_strings[3]);
    gl_shaders_enabled = 0;
    EXPECT_EQ(gl_shaders_init(), 0);
    for (int slot = 1; slot <= 5; slot++) EXPECT_EQ(gl_shader_program(slot), 0u);
    // A drawer asking for a program then stays on fixed function.
    gl_shader_use(1);
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    // Whatever slot the request above left recorded, this puts it back to 0.
    gl_shader_use(0);
}

TEST_F(GlShaders, AProgramThatFailsToCompileIsLoggedAndRemovesEveryProgram) {
    ASSERT_EQ(gl_shaders_init(), 1) << log();
    GLhandleARB program = 0, vertex = 0, fragment = 0;
    const char *good_vertex = "void main() { gl_Position = ftransform(); }\n";
    // The vertex source is valid, so the failure comes from the undeclared name in the fragment
    // source. All three handles must be 0 afterwards, leaving the caller nothing to delete.
    EXPECT_EQ(gl_shader_build(&program, &vertex, &fragment, good_vertex, "void main() { nonsense; }\n", "broken"), 0);
    EXPECT_EQ(program, 0u);
    EXPECT_EQ(vertex, 0u);
    EXPECT_EQ(fragment, 0u);
    // One failed build also takes away the programs that gl_shaders_init had made, so no handle
    // fetched earlier may be used after a failure.
    for (int slot = 1; slot <= 5; slot++) EXPECT_EQ(gl_shader_program(slot), 0u) << slot;
    EXPECT_NE(log().find("fragment shader status for broken:\n"), std::string::npos) << log();

    // The vertex text standing in as fragment source would not compile as one either. That no
    // fragment line is logged shows that building stops at the first bad stage.
    EXPECT_EQ(gl_shader_build(&program, &vertex, &fragment, "void main() { oops }\n", good_vertex, "twisted"), 0);
    EXPECT_NE(log().find("vertex shader status for twisted:\n"), std::string::npos) << log();
    EXPECT_EQ(log().find("fragment shader status for twisted"), std::string::npos) << log();
}

// Draws a square filling the viewport, facing +z, and reads the centre pixel.
void draw_square_and_read(unsigned char rgba[4]) {
    glViewport(0, 0, 64, 64);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // With near at -1 and far at 1, the square at eye z -0.5 lands at 0.5 in clip space and at
    // window depth 0.75, while w stays 1. The fog test relies on that depth not being 0.
    glOrtho(-1, 1, -1, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glBegin(GL_QUADS);
    glNormal3f(0, 0, 1);
    glColor4f(1, 1, 1, 1);
    // The square lies off the eye plane so that the view ray at the centre is about (0, 0, -0.5).
    // At z = 0 it would have almost no length and give the chrome programs nothing to reflect.
    glTexCoord2f(0, 0), glVertex3f(-1, -1, -0.5f);
    glTexCoord2f(1, 0), glVertex3f(1, -1, -0.5f);
    glTexCoord2f(1, 1), glVertex3f(1, 1, -0.5f);
    glTexCoord2f(0, 1), glVertex3f(-1, 1, -0.5f);
    glEnd();
    glFinish();
    glReadPixels(32, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}

// One white texel, a light from the viewer's side at an angle, no highlight.
void set_up_lit_scene(GLuint *texture) {
    glGenTextures(1, texture);
    glBindTexture(GL_TEXTURE_2D, *texture);
    const unsigned char white[4] = {255, 255, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glMatrixMode(GL_MODELVIEW);
    // GL transforms a light position by the modelview matrix in force when it is set, so the
    // matrix must be the identity here for the numbers below to be eye space directions.
    glLoadIdentity();
    // A w of 0 makes the light directional. The vector has length 1 (0.36 + 0.64), and its dot
    // product with the square's normal (0, 0, 1) is 0.8.
    const float position[4] = {0.0f, 0.6f, 0.8f, 0.0f};
    const float diffuse[4] = {0.8f, 0.6f, 0.4f, 1.0f};
    const float ambient[4] = {0.1f, 0.1f, 0.2f, 1.0f};
    const float none[4] = {0, 0, 0, 1};
    const float scene[4] = {0.05f, 0.05f, 0.05f, 1.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_SPECULAR, none);
    // Set explicitly because GL's default scene ambient of 0.2 would brighten the result.
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, scene);
    // The blue of 0.5 halves the light's 0.4, which gives the 0.2 in the expected colour.
    const float material_diffuse[4] = {1.0f, 1.0f, 0.5f, 1.0f};
    const float material_ambient[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, material_diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, material_ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, none);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
}

// The per-pixel program and the fixed pipeline light a flat square alike,
// and fog pulls the per-pixel colour toward the fog colour.
TEST_F(GlShaders, TheLitProgramShadesAFlatSquareLikeTheFixedPipeline) {
    ASSERT_EQ(gl_shaders_init(), 1) << log();
    GLuint texture = 0;
    set_up_lit_scene(&texture);
    // The programs always fog; a density of 0 leaves the colour as it is.
    glFogf(GL_FOG_DENSITY, 0.0f);
    unsigned char fixed[4], shaded[4], fogged[4];
    // Drawn before any gl_shader_use: gl_shaders_init leaves slot 0 current, so this is the fixed
    // pipeline's picture.
    draw_square_and_read(fixed);
    gl_shader_use(shader_lit);
    draw_square_and_read(shaded);
    // Expected: ambient (0.1 + 0.05, 0.1 + 0.05, 0.2 + 0.05) + diffuse x 0.8.
    const float expect[3] = {0.15f + 0.8f * 0.8f, 0.15f + 0.6f * 0.8f, 0.25f + 0.2f * 0.8f};
    for (int c = 0; c < 3; c++) {
        EXPECT_NEAR(fixed[c], expect[c] * 255, 3) << c;
        EXPECT_NEAR(shaded[c], fixed[c], 3) << c;
    }
    const float fog_colour[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    glFogfv(GL_FOG_COLOR, fog_colour);
    // At depth 0.75 so high a density leaves practically nothing of the lit colour, so the pixel
    // turns into the blue fog colour: red falls from about 201 and blue climbs from about 105 to
    // over 240.
    glFogf(GL_FOG_DENSITY, 1.0e6f);
    draw_square_and_read(fogged);
    EXPECT_LT(fogged[0], shaded[0]);
    EXPECT_GT(fogged[2], 240);
    gl_shader_use(shader_fixed);
    // 1 is GL's default density; it is put back because the context outlives the test.
    glFogf(GL_FOG_DENSITY, 1.0f);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDeleteTextures(1, &texture);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A square facing the viewer reflects the view ray straight back: with the
// identity matrix that points along +z, the middle ring of the polar map.
// Turning it by 60 degrees about x toward down or up moves the lookup to
// the outer ring or the centre.
TEST_F(GlShaders, TheChromeProgramLooksUpThePolarMapThroughTheMatrix) {
    ASSERT_EQ(gl_shaders_init(), 1) << log();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // 8 x 8: red inside radius 0.15 of the centre, green to 0.35, blue beyond.
    unsigned char texels[8 * 8 * 4];
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            // Distances are taken from texel centres. The four texels around the middle are 0.088
            // away and red, their direct neighbours 0.198 and green, and the corners 0.62 and
            // blue.
            float r = std::hypot((x + 0.5f) / 8 - 0.5f, (y + 0.5f) / 8 - 0.5f);
            unsigned char *p = texels + (y * 8 + x) * 4;
            p[0] = r < 0.15f ? 255 : 0;
            p[1] = r >= 0.15f && r < 0.35f ? 255 : 0;
            p[2] = r >= 0.35f ? 255 : 0;
            p[3] = 255;
        }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    // The default minifying filter expects mipmaps. With only level 0 loaded the texture would be
    // incomplete and could not be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glEnable(GL_TEXTURE_2D);

    // The orthographic view ray has w = 1 and points along -z in eye space:
    // the reflection off a +z normal points along +z.
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    gl_shader_set_env_matrix(identity);
    // Loading a uniform acts on the program in use, so this checks that setting the matrix does
    // not leave one current. The drawing below therefore chooses its program again after each new
    // matrix.
    EXPECT_EQ(shader_current_slot, 0);
    unsigned char rgba[4];
    gl_shader_use(shader_env);
    draw_square_and_read(rgba);
    // The angle from +y divided by 360 degrees is the radius in the map: +z is 90 degrees away, so
    // 0.25, inside the green ring from 0.15 to 0.35.
    EXPECT_GT(rgba[1], 200) << int(rgba[0]) << " " << int(rgba[1]) << " " << int(rgba[2]);

    // Rows of M: +z goes to (0, -sin 60, cos 60).
    const float down[9] = {1, 0, 0, 0, 0.5f, -0.8660254f, 0, 0.8660254f, 0.5f};
    // The looked-up y becomes -0.866, which is 150 degrees from +y: radius 0.417, in the blue
    // part.
    gl_shader_set_env_matrix(down);
    gl_shader_use(shader_env);
    draw_square_and_read(rgba);
    EXPECT_GT(rgba[2], 200) << int(rgba[0]) << " " << int(rgba[1]) << " " << int(rgba[2]);
    // The opposite turn: +z goes to (0, sin 60, cos 60), 30 degrees from +y, so the radius is
    // 0.083 and the texel red.
    const float up[9] = {1, 0, 0, 0, 0.5f, 0.8660254f, 0, -0.8660254f, 0.5f};
    gl_shader_set_env_matrix(up);
    gl_shader_use(shader_env);
    draw_square_and_read(rgba);
    EXPECT_GT(rgba[0], 200) << int(rgba[0]) << " " << int(rgba[1]) << " " << int(rgba[2]);

    // The normal-mapped chrome program, built only at its first use, takes
    // the matrix loaded before it existed: with a flat normal map (and the
    // tangent along x) it looks up where the plain one does.
    gl_shader_use(shader_fixed);
    ASSERT_EQ(gl_shader_program(shader_norm_env), 0u);
    GLuint flat = 0;
    glGenTextures(1, &flat);
    // The normal map goes on unit 1, where the nmap sampler points. Unit 0 is made active again
    // afterwards, so that the later texture calls act on the polar map's unit.
    gl_ext_procs.glActiveTextureARB(GL_TEXTURE1_ARB);
    glBindTexture(GL_TEXTURE_2D, flat);
    const unsigned char straight_out[4] = {128, 128, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, straight_out);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl_ext_procs.glActiveTextureARB(GL_TEXTURE0_ARB);
    // The tangent travels as texture coordinate set 1. The square sets only set 0, so this current
    // value holds for all four of its vertices.
    gl_ext_procs.glMultiTexCoord3fARB(GL_TEXTURE1_ARB, 1, 0, 0);
    gl_shader_use(shader_norm_env);
    ASSERT_NE(gl_shader_program(shader_norm_env), 0u);
    draw_square_and_read(rgba);
    // The matrix still in force is the upward one, so red is right; green would mean that the
    // late-built program had not received it.
    EXPECT_GT(rgba[0], 200) << int(rgba[0]) << " " << int(rgba[1]) << " " << int(rgba[2]);
    EXPECT_LT(rgba[1], 50);
    EXPECT_LT(rgba[2], 50);

    gl_shader_use(shader_fixed);
    glDisable(GL_TEXTURE_2D);
    glDeleteTextures(1, &flat);
    glDeleteTextures(1, &texture);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The lit and chrome programs as each was with only the inputs it needs (the
// chrome one with a vertex stage of its own): the programs built now read
// more, so that one triangle set-up serves both, and must draw the same.
const char *lit_alone_vertex =
    "varying vec3 normal;\n"
    "varying vec3 light;\n"
    "varying vec3 viewer;\n"
    "varying vec4 diffuse;\n"
    "varying vec4 ambient;\n"
    "void main() {\n"
    "    normal = normalize(gl_NormalMatrix * gl_Normal);\n"
    "    light = normalize(gl_LightSource[0].position.xyz);\n"
    "    vec4 eye = gl_ModelViewMatrix * gl_Vertex;\n"
    "    viewer = eye.xyz / eye.w;\n"
    "    diffuse = gl_FrontMaterial.diffuse * gl_LightSource[0].diffuse;\n"
    "    ambient = gl_FrontMaterial.ambient * gl_LightSource[0].ambient\n"
    "            + gl_LightModel.ambient * gl_FrontMaterial.ambient;\n"
    "    ambient.a = min(ambient.a, 1.0);\n"
    "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "    gl_Position = ftransform();\n"
    "}\n";
// Both light terms drop to 0 on faces turned away, so no highlight shows on the dark side, and the
// highlight is added after texturing so the texture does not tint it. The long constant is 1 / ln
// 2, which turns exp2 into exp(-density * z).
const char *lit_alone_fragment =
    "uniform sampler2D tex;\n"
    "varying vec3 normal;\n"
    "varying vec3 light;\n"
    "varying vec3 viewer;\n"
    "varying vec4 diffuse;\n"
    "varying vec4 ambient;\n"
    "void main() {\n"
    "    vec3 n = normalize(normal);\n"
    "    float ndl = dot(n, light);\n"
    "    float rdl = max(dot(reflect(normalize(viewer), n), light), 0.0);\n"
    "    if (ndl < 0.0) { ndl = 0.0; rdl = 0.0; }\n"
    "    vec4 colour = ambient + vec4(diffuse.rgb * ndl, 0.0);\n"
    "    colour *= texture2D(tex, gl_TexCoord[0].st);\n"
    "    colour.rgb += gl_FrontMaterial.specular.rgb * gl_LightSource[0].specular.rgb\n"
    "                * pow(rdl, gl_FrontMaterial.shininess);\n"
    "    float z = gl_FragCoord.z / gl_FragCoord.w;\n"
    "    float f = clamp(exp2(-1.4426950408889634 * gl_Fog.density * z), 0.0, 1.0);\n"
    "    colour.rgb = mix(gl_Fog.color.rgb, colour.rgb, f);\n"
    "    gl_FragColor = colour;\n"
    "}\n";
// The view ray is passed on without normalizing; the fragment stage normalizes only after applying
// the matrix.
const char *env_alone_vertex =
    "varying vec3 normal;\n"
    "varying vec3 viewer;\n"
    "void main() {\n"
    "    normal = normalize(gl_NormalMatrix * gl_Normal);\n"
    "    vec4 eye = gl_ModelViewMatrix * gl_Vertex;\n"
    "    viewer = eye.xyz / eye.w;\n"
    "    gl_FrontColor = gl_Color;\n"
    "    gl_Position = ftransform();\n"
    "}\n";
// The constant is 1 / (2 pi): angles of 0 to 180 degrees from +y become radii of 0 to 0.5, and
// adding 0.5 centres them on the map.
const char *env_alone_fragment =
    "uniform sampler2D tex;\n"
    "uniform mat3 envmat;\n"
    "varying vec3 normal;\n"
    "varying vec3 viewer;\n"
    "void main() {\n"
    "    vec3 r = reflect(viewer, normalize(normal));\n"
    "    vec3 v = normalize(envmat * r);\n"
    "    vec2 p = normalize(v.xz) * (acos(clamp(v.y, -1.0, 1.0)) * 0.15915494309189535);\n"
    "    gl_FragColor = texture2D(tex, p + 0.5) * gl_Color;\n"
    "}\n";

// A bent sheet in perspective, its normals, colours and texture coordinates
// varying from corner to corner, blended as the statues are, read back whole.
std::vector<unsigned char> draw_sheet() {
    glViewport(0, 0, 64, 64);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The sheet is bent and tilted, so parts may cover one another; the depth test lets the nearer
    // one win whatever the drawing order.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.5, 0.5, -0.5, 0.5, 1, 20);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0, 0, -3);
    glRotatef(35, 1, 0.3f, 0);
    const int n = 6;
    for (int j = 0; j < n; j++) {
        glBegin(GL_TRIANGLE_STRIP);
        for (int i = 0; i <= n; i++)
            for (int k = 0; k < 2; k++) {
                // Each strip zigzags between rows j and j + 1. The row position comes from the
                // integer j + k, so neighbouring strips compute identical shared vertices and
                // leave no cracks.
                float u = float(i) / n, v = float(j + k) / n;
                float x = 2 * u - 1, y = 2 * v - 1, z = 0.4f * std::sin(3 * x) * std::cos(2 * y);
                // The normal of a surface z(x, y) is (-dz/dx, -dz/dy, 1). Here dz/dx is 1.2 cos 3x
                // cos 2y and dz/dy is -0.8 sin 3x sin 2y, hence the differing signs; the division
                // by l brings it to unit length.
                float nx = -1.2f * std::cos(3 * x) * std::cos(2 * y), ny = 0.8f * std::sin(3 * x) * std::sin(2 * y);
                float l = std::sqrt(nx * nx + ny * ny + 1);
                glNormal3f(nx / l, ny / l, 1 / l);
                glColor4f(0.3f + 0.7f * u, 0.9f - 0.5f * v, 0.5f, 1.0f);
                glTexCoord2f(1.5f * u, 1.5f * v);
                glVertex3f(x, y, z);
            }
        glEnd();
    }
    glFinish();
    std::vector<unsigned char> rgba(64 * 64 * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    return rgba;
}

TEST_F(GlShaders, TheLitAndChromeProgramsDrawWhatTheyDidWithOnlyTheirOwnInputs) {
    ASSERT_EQ(gl_shaders_init(), 1) << log();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    unsigned char texels[8 * 8 * 4];
    for (int k = 0; k < 8 * 8; k++) {
        // The casts keep each value modulo 256, so the channels wrap at different places and give
        // a varied pattern: red at k = 7 is 259, stored as 3.
        texels[4 * k] = uint8_t(37 * k), texels[4 * k + 1] = uint8_t(255 - 11 * k), texels[4 * k + 2] = uint8_t(90 + 5 * k);
        texels[4 * k + 3] = 255;
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glEnable(GL_TEXTURE_2D);
    const float position[4] = {0.3f, 0.6f, 0.7f, 0.0f}, white[4] = {1, 1, 1, 1};
    const float diffuse[4] = {0.8f, 0.7f, 0.6f, 1.0f}, ambient[4] = {0.2f, 0.2f, 0.3f, 1.0f};
    // GL stores the position in eye space when it is set, so the matrix changes in draw_sheet
    // leave it alone and both drawings of a pair see the same light.
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_SPECULAR, white);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, white);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 12);
    glFogf(GL_FOG_DENSITY, 0.05f);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    gl_shader_set_env_matrix(identity);

    struct Pair {
        int slot;
        const char *vertex, *fragment;
    };
    const Pair pairs[] = {{shader_lit, lit_alone_vertex, lit_alone_fragment},
                          {shader_env, env_alone_vertex, env_alone_fragment}};
    for (const Pair &p : pairs) {
        SCOPED_TRACE(p.slot);
        gl_shader_use(p.slot);
        std::vector<unsigned char> shared = draw_sheet();
        GLhandleARB program = 0, vertex = 0, fragment = 0;
        // On success the three handles belong to this test, which deletes them at the end of the
        // round.
        ASSERT_EQ(gl_shader_build(&program, &vertex, &fragment, p.vertex, p.fragment, "alone"), 1) << log();
        gl_ext_procs.glUseProgramObjectARB(program);
        // The lit program has no envmat and yields -1, so the upload is skipped. For the chrome
        // one it must follow the bind above, as a uniform is written to the program in use.
        GLint at = gl_ext_procs.glGetUniformLocationARB(program, "envmat");
        if (at >= 0) gl_ext_procs.glUniformMatrix3fvARB(at, 1, GL_FALSE, identity);
        std::vector<unsigned char> alone = draw_sheet();
        gl_ext_procs.glUseProgramObjectARB(0);
        // The program was bound and unbound past gl_shader_use, so the recorded slot still says
        // p.slot; it is set by hand to agree with GL again.
        shader_current_slot = 0;
        int covered = 0;
        for (size_t k = 0; k < alone.size(); k += 4) covered += alone[k] | alone[k + 1] | alone[k + 2] ? 1 : 0;
        // More than 1365 of the 4096 pixels must have some colour, or two blank pictures would
        // pass as equal.
        EXPECT_GT(covered, 64 * 64 / 3) << "the sheet is drawn";
        EXPECT_TRUE(shared == alone) << "not one pixel differs";
        // Detached shaders are freed as soon as they are deleted; attached ones would linger until
        // the program goes.
        for (GLhandleARB object : {vertex, fragment}) gl_ext_procs.glDetachObjectARB(program, object);
        for (GLhandleARB object : {vertex, fragment, program}) gl_ext_procs.glDeleteObjectARB(object);
    }
    gl_shader_use(shader_fixed);
    glDisable(GL_TEXTURE_2D);
    glDeleteTextures(1, &texture);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
