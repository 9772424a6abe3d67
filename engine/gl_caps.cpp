#include "engine/gl_caps.h"

#include <cstdlib>
#include <cstring>

#include "engine/core.h"
#include "platform/platform.h"

int gl_has_generate_mipmap = 0;
int gl_has_framebuffer_object = 0;
int gl_has_multitexture = 0;
int gl_shaders_enabled = 0;
int gl_has_vertex_shader = 0;
int gl_texture_unit_count = 1;

const char *gl_info_strings[4] = {"NULL", "NULL", "NULL", "NULL"};

GlExtProcs gl_ext_procs;
ShaderProgram shader_programs[shader_slot_count];
int shader_current_slot = 0;
int shader_change_count = 0;

namespace {

struct ProcEntry {
    const char *name;
    void **address;
};

#define KS_GL_EXT_PROC(type, name) {#name, reinterpret_cast<void **>(&gl_ext_procs.name)},
const ProcEntry proc_table[] = {
#include "engine/gl_ext_procs.inc"
};
#undef KS_GL_EXT_PROC

// "envmat" of the two chrome programs, looked up on first use.
GLint env_matrix_location[2] = {-1, -1};
// The last environment matrix loaded (by columns), for a chrome program built after it.
float env_matrix_columns[9];
bool env_matrix_loaded = false;
// Slots whose program waits for its first use.
bool build_pending[shader_slot_count];

// Each build costs the driver a compile: the normal-mapped programs, which a
// start with plain bikes and riders does not draw with, wait for the first
// drawer that asks for them.
bool built_at_first_use(int slot) {
    return slot == shader_norm_lit || slot == shader_norm_env || slot == shader_norm_spec_lit;
}

const char *info_string(GLenum name) {
    const char *s = reinterpret_cast<const char *>(glGetString(name));
    return s ? s : "NULL";
}

// ---------------------------------------------------------------------------
// The five programs. Every vertex stage uses the fixed-function transform, so
// shaded and unshaded parts of one picture meet without depth fighting.
// ---------------------------------------------------------------------------

const char *lit_vertex =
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
    "    gl_FrontColor = gl_Color;\n"
    "    gl_Position = ftransform();\n"
    "}\n";

// The tangent arrives in texture coordinate set 1.
const char *norm_lit_vertex =
    "varying vec3 normal;\n"
    "varying vec3 tangent;\n"
    "varying vec3 light;\n"
    "varying vec3 viewer;\n"
    "varying vec4 diffuse;\n"
    "varying vec4 ambient;\n"
    "void main() {\n"
    "    normal = normalize(gl_NormalMatrix * gl_Normal);\n"
    "    tangent = normalize(gl_NormalMatrix * gl_MultiTexCoord1.xyz);\n"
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

// Exponential fog in window depth, as the fixed pipeline's GL_EXP.
#define KS_FOG                                                                       \
    "    float z = gl_FragCoord.z / gl_FragCoord.w;\n"                                 \
    "    float f = clamp(exp2(-1.4426950408889634 * gl_Fog.density * z), 0.0, 1.0);\n" \
    "    colour.rgb = mix(gl_Fog.color.rgb, colour.rgb, f);\n"                         \
    "    gl_FragColor = colour;\n"

#define KS_LIT_VARYINGS   \
    "varying vec3 normal;\n" \
    "varying vec3 light;\n"  \
    "varying vec3 viewer;\n" \
    "varying vec4 diffuse;\n" \
    "varying vec4 ambient;\n"

// Reflection of the view ray against the light; no highlight on the unlit side.
#define KS_LIGHT_TERMS                                                   \
    "    float ndl = dot(n, light);\n"                                    \
    "    float rdl = max(dot(reflect(normalize(viewer), n), light), 0.0);\n" \
    "    if (ndl < 0.0) { ndl = 0.0; rdl = 0.0; }\n"                       \
    "    vec4 colour = ambient + vec4(diffuse.rgb * ndl, 0.0);\n"          \
    "    colour *= texture2D(tex, gl_TexCoord[0].st);\n"

// The shading normal from the normal map, in the frame of the surface.
#define KS_NORMAL_MAP                                                          \
    "    vec3 n = normalize(normal);\n"                                         \
    "    vec3 t = normalize(tangent - n * dot(n, tangent));\n"                  \
    "    vec3 b = cross(n, t);\n"                                               \
    "    n = normalize(mat3(t, b, n) * (texture2D(nmap, gl_TexCoord[0].st).rgb * 2.0 - 1.0));\n"

// The plain lit and chrome programs read the same inputs, every one of them
// whole, so that a software driver builds one triangle set-up for both (each
// costs it milliseconds at its first draw). The test never holds: nothing
// drawn changes.
#define KS_SHARED_INPUTS(alpha)                                                                           \
    "    if (dot(ambient, vec4(1.0)) + dot(diffuse.rgb, vec3(1.0)) + dot(light, vec3(1.0))\n"             \
    "        + dot(normal, vec3(1.0)) + dot(viewer, vec3(1.0)) + dot(gl_Color, vec4(1.0))\n"              \
    "        + gl_TexCoord[0].s + gl_TexCoord[0].t + gl_FragCoord.z + gl_FragCoord.w == -1.0e30)\n"       \
    "        " alpha " = 0.0;\n"

const char *lit_fragment =
    "uniform sampler2D tex;\n" KS_LIT_VARYINGS
    "void main() {\n"
    "    vec3 n = normalize(normal);\n" KS_LIGHT_TERMS
    "    colour.rgb += gl_FrontMaterial.specular.rgb * gl_LightSource[0].specular.rgb\n"
    "                * pow(rdl, gl_FrontMaterial.shininess);\n" KS_SHARED_INPUTS("colour.a") KS_FOG "}\n";

const char *norm_lit_fragment =
    "uniform sampler2D tex;\n"
    "uniform sampler2D nmap;\n"
    "varying vec3 tangent;\n" KS_LIT_VARYINGS
    "void main() {\n" KS_NORMAL_MAP KS_LIGHT_TERMS
    "    colour.rgb += gl_FrontMaterial.specular.rgb * gl_LightSource[0].specular.rgb\n"
    "                * pow(rdl, gl_FrontMaterial.shininess);\n" KS_FOG "}\n";

// A full specular-map alpha selects the material's own shininess.
const char *norm_spec_lit_fragment =
    "uniform sampler2D tex;\n"
    "uniform sampler2D nmap;\n"
    "uniform sampler2D smap;\n"
    "varying vec3 tangent;\n" KS_LIT_VARYINGS
    "void main() {\n" KS_NORMAL_MAP KS_LIGHT_TERMS
    "    vec4 s = texture2D(smap, gl_TexCoord[0].st);\n"
    "    float exponent = s.a * 128.0 + 0.125;\n"
    "    if (exponent >= 127.875) exponent = gl_FrontMaterial.shininess;\n"
    "    colour.rgb += s.rgb * gl_LightSource[0].specular.rgb * pow(rdl, exponent);\n" KS_FOG "}\n";

// The polar map of the unshaded chrome pass: the reflection's angle from
// straight up at 1/(2 pi) per radian, so straight down lands on the rim.
#define KS_POLAR_LOOKUP                                                        \
    "    vec3 v = normalize(envmat * r);\n"                                     \
    "    vec2 p = normalize(v.xz) * (acos(clamp(v.y, -1.0, 1.0)) * 0.15915494309189535);\n" \
    "    gl_FragColor = texture2D(tex, p + 0.5) * gl_Color;\n"

// Drawn with the lit program's vertex stage, whose normal and viewer are the
// ones it needs.
const char *env_fragment =
    "uniform sampler2D tex;\n"
    "uniform mat3 envmat;\n" KS_LIT_VARYINGS
    "void main() {\n"
    "    vec3 r = reflect(viewer, normalize(normal));\n" KS_POLAR_LOOKUP KS_SHARED_INPUTS("gl_FragColor.a") "}\n";

const char *norm_env_vertex =
    "varying vec3 normal;\n"
    "varying vec3 tangent;\n"
    "varying vec3 viewer;\n"
    "void main() {\n"
    "    normal = normalize(gl_NormalMatrix * gl_Normal);\n"
    "    tangent = normalize(gl_NormalMatrix * gl_MultiTexCoord1.xyz);\n"
    "    viewer = (gl_ModelViewMatrix * gl_Vertex).xyz;\n"
    "    gl_FrontColor = gl_Color;\n"
    "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "    gl_Position = ftransform();\n"
    "}\n";

const char *norm_env_fragment =
    "uniform sampler2D tex;\n"
    "uniform sampler2D nmap;\n"
    "uniform mat3 envmat;\n"
    "varying vec3 normal;\n"
    "varying vec3 tangent;\n"
    "varying vec3 viewer;\n"
    "void main() {\n" KS_NORMAL_MAP
    "    vec3 r = reflect(viewer, n);\n" KS_POLAR_LOOKUP "}\n";

struct ProgramSource {
    const char *name;
    const char *vertex;
    const char *fragment;
};

const ProgramSource program_sources[shader_slot_count] = {
    {nullptr, nullptr, nullptr},
    {"lit", lit_vertex, lit_fragment},
    {"env", lit_vertex, env_fragment},
    {"norm_lit", norm_lit_vertex, norm_lit_fragment},
    {"norm_env", norm_env_vertex, norm_env_fragment},
    {"norm_spec_lit", norm_lit_vertex, norm_spec_lit_fragment},
};

bool shader_procs_present() {
    const GlExtProcs &p = gl_ext_procs;
    return p.glCreateShaderObjectARB && p.glShaderSourceARB && p.glCompileShaderARB && p.glCreateProgramObjectARB &&
           p.glAttachObjectARB && p.glLinkProgramARB && p.glUseProgramObjectARB && p.glGetObjectParameterivARB &&
           p.glGetInfoLogARB && p.glDeleteObjectARB && p.glDetachObjectARB && p.glGetUniformLocationARB &&
           p.glUniform1iARB && p.glUniformMatrix3fvARB;
}

// Writes an object's info log when it has one; the log can be of any length.
void log_info(GLhandleARB object, const char *what, const char *name) {
    GLint length = 0;
    gl_ext_procs.glGetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
    if (length <= 1) return;
    char *text = static_cast<char *>(xmalloc(size_t(length) + 1));
    GLsizei got = 0;
    gl_ext_procs.glGetInfoLogARB(object, length, &got, text);
    if (got < 0) got = 0;
    if (got > length) got = length;
    text[got] = 0;
    if (text[0]) log_printf("%s for %s:\n%s\n", what, name, text);
    free(text);
}

bool compile(GLhandleARB shader, const char *source, const char *what, const char *name) {
    gl_ext_procs.glShaderSourceARB(shader, 1, &source, nullptr);
    gl_ext_procs.glCompileShaderARB(shader);
    log_info(shader, what, name);
    GLint ok = 0;
    gl_ext_procs.glGetObjectParameterivARB(shader, GL_OBJECT_COMPILE_STATUS_ARB, &ok);
    return ok != 0;
}

// Sets a sampler of the current program.
void set_sampler(int slot, const char *name, int unit) {
    GLint at = gl_ext_procs.glGetUniformLocationARB(shader_programs[slot].program, name);
    if (at >= 0) gl_ext_procs.glUniform1iARB(at, unit);
}

void load_env_matrix(int k, GLhandleARB program) {
    if (env_matrix_location[k] < 0) env_matrix_location[k] = gl_ext_procs.glGetUniformLocationARB(program, "envmat");
    if (env_matrix_location[k] >= 0)
        gl_ext_procs.glUniformMatrix3fvARB(env_matrix_location[k], 1, GL_FALSE, env_matrix_columns);
}

// Builds a slot's program and sets its samplers (and the environment matrix
// of a chrome program built after one was loaded); the program is current
// afterwards. A failure clears every slot, as a failed start-up build does.
bool slot_build(int slot) {
    ShaderProgram built{};
    if (!gl_shader_build(&built.program, &built.vertex_shader, &built.fragment_shader, program_sources[slot].vertex,
                         program_sources[slot].fragment, program_sources[slot].name)) {
        memset(shader_programs, 0, sizeof shader_programs);
        memset(build_pending, 0, sizeof build_pending);
        gl_shaders_enabled = 0;
        return false;
    }
    shader_programs[slot] = built;
    gl_ext_procs.glUseProgramObjectARB(built.program);
    if (built_at_first_use(slot)) set_sampler(slot, "nmap", 1);
    if (slot == shader_norm_spec_lit) set_sampler(slot, "smap", 2);
    if (slot == shader_norm_env && env_matrix_loaded) load_env_matrix(1, built.program);
    return true;
}

}  // namespace

