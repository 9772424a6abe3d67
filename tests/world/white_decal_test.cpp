// The sky and the ground's pictures are drawn under a white given per vertex
// (for the GL driver's sake); what they show must stay what a decal under one
// white shows, for opaque pictures and for pictures with alpha. Drawn into
// floats, where a colour a hair off shows before rounding hides it.
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <vector>

#include "support/gl_fixture.h"
#include "world/ground_texture.h"

namespace {

const int side = 128;

class WhiteDecal : public GlTest {
protected:
    GLuint framebuffer = 0, colour = 0;
    void SetUp() override {
        GlTest::SetUp();
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glGenRenderbuffers(1, &colour);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA32F, side, side);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    }
    void TearDown() override {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteRenderbuffers(1, &colour);
    }
};

// A small picture of uneven texels, magnified so that filtering gives values
// between them.
GLuint noise_texture(int channels, unsigned seed) {
    std::vector<unsigned char> texels(size_t(8 * 8 * channels));
    for (unsigned char &t : texels) {
        seed = seed * 1103515245u + 12345u;
        t = static_cast<unsigned char>(seed >> 16);
    }
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GLenum format = channels == 4 ? GL_RGBA : GL_RGB;
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), 8, 8, 0, format, GL_UNSIGNED_BYTE, texels.data());
    return id;
}

// A quad seen in steep perspective, as a face of the sky is, every texel
// over many pixels; per_vertex gives the white inside the quad.
std::vector<float> draw_quad(GLuint texture, bool per_vertex) {
    glViewport(0, 0, side, side);
    glClearColor(0.2f, 0.4f, 0.6f, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_CULL_FACE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.5, 0.5, -0.5, 0.5, 0.5, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glColor4f(1, 1, 1, 1);
    bool white = false;
    if (per_vertex)
        white = bind_as_decal();
    else
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    glBegin(GL_QUADS);
    if (white) glColor4f(1, 1, 1, 1);
    const float corners[4][5] = {
        {0, 0, -3, -1, -1.2f}, {1, 0, 3, -1, -1.2f}, {1, 1, 3, 0.8f, -40}, {0, 1, -3, 0.8f, -40}};
    for (const float *c : corners) {
        glTexCoord2f(c[0], c[1]);
        glVertex3f(c[2], c[3], c[4]);
    }
    glEnd();
    glDisable(GL_TEXTURE_2D);
    std::vector<float> rgba(size_t(side) * side * 4);
    glReadPixels(0, 0, side, side, GL_RGBA, GL_FLOAT, rgba.data());
    return rgba;
}

TEST_F(WhiteDecal, APictureUnderAWhitePerVertexIsItsDecal) {
    for (int channels : {3, 4}) {
        GLuint texture = noise_texture(channels, 7u + unsigned(channels));
        std::vector<float> decal = draw_quad(texture, false);
        std::vector<float> white = draw_quad(texture, true);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        int drawn = 0;
        for (size_t i = 0; i < decal.size(); i += 4) drawn += decal[i] != 0.2f || decal[i + 1] != 0.4f;
        EXPECT_GT(drawn, side * side / 4) << channels << " channels: the quad is drawn";
        EXPECT_TRUE(decal == white) << channels << " channels";
        glDeleteTextures(1, &texture);
    }
}

}  // namespace
