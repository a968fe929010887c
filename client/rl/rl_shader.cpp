// Shaders: the default one (the layer's own drawing, id 0), GLSL programs built from text or
// files, their locations and values, and freeing them.
#include <cstdlib>
#include <string>
#include <vector>

#include "client/rl/rl_3d.h"
#include "client/rl/rl_internal.h"
#include "client/rl/rl_math.h"

namespace {

// Builds GLSL programs from text or files, looks up their locations and sets their uniform values
// through the function pointers of g_gl. Source text goes through the loop scan first, then each
// stage is compiled, the two are linked, and a table of locations is filled for the Shader handed
// back. That Shader owns its program and its table until UnloadShader; the default shader shares
// this static table instead. Values reach a program through with_program, which draws the waiting
// batch before it switches programs, so g_rl must be ready.
int g_default_locs[RL_SHADER_LOCS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

}  // namespace

// The table's address also marks the default shader: UnloadShader compares against it. The copies
// handed out share one table, so a write through locs shows in each of them.
Shader rl_shader_default() { return Shader{0, g_default_locs}; }

unsigned int rlGetShaderIdDefault() { return 0; }

// The default shader has id 0 and so counts as not valid here, the same answer as for the empty
// Shader of a failed load.
bool IsShaderValid(Shader shader) { return shader.id > 0 && shader.locs; }

void UnloadShader(Shader shader) {
    // The default table is static and was never allocated, so passing it to free would corrupt the
    // heap.
    if (shader.locs == g_default_locs) return;
    // The program goes only while g_rl is ready, but the table below is freed either way. The
    // caller's copy keeps the old id and pointer, so a Shader must be unloaded once only.
    if (shader.id && g_rl.ready && g_gl.DeleteProgram) g_gl.DeleteProgram(shader.id);
    std::free(shader.locs);
}

namespace {

// The stages that draw as the layer does, for a stage a caller leaves out.
const char *const k_vertex_default =
    "#version 120\n"
    "void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; gl_TexCoord[0] = gl_MultiTexCoord0; "
    "gl_FrontColor = gl_Color; }\n";
// A caller's vertex stage paired with this one has to write gl_TexCoord[0] and gl_FrontColor,
// since this stage reads both. texture0 starts at 0 after linking, which is texture unit 0.
const char *const k_fragment_default =
    "#version 120\n"
    "uniform sampler2D texture0;\n"
    "void main() { gl_FragColor = texture2D(texture0, gl_TexCoord[0].xy) * gl_Color; }\n";

// Tests the entry points in one place, so that compile and LoadShaderFromMemory call them without
// further tests. The info log functions are not among them and are tested where they are used.
bool shaders_offered() {
    return g_rl.ready && g_gl.CreateShader && g_gl.ShaderSource && g_gl.CompileShader && g_gl.GetShaderiv &&
           g_gl.CreateProgram && g_gl.AttachShader && g_gl.LinkProgram && g_gl.GetProgramiv && g_gl.DeleteShader &&
           g_gl.DeleteProgram && g_gl.GetUniformLocation && g_gl.GetAttribLocation && g_gl.BindAttribLocation;
}

// Returns 0 on failure, which GL never gives out as a shader's name. The source is passed without
// a length, so it must end with a zero byte.
GLuint compile(GLenum kind, const char *code) {
    const GLuint s = g_gl.CreateShader(kind);
    g_gl.ShaderSource(s, 1, &code, nullptr);
    g_gl.CompileShader(s);
    GLint ok = 0;
    g_gl.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // Starts as an empty string, so the warning below still prints when there is no function
        // to fetch the log.
        char log[512] = "";
        if (g_gl.GetShaderInfoLog) g_gl.GetShaderInfoLog(s, sizeof log, nullptr, log);
        TraceLog(LOG_WARNING, "a %s shader did not compile: %s", kind == GL_VERTEX_SHADER ? "vertex" : "fragment", log);
        // The failed shader is deleted here, so a result of 0 leaves the caller nothing to
        // release.
        g_gl.DeleteShader(s);
        return 0;
    }
    return s;
}

// Calls fn with the program in use, then goes back to the one the batch draws with.
template <typename F> void with_program(unsigned id, F fn) {
    // Id 0 has no program object to hold uniforms, so values set on the default shader are dropped
    // quietly.
    if (!g_rl.ready || !g_gl.UseProgram || id == 0) return;
    // Vertices already waiting were meant for the old uniform values; they have to be drawn before
    // fn changes any.
    rlDrawRenderBatchActive();
    g_gl.UseProgram(id);
    fn();
    g_gl.UseProgram(0);
    rl_program_forget();
}

}  // namespace

