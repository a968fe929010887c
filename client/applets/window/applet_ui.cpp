/*
 * Gives an applet's Lua script its ui table of widgets, measures, menus, toasts, copying and
 * sharing. A typical widget call checks that a frame is being drawn, reads its Lua arguments,
 * derives an id, turns the applet's coordinates into screen ones, runs the toolkit's widget and
 * pushes the outcome back to Lua. What must outlast a call sits in one ui_state per Lua state,
 * kept in the registry by applet_open_ui, which therefore has to run before any widget. Numbers
 * out of range are mostly corrected and reported through applet_ui_slip, while wrong types and
 * unknown names raise Lua errors. Several scratch buffers are shared by all applets, so their
 * contents hold only for the call that filled them.
 */
#include "client/applets/window/applet_ui.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "client/applets/host/applet_host.h"
#include "client/applets/host/applet_rules.h"
#include "client/applets/rl/applet_frame.h"
#include "client/applets/rl/rl_canvas.h"
#include "client/toolkit/glyph_mask.h"
#include "client/toolkit/icons.h"
#include "client/toolkit/vchars.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_form.h"
#include "client/toolkit/vui_line_log.h"
#include "client/toolkit/vui_list.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_sheet.h"
#include "client/toolkit/vui_rich_list.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_text_area.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_toast.h"
#include "client/toolkit/vui_widgets.h"
#include "common/text.h"

namespace {

// Must stay a power of two: derive_id wraps its probing with UI_LINES - 1 as a bit mask.
constexpr int UI_LINES = 256;
constexpr int UI_SLOTS = 96;
// Limit on the summed sizes of one applet's slot blocks, counted in ui_state::bytes. 4194304 /
// 1024 gives the 4096 KB named in slot_get's error.
constexpr uint64_t UI_BYTES_MAX = 4194304;
constexpr int UI_WARN_MAX = 64;
// Limit for coordinates and sizes, and also for numeric options, where passing it raises instead
// of being held. It keeps the later conversions to int in range.
constexpr double UI_COORD_MAX = 100000;
constexpr size_t UI_KEY_MAX = 256;
// The usual 32-bit FNV offset basis. The hashes made here for ids, lines, menus and warnings start
// from it.
constexpr uint32_t UI_FNV_START = 2166136261u;

// Slot kinds are spread over several enums in this file but share one number space: 1 here, 2 and
// 4 for sheet and list, 3 for the text area, 5 and 6 for chat list and line log. 0 must stay
// unused, as it marks a free slot.
enum { KIND_SCROLL = 1 };

// One entry of the per-frame table that counts how often a script line has drawn a widget without
// a key. A hash of 0 means the entry is empty.
struct ui_line {
    uint32_t hash, calls;
};

// One block of widget state kept across frames. The slot owns the block (calloc'ed in slot_get,
// freed there on eviction or in ui_gc), and size is what it adds to ui_state::bytes.
struct ui_state_slot {
    uint32_t id, kind;
    int32_t last_frame;
    uint64_t size;
    void *block;
};

// State of one drop-down. last_pick is the choice handed to the script last time, from 0, with -1
// for none; l_dropdown compares the script's selection with it to see whether the script changed
// its mind.
struct ui_dropdown_rec {
    uint8_t in_use;
    uint32_t id;
    int32_t last_frame, last_pick;
    vui_dropdown_state st;
};

// One context menu, found by the hash of its id text. was_open records whether the menu was still
// open when l_menu last finished, which decides if a pick is asked for on the next call.
struct ui_menu_rec {
    uint8_t in_use, was_open;
    uint32_t hash;
    vui_menu_anchor anchor;
};

// Everything the library remembers for one applet. It must stay plain data: applet_open_ui creates
// it with memset inside a Lua userdata, so no constructor or destructor runs.
struct ui_state {
    // The applet's slot, or -1 when there was no applet at set-up and after ui_gc.
    int32_t slot;
    // The frame that the counts in lines belong to. It starts at -1 so that it differs from an
    // ordinary frame number on first use.
    int32_t line_frame;
    ui_line lines[UI_LINES];
    ui_state_slot slots[UI_SLOTS];
    uint64_t bytes;
    // Raised while the content function of a scroll area or dialog runs, to refuse nesting. Both
    // must come back down when that function fails, or the applet could never open another area.
    int32_t scroll_depth, dialog_depth;
    // Times from applet_now in seconds. 0 means it has not happened yet, which is why the rate
    // checks test for > 0 first.
    double last_toast, last_copy, last_share, dialog_blocked_until;
    // Hashes of the places already logged by applet_ui_slip, so a mistake repeated every frame
    // gives one log line.
    uint32_t warnings[UI_WARN_MAX];
    int32_t warning_count;
    // The sizes of these two arrays are repeated as UI_DROPDOWNS and UI_MENUS further down, which
    // the error texts print; change them together.
    ui_dropdown_rec dropdowns[8];
    ui_menu_rec menus[6];
    // The applet's text fields of this frame and the last (ids): a field asking for the keys
    // never takes them from another of them that the operator gave them to. taken_by_ask: the
    // field whose focus came from its own asking or was left with Enter, not given by the
    // operator (0 none); another field that asks may take the keys from it.
    int32_t fields_frame, fields_n, fields_prev_n;
    int32_t fields[16], fields_prev[16];
    int32_t taken_by_ask;
};

// Options of one widget call, all widgets sharing this one set. The text pointers are borrowed
// from Lua strings and must not be kept past the call.
struct ui_opts {
    const char *key;
    size_t key_len;
    bool enabled, password, read_only, no_wrap, plain_text, strong, filter;
    // -1 when not given, since 0 is a real role and a real tone; role_of and tone_of then put in
    // the widget's default.
    int role, tone;
    const char *label, *placeholder, *chars;
    double step;
    int32_t max, bar, row_h, select;
    bool has_select;
    double w;
    const char *divider, *empty;
    bool day_breaks, select_all, focus, compact;
    // -1 not given, 0 false, 1 true. l_line_log has to tell an explicit false from an absent
    // option.
    int follow;
};

// Just the address matters: it is the registry key under which a Lua state's ui_state is stored.
const char k_registry_key = 0;
// Slip count and last slip text are process-wide, not per applet.
int g_slips = 0;
char g_last_slip[300];
// Ring of the last 8 ids derived, over all applets; applet_ui_recent_id reads it backwards from
// g_id_at.
int g_ids[8];
int g_id_at = 0;

// ---- names ------------------------------------------------------------------------------------

struct name_value {
    // Tables of these end with a null name, which is where name_find and unknown_name stop.
    const char *name;
    int value;
};
// Several names may share a value: "heading" and "title" both give 4. The numbers go unchanged to
// the toolkit's text functions.
const name_value k_roles[] = {{"caption", 0}, {"body", 1},    {"strong", 2}, {"mono", 3},
                              {"heading", 4}, {"display", 5}, {"title", 4},  {nullptr, 0}};
// The numbers are the cases of tone_colour; "alert" and "error" are the same tone 4.
const name_value k_tones[] = {{"normal", 0}, {"muted", 1}, {"ok", 2},   {"warn", 3},
                              {"alert", 4},  {"error", 4}, {"link", 5}, {nullptr, 0}};
const name_value k_levels[] = {{"info", 0}, {"ok", 1}, {"warn", 2}, {"error", 3}, {nullptr, 0}};

// Exact, case-sensitive search. -1 means unknown, so a table must not use negative values.
int name_find(const name_value *t, const char *name) {
    for (; t->name; t++)
        if (std::strcmp(t->name, name) == 0) return t->value;
    return -1;
}

// Lists the permitted names from the table itself, so the message follows when a name is added.
// For tone "red" it reads: unknown tone "red" (use "normal", "muted", ... "link").
[[noreturn]] void unknown_name(lua_State *L, const char *kind, const char *name, const name_value *t) {
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (const name_value *p = t; p->name; p++) {
        if (p != t) luaL_addstring(&b, ", ");
        luaL_addchar(&b, '"');
        luaL_addstring(&b, p->name);
        luaL_addchar(&b, '"');
    }
    luaL_pushresult(&b);
    luaL_error(L, "unknown %s \"%s\" (use %s)", kind, name, lua_tostring(L, -1));
    std::abort();  // luaL_error does not return
}

// Looks the colour up in the current theme on each call, so a theme change shows at the next draw.
// Numbers outside 1 to 5 fall back to the ordinary text colour.
Color tone_colour(int tone) {
    const vs_theme *t = vs_theme_cur();
    switch (tone) {
        case 1: return vs_rgb(t->text_dim);
        case 2: return vs_rgb(t->tone_ok);
        case 3: return vs_rgb(t->tone_warn);
        case 4: return vs_rgb(t->tone_bad);
        case 5: return vs_rgb(t->tone_info);
        default: return vs_rgb(t->text);
    }
}

// ---- the record ---------------------------------------------------------------------------------

int ui_gc(lua_State *L) {
    // Finaliser of the ui_state userdata, run when Lua collects it or closes the state. The blocks
    // come from calloc, so Lua would not release them by itself.
    ui_state *u = static_cast<ui_state *>(lua_touserdata(L, 1));
    if (!u) return 0;
    for (ui_state_slot &s : u->slots) {
        std::free(s.block);
        // Cleared as well as freed, so a second run would free null pointers, which does nothing.
        s = ui_state_slot{};
    }
    u->bytes = 0;
    std::memset(u->dropdowns, 0, sizeof u->dropdowns);
    std::memset(u->menus, 0, sizeof u->menus);
    u->slot = -1;
    return 0;
}

// The result is never null for the caller, because luaL_error does not return.
ui_state *ui_get(lua_State *L) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &k_registry_key);
    ui_state *u = static_cast<ui_state *>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (!u) luaL_error(L, "ui is not set up for this applet");
    return u;
}

// The frame a drawing function needs; raises outside applet.draw and inside a canvas.
applet_frame_state *draw_frame(lua_State *L) {
    applet_frame_state *f = applet_frame(L);
    if (f->canvas) luaL_error(L, "ui widgets cannot be used inside a canvas");
    return f;
}

// The calling Lua line past the prelude scripts: file and line, false when unknown.
bool caller_place(lua_State *L, char *file, size_t size, int *line) {
    lua_Debug ar;
    // Level 0 is the C function itself, so the walk starts at its caller. It gives up after 16
    // levels.
    for (int level = 1; level <= 16 && lua_getstack(L, level, &ar); level++) {
        if (!lua_getinfo(L, "Sl", &ar)) return false;
        // Prelude scripts wrap these functions, and blaming a wrapper would not help the applet's
        // author. Lua puts "=" or "@" ahead of some chunk names, hence three spellings of the
        // prefix.
        if (std::strncmp(ar.source, "prelude/", 8) == 0 || std::strncmp(ar.source, "=prelude/", 9) == 0 ||
            std::strncmp(ar.source, "@prelude/", 9) == 0)
            continue;
        // Lua gives -1 for a function without line information, such as a C function. A widget
        // called directly through pcall therefore has no known place.
        if (ar.currentline < 0) return false;
        std::snprintf(file, size, "%s", ar.short_src);
        *line = ar.currentline;
        return true;
    }
    return false;
}

// Lua derives the name from the calling instruction, so this is the name the script used. When
// there is none, as in a call made straight from C, it is "?".
const char *called_name(lua_State *L) {
    lua_Debug ar;
    if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "n", &ar) && ar.name) return ar.name;
    return "?";
}

// ---- argument checks ------------------------------------------------------------------------------

double finite_arg(lua_State *L, int arg) {
    // Raises for something that is not a number, but turns NaN and infinities into 0 with a slip,
    // so one bad division in a script does not stop its whole drawing.
    const double v = luaL_checknumber(L, arg);
    if (std::isnan(v)) {
        applet_ui_slip(L, arg, "is NaN; read as 0");
        return 0;
    }
    if (std::isinf(v)) {
        applet_ui_slip(L, arg, "is infinite; read as 0");
        return 0;
    }
    return v;
}

// Keeps a coordinate within -100000 to 100000: 250000 becomes 100000 and -250000 becomes -100000,
// each with a slip.
float coord_arg(lua_State *L, int arg) {
    const double v = finite_arg(L, arg);
    if (std::fabs(v) > UI_COORD_MAX) {
        char w[120];
        std::snprintf(w, sizeof w, "is %.6g, a coordinate past +-%.0f; held there", v, UI_COORD_MAX);
        applet_ui_slip(L, arg, w);
        return float(v < 0 ? -UI_COORD_MAX : UI_COORD_MAX);
    }
    return float(v);
}

// Like coord_arg but for widths and heights, where the range starts at 0: -5 is read as 0 and
// 250000 as 100000.
float size_arg(lua_State *L, int arg) {
    const double v = finite_arg(L, arg);
    char w[120];
    if (v < 0) {
        std::snprintf(w, sizeof w, "is %.6g, a size below 0; read as 0", v);
        applet_ui_slip(L, arg, w);
        return 0;
    }
    if (v > UI_COORD_MAX) {
        std::snprintf(w, sizeof w, "is %.6g, a size past %.0f; held there", v, UI_COORD_MAX);
        applet_ui_slip(L, arg, w);
        return float(UI_COORD_MAX);
    }
    return float(v);
}

