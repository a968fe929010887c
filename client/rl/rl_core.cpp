// The window, time, input, clipboard, cursors and dropped files of the layer, on SDL2.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "client/rl/rl_internal.h"

rl_window g_rl;
rl_gl_fns g_gl;

// No X error ends the process: one naming our own X window as gone (destroyed under us) sets
// the flag (rl_x11.cpp, apart for the X headers' names).
void rl_x11_watch(SDL_Window *w, bool *closed);
bool rl_x11_window_gone();
// The X server's times and places (the pointer in the window) of button events: noted as SDL
// queues them (on before the window is made, off at close), and taken as each button event is
// read; false, nothing set, for one that did not come from the X server's button event.
void rl_x11_times_on();
void rl_x11_times_off();
bool rl_x11_button_facts(const SDL_MouseButtonEvent &b, uint32_t *ms, int *x, int *y);

namespace {

// ---- input state of the frame ----
struct input_state {
    bool key_down[RL_KEY_COUNT];
    bool key_pressed[RL_KEY_COUNT];
    bool key_released[RL_KEY_COUNT];
    bool key_repeat[RL_KEY_COUNT];
    int key_queue[32];
    int key_queue_n, key_queue_read;
    int char_queue[32];
    int char_queue_n, char_queue_read;
    bool button_down[8];
    bool button_pressed[8];
    bool button_released[8];
    // The window system's times of this frame's press and release of each button, where it gave one.
    bool press_timed[8], release_timed[8];
    uint32_t press_ms[8], release_ms[8];
    Vector2 mouse, mouse_prev;
    Vector2 wheel;
    bool cursor_on_screen;
    bool frame_begun;  // a frame began since the last poll: the next poll starts new edges
    bool release_read; // a button's release was read: later pointer events wait for the next frame
    bool press_read;   // a button's press was read: the pointer's later movement and a modifier's
                       // press wait for the next frame
    bool text_read;    // typed text was read: a modifier's later press waits for the next frame
    bool key_read;     // a key not a modifier was pressed: a modifier's press or release and a
                       // button's press wait for the next frame
    bool key_untyped;  // a key not a modifier was pressed and typed no text: typed text waits for
                       // the next frame
    rl_frame_events ev;
    bool should_close;
    bool resized;
};
input_state g_in;

uint64_t g_t0 = 0;
double g_frame_prev = 0, g_frame_time = 0;
int g_target_fps = 0;
bool g_event_waiting = false;
int g_fps_frames = 0;
double g_fps_t0 = 0;
int g_fps = 0;

SDL_Cursor *g_cursors[11] = {};
bool g_cursor_hidden = false;
int g_cursor_shape = 0;

char *g_clip = nullptr;
FilePathList g_drops{};

double now_s() { return double(SDL_GetPerformanceCounter() - g_t0) / double(SDL_GetPerformanceFrequency()); }

// The layer's key number of a physical key (0 when it has none).
int key_of(SDL_Scancode sc) {
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return KEY_A + (sc - SDL_SCANCODE_A);
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return KEY_ONE + (sc - SDL_SCANCODE_1);
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return KEY_F1 + (sc - SDL_SCANCODE_F1);
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return KEY_KP_1 + (sc - SDL_SCANCODE_KP_1);
    static const struct {
        SDL_Scancode sc;
        int key;
    } k_keys[] = {
        {SDL_SCANCODE_0, KEY_ZERO},
        {SDL_SCANCODE_APOSTROPHE, KEY_APOSTROPHE},
        {SDL_SCANCODE_COMMA, KEY_COMMA},
        {SDL_SCANCODE_MINUS, KEY_MINUS},
        {SDL_SCANCODE_PERIOD, KEY_PERIOD},
        {SDL_SCANCODE_SLASH, KEY_SLASH},
        {SDL_SCANCODE_SEMICOLON, KEY_SEMICOLON},
        {SDL_SCANCODE_EQUALS, KEY_EQUAL},
        {SDL_SCANCODE_LEFTBRACKET, KEY_LEFT_BRACKET},
        {SDL_SCANCODE_BACKSLASH, KEY_BACKSLASH},
        {SDL_SCANCODE_RIGHTBRACKET, KEY_RIGHT_BRACKET},
        {SDL_SCANCODE_GRAVE, KEY_GRAVE},
        {SDL_SCANCODE_SPACE, KEY_SPACE},
        {SDL_SCANCODE_ESCAPE, KEY_ESCAPE},
        {SDL_SCANCODE_RETURN, KEY_ENTER},
        {SDL_SCANCODE_TAB, KEY_TAB},
        {SDL_SCANCODE_BACKSPACE, KEY_BACKSPACE},
        {SDL_SCANCODE_INSERT, KEY_INSERT},
        {SDL_SCANCODE_DELETE, KEY_DELETE},
        {SDL_SCANCODE_RIGHT, KEY_RIGHT},
        {SDL_SCANCODE_LEFT, KEY_LEFT},
        {SDL_SCANCODE_DOWN, KEY_DOWN},
        {SDL_SCANCODE_UP, KEY_UP},
        {SDL_SCANCODE_PAGEUP, KEY_PAGE_UP},
        {SDL_SCANCODE_PAGEDOWN, KEY_PAGE_DOWN},
        {SDL_SCANCODE_HOME, KEY_HOME},
        {SDL_SCANCODE_END, KEY_END},
        {SDL_SCANCODE_CAPSLOCK, KEY_CAPS_LOCK},
        {SDL_SCANCODE_SCROLLLOCK, KEY_SCROLL_LOCK},
        {SDL_SCANCODE_NUMLOCKCLEAR, KEY_NUM_LOCK},
        {SDL_SCANCODE_PRINTSCREEN, KEY_PRINT_SCREEN},
        {SDL_SCANCODE_PAUSE, KEY_PAUSE},
        {SDL_SCANCODE_LSHIFT, KEY_LEFT_SHIFT},
        {SDL_SCANCODE_LCTRL, KEY_LEFT_CONTROL},
        {SDL_SCANCODE_LALT, KEY_LEFT_ALT},
        {SDL_SCANCODE_LGUI, KEY_LEFT_SUPER},
        {SDL_SCANCODE_RSHIFT, KEY_RIGHT_SHIFT},
        {SDL_SCANCODE_RCTRL, KEY_RIGHT_CONTROL},
        {SDL_SCANCODE_RALT, KEY_RIGHT_ALT},
        {SDL_SCANCODE_RGUI, KEY_RIGHT_SUPER},
        {SDL_SCANCODE_APPLICATION, KEY_KB_MENU},
        {SDL_SCANCODE_KP_0, KEY_KP_0},
        {SDL_SCANCODE_KP_PERIOD, KEY_KP_DECIMAL},
        {SDL_SCANCODE_KP_DIVIDE, KEY_KP_DIVIDE},
        {SDL_SCANCODE_KP_MULTIPLY, KEY_KP_MULTIPLY},
        {SDL_SCANCODE_KP_MINUS, KEY_KP_SUBTRACT},
        {SDL_SCANCODE_KP_PLUS, KEY_KP_ADD},
        {SDL_SCANCODE_KP_ENTER, KEY_KP_ENTER},
        {SDL_SCANCODE_KP_EQUALS, KEY_KP_EQUAL},
    };
    for (const auto &k : k_keys)
        if (k.sc == sc) return k.key;
    return 0;
}

bool modifier_key(SDL_Scancode sc) {
    switch (sc) {
        case SDL_SCANCODE_LSHIFT:
        case SDL_SCANCODE_RSHIFT:
        case SDL_SCANCODE_LCTRL:
        case SDL_SCANCODE_RCTRL:
        case SDL_SCANCODE_LALT:
        case SDL_SCANCODE_RALT:
        case SDL_SCANCODE_LGUI:
        case SDL_SCANCODE_RGUI: return true;
        default: return false;
    }
}

int button_of(Uint8 b) {
    switch (b) {
        case SDL_BUTTON_LEFT: return MOUSE_BUTTON_LEFT;
        case SDL_BUTTON_RIGHT: return MOUSE_BUTTON_RIGHT;
        case SDL_BUTTON_MIDDLE: return MOUSE_BUTTON_MIDDLE;
        case SDL_BUTTON_X1: return MOUSE_BUTTON_SIDE;
        case SDL_BUTTON_X2: return MOUSE_BUTTON_EXTRA;
        default: return -1;
    }
}

void queue_push(int *q, int *n, int v) {
    if (*n < 32) q[(*n)++] = v;
}

void start_frame_edges() {
    std::memset(g_in.key_pressed, 0, sizeof g_in.key_pressed);
    std::memset(g_in.key_released, 0, sizeof g_in.key_released);
    std::memset(g_in.key_repeat, 0, sizeof g_in.key_repeat);
    std::memset(g_in.button_pressed, 0, sizeof g_in.button_pressed);
    std::memset(g_in.button_released, 0, sizeof g_in.button_released);
    std::memset(g_in.press_timed, 0, sizeof g_in.press_timed);
    std::memset(g_in.release_timed, 0, sizeof g_in.release_timed);
    g_in.key_queue_n = g_in.key_queue_read = 0;
    g_in.char_queue_n = g_in.char_queue_read = 0;
    g_in.wheel = {0, 0};
    g_in.mouse_prev = g_in.mouse;
    g_in.resized = false;
    g_in.ev = rl_frame_events{};
}

void drop_add(const char *path) {
    if (!path) return;
    if (g_drops.count == g_drops.capacity) {
        const unsigned cap = g_drops.capacity ? g_drops.capacity * 2 : 8;
        char **p = static_cast<char **>(std::realloc(g_drops.paths, cap * sizeof(char *)));
        if (!p) return;
        g_drops.paths = p;
        g_drops.capacity = cap;
    }
    g_drops.paths[g_drops.count++] = strdup(path);
}

// The pointer in the window after the window moved to (x, y) on the screen.
void pointer_after_move(int x, int y) {
    int gx = 0, gy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    const Vector2 now{float(gx - x), float(gy - y)};
    if (now.x == g_in.mouse.x && now.y == g_in.mouse.y) return;
    g_in.mouse = now;
    g_in.ev.input = g_in.ev.motion = true;
}

void handle_event(const SDL_Event &ev) {
    switch (ev.type) {
        case SDL_QUIT: g_in.should_close = true; break;
        case SDL_WINDOWEVENT:
            if (ev.window.event == SDL_WINDOWEVENT_CLOSE) g_in.should_close = true;
            if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) g_in.resized = g_in.ev.resized = g_in.ev.input = true;
            // Uncovered, or of another size: what the window shows is the window system's now, not
            // the last frame. The driver's buffers may follow a new size a frame before or after
            // this event says it, so frames stay whole for a moment after it.
            if (ev.window.event == SDL_WINDOWEVENT_EXPOSED) rl_parts_whole_for(0);
            if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) rl_parts_whole_for(0.5);
            if (ev.window.event == SDL_WINDOWEVENT_ENTER) g_in.cursor_on_screen = true;
            // Moved (by the window system, a tool, a fit to the screen) under a pointer that
            // stayed still: no motion tells where the pointer now is in it.
            if (ev.window.event == SDL_WINDOWEVENT_MOVED)
                pointer_after_move(ev.window.data1, ev.window.data2);
            if (ev.window.event == SDL_WINDOWEVENT_LEAVE) g_in.cursor_on_screen = false;
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            g_in.ev.input = g_in.ev.press = true;
            const int k = key_of(ev.key.keysym.scancode);
            if (k <= 0 || k >= RL_KEY_COUNT) break;
            if (ev.type == SDL_KEYDOWN) {
                if (ev.key.repeat) {
                    g_in.key_repeat[k] = true;
                } else {
                    g_in.key_pressed[k] = true;
                    queue_push(g_in.key_queue, &g_in.key_queue_n, k);
                }
                g_in.key_down[k] = true;
            } else {
                g_in.key_released[k] = true;
                g_in.key_down[k] = false;
            }
            break;
        }
        case SDL_TEXTINPUT: {
            g_in.ev.input = g_in.ev.press = true;
            const char *p = ev.text.text;
            while (*p) {
                int n = 0;
                const int cp = GetCodepointNext(p, &n);
                queue_push(g_in.char_queue, &g_in.char_queue_n, cp);
                p += n > 0 ? n : 1;
            }
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            g_in.ev.input = g_in.ev.press = true;
            const int b = button_of(ev.button.button);
            // SDL places a press where the pointer last moved in the window; the X server's place
            // holds when the window moved under a still pointer since.
            uint32_t ms = 0;
            int bx = ev.button.x, by = ev.button.y;
            const bool timed = rl_x11_button_facts(ev.button, &ms, &bx, &by);
            g_in.mouse = {float(bx), float(by)};
            if (b < 0) break;
            if (ev.type == SDL_MOUSEBUTTONDOWN) {
                g_in.button_pressed[b] = true;
                g_in.button_down[b] = true;
                g_in.press_timed[b] = timed;
                g_in.press_ms[b] = ms;
            } else {
                g_in.button_released[b] = true;
                g_in.button_down[b] = false;
                g_in.release_timed[b] = timed;
                g_in.release_ms[b] = ms;
            }
            break;
        }
        case SDL_MOUSEMOTION:
            g_in.ev.input = g_in.ev.motion = true;
            if (ev.motion.state != 0) g_in.ev.held = true;
            g_in.mouse = {float(ev.motion.x), float(ev.motion.y)};
            g_in.cursor_on_screen = true;
            break;
        case SDL_MOUSEWHEEL: {
            g_in.ev.input = g_in.ev.wheel = true;
            float dx = ev.wheel.preciseX, dy = ev.wheel.preciseY;
            if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) dx = -dx, dy = -dy;
            g_in.wheel.x += dx;
            g_in.wheel.y += dy;
            break;
        }
        case SDL_DROPFILE:
            drop_add(ev.drop.file);
            SDL_free(ev.drop.file);
            break;
        default: break;
    }
}

