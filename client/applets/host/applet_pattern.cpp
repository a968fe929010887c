// string.find, string.match, string.gmatch and string.gsub for applet states: Lua's pattern
// language with the same results, but every step of the matcher is counted against the call's
// budget, so one pattern that backtracks without end fails the applet instead of hanging the
// client (the interpreter's own matcher runs in one C call its hook cannot stop).
#include <lua.hpp>

#include <cctype>
#include <cstring>

#include "client/applets/host/applet_internal.h"

namespace {

constexpr int MAX_CAPTURES = 32;
// Bounds how deeply do_match may nest. Captures and repeats recurse on the C stack, so without a
// limit a long pattern could exhaust it; the 201st nested entry raises "pattern too complex".
constexpr int MAX_DEPTH = 200;
// Both markers are negative, so they cannot be mistaken for a real capture length, which is zero
// or more.
constexpr ptrdiff_t CAP_UNFINISHED = -1;
constexpr ptrdiff_t CAP_POSITION = -2;
constexpr char ESC = '%';
constexpr int32_t CHARGE_EVERY = 1000;

// The state of one match. The pointers lead into the subject and pattern strings, which must stay
// reachable for Lua while it is used. level counts the capture slots in use, open or closed; depth
// is the nesting still allowed; steps is the work not yet charged.
struct match_state {
    const char *src_init, *src_end, *p_end;
    lua_State *L;
    int depth;
    int level;
    int32_t steps;
    struct {
        const char *init;
        ptrdiff_t len;
    } capture[MAX_CAPTURES];
};

// The <cctype> functions accept only unsigned char values or EOF, so a byte from 0x80 up must not
// reach them as a negative char. Range comparisons in sets need the same unsigned order.
inline int uc(char c) { return static_cast<unsigned char>(c); }

// One step of matching work; every thousand are charged to the applet's budget.
inline void step(match_state *ms) {
    if (++ms->steps >= CHARGE_EVERY) {
        // Reset before charging, because applet_charge may raise and not come back, and a gmatch
        // state outlives the call that raised.
        ms->steps = 0;
        applet_charge(ms->L, CHARGE_EVERY);
    }
}

// Matches the pattern from p against the subject from s. Returns the end of the match, or null
// when there is none; malformed patterns raise instead. The helpers below call it for the rest of
// the pattern, which is how backtracking works.
const char *do_match(match_state *ms, const char *s, const char *p);

// Returns the position just after one single-character item, where a repeat mark may stand. It
// does not check that the item matches anything.
const char *class_end(match_state *ms, const char *p) {
    const char c = *p++;
    if (c == ESC) {
        if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (ends with '%%')");
        return p + 1;
    }
    if (c == '[') {
        if (*p == '^') p++;
        // The body runs before the test for ']', so a ']' in first place is a member of the set:
        // "[]]" is a set holding only ']'. Reading *p at p_end meets the terminator Lua keeps
        // after every string, and the next round then raises.
        do {
            if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (missing ']')");
            if (*(p++) == ESC && p < ms->p_end) p++;
        } while (*p != ']');
        return p + 1;
    }
    return p;
}

bool match_class(int c, int cl) {
    bool res;
    switch (std::tolower(cl)) {
        case 'a': res = std::isalpha(c); break;
        case 'c': res = std::iscntrl(c); break;
        case 'd': res = std::isdigit(c); break;
        case 'g': res = std::isgraph(c); break;
        case 'l': res = std::islower(c); break;
        case 'p': res = std::ispunct(c); break;
        case 's': res = std::isspace(c); break;
        case 'u': res = std::isupper(c); break;
        case 'w': res = std::isalnum(c); break;
        case 'x': res = std::isxdigit(c); break;
        // A letter that names no class, or punctuation, stands for itself. Returning here skips
        // the negation below, which is only for upper-case class letters such as %S.
        default: return cl == c;
    }
    return std::isupper(cl) ? !res : res;
}

// p points at the '[' and ec at the closing ']'. sig is the answer for a member of the set, so a
// leading '^' merely swaps the two results.
bool match_bracket(int c, const char *p, const char *ec) {
    bool sig = true;
    if (*(p + 1) == '^') {
        sig = false;
        p++;
    }
    while (++p < ec) {
        if (*p == ESC) {
            p++;
            if (match_class(c, uc(*p))) return sig;
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            p += 2;
            if (uc(*(p - 2)) <= c && c <= uc(*p)) return sig;
        } else if (uc(*p) == c) {
            return sig;
        }
    }
    return !sig;
}

bool single_match(match_state *ms, const char *s, const char *p, const char *ep) {
    if (s >= ms->src_end) return false;
    const int c = uc(*s);
    switch (*p) {
        case '.': return true;
        case ESC: return match_class(c, uc(*(p + 1)));
        case '[': return match_bracket(c, p, ep - 1);
        default: return uc(*p) == c;
    }
}

// Handles %bxy, with p at the two delimiters. cont is the number of openers not yet closed: on
// "(a(b)c)d" with %b() it goes 1, 2, 1, 0 and the result points at the 'd'.
const char *match_balance(match_state *ms, const char *s, const char *p) {
    if (p >= ms->p_end - 1) luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
    if (s >= ms->src_end || *s != *p) return nullptr;
    const char b = *p, e = *(p + 1);
    int cont = 1;
    while (++s < ms->src_end) {
        step(ms);
        // The closer is tested first, so with equal delimiters, as in %b||, the next one closes
        // the run instead of nesting deeper.
        if (*s == e) {
            if (--cont == 0) return s + 1;
        } else if (*s == b) {
            cont++;
        }
    }
    return nullptr;
}

// Greedy repeat: takes as many characters as the item allows, then gives them back one at a time
// until the rest of the pattern matches. For ".*b" on "abcb", i reaches 4, fails there, and
// succeeds at 3, so the match ends after the last 'b'.
const char *max_expand(match_state *ms, const char *s, const char *p, const char *ep) {
    ptrdiff_t i = 0;
    while (single_match(ms, s + i, p, ep)) {
        step(ms);
        i++;
    }
    while (i >= 0) {
        if (const char *res = do_match(ms, s + i, ep + 1)) return res;
        i--;
    }
    return nullptr;
}

// Lazy repeat: tries the rest of the pattern first and takes one more character only when that
// fails, so the shortest run wins.
const char *min_expand(match_state *ms, const char *s, const char *p, const char *ep) {
    for (;;) {
        if (const char *res = do_match(ms, s, ep + 1)) return res;
        if (!single_match(ms, s, p, ep)) return nullptr;
        s++;
    }
}

// Opens the next slot and matches the rest of the pattern inside this call. On failure the slot is
// released again, so another attempt by a caller finds level as it was.
const char *start_capture(match_state *ms, const char *s, const char *p, ptrdiff_t what) {
    const int level = ms->level;
    if (level >= MAX_CAPTURES) luaL_error(ms->L, "too many captures");
    ms->capture[level].init = s;
    ms->capture[level].len = what;
    ms->level = level + 1;
    const char *res = do_match(ms, s, p);
    if (!res) ms->level--;
    return res;
}

const char *end_capture(match_state *ms, const char *s, const char *p) {
    int l = -1;
    // The innermost capture still open is the one to close, hence the search from the top. In
    // "((a)b)" the first ')' closes slot 1, and the second skips that finished slot and closes
    // slot 0.
    for (int level = ms->level - 1; level >= 0; level--)
        if (ms->capture[level].len == CAP_UNFINISHED) {
            l = level;
            break;
        }
    if (l < 0) luaL_error(ms->L, "invalid pattern capture");
    ms->capture[l].len = s - ms->capture[l].init;
    const char *res = do_match(ms, s, p);
    // Reopened on failure, since the caller may backtrack and reach this ')' again with a
    // different s.
    if (!res) ms->capture[l].len = CAP_UNFINISHED;
    return res;
}

// Matches the text of an earlier capture again; l arrives as the digit character, so '1' becomes
// slot 0 and '0' becomes -1, which raises.
const char *match_capture(match_state *ms, const char *s, int l) {
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == CAP_UNFINISHED)
        luaL_error(ms->L, "invalid capture index %%%d", l + 1);
    // A position capture's -2 turns into a huge size_t here, so the length test fails and a
    // reference to it does not match.
    const size_t len = static_cast<size_t>(ms->capture[l].len);
    if (static_cast<size_t>(ms->src_end - s) >= len && std::memcmp(ms->capture[l].init, s, len) == 0) return s + len;
    return nullptr;
}