// Holds the number within lo to hi, then drops the fraction, so 3.9 gives 3. The range is tested
// before the fraction goes, so with hi 4000 a value of 4000.5 is reported and held.
int int_arg(lua_State *L, int arg, int lo, int hi) {
    const double v = finite_arg(L, arg);
    if (v < lo || v > hi) {
        const int used = v < lo ? lo : hi;
        char w[120];
        std::snprintf(w, sizeof w, "is %.6g, out of %d to %d; held to %d", v, lo, hi, used);
        applet_ui_slip(L, arg, w);
        return used;
    }
    return int(v);
}

// Reads four arguments in a row from arg on. Braced initialisers are evaluated left to right, so
// slips come in argument order.
Rectangle rect_args(lua_State *L, int arg) {
    return Rectangle{coord_arg(L, arg), coord_arg(L, arg + 1), size_arg(L, arg + 2), size_arg(L, arg + 3)};
}

// A text argument cleaned into buf (cap bytes at most, terminator not counted).
const char *text_arg(lua_State *L, int arg, char *buf, size_t cap, bool lines) {
    // The type is tested first because lua_tolstring gives null for anything but strings and
    // numbers.
    if (lua_type(L, arg) != LUA_TSTRING && lua_type(L, arg) != LUA_TNUMBER) luaL_argerror(L, arg, "string expected");
    size_t len = 0;
    const char *s = lua_tolstring(L, arg, &len);
    // The size passed includes the terminator, so buf must hold cap + 1 bytes: callers with a
    // 256-byte buffer pass 255.
    applet_text_clean(buf, cap + 1, s, len, lines);
    return buf;
}

// ---- options --------------------------------------------------------------------------------------

enum opt_type { OPT_BOOL, OPT_TEXT, OPT_NUM };
struct opt_def {
    const char *name;
    opt_type type;
};
// A new option needs both an entry here and a branch in opts_read. With the entry alone it would
// be accepted and then ignored. A widget does not complain about a valid option it has no use for.
const opt_def k_opts[] = {{"key", OPT_TEXT},        {"enabled", OPT_BOOL},  {"password", OPT_BOOL},
                          {"read_only", OPT_BOOL},  {"no_wrap", OPT_BOOL},  {"plain_text", OPT_BOOL},
                          {"strong", OPT_BOOL},     {"filter", OPT_BOOL},   {"role", OPT_TEXT},
                          {"tone", OPT_TEXT},       {"label", OPT_TEXT},    {"placeholder", OPT_TEXT},
                          {"chars", OPT_TEXT},      {"step", OPT_NUM},      {"max", OPT_NUM},
                          {"bar", OPT_NUM},         {"row_h", OPT_NUM},     {"select", OPT_NUM},
                          {"w", OPT_NUM},           {"divider", OPT_TEXT},  {"empty", OPT_TEXT},
                          {"day_breaks", OPT_BOOL}, {"select_all", OPT_BOOL}, {"focus", OPT_BOOL},
                          {"follow", OPT_BOOL},     {"compact", OPT_BOOL}};

// Clears everything, then sets the fields whose "not given" is something other than zero.
void opts_default(ui_opts *o) {
    std::memset(o, 0, sizeof *o);
    o->enabled = true;
    o->role = -1;
    o->tone = -1;
    o->follow = -1;
}

// Stores the pointer without copying. In the table case the value is popped soon after, but the
// string stays alive because the options table still refers to it.
void set_key(lua_State *L, ui_opts *o, int idx) {
    size_t len = 0;
    const char *k = lua_tolstring(L, idx, &len);
    if (len > UI_KEY_MAX) luaL_error(L, "key is too long");
    o->key = k;
    o->key_len = len;
}

// Reads the options argument: absent or nil, a key string, or a table of named options.
// Texts point into the table's strings, which live while the argument does.
void opts_read(lua_State *L, int arg, ui_opts *o) {
    // The defaults are in place even when the argument is absent, so callers can use o without
    // asking whether options were given.
    opts_default(o);
    const int t = lua_type(L, arg);
    if (t == LUA_TNONE || t == LUA_TNIL) return;
    // A bare string is short for a table holding just the key.
    if (t == LUA_TSTRING) return set_key(L, o, arg);
    if (t != LUA_TTABLE) luaL_error(L, "options table or key string expected");
    // The loop below pushes onto the stack, which would shift a relative index.
    arg = lua_absindex(L, arg);
    lua_pushnil(L);
    while (lua_next(L, arg)) {
        // This test has to come before lua_tostring: converting a numeric key in place would
        // confuse lua_next.
        if (lua_type(L, -2) != LUA_TSTRING) luaL_error(L, "options are named fields");
        const char *name = lua_tostring(L, -2);
        const opt_def *d = nullptr;
        for (const opt_def &x : k_opts)
            if (std::strcmp(x.name, name) == 0) d = &x;
        if (!d) luaL_error(L, "unknown option '%s'", name);
        const int vt = lua_type(L, -1);
        if (d->type == OPT_BOOL && vt != LUA_TBOOLEAN) luaL_error(L, "option '%s' must be a boolean", name);
        if (d->type == OPT_TEXT && vt != LUA_TSTRING) luaL_error(L, "option '%s' must be a string", name);
        if (d->type == OPT_NUM && vt != LUA_TNUMBER) luaL_error(L, "option '%s' must be a number", name);
        const bool b = lua_toboolean(L, -1);
        const char *s = d->type == OPT_TEXT ? lua_tostring(L, -1) : nullptr;
        double n = 0;
        if (d->type == OPT_NUM) {
            n = lua_tonumber(L, -1);
            // Raises rather than holding the value. The limit also keeps the int32_t conversions
            // below defined.
            if (!std::isfinite(n) || std::fabs(n) > UI_COORD_MAX) luaL_error(L, "option '%s' out of range", name);
        }
        const std::string_view nm(name);
        // The set_key call sees the value at -1; lua_next keeps the key at -2 throughout the
        // chain.
        if (nm == "key") set_key(L, o, -1);
        else if (nm == "enabled") o->enabled = b;
        else if (nm == "password") o->password = b;
        else if (nm == "read_only") o->read_only = b;
        else if (nm == "no_wrap") o->no_wrap = b;
        else if (nm == "plain_text") o->plain_text = b;
        else if (nm == "strong") o->strong = b;
        else if (nm == "filter") o->filter = b;
        else if (nm == "role") {
            o->role = name_find(k_roles, s);
            if (o->role < 0) unknown_name(L, "text role", s, k_roles);
        } else if (nm == "tone") {
            o->tone = name_find(k_tones, s);
            if (o->tone < 0) unknown_name(L, "tone", s, k_tones);
        } else if (nm == "label") o->label = s;
        else if (nm == "placeholder") o->placeholder = s;
        else if (nm == "chars") o->chars = s;
        else if (nm == "step") o->step = n;
        else if (nm == "max") o->max = int32_t(n);
        else if (nm == "bar") o->bar = int32_t(n);
        else if (nm == "row_h") o->row_h = int32_t(n);
        else if (nm == "select") {
            // has_select tells "select nothing" (select = 0) from the option not being there,
            // which leaves the sheet's own selection alone.
            o->select = int32_t(n);
            o->has_select = true;
        } else if (nm == "w") o->w = n;
        else if (nm == "divider") o->divider = s;
        else if (nm == "empty") o->empty = s;
        else if (nm == "day_breaks") o->day_breaks = b;
        else if (nm == "select_all") o->select_all = b;
        else if (nm == "focus") o->focus = b;
        else if (nm == "follow") o->follow = b ? 1 : 0;
        else if (nm == "compact") o->compact = b;
        // Drops the value and leaves the key, which lua_next needs to find the following field.
        lua_pop(L, 1);
    }
}

// ---- widget identity and state ------------------------------------------------------------------

uint32_t fold_id(uint32_t h) { return h % 218103808u + 16777216u; }

// Gives a widget the same id every frame. With a key, the id comes from the applet's name hash and
// the key; without one, from the name hash, the script file and line, and a count of earlier
// widgets from that line in the frame. Two widgets with the same key in one applet get the same
// id.
int derive_id(lua_State *L, ui_state *u, applet_frame_state *f, const ui_opts *o) {
    uint32_t h = applet_fnv(UI_FNV_START, &f->name_hash, 4);
    if (o && o->key) {
        const uint8_t k = 0x6B;
        h = applet_fnv(h, &k, 1);
        h = applet_fnv(h, o->key, o->key_len);
    } else {
        char file[LUA_IDSIZE] = "";
        int line = 0;
        caller_place(L, file, sizeof file, &line);
        // lh identifies the script line in the counting table, while h grows into the widget id.
        uint32_t lh = applet_fnv(UI_FNV_START, file, std::strlen(file));
        lh = applet_fnv(lh, &line, 4);
        h = applet_fnv(h, file, std::strlen(file));
        h = applet_fnv(h, &line, 4);
        // The first keyless widget of a new frame empties the table. Ordinals then restart at 0,
        // which is what makes the ids repeat from frame to frame.
        if (u->line_frame != f->frame_counter) {
            std::memset(u->lines, 0, sizeof u->lines);
            u->line_frame = f->frame_counter;
        }
        // 0 marks an empty entry, so a real hash of 0 is moved to 1.
        if (lh == 0) lh = 1;
        uint32_t ordinal = 0;
        bool placed = false;
        for (int i = 0; i < UI_LINES; i++) {
            // Linear probing that wraps round: a hash whose low eight bits are 255 tries entry
            // 255, then 0, then 1, until it meets its own hash or an empty entry.
            ui_line &e = u->lines[(lh + uint32_t(i)) & (UI_LINES - 1)];
            if (e.hash == lh) {
                // The entry was created with calls = 1 for ordinal 0, so the second widget of the
                // line gets 1, the third 2.
                ordinal = e.calls++;
                placed = true;
                break;
            }
            if (e.hash == 0) {
                e.hash = lh;
                e.calls = 1;
                placed = true;
                break;
            }
        }
        // Reached when all 256 entries belong to other lines in this frame. Widgets with a key do
        // not use the table.
        if (!placed) luaL_error(L, "too many different lines draw widgets (at most %d); give widgets a key", UI_LINES);
        // Three buttons drawn by one line in a loop get ordinals 0, 1 and 2. Should the first drop
        // out, the others move up and take over its id and state, which is why rows that come and
        // go want a key.
        h = applet_fnv(h, &ordinal, 4);
    }
    // fold_id maps the hash into 16777216 to 234881023, so the id is a positive int and never 0,
    // the value used here for "no field".
    const int id = int(fold_id(h));
    g_ids[g_id_at++ & 7] = id;
    return id;
}

// The block of state a widget keeps across frames; *fresh when it was just made (zero-filled).
void *slot_get(lua_State *L, ui_state *u, const applet_frame_state *f, uint32_t id, uint32_t kind, uint64_t size,
               bool *fresh) {
    *fresh = false;
    // Kind and id must both match, so a block is never handed out as another widget type's state.
    // Stamping the frame also protects the block from eviction until the next frame.
    for (ui_state_slot &s : u->slots)
        if (s.kind && s.id == id && s.kind == kind) {
            s.last_frame = f->frame_counter;
            return s.block;
        }
    // Tries to place the block, and after each failure evicts one old block and tries again. It
    // ends because each pass either returns, frees a slot or raises.
    for (;;) {
        ui_state_slot *free_slot = nullptr;
        for (ui_state_slot &s : u->slots)
            if (!s.kind) {
                free_slot = &s;
                break;
            }
        // Both limits must hold: a free slot among the 96 and room within the byte budget.
        if (free_slot && u->bytes + size <= UI_BYTES_MAX) {
            // Zero-filled, which is the starting state most widgets rely on; l_sheet sets up its
            // own when fresh is true.
            void *block = std::calloc(1, size_t(size));
            if (!block) luaL_error(L, "out of memory");
            *free_slot = ui_state_slot{id, kind, f->frame_counter, size, block};
            u->bytes += size;
            *fresh = true;
            return block;
        }
        // The candidate is the block unused for longest, never one used in this frame, whose
        // pointer may still be in use by the widget being drawn. In frame 50, with blocks last
        // seen in 48, 49 and 50, the one from 48 goes first.
        ui_state_slot *oldest = nullptr;
        for (ui_state_slot &s : u->slots)
            if (s.kind && s.last_frame != f->frame_counter && (!oldest || s.last_frame < oldest->last_frame))
                oldest = &s;
        // All blocks belong to the present frame, so nothing can be given up.
        if (!oldest)
            luaL_error(L, "too many widgets with their own state in one frame (at most %d, %u KB)", UI_SLOTS,
                       unsigned(UI_BYTES_MAX / 1024));
        // The evicted widget loses its scroll position or selection and starts fresh if it is
        // drawn again.
        std::free(oldest->block);
        u->bytes -= oldest->size;
        *oldest = ui_state_slot{};
    }
}

// Compared with >= 0 because role 0 ("caption") is a valid choice; the same goes for tone 0 below.
int role_of(const ui_opts &o, int dflt) { return o.role >= 0 ? o.role : dflt; }
int tone_of(const ui_opts &o, int dflt) { return o.tone >= 0 ? o.tone : dflt; }

// A named argument from its table (the default when absent); an unknown name raises.
int named_arg(lua_State *L, int arg, const name_value *t, const char *kind, int dflt) {
    if (lua_isnoneornil(L, arg)) return dflt;
    const char *s = luaL_checkstring(L, arg);
    const int v = name_find(t, s);
    if (v < 0) unknown_name(L, kind, s, t);
    return v;
}

