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

// Sends the window named title a client message of this type, its data filled by fill.
template <typename F>
bool send_message(const std::string &display, const std::string &title, const char *type, F fill) {
    Display *d = XOpenDisplay(display.c_str());
    if (!d) return false;
    const Window w = named(d, DefaultRootWindow(d), title.c_str());
    bool sent = false;
    if (w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, type, False);
        e.xclient.format = 32;
        fill(d, e.xclient.data.l);
        sent = XSendEvent(d, w, False, NoEventMask, &e) != 0;
        XSync(d, False);
    }
    XCloseDisplay(d);
    return sent;
}

}  // namespace

bool x_close_window(const std::string &display, const std::string &title) {
    return send_message(display, title, "WM_PROTOCOLS", [](Display *d, long *l) {
        l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
        l[1] = CurrentTime;
    });
}

bool x_drag_from_gone_source(const std::string &display, const std::string &title, const std::string &type) {
    return send_message(display, title, type.c_str(), [&](Display *d, long *l) {
        // The source: a window made and destroyed again, its number not given out again while
        // this connection lasts.
        const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XDestroyWindow(d, source);
        l[0] = long(source);
        if (type == "XdndEnter") l[1] = 5L << 24 | 1;  // protocol 5; the types are listed on the source
        if (type == "XdndPosition")
            l[2] = 100L << 16 | 100, l[4] = long(XInternAtom(d, "XdndActionCopy", False));
        l[3] = CurrentTime;
    });
}
