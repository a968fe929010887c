// What the layer's files share: the window, the GL functions looked up at InitWindow and the
// batch's entry points. Not for callers outside client/rl. UI thread only.
#pragma once

#include <SDL.h>
#include <SDL_opengl.h>

#include "client/rl/rl.h"

// The GL functions the layer calls, looked up by name when the window opens.
struct rl_gl_fns {
    void(APIENTRY *Viewport)(GLint, GLint, GLsizei, GLsizei);
    void(APIENTRY *Clear)(GLbitfield);
    void(APIENTRY *ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat);
    void(APIENTRY *Enable)(GLenum);
    void(APIENTRY *Disable)(GLenum);
    void(APIENTRY *Scissor)(GLint, GLint, GLsizei, GLsizei);
    void(APIENTRY *BlendFunc)(GLenum, GLenum);
    void(APIENTRY *BlendFuncSeparate)(GLenum, GLenum, GLenum, GLenum);
    void(APIENTRY *BlendEquation)(GLenum);
    void(APIENTRY *BlendEquationSeparate)(GLenum, GLenum);
    void(APIENTRY *GenTextures)(GLsizei, GLuint *);
    void(APIENTRY *DeleteTextures)(GLsizei, const GLuint *);
    void(APIENTRY *BindTexture)(GLenum, GLuint);
    void(APIENTRY *TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void *);
    void(APIENTRY *TexSubImage2D)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void *);
    void(APIENTRY *TexParameteri)(GLenum, GLenum, GLint);
    void(APIENTRY *GetTexImage)(GLenum, GLint, GLenum, GLenum, void *);
    void(APIENTRY *PixelStorei)(GLenum, GLint);
    void(APIENTRY *ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void *);
    void(APIENTRY *GetIntegerv)(GLenum, GLint *);
    GLenum(APIENTRY *GetError)();
    void(APIENTRY *MatrixMode)(GLenum);
    void(APIENTRY *LoadIdentity)();
    void(APIENTRY *LoadMatrixf)(const GLfloat *);
    void(APIENTRY *EnableClientState)(GLenum);
    void(APIENTRY *VertexPointer)(GLint, GLenum, GLsizei, const void *);
    void(APIENTRY *ColorPointer)(GLint, GLenum, GLsizei, const void *);
    void(APIENTRY *TexCoordPointer)(GLint, GLenum, GLsizei, const void *);
    void(APIENTRY *DrawArrays)(GLenum, GLint, GLsizei);
    void(APIENTRY *ShadeModel)(GLenum);
    void(APIENTRY *TexEnvi)(GLenum, GLenum, GLint);
    void(APIENTRY *GenFramebuffers)(GLsizei, GLuint *);
    void(APIENTRY *DeleteFramebuffers)(GLsizei, const GLuint *);
    void(APIENTRY *BindFramebuffer)(GLenum, GLuint);
    void(APIENTRY *FramebufferTexture2D)(GLenum, GLenum, GLenum, GLuint, GLint);
    GLenum(APIENTRY *CheckFramebufferStatus)(GLenum);
    void(APIENTRY *Finish)();
    GLboolean(APIENTRY *IsTexture)(GLuint);
    void(APIENTRY *DepthFunc)(GLenum);
    void(APIENTRY *DepthMask)(GLboolean);
    void(APIENTRY *ClearDepth)(GLdouble);
    void(APIENTRY *LineWidth)(GLfloat);
    void(APIENTRY *PointSize)(GLfloat);
    // Optional: null when the driver lacks them (no depth for render textures, no mipmaps, no
    // shaders); the layer does without.
    void(APIENTRY *GenRenderbuffers)(GLsizei, GLuint *);
    void(APIENTRY *DeleteRenderbuffers)(GLsizei, const GLuint *);
    void(APIENTRY *BindRenderbuffer)(GLenum, GLuint);
    void(APIENTRY *RenderbufferStorage)(GLenum, GLenum, GLsizei, GLsizei);
    void(APIENTRY *FramebufferRenderbuffer)(GLenum, GLenum, GLenum, GLuint);
    void(APIENTRY *GenerateMipmap)(GLenum);
    GLuint(APIENTRY *CreateShader)(GLenum);
    void(APIENTRY *ShaderSource)(GLuint, GLsizei, const GLchar *const *, const GLint *);
    void(APIENTRY *CompileShader)(GLuint);
    void(APIENTRY *GetShaderiv)(GLuint, GLenum, GLint *);
    void(APIENTRY *GetShaderInfoLog)(GLuint, GLsizei, GLsizei *, GLchar *);
    void(APIENTRY *DeleteShader)(GLuint);
    GLuint(APIENTRY *CreateProgram)();
    void(APIENTRY *AttachShader)(GLuint, GLuint);
    void(APIENTRY *BindAttribLocation)(GLuint, GLuint, const GLchar *);
    void(APIENTRY *LinkProgram)(GLuint);
    void(APIENTRY *GetProgramiv)(GLuint, GLenum, GLint *);
    void(APIENTRY *GetProgramInfoLog)(GLuint, GLsizei, GLsizei *, GLchar *);
    void(APIENTRY *DeleteProgram)(GLuint);
    void(APIENTRY *UseProgram)(GLuint);
    GLint(APIENTRY *GetUniformLocation)(GLuint, const GLchar *);
    GLint(APIENTRY *GetAttribLocation)(GLuint, const GLchar *);
    void(APIENTRY *Uniform1fv)(GLint, GLsizei, const GLfloat *);
    void(APIENTRY *Uniform2fv)(GLint, GLsizei, const GLfloat *);
    void(APIENTRY *Uniform3fv)(GLint, GLsizei, const GLfloat *);
    void(APIENTRY *Uniform4fv)(GLint, GLsizei, const GLfloat *);
    void(APIENTRY *Uniform1iv)(GLint, GLsizei, const GLint *);
    void(APIENTRY *Uniform2iv)(GLint, GLsizei, const GLint *);
    void(APIENTRY *Uniform3iv)(GLint, GLsizei, const GLint *);
    void(APIENTRY *Uniform4iv)(GLint, GLsizei, const GLint *);
    void(APIENTRY *Uniform1uiv)(GLint, GLsizei, const GLuint *);
    void(APIENTRY *Uniform2uiv)(GLint, GLsizei, const GLuint *);
    void(APIENTRY *Uniform3uiv)(GLint, GLsizei, const GLuint *);
    void(APIENTRY *Uniform4uiv)(GLint, GLsizei, const GLuint *);
    void(APIENTRY *UniformMatrix4fv)(GLint, GLsizei, GLboolean, const GLfloat *);
    void(APIENTRY *ActiveTexture)(GLenum);
    // Looked up with the others but not needed for drawing: null when the driver lacks it (the
    // window-picture cache then turns itself off).
    void(APIENTRY *CopyTexSubImage2D)(GLenum, GLint, GLint, GLint, GLint, GLint, GLsizei, GLsizei);
    // The kept screen's copies (null: no screen is kept).
    void(APIENTRY *BlitFramebuffer)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum);
};