// An absent role is 1 ("body"), and an absent tone is 0 ("normal").
int role_arg(lua_State *L, int arg) { return named_arg(L, arg, k_roles, "text role", 1); }
int tone_arg(lua_State *L, int arg) { return named_arg(L, arg, k_tones, "tone", 0); }

// ---- widgets --------------------------------------------------------------------------------------

// A button or line on the bottom edge of the applet's window is its foot (Chat's line to send):
// toasts keep clear of it.
void foot_keep_clear(const applet_frame_state *f, Rectangle s) {
    // With a window from y 100 to 500, a widget ending at 492 is 8 from the edge and counts as its
    // foot; one ending at 480 is 20 away and does not. A widget starting above the window's top is
    // left out too.
    constexpr float k_edge = 12;
    if (s.y >= f->rect.y && f->rect.y + f->rect.height - (s.y + s.height) <= k_edge) vui_toast_keep_clear(s);
}

// ui.button(x, y, w, h, label, options) answers whether it was pressed. It shows the order the
// other widgets follow: arguments and options first, then the id, then the drawing, so a bad
// argument raises before anything is drawn.
int l_button(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    ui_state *u = ui_get(L);
    const Rectangle r = rect_args(L, 1);
    char label[256];
    text_arg(L, 5, label, 255, false);
    ui_opts o;
    opts_read(L, 6, &o);
    const int id = derive_id(L, u, f, &o);
    const Rectangle s = applet_rect_to_screen(f, r.x, r.y, r.width, r.height);
    foot_keep_clear(f, s);
    lua_pushboolean(L, vui_button_enabled(id, s, label, o.enabled));
    return 1;
}

// Keeps no state: the script passes the present value and gets back the new value and whether it
// changed, and has to store it for the next frame.
int l_checkbox(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    ui_state *u = ui_get(L);
    const Rectangle r = rect_args(L, 1);
    char label[256];
    text_arg(L, 5, label, 255, false);
    // A strict check, so a forgotten argument (nil) raises instead of reading as false.
    luaL_checktype(L, 6, LUA_TBOOLEAN);
    bool value = lua_toboolean(L, 6);
    ui_opts o;
    opts_read(L, 7, &o);
    const int id = derive_id(L, u, f, &o);
    const bool changed = vui_checkbox(id, applet_rect_to_screen(f, r.x, r.y, r.width, r.height), label, &value);
    lua_pushboolean(L, value);
    lua_pushboolean(L, changed);
    return 2;
}

// One line of text; the answer is its width, so the script can place something after it. A label
// keeps no state and therefore derives no id.
int l_label(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    const float x = coord_arg(L, 1), y = coord_arg(L, 2);
    char text[4096];
    text_arg(L, 3, text, 4095, false);
    ui_opts o;
    opts_read(L, 4, &o);
    const int role = role_of(o, 1);
    const Vector2 p = applet_to_screen(f, x, y);
    int width;
    // With option w the text is first shortened to fit, and the width returned is that of the
    // shortened text.
    if (o.w > 0) {
        char cut[4096];
        vs_text_fit(text, role, int(o.w), cut, sizeof cut);
        vs_text_r(cut, int(p.x), int(p.y), role, tone_colour(tone_of(o, 0)));
        width = vs_text_w_r(cut, role);
    } else {
        vs_text_r(text, int(p.x), int(p.y), role, tone_colour(tone_of(o, 0)));
        width = vs_text_w_r(text, role);
    }
    lua_pushinteger(L, width);
    return 1;
}

// Shared body of ui.text and ui.hint, which differ in their default role and tone. Line breaks in
// the text are kept, and the answer is the value the toolkit's wrapping draw returns.
int paragraph(lua_State *L, int role_dflt, int tone_dflt) {
    applet_frame_state *f = draw_frame(L);
    const float x = coord_arg(L, 1), y = coord_arg(L, 2), w = size_arg(L, 3);
    char text[4096];
    text_arg(L, 4, text, 4095, true);
    ui_opts o;
    opts_read(L, 5, &o);
    const Vector2 p = applet_to_screen(f, x, y);
    lua_pushinteger(L, vs_text_wrapped_r(text, int(p.x), int(p.y), int(w), role_of(o, role_dflt),
                                         tone_colour(tone_of(o, tone_dflt))));
    return 1;
}

int l_text(lua_State *L) { return paragraph(L, 1, 0); }
// Caption role (0) and muted tone (1), unless the options say otherwise.
int l_hint(lua_State *L) { return paragraph(L, 0, 1); }

// Draws a heading strip whose height comes from the theme's metrics, and returns that height so
// the script can move its y on by it.
int l_section(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    const float x = coord_arg(L, 1), y = coord_arg(L, 2), w = size_arg(L, 3);
    char title[256];
    text_arg(L, 4, title, 255, false);
    const vs_theme *th = vs_theme_cur();
    const int h = vs_metrics()->header_h;
    const Rectangle r = applet_rect_to_screen(f, x, y, w, float(h));
    DrawRectangleRec(r, vs_rgb(th->section));
    char cut[256];
    // The 8 taken off the width leave 4 pixels on either side, matching the + 4 where the text
    // starts.
    vs_text_fit(title, 2, int(w) - 8, cut, sizeof cut);
    // Centred vertically: a strip of 24 with a line height of 16 puts the text 4 below the top.
    vs_text_r(cut, int(r.x) + 4, int(r.y) + (h - vs_line_h(2)) / 2, 2, vs_rgb(th->text));
    lua_pushinteger(L, h);
    return 1;
}

// A muted label on the left with a wrapping value beside it. The label is cut to one line, so the
// row grows with the value alone.
int l_kv(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    const float x = coord_arg(L, 1), y = coord_arg(L, 2), w = size_arg(L, 3), label_w = size_arg(L, 4);
    char label[256], value[512];
    text_arg(L, 5, label, 255, false);
    text_arg(L, 6, value, 511, false);
    ui_opts o;
    opts_read(L, 7, &o);
    const Vector2 p = applet_to_screen(f, x, y);
    char cut[256];
    vs_text_fit(label, 1, int(label_w) - 4, cut, sizeof cut);
    vs_text_r(cut, int(p.x), int(p.y), 1, tone_colour(1));
    // With w 300 and label_w 100, the value wraps within 200 from x + 100. A label wider than the
    // row leaves the value no width rather than a negative one.
    const float vw = w > label_w ? w - label_w : 0;
    const int h = vs_text_wrapped_r(value, int(p.x + label_w), int(p.y), int(vw), o.strong ? 2 : 1,
                                    tone_colour(tone_of(o, 0)));
    // At least one line high, so an empty value still leaves room for its label.
    lua_pushinteger(L, std::max(h, vs_line_h(1)));
    return 1;
}

struct chars_class {
    const char *name;
    const vchars_rule *rule;
};
// The names are spelled out again in l_input's error text; add a new class in both places.
const chars_class k_chars[] = {
    {"digits", &vchars_digits},     {"decimal", &vchars_decimal},         {"signed_int", &vchars_signed_int},
    {"signed_decimal", &vchars_signed_decimal}, {"letters", &vchars_letters}, {"callsign", &vchars_callsign},
    {"grid", &vchars_grid},         {"net_name", &vchars_net_name},       {"account_name", &vchars_account_name},
    {"base64", &vchars_base64},
};

// A single-line field. The script owns the text: it passes the present text and gets back the text
// after this frame's typing, whether it changed, and whether Enter was pressed in it. If the
// result is not passed in again next frame, the typing is lost.
int l_input(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    ui_state *u = ui_get(L);
    const Rectangle r = rect_args(L, 1);
    ui_opts o;
    opts_read(L, 6, &o);
    // 4095 is what the 4096-byte buffer below holds beside its terminator. A max of 0 is the same
    // as leaving the option out and gives 256.
    if (o.max < 0 || o.max > 4095) luaL_error(L, "max must be 1 to 4095");
    const size_t cap = o.max > 0 ? size_t(o.max) : 256;
    // One buffer for the input fields of all applets. That works because a field is finished with
    // it, and Lua has its copy, before the call returns.
    static char text[4096];
    text_arg(L, 5, text, cap, false);
    const vchars_rule *filter = nullptr;
    if (o.chars) {
        for (const chars_class &c : k_chars)
            if (std::strcmp(c.name, o.chars) == 0) filter = c.rule;
        if (!filter)
            luaL_error(L, "unknown chars class (use \"digits\", \"decimal\", \"signed_int\", \"signed_decimal\", "
                          "\"letters\", \"callsign\", \"grid\", \"net_name\", \"account_name\" or \"base64\")");
    }
    char placeholder[256] = "";
    if (o.placeholder) {
        applet_text_clean(placeholder, sizeof placeholder, o.placeholder, std::strlen(o.placeholder), false);
    }
    const int id = derive_id(L, u, f, &o);
    bool changed = false, submitted = false;
    // A smaller field is not drawn and does not join the list of fields; its text comes back
    // unchanged.
    if (r.width >= 16 && r.height >= 8) {
        // A field asking for the keys takes them only while its window is the operator's
        // focused one (a window merely in view never takes them from the window being typed in),
        // never from another field of the applet that the operator gave them to (clicked, typed
        // in and not yet left with Enter), unless it has just come into view, and never while a
        // menu, drop-down or dialog stands open over the windows (its keys are its own).
        if (u->fields_frame != f->frame_counter) {
            // The first field of a new frame turns the current list into the previous one. Both
            // are needed, because fields drawn later in this frame are known only from the frame
            // before.
            std::memcpy(u->fields_prev, u->fields, sizeof u->fields);
            u->fields_prev_n = u->fields_n;
            u->fields_n = 0;
            u->fields_frame = f->frame_counter;
        }
        // A field beyond the 16th still works but is not recorded, so an asking field does not see
        // that it holds the keys.
        if (u->fields_n < 16) u->fields[u->fields_n++] = id;
        const Rectangle on_screen = applet_rect_to_screen(f, r.x, r.y, r.width, r.height);
        foot_keep_clear(f, on_screen);
        // A press on the field makes its focus the operator's own choice, so from now on other
        // asking fields leave it alone. It is done before the checks below.
        if (u->taken_by_ask == id && vin_pressed(0) && vui_mouse_in(on_screen)) u->taken_by_ask = 0;
        // True when another field holds the focus and did not get it by asking or was left with
        // Enter.
        auto given = [&](int32_t other) {
            return other != id && other != u->taken_by_ask && vui_has_focus(other);
        };
        bool other_field = false, shown_before = false;
        for (int i = 0; i < u->fields_prev_n; i++) {
            // shown_before tells a field that was there last frame from one just come into view;
            // the latter may take the keys even from a field the operator chose.
            other_field |= given(u->fields_prev[i]);
            shown_before |= u->fields_prev[i] == id;
        }
        // Looks at the fields drawn earlier in this frame; the last entry is normally this field
        // itself and is left out.
        for (int i = 0; i + 1 < u->fields_n; i++) other_field |= given(u->fields[i]);
        // Example: the operator types in field A while field B asks every frame. A counts as given
        // and B was shown before, so B stays out. After Enter in A, taken_by_ask is A, it no
        // longer counts as given, and B gets the keys. Touch input never triggers the asking.
        if (o.focus && f->focused && (!other_field || !shown_before) && !vin_mouse_is_finger() &&
            !vui_menu_has_keys()) {
            // Marked only when the focus really moves. A field the operator clicked and that also
            // asks keeps its standing as the operator's choice.
            if (!vui_has_focus(id)) u->taken_by_ask = id;
            vui_set_focus(id);
        } else if (!f->focused && vui_has_focus(id)) {
            // The applet's window has lost the focus, so the field lets go of the keyboard.
            vui_set_focus(0);
        }
        // Built anew on each call with cursor and anchor at the end of the text; no cursor
        // position is kept on this side between frames.
        vui_text_edit e{};
        e.text = text;
        e.size = cap + 1;
        const size_t len = std::strlen(text);
        e.cursor = e.anchor = len;
        e.password = o.password ? 1 : 0;
        e.filter = filter;
        changed = vui_text_input(id, on_screen, &e, placeholder[0] ? placeholder : nullptr) != 0;
        // Read after the widget has run, so the text returned along with submitted includes this
        // frame's typing.
        submitted = vui_has_focus(id) && (vin_key_pressed(KEY_ENTER) || vin_key_pressed(KEY_KP_ENTER));
        // Typing counts as the operator's choice, as a click does. The Enter line must come after
        // it: a field changed and submitted in the same frame ends up as one whose keys may be
        // taken.
        if (changed && u->taken_by_ask == id) u->taken_by_ask = 0;
        if (submitted) u->taken_by_ask = id;
    }
    lua_pushstring(L, text);
    lua_pushboolean(L, changed);
    lua_pushboolean(L, submitted);
    return 3;
}

// The fraction is held to 0 to 1 without a slip, as a slightly overshooting progress value is
// ordinary.
int l_progress(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    const Rectangle r = rect_args(L, 1);
    double v = finite_arg(L, 5);
    v = v < 0 ? 0 : v > 1 ? 1 : v;
    char label[256] = "";
    if (!lua_isnoneornil(L, 6)) text_arg(L, 6, label, 255, false);
    vui_progress(applet_rect_to_screen(f, r.x, r.y, r.width, r.height), float(v), label);
    return 0;
}

