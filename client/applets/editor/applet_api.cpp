// Lookups in the applet API catalogue, the nearest-name rule, the help texts and the global help.
#include "client/applets/editor/applet_api.h"

#include <lua.hpp>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/text.h"

namespace {

// Longest name the distance function compares; it also sizes its table, so raising it raises the
// stack use with the square.
constexpr int NAME_CMP_MAX = 63;
constexpr size_t HELP_PART_MAX = 47;
constexpr size_t HELP_ARG_MAX = 95;
constexpr size_t HELP_TEXT_MAX = 8192;

// Null equals nothing, not even another null, so rows and arguments can be compared without a
// check first.
bool eq(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }
// Despite the name this takes fields and methods too. fn_or_field below leaves methods out, for
// lists of what is written with a dot.
bool callable(const applet_api_row &r) { return eq(r.kind, "fn") || eq(r.kind, "field") || eq(r.kind, "method"); }
bool fn_or_field(const applet_api_row &r) { return eq(r.kind, "fn") || eq(r.kind, "field"); }
// A null or empty prefix matches every name.
bool starts(const char *s, const char *prefix) {
    return !prefix || std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// A text written into a caller's buffer, cut at its end.
struct out_text {
    char *buf;
    // used never exceeds cap - 1, which leaves room for the closing zero.
    size_t cap, used;

    void put(const char *s, size_t n) {
        if (cap == 0) return;
        // With cap 8 and used 5 there is room for 2 more bytes. Longer text is cut without an
        // error, and later writes then add nothing.
        const size_t room = cap - 1 - used;
        if (n > room) n = room;
        std::memcpy(buf + used, s, n);
        used += n;
        buf[used] = 0;
    }
    void add(const char *s) { put(s, std::strlen(s)); }
    // The format attribute counts the hidden this as argument 1, hence 2 and 3.
    [[gnu::format(printf, 2, 3)]] void fmt(const char *f, ...) {
        char tmp[1024];
        va_list ap;
        va_start(ap, f);
        const int n = std::vsnprintf(tmp, sizeof tmp, f, ap);
        va_end(ap);
        // vsnprintf returns the length the full text would have had, so it is brought down to what
        // tmp holds. One piece is therefore cut at 1023 bytes, even when the buffer has more room.
        if (n > 0) put(tmp, static_cast<size_t>(n) < sizeof tmp ? static_cast<size_t>(n) : sizeof tmp - 1);
    }
};

void row_text(out_text *o, const applet_api_row &r) {
    // Commands and events are names passed to a call, so the text says which call takes them and
    // shows no result or options.
    if (eq(r.kind, "command") || eq(r.kind, "event")) {
        o->fmt("%s: %s", r.sig, eq(r.kind, "command") ? "a command for zevra.request" : "an event name for zevra.on");
        o->fmt("\n  %s", r.desc);
        return;
    }
    if (r.ret[0])
        o->fmt("%s -> %s", r.sig, r.ret);
    else
        o->add(r.sig);
    o->fmt("\n  %s", r.desc);
    if (r.opts[0]) o->fmt("\n  options: %s", r.opts);
}

int lib_rows(const char *lib) {
    int n = 0;
    for (int i = 0; i < applet_api_rows; i++) n += eq(applet_api_catalogue[i].lib, lib);
    return n;
}

// The first row of each library, in table order (the library list).
bool first_of_lib(int i) {
    for (int j = 0; j < i; j++)
        if (eq(applet_api_catalogue[j].lib, applet_api_catalogue[i].lib)) return false;
    return true;
}

// Looks only at earlier function rows of the same library and group. It does not check that row i
// is itself a function; help_library does that before asking.
bool first_of_group(int i) {
    const applet_api_row &r = applet_api_catalogue[i];
    for (int j = 0; j < i; j++) {
        const applet_api_row &q = applet_api_catalogue[j];
        if (eq(q.lib, r.lib) && eq(q.kind, "fn") && eq(q.group, r.group)) return false;
    }
    return true;
}

void help_libraries(out_text *o) {
    o->add("Libraries (help(\"name\") lists one, help(\"ui.input\") describes a call):");
    for (int i = 0; i < applet_api_rows; i++) {
        const applet_api_row &r = applet_api_catalogue[i];
        // Rows without a library are left out, and each library is printed at its first row. The
        // number beside it counts its rows of every kind.
        if (!r.lib[0] || !first_of_lib(i)) continue;
        o->fmt("\n  %s (%d)", r.lib, lib_rows(r.lib));
    }
}

// Tries the exact name, then takes the text as the start of a name, and only then suggests a near
// one.
void help_member(out_text *o, const char *lib, const char *member) {
    if (const applet_api_row *r = applet_api_find(lib, member)) {
        row_text(o, *r);
        return;
    }
    constexpr int CONSIDERED = 200;
    const applet_api_row *found[CONSIDERED];
    int n = 0;
    for (int i = 0; i < applet_api_rows && n < CONSIDERED; i++) {
        const applet_api_row &r = applet_api_catalogue[i];
        if (eq(r.lib, lib) && fn_or_field(r) && starts(r.name, member)) found[n++] = &r;
    }
    if (n > 0) {
        o->fmt("%s.%s* is not one name; %d start with it:", lib, member, n);
        // Up to 25 matches are shown with their signatures. Beyond that only names are listed, 80
        // at most: for 95 matches, 80 names and "and 15 more".
        if (n <= 25) {
            for (int i = 0; i < n; i++) o->fmt("\n%s", found[i]->sig);
        } else {
            const int shown = n < 80 ? n : 80;
            o->add("\n  ");
            for (int i = 0; i < shown; i++) o->fmt("%s%s", i ? ", " : "", found[i]->name);
            if (n > 80) o->fmt(", and %d more: type more of the name", n - 80);
        }
        return;
    }
    o->fmt("%s.%s is not in the table", lib, member);
    // The kind is left open, so the suggestion may be any row of the library.
    if (const applet_api_row *near = applet_api_nearest(lib, nullptr, member)) o->fmt(" (did you mean %s?)", near->name);
}

void help_library(out_text *o, const char *lib) {
    // A library of more than 80 rows is summed up by its groups of functions, since listing each
    // signature would be too long to read.
    if (lib_rows(lib) > 80) {
        o->fmt("%s:", lib);
        int fns = 0, fields = 0;
        for (int i = 0; i < applet_api_rows; i++) {
            const applet_api_row &r = applet_api_catalogue[i];
            if (!eq(r.lib, lib)) continue;
            if (eq(r.kind, "ns")) o->fmt(" %s", r.desc);
            fns += eq(r.kind, "fn");
            fields += eq(r.kind, "field");
        }
        o->fmt("\n%d functions and %d colors and constants. Groups of functions:", fns, fields);
        for (int i = 0; i < applet_api_rows; i++) {
            const applet_api_row &r = applet_api_catalogue[i];
            if (!eq(r.lib, lib) || !eq(r.kind, "fn") || !first_of_group(i)) continue;
            int count = 0;
            // Counting can begin at i because first_of_group has shown that no earlier row belongs
            // to the group.
            for (int j = i; j < applet_api_rows; j++) {
                const applet_api_row &q = applet_api_catalogue[j];
                count += eq(q.lib, lib) && eq(q.kind, "fn") && eq(q.group, r.group);
            }
            o->fmt("\n  %s (%d)", r.group, count);
        }
        o->fmt("\nhelp(\"%s.Name\") describes one call or constant; help(\"%s.Draw\") lists the names that start with "
               "Draw.",
               lib, lib);
        return;
    }
    o->fmt("%s:", lib);
    for (int i = 0; i < applet_api_rows; i++) {
        const applet_api_row &r = applet_api_catalogue[i];
        if (!eq(r.lib, lib)) continue;
        if (eq(r.kind, "command") || eq(r.kind, "event"))
            o->fmt("\n  %s", r.name);
        else
            o->fmt("\n%s", r.sig);
    }
}

// For a name given without its library: one match is described in full, several are listed by
// signature so that the reader can pick one.
void help_bare(out_text *o, const char *name) {
    const applet_api_row *found[64];
    int n = 0;
    for (int i = 0; i < applet_api_rows && n < 64; i++)
        if (eq(applet_api_catalogue[i].name, name)) found[n++] = &applet_api_catalogue[i];
    if (n == 1) {
        row_text(o, *found[0]);
    } else if (n > 1) {
        o->fmt("%s is in several libraries:", name);
        for (int i = 0; i < n; i++) o->fmt("\n  %s", found[i]->sig);
    } else {
        o->fmt("no help for \"%s\"; help() lists the libraries", name);
    }
}

}  // namespace

// The first matching row in table order wins. The pointer leads into the catalogue, so the caller
// must not free it.
const applet_api_row *applet_api_find(const char *lib, const char *name) {
    if (!lib || !name) return nullptr;
    for (int i = 0; i < applet_api_rows; i++)
        if (eq(applet_api_catalogue[i].lib, lib) && eq(applet_api_catalogue[i].name, name)) return &applet_api_catalogue[i];
    return nullptr;
}

bool applet_api_is_lib(const char *name) {
    // Rows of "global" are called without a prefix, so it is not a library name. A library that
    // holds only commands or events does not count either, as the loop asks for a callable row.
    if (!name || eq(name, "global")) return false;
    for (int i = 0; i < applet_api_rows; i++)
        if (eq(applet_api_catalogue[i].lib, name) && callable(applet_api_catalogue[i])) return true;
    return false;
}

// Returns the number of all matches, which may be more than cap; only the first cap are stored. A
// caller must read no further than the smaller of the two, and may pass a null out just to count.
int applet_api_match(const char *lib, const char *prefix, const applet_api_row **out, int cap) {
    int n = 0;
    for (int i = 0; i < applet_api_rows; i++) {
        const applet_api_row &r = applet_api_catalogue[i];
        if (!eq(r.lib, lib) || !fn_or_field(r) || !starts(r.name, prefix)) continue;
        if (out && n < cap) out[n] = &r;
        n++;
    }
    return n;
}

// Counts the insertions, deletions, replacements and swaps of neighbouring letters that turn a
// into b. Lengths are passed because option names are not zero-terminated. A name over 63
// characters gives 99, which is beyond any limit used here.
int applet_api_distance(const char *a, size_t alen, const char *b, size_t blen) {
    if (alen > NAME_CMP_MAX || blen > NAME_CMP_MAX) return 99;
    int d[NAME_CMP_MAX + 1][NAME_CMP_MAX + 1];
    for (size_t i = 0; i <= alen; i++) d[i][0] = static_cast<int>(i);
    for (size_t j = 0; j <= blen; j++) d[0][j] = static_cast<int>(j);
    for (size_t i = 1; i <= alen; i++)
        for (size_t j = 1; j <= blen; j++) {
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            int best = d[i - 1][j] + 1;
            if (d[i][j - 1] + 1 < best) best = d[i][j - 1] + 1;
            if (d[i - 1][j - 1] + cost < best) best = d[i - 1][j - 1] + cost;
            // A swap of two neighbours costs 1 where two replacements would cost 2, so "ipnut" is
            // at distance 1 from "input".
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1] && d[i - 2][j - 2] + 1 < best)
                best = d[i - 2][j - 2] + 1;
            d[i][j] = best;
        }
    return d[alen][blen];
}

