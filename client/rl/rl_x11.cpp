// The X11 side of the layer, kept apart from rl.h, whose names the X headers also use:
// - the X server's errors never end the run as Xlib's default handler would: the client's own
//   window named as gone (destroyed under it, as a window manager's or a tool's close does) ends
//   it as a close would; a picture the software driver put in the window refused as larger than
//   the window (made smaller by another program after the frame began, before this one heard of
//   it) is noted, and the next frame is shown whole; any other error (a window of another program
//   gone before the answer to it, a request the server could not meet) is noted on standard
//   error and the client goes on, as the request simply did nothing;
// - the connection to the X server lost (the server ended) ends the run in order: Xlib's own
//   end is exit(), whose destructors abort on a thread still running; here the program's last
//   words run, one line says why, and the process ends with status 1;
// - a part of the back buffer shown in the window without a swap, where GLX offers its
//   sub-buffer copy;
// - the X server's time and place of each button press and release. SDL stamps its events when
//   it reads them, so a slow frame would make two quick presses look far apart; and it places a
//   press where the pointer last moved in the window, which is not where it is once the window
//   moved under a still pointer. The X event that becomes an SDL button event is handed over
//   first (as a window-system message), and its time and place are kept with the SDL event it
//   becomes.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

unsigned long g_window = 0;
Display *g_display = nullptr;
bool *g_closed = nullptr;
bool g_gone = false;
void (*g_last)() = nullptr;
// The MIT-SHM extension's request code (0: not offered) and its PutImage, by which the software
// driver shows a frame or a part of one; a refused one since the last look.
int g_shm_major = 0;
constexpr int k_shm_put_image = 3;
bool g_put_refused = false, g_put_told = false;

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
// The X button event now being turned into SDL events (valid until the next X event).
struct x_button {
    bool valid;
    bool press;
    Uint8 sdl_button;
    uint32_t ms;
    int x, y;  // the pointer in the window
};
x_button g_x{};

// Each button event SDL queued, in queue order, with the X server's time and place where it came
// from an X button event.
struct stamp {
    Uint32 sdl_ms;
    Uint32 type;
    Uint8 button;
    bool has;
    uint32_t ms;
    int x, y;
};
constexpr int k_stamps = 32;
stamp g_stamps[k_stamps];
int g_first = 0, g_count = 0;

// The errors other than those two noted so far, by request and error code: each kind once, so
// an error repeated every frame does not fill the log.
struct error_kind {
    unsigned char request, code;
};
constexpr int k_kinds_noted = 16;
error_kind g_noted[k_kinds_noted];
int g_noted_n = 0;

void note_error(Display *d, const XErrorEvent *e) {
    for (int i = 0; i < g_noted_n; i++)
        if (g_noted[i].request == e->request_code && g_noted[i].code == e->error_code) return;
    if (g_noted_n == k_kinds_noted) return;
    g_noted[g_noted_n++] = error_kind{e->request_code, e->error_code};
    // Both texts come from Xlib's own tables, without a request to the server.
    char what[128] = "", request[16];
    XGetErrorText(d, e->error_code, what, sizeof what);
    std::snprintf(request, sizeof request, "%u", unsigned(e->request_code));
    char name[64] = "";
    XGetErrorDatabaseText(d, "XRequest", request, request, name, sizeof name);
    std::fprintf(
        stderr,
        "[rl] the X server refused a request (%s, request %s %u.%u, resource 0x%lx); it did nothing and the "
        "client goes on.%s\n",
        what, name, unsigned(e->request_code), unsigned(e->minor_code), e->resourceid,
        g_noted_n == k_kinds_noted ? " Further kinds of X errors are not noted." : "");
}

int on_x_error(Display *d, XErrorEvent *e) {
    // Only a window that is no longer there ends the run; any other refusal about it (a focus
    // asked while it is not shown) is an error like the rest.
    if (g_window != 0 && e->resourceid == g_window &&
        (e->error_code == BadWindow || e->error_code == BadDrawable)) {
        if (g_closed) *g_closed = true;
        g_gone = true;
        return 0;
    }
    // The driver sizes its picture by the window at a frame's first drawing, the frame's part by
    // the size last heard of: a window made smaller in between refuses a part outside it. Only
    // that part is not shown.
    if (g_shm_major != 0 && e->request_code == g_shm_major && e->minor_code == k_shm_put_image &&
        e->error_code == BadValue) {
        g_put_refused = true;
        if (!g_put_told)
            std::fprintf(stderr, "[rl] a frame's part lay outside the window, which had just been made smaller; the "
                                 "next frame is shown whole.\n");
        g_put_told = true;
        return 0;
    }
    note_error(d, e);
    return 0;
}