// Centred on (cx, cy) rather than placed by its corner. A value of 0 draws nothing; -1 is
// permitted and goes to the toolkit as it is.
int l_badge(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    const float cx = coord_arg(L, 1), cy = coord_arg(L, 2);
    const int value = int_arg(L, 3, -1, 1000000);
    bool alert = false;
    if (!lua_isnoneornil(L, 4)) {
        luaL_checktype(L, 4, LUA_TBOOLEAN);
        alert = lua_toboolean(L, 4);
    }
    const Vector2 p = applet_to_screen(f, cx, cy);
    if (value != 0) vui_badge(p.x, p.y, value, alert);
    return 0;
}

int l_redraw(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    const double hz = luaL_checknumber(L, 1);
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    if (!(hz >= 0 && hz <= 60)) luaL_error(L, "0 to 60 expected");
    applet_frame_want(f, float(hz));
    return 0;
}

// Runs the script's function with the origin moved to the scrolled content, so widgets inside use
// coordinates from the content's top left corner. The function receives the content width and the
// visible height, not content_h.
int l_scroll(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    ui_state *u = ui_get(L);
    const Rectangle r = rect_args(L, 1);
    const double content_h = double(int_arg(L, 5, 0, 1000000));
    luaL_checktype(L, 6, LUA_TFUNCTION);
    ui_opts o;
    opts_read(L, 7, &o);
    if (u->scroll_depth > 0) luaL_error(L, "scroll areas cannot nest");
    if (f->depth >= APPLET_FRAME_LEVELS) luaL_error(L, "ui areas nested too deep");
    // Derived before the size check, so an area too small to draw still uses up its ordinal and
    // other widgets from the same line keep their ids.
    const int id = derive_id(L, u, f, &o);
    // The function is not called at all when there is no room for the scroll bar and a little
    // content.
    if (r.width < float(vs_metrics()->scrollbar_w + 8) || r.height < 16) return 0;
    bool fresh = false;
    vui_scroll *s = static_cast<vui_scroll *>(slot_get(L, u, f, uint32_t(id), KIND_SCROLL, sizeof(vui_scroll), &fresh));
    const Rectangle view = applet_rect_to_screen(f, r.x, r.y, r.width, r.height);
    const Rectangle content = vui_scroll_begin(id, view, s, float(content_h));
    // Both values are noted so that origins left pushed when the function fails part way can be
    // popped back to exactly here.
    const int depth = f->depth, over = applet_origin_over(f);
    // The clip rectangle is the fixed view with the content's width, while the origin is the
    // content's own position, which moves as it scrolls.
    applet_origin_push(f, Vector2{content.x, content.y}, Rectangle{view.x, view.y, content.width, view.height});
    u->scroll_depth++;
    lua_pushvalue(L, 6);
    lua_pushinteger(L, lua_Integer(content.width));
    lua_pushinteger(L, lua_Integer(r.height));
    // A protected call: an error must not jump past the clean-up below, or the origin,
    // scroll_depth and the toolkit's open scroll area would stay behind for later widgets.
    const int rc = lua_pcall(L, 2, 0, 0);
    while (f->depth > depth || applet_origin_over(f) > over) applet_origin_pop(f);
    u->scroll_depth--;
    vui_scroll_end();
    // The error value is still on top of the stack and is raised again once everything has been
    // undone.
    if (rc != LUA_OK) lua_error(L);
    return 0;
}

// ---- toasts and copies ----------------------------------------------------------------------------

int l_toast(lua_State *L) {
    // Asks for no frame, so unlike the widgets a toast can be raised outside drawing.
    ui_state *u = ui_get(L);
    char text[200];
    text_arg(L, 1, text, 199, false);
    const int level = named_arg(L, 2, k_levels, "toast level", 0);
    const double now = applet_now();
    // One toast per half second and applet; the rest are dropped without a word. With toasts at
    // 10.0, 10.3 and 10.6, the one at 10.3 is lost and the one at 10.6 is shown.
    if (u->last_toast > 0 && now - u->last_toast < 0.5) return 0;
    u->last_toast = now;
    const applet_rec *a = applet_of(L);
    char shown[300], nav[40];
    // The applet's title, cut to 40 bytes, goes in front, so an applet's message cannot pass for
    // one of the client's own.
    std::snprintf(shown, sizeof shown, "Applet \"%.40s\": %s", a ? applet_title(a) : "?", text);
    // The toast's target is the applet itself, or the general applets page when there is no applet
    // record.
    if (a) std::snprintf(nav, sizeof nav, "lua-%s", applet_name(a));
    else std::snprintf(nav, sizeof nav, "applets");
    vui_toast_push_nav(level, shown, nav);
    return 0;
}

// What copying and sharing answer while the applet's window is not the one looked at.
int not_in_view(lua_State *L) {
    // Three results: nil, a text for people and a fixed code that a script can compare.
    lua_pushnil(L);
    lua_pushstring(L, "an applet does this only while the operator is looking at its own window");
    lua_pushstring(L, "not_in_view");
    return 3;
}

// Answers true, or false with a reason, or not_in_view's three results. The text is read first, so
// a wrong argument raises whatever the state of the window.
int l_copy(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    ui_state *u = ui_get(L);
    static char text[65536];
    text_arg(L, 1, text, 65535, true);
    if (!f->in_view) return not_in_view(L);
    const double now = applet_now();
    if (u->last_copy > 0 && now - u->last_copy < 0.5) {
        lua_pushboolean(L, 0);
        lua_pushstring(L, "copying too often");
        return 2;
    }
    // Stamped before the attempt, so a refused copy counts towards the half second too.
    u->last_copy = now;
    if (vin_clipboard_set(text)) {
        vui_toast_push_nav(1, "Copied.", "notifications");
        lua_pushboolean(L, 1);
        return 1;
    }
    vui_toast_push(3, "This browser did not allow copying.");
    lua_pushboolean(L, 0);
    lua_pushstring(L, "the browser did not allow copying (open Zevra over https)");
    return 2;
}


// ---- data views: line logs and chat lists --------------------------------------------------------

enum { KIND_CHAT_LIST = 5, KIND_LINE_LOG = 6 };
// Includes the terminator, so a key has at most 127 bytes, the figure the error texts give.
constexpr size_t UI_VIEW_KEY_MAX = 128;

// A text field of the row at idx (raw get) cleaned into buf; nil is empty.
void row_text(lua_State *L, int idx, const char *name, char *buf, size_t size) {
    // Emptied first, so the buffer is a valid string when the field is absent. A number is
    // converted on the stack copy, leaving the script's table as it was.
    buf[0] = 0;
    lua_pushstring(L, name);
    const int t = lua_rawget(L, idx);
    if (t == LUA_TSTRING || t == LUA_TNUMBER) {
        size_t len = 0;
        const char *v = lua_tolstring(L, -1, &len);
        applet_text_clean(buf, size, v, len, false);
    } else if (t != LUA_TNIL) {
        luaL_error(L, "field '%s' must be a string", name);
    }
    lua_pop(L, 1);
}

// Milliseconds, or 0 for a time that is absent, not a number, negative, not finite or above 4e15.
// That bound fits int64_t easily, and whole numbers up to it are exact in a double.
int64_t row_time(lua_State *L, int idx) {
    lua_pushstring(L, "time_ms");
    lua_rawget(L, idx);
    double v = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : 0;
    lua_pop(L, 1);
    if (!std::isfinite(v) || v < 0 || v > 4e15) v = 0;
    return int64_t(v);
}

// Lua's own truth rule: just nil and false are false, so 0 and an empty string count as set.
bool row_flag(lua_State *L, int idx, const char *name) {
    lua_pushstring(L, name);
    lua_rawget(L, idx);
    const bool v = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return v;
}

// The key of row n ("line" or "row") into out, checked; raises naming the place.
void row_key(lua_State *L, int idx, const char *what, int n, char *out) {
    // Keys must be strings, as a row's key is its identity in the results. out needs
    // UI_VIEW_KEY_MAX bytes.
    lua_pushstring(L, "key");
    const int t = lua_rawget(L, idx);
    size_t len = 0;
    const char *k = t == LUA_TSTRING ? lua_tolstring(L, -1, &len) : nullptr;
    // A missing key and an empty one get the same message; a key of another type falls to the next
    // line.
    if (t == LUA_TNIL || (k && len == 0)) luaL_error(L, "%s %d has no key", what, n);
    if (!k) luaL_error(L, "%s %d: the key must be a string", what, n);
    if (const char *why = applet_key_check(k, len, UI_VIEW_KEY_MAX))
        luaL_error(L, "the key of %s %d %s (a key is 1 to %d bytes of valid UTF-8 without control characters)", what, n,
                   why, int(UI_VIEW_KEY_MAX - 1));
    // Copied before the pop, while the string is still held on the stack.
    std::memcpy(out, k, len);
    out[len] = 0;
    lua_pop(L, 1);
}

// A key argument or option checked as the named key ("the divider key").
void key_value(lua_State *L, const char *k, size_t len, const char *place) {
    if (const char *why = applet_key_check(k, len, UI_VIEW_KEY_MAX))
        luaL_error(L, "%s %s (a key is 1 to %d bytes of valid UTF-8 without control characters)", place, why,
                   int(UI_VIEW_KEY_MAX - 1));
}

// Mark tones: the line log's (link is normal) and the chat list's (link is 5).
int mark_tone(lua_State *L, const char *name, bool chat, int n) {
    struct tone {
        const char *name;
        int v;
    };
    // The names are also written out in both error texts below, one for chat rows and one for log
    // lines.
    static const tone k[] = {{"normal", 0}, {"muted", 1}, {"ok", 2}, {"warn", 3}, {"alert", 4}, {"error", 4}};
    for (const tone &t : k)
        if (std::strcmp(t.name, name) == 0) return t.v;
    if (chat && std::strcmp(name, "link") == 0) return 5;
    if (chat)
        luaL_error(L, "row %d: unknown mark tone \"%s\" (use \"normal\", \"muted\", \"ok\", \"warn\", \"alert\", \"error\" or "
                      "\"link\")",
                   n, name);
    luaL_error(L, "line %d: unknown mark tone \"%s\" (use \"normal\", \"muted\", \"ok\", \"warn\", \"alert\" or \"error\")",
               n, name);
    // Not reached, as luaL_error does not return; it satisfies the function's return type.
    return 0;
}

// Scratch for one ui.line_log call, shared by all applets. The result's keys are read back from it
// after the widget has run, so nothing may refill it in between.
ll_line g_lines[LL_MAX];

// Converts the script's lines into ll_line records, shows them and returns a table of what
// happened, naming lines by key. Keys rather than positions stay right when older lines fall off
// the front.
int l_line_log(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    ui_state *u = ui_get(L);
    const Rectangle r = rect_args(L, 1);
    luaL_checktype(L, 5, LUA_TTABLE);
    ui_opts o;
    opts_read(L, 6, &o);
    const lua_Integer total = lua_Integer(lua_rawlen(L, 5));
    const lua_Integer first = total > LL_MAX ? total - LL_MAX + 1 : 1;
    int count = 0;
    for (lua_Integer i = first; i <= total; i++) {
        const int n = int(i - first + 1);
        if (lua_rawgeti(L, 5, i) != LUA_TTABLE) luaL_error(L, "line %d is not a table", n);
        const int row = lua_gettop(L);
        ll_line &l = g_lines[count];
        // The record still holds a line from an earlier call, perhaps of another applet;
        // mark_tone, for one, is set only when a tone is given.
        std::memset(&l, 0, sizeof l);
        row_key(L, row, "line", n, l.key);
        l.time = row_time(L, row);
        row_text(L, row, "who", l.from, sizeof l.from);
        row_text(L, row, "to", l.to, sizeof l.to);
        row_text(L, row, "text", l.text, sizeof l.text);
        l.mine = row_flag(L, row, "mine");
        l.to_me = row_flag(L, row, "to_me");
        l.known = row_flag(L, row, "known");
        l.dim = row_flag(L, row, "dim");
        lua_pushstring(L, "star");
        // Three states: -1 for a line without a star field, 0 for an unset star and 1 for a set
        // one.
        l.star = lua_rawget(L, row) == LUA_TNIL ? -1 : (lua_toboolean(L, -1) ? 1 : 0);
        lua_pop(L, 1);
        row_text(L, row, "tip", l.detail, sizeof l.detail);
        row_text(L, row, "button", l.button_label, 32);
        lua_pushstring(L, "mark");
        if (lua_rawget(L, row) == LUA_TTABLE) {
            const int m = lua_gettop(L);
            row_text(L, m, "label", l.mark_label, sizeof l.mark_label);
            row_text(L, m, "tip", l.mark_tip, sizeof l.mark_tip);
            char tone[32];
            row_text(L, m, "tone", tone, sizeof tone);
            if (tone[0]) l.mark_tone = mark_tone(L, tone, false, n);
        }
        // Two values go: the mark field, whatever it was, and the row table itself.
        lua_pop(L, 2);
        count++;
    }
    char divider[UI_VIEW_KEY_MAX] = "";
    if (o.divider && o.divider[0]) {
        // Checked like a row key, since it has to match one to place the divider.
        key_value(L, o.divider, std::strlen(o.divider), "the divider key");
        text_copy(divider, sizeof divider, o.divider);
    }
    char empty[256] = "";
    if (o.empty) applet_text_clean(empty, sizeof empty, o.empty, std::strlen(o.empty), false);
    const int id = derive_id(L, u, f, &o);
    // Too small to draw: nil instead of a result table, so scripts must test for it before reading
    // fields.
    if (r.width < 48 || r.height < 24) {
        lua_pushnil(L);
        return 1;
    }
    bool fresh = false;
    auto *st = static_cast<vui_line_log_state *>(
        slot_get(L, u, f, uint32_t(id), KIND_LINE_LOG, sizeof(vui_line_log_state), &fresh));
    vui_line_log_opts lo{};
    lo.new_mark_key = divider[0] ? divider : nullptr;
    lo.empty_text = empty[0] ? empty : nullptr;
    lo.show_days = o.day_breaks ? 1 : 0;
    // Set for an explicit follow = false alone; an absent option is -1 and leaves following on.
    lo.hold = o.follow == 0 ? 1 : 0;
    lo.select_all = o.select_all ? 1 : 0;
    vui_line_log_result res{};
    if (!vui_line_log(id, applet_rect_to_screen(f, r.x, r.y, r.width, r.height), st, g_lines, count, &lo, &res)) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 0, 4);
    // Sets the named field to the key of the line at index. An index outside the lines, such as a
    // negative one, leaves the field out, so the script reads nil.
    auto key_field = [&](const char *name, int32_t index) {
        if (index < 0 || index >= count) return;
        lua_pushstring(L, g_lines[index].key);
        lua_setfield(L, -2, name);
    };
    key_field("clicked", res.clicked);
    key_field("menu", res.right_clicked);
    key_field("star", res.starred);
    key_field("action", res.button);
    if (res.right_empty) {
        lua_pushboolean(L, 1);
        lua_setfield(L, -2, "menu_empty");
    }
    if (res.has_selection && res.selected) {
        lua_pushstring(L, res.selected);
        lua_setfield(L, -2, "selection");
    }
    lua_pushboolean(L, res.at_bottom);
    lua_setfield(L, -2, "at_bottom");
    return 1;
}

