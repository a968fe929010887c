// Handles and the graphics budget: a userdata is a header (kind, applet, bytes charged, live) and
// the object behind it; each kind's metatable is made once per state under the kind's name and
// locked, so a script can neither read nor replace it.
#include "client/applets/host/applet_handle.h"

#include <lua.hpp>

#include <cstdlib>
#include <cstring>

#include "client/applets/host/applet_host.h"

namespace {

// Puts native objects inside Lua userdata and keeps a running byte total per applet slot in g_gpu.
// applet_handle_push builds a handle and adds its charge; unloading, disowning, collection and a
// failed regauge all end in release, which clears live and gives the charge back. The entry points
// that take a stack index go through hdr_of, which knows a handle by a mark in its metatable, and
// then compare the kind by pointer, so each kind needs one descriptor that outlives its handles.
struct handle_hdr {
    const applet_handle_type *kind;
    applet_rec *applet;
    int64_t charged;
    int32_t live;
};
// The object starts on a 16-byte boundary behind the header.
constexpr size_t k_hdr = (sizeof(handle_hdr) + 15) / 16 * 16;
constexpr int k_budget_mb = int(APPLET_GPU_BUDGET / 1048576);

// Charged bytes per applet slot: the sum of the charges of that applet's live handles.
int64_t g_gpu[APPLET_MAX];

// Header and object share one Lua block, so this pointer is good only while Lua keeps the userdata
// alive.
void *object_of(handle_hdr *h) { return reinterpret_cast<char *>(h) + k_hdr; }

// Null for no applet or a slot outside the table; callers then skip the accounting.
int64_t *counter_of(const applet_rec *a) {
    const int s = a ? applet_slot(a) : -1;
    return s >= 0 && s < APPLET_MAX ? &g_gpu[s] : nullptr;
}

// The header of the handle at idx, or null for anything that is not a handle.
handle_hdr *hdr_of(lua_State *L, int idx) {
    void *p = lua_touserdata(L, idx);
    // lua_touserdata also answers for light userdata, which has no header, so the type is tested
    // as well. lua_getmetatable pushes nothing when it fails, which keeps the stack level on this
    // early return.
    if (!p || lua_type(L, idx) != LUA_TUSERDATA || !lua_getmetatable(L, idx)) return nullptr;
    lua_pushliteral(L, "__zevra_handle");
    // A raw read, so looking for the mark cannot run a metamethod.
    lua_rawget(L, -2);
    const bool mark = lua_toboolean(L, -1);
    lua_pop(L, 2);
    return mark ? static_cast<handle_hdr *>(p) : nullptr;
}

void release(handle_hdr *h) {
    h->live = 0;
    // The total stops at zero: 30 less a charge of 12 gives 18, but 10 less 12 gives 0.
    if (int64_t *c = counter_of(h->applet)) *c = *c < h->charged ? 0 : *c - h->charged;
    h->charged = 0;
}

// The handle of that kind at arg, live or not; raises the type error otherwise.
handle_hdr *typed(lua_State *L, int arg, const applet_handle_type *kind) {
    handle_hdr *h = hdr_of(L, arg);
    if (h && h->kind == kind) return h;
    const char *got = h ? h->kind->name : luaL_typename(L, arg);
    // luaL_argerror jumps out and does not return, so callers may use the result without a null
    // test.
    luaL_argerror(L, arg, lua_pushfstring(L, "%s expected, got %s", kind->name, got));
    return nullptr;
}

int h_gc(lua_State *L) {
    handle_hdr *h = hdr_of(L, 1);
    // Covers handles already unloaded or disowned, and a userdata whose header is still all zero
    // because push never filled it; kind is null there and must not be read.
    if (!h || !h->live) return 0;
    if (h->kind->unload) h->kind->unload(object_of(h));
    if (h->live) release(h);
    return 0;
}

int h_index(lua_State *L) {
    handle_hdr *h = hdr_of(L, 1);
    if (!h) return luaL_error(L, "not a handle");
    if (!h->live) return luaL_error(L, "%s was unloaded", h->kind->name);
    // The type is tested first because lua_tostring would turn a number key into a string in
    // place.
    const char *key = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
    if (key && h->kind->member && h->kind->member(L, object_of(h), key)) return 1;
    return luaL_error(L, "%s has no field '%s'", h->kind->name, key ? key : luaL_typename(L, 2));
}

int h_tostring(lua_State *L) {
    handle_hdr *h = hdr_of(L, 1);
    if (!h) lua_pushliteral(L, "handle");
    else if (h->live) lua_pushstring(L, h->kind->name);
    else lua_pushfstring(L, "%s (unloaded)", h->kind->name);
    return 1;
}

// Makes the empty userdata with its kind's metatable: inside a protected call, so running out of
// memory here cannot leak the object.
int make_userdata(lua_State *L) {
    const auto *kind = static_cast<const applet_handle_type *>(lua_touserdata(L, 1));
    auto *h = static_cast<handle_hdr *>(lua_newuserdatauv(L, k_hdr + kind->size, 0));
    // Must come before the metatable is set: from then on h_gc can run on this block and has to
    // find live at 0.
    std::memset(h, 0, k_hdr);
    // False when the kind's metatable already exists in this state; it is pushed either way. __gc
    // has to be in it before lua_setmetatable, or Lua does not mark the userdata for finalization.
    if (luaL_newmetatable(L, kind->name)) {
        lua_pushboolean(L, 1);
        lua_setfield(L, -2, "__zevra_handle");
        lua_pushcfunction(L, h_gc);
        lua_setfield(L, -2, "__gc");
        lua_pushcfunction(L, h_index);
        lua_setfield(L, -2, "__index");
        lua_pushcfunction(L, h_tostring);
        lua_setfield(L, -2, "__tostring");
        lua_pushliteral(L, "locked");
        lua_setfield(L, -2, "__metatable");
    }
    lua_setmetatable(L, -2);
    return 1;
}

void drop(const applet_handle_type *kind, void *obj) {
    if (kind->unload) kind->unload(obj);
}

}  // namespace