// A null stage is replaced by the layer's own, so a caller may give only a fragment stage. Each
// failure path frees what was created so far and returns an empty Shader.
Shader LoadShaderFromMemory(const char *vsCode, const char *fsCode) {
    if (!shaders_offered()) return Shader{};
    // Both texts are scanned before the driver gets either. Null passes the scan, as the default
    // stages have no loops.
    if (!rl_shader_loops_bounded(vsCode) || !rl_shader_loops_bounded(fsCode)) {
        TraceLog(LOG_WARNING, "a shader was refused: its loops must all be for loops with constant bounds "
                              "(at most %lld steps nested), so that it cannot stall the drawing",
                 RL_SHADER_LOOP_MAX);
        return Shader{};
    }
    const GLuint vs = compile(GL_VERTEX_SHADER, vsCode ? vsCode : k_vertex_default);
    // Skipped when the vertex stage failed, so that one broken load logs one compile error.
    const GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, fsCode ? fsCode : k_fragment_default) : 0;
    if (!vs || !fs) {
        // A live vs here means that fs failed, and compile has already deleted that one.
        if (vs) g_gl.DeleteShader(vs);
        return Shader{};
    }
    const GLuint p = g_gl.CreateProgram();
    g_gl.AttachShader(p, vs);
    g_gl.AttachShader(p, fs);
    // The position attribute shares slot 0 with the layer's vertices.
    g_gl.BindAttribLocation(p, 0, "vertexPosition");
    // Attribute slots take effect at the link, so the binding above must come before it.
    g_gl.LinkProgram(p);
    // GL only marks an attached shader for deletion and keeps it as long as the program does.
    // After this, deleting the program is enough on the paths below.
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
    // Allocated with malloc because UnloadShader gives it back with free.
    auto *locs = static_cast<int *>(std::malloc(RL_SHADER_LOCS * sizeof(int)));
    if (!locs) {
        g_gl.DeleteProgram(p);
        return Shader{};
    }
    // Entries not looked up below stay at -1, which the value setters ignore.
    for (int i = 0; i < RL_SHADER_LOCS; i++) locs[i] = -1;
    // GL answers -1 for a name the linked program does not use, so a missing attribute or uniform
    // looks the same as an entry never filled.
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
    // A null name means the default stage, but a named file that could not be read must not turn
    // into it. With no vertex name and an unreadable fragment file, the second half is false and s
    // stays empty.
    if ((!vsFileName || vs) && (!fsFileName || fs)) s = LoadShaderFromMemory(vs, fs);
    UnloadFileText(vs);
    UnloadFileText(fs);
    return s;
}

// Returns -1 for a name that is not there, which can be handed on to the setters unchecked since
// they return on negative locations.
int GetShaderLocation(Shader shader, const char *uniformName) {
    if (!g_rl.ready || !shader.id || !uniformName || !g_gl.GetUniformLocation) return -1;
    return g_gl.GetUniformLocation(shader.id, uniformName);
}

// Attributes are numbered apart from uniforms, so this result must not be given to SetShaderValue.
int GetShaderLocationAttrib(Shader shader, const char *attribName) {
    if (!g_rl.ready || !shader.id || !attribName || !g_gl.GetAttribLocation) return -1;
    return g_gl.GetAttribLocation(shader.id, attribName);
}

void SetShaderValueMatrix(Shader shader, int locIndex, Matrix mat) {
    if (locIndex < 0 || !g_gl.UniformMatrix4fv) return;
    // Uploaded without transposing, so the floats must already stand in GL's column order.
    const float16 m = MatrixToFloatV(mat);
    with_program(shader.id, [&] { g_gl.UniformMatrix4fv(locIndex, 1, GL_FALSE, m.v); });
}

void SetShaderValueTexture(Shader shader, int locIndex, Texture2D texture) {
    if (locIndex < 0 || !g_gl.Uniform1iv || !g_gl.ActiveTexture) return;
    with_program(shader.id, [&] {
        // A sampler uniform holds the number of a texture unit, not a texture's id. Unit 1 leaves
        // unit 0 to the texture that texture0 samples.
        const GLint unit = 1;
        g_gl.Uniform1iv(locIndex, 1, &unit);
        g_gl.ActiveTexture(GL_TEXTURE0 + 1);
        g_gl.BindTexture(GL_TEXTURE_2D, texture.id);
        // Unit 0 is made active again, since later texture binds act on whichever unit is active.
        g_gl.ActiveTexture(GL_TEXTURE0);
    });
}