int gl_ext_proc_count() { return int(sizeof proc_table / sizeof proc_table[0]); }

int gl_extension_present(const char *extensions, const char *name) {
    if (!extensions || !name || !*name) return 0;
    size_t length = strlen(name);
    for (const char *at = strstr(extensions, name); at; at = strstr(at + 1, name)) {
        bool starts = at == extensions || at[-1] == ' ';
        bool ends = at[length] == ' ' || at[length] == 0;
        if (starts && ends) return 1;
    }
    return 0;
}

void gl_caps_from_extensions(const char *extensions) {
    gl_has_generate_mipmap = gl_extension_present(extensions, "GL_SGIS_generate_mipmap");
    gl_has_framebuffer_object = gl_extension_present(extensions, "GL_EXT_framebuffer_object");
    gl_has_multitexture = gl_extension_present(extensions, "GL_ARB_multitexture");
    gl_shaders_enabled = gl_extension_present(extensions, "GL_ARB_fragment_shader");
    gl_has_vertex_shader = gl_extension_present(extensions, "GL_ARB_vertex_shader");
}

void gl_init_extensions() {
    gl_info_strings[0] = info_string(GL_VENDOR);
    gl_info_strings[1] = info_string(GL_RENDERER);
    gl_info_strings[2] = info_string(GL_VERSION);
    gl_info_strings[3] = info_string(GL_EXTENSIONS);
    const char *extensions = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
    gl_caps_from_extensions(extensions);
    if (gl_has_multitexture) {
        GLint units = 1;
        glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
        gl_texture_unit_count = units > 0 ? units : 1;
        log_printf("%d texture units\n", gl_texture_unit_count);
    }
    for (const ProcEntry &e : proc_table) *e.address = gl_proc_address(e.name);
}