// Plain items advance s and p in the loop and use no depth; captures, repeats and '?' recurse.
// Each normal exit goes through done, which gives the depth back. An error skips that, but reprep
// sets the depth anew before the next attempt.
const char *do_match(match_state *ms, const char *s, const char *p) {
    if (ms->depth-- == 0) luaL_error(ms->L, "pattern too complex");
    while (p != ms->p_end) {
        step(ms);
        bool dflt = false;
        switch (*p) {
            case '(':
                s = *(p + 1) == ')' ? start_capture(ms, s, p + 2, CAP_POSITION) : start_capture(ms, s, p + 1, CAP_UNFINISHED);
                goto done;
            case ')':
                s = end_capture(ms, s, p + 1);
                goto done;
            case '$':
                // '$' is an anchor only as the last pattern character; elsewhere, as in "a$b", it
                // is matched as an ordinary character.
                if (p + 1 != ms->p_end) {
                    dflt = true;
                    break;
                }
                s = s == ms->src_end ? s : nullptr;
                goto done;
            case ESC:
                switch (*(p + 1)) {
                    case 'b':
                        s = match_balance(ms, s, p + 2);
                        if (s) {
                            p += 4;
                            continue;
                        }
                        goto done;
                    case 'f': {
                        p += 2;
                        if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
                        const char *ep = class_end(ms, p);
                        // The frontier %f[set] consumes nothing: it needs the character before s
                        // outside the set and the one at s inside it. Both ends of the subject
                        // count as '\0', so %f[%w] can match at the first letter and %f[%W] at the
                        // very end.
                        const char previous = s == ms->src_init ? '\0' : *(s - 1);
                        const char current = s < ms->src_end ? *s : '\0';
                        if (!match_bracket(uc(previous), p, ep - 1) && match_bracket(uc(current), p, ep - 1)) {
                            p = ep;
                            continue;
                        }
                        s = nullptr;
                        goto done;
                    }
                    case '0': case '1': case '2': case '3': case '4':
                    case '5': case '6': case '7': case '8': case '9':
                        s = match_capture(ms, s, uc(*(p + 1)));
                        if (s) {
                            p += 2;
                            continue;
                        }
                        goto done;
                    default:
                        dflt = true;
                        break;
                }
                break;
            default:
                dflt = true;
                break;
        }
        if (dflt) {
            const char *ep = class_end(ms, p);
            if (!single_match(ms, s, p, ep)) {
                // The item does not match here, which '*', '?' and '-' accept as zero repeats.
                // With '+' or no mark the match fails.
                if (*ep == '*' || *ep == '?' || *ep == '-') {
                    p = ep + 1;
                    continue;
                }
                s = nullptr;
            } else {
                switch (*ep) {
                    case '?': {
                        if (const char *res = do_match(ms, s + 1, ep + 1)) {
                            s = res;
                        } else {
                            p = ep + 1;
                            continue;
                        }
                        break;
                    }
                    // One character has already matched, so starting the greedy run at s + 1 gives
                    // '+' its minimum of one.
                    case '+': s = max_expand(ms, s + 1, p, ep); break;
                    case '*': s = max_expand(ms, s, p, ep); break;
                    case '-': s = min_expand(ms, s, p, ep); break;
                    default:
                        s++;
                        p = ep;
                        continue;
                }
            }
            goto done;
        }
    }
done:
    ms->depth++;
    return s;
}

