// The X server's errors about the client's own window (destroyed under it, as a window manager's
// or a tool's close does) end the run as a close would, instead of Xlib's default exit; other
// errors go to the handler that was there before. Kept apart from rl.h, whose names the X
// headers also use.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace {

XErrorHandler g_prev = nullptr;
unsigned long g_window = 0;
bool *g_closed = nullptr;
bool g_gone = false;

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
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return;
    g_window = info.info.x11.window;
    g_closed = closed;
    XErrorHandler prev = XSetErrorHandler(on_x_error);
    if (prev != on_x_error) g_prev = prev;
}

bool rl_x11_window_gone() { return g_gone; }