namespace {

// The nearest-name rule over candidates offered one by one in order.
struct nearest_pick {
    const char *name;
    size_t len;
    int limit, best = 99;
    bool exists = false;
    const void *pick = nullptr;

    // limit is computed from len, which works because len is declared before it: members are
    // initialized in order of declaration. The limit itself is excluded, so names of up to 7
    // characters allow one edit and longer ones two.
    explicit nearest_pick(const char *n) : name(n), len(std::strlen(n)), limit(len <= 7 ? 2 : 3) {}
    void offer(const char *cand, size_t clen, const void *what) {
        const int d = applet_api_distance(name, len, cand, clen);
        if (d == 0) exists = true;
        // The strict comparison keeps the first of several equally near candidates, so table order
        // settles ties.
        if (d < limit && d < best) {
            best = d;
            pick = what;
        }
    }
    // A name that exists exactly gets no suggestion, even if a near one was found as well.
    const void *answer() const { return exists ? nullptr : pick; }
};

}  // namespace

const applet_api_row *applet_api_nearest(const char *lib, const char *kind, const char *name) {
    if (!lib || !name || !name[0]) return nullptr;
    nearest_pick np(name);
    for (int i = 0; i < applet_api_rows; i++) {
        const applet_api_row &r = applet_api_catalogue[i];
        if (!eq(r.lib, lib) || (kind && !eq(r.kind, kind))) continue;
        np.offer(r.name, std::strlen(r.name), &r);
    }
    return static_cast<const applet_api_row *>(np.answer());
}

