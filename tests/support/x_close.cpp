#include "tests/support/x_close.h"

#include <X11/Xlib.h>

#include <cstring>

namespace {

// The first window under root (depth first) whose name is title; 0 when none.
Window named(Display *d, Window root, const char *title) {
    char *name = nullptr;
    if (XFetchName(d, root, &name) && name) {
        const bool same = std::strcmp(name, title) == 0;
        XFree(name);
        if (same) return root;
    }
    Window parent = 0, top = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, root, &top, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; i++) found = named(d, children[i], title);
    if (children) XFree(children);
    return found;
}

}  // namespace

bool x_close_window(const std::string &display, const std::string &title) {
    Display *d = XOpenDisplay(display.c_str());
    if (!d) return false;
    const Window w = named(d, DefaultRootWindow(d), title.c_str());
    bool sent = false;
    if (w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        sent = XSendEvent(d, w, False, NoEventMask, &e) != 0;
        XFlush(d);
    }
    XCloseDisplay(d);
    return sent;
}