int gl_shader_build(GLhandleARB *program, GLhandleARB *vertex_shader, GLhandleARB *fragment_shader,
                    const char *vertex_source, const char *fragment_source, const char *name) {
    const GlExtProcs &p = gl_ext_procs;
    *vertex_shader = p.glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
    *fragment_shader = p.glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
    bool ok = *vertex_shader && *fragment_shader && compile(*vertex_shader, vertex_source, "vertex shader status", name) &&
              compile(*fragment_shader, fragment_source, "fragment shader status", name);
    if (ok) {
        *program = p.glCreateProgramObjectARB();
        ok = *program != 0;
        if (ok) {
            p.glAttachObjectARB(*program, *vertex_shader);
            p.glAttachObjectARB(*program, *fragment_shader);
            p.glLinkProgramARB(*program);
            log_info(*program, "link status", name);
            GLint linked = 0;
            p.glGetObjectParameterivARB(*program, GL_OBJECT_LINK_STATUS_ARB, &linked);
            ok = linked != 0;
        }
    }
    if (ok) return 1;
    gl_shaders_delete();
    // The objects of this build may not be in a slot yet.
    GLhandleARB *mine[3] = {program, vertex_shader, fragment_shader};
    for (GLhandleARB *h : mine)
        if (*h) {
            p.glDeleteObjectARB(*h);
            *h = 0;
        }
    return 0;
}

