// What the OpenGL driver can do, found once the context exists, and the
// shader programs built on it. Command-line and settings switches clear flags
// after detection; drawers read them.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

extern int gl_has_generate_mipmap;     // GL_SGIS_generate_mipmap
extern int gl_has_framebuffer_object;  // GL_EXT_framebuffer_object
extern int gl_has_multitexture;        // GL_ARB_multitexture
extern int gl_shaders_enabled;         // GL_ARB_fragment_shader; drawers take shader paths while set
extern int gl_has_vertex_shader;       // GL_ARB_vertex_shader
extern int gl_texture_unit_count;      // 1 until detection

// The driver's vendor, renderer, version and extension strings; "NULL" for
// each one the driver does not give.
extern const char *gl_info_strings[4];

// 1 when name occurs in the extension string as a whole word (at the start or
// after a space, followed by a space or the end); 0 without a string.
int gl_extension_present(const char *extensions, const char *name);
// Sets the five capability flags from an extension string (null: all 0).
void gl_caps_from_extensions(const char *extensions);
// Strings, flags, texture-unit count and entry points of the current context;
// logs "%d texture units" when multitexturing is present.
void gl_init_extensions();

// Entry points of the extensions, looked up by name whether or not their
// extension was found (null where the driver has none).
#define KS_GL_EXT_PROC(type, name) type name;
struct GlExtProcs {
#include "engine/gl_ext_procs.inc"
};
#undef KS_GL_EXT_PROC
extern GlExtProcs gl_ext_procs;
// How many entry points the table holds.
int gl_ext_proc_count();

// Shader slots: 0 is fixed function.
enum ShaderSlot {
    shader_fixed = 0,
    shader_lit = 1,
    shader_env = 2,
    shader_norm_lit = 3,
    shader_norm_env = 4,
    shader_norm_spec_lit = 5,
};
const int shader_slot_count = 6;

struct ShaderProgram {
    GLhandleARB program;
    GLhandleARB vertex_shader;
    GLhandleARB fragment_shader;
};
extern ShaderProgram shader_programs[shader_slot_count];
extern int shader_current_slot;
extern int shader_change_count;  // real program switches; the world view resets it each frame

// Builds the plain lit and chrome programs and leaves the three normal-mapped
// ones to be built when gl_shader_use first asks for them; 1 when the build
// succeeded. On a failure (now or at a later build) every slot is cleared and
// gl_shaders_enabled is cleared, so drawers use fixed function.
int gl_shaders_init();
// Builds one program from its two sources; 1 on success. Any failure deletes
// the objects of every slot and gives 0.
int gl_shader_build(GLhandleARB *program, GLhandleARB *vertex_shader, GLhandleARB *fragment_shader,
                    const char *vertex_source, const char *fragment_source, const char *name);
// Makes the slot's program current, building it first if it waits for its
// first use; slots above 5 are ignored.
void gl_shader_use(int slot);
// Loads the 3 x 3 environment-map matrix (row-major) into the two chrome
// programs; slot 0 is current afterwards.
void gl_shader_set_env_matrix(const float matrix[9]);
// The program handle of slots 1..5 (0 while it waits for its first use), else 0.
GLhandleARB gl_shader_program(int slot);
// Detaches and deletes every slot's objects.
void gl_shaders_delete();