// Xlib calls this once the connection is lost and ends the process if it returns: it never does.
int on_x_io_error(Display *) {
    static bool ending = false;  // the last words touching X again would come back here
    if (!ending) {
        ending = true;
        if (g_last) g_last();
    }
    std::fflush(nullptr);
    static const char line[] = "zevra-client: the X display is gone (its server ended or the connection broke); "
                               "the client ends.\n";
    if (write(STDERR_FILENO, line, sizeof line - 1) < 0) {}
    _exit(1);
}

// SDL's number of an X button (4 to 7 are the wheel's); 0 for none.
Uint8 sdl_button_of(unsigned x) {
    if (x >= 1 && x <= 3) return Uint8(x);
    if (x == 8 || x == 9) return Uint8(x - 4);
    return 0;
}

// Runs as SDL queues each event: window-system messages are read here and not queued; a button
// event is noted with the time of the X event it came from.
int on_event(void *, SDL_Event *e) {
    if (e->type == SDL_SYSWMEVENT) {
        g_x = x_button{};
        const SDL_SysWMmsg *m = e->syswm.msg;
        if (m && m->subsystem == SDL_SYSWM_X11) {
            const XEvent &x = m->msg.x11.event;
            if (x.type == ButtonPress || x.type == ButtonRelease)
                g_x = x_button{.valid = true,
                               .press = x.type == ButtonPress,
                               .sdl_button = sdl_button_of(x.xbutton.button),
                               .ms = uint32_t(x.xbutton.time),
                               .x = x.xbutton.x,
                               .y = x.xbutton.y};
        }
        return 0;
    }
    if (e->type == SDL_MOUSEBUTTONDOWN || e->type == SDL_MOUSEBUTTONUP) {
        const bool press = e->type == SDL_MOUSEBUTTONDOWN;
        const bool has = g_x.valid && g_x.press == press && g_x.sdl_button == e->button.button;
        if (g_count == k_stamps) g_first = (g_first + 1) % k_stamps, g_count--;
        g_stamps[(g_first + g_count++) % k_stamps] = stamp{.sdl_ms = e->button.timestamp,
                                                           .type = e->type,
                                                           .button = e->button.button,
                                                           .has = has,
                                                           .ms = g_x.ms,
                                                           .x = g_x.x,
                                                           .y = g_x.y};
        g_x.valid = false;  // an X button event becomes one SDL event at most
    }
    return 1;
}

}  // namespace

void rl_x11_watch(SDL_Window *w, bool *closed) {
    g_part = part_calls{};  // a new window's context is looked at afresh
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return;
    g_window = info.info.x11.window;
    g_display = info.info.x11.display;
    g_closed = closed;
    int first_event = 0, first_error = 0;
    if (!XQueryExtension(g_display, "MIT-SHM", &g_shm_major, &first_event, &first_error)) g_shm_major = 0;
    g_put_refused = false;
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_x_io_error);
}

void rl_on_display_gone(void (*last)()) { g_last = last; }

// Setting a filter drops the events queued so far: this runs before the window exists.
void rl_x11_times_on() {
    g_x = x_button{};
    g_first = g_count = 0;
    SDL_SetEventFilter(on_event, nullptr);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void rl_x11_times_off() {
    SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);
    SDL_SetEventFilter(nullptr, nullptr);
    g_x = x_button{};
    g_first = g_count = 0;
}

bool rl_x11_window_gone() { return g_gone; }

bool rl_x11_window_there() {
    if (g_gone || !g_display || !g_window) return !g_gone;
    // A request about the window and its answer: a window destroyed meanwhile answers with an
    // error, which the handler above takes.
    XWindowAttributes a;
    XGetWindowAttributes(g_display, g_window, &a);
    // Events read in with the answer wait in Xlib's queue, where a wait on the connection does
    // not see them: they go to SDL's queue now, so the next frame takes them without waiting.
    if (XEventsQueued(g_display, QueuedAlready) > 0) SDL_PumpEvents();
    return !g_gone;
}

bool rl_x11_put_refused() {
    const bool was = g_put_refused;
    g_put_refused = false;
    return was;
}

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

bool rl_x11_button_facts(const SDL_MouseButtonEvent &b, uint32_t *ms, int *x, int *y) {
    for (int i = 0; i < g_count; i++) {
        const stamp &s = g_stamps[(g_first + i) % k_stamps];
        if (s.sdl_ms != b.timestamp || s.type != b.type || s.button != b.button) continue;
        // The notes before it belong to events no longer queued.
        g_first = (g_first + i + 1) % k_stamps;
        g_count -= i + 1;
        if (s.has) *ms = s.ms, *x = s.x, *y = s.y;
        return s.has;
    }
    return false;
}