// Text storage for one chat row. rich_row holds pointers, so g_chat_rows[i] points into
// g_chat_text[i], and both must outlive the widget call.
struct chat_row_text {
    char key[UI_VIEW_KEY_MAX], icon[24], title[96], preview[160], reason[120], section[48], link[24], mark[32];
};
chat_row_text g_chat_text[RICH_MAX];
rich_row g_chat_rows[RICH_MAX];

// Shows the rows and returns two values, the key of the row picked and that of the row
// right-clicked, nil for either when there is none.
int l_chat_list(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    ui_state *u = ui_get(L);
    const Rectangle r = rect_args(L, 1);
    luaL_checktype(L, 5, LUA_TTABLE);
    char selected[UI_VIEW_KEY_MAX] = "";
    if (!lua_isnoneornil(L, 6)) {
        // A number is accepted here although row keys must be strings: 42 is turned into "42" and
        // can match the row with that key.
        if (lua_type(L, 6) != LUA_TSTRING && lua_type(L, 6) != LUA_TNUMBER) luaL_argerror(L, 6, "string expected");
        size_t len = 0;
        const char *k = lua_tolstring(L, 6, &len);
        key_value(L, k, len, "the selected key");
        text_copy(selected, sizeof selected, k);
    }
    ui_opts o;
    opts_read(L, 7, &o);
    // Keeps the first RICH_MAX rows, whereas the line log keeps the last ones.
    const lua_Integer total = std::min<lua_Integer>(lua_Integer(lua_rawlen(L, 5)), RICH_MAX);
    int count = 0, sel = -1;
    for (lua_Integer i = 1; i <= total; i++) {
        const int n = int(i);
        if (lua_rawgeti(L, 5, i) != LUA_TTABLE) luaL_error(L, "row %d is not a table", n);
        const int row = lua_gettop(L);
        chat_row_text &t = g_chat_text[count];
        rich_row &rr = g_chat_rows[count];
        rr = rich_row{};
        row_key(L, row, "row", n, t.key);
        row_text(L, row, "icon", t.icon, sizeof t.icon);
        row_text(L, row, "title", t.title, sizeof t.title);
        row_text(L, row, "preview", t.preview, sizeof t.preview);
        row_text(L, row, "reason", t.reason, sizeof t.reason);
        row_text(L, row, "section", t.section, sizeof t.section);
        row_text(L, row, "link", t.link, sizeof t.link);
        t.mark[0] = 0;
        lua_pushstring(L, "mark");
        if (lua_rawget(L, row) == LUA_TTABLE) {
            const int m = lua_gettop(L);
            row_text(L, m, "label", t.mark, sizeof t.mark);
            char tone[32];
            row_text(L, m, "tone", tone, sizeof tone);
            if (tone[0]) rr.mark_tone = mark_tone(L, tone, true, n);
        }
        lua_pop(L, 1);
        lua_pushstring(L, "unread");
        double unread = lua_rawget(L, row) == LUA_TNUMBER ? lua_tonumber(L, -1) : 0;
        lua_pop(L, 1);
        // Brought into 0 to 100000 before the conversion to int32_t; NaN and infinities become 0.
        if (!std::isfinite(unread) || unread < 0) unread = 0;
        if (unread > 100000) unread = 100000;
        rr.icon = t.icon;
        rr.title = t.title;
        rr.preview = t.preview;
        rr.time = row_time(L, row);
        rr.unread = int32_t(unread);
        rr.dim = row_flag(L, row, "dim");
        rr.reason = t.reason;
        // A null pointer, not an empty string, stands for a row without a section.
        rr.section = t.section[0] ? t.section : nullptr;
        rr.muted = row_flag(L, row, "muted");
        rr.link = t.link;
        rr.mark_label = t.mark;
        // If two rows share the selected key, the later one is marked.
        if (selected[0] && std::strcmp(t.key, selected) == 0) sel = count;
        lua_pop(L, 1);
        count++;
    }
    const int id = derive_id(L, u, f, &o);
    if (r.width < 48 || r.height < 32) {
        lua_pushnil(L);
        lua_pushnil(L);
        return 2;
    }
    bool fresh = false;
    auto *st = static_cast<vui_rich_list_state *>(
        slot_get(L, u, f, uint32_t(id), KIND_CHAT_LIST, sizeof(vui_rich_list_state), &fresh));
    // Seconds times 1000, the same unit as the rows' time_ms.
    const int64_t now_ms = int64_t(std::time(nullptr)) * 1000;
    const Rectangle sr = applet_rect_to_screen(f, r.x, r.y, r.width, r.height);
    const int64_t v = o.compact ? vui_rich_list_compact(id, sr, st, g_chat_rows, count, sel, now_ms)
                                : vui_rich_list(id, sr, st, g_chat_rows, count, sel, now_ms);
    // The toolkit packs both answers into one 64-bit value; these helpers take it apart. The
    // indexes are checked against count before they are used on the text array.
    const int picked = vui_rich_picked(v), right = vui_rich_right(v);
    if (picked >= 0 && picked < count) lua_pushstring(L, g_chat_text[picked].key);
    else lua_pushnil(L);
    if (right >= 0 && right < count) lua_pushstring(L, g_chat_text[right].key);
    else lua_pushnil(L);
    return 2;
}


// ---- data views: sheets and lists ----------------------------------------------------------------

enum { KIND_SHEET = 2, KIND_LIST = 4 };
// The toolkit's sheet shows at most this many rows; lists take up to 100,000.
constexpr int UI_SHEET_ROWS = VUI_SHEET_ROWS;
constexpr int UI_LIST_ROWS = 100000;

// Lives in a widget slot. The column titles point at labels in the same block, so they stay valid
// between frames for as long as the block does.
struct ui_sheet_block {
    vui_sheet_state st;
    vui_sheet_col cols[VUI_SHEET_COLS];
    char labels[VUI_SHEET_COLS][48];
};

// What the cell callbacks read: the applet's rows table on the stack.
struct cell_ctx {
    // rows must be an absolute stack index, because the callbacks push values while reading.
    lua_State *L;
    int rows;
};

// The value on top as a cell's text (popped); anything but a string, number or boolean is empty.
void cell_text(lua_State *L, char *buf, size_t size) {
    // Integers print in full and floats with 14 significant digits, so 1/3 shows as
    // 0.33333333333333. The value is popped whatever its type, so callers need not pop it.
    buf[0] = 0;
    switch (lua_type(L, -1)) {
        case LUA_TNUMBER:
            if (lua_isinteger(L, -1)) std::snprintf(buf, size, "%lld", static_cast<long long>(lua_tointeger(L, -1)));
            else std::snprintf(buf, size, "%.14g", lua_tonumber(L, -1));
            break;
        case LUA_TBOOLEAN:
            std::snprintf(buf, size, "%s", lua_toboolean(L, -1) ? "true" : "false");
            break;
        case LUA_TSTRING: {
            size_t len = 0;
            const char *v = lua_tolstring(L, -1, &len);
            applet_text_clean(buf, size, v, len, false);
            break;
        }
        default:
            break;
    }
    lua_pop(L, 1);
}

// rows[row][col] by raw gets, so no metamethod of the applet runs inside the toolkit's drawing.
void sheet_cell(int row, int col, void *ctx, char *buf, size_t size) {
    // The toolkit counts rows and columns from 0, Lua from 1. A row that is not a table gives an
    // empty cell instead of an error, as an error here would jump out of the middle of the
    // toolkit's drawing.
    const cell_ctx *c = static_cast<const cell_ctx *>(ctx);
    if (lua_rawgeti(c->L, c->rows, row + 1) != LUA_TTABLE) {
        lua_pop(c->L, 1);
        buf[0] = 0;
        return;
    }
    lua_rawgeti(c->L, -1, col + 1);
    cell_text(c->L, buf, size);
    lua_pop(c->L, 1);
}

void list_cell(int row, void *ctx, char *buf, int cap) {
    const cell_ctx *c = static_cast<const cell_ctx *>(ctx);
    lua_rawgeti(c->L, c->rows, row + 1);
    cell_text(c->L, buf, size_t(cap > 0 ? cap : 0));
}

// ui.sheet(x, y, w, h, columns, rows, options) returns the clicked row, the selected row and the
// row of the secondary click, each from 1 or nil. Cells are fetched by sheet_cell when the toolkit
// asks for them, not copied beforehand.
int l_sheet(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    ui_state *u = ui_get(L);
    const Rectangle r = rect_args(L, 1);
    luaL_checktype(L, 5, LUA_TTABLE);
    luaL_checktype(L, 6, LUA_TTABLE);
    ui_opts o;
    opts_read(L, 7, &o);
    const int ncols = int(lua_rawlen(L, 5));
    if (ncols < 1 || ncols > VUI_SHEET_COLS) luaL_error(L, "1 to 16 columns expected");
    struct col_in {
        // Columns are read into this temporary first. An error in any column then leaves the block
        // kept from the last frame unchanged.
        char label[48];
        int32_t width, type;
        bool filter;
    } cols[VUI_SHEET_COLS];
    static const name_value k_types[] = {{"text", 0}, {"int", 1}, {"float", 2}, {nullptr, 0}};
    for (int i = 0; i < ncols; i++) {
        col_in &c = cols[i];
        c = col_in{};
        // A plain string or number is a column with that label and defaults for the rest. In the
        // table form the label counts only if it is a string.
        const int t = lua_rawgeti(L, 5, i + 1);
        if (t == LUA_TSTRING || t == LUA_TNUMBER) {
            size_t len = 0;
            const char *v = lua_tolstring(L, -1, &len);
            applet_text_clean(c.label, sizeof c.label, v, len, false);
        } else if (t == LUA_TTABLE) {
            const int ct = lua_gettop(L);
            lua_pushstring(L, "label");
            if (lua_rawget(L, ct) == LUA_TSTRING) {
                size_t len = 0;
                const char *v = lua_tolstring(L, -1, &len);
                applet_text_clean(c.label, sizeof c.label, v, len, false);
            }
            lua_pop(L, 1);
            lua_pushstring(L, "width");
            if (lua_rawget(L, ct) == LUA_TNUMBER) {
                const double w = lua_tonumber(L, -1);
                char why[120];
                // NaN and negative widths, minus infinity included, are read as 0. Plus infinity
                // falls to the next branch and gets the limit.
                if (std::isnan(w) || w < 0) {
                    std::snprintf(why, sizeof why, "has a column %d width of %.6g; read as %s", i + 1, w, "0");
                    applet_ui_slip(L, 5, why);
                } else if (w > UI_COORD_MAX) {
                    std::snprintf(why, sizeof why, "has a column %d width of %.6g; read as %s", i + 1, w, "the limit");
                    applet_ui_slip(L, 5, why);
                    c.width = int32_t(UI_COORD_MAX);
                } else {
                    c.width = int32_t(w);
                }
            }
            lua_pop(L, 1);
            lua_pushstring(L, "type");
            if (lua_rawget(L, ct) == LUA_TSTRING) {
                const char *ty = lua_tostring(L, -1);
                c.type = name_find(k_types, ty);
                if (c.type < 0) unknown_name(L, "column type", ty, k_types);
            }
            lua_pop(L, 1);
            lua_pushstring(L, "filter");
            if (lua_rawget(L, ct) == LUA_TBOOLEAN) c.filter = lua_toboolean(L, -1);
            lua_pop(L, 1);
        } else {
            luaL_error(L, "column %d must be a string or a table", i + 1);
        }
        lua_pop(L, 1);
    }
    const int nrows = int(std::min<size_t>(lua_rawlen(L, 6), size_t(UI_SHEET_ROWS)));
    const int id = derive_id(L, u, f, &o);
    bool fresh = false;
    auto *b = static_cast<ui_sheet_block *>(slot_get(L, u, f, uint32_t(id), KIND_SHEET, sizeof(ui_sheet_block), &fresh));
    // An all-zero block is not the sheet's starting state, so a new one is set up by the toolkit's
    // own function.
    if (fresh) b->st = vui_sheet_state_new();
    // Done every frame, so the script may rename or resize columns while sort order and selection
    // stay.
    for (int i = 0; i < ncols; i++) {
        text_copy(b->labels[i], sizeof b->labels[i], cols[i].label);
        b->cols[i].title = b->labels[i];
        b->cols[i].width = cols[i].width;
        b->cols[i].kind = cols[i].type;
        b->cols[i].filterable = cols[i].filter ? 1 : 0;
    }
    b->st.show_filters = o.filter ? 1 : 0;
    // The script may pass fewer columns than last frame; sorting by a column now gone is switched
    // off.
    if (b->st.sort_col >= ncols) b->st.sort_col = -1;
    // With the option given, the script decides: select = 3 of 10 rows becomes index 2, and 0 or
    // 11 clears the selection. Without it the sheet's own selection stays, unless the rows no
    // longer reach that far.
    if (o.has_select) b->st.sel_row = o.select >= 1 && o.select <= nrows ? o.select - 1 : -1;
    else if (b->st.sel_row >= nrows) b->st.sel_row = -1;
    auto push_row = [&](int row) {
        if (row >= 0) lua_pushinteger(L, row + 1);
        else lua_pushnil(L);
    };
    // Nothing is drawn, but the kept selection is still reported.
    if (r.width < 48 || r.height < 40) {
        lua_pushnil(L);
        push_row(b->st.sel_row);
        lua_pushnil(L);
        return 3;
    }
    cell_ctx ctx{L, 6};
    const int clicked = vui_sheet(id, applet_rect_to_screen(f, r.x, r.y, r.width, r.height), &b->st, b->cols, ncols,
                                  nrows, sheet_cell, &ctx);
    push_row(clicked);
    push_row(b->st.sel_row);
    // Takes no id, so it is asked straight after the sheet it belongs to.
    push_row(vui_sheet_secondary());
    return 3;
}