void gl_shaders_delete() {
    const GlExtProcs &p = gl_ext_procs;
    if (!p.glDeleteObjectARB || !p.glDetachObjectARB) {
        memset(shader_programs, 0, sizeof shader_programs);
        return;
    }
    if (shader_current_slot != shader_fixed && p.glUseProgramObjectARB) p.glUseProgramObjectARB(0);
    shader_current_slot = shader_fixed;
    for (ShaderProgram &s : shader_programs) {
        if (s.program) {
            if (s.vertex_shader) p.glDetachObjectARB(s.program, s.vertex_shader);
            if (s.fragment_shader) p.glDetachObjectARB(s.program, s.fragment_shader);
            p.glDeleteObjectARB(s.program);
        }
        if (s.vertex_shader) p.glDeleteObjectARB(s.vertex_shader);
        if (s.fragment_shader) p.glDeleteObjectARB(s.fragment_shader);
        s = ShaderProgram{};
    }
    memset(build_pending, 0, sizeof build_pending);
    env_matrix_location[0] = env_matrix_location[1] = -1;
}

int gl_shaders_init() {
    memset(build_pending, 0, sizeof build_pending);
    if (!gl_shaders_enabled || !gl_has_vertex_shader) return 0;
    if (!shader_procs_present()) {
        // The extension is named but its entry points are missing.
        gl_shaders_enabled = 0;
        return 0;
    }
    memset(shader_programs, 0, sizeof shader_programs);
    env_matrix_location[0] = env_matrix_location[1] = -1;
    env_matrix_loaded = false;
    for (int slot = 1; slot < shader_slot_count; slot++) {
        if (built_at_first_use(slot))
            build_pending[slot] = true;
        else if (!slot_build(slot))
            return 0;
    }
    gl_ext_procs.glUseProgramObjectARB(0);
    shader_current_slot = shader_fixed;
    return 1;
}

