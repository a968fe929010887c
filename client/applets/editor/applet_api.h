// The applet API catalogue: one constant row for every function, field and method of the applet
// libraries, every event name for zevra.on and every command for zevra.request, with how it is
// called, what it returns, the ui options it reads and a description for applet authors. The
// global `help` prints from it, the linter checks calls against it and completion lists it.
// Lookups are linear scans; the option answer is one static buffer (UI thread).
#pragma once

#include <cstddef>

struct lua_State;

// Eight texts, empty where a column has nothing. kind: "fn", "field", "method", "event",
// "command" or "ns".
struct applet_api_row {
    const char *lib, *name, *kind, *group, *sig, *ret, *opts, *desc;
};

// The rows in their fixed order (applet_api_rows of them): lists and ties follow it.
extern const applet_api_row applet_api_catalogue[];
extern const int applet_api_rows;

// The row of that library and name, or null (also for a missing text).
const applet_api_row *applet_api_find(const char *lib, const char *name);
// Some fn, field or method row has that library; "global" and null never are.
bool applet_api_is_lib(const char *name);
// The fn and field rows of lib whose names begin with prefix (null: all): the full count, the
// first cap stored in table order.
int applet_api_match(const char *lib, const char *prefix, const applet_api_row **out, int cap);
// The row of lib (of kind, when not null) nearest to name: within one edit for names of up to 7
// bytes, two for longer ones, the first of equals; null when name exists or nothing is near.
const applet_api_row *applet_api_nearest(const char *lib, const char *kind, const char *name);
// The optimal string alignment distance on bytes; 99 when either is longer than 63 bytes.
int applet_api_distance(const char *a, size_t alen, const char *b, size_t blen);
// Some ui row lists the option.
bool applet_api_option_known(const char *option);
// The nearest option of the ui rows by the same rule, in a static buffer the next call
// overwrites, or null.
const char *applet_api_option_nearest(const char *option);
// Writes the help text for name (null or empty: the list of libraries), cut at cap, and returns
// the length written (0 with cap 0).
size_t applet_api_help(const char *name, char *out, size_t cap);
// The opener the host's library list calls: returns the function installed as the global help.
int applet_api_open_help(lua_State *L);
