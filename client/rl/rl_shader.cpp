// Shaders: the default one (the layer's own drawing, id 0) and freeing linked programs.
#include <cstdlib>

#include "client/rl/rl_3d.h"
#include "client/rl/rl_internal.h"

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
