// Background work (applets granted it start without a window and tick about once a second),
// open arguments queued for applet.opened, the attention badge and whether the window is in view.
#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/applets/host/applet_internal.h"
#include "common/text.h"

// Decides when applets run without a window and hands them the arguments they were opened with.
// The pass in applet_host_background walks g_applets: it refreshes the in-view flag, starts and
// ticks applets granted background work, then drains queued open sets into applet.opened. Opening
// a window leaves flags and sets on the record for that pass to use, while closing one calls into
// the applet at once. Sets queued while an applet is not running wait until it runs or the queue
// is cleared.
void applet_open_queue_clear(applet_rec *a) {
    a->queued_sets = 0;
    a->opened_with_args = 0;
    std::memset(a->open_queue, 0, sizeof a->open_queue);
}

void applet_set_hidden(applet_rec *a, bool hidden) {
    if (!a) return;
    // Going from hidden to shown re-arms the single start attempt, so the next background pass may
    // start the applet again.
    if (a->hidden && !hidden) a->autostart_tried = 0;
    a->hidden = hidden ? 1 : 0;
}
bool applet_hidden(const applet_rec *a) { return a && a->hidden; }
void applet_note_activity(applet_rec *a) {
    if (a) a->activity = 1;
}
void applet_window_shown(applet_rec *a) {
    if (a) a->windowless = 0;
}
bool applet_windowless(const applet_rec *a) { return a && a->windowless; }
// Writes both flags so the change shows at once. The background pass then moves seen_this_frame
// into in_view and clears it, so without a fresh call the applet counts as out of view from the
// second pass on.
void applet_set_in_view(applet_rec *a, bool visible) {
    if (!a) return;
    a->in_view = visible ? 1 : 0;
    a->seen_this_frame = visible ? 1 : 0;
}
bool applet_in_view(const applet_rec *a) { return a && a->in_view; }
int applet_attention(const applet_rec *a) { return a ? a->attention : 0; }
bool applet_open_pending(const applet_rec *a) { return a && a->opened_with_args; }

int l_applet_attention(lua_State *L) {
    applet_rec *a = applet_of(L);
    const double n = luaL_checknumber(L, 1);
    // The negated test also sends NaN to 0, which a plain n <= 0 would let through to the cast.
    // Fractions are cut: 0.5 gives 0 and 3.7 gives 3.
    a->attention = !(n > 0) ? 0 : n >= 9999 ? 9999 : static_cast<int32_t>(n);
    return 0;
}

int l_applet_in_view(lua_State *L) {
    lua_pushboolean(L, applet_in_view(applet_of(L)));
    return 1;
}

// True means the applet keeps running without its window. False means it was stopped here, or that
// its close() failed; that failure has already marked it failed, so applet_stop is not called for
// it.
bool applet_window_closed(applet_rec *a) {
    if (!a) return false;
    if (a->run == APPLET_RUNNING && applet_allowed(a, APPLET_ASK_BACKGROUND)) {
        if (!applet_call(a, "close")) {
            applet_note_unsaved(a, "close()");
            return false;
        }
        // Saved after close() so that whatever close() changed is included.
        applet_persist_now(a);
        a->windowless = 1;
        a->in_view = 0;
        return true;
    }
    applet_stop(a);
    return false;
}

// ---- open arguments ------------------------------------------------------------------------------

bool applet_open_arg_add(applet_open_set *set, const char *name, char type, const char *text, double number,
                         bool flag) {
    if (!set || set->count >= APPLET_OPEN_ARGS || !name) return false;
    const size_t n = std::strlen(name);
    if (n < 1 || n > 31) return false;
    if (type == 's' && (!text || std::strlen(text) > 255)) return false;
    if (type != 's' && type != 'b' && type != 'i' && type != 'n') return false;
    // The slot is taken after the last check, so a refused argument leaves the set as it was.
    applet_open_arg &arg = set->args[set->count++];
    std::memset(&arg, 0, sizeof arg);
    text_copy(arg.name, sizeof arg.name, name);
    arg.type = type;
    if (type == 's') text_copy(arg.text, sizeof arg.text, text);
    // Truncates toward zero, so 2.9 becomes 2 and -2.9 becomes -2; push_open_args later casts this
    // to a Lua integer.
    arg.number = type == 'i' ? std::trunc(number) : number;
    arg.flag = flag ? 1 : 0;
    return true;
}