// The capture i (or the whole match when there are none); its length, or CAP_POSITION with the
// position pushed.
ptrdiff_t get_capture(match_state *ms, int i, const char *s, const char *e, const char **cap) {
    // Without captures, index 0 means the whole match. That lets gsub use %1 in a replacement, or
    // look up a table, with a pattern that has no parentheses.
    if (i >= ms->level) {
        if (i != 0) luaL_error(ms->L, "invalid capture index %%%d", i + 1);
        *cap = s;
        return e - s;
    }
    const ptrdiff_t capl = ms->capture[i].len;
    *cap = ms->capture[i].init;
    // A pattern such as "(a" can match to its end with the capture still open, so the missing ')'
    // is noticed only when the capture is read.
    if (capl == CAP_UNFINISHED) luaL_error(ms->L, "unfinished capture");
    if (capl == CAP_POSITION) lua_pushinteger(ms->L, (ms->capture[i].init - ms->src_init) + 1);
    return capl;
}

void push_capture(match_state *ms, int i, const char *s, const char *e) {
    const char *cap;
    const ptrdiff_t l = get_capture(ms, i, s, e, &cap);
    if (l != CAP_POSITION) lua_pushlstring(ms->L, cap, static_cast<size_t>(l));
}

int push_captures(match_state *ms, const char *s, const char *e) {
    // With no captures the whole match is the single result, unless s is null: find passes null
    // because it has already pushed the two positions.
    const int n = (ms->level == 0 && s) ? 1 : ms->level;
    luaL_checkstack(ms->L, n, "too many captures");
    for (int i = 0; i < n; i++) push_capture(ms, i, s, e);
    return n;
}

