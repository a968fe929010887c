// Handles: native objects that hold graphics or sound memory (images, textures, fonts, meshes,
// waves...) reach applets as locked Lua userdata, each remembering the applet that made it and the
// bytes it counts against that applet's 256 MiB graphics budget. A descriptor per kind says how
// to free, read and measure the object; the machinery here is the same for every kind. The rl
// library calls these from inside applet calls; UI thread only. A handle owns its object until it
// is unloaded, disowned, collected or its Lua state closes.
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;
struct applet_rec;

constexpr int64_t APPLET_GPU_BUDGET = 268435456;

// One kind of handle. unload frees the object (none: nothing to free); member pushes the value of
// handle.key and says true, or says false for a key it does not know (none: no members); gauge
// measures the bytes the object counts (none: 0).
struct applet_handle_type {
    const char *name;
    size_t size;
    void (*unload)(void *obj);
    bool (*member)(lua_State *L, void *obj, const char *key);
    int64_t (*gauge)(const void *obj);
};

// Makes a live handle of the state's applet holding a copy of obj, leaves it on the stack and
// returns the copy inside it. The caller gives the object up: when this raises (out of memory, or
// "graphics memory limit reached (256 MB) loading a <kind>"), the object has been unloaded.
void *applet_handle_push(lua_State *L, const applet_handle_type *kind, const void *obj);
// The object of a live handle of that kind at arg; raises "<kind> expected, got <what>" or
// "<kind> was unloaded" as an argument error otherwise.
void *applet_handle_check(lua_State *L, int arg, const applet_handle_type *kind);
// The object, or null when arg is not a live handle of that kind (never raises).
void *applet_handle_test(lua_State *L, int arg, const applet_handle_type *kind);
// The kind of the handle at arg (live or not), or null when it is no handle.
const applet_handle_type *applet_handle_kind(lua_State *L, int arg);
// Frees the object and gives its charge back; a handle already unloaded raises
// "<kind> was already unloaded".
void applet_handle_unload(lua_State *L, int arg, const applet_handle_type *kind);
// Gives the charge back and marks the handle not live without freeing the object (something else
// owns it now); raises "<kind> was unloaded" for one that is not live.
void applet_handle_disown(lua_State *L, int arg, const applet_handle_type *kind);
// Whether the live handle of that kind at arg may grow to bytes within the budget.
bool applet_handle_gpu_room(lua_State *L, int arg, const applet_handle_type *kind, int64_t bytes);
// Measures the object again after an in-place change and charges the difference; past the budget
// the object is unloaded and "graphics memory limit reached (256 MB): the <kind> was unloaded"
// raised.
void applet_handle_regauge(lua_State *L, int arg, const applet_handle_type *kind);
// The bytes the applet's live handles count.
int64_t applet_gpu_used(const applet_rec *a);