namespace {

// Uploads count values of a uniform type (raylib's numbering: float, vec2..vec4, int, ivec2..4,
// uint, uvec2..4, sampler2d) to the location of the program in use.
void upload(int loc, const void *value, int type, int count) {
    // Three views of one pointer; only the one that fits type is read. count is in whole vectors,
    // so two values of vec3 read six floats.
    const auto *f = static_cast<const GLfloat *>(value);
    const auto *i = static_cast<const GLint *>(value);
    const auto *u = static_cast<const GLuint *>(value);
    switch (type) {
    case SHADER_UNIFORM_FLOAT: if (g_gl.Uniform1fv) g_gl.Uniform1fv(loc, count, f); break;
    case SHADER_UNIFORM_VEC2: if (g_gl.Uniform2fv) g_gl.Uniform2fv(loc, count, f); break;
    case SHADER_UNIFORM_VEC3: if (g_gl.Uniform3fv) g_gl.Uniform3fv(loc, count, f); break;
    case SHADER_UNIFORM_VEC4: if (g_gl.Uniform4fv) g_gl.Uniform4fv(loc, count, f); break;
    case SHADER_UNIFORM_INT: case SHADER_UNIFORM_SAMPLER2D: if (g_gl.Uniform1iv) g_gl.Uniform1iv(loc, count, i); break;
    case SHADER_UNIFORM_IVEC2: if (g_gl.Uniform2iv) g_gl.Uniform2iv(loc, count, i); break;
    case SHADER_UNIFORM_IVEC3: if (g_gl.Uniform3iv) g_gl.Uniform3iv(loc, count, i); break;
    case SHADER_UNIFORM_IVEC4: if (g_gl.Uniform4iv) g_gl.Uniform4iv(loc, count, i); break;
    // The unsigned calls came with OpenGL 3.0 and may be absent on an older context; the value is
    // then left unset.
    case SHADER_UNIFORM_UINT: if (g_gl.Uniform1uiv) g_gl.Uniform1uiv(loc, count, u); break;
    case SHADER_UNIFORM_UIVEC2: if (g_gl.Uniform2uiv) g_gl.Uniform2uiv(loc, count, u); break;
    case SHADER_UNIFORM_UIVEC3: if (g_gl.Uniform3uiv) g_gl.Uniform3uiv(loc, count, u); break;
    case SHADER_UNIFORM_UIVEC4: if (g_gl.Uniform4uiv) g_gl.Uniform4uiv(loc, count, u); break;
    default: break;
    }
}

// Plain ranges rather than isalnum keep this free of the locale. The closing zero byte is no
// match, so loops over it stop at the end of the text.
bool ident_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// The whole words and single marks of GLSL text, comments left out. Preprocessor lines are read
// like the rest, so a macro cannot hide a loop keyword from the scan.
std::vector<std::string> words_of(const char *code) {
    // Operators come out one mark at a time: "i<=4;" gives i, <, =, 4 and ;. for_bound joins them
    // again where it needs to.
    std::vector<std::string> out;
    const char *p = code;
    while (*p) {
        if (p[0] == '/' && p[1] == '/') {
            while (*p && *p != '\n') p++;
        } else if (p[0] == '/' && p[1] == '*') {
            p += 2;
            while (*p && !(p[0] == '*' && p[1] == '/')) p++;
            // A comment left open stops at the zero byte, and skipping two more characters there
            // would run past the text.
            if (*p) p += 2;
        } else if (ident_char(*p)) {
            // A dot belongs to the word only when the word began with a digit: 1.5 stays whole,
            // while v.x becomes three words.
            const char *s = p;
            while (ident_char(*p) || (*p == '.' && s[0] >= '0' && s[0] <= '9')) p++;
            out.emplace_back(s, size_t(p - s));
        } else {
            if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') out.emplace_back(1, *p);
            p++;
        }
    }
    return out;
}

// The bound of "for (int i = A; i < B; i++)" with whole-number constants, or -1.
long long for_bound(const std::vector<std::string> &w, size_t at, size_t *body) {
    // for ( T name = A ; name OP B ; name ++ | ++ name | name += 1 ) ...
    auto is_num = [](const std::string &s) {
        if (s.empty()) return false;
        for (char c : s)
            if (c < '0' || c > '9') return false;
        // At most nine digits, so the value fits an int and the bound arithmetic cannot overflow.
        // Suffixes, hexadecimal and names already failed the digit test.
        return s.size() < 10;
    };
    size_t k = at + 1;
    // The shortest header, "(i=0;i<4;i++)", is 13 words. The longest start up to the second
    // semicolon, "(int i=-0;i<=4;", is 12, so the reads until there stay inside the list; the step
    // tests its own range.
    if (k + 12 >= w.size() || w[k] != "(") return -1;
    k++;
    // A float counter fails: "float" would be taken as the name, and the next word is not "=".
    if (w[k] == "int" || w[k] == "uint") k++;
    const std::string name = w[k++];
    if (w[k++] != "=") return -1;
    bool neg = false;
    if (w[k] == "-") neg = true, k++;
    if (!is_num(w[k])) return -1;
    const long long a = (neg ? -1 : 1) * std::atoll(w[k++].c_str());
    if (w[k++] != ";" || w[k++] != name) return -1;
    std::string op = w[k++];
    if ((op == "<" || op == ">") && w[k] == "=") op += "=", k++;
    if (op != "<" && op != "<=") return -1;
    if (!is_num(w[k])) return -1;
    // Turns <= into an exclusive end: from 0 with i <= 4, b becomes 5 and the loop counts 5 steps.
    const long long b = std::atoll(w[k++].c_str()) + (op == "<=" ? 1 : 0);
    if (w[k++] != ";") return -1;
    // Matches the words i + + or + + i and nothing else. The k += 3 moves past them and is never
    // zero, so it does not change the test.
    const bool step = (k + 2 < w.size() && w[k] == name && w[k + 1] == "+" && w[k + 2] == "+" && (k += 3)) ||
                      (k + 2 < w.size() && w[k] == "+" && w[k + 1] == "+" && w[k + 2] == name && (k += 3));
    if (!step || k >= w.size() || w[k] != ")") return -1;
    *body = k + 1;
    // An empty range such as "i = 5; i < 3" gives 0, kept apart from -1 for a header it cannot
    // read.
    return b > a ? b - a : 0;
}

}  // namespace

