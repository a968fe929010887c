#include "tests/support/x_button.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

bool x_button_message_push(bool press, unsigned x_button, uint32_t server_ms, int x_at, int y_at) {
    SDL_SysWMmsg msg{};
    SDL_VERSION(&msg.version);
    msg.subsystem = SDL_SYSWM_X11;
    XEvent &x = msg.msg.x11.event;
    x.type = press ? ButtonPress : ButtonRelease;
    x.xbutton.button = x_button;
    x.xbutton.time = server_ms;
    x.xbutton.x = x_at;
    x.xbutton.y = y_at;
    SDL_Event e{};
    e.type = SDL_SYSWMEVENT;
    e.syswm.msg = &msg;
    // The layer reads these messages as they are queued and keeps none, as SDL's own pass does:
    // a push it filtered out answers 0.
    return SDL_PushEvent(&e) >= 0;
}