void prep(match_state *ms, lua_State *L, const char *s, size_t ls, const char *p, size_t lp) {
    ms->L = L;
    ms->src_init = s;
    ms->src_end = s + ls;
    ms->p_end = p + lp;
    ms->steps = 0;
}

// Needed before every attempt at a new start, as captures left by the previous one would otherwise
// count as this one's. steps is left alone so that work adds up across attempts.
void reprep(match_state *ms) {
    ms->level = 0;
    ms->depth = MAX_DEPTH;
}

// Turns a Lua start position into a 1-based one, counting negatives from the end: with len 5, -2
// gives 4 and -9 gives 1. Positions past the end come back unchanged, so callers must compare them
// with the length.
size_t rel_pos(lua_Integer pos, size_t len) {
    if (pos > 0) return static_cast<size_t>(pos);
    if (pos == 0) return 1;
    if (pos < -static_cast<lua_Integer>(len)) return 1;
    return len + static_cast<size_t>(pos) + 1;
}

// strpbrk stops at a NUL byte, so a pattern holding some is searched piece by piece, each round
// starting after the last NUL. For "a\0.b" the second round starts at 2 and finds the '.'.
bool no_specials(const char *p, size_t l) {
    size_t upto = 0;
    do {
        if (std::strpbrk(p + upto, "^$*+?.([%-")) return false;
        upto += std::strlen(p + upto) + 1;
    } while (upto <= l);
    return true;
}

const char *mem_find(match_state *ms, const char *s1, size_t l1, const char *s2, size_t l2) {
    if (l2 == 0) return s1;
    if (l2 > l1) return nullptr;
    l2--;
    // l1 becomes the number of places where the needle can start: 5 bytes and a needle of 2 leave
    // 4. The memcmp below therefore stays within the subject.
    l1 -= l2;
    while (l1 > 0) {
        step(ms);
        const char *init = static_cast<const char *>(std::memchr(s1, *s2, l1));
        if (!init) return nullptr;
        init++;
        if (std::memcmp(init, s2 + 1, l2) == 0) return init - 1;
        l1 -= static_cast<size_t>(init - s1);
        s1 = init;
    }
    return nullptr;
}