// Calls fn for each option of the ui rows, in table order and left to right, until it says stop.
template <typename F>
static void each_option(F fn) {
    // Options stand in one string separated by spaces. Each is passed as a pointer into that
    // string and a length, so fn must not read it as a zero-terminated text.
    for (int i = 0; i < applet_api_rows; i++) {
        const applet_api_row &r = applet_api_catalogue[i];
        if (!eq(r.lib, "ui")) continue;
        const char *p = r.opts;
        while (*p) {
            while (*p == ' ') p++;
            const char *q = p;
            while (*q && *q != ' ') q++;
            if (q > p && !fn(p, static_cast<size_t>(q - p))) return;
            p = q;
        }
    }
}

bool applet_api_option_known(const char *option) {
    if (!option) return false;
    const size_t n = std::strlen(option);
    bool known = false;
    each_option([&](const char *p, size_t len) {
        known = len == n && std::memcmp(p, option, n) == 0;
        // Stopping at the match matters: the next option would overwrite known with false.
        return !known;
    });
    return known;
}

const char *applet_api_option_nearest(const char *option) {
    // The answer is copied here because options are not zero-terminated in the table. The next
    // call overwrites it, so a caller that needs it longer must copy it.
    static char answer[HELP_PART_MAX + 1];
    if (!option || !option[0]) return nullptr;
    nearest_pick np(option);
    const char *pick = nullptr;
    size_t pick_len = 0;
    each_option([&](const char *p, size_t len) {
        const void *before = np.pick;
        np.offer(p, len, p);
        // A changed pick means this option was taken as the best so far, so its length is noted
        // with it; the picker keeps only the pointer.
        if (np.pick != before) {
            pick = p;
            pick_len = len;
        }
        return true;
    });
    if (!np.answer() || !pick) return nullptr;
    text_copy(answer, sizeof answer, pick, pick_len);
    return answer;
}