void *applet_handle_push(lua_State *L, const applet_handle_type *kind, const void *obj) {
    applet_rec *a = applet_of(L);
    int64_t charge = kind->gauge ? kind->gauge(obj) : 0;
    if (charge < 0) charge = 0;
    // At least one byte is asked for, so null can only mean that memory ran out.
    void *copy = std::malloc(kind->size ? kind->size : 1);
    if (!copy) {
        drop(kind, const_cast<void *>(obj));
        luaL_error(L, "out of memory");
    }
    std::memcpy(copy, obj, kind->size);
    int64_t *counter = counter_of(a);
    // Reaching the budget exactly is allowed: with 200 MB in use, 56 MB more passes and 57 MB does
    // not.
    if (counter && *counter + charge > APPLET_GPU_BUDGET) {
        drop(kind, copy);
        std::free(copy);
        luaL_error(L, "graphics memory limit reached (%d MB) loading a %s", k_budget_mb, kind->name);
    }
    lua_pushcfunction(L, make_userdata);
    lua_pushlightuserdata(L, const_cast<applet_handle_type *>(kind));
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
        drop(kind, copy);
        // Freed by hand before raising, because lua_error jumps past the rest of the function. The
        // error value from the protected call is still on top and is raised again as it is.
        std::free(copy);
        lua_error(L);
    }
    auto *h = static_cast<handle_hdr *>(lua_touserdata(L, -1));
    h->kind = kind;
    h->applet = a;
    h->charged = charge;
    // Nothing from the lookup above to the return allocates in Lua, so no collection can meet a
    // half-filled handle.
    h->live = 1;
    std::memcpy(object_of(h), copy, kind->size);
    std::free(copy);
    if (counter) *counter += charge;
    return object_of(h);
}

void *applet_handle_check(lua_State *L, int arg, const applet_handle_type *kind) {
    handle_hdr *h = typed(L, arg, kind);
    if (!h->live) luaL_argerror(L, arg, lua_pushfstring(L, "%s was unloaded", kind->name));
    return object_of(h);
}

void *applet_handle_test(lua_State *L, int arg, const applet_handle_type *kind) {
    handle_hdr *h = hdr_of(L, arg);
    return h && h->kind == kind && h->live ? object_of(h) : nullptr;
}

const applet_handle_type *applet_handle_kind(lua_State *L, int arg) {
    handle_hdr *h = hdr_of(L, arg);
    return h ? h->kind : nullptr;
}

void applet_handle_unload(lua_State *L, int arg, const applet_handle_type *kind) {
    handle_hdr *h = typed(L, arg, kind);
    if (!h->live) luaL_argerror(L, arg, lua_pushfstring(L, "%s was already unloaded", kind->name));
    drop(kind, object_of(h));
    if (h->live) release(h);
}

void applet_handle_disown(lua_State *L, int arg, const applet_handle_type *kind) {
    handle_hdr *h = typed(L, arg, kind);
    if (!h->live) luaL_argerror(L, arg, lua_pushfstring(L, "%s was unloaded", kind->name));
    // With live at 0, h_gc later passes the handle by and leaves the object to its new owner.
    release(h);
}

bool applet_handle_gpu_room(lua_State *L, int arg, const applet_handle_type *kind, int64_t bytes) {
    handle_hdr *h = hdr_of(L, arg);
    if (!h || h->kind != kind || !h->live) return false;
    // Tested first so that the sum below cannot overflow on a huge request.
    if (bytes > APPLET_GPU_BUDGET) return false;
    const int64_t *counter = counter_of(h->applet);
    if (!counter || *counter < h->charged) return true;
    // The handle's own charge is replaced, not added to: with 200 MB in use, 50 of them its own,
    // growing to 100 MB makes 250 and fits.
    return *counter - h->charged + bytes <= APPLET_GPU_BUDGET;
}

void applet_handle_regauge(lua_State *L, int arg, const applet_handle_type *kind) {
    handle_hdr *h = hdr_of(L, arg);
    if (!h || h->kind != kind || !h->live || !kind->gauge) return;
    int64_t now = kind->gauge(object_of(h));
    if (now < 0) now = 0;
    int64_t *counter = counter_of(h->applet);
    if (counter) *counter = *counter < h->charged ? now : *counter - h->charged + now;
    // The new charge is booked before the limit is tested, so release takes off the full new
    // amount.
    h->charged = now;
    if (!counter || *counter <= APPLET_GPU_BUDGET) return;
    drop(kind, object_of(h));
    if (h->live) release(h);
    luaL_error(L, "graphics memory limit reached (%d MB): the %s was unloaded", k_budget_mb, kind->name);
}

int64_t applet_gpu_used(const applet_rec *a) {
    const int64_t *c = counter_of(a);
    return c ? *c : 0;
}
