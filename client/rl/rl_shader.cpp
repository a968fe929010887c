// Shaders: the default one (the layer's own drawing, id 0), GLSL programs built from text or
// files, their locations and values, and freeing them.
#include <cstdlib>

#include "client/rl/rl_3d.h"
#include "client/rl/rl_internal.h"
#include "client/rl/rl_math.h"

namespace {

int g_default_locs[RL_SHADER_LOCS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

}  // namespace

Shader rl_shader_default() { return Shader{0, g_default_locs}; }

unsigned int rlGetShaderIdDefault() { return 0; }

bool IsShaderValid(Shader shader) { return shader.id > 0 && shader.locs; }

void UnloadShader(Shader shader) {
    if (shader.locs == g_default_locs) return;
    if (shader.id && g_rl.ready && g_gl.DeleteProgram) g_gl.DeleteProgram(shader.id);
    std::free(shader.locs);
}

namespace {

// The stages that draw as the layer does, for a stage a caller leaves out.
const char *const k_vertex_default =
    "#version 120\n"
    "void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; gl_TexCoord[0] = gl_MultiTexCoord0; "
    "gl_FrontColor = gl_Color; }\n";
const char *const k_fragment_default =
    "#version 120\n"
    "uniform sampler2D texture0;\n"
    "void main() { gl_FragColor = texture2D(texture0, gl_TexCoord[0].xy) * gl_Color; }\n";

bool shaders_offered() {
    return g_rl.ready && g_gl.CreateShader && g_gl.ShaderSource && g_gl.CompileShader && g_gl.GetShaderiv &&
           g_gl.CreateProgram && g_gl.AttachShader && g_gl.LinkProgram && g_gl.GetProgramiv && g_gl.DeleteShader &&
           g_gl.DeleteProgram && g_gl.GetUniformLocation && g_gl.GetAttribLocation && g_gl.BindAttribLocation;
}

GLuint compile(GLenum kind, const char *code) {
    const GLuint s = g_gl.CreateShader(kind);
    g_gl.ShaderSource(s, 1, &code, nullptr);
    g_gl.CompileShader(s);
    GLint ok = 0;
    g_gl.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[512] = "";
        if (g_gl.GetShaderInfoLog) g_gl.GetShaderInfoLog(s, sizeof log, nullptr, log);
        TraceLog(LOG_WARNING, "a %s shader did not compile: %s", kind == GL_VERTEX_SHADER ? "vertex" : "fragment", log);
        g_gl.DeleteShader(s);
        return 0;
    }
    return s;
}

// Calls fn with the program in use, then goes back to the one the batch draws with.
template <typename F> void with_program(unsigned id, F fn) {
    if (!g_rl.ready || !g_gl.UseProgram || id == 0) return;
    rlDrawRenderBatchActive();
    g_gl.UseProgram(id);
    fn();
    g_gl.UseProgram(0);
    rl_program_forget();
}

}  // namespace

Shader LoadShaderFromMemory(const char *vsCode, const char *fsCode) {
    if (!shaders_offered()) return Shader{};
    const GLuint vs = compile(GL_VERTEX_SHADER, vsCode ? vsCode : k_vertex_default);
    const GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, fsCode ? fsCode : k_fragment_default) : 0;
    if (!vs || !fs) {
        if (vs) g_gl.DeleteShader(vs);
        return Shader{};
    }
    const GLuint p = g_gl.CreateProgram();
    g_gl.AttachShader(p, vs);
    g_gl.AttachShader(p, fs);
    // The position attribute shares slot 0 with the layer's vertices.
    g_gl.BindAttribLocation(p, 0, "vertexPosition");
    g_gl.LinkProgram(p);
    g_gl.DeleteShader(vs);
    g_gl.DeleteShader(fs);
    GLint ok = 0;
    g_gl.GetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[512] = "";
        if (g_gl.GetProgramInfoLog) g_gl.GetProgramInfoLog(p, sizeof log, nullptr, log);
        TraceLog(LOG_WARNING, "a shader program did not link: %s", log);
        g_gl.DeleteProgram(p);
        return Shader{};
    }
    auto *locs = static_cast<int *>(std::malloc(RL_SHADER_LOCS * sizeof(int)));
    if (!locs) {
        g_gl.DeleteProgram(p);
        return Shader{};
    }
    for (int i = 0; i < RL_SHADER_LOCS; i++) locs[i] = -1;
    locs[SHADER_LOC_VERTEX_POSITION] = g_gl.GetAttribLocation(p, "vertexPosition");
    locs[SHADER_LOC_VERTEX_TEXCOORD01] = g_gl.GetAttribLocation(p, "vertexTexCoord");
    locs[SHADER_LOC_VERTEX_COLOR] = g_gl.GetAttribLocation(p, "vertexColor");
    locs[SHADER_LOC_MATRIX_MVP] = g_gl.GetUniformLocation(p, "mvp");
    locs[SHADER_LOC_COLOR_DIFFUSE] = g_gl.GetUniformLocation(p, "colDiffuse");
    locs[SHADER_LOC_MAP_ALBEDO] = g_gl.GetUniformLocation(p, "texture0");
    return Shader{p, locs};
}

Shader LoadShader(const char *vsFileName, const char *fsFileName) {
    char *vs = vsFileName ? LoadFileText(vsFileName) : nullptr;
    char *fs = fsFileName ? LoadFileText(fsFileName) : nullptr;
    Shader s{};
    if ((!vsFileName || vs) && (!fsFileName || fs)) s = LoadShaderFromMemory(vs, fs);
    UnloadFileText(vs);
    UnloadFileText(fs);
    return s;
}

int GetShaderLocation(Shader shader, const char *uniformName) {
    if (!g_rl.ready || !shader.id || !uniformName || !g_gl.GetUniformLocation) return -1;
    return g_gl.GetUniformLocation(shader.id, uniformName);
}

int GetShaderLocationAttrib(Shader shader, const char *attribName) {
    if (!g_rl.ready || !shader.id || !attribName || !g_gl.GetAttribLocation) return -1;
    return g_gl.GetAttribLocation(shader.id, attribName);
}

void SetShaderValueMatrix(Shader shader, int locIndex, Matrix mat) {
    if (locIndex < 0 || !g_gl.UniformMatrix4fv) return;
    const float16 m = MatrixToFloatV(mat);
    with_program(shader.id, [&] { g_gl.UniformMatrix4fv(locIndex, 1, GL_FALSE, m.v); });
}

void SetShaderValueTexture(Shader shader, int locIndex, Texture2D texture) {
    if (locIndex < 0 || !g_gl.Uniform1iv || !g_gl.ActiveTexture) return;
    with_program(shader.id, [&] {
        const GLint unit = 1;
        g_gl.Uniform1iv(locIndex, 1, &unit);
        g_gl.ActiveTexture(GL_TEXTURE0 + 1);
        g_gl.BindTexture(GL_TEXTURE_2D, texture.id);
        g_gl.ActiveTexture(GL_TEXTURE0);
    });
}