// Unlike the sheet, the list leaves its selection with the script: it goes in as an argument each
// frame and comes back with a changed flag.
int l_list(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    ui_state *u = ui_get(L);
    const Rectangle r = rect_args(L, 1);
    luaL_checktype(L, 5, LUA_TTABLE);
    const int count = int(std::min<size_t>(lua_rawlen(L, 5), size_t(UI_LIST_ROWS)));
    int selected = 0;  // from 1; 0 none
    if (!lua_isnoneornil(L, 6)) {
        const double v = luaL_checknumber(L, 6);
        if (std::isnan(v)) applet_ui_slip(L, 6, "is NaN; read as none");
        else if (v >= 1 && v <= count) selected = int(v);
    }
    ui_opts o;
    opts_read(L, 7, &o);
    if (o.row_h < 0 || o.row_h > 1000) luaL_error(L, "row_h out of range");
    const int id = derive_id(L, u, f, &o);
    auto push_sel = [&](int s) {
        if (s >= 1) lua_pushinteger(L, s);
        else lua_pushnil(L);
    };
    if (r.width < 32 || r.height < 16) {
        push_sel(selected);
        lua_pushboolean(L, 0);
        return 2;
    }
    bool fresh = false;
    auto *st = static_cast<vui_list_state *>(slot_get(L, u, f, uint32_t(id), KIND_LIST, sizeof(vui_list_state), &fresh));
    // Overwrites the kept selection on each call; what the slot really preserves is the rest of
    // the list's state.
    st->selected = selected - 1;
    cell_ctx ctx{L, 5};
    const int row = vui_list(id, applet_rect_to_screen(f, r.x, r.y, r.width, r.height), st, count, float(o.row_h),
                             list_cell, &ctx);
    // A row was chosen in this call. Choosing the row already selected returns it with changed
    // false.
    if (row >= 0 && row < count) {
        push_sel(row + 1);
        lua_pushboolean(L, row + 1 != selected);
        return 2;
    }
    push_sel(selected);
    lua_pushboolean(L, 0);
    return 2;
}

// ---- layout and measures (no drawing) -------------------------------------------------------------

void push_rect(lua_State *L, Rectangle r) {
    // The fields are x, y, w and h, the short names rather than width and height.
    lua_createtable(L, 0, 4);
    lua_pushnumber(L, r.x);
    lua_setfield(L, -2, "x");
    lua_pushnumber(L, r.y);
    lua_setfield(L, -2, "y");
    lua_pushnumber(L, r.width);
    lua_setfield(L, -2, "w");
    lua_pushnumber(L, r.height);
    lua_setfield(L, -2, "h");
}