bool load_gl() {
    struct entry {
        const char *name;
        void **slot;
    };
#define RL_GL(n) {"gl" #n, reinterpret_cast<void **>(&g_gl.n)}
    const entry k_fns[] = {
        RL_GL(Viewport), RL_GL(Clear), RL_GL(ClearColor), RL_GL(Enable), RL_GL(Disable), RL_GL(Scissor),
        RL_GL(BlendFunc), RL_GL(BlendFuncSeparate), RL_GL(BlendEquation), RL_GL(BlendEquationSeparate),
        RL_GL(GenTextures), RL_GL(DeleteTextures), RL_GL(BindTexture), RL_GL(TexImage2D), RL_GL(TexSubImage2D),
        RL_GL(TexParameteri), RL_GL(GetTexImage), RL_GL(PixelStorei), RL_GL(ReadPixels), RL_GL(GetIntegerv),
        RL_GL(GetError), RL_GL(MatrixMode), RL_GL(LoadIdentity), RL_GL(LoadMatrixf), RL_GL(EnableClientState),
        RL_GL(VertexPointer), RL_GL(ColorPointer), RL_GL(TexCoordPointer), RL_GL(DrawArrays), RL_GL(ShadeModel), RL_GL(TexEnvi),
        RL_GL(GenFramebuffers), RL_GL(DeleteFramebuffers), RL_GL(BindFramebuffer), RL_GL(FramebufferTexture2D),
        RL_GL(CheckFramebufferStatus), RL_GL(Finish), RL_GL(IsTexture), RL_GL(DepthFunc), RL_GL(DepthMask),
        RL_GL(ClearDepth), RL_GL(LineWidth), RL_GL(PointSize),
    };
    const entry k_optional[] = {
        RL_GL(CopyTexSubImage2D), RL_GL(BlitFramebuffer),
        RL_GL(GenRenderbuffers), RL_GL(DeleteRenderbuffers), RL_GL(BindRenderbuffer), RL_GL(RenderbufferStorage),
        RL_GL(FramebufferRenderbuffer), RL_GL(GenerateMipmap), RL_GL(CreateShader), RL_GL(ShaderSource),
        RL_GL(CompileShader), RL_GL(GetShaderiv), RL_GL(GetShaderInfoLog), RL_GL(DeleteShader), RL_GL(CreateProgram),
        RL_GL(AttachShader), RL_GL(BindAttribLocation), RL_GL(LinkProgram), RL_GL(GetProgramiv),
        RL_GL(GetProgramInfoLog), RL_GL(DeleteProgram), RL_GL(UseProgram), RL_GL(GetUniformLocation),
        RL_GL(GetAttribLocation), RL_GL(Uniform1fv), RL_GL(Uniform2fv), RL_GL(Uniform3fv), RL_GL(Uniform4fv),
        RL_GL(Uniform1iv), RL_GL(Uniform2iv), RL_GL(Uniform3iv), RL_GL(Uniform4iv), RL_GL(Uniform1uiv),
        RL_GL(Uniform2uiv), RL_GL(Uniform3uiv), RL_GL(Uniform4uiv), RL_GL(UniformMatrix4fv), RL_GL(ActiveTexture),
    };
#undef RL_GL
    for (const entry &e : k_fns) {
        *e.slot = SDL_GL_GetProcAddress(e.name);
        if (!*e.slot) {
            std::fprintf(stderr, "[rl] the OpenGL driver does not offer %s; no drawing is possible.\n", e.name);
            return false;
        }
    }
    for (const entry &e : k_optional) *e.slot = SDL_GL_GetProcAddress(e.name);
    return true;
}

}  // namespace