void gl_shader_use(int slot) {
    if (slot < 0 || slot >= shader_slot_count) return;
    if (slot == shader_current_slot) return;
    if (build_pending[slot]) {
        build_pending[slot] = false;
        // Built now: current already, or on failure fixed function from here on.
        if (!slot_build(slot)) slot = shader_fixed;
        if (slot == shader_current_slot) return;
    }
    shader_current_slot = slot;
    if (gl_ext_procs.glUseProgramObjectARB) gl_ext_procs.glUseProgramObjectARB(shader_programs[slot].program);
    shader_change_count++;
}

void gl_shader_set_env_matrix(const float matrix[9]) {
    if (!gl_ext_procs.glUniformMatrix3fvARB) return;
    // GL reads the uniform column by column.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) env_matrix_columns[c * 3 + r] = matrix[r * 3 + c];
    env_matrix_loaded = true;
    const int slots[2] = {shader_env, shader_norm_env};
    for (int k = 0; k < 2; k++) {
        GLhandleARB program = shader_programs[slots[k]].program;
        if (!program) continue;  // one not built yet takes the matrix when it is
        gl_shader_use(slots[k]);
        load_env_matrix(k, program);
    }
    gl_shader_use(shader_fixed);
}

GLhandleARB gl_shader_program(int slot) {
    if (slot < 1 || slot >= shader_slot_count) return 0;
    return shader_programs[slot].program;
}
