// What the host's files share among themselves and nobody else includes: the table, the roots,
// the hooks, the budgets and the helpers each file lends the others. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "client/applets/host/applet_host.h"

struct lua_State;

extern applet_rec g_applets[APPLET_MAX];
extern int g_count;
extern char g_shipped_root[APPLET_PATH_MAX];
extern char g_user_root[APPLET_PATH_MAX];
extern char g_data_root[APPLET_PATH_MAX];
extern double (*g_clock)();
extern void (*g_guard_enter)(applet_rec *);
extern void (*g_guard_leave)(applet_rec *);
extern bool (*g_from_zevra)(const char *name);
extern int g_reloads;

constexpr int32_t APPLET_LOAD_STEPS = 200000000;
constexpr int32_t APPLET_CALL_STEPS = 50000000;
constexpr uint64_t APPLET_MEM_CAP = 67108864;
constexpr size_t APPLET_FILE_MAX = 8388608;
constexpr size_t APPLET_MAIN_MAX = 4194304;
constexpr int APPLET_REF_NONE = -2;

// Wall ms for budgets.
int64_t applet_wall_ms();

// Calls (applet_call.cpp).
void *applet_alloc(void *ud, void *ptr, size_t osize, size_t nsize);
void applet_set_budget(applet_rec *a, int32_t steps);
// The applet's xpcall: its message handler never runs once the call's budget is spent.
int applet_xpcall(lua_State *L);
// The general named call: push runs inside the protected call, take gets the results there.
bool applet_call_fn(applet_rec *a, const char *name, applet_pusher push, void *pdata, int nresults,
                    applet_pusher take, void *tdata, int32_t steps);
// Runs fn protected with data under label and a budget of steps, with or without guards and timing.
bool applet_run_protected(applet_rec *a, lua_CFunction fn, void *data, const char *label, int32_t steps, bool guards,
                          bool timed);
// The same, call budget, no guards, untimed; an error goes to err and does not stop the applet.
bool applet_run_soft(applet_rec *a, lua_CFunction fn, void *data, const char *label, std::string *err);
void applet_close_state(applet_rec *a);
// Closes the states of applets that failed inside a call (the poll's first part).
void applet_close_failed();
// Resets the fields a closed state leaves behind (start step 2's list).
void applet_reset_run_fields(applet_rec *a);

// Sandbox (applet_sandbox.cpp).
int applet_setup_state(lua_State *L);
// The file read whole when it is a plain file of at most max bytes; errno-style text in err.
bool applet_read_file(const char *path, size_t max, std::string *out, std::string *err);
// The string argument at arg, raising when it is not one or holds a NUL byte (a name is never cut
// short at one).
const char *applet_check_name_arg(lua_State *L, int arg);
// realpath of path; for a path not made yet, its folder's plus a checked last part.
bool applet_full_path(const char *path, std::string *out);

// Settings (applet_host.cpp).
void applet_scan_title(applet_rec *a);
void applet_refresh(applet_rec *a);
int applet_read_settings_l(lua_State *L);

// fs (applet_fs.cpp).
int applet_open_fs(lua_State *L);
// Writes header + payload to <data folder>/<name> atomically; true, or false with the message.
bool applet_write_data(applet_rec *a, const char *name, const void *head, size_t hlen, const void *body,
                       size_t blen, std::string *msg);
void applet_clean_parts(applet_rec *a);
// Pushes the bytes of a plain file of at most 8 MB (1 result), or nil and the message (2).
int applet_push_data_file(lua_State *L, const char *path, const char *shown);
// A userdata that frees the bytes it holds when collected ("applet.cbox").
struct applet_cbox {
    uint8_t *bytes;
};
applet_cbox *applet_push_cbox(lua_State *L, uint8_t *bytes);

// State (applet_state.cpp).
int l_applet_save_state(lua_State *L);
int l_applet_load_state(lua_State *L);
void applet_persist_now(applet_rec *a);
void applet_note_unsaved(applet_rec *a, const char *what);
// Encodes the value on top of the stack into the record's kept value (inside a protected call).
int applet_keep_top_l(lua_State *L, void *unused);

// Grants (applet_grants.cpp).
int l_applet_allowed(lua_State *L);
const char *applet_ask_words();

// Background (applet_background.cpp).
int l_applet_attention(lua_State *L);
int l_applet_in_view(lua_State *L);
void applet_open_queue_clear(applet_rec *a);

// Copies (applet_copies.cpp).
uint64_t applet_fold_dir(uint64_t seed, const char *dir, int depth, bool content);
void applet_check_shipped_newer(applet_rec *a);
// The change watch polls at the next applet_host_poll (a new table, a new clock).
void applet_watch_reset();
int applet_version_rules_l(lua_State *L);

// The preludes compiled into the client, in the order they run.
struct applet_prelude {
    const char *file;
    const char *text;
    size_t len;
};
extern const applet_prelude g_preludes[];
extern const int g_prelude_count;

// Patterns (applet_pattern.cpp): the counted string.find, match, gmatch and gsub.
void applet_open_patterns(lua_State *L);