void rl_input_frame_begun() { g_in.frame_begun = true; }

void rl_input_reset() {
    std::memset(&g_in, 0, sizeof g_in);
    g_in.cursor_on_screen = true;
}

void rl_render_size(int *w, int *h) {
    *w = *h = 0;
    if (g_rl.win) SDL_GL_GetDrawableSize(g_rl.win, w, h);
}

// ---- window ----

void SetConfigFlags(unsigned int flags) { g_rl.flags = flags; }

void InitWindow(int width, int height, const char *title) {
    if (g_rl.ready) return;
    g_t0 = SDL_GetPerformanceCounter();
    SDL_SetHint(SDL_HINT_VIDEO_HIGHDPI_DISABLED, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
        return;
    }
    rl_x11_times_on();
    // With no display to reach (DISPLAY unset, its server not listening), SDL falls back to a
    // driver that draws into memory: the client would run on with a window nobody can see. Only
    // a driver asked for by name (SDL_VIDEODRIVER) may be one of those.
    const char *driver = SDL_GetCurrentVideoDriver();
    const char *asked = SDL_getenv("SDL_VIDEODRIVER");
    if (driver && (!asked || !*asked) && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        const char *display = SDL_getenv("DISPLAY");
        std::fprintf(stderr, "SDL: no display answered (DISPLAY '%s'); only the '%s' driver, which shows nothing, started.\n",
                     display ? display : "", driver);
        rl_x11_times_off();
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return;
    }
    Uint32 wf = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
    if (g_rl.flags & FLAG_WINDOW_RESIZABLE) wf |= SDL_WINDOW_RESIZABLE;
    if (g_rl.flags & FLAG_WINDOW_HIDDEN) wf |= SDL_WINDOW_HIDDEN;
    if (g_rl.flags & FLAG_WINDOW_UNDECORATED) wf |= SDL_WINDOW_BORDERLESS;
    if (g_rl.flags & FLAG_WINDOW_MAXIMIZED) wf |= SDL_WINDOW_MAXIMIZED;
    if (g_rl.flags & FLAG_WINDOW_MINIMIZED) wf |= SDL_WINDOW_MINIMIZED;
    if (g_rl.flags & FLAG_FULLSCREEN_MODE) wf |= SDL_WINDOW_FULLSCREEN;
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    g_rl.win = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, wf);
    g_rl.gl = g_rl.win ? SDL_GL_CreateContext(g_rl.win) : nullptr;
    if (!g_rl.gl) {
        std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
        if (g_rl.win) SDL_DestroyWindow(g_rl.win);
        g_rl.win = nullptr;
        rl_x11_times_off();
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return;
    }
    SDL_GL_SetSwapInterval((g_rl.flags & FLAG_VSYNC_HINT) ? 1 : 0);
    rl_x11_watch(g_rl.win, &g_in.should_close);
    if (!load_gl() || !rl_batch_init()) {
        SDL_GL_DeleteContext(g_rl.gl);
        SDL_DestroyWindow(g_rl.win);
        g_rl.gl = nullptr;
        g_rl.win = nullptr;
        rl_x11_times_off();
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return;
    }
    rl_input_reset();
    SDL_StartTextInput();
    g_rl.ready = true;
    g_frame_prev = now_s();
    g_fps_t0 = g_frame_prev;
}

