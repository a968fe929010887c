// Calls into applets: the memory-capped allocator, the step and time budgets and their hook, the
// protected calls with the traceback handler, recording errors, the timer step and closing
// failed states, and the busy counters behind the slow-applet hints.
#include <lua.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/applets/host/applet_internal.h"
#include "common/text.h"

// Set from a signal handler or another thread; a lock-free atomic is safe in either.
static std::atomic<bool> g_interrupt{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The request stays set until some applet's budget check takes it, so it also stops a call that
// begins later unless it is cleared first.
void applet_host_interrupt() { g_interrupt.store(true); }

void applet_host_interrupt_clear() { g_interrupt.store(false); }

static int64_t g_wall_call_ms = 3000;
static int64_t g_wall_load_ms = 15000;

// Values below 1 bring back the defaults. A call already running keeps its deadline, since
// applet_set_budget copies the limit when the call begins.
void applet_host_set_wall_limits(int64_t call_ms, int64_t load_ms) {
    g_wall_call_ms = call_ms < 1 ? 3000 : call_ms;
    g_wall_load_ms = load_ms < 1 ? 15000 : load_ms;
}

void *applet_alloc(void *ud, void *ptr, size_t osize, size_t nsize) {
    applet_rec *a = static_cast<applet_rec *>(ud);
    // For a new block Lua passes a type tag in osize, not a size, so it must not be counted as old
    // bytes.
    const size_t old = ptr ? osize : 0;
    if (nsize == 0) {
        std::free(ptr);
        a->mem_used -= std::min<uint64_t>(a->mem_used, old);
        return nullptr;
    }
    // The cap is tested on growth alone, because Lua expects shrinking to succeed. A null return
    // makes Lua collect garbage and retry before it raises a memory error.
    if (nsize > old && a->mem_used + (nsize - old) > APPLET_MEM_CAP) return nullptr;
    void *p = std::realloc(ptr, nsize);
    if (!p) return nullptr;
    // Changed after realloc succeeded; on failure the old block is still alive and still counted.
    // Growing from 100 to 160 bytes adds 60.
    a->mem_used = a->mem_used - old + nsize;
    return p;
}

// ---- budgets -----------------------------------------------------------------------------------

static void budget_hook(lua_State *L, lua_Debug *ar);

// The normal hook fires after 1000 instructions and also on calls, so a loop that spends its time
// in slow C functions still meets the deadline check. With every set it fires at each instruction.
static void install_hook(lua_State *L, bool every) {
    if (every)
        lua_sethook(L, budget_hook, LUA_MASKCOUNT, 1);
    else
        lua_sethook(L, budget_hook, LUA_MASKCOUNT | LUA_MASKCALL, 1000);
}

// Starts a fresh budget and forgets an earlier trip. The load time limit is chosen by comparing
// steps with APPLET_LOAD_STEPS, so a caller passing that same value gets the load limit whatever
// it runs.
void applet_set_budget(applet_rec *a, int32_t steps) {
    a->wall_ms = steps == APPLET_LOAD_STEPS ? g_wall_load_ms : g_wall_call_ms;
    a->budget_tripped = 0;
    a->interrupted = 0;
    a->trip_msg[0] = 0;
    a->steps_left = steps;
    a->step_budget = steps;
    a->deadline_ms = applet_wall_ms() + a->wall_ms;
    if (a->L) install_hook(a->L, false);
}

// Marks the budget spent and raises its error at the applet's line.
[[noreturn]] static void raise_budget(lua_State *L, applet_rec *a) {
    a->budget_tripped = 1;
    install_hook(L, true);  // raised again at once should the applet catch it
    char pos[96] = "";  // a short source name (at most LUA_IDSIZE) and a line number
    lua_Debug d;
    // When a C function called applet_charge, level 0 is that function and has no current line, so
    // level 1, its caller, supplies the position.
    for (int level = 0; level <= 1 && !pos[0]; level++) {
        if (!lua_getstack(L, level, &d) || !lua_getinfo(L, "Sl", &d)) continue;
        if (d.currentline > 0) std::snprintf(pos, sizeof pos, "%s:%d: ", d.short_src, d.currentline);
    }
    const char *label = a->label ? a->label : "the applet";
    // The message is kept in the record as well as raised, because run_ctx needs it when the
    // applet swallowed the error. A step budget of 20000000 would read as 20 million steps.
    if (a->interrupted)
        std::snprintf(a->trip_msg, sizeof a->trip_msg, "%s%s was stopped: the client is quitting", pos, label);
    else if (a->steps_left < 0)
        std::snprintf(a->trip_msg, sizeof a->trip_msg, "%s%s ran too long: stopped after %d million steps (an endless loop?)",
                      pos, label, a->step_budget / 1000000);
    else
        std::snprintf(a->trip_msg, sizeof a->trip_msg, "%s%s ran too long: stopped after %d seconds (an endless loop?)",
                      pos, label, static_cast<int>(a->wall_ms / 1000));
    lua_pushstring(L, a->trip_msg);
    lua_error(L);
    std::abort();  // lua_error does not return
}

// Whether the call must stop now: its budget is spent, or the client is quitting.
static bool budget_spent(applet_rec *a) {
    // The exchange consumes the shared request, so one request stops one applet; a->interrupted
    // remembers it until the next budget is set.
    if (g_interrupt.exchange(false)) a->interrupted = 1;
    // Zero steps left may still run: a budget of 2000 falls to 0 after two count events and trips
    // at the third, at -1000.
    return a->budget_tripped || a->interrupted || a->steps_left < 0 || applet_wall_ms() > a->deadline_ms;
}

static void budget_hook(lua_State *L, lua_Debug *ar) {
    applet_rec *a = applet_of(L);
    if (!a) return;
    // Call events check the limits without charging. After a trip the hook fires at each
    // instruction, so charging 1000 there would be wrong and is skipped.
    if (!a->budget_tripped && ar->event == LUA_HOOKCOUNT) a->steps_left -= 1000;
    if (budget_spent(a)) raise_budget(L, a);
}

// Lets C functions pay for work the count hook cannot see, since it counts Lua instructions. It
// raises a Lua error when the budget is spent, so a caller must not hold anything that needs
// releasing after this call.
void applet_charge(lua_State *L, int32_t n) {
    applet_rec *a = applet_of(L);
    if (!a) return;
    a->steps_left -= n;
    if (budget_spent(a)) raise_budget(L, a);
}

// The applet's xpcall. The interpreter calls a message handler where the error was raised, and
// the budget's error is raised inside the count hook, where hooks are off: an applet's handler run
// there could loop where nothing counts. So the applet's handler is called through this guard,
// which passes the budget's message through untouched once the budget is spent; any other error
// reaches the handler in ordinary code, where the hook still counts.
static int guarded_handler(lua_State *L) {
    const applet_rec *a = applet_of(L);
    if (a && a->budget_tripped) {
        lua_settop(L, 1);
        return 1;
    }
    // The applet's handler is the closure's upvalue; it goes below the error value so that the
    // call passes the error as its argument.
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

// Ends the xpcall on both paths: called directly, or by Lua as the continuation when the function
// yielded. On success it returns everything above base: with f, guard, true, r1, r2 the top is 5
// and base is 2, so true, r1 and r2 go back.
static int xpcall_done(lua_State *L, int status, lua_KContext base) {
    if (status != LUA_OK && status != LUA_YIELD) {
        lua_pushboolean(L, 0);
        lua_pushvalue(L, -2);
        return 2;
    }
    return lua_gettop(L) - static_cast<int>(base);
}

int applet_xpcall(lua_State *L) {
    const int n = lua_gettop(L);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, guarded_handler, 1);
    lua_replace(L, 2);
    // f, guard, args... becomes f, guard, true, f, args...: the guard stays the handler at 2 and the
    // first result (true) sits below the call's own results.
    lua_pushboolean(L, 1);
    lua_pushvalue(L, 1);
    lua_rotate(L, 3, 2);
    // For xpcall(f, h, 10) n is 3 and one argument is passed. The continuation lets f yield, which
    // a plain lua_pcall would forbid.
    const int status = lua_pcallk(L, n - 2, LUA_MULTRET, 2, 2, xpcall_done);
    return xpcall_done(L, status, 2);
}

// ---- busy time ---------------------------------------------------------------------------------

static void count_busy(applet_rec *a, int64_t start_ms) {
    const int64_t now = applet_wall_ms();
    if (now - a->busy_start_ms > 2000) {
        a->busy_pct = static_cast<int32_t>(std::min<int64_t>(100, a->busy_ms / 20));
        a->busy_start_ms = now;
        a->busy_ms = 0;
    }
    a->busy_ms += now - start_ms;
    if (a->busy_ms / 20 > a->busy_pct) a->busy_pct = static_cast<int32_t>(std::min<int64_t>(100, a->busy_ms / 20));
}

// Shares under 60 read as 0, and so does any share while cpu_high is set.
int applet_busy_pct(const applet_rec *a) {
    if (!a || a->cpu_high) return 0;
    return a->busy_pct >= 60 ? a->busy_pct : 0;
}

bool applet_cpu_high(const applet_rec *a) { return a && a->cpu_high; }

// True once 1200 ms have gone in the current window. It turns false when the window is over 2000
// ms old, even if no call has rolled it over, so a held-back applet gets its turn again.
bool applet_busy_spent(const applet_rec *a) {
    return a && applet_wall_ms() - a->busy_start_ms <= 2000 && a->busy_ms >= 1200;
}

// Looks through the last 30 timed calls for those of 50 ms or more and returns the name with the
// most of them, or null when there are none. On a tie the name found first in the array wins.
const char *applet_slow(const applet_rec *a, float *ms) {
    if (!a) return nullptr;
    const char *best = nullptr;
    int best_n = 0;
    for (int i = 0; i < 30; i++) {
        if (a->call_ms[i] < 50 || !a->call_names[i]) continue;
        int n = 0;
        for (int j = 0; j < 30; j++)
            if (a->call_ms[j] >= 50 && a->call_names[j] && std::strcmp(a->call_names[j], a->call_names[i]) == 0) n++;
        if (n > best_n) {
            best_n = n;
            best = a->call_names[i];
        }
    }
    if (!best) return nullptr;
    float v[30];
    int n = 0;
    for (int j = 0; j < 30; j++)
        if (a->call_ms[j] >= 50 && a->call_names[j] && std::strcmp(a->call_names[j], best) == 0) v[n++] = a->call_ms[j];
    std::sort(v, v + n);
    // The median, taking the upper middle for an even count: 60, 80, 200 and 300 give 200.
    if (ms) *ms = v[n / 2];
    return best;
}

// ---- errors ------------------------------------------------------------------------------------

void applet_record_error(applet_rec *a, const char *text) {
    if (!a) return;
    text_copy(a->error, sizeof a->error, text ? text : "error with no message");
    a->error_line = 0;
    a->error_file[0] = 0;
    // Looks for the first "name.lua:line:" whose name resolves to one of the applet's files. In
    // "main.lua:12: boom" the match is at index 4, the line is 12 and the chunk is the first 8
    // characters. If nothing resolves, the line stays 0 and the file empty.
    for (const char *p = std::strstr(a->error, ".lua:"); p; p = std::strstr(p + 1, ".lua:")) {
        const char *q = p + 5;
        // strtol would also accept leading blanks or a sign, so a digit is required first.
        if (*q < '0' || *q > '9') continue;
        char *end = nullptr;
        const long line = std::strtol(q, &end, 10);
        if (line <= 0 || *end != ':') continue;
        const char *s = p;
        while (s > a->error && s[-1] != ' ' && s[-1] != '\t' && s[-1] != '\n' && s[-1] != '\'') s--;
        const size_t n = static_cast<size_t>(p + 4 - s);
        // Leaves room for the closing zero in chunk.
        if (n > 255) continue;
        char chunk[256], full[APPLET_PATH_MAX];
        std::memcpy(chunk, s, n);
        chunk[n] = 0;
        if (applet_resolve(a, chunk, full, sizeof full)) {
            text_copy(a->error_file, sizeof a->error_file, full);
            a->error_line = static_cast<int32_t>(line);
            break;
        }
    }
    // One line on standard error: the message, without the traceback below it.
    size_t n = std::strcspn(a->error, "\n");
    if (n > 1600) n = 1600;
    std::fprintf(stderr, "zevra-client: applet %s: %.*s\n", a->name, static_cast<int>(n), a->error);
    std::fflush(stderr);
    // The state is not closed here: run_ctx passes text owned by that state and still resets its
    // stack afterwards. applet_close_failed does the closing later.
    a->close_pending = 1;
    a->run = APPLET_FAILED;
    a->windowless = 0;
}

// ---- protected calls -------------------------------------------------------------------------------

static int traceback(lua_State *L) {
    const char *msg = lua_tostring(L, 1);
    // An error value that is not a string or number goes through luaL_tolstring, which honours
    // __tostring; nil gets a fixed text.
    if (!msg) msg = lua_isnoneornil(L, 1) ? "error with no message" : luaL_tolstring(L, 1, nullptr);
    luaL_traceback(L, L, msg, 1);
    return 1;
}

enum call_kind { CALL_NAMED, CALL_REF, CALL_FN };

// One call's description, passed to trampoline as a light userdata. It lives on the C++ stack of
// the function that fills it, so nothing may keep it past the call. The kind decides which fields
// are read: a named call uses name, push, take and nresults, a reference call ref and push, and a
// plain function fn and data.
struct call_ctx {
    call_kind kind;
    applet_rec *a;
    const char *name;
    int ref;
    applet_pusher push;
    void *pdata;
    int nresults;
    applet_pusher take;
    void *tdata;
    lua_CFunction fn;
    void *data;
};

// Does the lookup, the argument pushing and the result taking inside the protected call, since
// each can raise a Lua error that would otherwise have no handler.
static int trampoline(lua_State *L) {
    call_ctx *c = static_cast<call_ctx *>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    switch (c->kind) {
        case CALL_NAMED: {
            lua_rawgeti(L, LUA_REGISTRYINDEX, c->a->applet_ref);
            const bool fn = lua_istable(L, -1) && lua_getfield(L, -1, c->name) == LUA_TFUNCTION;
            if (fn) {
                const int n = c->push ? c->push(L, c->pdata) : 0;
                lua_call(L, n, c->nresults);
            } else {
                // A function the applet does not define counts as success with nil results. A take
                // callback should index from the top of the stack: the applet table lies below the
                // results when the function ran, but not here.
                lua_settop(L, 0);
                for (int i = 0; i < c->nresults; i++) lua_pushnil(L);
            }
            if (c->take) c->take(L, c->tdata);
            break;
        }
        case CALL_REF: {
            lua_rawgeti(L, LUA_REGISTRYINDEX, c->ref);
            // Released before the call, while the function is safely on the stack, so the
            // reference is freed even if the function raises. A reference therefore serves one
            // call.
            luaL_unref(L, LUA_REGISTRYINDEX, c->ref);
            const int n = c->push ? c->push(L, c->pdata) : 0;
            lua_call(L, n, 0);
            break;
        }
        case CALL_FN:
            lua_pushcfunction(L, c->fn);
            lua_pushlightuserdata(L, c->data);
            lua_call(L, 1, 0);
            break;
    }
    return 0;
}

// Runs the context protected; true on success. The label must outlive the call.
// With soft set an error only goes there: the applet keeps running.
static bool run_ctx(applet_rec *a, call_ctx *c, const char *label, int32_t steps, bool guards, bool timed,
                    const char *ring_name, std::string *soft = nullptr) {
    lua_State *L = a->L;
    // The stack is cut back to this height on both ways out, so whatever lay below the call is
    // kept.
    const int top = lua_gettop(L);
    a->label = label;
    applet_set_budget(a, steps);
    const double t0 = ring_name && g_clock ? g_clock() : 0;
    const int64_t start = applet_wall_ms();
    if (guards && g_guard_enter) g_guard_enter(a);
    lua_pushcfunction(L, traceback);
    lua_pushcfunction(L, trampoline);
    lua_pushlightuserdata(L, c);
    int rc = lua_pcall(L, 1, 0, top + 1);
    // lua_pcall returns on errors too, so a guard that was entered is also left when the applet
    // fails.
    if (guards && g_guard_leave) g_guard_leave(a);
    if (ring_name && g_clock) {
        a->call_ms[a->ring] = static_cast<float>((g_clock() - t0) * 1000.0);
        // Stores the pointer, not a copy, and applet_slow reads it later, so a ring name must stay
        // valid as long as the record may hold it.
        a->call_names[a->ring] = ring_name;
        a->ring = (a->ring + 1) % 30;
    }
    a->label = nullptr;
    if (rc == LUA_OK && a->budget_tripped) {
        // A coroutine that ran out swallowed the error: the call fails all the same.
        lua_pushstring(L, a->trip_msg);
        rc = LUA_ERRRUN;
    }
    if (rc != LUA_OK) {
        // This text belongs to Lua and lies on its stack, so it must be copied before lua_settop
        // drops it.
        const char *msg = lua_tostring(L, -1);
        if (soft)
            *soft = msg ? msg : "?";
        else
            applet_record_error(a, msg ? msg : "error with no message");
        lua_settop(L, top);
        return false;
    }
    // Loading and failed calls do not count toward the busy share.
    if (timed && steps != APPLET_LOAD_STEPS) count_busy(a, start);
    lua_settop(L, top);
    return true;
}

// Two buffers take turns, so a label still in use survives one further call that makes its own.
// "__tick" becomes "applet.tick"; the lookup in trampoline still uses the full name.
static const char *named_label(applet_rec *a, const char *name) {
    if (std::strncmp(name, "__", 2) == 0) name += 2;
    char *buf = a->label_buf[a->label_flip];
    a->label_flip ^= 1;
    std::snprintf(buf, 80, "applet.%s", name);
    return buf;
}

bool applet_call_fn(applet_rec *a, const char *name, applet_pusher push, void *pdata, int nresults,
                    applet_pusher take, void *tdata, int32_t steps) {
    if (!a || !a->L || a->run != APPLET_RUNNING) return false;
    call_ctx c{};
    c.kind = CALL_NAMED;
    c.a = a;
    c.name = name;
    c.push = push;
    c.pdata = pdata;
    c.nresults = nresults;
    c.take = take;
    c.tdata = tdata;
    const char *label = named_label(a, name);
    return run_ctx(a, &c, label, steps, true, true, name);
}

// True also when the applet has no such function; false means it was not running or the call
// failed.
bool applet_call(applet_rec *a, const char *name) {
    return applet_call_fn(a, name, nullptr, nullptr, 0, nullptr, nullptr, APPLET_CALL_STEPS);
}

// Unlike applet_call_fn it passes no ring name, so these calls count as busy time but never show
// up in applet_slow.
bool applet_call_with(applet_rec *a, const char *name, applet_pusher push, void *data) {
    if (!a || !a->L || a->run != APPLET_RUNNING) return false;
    call_ctx c{};
    c.kind = CALL_NAMED;
    c.a = a;
    c.name = name;
    c.push = push;
    c.pdata = data;
    return run_ctx(a, &c, named_label(a, name), APPLET_CALL_STEPS, true, true, nullptr);
}

bool applet_call_ref(applet_rec *a, int ref, applet_pusher push, void *data) {
    if (!a || !a->L || a->run != APPLET_RUNNING) return false;
    call_ctx c{};
    c.kind = CALL_REF;
    c.a = a;
    c.ref = ref;
    c.push = push;
    c.pdata = data;
    return run_ctx(a, &c, "a request's reply", APPLET_CALL_STEPS, true, true, nullptr);
}

bool applet_run_protected(applet_rec *a, lua_CFunction fn, void *data, const char *label, int32_t steps, bool guards,
                          bool timed) {
    if (!a || !a->L || a->run != APPLET_RUNNING) return false;
    call_ctx c{};
    c.kind = CALL_FN;
    c.a = a;
    c.fn = fn;
    c.data = data;
    return run_ctx(a, &c, label, steps, guards, timed, nullptr);
}

// An error goes to err and the applet keeps running, even after a spent budget. With a null err
// the error is recorded and the applet fails as usual. Guards and busy counting are left out.
bool applet_run_soft(applet_rec *a, lua_CFunction fn, void *data, const char *label, std::string *err) {
    if (!a || !a->L || a->run != APPLET_RUNNING) return false;
    call_ctx c{};
    c.kind = CALL_FN;
    c.a = a;
    c.fn = fn;
    c.data = data;
    return run_ctx(a, &c, label, APPLET_CALL_STEPS, false, false, nullptr, err);
}

bool applet_protected(applet_rec *a, lua_CFunction fn, void *data, const char *label) {
    return applet_run_protected(a, fn, data, label, APPLET_CALL_STEPS, true, true);
}

bool applet_protected_quiet(applet_rec *a, lua_CFunction fn, void *data, const char *label) {
    std::string err;
    return applet_run_soft(a, fn, data, label, &err);
}

void applet_close_state(applet_rec *a) {
    lua_State *L = a->L;
    if (!L) return;
    a->label = "a finalizer (__gc)";
    // lua_close runs the applet's finalizers, so they get a budget and a label of their own. This
    // must come before a->L is cleared, because the hook is installed through it.
    applet_set_budget(a, APPLET_CALL_STEPS);
    // Cleared before closing, so calls into the applet started by a finalizer are refused instead
    // of entering a dying state.
    a->L = nullptr;
    lua_close(L);
    a->label = nullptr;
    // Reset last, since the allocator still changes the count while lua_close frees memory.
    a->mem_used = 0;
}

// ---- the timer step and closing failed states ------------------------------------------------------

static int do_tick(lua_State *L) {
    applet_rec *a = applet_of(L);
    const double now = applet_now();
    // A wake that has come due counts as activity, which shortens the background tick interval
    // from 1 second to 0.2.
    if (a->next_wake > 0 && now >= a->next_wake) a->activity = 1;
    // Cleared before the call, so no old wake time remains if __tick is missing, fails or returns
    // no number.
    a->next_wake = 0;
    lua_rawgeti(L, LUA_REGISTRYINDEX, a->applet_ref);
    if (!lua_istable(L, -1)) return 0;
    lua_pushliteral(L, "__tick");
    if (lua_rawget(L, -2) != LUA_TFUNCTION) return 0;
    lua_pushnumber(L, now);
    lua_call(L, 1, 1);
    // The returned number is the delay in seconds until the next wake, at least 0.001 so that a
    // zero or negative delay still lies ahead of now: at 100 a return of 0.25 sets 100.25.
    if (lua_type(L, -1) == LUA_TNUMBER) a->next_wake = now + std::max(lua_tonumber(L, -1), 0.001);
    return 0;
}

static void (*g_frame_step)() = nullptr;

void applet_host_set_frame_step(void (*step)()) { g_frame_step = step; }

void applet_host_tick() {
    for (int i = 0; i < g_count; i++) {
        applet_rec *a = &g_applets[i];
        if (a->run != APPLET_RUNNING || !a->L) continue;
        applet_protected(a, do_tick, nullptr, "a timer, a task or a change watch");
    }
    // Runs once, after the applets' timers, and also when no applet is running.
    if (g_frame_step) g_frame_step();
}

double applet_wake_hz(const applet_rec *a) {
    if (!a || a->run != APPLET_RUNNING || a->next_wake <= 0) return 0;
    const double left = a->next_wake - applet_now();
    // A wake that is overdue or under a sixtieth of a second away asks for 60, which also avoids
    // dividing by zero. One 0.25 seconds away gives 4.
    if (left <= 1.0 / 60) return 60;
    return 1.0 / left;
}

// Must run outside any call into an applet, since it destroys the state such a call would return
// to. Clearing the open queue keeps sets meant for the failed run from reaching a later one.
void applet_close_failed() {
    for (int i = 0; i < g_count; i++) {
        applet_rec *a = &g_applets[i];
        if (!a->close_pending) continue;
        applet_close_state(a);
        applet_reset_run_fields(a);
        applet_open_queue_clear(a);
    }
}