static applet_open_set *queue_push(applet_rec *a, const applet_open_set *set) {
    // A full queue drops its oldest set to make room, so a new one is never refused.
    if (a->queued_sets >= APPLET_OPEN_QUEUE) {
        std::memmove(&a->open_queue[0], &a->open_queue[1], sizeof a->open_queue[0] * (APPLET_OPEN_QUEUE - 1));
        a->queued_sets = APPLET_OPEN_QUEUE - 1;
    }
    applet_open_set *slot = &a->open_queue[a->queued_sets++];
    if (set)
        *slot = *set;
    else
        std::memset(slot, 0, sizeof *slot);
    return slot;
}

applet_open_set *applet_open_queue(applet_rec *a, const applet_open_set *set) {
    if (!a) return nullptr;
    applet_open_set *q = queue_push(a, set);
    a->opened_with_args = 1;
    return q;
}

// An open with arguments has already queued its set and raised the flag. The plain note that
// follows it just lowers the flag; without that the applet would get a second, empty opened call.
void applet_open_note_plain(applet_rec *a) {
    if (!a) return;
    if (a->opened_with_args) {
        a->opened_with_args = 0;
        return;
    }
    queue_push(a, nullptr);
}

static int push_open_args(lua_State *L, void *data) {
    const applet_open_set *set = static_cast<const applet_open_set *>(data);
    lua_createtable(L, 0, set->count);
    for (int i = 0; i < set->count; i++) {
        const applet_open_arg &arg = set->args[i];
        switch (arg.type) {
            case 's':
                lua_pushstring(L, arg.text);
                break;
            case 'b':
                lua_pushboolean(L, arg.flag);
                break;
            case 'i':
                lua_pushinteger(L, static_cast<lua_Integer>(arg.number));
                break;
            default:
                lua_pushnumber(L, arg.number);
                break;
        }
        lua_setfield(L, -2, arg.name);
    }
    return 1;
}

// ---- the background step -------------------------------------------------------------------------------

static int do_bg_tick(lua_State *L) {
    applet_rec *a = applet_of(L);
    const double dt = *static_cast<const double *>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, a->applet_ref);
    // A missing applet table or tick function is no error: the step ends quietly and the applet
    // keeps running.
    if (!lua_istable(L, -1)) return 0;
    if (lua_getfield(L, -1, "tick") != LUA_TFUNCTION) return 0;
    lua_pushnumber(L, dt);
    lua_call(L, 1, 0);
    return 0;
}

void applet_host_background(double now) {
    for (int i = 0; i < g_count; i++) {
        applet_rec *a = &g_applets[i];
        a->in_view = a->seen_this_frame;
        a->seen_this_frame = 0;
        if (a->asks & APPLET_ASK_BACKGROUND) {
            const bool allowed = applet_allowed(a, APPLET_ASK_BACKGROUND);
            if (allowed && !a->autostart_tried && !applet_gone(a)) {
                // Marked before the start, so an applet that fails to start is not tried again on
                // the next pass.
                a->autostart_tried = 1;
                if (a->run == APPLET_STOPPED && applet_start(a)) a->windowless = 1;
            }
            const double interval = a->activity ? 0.2 : 1.0;
            if (a->run == APPLET_RUNNING && allowed && now - a->last_bg_tick >= interval && !applet_busy_spent(a)) {
                a->activity = 0;
                // The first tick has no earlier time to measure from and gets the interval itself.
                // Later ones get the elapsed time, at most 5 seconds: last tick at 10.0 and now
                // 10.25 gives 0.25, while now 60 gives 5.
                double dt = a->last_bg_tick > 0 ? std::min(5.0, now - a->last_bg_tick) : interval;
                a->last_bg_tick = now;
                applet_protected(a, do_bg_tick, &dt, "applet.tick");
            }
        }
        while (a->run == APPLET_RUNNING && a->queued_sets > 0 && !applet_busy_spent(a)) {
            // Copied out and removed before the call, so the set stays intact if the queue changes
            // meanwhile and is not delivered twice if opened fails. A failure also ends the loop,
            // because the applet is then no longer running.
            applet_open_set set = a->open_queue[0];
            std::memmove(&a->open_queue[0], &a->open_queue[1], sizeof a->open_queue[0] * (APPLET_OPEN_QUEUE - 1));
            a->queued_sets--;
            applet_call_with(a, "opened", push_open_args, &set);
        }
    }
}

// The fastest wake rate wanted by a running applet with the background grant; 0 when none is
// waiting for a wake.
double applet_background_hz() {
    double hz = 0;
    for (int i = 0; i < g_count; i++) {
        const applet_rec *a = &g_applets[i];
        if (a->run != APPLET_RUNNING || !applet_allowed(a, APPLET_ASK_BACKGROUND)) continue;
        hz = std::max(hz, applet_wake_hz(a));
    }
    return hz;
}