int find_aux(lua_State *L, bool find) {
    size_t ls, lp;
    const char *s = luaL_checklstring(L, 1, &ls);
    const char *p = luaL_checklstring(L, 2, &lp);
    const size_t init = rel_pos(luaL_optinteger(L, 3, 1), ls) - 1;
    // A start just past the last character is allowed, because an empty match can still succeed
    // there; anything further gives nil.
    if (init > ls) {
        lua_pushnil(L);
        return 1;
    }
    match_state ms;
    if (find && (lua_toboolean(L, 4) || no_specials(p, lp))) {
        prep(&ms, L, s, ls, p, lp);
        if (const char *s2 = mem_find(&ms, s + init, ls - init, p, lp)) {
            lua_pushinteger(L, (s2 - s) + 1);
            lua_pushinteger(L, static_cast<lua_Integer>((s2 - s) + lp));
            return 2;
        }
    } else {
        const char *s1 = s + init;
        const bool anchor = *p == '^';
        if (anchor) {
            p++;
            lp--;
        }
        // The subject is passed from its true beginning, not from init, so position captures count
        // from the whole string and %f sees the character before the start.
        prep(&ms, L, s, ls, p, lp);
        do {
            reprep(&ms);
            if (const char *e = do_match(&ms, s1, p)) {
                if (find) {
                    lua_pushinteger(L, (s1 - s) + 1);
                    lua_pushinteger(L, e - s);
                    return push_captures(&ms, nullptr, nullptr) + 2;
                }
                return push_captures(&ms, s1, e);
            }
        } while (s1++ < ms.src_end && !anchor);
    }
    lua_pushnil(L);
    return 1;
}

int l_find(lua_State *L) { return find_aux(L, true); }
int l_match(lua_State *L) { return find_aux(L, false); }

// Lives in a userdata between the iterator's calls. src is where the next search starts and
// lastmatch where the previous match ended.
struct gmatch_state {
    const char *src;
    const char *p;
    const char *lastmatch;
    match_state ms;
};

int gmatch_aux(lua_State *L) {
    gmatch_state *gm = static_cast<gmatch_state *>(lua_touserdata(L, lua_upvalueindex(3)));
    // The iterator may be called from another coroutine than the one that made it, so errors,
    // charges and results must go to the current state.
    gm->ms.L = L;
    for (const char *src = gm->src; src <= gm->ms.src_end; src++) {
        reprep(&gm->ms);
        const char *e = do_match(&gm->ms, src, gm->p);
        // An empty match where the last one ended is skipped. gmatch("abc", "%a*") thus gives
        // "abc" once, not a further empty string at the end. A leading '^' is no anchor here;
        // do_match treats it as an ordinary character.
        if (e && e != gm->lastmatch) {
            gm->src = gm->lastmatch = e;
            return push_captures(&gm->ms, src, e);
        }
    }
    return 0;
}

int l_gmatch(lua_State *L) {
    size_t ls, lp;
    const char *s = luaL_checklstring(L, 1, &ls);
    const char *p = luaL_checklstring(L, 2, &lp);
    size_t init = rel_pos(luaL_optinteger(L, 3, 1), ls) - 1;
    // Clamped to one past the end, so the iterator's loop condition fails at once and it yields
    // nothing.
    if (init > ls) init = ls + 1;
    lua_settop(L, 2);
    gmatch_state *gm = static_cast<gmatch_state *>(lua_newuserdatauv(L, sizeof(gmatch_state), 0));
    prep(&gm->ms, L, s, ls, p, lp);
    gm->src = s + init;
    gm->p = p;
    gm->lastmatch = nullptr;
    // The subject and pattern become upvalues 1 and 2 beside the userdata, which keeps the strings
    // its raw pointers lead into from being collected. The settop above gives them those places.
    lua_pushcclosure(L, gmatch_aux, 3);
    return 1;
}