void CloseWindow() {
    if (!g_rl.ready) return;
    rl_text_shutdown();
    rl_batch_shutdown();
    for (SDL_Cursor *&c : g_cursors)
        if (c) SDL_FreeCursor(c), c = nullptr;
    const bool gone = rl_x11_window_gone();
    SDL_GL_DeleteContext(g_rl.gl);
    if (!gone) SDL_DestroyWindow(g_rl.win);
    g_rl = rl_window{};
    std::free(g_clip);
    g_clip = nullptr;
    UnloadDroppedFiles(g_drops);
    g_drops = {};
    rl_x11_times_off();
    rl_input_reset();
    // With the X window destroyed under us, the video system's shutdown would flush requests
    // about it whose errors reach Xlib's default handler (which ends the process); the
    // process ends soon anyway.
    if (!gone) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

bool IsWindowReady() { return g_rl.ready; }
bool WindowShouldClose() { return g_in.should_close; }
bool rl_close_take() {
    if (!g_in.should_close) return false;
    if (!rl_x11_window_gone()) g_in.should_close = false;
    return true;
}
bool rl_window_gone() { return rl_x11_window_gone(); }


static Uint32 win_flags() { return g_rl.win ? SDL_GetWindowFlags(g_rl.win) : 0; }
bool IsWindowHidden() { return (win_flags() & SDL_WINDOW_HIDDEN) != 0; }
bool IsWindowMinimized() { return (win_flags() & SDL_WINDOW_MINIMIZED) != 0; }
bool IsWindowMaximized() { return (win_flags() & SDL_WINDOW_MAXIMIZED) != 0; }
bool IsWindowFocused() { return (win_flags() & SDL_WINDOW_INPUT_FOCUS) != 0; }
bool IsWindowResized() { return g_in.resized; }

bool IsWindowState(unsigned int flag) {
    const Uint32 f = win_flags();
    switch (flag) {
        case FLAG_WINDOW_HIDDEN: return f & SDL_WINDOW_HIDDEN;
        case FLAG_WINDOW_MINIMIZED: return f & SDL_WINDOW_MINIMIZED;
        case FLAG_WINDOW_MAXIMIZED: return f & SDL_WINDOW_MAXIMIZED;
        case FLAG_WINDOW_RESIZABLE: return f & SDL_WINDOW_RESIZABLE;
        case FLAG_WINDOW_UNDECORATED: return f & SDL_WINDOW_BORDERLESS;
        case FLAG_FULLSCREEN_MODE: return f & SDL_WINDOW_FULLSCREEN;
        case FLAG_WINDOW_UNFOCUSED: return !(f & SDL_WINDOW_INPUT_FOCUS);
        default: return (g_rl.flags & flag) == flag;
    }
}

void SetWindowState(unsigned int flags) {
    if (!g_rl.win) return;
    if (flags & FLAG_WINDOW_RESIZABLE) SDL_SetWindowResizable(g_rl.win, SDL_TRUE);
    if (flags & FLAG_WINDOW_HIDDEN) SDL_HideWindow(g_rl.win);
    if (flags & FLAG_WINDOW_MAXIMIZED) SDL_MaximizeWindow(g_rl.win);
    if (flags & FLAG_WINDOW_MINIMIZED) SDL_MinimizeWindow(g_rl.win);
    if (flags & FLAG_WINDOW_UNDECORATED) SDL_SetWindowBordered(g_rl.win, SDL_FALSE);
    if (flags & FLAG_VSYNC_HINT) SDL_GL_SetSwapInterval(1);
    g_rl.flags |= flags;
}

void ClearWindowState(unsigned int flags) {
    if (!g_rl.win) return;
    if (flags & FLAG_WINDOW_RESIZABLE) SDL_SetWindowResizable(g_rl.win, SDL_FALSE);
    if (flags & FLAG_WINDOW_HIDDEN) SDL_ShowWindow(g_rl.win);
    if (flags & (FLAG_WINDOW_MAXIMIZED | FLAG_WINDOW_MINIMIZED)) SDL_RestoreWindow(g_rl.win);
    if (flags & FLAG_WINDOW_UNDECORATED) SDL_SetWindowBordered(g_rl.win, SDL_TRUE);
    if (flags & FLAG_VSYNC_HINT) SDL_GL_SetSwapInterval(0);
    g_rl.flags &= ~flags;
}

void MaximizeWindow() {
    if (g_rl.win) SDL_MaximizeWindow(g_rl.win);
}
void MinimizeWindow() {
    if (g_rl.win) SDL_MinimizeWindow(g_rl.win);
}
void RestoreWindow() {
    if (g_rl.win) SDL_RestoreWindow(g_rl.win);
}
void SetWindowTitle(const char *title) {
    if (g_rl.win) SDL_SetWindowTitle(g_rl.win, title ? title : "");
}
void SetWindowPosition(int x, int y) {
    if (g_rl.win) SDL_SetWindowPosition(g_rl.win, x, y);
}
void SetWindowSize(int width, int height) {
    if (g_rl.win) SDL_SetWindowSize(g_rl.win, width, height);
}
void SetWindowMinSize(int width, int height) {
    if (g_rl.win) SDL_SetWindowMinimumSize(g_rl.win, width, height);
}
void SetWindowFocused() {
    if (g_rl.win) SDL_RaiseWindow(g_rl.win);
}

void SetWindowIcon(Image image) {
    if (!g_rl.win || !image.data || image.format != PIXELFORMAT_UNCOMPRESSED_R8G8B8A8) return;
    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormatFrom(image.data, image.width, image.height, 32, image.width * 4,
                                                        SDL_PIXELFORMAT_RGBA32);
    if (!s) return;
    SDL_SetWindowIcon(g_rl.win, s);
    SDL_FreeSurface(s);
}

void *GetWindowHandle() { return g_rl.win; }

int GetScreenWidth() {
    int w = 0, h = 0;
    if (g_rl.win) SDL_GetWindowSize(g_rl.win, &w, &h);
    return w;
}
int GetScreenHeight() {
    int w = 0, h = 0;
    if (g_rl.win) SDL_GetWindowSize(g_rl.win, &w, &h);
    return h;
}
int GetRenderWidth() {
    int w, h;
    rl_render_size(&w, &h);
    return w;
}
int GetRenderHeight() {
    int w, h;
    rl_render_size(&w, &h);
    return h;
}

Vector2 GetWindowPosition() {
    int x = 0, y = 0;
    if (g_rl.win) SDL_GetWindowPosition(g_rl.win, &x, &y);
    return {float(x), float(y)};
}

Vector2 GetWindowScaleDPI() {
    const int sw = GetScreenWidth(), sh = GetScreenHeight();
    if (sw <= 0 || sh <= 0) return {1, 1};
    return {float(GetRenderWidth()) / float(sw), float(GetRenderHeight()) / float(sh)};
}

int GetCurrentMonitor() {
    const int d = g_rl.win ? SDL_GetWindowDisplayIndex(g_rl.win) : 0;
    return d < 0 ? 0 : d;
}
int GetMonitorCount() {
    const int n = SDL_GetNumVideoDisplays();
    return n < 0 ? 0 : n;
}
Vector2 GetMonitorPosition(int monitor) {
    SDL_Rect r{0, 0, 0, 0};
    SDL_GetDisplayBounds(monitor, &r);
    return {float(r.x), float(r.y)};
}
int GetMonitorWidth(int monitor) {
    SDL_Rect r{0, 0, 0, 0};
    SDL_GetDisplayBounds(monitor, &r);
    return r.w;
}
int GetMonitorHeight(int monitor) {
    SDL_Rect r{0, 0, 0, 0};
    SDL_GetDisplayBounds(monitor, &r);
    return r.h;
}
int GetMonitorRefreshRate(int monitor) {
    SDL_DisplayMode m;
    if (SDL_GetCurrentDisplayMode(monitor, &m) != 0) return 0;
    return m.refresh_rate;
}
const char *GetMonitorName(int monitor) {
    const char *n = SDL_GetDisplayName(monitor);
    return n ? n : "";
}

namespace {

// Millimetres of pixels at the monitor's DPI on one axis (0 when it is unknown).
int monitor_mm(int monitor, bool width) {
    SDL_Rect r{0, 0, 0, 0};
    float d = 0, h = 0, v = 0;
    if (SDL_GetDisplayBounds(monitor, &r) != 0 || SDL_GetDisplayDPI(monitor, &d, &h, &v) != 0) return 0;
    const float dpi = width ? h : v;
    return dpi > 0 ? int(float(width ? r.w : r.h) / dpi * 25.4f) : 0;
}

}  // namespace

int GetMonitorPhysicalWidth(int monitor) { return monitor_mm(monitor, true); }
int GetMonitorPhysicalHeight(int monitor) { return monitor_mm(monitor, false); }

bool IsWindowFullscreen() { return (win_flags() & SDL_WINDOW_FULLSCREEN) != 0; }

// ---- time and events ----

double GetTime() { return now_s(); }
float GetFrameTime() { return float(g_frame_time); }
int GetFPS() { return g_fps; }
void SetTargetFPS(int fps) { g_target_fps = fps > 0 ? fps : 0; }

void PollInputEvents() {
    if (g_in.frame_begun) {
        start_frame_edges();
        g_in.frame_begun = false;
        g_in.release_read = false;
        g_in.press_read = false;
        g_in.text_read = false;
        g_in.key_read = false;
        g_in.key_untyped = false;
    }
    // After a button's release the pointer's later events wait for the next frame, so the frame
    // sees the release where it happened (a quick click and move away on a slow frame must still
    // hit the button it released on); keys and the wheel are read on. After a button's press the
    // pointer's movement waits for the next frame, so the frame sees the press where it was made (a
    // title pressed and dragged away on a slow frame is still a drag of that title). Likewise after a key's press
    // a modifier's release waits for the next frame, so the frame sees Ctrl+A as Ctrl+A however
    // quickly the modifier was let go (after a button's press too: Shift+click stays Shift+click),
    // and so does a button's press, so what was typed goes to the
    // field that had the focus and not to the one the click then focuses. A field applies a frame's
    // text before its keys, and a key's press is one edge a frame: so typed text after a key that
    // typed none (BackSpace, an arrow) waits for the next frame, with the press of the key that
    // types it, and so does a second press of a key already pressed in this frame. A modifier
    // pressed after typed text waits too: a field takes no text while Ctrl is held, so the last
    // letters typed before Ctrl+S on a slow frame would otherwise be lost. So does a modifier
    // pressed after any key's press or a button's press, since a frame reads its keys and clicks
    // with the modifiers held at its end: Tab let go before Shift or Ctrl is pressed for what comes
    // next stays a plain Tab (not Shift+Tab back, nor Ctrl+Tab, which moves no focus), and a click
    // a plain click. A modifier after a release alone is read on: Ctrl+Tab at a drag's end
    // switches in that frame. And the other way round, typed text (with the press of the key that
    // types it) after a button's press or release waits for the next frame, so what is typed just
    // after a click goes to what the click focused; keys that type nothing (Ctrl+Tab, Escape) are
    // read on.
    SDL_PumpEvents();
    SDL_Event evs[2];
    int n;
    while ((n = SDL_PeepEvents(evs, 2, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT)) >= 1) {
        const SDL_Event &ev = evs[0];
        const bool pointer =
            ev.type == SDL_MOUSEMOTION || ev.type == SDL_MOUSEBUTTONDOWN || ev.type == SDL_MOUSEBUTTONUP;
        if (pointer && g_in.release_read) break;
        if (ev.type == SDL_MOUSEMOTION && g_in.press_read) break;
        const bool key = ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP;
        const bool modifier = key && modifier_key(ev.key.keysym.scancode);
        if (g_in.key_read && ((ev.type == SDL_KEYUP && modifier) || ev.type == SDL_MOUSEBUTTONDOWN)) break;
        if (g_in.press_read && ev.type == SDL_KEYUP && modifier) break;
        if ((g_in.text_read || g_in.key_read || g_in.press_read) && ev.type == SDL_KEYDOWN && modifier) break;
        const bool press = ev.type == SDL_KEYDOWN && !ev.key.repeat && !modifier;
        // A key's text follows its press at once.
        const bool types = press && n == 2 && evs[1].type == SDL_TEXTINPUT;
        if (g_in.key_untyped && (ev.type == SDL_TEXTINPUT || types)) break;
        if ((g_in.press_read || g_in.release_read) && (ev.type == SDL_TEXTINPUT || types)) break;
        const int k = press ? key_of(ev.key.keysym.scancode) : 0;
        if (k > 0 && k < RL_KEY_COUNT && g_in.key_pressed[k]) break;
        SDL_Event got;
        if (SDL_PeepEvents(&got, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) != 1) break;
        handle_event(got);
        if (got.type == SDL_MOUSEBUTTONUP) g_in.release_read = true;
        if (got.type == SDL_MOUSEBUTTONDOWN) g_in.press_read = true;
        if (got.type == SDL_TEXTINPUT) g_in.text_read = true;
        if (press) g_in.key_read = true;
        if (press && !types) g_in.key_untyped = true;
    }
}

void WaitEvents(int timeout_ms) {
    if (timeout_ms < 0)
        SDL_WaitEvent(nullptr);
    else
        SDL_WaitEventTimeout(nullptr, timeout_ms);
}

void WaitTime(double seconds) {
    if (seconds > 0) SDL_Delay(Uint32(seconds * 1000.0));
}

void EnableEventWaiting() { g_event_waiting = true; }
void DisableEventWaiting() { g_event_waiting = false; }

void SwapScreenBuffer() {
    if (g_rl.win) SDL_GL_SwapWindow(g_rl.win);
}

// Called by EndDrawing after the swap: frame time, pacing, then the next frame's events.
void rl_frame_end_timing() {
    if (g_event_waiting) {
        SDL_WaitEvent(nullptr);
    } else if (g_target_fps > 0) {
        const double want = g_frame_prev + 1.0 / g_target_fps, t = now_s();
        if (want > t) WaitTime(want - t);
    }
    const double t = now_s();
    g_frame_time = t - g_frame_prev;
    g_frame_prev = t;
    g_fps_frames++;
    if (t - g_fps_t0 >= 1.0) {
        g_fps = int(g_fps_frames / (t - g_fps_t0) + 0.5);
        g_fps_frames = 0;
        g_fps_t0 = t;
    }
    PollInputEvents();
}

// ---- keyboard ----

rl_frame_events rl_frame_events_get() { return g_in.ev; }

static bool key_ok(int key) { return key > 0 && key < RL_KEY_COUNT; }
bool IsKeyPressed(int key) { return key_ok(key) && g_in.key_pressed[key]; }
bool IsKeyPressedRepeat(int key) { return key_ok(key) && g_in.key_repeat[key]; }
bool IsKeyDown(int key) { return key_ok(key) && g_in.key_down[key]; }
bool IsKeyReleased(int key) { return key_ok(key) && g_in.key_released[key]; }
bool IsKeyUp(int key) { return !IsKeyDown(key); }

int GetKeyPressed() {
    if (g_in.key_queue_read >= g_in.key_queue_n) return 0;
    return g_in.key_queue[g_in.key_queue_read++];
}

int GetCharPressed() {
    if (g_in.char_queue_read >= g_in.char_queue_n) return 0;
    return g_in.char_queue[g_in.char_queue_read++];
}

void SetExitKey(int) {}

const char *GetKeyName(int key) {
    // Keys that type one character are named by it (letters in lower case).
    static char name[2];
    if (key >= KEY_A && key <= KEY_Z) name[0] = char('a' + (key - KEY_A));
    else if ((key >= KEY_ZERO && key <= KEY_NINE) || key == KEY_APOSTROPHE || key == KEY_COMMA || key == KEY_MINUS ||
             key == KEY_PERIOD || key == KEY_SLASH || key == KEY_SEMICOLON || key == KEY_EQUAL ||
             key == KEY_LEFT_BRACKET || key == KEY_BACKSLASH || key == KEY_RIGHT_BRACKET || key == KEY_GRAVE)
        name[0] = char(key);
    else
        return nullptr;
    name[1] = 0;
    return name;
}

bool IsGamepadAvailable(int) { return false; }
const char *GetGamepadName(int) { return nullptr; }
int GetGamepadAxisCount(int) { return 0; }

namespace {

uint64_t g_random = 0;

// xorshift64*: seeded once from the clock unless SetRandomSeed came first.
uint64_t next_random() {
    if (g_random == 0) g_random = SDL_GetPerformanceCounter() | 1;
    g_random ^= g_random >> 12;
    g_random ^= g_random << 25;
    g_random ^= g_random >> 27;
    return g_random * 2685821657736338717ull;
}

}  // namespace

void SetRandomSeed(unsigned int seed) { g_random = (uint64_t(seed) << 1) | 1; }

int GetRandomValue(int min, int max) {
    if (min > max) std::swap(min, max);
    const uint64_t span = uint64_t(int64_t(max) - int64_t(min)) + 1;
    return int(int64_t(min) + int64_t(next_random() % span));
}

// ---- mouse ----

static bool button_ok(int b) { return b >= 0 && b < 8; }
bool IsMouseButtonPressed(int button) { return button_ok(button) && g_in.button_pressed[button]; }
bool IsMouseButtonDown(int button) { return button_ok(button) && g_in.button_down[button]; }
bool IsMouseButtonReleased(int button) { return button_ok(button) && g_in.button_released[button]; }
bool IsMouseButtonUp(int button) { return !IsMouseButtonDown(button); }
bool rl_button_time(int button, bool release, uint32_t *ms) {
    if (!button_ok(button) || !(release ? g_in.release_timed : g_in.press_timed)[button]) return false;
    *ms = (release ? g_in.release_ms : g_in.press_ms)[button];
    return true;
}
int GetMouseX() { return int(g_in.mouse.x); }
int GetMouseY() { return int(g_in.mouse.y); }
Vector2 GetMousePosition() { return g_in.mouse; }
Vector2 GetMouseDelta() { return {g_in.mouse.x - g_in.mouse_prev.x, g_in.mouse.y - g_in.mouse_prev.y}; }

void SetMousePosition(int x, int y) {
    if (g_rl.win) SDL_WarpMouseInWindow(g_rl.win, x, y);
    g_in.mouse = {float(x), float(y)};
}

float GetMouseWheelMove() {
    return (g_in.wheel.x > 0 ? g_in.wheel.x : -g_in.wheel.x) > (g_in.wheel.y > 0 ? g_in.wheel.y : -g_in.wheel.y)
               ? g_in.wheel.x
               : g_in.wheel.y;
}
Vector2 GetMouseWheelMoveV() { return g_in.wheel; }

void SetMouseCursor(int cursor) {
    static const SDL_SystemCursor k_sys[11] = {
        SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_IBEAM,     SDL_SYSTEM_CURSOR_CROSSHAIR,
        SDL_SYSTEM_CURSOR_HAND,     SDL_SYSTEM_CURSOR_SIZEWE,   SDL_SYSTEM_CURSOR_SIZENS,    SDL_SYSTEM_CURSOR_SIZENWSE,
        SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZEALL,  SDL_SYSTEM_CURSOR_NO,
    };
    if (cursor < 0 || cursor > 10 || !g_rl.ready) return;
    g_cursor_shape = cursor;
    if (!g_cursors[cursor]) g_cursors[cursor] = SDL_CreateSystemCursor(k_sys[cursor]);
    if (g_cursors[cursor]) SDL_SetCursor(g_cursors[cursor]);
}

void ShowCursor() {
    SDL_ShowCursor(SDL_ENABLE);
    g_cursor_hidden = false;
}
void HideCursor() {
    SDL_ShowCursor(SDL_DISABLE);
    g_cursor_hidden = true;
}
bool IsCursorHidden() { return g_cursor_hidden; }
int GetMouseCursor() { return g_cursor_shape; }
bool IsCursorOnScreen() { return g_in.cursor_on_screen; }

// ---- touch: the pointer is the only touch point while a button is down ----

int GetTouchPointCount() { return g_in.button_down[MOUSE_BUTTON_LEFT] ? 1 : 0; }
Vector2 GetTouchPosition(int index) { return index == 0 ? g_in.mouse : Vector2{-1, -1}; }
int GetTouchX() { return int(g_in.mouse.x); }
int GetTouchY() { return int(g_in.mouse.y); }
int GetTouchPointId(int index) { return index == 0 ? 0 : -1; }

// ---- clipboard and drops ----

const char *GetClipboardText() {
    char *t = SDL_GetClipboardText();
    std::free(g_clip);
    g_clip = strdup(t ? t : "");
    if (t) SDL_free(t);
    return g_clip ? g_clip : "";
}

void SetClipboardText(const char *text) { SDL_SetClipboardText(text ? text : ""); }

bool IsFileDropped() { return g_drops.count > 0; }

FilePathList LoadDroppedFiles() {
    const FilePathList out = g_drops;
    g_drops = {};
    return out;
}

void UnloadDroppedFiles(FilePathList files) {
    for (unsigned i = 0; i < files.count; i++) std::free(files.paths[i]);
    std::free(files.paths);
}