// Held to 0 to 1 without a slip, except for NaN and infinities, which finite_arg reports and reads
// as 0.
double ratio_arg(lua_State *L, int arg) {
    const double v = finite_arg(L, arg);
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

int l_split_h(lua_State *L) {
    const Rectangle r = rect_args(L, 1);
    const float lw = float(ratio_arg(L, 5)) * r.width;
    push_rect(L, Rectangle{r.x, r.y, lw, r.height});
    push_rect(L, Rectangle{r.x + lw, r.y, r.width - lw, r.height});
    return 2;
}

// The same for a top and a bottom part.
int l_split_v(lua_State *L) {
    const Rectangle r = rect_args(L, 1);
    const float th = float(ratio_arg(L, 5)) * r.height;
    push_rect(L, Rectangle{r.x, r.y, r.width, th});
    push_rect(L, Rectangle{r.x, r.y + th, r.width, r.height - th});
    return 2;
}

// Place of row number index, counted from 0, in a column of equal rows. From y 10 with height 20
// and gap 4, index 3 starts at 10 + 3 * 24 = 82. The product is taken in doubles, as both factors
// can be large.
int l_row(lua_State *L) {
    const float x = coord_arg(L, 1), y = coord_arg(L, 2), w = size_arg(L, 3);
    const int index = int_arg(L, 4, 0, 100000), row_h = int_arg(L, 5, 0, 10000), gap = int_arg(L, 6, 0, 10000);
    lua_pushnumber(L, x);
    lua_pushnumber(L, y + double(index) * double(row_h + gap));
    lua_pushnumber(L, w);
    lua_pushnumber(L, row_h);
    return 4;
}

// Text width in the body role plus 24 for the padding at the sides, to size a button to its label
// before drawing it.
int l_button_w(lua_State *L) {
    char label[256];
    text_arg(L, 1, label, 255, false);
    lua_pushinteger(L, vs_text_w_r(label, 1) + 24);
    return 1;
}

// Adds one line height for the box and 8 for spacing to the label's width.
int l_checkbox_w(lua_State *L) {
    char label[256];
    text_arg(L, 1, label, 255, false);
    lua_pushinteger(L, vs_text_w_r(label, 1) + vs_line_h(1) + 8);
    return 1;
}

int l_text_w(lua_State *L) {
    char text[4096];
    text_arg(L, 1, text, 4095, false);
    lua_pushinteger(L, vs_text_w_r(text, role_arg(L, 2)));
    return 1;
}

// Uses the same cleaning, whole-number width and default role as ui.text, so it measures what that
// will draw. ui.hint defaults to the caption role, so for a hint the role has to be named.
int l_text_height(lua_State *L) {
    char text[4096];
    text_arg(L, 1, text, 4095, true);
    const float w = size_arg(L, 2);
    lua_pushinteger(L, vs_text_wrapped_h(text, int(w), role_arg(L, 3)));
    return 1;
}

int l_line_h(lua_State *L) {
    lua_pushinteger(L, vs_line_h(role_arg(L, 1)));
    return 1;
}

int l_fit(lua_State *L) {
    char text[4096], out[4096];
    text_arg(L, 1, text, 4095, false);
    const float w = size_arg(L, 2);
    vs_text_fit(text, role_arg(L, 3), int(w), out, sizeof out);
    lua_pushstring(L, out);
    return 1;
}

int l_control_h(lua_State *L) {
    lua_pushinteger(L, vs_metrics()->control_h);
    return 1;
}

int l_gap(lua_State *L) {
    lua_pushinteger(L, vs_metrics()->gap);
    return 1;
}

int l_scrollbar_w(lua_State *L) {
    lua_pushinteger(L, vs_metrics()->scrollbar_w);
    return 1;
}

// Returns r, g, b and a as four integers. The tone's name is required here, unlike in tone_arg.
int l_tone_color(lua_State *L) {
    const char *s = luaL_checkstring(L, 1);
    const int tone = name_find(k_tones, s);
    if (tone < 0) unknown_name(L, "tone", s, k_tones);
    const Color c = tone_colour(tone);
    lua_pushinteger(L, c.r);
    lua_pushinteger(L, c.g);
    lua_pushinteger(L, c.b);
    lua_pushinteger(L, c.a);
    return 4;
}

// ---- choices, areas, icons and menus --------------------------------------------------------------

enum { KIND_TEXT_AREA = 3 };
constexpr int UI_ITEMS = 128;
constexpr size_t UI_ITEM_BYTES = 128;
constexpr int UI_DROPDOWNS = 8;
constexpr int UI_MENUS = 6;
constexpr int UI_MENU_ITEMS = 32;
constexpr size_t UI_TEXTAREA_BYTES = 32768;

// Item texts for radio groups, tabs, drop-downs and menus, shared by all applets and valid until
// the next items_arg. g_item_ptrs points into them, in the form the toolkit takes.
char g_items[UI_ITEMS][UI_ITEM_BYTES];
const char *g_item_ptrs[UI_ITEMS];

// Reads an item list (a table of strings or numbers) into the scratch strings; their count.
int items_arg(lua_State *L, int arg, int limit) {
    // limit must not exceed UI_ITEMS, the size of the scratch arrays.
    luaL_checktype(L, arg, LUA_TTABLE);
    const size_t n = lua_rawlen(L, arg);
    // Compared as size_t before the conversion to int, so a huge table cannot wrap to a small
    // count.
    if (n > size_t(limit)) luaL_error(L, "too many entries");
    for (int i = 0; i < int(n); i++) {
        const int t = lua_rawgeti(L, arg, i + 1);
        if (t != LUA_TSTRING && t != LUA_TNUMBER) luaL_error(L, "entry %d must be a string", i + 1);
        size_t len = 0;
        const char *s = lua_tolstring(L, -1, &len);
        applet_text_clean(g_items[i], UI_ITEM_BYTES, s, len, false);
        g_item_ptrs[i] = g_items[i];
        lua_pop(L, 1);
    }
    return int(n);
}

// A selection argument from 1 (0 none); past count warns and reads as none.
int selection_arg(lua_State *L, int arg, int count) {
    if (lua_isnoneornil(L, arg)) return 0;
    const double v = luaL_checknumber(L, arg);
    if (std::isnan(v)) {
        applet_ui_slip(L, arg, "is NaN; read as none");
        return 0;
    }
    if (v < 1) return 0;
    // Held to UI_ITEMS before the conversion to int. A choice of 5000 in a list of 5 is therefore
    // reported as "chooses 128 of 5".
    const int s = v > UI_ITEMS ? UI_ITEMS : int(v);
    if (s > count) {
        char w[80];
        std::snprintf(w, sizeof w, "chooses %d of %d; read as none", s, count);
        applet_ui_slip(L, arg, w);
        return 0;
    }
    return s;
}

void push_sel_or_nil(lua_State *L, int s) {
    if (s >= 1) lua_pushinteger(L, s);
    else lua_pushnil(L);
}

int l_radio(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    ui_state *u = ui_get(L);
    const Rectangle r = rect_args(L, 1);
    const int count = items_arg(L, 5, UI_ITEMS);
    // With an empty list the limit is UI_ITEMS, so the script's selection passes through
    // unreported while its items are not there yet.
    const int selected = selection_arg(L, 6, count > 0 ? count : UI_ITEMS);
    ui_opts o;
    opts_read(L, 7, &o);
    if (o.row_h < 0 || o.row_h > 1000) luaL_error(L, "row_h out of range");
    const int id = derive_id(L, u, f, &o);
    if (count == 0 || r.width < 8 || r.height < 8) {
        push_sel_or_nil(L, selected);
        lua_pushboolean(L, 0);
        return 2;
    }
    // Lua counts from 1 with 0 for none, the toolkit from 0 with -1: the - 1 going in and the + 1
    // coming out turn 0 into -1 and back.
    const int got = vui_radio_group(id, applet_rect_to_screen(f, r.x, r.y, r.width, r.height), float(o.row_h),
                                    g_item_ptrs, count, selected - 1) + 1;
    const int now = got >= 1 && got <= count ? got : 0;
    push_sel_or_nil(L, now);
    lua_pushboolean(L, now != selected);
    return 2;
}

// Like the radio group, except that one tab is always active, so there is no "none" and the answer
// is a number.
int l_tabs(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    ui_state *u = ui_get(L);
    const Rectangle r = rect_args(L, 1);
    const int count = items_arg(L, 5, UI_ITEMS);
    int active = int_arg(L, 6, 1, UI_ITEMS);
    ui_opts o;
    opts_read(L, 7, &o);
    const int id = derive_id(L, u, f, &o);
    if (count == 0 || r.width < 8 || r.height < 8) {
        lua_pushinteger(L, active);
        lua_pushboolean(L, 0);
        return 2;
    }
    // Tab 5 of 3 becomes tab 3 with a slip. The changed flag is taken against the held number, so
    // this correction does not itself count as a change.
    if (active > count) {
        char w[80];
        std::snprintf(w, sizeof w, "chooses tab %d of %d; held to the last", active, count);
        applet_ui_slip(L, 6, w);
        active = count;
    }
    const int got = vui_tab_strip(id, applet_rect_to_screen(f, r.x, r.y, r.width, r.height), g_item_ptrs, count,
                                  active - 1) + 1;
    const int now = got >= 1 && got <= count ? got : active;
    lua_pushinteger(L, now);
    lua_pushboolean(L, now != active);
    return 2;
}

// Returns the choice, whether it differs from the one passed in, and whether the list stands open.
// The record is looked up by id, then taken from the free ones, then from the drop-down unseen for
// longest.
int l_dropdown(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    ui_state *u = ui_get(L);
    const Rectangle r = rect_args(L, 1);
    const int count = items_arg(L, 5, UI_ITEMS);
    const int selected = selection_arg(L, 6, count > 0 ? count : UI_ITEMS);
    ui_opts o;
    opts_read(L, 7, &o);
    const int id = derive_id(L, u, f, &o);
    ui_dropdown_rec *e = nullptr;
    for (ui_dropdown_rec &d : u->dropdowns)
        if (d.in_use && d.id == uint32_t(id)) e = &d;
    if (!e)
        for (ui_dropdown_rec &d : u->dropdowns)
            if (!d.in_use) {
                e = &d;
                break;
            }
    // A record used in this frame is never taken. The ninth drop-down of a frame therefore finds
    // none and raises.
    if (!e)
        for (ui_dropdown_rec &d : u->dropdowns)
            if (d.last_frame != f->frame_counter && (!e || d.last_frame < e->last_frame)) e = &d;
    if (!e) luaL_error(L, "too many dropdowns in one frame (at most %d)", UI_DROPDOWNS);
    // New or taken over from another drop-down: everything is reset, so an open list is not
    // inherited.
    if (!e->in_use || e->id != uint32_t(id)) {
        *e = ui_dropdown_rec{};
        e->in_use = 1;
        e->id = uint32_t(id);
        e->last_pick = -1;
        e->st.selected = selected - 1;
    }
    e->last_frame = f->frame_counter;
    // The script's selection counts only when it differs from the last answer. After answering 3
    // (last_pick 2), a script passing 3 leaves the widget's state alone, while one passing 1 sets
    // it to index 0.
    if (selected - 1 != e->last_pick) e->st.selected = selected - 1;
    if (count == 0 || r.width < 16 || r.height < 8) {
        push_sel_or_nil(L, e->st.selected + 1);
        lua_pushboolean(L, 0);
        lua_pushboolean(L, 0);
        return 3;
    }
    int got = vui_dropdown(id, applet_rect_to_screen(f, r.x, r.y, r.width, r.height), &e->st, g_item_ptrs, count);
    if (got < 0 || got >= count) {
        got = -1;
        e->st.selected = -1;
    }
    // Remembered for the comparison at the next call.
    e->last_pick = got;
    push_sel_or_nil(L, got + 1);
    lua_pushboolean(L, got + 1 != selected);
    lua_pushboolean(L, e->st.open != 0);
    return 3;
}

// Wider range than coord_arg, for slider bounds and canvas arguments: held to +-1e9 with a slip.
double held_bound(lua_State *L, int arg) {
    const double v = finite_arg(L, arg);
    if (std::fabs(v) > 1e9) {
        char w[80];
        std::snprintf(w, sizeof w, "is %.6g, past +-1e9; held there", v);
        applet_ui_slip(L, arg, w);
        return v < 0 ? -1e9 : 1e9;
    }
    return v;
}

// Returns the value, held between the bounds, and whether the operator moved it. The value passes
// through a float, so 0.1 comes back as about 0.100000001.
int l_slider(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    ui_state *u = ui_get(L);
    const Rectangle r = rect_args(L, 1);
    const double value = finite_arg(L, 5);
    const double lo = held_bound(L, 6), hi = held_bound(L, 7);
    ui_opts o;
    opts_read(L, 8, &o);
    if (o.step < 0) luaL_error(L, "step must not be negative");
    const int id = derive_id(L, u, f, &o);
    // Also catches equal bounds. The script's value is returned exactly as it was passed.
    if (!(hi > lo)) {
        char w[100];
        std::snprintf(w, sizeof w, "is %.6g, not above min %.6g; the slider is not drawn", hi, lo);
        applet_ui_slip(L, 7, w);
        lua_pushvalue(L, 5);
        lua_pushboolean(L, 0);
        return 2;
    }
    // Being held to the bounds does not set changed; the script sees it in the returned value.
    float v = float(value < lo ? lo : value > hi ? hi : value);
    bool changed = false;
    if (r.width >= 48 && r.height >= 12) {
        char label[256] = "";
        if (o.label) applet_text_clean(label, sizeof label, o.label, std::strlen(o.label), false);
        changed = vui_slider_step(id, applet_rect_to_screen(f, r.x, r.y, r.width, r.height), &v, float(lo), float(hi),
                                  label, float(o.step)) != 0;
    }
    lua_pushnumber(L, v);
    lua_pushboolean(L, changed);
    return 2;
}

// A kept position cut to len and moved back to the start of a UTF-8 character.
uint64_t char_start(const char *t, uint64_t at, uint64_t len) {
    // In a two-byte character at positions 0 and 1, position 1 holds a byte of the form 10xxxxxx
    // and moves back to 0. Position len is the terminator, which is not of that form, so the end
    // of the text stays the end.
    if (at > len) at = len;
    while (at > 0 && (uint8_t(t[at]) & 0xC0) == 0x80) at--;
    return at;
}

// Edit state and text share one slot block, so e.text stays valid between frames. The pad places
// the text at offset 128 or later: an edit state of 100 bytes gets 28, and a larger one gets 1, as
// an array cannot be empty.
struct ui_text_area_block {
    vui_text_area_edit e;
    char pad[128 > sizeof(vui_text_area_edit) ? 128 - sizeof(vui_text_area_edit) : 1];
    char text[UI_TEXTAREA_BYTES];
};

// A many-line field. Cursor, selection and find position persist in the slot, but the text is the
// script's: each call overwrites the block's text with argument 5, so the returned text must be
// passed in again.
int l_textarea(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    ui_state *u = ui_get(L);
    const Rectangle r = rect_args(L, 1);
    ui_opts o;
    opts_read(L, 6, &o);
    const int id = derive_id(L, u, f, &o);
    bool fresh = false;
    auto *b = static_cast<ui_text_area_block *>(
        slot_get(L, u, f, uint32_t(id), KIND_TEXT_AREA, sizeof(ui_text_area_block), &fresh));
    text_arg(L, 5, b->text, UI_TEXTAREA_BYTES - 1, true);
    const uint64_t len = std::strlen(b->text);
    vui_text_area_edit &e = b->e;
    e.text = b->text;
    e.size = UI_TEXTAREA_BYTES;
    // The script may have shortened or replaced the text since the last frame, so the kept
    // positions are first brought back inside it and onto character starts.
    e.cursor = char_start(b->text, e.cursor, len);
    e.anchor = char_start(b->text, e.anchor, len);
    e.find_start = char_start(b->text, e.find_start, len);
    e.find_end = char_start(b->text, e.find_end, len);
    e.read_only = o.read_only ? 1 : 0;
    e.no_wrap = o.no_wrap ? 1 : 0;
    // Note the inversion: plain_text switches wide characters off, and the default permits them.
    e.allow_wide = o.plain_text ? 0 : 1;
    e.selection_menu = 1;
    bool changed = false;
    if (r.width >= 32 && r.height >= 16) {
        char placeholder[256] = "";
        if (o.placeholder) applet_text_clean(placeholder, sizeof placeholder, o.placeholder, std::strlen(o.placeholder), false);
        changed = vui_text_area(id, applet_rect_to_screen(f, r.x, r.y, r.width, r.height), &e,
                                placeholder[0] ? placeholder : nullptr) != 0;
    }
    lua_pushstring(L, b->text);
    lua_pushboolean(L, changed);
    return 2;
}

// Draws a box in the given tone and returns the value the toolkit gives for it, to move y on. An
// empty title is passed as null, meaning no title.
int l_notice(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    const float x = coord_arg(L, 1), y = coord_arg(L, 2), w = size_arg(L, 3);
    const int tone = tone_arg(L, 4);
    char title[256] = "";
    if (!lua_isnoneornil(L, 5)) text_arg(L, 5, title, 255, false);
    static char body[4096];
    text_arg(L, 6, body, 4095, true);
    const Vector2 p = applet_to_screen(f, x, y);
    lua_pushinteger(L, vui_notice_box(int(p.x), int(p.y), int(w), tone, title[0] ? title : nullptr, body));
    return 1;
}

// Measures without drawing. Title and body are prepared exactly as in l_notice, so the same texts
// and width describe the same box; note that there is no x, y or tone here.
int l_notice_height(lua_State *L) {
    const float w = size_arg(L, 1);
    char title[256] = "";
    if (!lua_isnoneornil(L, 2)) text_arg(L, 2, title, 255, false);
    static char body[4096];
    text_arg(L, 3, body, 4095, true);
    lua_pushinteger(L, vui_notice_height(int(w), title[0] ? title : nullptr, body));
    return 1;
}

int l_empty(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    const Rectangle r = rect_args(L, 1);
    static char text[4096];
    text_arg(L, 5, text, 4095, true);
    vui_empty_state(applet_rect_to_screen(f, r.x, r.y, r.width, r.height), text);
    return 0;
}

int l_tooltip(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    ui_state *u = ui_get(L);
    const Rectangle r = rect_args(L, 1);
    char text[512];
    text_arg(L, 5, text, 511, true);
    ui_opts o;
    opts_read(L, 6, &o);
    const int id = derive_id(L, u, f, &o);
    vui_tooltip(id, applet_rect_to_screen(f, r.x, r.y, r.width, r.height), text);
    return 0;
}

int l_text_view(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    ui_state *u = ui_get(L);
    const Rectangle r = rect_args(L, 1);
    static char text[65536];
    text_arg(L, 5, text, 65535, true);
    ui_opts o;
    opts_read(L, 6, &o);
    if (u->scroll_depth > 0) luaL_error(L, "ui.text_view cannot be used inside a scroll area (it scrolls by itself)");
    const int id = derive_id(L, u, f, &o);
    bool fresh = false;
    // Uses the scroll kind for its offset alone. Taking the slot before the size check keeps the
    // position fresh while the view is too small to draw.
    auto *s = static_cast<vui_scroll *>(slot_get(L, u, f, uint32_t(id), KIND_SCROLL, sizeof(vui_scroll), &fresh));
    if (r.width < 32 || r.height < 24) return 0;
    vui_text_view(id, applet_rect_to_screen(f, r.x, r.y, r.width, r.height), &s->offset, text, role_of(o, 1));
    return 0;
}

// Runs the script's function inside a dialog and answers whether the dialog is still open, so the
// script calls it each frame until it gets false.
int l_modal(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    ui_state *u = ui_get(L);
    char title[256];
    text_arg(L, 1, title, 255, false);
    const int w = int_arg(L, 2, 64, 4000), h = int_arg(L, 3, 64, 4000);
    luaL_checktype(L, 4, LUA_TFUNCTION);
    ui_opts o;
    opts_read(L, 5, &o);
    if (u->scroll_depth > 0) luaL_error(L, "a dialog cannot open inside a scroll area");
    if (u->dialog_depth > 0) luaL_error(L, "a dialog cannot open inside another dialog");
    if (f->depth >= APPLET_FRAME_LEVELS) luaL_error(L, "ui areas nested too deep");
    const int id = derive_id(L, u, f, &o);
    const double now = applet_now();
    // After a dialog is closed, the applet's dialogs stay shut for 5 seconds: closed at 20.0, none
    // opens before 25.0. The limit holds for all of the applet's dialogs, so a script that ignores
    // the false cannot trap the operator.
    if (u->dialog_blocked_until > 0 && now < u->dialog_blocked_until) {
        lua_pushboolean(L, 0);
        return 1;
    }
    // Another dialog is showing. The answer is true although nothing was drawn, so the script does
    // not take its own dialog for closed and tries again next frame.
    if (vui_modal_active()) {
        lua_pushboolean(L, 1);
        return 1;
    }
    uint8_t open = 1;
    const Rectangle body = vui_modal_begin(id, float(w), float(h), title, &open);
    const int depth = f->depth, over = applet_origin_over(f);
    applet_origin_push(f, Vector2{body.x, body.y}, body);
    u->dialog_depth++;
    f->modal_depth++;
    lua_pushvalue(L, 4);
    lua_pushinteger(L, lua_Integer(body.width));
    lua_pushinteger(L, lua_Integer(body.height));
    // Protected for the same reason as in l_scroll: the depths, the origin and the toolkit's open
    // dialog must be undone before the error goes on.
    const int rc = lua_pcall(L, 2, 0, 0);
    while (f->depth > depth || applet_origin_over(f) > over) applet_origin_pop(f);
    u->dialog_depth--;
    f->modal_depth--;
    vui_modal_end();
    // Set before a pending error is raised, so closing a dialog whose function fails still counts.
    if (!open) u->dialog_blocked_until = now + 5.0;
    if (rc != LUA_OK) lua_error(L);
    lua_pushboolean(L, open != 0);
    return 1;
}

// Two panes with a bar to drag. Returns the ratio, whether it changed, and both panes in applet
// coordinates; the script stores the ratio. vertical = true puts one pane above the other.
int l_splitter(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    ui_state *u = ui_get(L);
    const Rectangle r = rect_args(L, 1);
    double ratio = finite_arg(L, 5);
    luaL_checktype(L, 6, LUA_TBOOLEAN);
    const bool vertical = lua_toboolean(L, 6);
    ui_opts o;
    opts_read(L, 7, &o);
    if (o.bar < 0 || o.bar > 100) luaL_error(L, "bar out of range");
    // An absent bar option is 0 and gives the usual 6 pixels.
    const float bar = o.bar < 1 ? 6.0f : float(o.bar);
    const int id = derive_id(L, u, f, &o);
    // Neither pane can go below a twentieth of the area, so the bar stays within reach.
    ratio = ratio < 0.05 ? 0.05 : ratio > 0.95 ? 0.95 : ratio;
    float fr = float(ratio);
    Rectangle a{}, b{};
    bool changed = false;
    // Too small for a bar: the area is just divided, already in applet coordinates, so no shift is
    // needed.
    if (r.width < 24 || r.height < 24) {
        if (vertical) a = vui_split_v(r, fr, &b);
        else a = vui_split_h(r, fr, &b);
    } else {
        const Rectangle s = applet_rect_to_screen(f, r.x, r.y, r.width, r.height);
        changed = (vertical ? vui_splitter_v(id, s, &fr, bar, &a, &b) : vui_splitter_h(id, s, &fr, bar, &a, &b)) != 0;
        // The splitter worked in screen coordinates. If r.x 10 lies at 40 on the screen, dx is 30,
        // and a pane at 40 goes back to 10.
        const float dx = s.x - r.x, dy = s.y - r.y;
        a.x -= dx, a.y -= dy, b.x -= dx, b.y -= dy;
    }
    lua_pushnumber(L, fr);
    lua_pushboolean(L, changed);
    push_rect(L, a);
    push_rect(L, b);
    return 4;
}

// Returns false when the size is under 4, otherwise what the toolkit's draw answers for the name.
// Over 512 the icon is drawn at 512.
int l_icon(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    const char *name = luaL_checkstring(L, 1);
    const float x = coord_arg(L, 2), y = coord_arg(L, 3);
    double size = finite_arg(L, 4);
    ui_opts o;
    opts_read(L, 5, &o);
    char w[80];
    if (size < 4) {
        std::snprintf(w, sizeof w, "is %.6g, an icon under 4 px; drawn as nothing", size);
        applet_ui_slip(L, 4, w);
        lua_pushboolean(L, 0);
        return 1;
    }
    if (size > 512) {
        std::snprintf(w, sizeof w, "is %.6g, an icon over 512 px; held at 512", size);
        applet_ui_slip(L, 4, w);
        size = 512;
    }
    const Rectangle r = applet_rect_to_screen(f, x, y, float(size), float(size));
    lua_pushboolean(L, icon_glyph_draw(name, r, tone_colour(tone_of(o, 0))));
    return 1;
}

int l_icon_names(lua_State *L) {
    const int n = glyph_count();
    lua_createtable(L, n, 0);
    for (int i = 0; i < n; i++) {
        lua_pushstring(L, glyph_name(i));
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

// Compares the hash alone; null means the menu was never opened or its record has been reused.
ui_menu_rec *menu_find(ui_state *u, uint32_t hash) {
    for (ui_menu_rec &m : u->menus)
        if (m.in_use && m.hash == hash) return &m;
    return nullptr;
}

uint32_t menu_hash(lua_State *L, int arg, const char **id, size_t *len) {
    *id = luaL_checklstring(L, arg, len);
    // The applet's name is not part of this hash, as the records already belong to one applet.
    // l_menu adds it for the toolkit's id, which all applets share.
    if (*len > UI_KEY_MAX) luaL_error(L, "menu id is too long");
    return applet_fnv(UI_FNV_START, *id, *len);
}

// Opens a menu by id, at the pointer or at a given point; ui.menu must then be called every frame
// to show it. Opening a menu again moves it to the new place.
int l_menu_open(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    ui_state *u = ui_get(L);
    const char *id;
    size_t len;
    const uint32_t h = menu_hash(L, 1, &id, &len);
    Vector2 at = vin_pos();
    // Once x is given, y is required too.
    if (!lua_isnoneornil(L, 2)) at = applet_to_screen(f, coord_arg(L, 2), coord_arg(L, 3));
    ui_menu_rec *m = menu_find(u, h);
    if (!m)
        for (ui_menu_rec &x : u->menus)
            if (!x.in_use) {
                m = &x;
                break;
            }
    // With no unused record left, one whose menu is closed is taken over. Open menus are never
    // displaced.
    if (!m)
        for (ui_menu_rec &x : u->menus)
            if (!x.anchor.open) {
                m = &x;
                break;
            }
    if (!m) luaL_error(L, "too many menus at once (at most %d)", UI_MENUS);
    *m = ui_menu_rec{};
    // The reset above also cleared was_open, so the first ui.menu call does not ask for a pick on
    // a menu not yet drawn.
    m->in_use = 1;
    m->hash = h;
    m->anchor.open = 1;
    m->anchor.x = at.x;
    m->anchor.y = at.y;
    return 0;
}

// Shows the menu if it is open and returns the entry picked, from 1, or nil. A menu never opened
// answers nil, so scripts can call it every frame.
int l_menu(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    ui_state *u = ui_get(L);
    const char *idt;
    size_t len;
    const uint32_t h = menu_hash(L, 1, &idt, &len);
    const int count = items_arg(L, 2, UI_MENU_ITEMS);
    ui_menu_rec *m = menu_find(u, h);
    if (!m) {
        lua_pushnil(L);
        return 1;
    }
    int picked = -1;
    // Asked before drawing, so the index refers to the entries passed on the previous call. A
    // script that changes its entries while the menu is open may therefore get the index of a
    // different one.
    if (m->was_open) picked = vui_context_menu_picked(&m->anchor);
    uint32_t wh = applet_fnv(UI_FNV_START, &f->name_hash, 4);
    wh = applet_fnv(wh, idt, len);
    const int id = int(fold_id(wh));
    // Without entries the menu is closed rather than left open and invisible.
    if (m->anchor.open && count > 0) vui_context_menu(id, &m->anchor, g_item_ptrs, count);
    else m->anchor.open = 0;
    m->was_open = m->anchor.open;
    if (picked >= 0 && picked < count) lua_pushinteger(L, picked + 1);
    else lua_pushnil(L);
    return 1;
}

// Same pattern as l_copy, with 2 seconds between shares. The check for availability comes before
// the time is stamped, so a failed attempt there costs no waiting.
int l_share(lua_State *L) {
    applet_frame_state *f = draw_frame(L);
    ui_state *u = ui_get(L);
    static char text[65536];
    text_arg(L, 1, text, 65535, true);
    if (!f->in_view) return not_in_view(L);
    if (!vui_share_available()) {
        lua_pushboolean(L, 0);
        lua_pushstring(L, "sharing by mail is not available here");
        return 2;
    }
    const double now = applet_now();
    if (u->last_share > 0 && now - u->last_share < 2.0) {
        lua_pushboolean(L, 0);
        lua_pushstring(L, "sharing too often");
        return 2;
    }
    u->last_share = now;
    vui_share_text(text);
    lua_pushboolean(L, 1);
    return 1;
}

int l_can_share(lua_State *L) {
    lua_pushboolean(L, vui_share_available());
    return 1;
}

// ui.canvas(x, y, w, h, fn): the rl library draws the canvas; its arguments are read here, with
// the library's warnings (a number held at +-1e9, a size below 1 drawing nothing).
int l_canvas(lua_State *L) {
    applet_frame_state *f = applet_frame(L);
    // Tested here rather than through draw_frame, so the message speaks of nesting canvases and
    // not of widgets.
    if (f->canvas) return luaL_error(L, "ui.canvas cannot be nested");
    const double x = held_bound(L, 1), y = held_bound(L, 2), w = held_bound(L, 3), h = held_bound(L, 4);
    luaL_checktype(L, 5, LUA_TFUNCTION);
    if (w < 1 || h < 1) {
        char t[160];
        std::snprintf(t, sizeof t, "makes a canvas of %.6g x %.6g (at least 1 x 1); drawn as nothing", w, h);
        // Blames argument 3, the width, for either side being too small.
        applet_ui_slip(L, 3, t);
        return 0;
    }
    // The 5 is the stack index of the script's drawing function.
    return rl_canvas_draw(L, f, float(x), float(y), float(w), float(h), 5);
}

// The names scripts see in the ui table. The null pair at the end is where luaL_newlib stops.
const luaL_Reg k_funcs[] = {
    {"button", l_button},
    {"checkbox", l_checkbox},
    {"label", l_label},
    {"text", l_text},
    {"hint", l_hint},
    {"section", l_section},
    {"kv", l_kv},
    {"input", l_input},
    {"line_log", l_line_log},
    {"sheet", l_sheet},
    {"list", l_list},
    {"chat_list", l_chat_list},
    {"progress", l_progress},
    {"badge", l_badge},
    {"toast", l_toast},
    {"scroll", l_scroll},
    {"split_h", l_split_h},
    {"split_v", l_split_v},
    {"row", l_row},
    {"button_w", l_button_w},
    {"checkbox_w", l_checkbox_w},
    {"text_w", l_text_w},
    {"text_height", l_text_height},
    {"line_h", l_line_h},
    {"fit", l_fit},
    {"control_h", l_control_h},
    {"gap", l_gap},
    {"scrollbar_w", l_scrollbar_w},
    {"tone_color", l_tone_color},
    {"redraw", l_redraw},
    {"copy", l_copy},
    {"can_share", l_can_share},
    {"radio", l_radio},
    {"tabs", l_tabs},
    {"dropdown", l_dropdown},
    {"slider", l_slider},
    {"textarea", l_textarea},
    {"notice", l_notice},
    {"notice_height", l_notice_height},
    {"empty", l_empty},
    {"tooltip", l_tooltip},
    {"text_view", l_text_view},
    {"modal", l_modal},
    {"splitter", l_splitter},
    {"icon", l_icon},
    {"icon_names", l_icon_names},
    {"menu_open", l_menu_open},
    {"menu", l_menu},
    {"share", l_share},
    {"canvas", l_canvas},
    {nullptr, nullptr},
};

}  // namespace

// Records a corrected argument and logs it once per place, function and argument number. The text
// is not part of that hash, so a value that changes every frame does not fill the log.
void applet_ui_slip(lua_State *L, int arg, const char *text) {
    // Counted every time, including slips that are not logged again.
    g_slips++;
    char file[LUA_IDSIZE] = "";
    int line = 0;
    char place[300] = "";
    if (caller_place(L, file, sizeof file, &line)) std::snprintf(place, sizeof place, "%s:%d: ", file, line);
    const char *fn = called_name(L);
    // A long place or text is cut: the slip line is for the log.
    if (std::snprintf(g_last_slip, sizeof g_last_slip, "%sui.%s: argument #%d %s", place, fn, arg, text) < 0)
        g_last_slip[0] = '\0';
    // Fetched directly rather than with ui_get, which raises when the record is missing and would
    // turn a warning into an error.
    lua_rawgetp(L, LUA_REGISTRYINDEX, &k_registry_key);
    ui_state *u = static_cast<ui_state *>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (!u) return;
    uint32_t h = applet_fnv(UI_FNV_START, place, std::strlen(place));
    h = applet_fnv(h, fn, std::strlen(fn));
    h = applet_fnv(h, &arg, 4);
    for (int i = 0; i < u->warning_count; i++)
        if (u->warnings[i] == h) return;
    // After 64 different places the applet's further slips are still counted and kept as the last
    // one, but no longer logged.
    if (u->warning_count >= UI_WARN_MAX) return;
    u->warnings[u->warning_count++] = h;
    if (applet_rec *a = applet_of(L)) applet_log_line(a, g_last_slip);
}

int applet_ui_slips() { return g_slips; }
const char *applet_ui_last_slip() { return g_last_slip; }
// back 0 is the newest. After 10 ids g_id_at is 10, so back 0 reads entry 9 & 7 = 1, where the
// tenth id was stored. 0 means out of range or not yet filled.
int applet_ui_recent_id(int back) { return back >= 0 && back < 8 ? g_ids[(g_id_at - 1 - back) & 7] : 0; }

// Creates the applet's record and leaves the ui table on the stack for the caller.
int applet_open_ui(lua_State *L) {
    ui_state *u = static_cast<ui_state *>(lua_newuserdatauv(L, sizeof(ui_state), 0));
    std::memset(u, 0, sizeof *u);
    const applet_rec *a = applet_of(L);
    u->slot = a ? applet_slot(a) : -1;
    u->line_frame = -1;
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, ui_gc);
    // __gc must be in the metatable before lua_setmetatable, because Lua marks an object for
    // finalisation at that moment.
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    // Takes the record off the stack and anchors it in the registry, which keeps it alive until
    // the Lua state closes.
    lua_rawsetp(L, LUA_REGISTRYINDEX, &k_registry_key);
    luaL_newlib(L, k_funcs);
    return 1;
}