// Returns the bytes written without the closing zero. The text is cut to fit cap, and an empty
// name gives the list of libraries.
size_t applet_api_help(const char *name, char *out, size_t cap) {
    if (!out || cap == 0) return 0;
    out[0] = 0;
    out_text o{out, cap, 0};
    if (!name || !name[0]) {
        help_libraries(&o);
        return o.used;
    }
    // Splits at the first dot or colon: "ui.input" gives "ui" and "input". With "ui." the member
    // is empty, which is the start of every name, so the library's functions and fields are
    // listed.
    const char *cut = std::strpbrk(name, ".:");
    if (cut) {
        char lib[HELP_PART_MAX + 1], member[HELP_PART_MAX + 1];
        text_copy(lib, sizeof lib, name, static_cast<size_t>(cut - name));
        text_copy(member, sizeof member, cut + 1);
        help_member(&o, lib, member);
    } else if (lib_rows(name) > 0) {
        help_library(&o, name);
    } else {
        help_bare(&o, name);
    }
    return o.used;
}

// help([name]): prints the help text for a name, a library call given as itself, or the list.
static int l_help(lua_State *L) {
    char name[HELP_ARG_MAX + 1] = "";
    const int t = lua_type(L, 1);
    // lua_type is used and not lua_isstring, which would also accept numbers; a number ends in the
    // argument error below.
    if (t == LUA_TSTRING) {
        size_t len = 0;
        const char *s = lua_tolstring(L, 1, &len);
        text_copy(name, sizeof name, s, len);
    } else if (t == LUA_TFUNCTION) {
        bool found = false;
        for (int i = 0; i < applet_api_rows && !found; i++) {
            const applet_api_row &r = applet_api_catalogue[i];
            if (!eq(r.kind, "fn") || eq(r.lib, "global")) continue;
            // Read raw: an applet's strict globals raise on a name that is not set.
            lua_pushglobaltable(L);
            lua_pushstring(L, r.lib);
            lua_rawget(L, -2);
            // Drops the globals table from under the value, leaving only the library, or nil when
            // it is not set.
            lua_remove(L, -2);
            if (lua_type(L, -1) == LUA_TTABLE) {
                lua_pushstring(L, r.name);
                lua_rawget(L, -2);
                // Compares without metamethods. A function reachable under several names is
                // described under the first one in the table.
                if (lua_rawequal(L, -1, 1)) {
                    std::snprintf(name, sizeof name, "%s.%s", r.lib, r.name);
                    found = true;
                }
                lua_pop(L, 1);
            }
            // Each pass must leave the stack as it found it, with only the arguments, or a long
            // table would overflow it.
            lua_pop(L, 1);
        }
        if (!found) {
            lua_getglobal(L, "print");
            lua_pushliteral(L, "help: that function is not one of the libraries' calls");
            lua_call(L, 1, 0);
            return 0;
        }
    } else if (t != LUA_TNONE && t != LUA_TNIL) {
        // luaL_argerror raises a Lua error and does not come back; the return only completes the
        // statement.
        return luaL_argerror(L, 1, "a name such as \"ui.input\", or nothing");
    }
    // Static to keep 8 KB off the C stack. lua_pushlstring copies the text into Lua before print
    // is called, so a later help call can reuse the buffer.
    static char text[HELP_TEXT_MAX];
    const size_t n = applet_api_help(name, text, sizeof text);
    // Looks print up at each call, so the text goes to whatever the applet's globals hold under
    // that name.
    lua_getglobal(L, "print");
    lua_pushlstring(L, text, n);
    lua_call(L, 1, 0);
    return 0;
}

// Leaves the function on the stack and returns 1, the number of results; giving it a global name
// is up to the caller.
int applet_api_open_help(lua_State *L) {
    lua_pushcfunction(L, l_help);
    return 1;
}
