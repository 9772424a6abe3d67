// What the OpenGL driver can do, found once the context exists. Command-line
// and settings switches clear flags after detection; drawers read them.
#pragma once

extern int gl_has_generate_mipmap;     // GL_SGIS_generate_mipmap
extern int gl_has_framebuffer_object;  // GL_EXT_framebuffer_object
extern int gl_has_multitexture;        // GL_ARB_multitexture
extern int gl_shaders_enabled;         // GL_ARB_fragment_shader; drawers take shader paths while set
extern int gl_has_vertex_shader;       // GL_ARB_vertex_shader
extern int gl_texture_unit_count;      // 1 until detection