struct rl_window {
    SDL_Window *win = nullptr;
    SDL_GLContext gl = nullptr;
    bool ready = false;
    unsigned flags = 0;  // SetConfigFlags for the next InitWindow
};

extern rl_window g_rl;
extern rl_gl_fns g_gl;

// Batch: set up after the context exists; flush at every state change.
bool rl_batch_init();
void rl_batch_shutdown();
void rl_batch_flush();
// n points of lines (two a line) or triangles (three a triangle) of one colour and no texture,
// into the batch at once: the same vertices, in the same order, as n calls of rlVertex2f between
// rlBegin(mode) and rlEnd would give. mode is RL_LINES or RL_TRIANGLES.
void rl_vertices_2d(int mode, const Vector2 *points, int n, Color color);
// The lines of a strip of n points (n - 1 lines, two vertices each), the same vertices in the
// same order as rl_vertices_2d(RL_LINES) of the points taken in pairs, each point placed once.
void rl_line_strip_2d(const Vector2 *points, int n, Color color);
// The program GL draws with was changed behind the batch: the next flush sets its own again.
void rl_program_forget();
// The program the batch draws with now (BeginShaderMode's, 0 for the layer's own drawing), and
// switching it (flushing what was drawn before).
unsigned rl_program_current();
void rl_program_use(unsigned id);
// Starts drawing into a target of w x h pixels (the window or a render texture): viewport,
// projection with y down, identity modelview, no scissor.
void rl_target_begin(int w, int h);
// Marks that a frame began, so the next input poll starts the next frame's edges.
void rl_input_frame_begun();
// After the swap in EndDrawing: frame time, pacing, then the next frame's events.
void rl_frame_end_timing();
// Resets the input state (window opened or closed).
void rl_input_reset();
// Frames drawn in parts are drawn whole until this many seconds from now have passed (0: the next).
void rl_parts_whole_for(double seconds);
// Built-in font and glyph helpers, freed at CloseWindow.
void rl_text_shutdown();
// True when the texture samples with a smoothing filter (not point sampling).
bool rl_texture_smooth(unsigned id);
// The window's drawable size in pixels.
void rl_render_size(int *w, int *h);
// The X side (rl_x11.cpp, apart for the X headers' names). No X error ends the process: one
// naming our own X window as gone (destroyed under us) sets the flag, the others are noted. A
// part of the back buffer (x, y from its bottom-left) shown in the window without a swap, the
// back buffer left as it is: false where GLX's sub-buffer copy is not offered, and then nothing
// is shown.
void rl_x11_watch(SDL_Window *w, bool *closed);
bool rl_x11_window_gone();
// Asks the X server whether the window is still there (a round trip): false once it is gone.
bool rl_x11_window_there();
// Whether the X server refused a picture shown since the last call (a part outside the window,
// made smaller meanwhile): the frame that hears of it is shown whole.
bool rl_x11_put_refused();
bool rl_x11_can_show_part();
bool rl_x11_show_part(int x, int y, int width, int height);
