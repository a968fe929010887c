// The X server's errors about the client's own window (destroyed under it, as a window manager's
// or a tool's close does) end the run as a close would, instead of Xlib's default exit; other
// errors go to the handler that was there before. And a part of the back buffer shown in the
// window without a swap, where GLX offers its sub-buffer copy. Kept apart from rl.h, whose names
// the X headers also use.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstring>

namespace {

XErrorHandler g_prev = nullptr;
unsigned long g_window = 0;
bool *g_closed = nullptr;
bool g_gone = false;

// GLX's calls for showing a part, looked up by name once a window: null where the context is not
// GLX's (EGL, Wayland) or its driver does not list GLX_MESA_copy_sub_buffer.
using current_display_fn = Display *(*)();
using current_drawable_fn = unsigned long (*)();
using extensions_fn = const char *(*)(Display *, int);
using copy_sub_fn = void (*)(Display *, unsigned long, int, int, int, int);
struct part_calls {
    bool looked = false;
    Display *dpy = nullptr;
    current_drawable_fn drawable = nullptr;
    copy_sub_fn copy = nullptr;
};
part_calls g_part;

// The name as a whole word of the space-separated list.
bool listed(const char *list, const char *name) {
    const size_t n = std::strlen(name);
    for (const char *p = list; (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) return true;
    return false;
}

void part_look_up() {
    g_part.looked = true;
    auto display = reinterpret_cast<current_display_fn>(SDL_GL_GetProcAddress("glXGetCurrentDisplay"));
    auto drawable = reinterpret_cast<current_drawable_fn>(SDL_GL_GetProcAddress("glXGetCurrentDrawable"));
    auto extensions = reinterpret_cast<extensions_fn>(SDL_GL_GetProcAddress("glXQueryExtensionsString"));
    auto copy = reinterpret_cast<copy_sub_fn>(SDL_GL_GetProcAddress("glXCopySubBufferMESA"));
    Display *dpy = display ? display() : nullptr;
    if (!dpy || !drawable || !drawable() || !extensions || !copy) return;
    const char *list = extensions(dpy, DefaultScreen(dpy));
    if (!list || !listed(list, "GLX_MESA_copy_sub_buffer")) return;
    g_part = part_calls{.looked = true, .dpy = dpy, .drawable = drawable, .copy = copy};
}

int on_x_error(Display *d, XErrorEvent *e) {
    if (g_window != 0 && e->resourceid == g_window) {
        if (g_closed) *g_closed = true;
        g_gone = true;
        return 0;
    }
    return g_prev ? g_prev(d, e) : 0;
}

}  // namespace

void rl_x11_watch(SDL_Window *w, bool *closed) {
    g_part = part_calls{};  // a new window's context is looked at afresh
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return;
    g_window = info.info.x11.window;
    g_closed = closed;
    XErrorHandler prev = XSetErrorHandler(on_x_error);
    if (prev != on_x_error) g_prev = prev;
}

bool rl_x11_window_gone() { return g_gone; }

bool rl_x11_can_show_part() {
    if (!g_part.looked) part_look_up();
    return g_part.copy != nullptr;
}

bool rl_x11_show_part(int x, int y, int width, int height) {
    if (!rl_x11_can_show_part()) return false;
    // The copy flushes the drawing before it.
    g_part.copy(g_part.dpy, g_part.drawable(), x, y, width, height);
    return true;
}