// Walks the words once with a stack of open loops, multiplying the bounds of nested ones. A loop
// of 10 inside one of 20 counts 200, while two loops side by side do not multiply.
bool rl_shader_loops_bounded(const char *code) {
    if (!code) return true;
    const std::vector<std::string> w = words_of(code);
    // The product of the bounds of the loops open at each point, kept per brace depth.
    struct open_loop {
        // The brace depth at the for keyword, before its body opens.
        int depth;
        // The steps of this loop times those of the loops around it.
        long long product;
        bool braced;
    };
    std::vector<open_loop> loops;
    int depth = 0;
    long long product = 1;
    for (size_t i = 0; i < w.size(); i++) {
        // These carry no count that could be read from the text, so their mere presence refuses
        // the shader.
        if (w[i] == "while" || w[i] == "do" || w[i] == "goto") return false;
        // Token pasting could build a keyword the scan never sees.
        if (w[i] == "#" && i + 1 < w.size() && w[i + 1] == "#") return false;
        if (w[i] == "for") {
            size_t body = 0;
            const long long n = for_bound(w, i, &body);
            if (n < 0) return false;
            // A loop of no steps counts as 1; a 0 would wipe out the factor of the loops around
            // it.
            product *= n > 0 ? n : 1;
            if (product > RL_SHADER_LOOP_MAX) return false;
            const bool braced = body < w.size() && w[body] == "{";
            loops.push_back(open_loop{depth, product, braced});
            // Goes on from the header's closing parenthesis, and i++ then lands on the body.
            // Reading the header's own semicolons would end a loop without braces too early.
            i = body - 1;
            continue;
        }
        // The depth changes before the end test, so at a loop's closing brace it is back at the
        // value stored when the loop began.
        if (w[i] == "{") depth++;
        if (w[i] == "}") depth--;
        // A loop ends at its closing brace, or (without braces) at the end of its one statement.
        while (!loops.empty() && ((loops.back().braced && w[i] == "}" && depth == loops.back().depth) ||
                                  (!loops.back().braced && (w[i] == ";" || w[i] == "}") && depth <= loops.back().depth))) {
            // One mark can end several loops: in "for (...) for (...) x;" the semicolon pops both.
            loops.pop_back();
            product = loops.empty() ? 1 : loops.back().product;
        }
    }
    return true;
}

void SetShaderValueV(Shader shader, int locIndex, const void *value, int uniformType, int count) {
    if (locIndex < 0 || !value || count < 1) return;
    // GL copies the values during the call, so the caller's buffer may be a temporary.
    with_program(shader.id, [&] { upload(locIndex, value, uniformType, count); });
}

void SetShaderValue(Shader shader, int locIndex, const void *value, int uniformType) {
    SetShaderValueV(shader, locIndex, value, uniformType, 1);
}