void add_s(match_state *ms, luaL_Buffer *b, const char *s, const char *e) {
    size_t l;
    lua_State *L = ms->L;
    // A number as replacement is converted to a string in place at index 3.
    const char *news = lua_tolstring(L, 3, &l);
    const char *p;
    while ((p = static_cast<const char *>(std::memchr(news, ESC, l))) != nullptr) {
        luaL_addlstring(b, news, static_cast<size_t>(p - news));
        p++;
        if (*p == ESC) {
            luaL_addchar(b, *p);
        } else if (*p == '0') {
            luaL_addlstring(b, s, static_cast<size_t>(e - s));
        } else if (std::isdigit(uc(*p))) {
            const char *cap;
            const ptrdiff_t resl = get_capture(ms, *p - '1', s, e, &cap);
            // get_capture has pushed the position as an integer; luaL_addvalue pops it and adds it
            // as text.
            if (resl == CAP_POSITION)
                luaL_addvalue(b);
            else
                luaL_addlstring(b, cap, static_cast<size_t>(resl));
        } else {
            luaL_error(L, "invalid use of '%c' in replacement string", ESC);
        }
        l -= static_cast<size_t>(p + 1 - news);
        news = p + 1;
    }
    luaL_addlstring(b, news, l);
}

// Adds the replacement for one match and tells whether it replaced anything. A function gets all
// captures, a table is indexed with the first; false or nil from either keeps the matched text.
bool add_value(match_state *ms, luaL_Buffer *b, const char *s, const char *e, int tr) {
    lua_State *L = ms->L;
    switch (tr) {
        case LUA_TFUNCTION: {
            lua_pushvalue(L, 3);
            const int n = push_captures(ms, s, e);
            lua_call(L, n, 1);
            break;
        }
        case LUA_TTABLE:
            push_capture(ms, 0, s, e);
            lua_gettable(L, 3);
            break;
        default:
            add_s(ms, b, s, e);
            return true;
    }
    if (!lua_toboolean(L, -1)) {
        // The value must go before more text is added, as the buffer may keep its own item on the
        // stack and expects it on top.
        lua_pop(L, 1);
        luaL_addlstring(b, s, static_cast<size_t>(e - s));
        return false;
    }
    if (!lua_isstring(L, -1)) return luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    luaL_addvalue(b);
    return true;
}

int l_gsub(lua_State *L) {
    size_t srcl, lp;
    const char *src = luaL_checklstring(L, 1, &srcl);
    const char *p = luaL_checklstring(L, 2, &lp);
    const char *lastmatch = nullptr;
    const int tr = lua_type(L, 3);
    // The default is the most matches possible, one at each position and one at the end:
    // gsub("abc", "", "-") makes 4 and gives "-a-b-c-".
    const lua_Integer max_s = luaL_optinteger(L, 4, static_cast<lua_Integer>(srcl) + 1);
    const bool anchor = *p == '^';
    lua_Integer n = 0;
    bool changed = false;
    luaL_argexpected(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                     "string/function/table");
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    if (anchor) {
        p++;
        lp--;
    }
    match_state ms;
    prep(&ms, L, src, srcl, p, lp);
    while (n < max_s) {
        reprep(&ms);
        const char *e = do_match(&ms, src, p);
        if (e && e != lastmatch) {
            n++;
            // add_value stands first in the ||, since the other order would skip later
            // replacements once changed is true.
            changed = add_value(&ms, &b, src, e, tr) || changed;
            src = lastmatch = e;
        } else if (src < ms.src_end) {
            // No new match here, so one character is copied and the search moves on; this also
            // gets past an empty match that did not advance src.
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor) break;
    }
    // When each replacement kept its text, the original string is returned and the buffer dropped;
    // n still counts those matches.
    if (!changed) {
        lua_pushvalue(L, 1);
    } else {
        luaL_addlstring(&b, src, static_cast<size_t>(ms.src_end - src));
        luaL_pushresult(&b);
    }
    lua_pushinteger(L, n);
    return 2;
}

}  // namespace

void applet_open_patterns(lua_State *L) {
    static const luaL_Reg fns[] = {{"find", l_find}, {"match", l_match}, {"gmatch", l_gmatch}, {"gsub", l_gsub},
                                   {nullptr, nullptr}};
    // The string library must be open already. Its standard metatable indexes this same table, so
    // method calls such as s:find reach these functions as well.
    lua_getglobal(L, "string");
    luaL_setfuncs(L, fns, 0);
    lua_pop(L, 1);
}
