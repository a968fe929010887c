// The applet host: the table of the 40 applets the client knows, found in the shipped and the
// operator's own folders, each started in a sandboxed Lua state of its own and called within
// step, time and memory budgets. It keeps each applet's log, data folder, lasting state and the
// operator's grants, its own copies of shipped applets, background work and open arguments.
// The client's frame loop and its applet windows call it; UI thread only, no locks. The host owns
// every record and Lua state; callers hold record pointers, which stay valid for the process
// (slots never move), and read them through the accessors below.
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;
typedef int (*lua_CFunction)(lua_State *L);

constexpr int APPLET_MAX = 40;
constexpr int APPLET_API = 5;
constexpr int APPLET_NAME_MAX = 27;
constexpr int APPLET_PATH_MAX = 1024;
constexpr int APPLET_OPEN_QUEUE = 4;
constexpr int APPLET_OPEN_ARGS = 8;

enum applet_run_state { APPLET_STOPPED = 0, APPLET_RUNNING = 1, APPLET_FAILED = 2 };
enum applet_ask_bit { APPLET_ASK_BACKGROUND = 1, APPLET_ASK_STATION_CHAT = 2, APPLET_ASK_RIG_CONTROL = 4 };

// One named open argument: 's' text, 'b' flag, 'i' integer, 'n' number.
struct applet_open_arg {
    char name[32];
    char type;
    char text[256];
    double number;
    uint8_t flag;
};
struct applet_open_set {
    int32_t count;
    applet_open_arg args[APPLET_OPEN_ARGS];
};

// One applet. Only the host writes it; the rest of the client uses the accessors.
struct applet_rec {
    uint8_t persisting;
    double next_wake;  // client-clock second __tick asked to run again; 0 none
    int32_t slot;
    char name[28];
    char title[64];
    char menu[64];
    char icon[1025];
    uint8_t status_line_off;
    char shipped_dir[APPLET_PATH_MAX];
    char own_dir[APPLET_PATH_MAX];
    char main_path[APPLET_PATH_MAX];
    uint8_t shipped_newer;
    int32_t run;
    int32_t generation;
    uint16_t version;
    lua_State *L;
    uint8_t close_pending;
    int32_t applet_ref;  // registry reference of the `applet` table, -2 when none
    uint64_t mem_used;
    int32_t steps_left, step_budget;
    int64_t deadline_ms, wall_ms;
    int64_t log_second;
    int32_t log_lines;
    int64_t busy_start_ms, busy_ms;
    int32_t busy_pct;
    uint8_t cpu_high;
    uint8_t budget_tripped;
    uint8_t interrupted;  // the running call was stopped because the client is quitting
    char trip_msg[256];  // the budget error last raised, for a trip a coroutine swallowed
    const char *label;
    char label_buf[2][80];
    int label_flip;
    uint8_t globals_open;
    char error[2048];
    char error_file[APPLET_PATH_MAX];
    int32_t error_line;
    uint32_t asks;
    char foreign_ask[40];
    uint8_t windowless, autostart_tried, hidden, activity;
    double last_bg_tick;
    int32_t attention;
    uint8_t in_view, seen_this_frame;
    applet_open_set open_queue[APPLET_OPEN_QUEUE];
    int32_t queued_sets;
    uint8_t opened_with_args;
    int32_t width, height;
    float fps;
    char log_text[8192];
    uint64_t log_len;
    uint8_t *kept;
    uint64_t kept_len;
    uint64_t saved_digest, saved_size;
    uint8_t state_saved, state_stuck;
    uint64_t fingerprint;
    void *frame;
    float call_ms[30];
    const char *call_names[30];
    int32_t ring;
};

// ---- set-up (the applets' registration calls these in this order) --------------------------
// Registers a library opened in every later state (at most 8 names; a known name is replaced).
void applet_host_add_lib(const char *name, lua_CFunction opener);
// A state with an applet's environment and memory ceiling but no applet record, for reading code
// without running it (the editor's linter); null without memory. An environment that fails to
// build is left as far as it got. Close it with applet_scratch_close.
lua_State *applet_scratch_state();
void applet_scratch_close(lua_State *L);
// The clock in seconds the host, timers and budgets use; null: the monotonic clock.
void applet_host_set_clock(double (*clock)());
// The host clock in seconds (the hook, else the monotonic clock).
double applet_now();
// A step the frame runs after the timers (the libraries' message delivery); null: none.
void applet_host_set_frame_step(void (*step)());
// Hooks called around every call into an applet.
void applet_host_set_guard(void (*enter)(applet_rec *), void (*leave)(applet_rec *));
// The folder of every applet's data folder ("applet_data" of the client's data folder).
void applet_host_set_data_dir(const char *dir);
// The grants file; reads it (a missing file: no answers yet).
void applet_host_set_grants_file(const char *path);
// Empties the table, stores both roots (the user root is made) and scans them.
void applet_host_init(const char *shipped_root, const char *user_root);
// The repository judge: true when an own copy of that name counts as the program's own, untouched.
void applet_host_set_from_zevra(bool (*judge)(const char *name));
// Wall-clock limits of a call and of loading in ms; below 1: the default (3000, 15000).
void applet_host_set_wall_limits(int64_t call_ms, int64_t load_ms);
// Stops the applet call running now (or the next one) as though its budget were spent: the
// client is quitting. Safe from a signal handler or any thread; _clear takes a pending one back
// before the calls of the shutdown.
void applet_host_interrupt();
void applet_host_interrupt_clear();

// ---- lifecycle --------------------------------------------------------------------------------
void applet_host_rescan();
// True when running (also when it already was); a failure leaves the error on the record.
bool applet_start(applet_rec *a);
void applet_stop(applet_rec *a);
// Stops every applet and frees what they kept; the client calls it at exit.
void applet_host_shutdown();
bool applet_reload(applet_rec *a);
void applet_host_back_to_shipped(applet_rec *a);
void applet_host_forget_user_dir(applet_rec *a);
bool applet_make_editable(applet_rec *a);
// For a file under a shipped applet: 0 the same file exists in the (made) own copy, 2 it does
// not, 1 failure; the copy's path goes to out.
int applet_host_own_copy(const char *path, char *out, size_t size);
// The notepad saved path: reloads a running or failed owner; non-zero when it reloaded.
int applet_host_file_saved(const char *path);
int applet_host_reload_count();

// ---- the frame: background, timers, closing failed states and the change watch ------------
void applet_host_background(double now);
void applet_host_tick();
void applet_host_poll(double now);
double applet_wake_hz(const applet_rec *a);
double applet_background_hz();

// ---- lookups and accessors --------------------------------------------------------------------
int applet_count();
applet_rec *applet_at(int index);
applet_rec *applet_find(const char *name);
applet_rec *applet_of(lua_State *L);
bool applet_ships_by_name(const char *name);
int applet_run_by_name(const char *name);
int applet_attention_by_name(const char *name);
const char *applet_name(const applet_rec *a);
const char *applet_title(const applet_rec *a);
const char *applet_menu(const applet_rec *a);
const char *applet_icon_text(const applet_rec *a);
const char *applet_main(const applet_rec *a);
const char *applet_dir(const applet_rec *a);
bool applet_shipped(const applet_rec *a);
bool applet_has_shipped(const applet_rec *a);
bool applet_gone(const applet_rec *a);
bool applet_shipped_newer(const applet_rec *a);
int applet_run(const applet_rec *a);
const char *applet_error(const applet_rec *a);
int applet_error_line(const applet_rec *a);
const char *applet_error_file(const applet_rec *a);
void applet_size(const applet_rec *a, int *w, int *h);
float applet_fps(const applet_rec *a);
uint64_t applet_mem_used(const applet_rec *a);
int applet_slot(const applet_rec *a);
lua_State *applet_state(const applet_rec *a);
int applet_generation(const applet_rec *a);
uint16_t applet_version(const applet_rec *a);
void *applet_user(const applet_rec *a);
void applet_set_user(applet_rec *a, void *frame);
uint32_t applet_id(const char *name);
bool applet_status_line_shown(const applet_rec *a);
bool applet_copy_untouched(const applet_rec *a);
const char *applet_host_shipped_root();

// ---- names and paths --------------------------------------------------------------------------
// The applet name rule (also data file and grant names).
bool applet_name_ok(const char *name);
// One part of a path inside an applet folder.
bool applet_part_ok(const char *part, size_t len);
// Path equals the folder or continues it after '/', both made full; compared bytewise.
bool applet_host_path_under(const char *path, const char *folder);
bool applet_host_path_is_shipped(const char *path);
applet_rec *applet_owning(const char *path);
// <running folder>/<rel>; false for an empty, absolute or unsafe relative path.
bool applet_resolve(const applet_rec *a, const char *rel, char *out, size_t size);
// The full path lies in the running folder or in <data root>/<name>.
bool applet_path_inside(const applet_rec *a, const char *path);
// The first quoted value of key in the first 16 KiB of text; false when none fits out.
bool applet_scan_field(const char *text, const char *key, char *out, size_t size);

// ---- calls (every call is protected and within the call budget) ----------------------------
// Pushes the call's arguments inside the protected call; returns how many it pushed.
typedef int (*applet_pusher)(lua_State *L, void *data);
bool applet_call(applet_rec *a, const char *name);
bool applet_call_with(applet_rec *a, const char *name, applet_pusher push, void *data);
bool applet_call_ref(applet_rec *a, int ref, applet_pusher push, void *data);
bool applet_protected(applet_rec *a, lua_CFunction fn, void *data, const char *label);
// The same for housekeeping between calls (no guards, untimed): an error is dropped and the
// applet keeps running; false when fn failed or the applet does not run.
bool applet_protected_quiet(applet_rec *a, lua_CFunction fn, void *data, const char *label);
// Charges n steps of work done inside a C function; raises the budget error when spent.
void applet_charge(lua_State *L, int32_t n);
void applet_record_error(applet_rec *a, const char *text);
int applet_busy_pct(const applet_rec *a);
bool applet_cpu_high(const applet_rec *a);
bool applet_busy_spent(const applet_rec *a);
const char *applet_slow(const applet_rec *a, float *ms);

// ---- log ----------------------------------------------------------------------------------------
void applet_log_line(applet_rec *a, const char *line);
const char *applet_log(const applet_rec *a);

// ---- data folder ------------------------------------------------------------------------------
bool applet_data_path(const applet_rec *a, const char *name, char *out, size_t size);
bool applet_data_fits(const applet_rec *a);
// The asset path check of fs.asset (also the rl library's): the checked path inside the running
// folder goes to out; raises an argument error otherwise.
void applet_check_path(lua_State *L, int arg, char *out, size_t size);

// ---- value encoding ----------------------------------------------------------------------------
// The encoded bytes of the value at idx (free() them), or null with the reason.
uint8_t *applet_value_encode(lua_State *L, int idx, size_t *len, char *reason, size_t reason_size);
// Pushes the value; false (stack as it was) unless the bytes hold exactly one value.
bool applet_value_decode(lua_State *L, const uint8_t *bytes, size_t len);

// ---- asks and grants -------------------------------------------------------------------------
struct applet_ask {
    uint32_t bit;
    const char *word, *label, *title, *explanation;
};
struct applet_grant {
    char name[28];
    uint32_t answered, granted;
};
constexpr int APPLET_GRANTS_MAX = 80;
struct applet_grants {
    applet_grant rows[APPLET_GRANTS_MAX];
    int count;
};
int applet_ask_count();
const applet_ask *applet_ask_at(int index);
const applet_ask *applet_ask_find(const char *word);
uint32_t applet_asks(const applet_rec *a);
uint32_t applet_asks_parse(const char *text, char *word, size_t size);
bool applet_allowed(const applet_rec *a, uint32_t bits);
bool applet_from_zevra(const applet_rec *a);
uint32_t applet_asks_unanswered(const applet_rec *a);
bool applet_grant_set(applet_rec *a, uint32_t bits, bool granted);
void applet_grant_forget(const char *name);
bool applet_grants_answered(const applet_grants *t, const char *name, uint32_t bits);
bool applet_grants_get(const applet_grants *t, const char *name, uint32_t bits, bool dflt);
bool applet_grants_set(applet_grants *t, const char *name, uint32_t bits, bool granted);
void applet_grants_drop(applet_grants *t, const char *name);
size_t applet_grants_format(const applet_grants *t, char *buf, size_t cap);
void applet_grants_parse(applet_grants *t, const char *text);

// ---- background, open arguments, attention and view --------------------------------------------
void applet_set_hidden(applet_rec *a, bool hidden);
bool applet_hidden(const applet_rec *a);
void applet_note_activity(applet_rec *a);
void applet_window_shown(applet_rec *a);
bool applet_window_closed(applet_rec *a);
bool applet_windowless(const applet_rec *a);
void applet_set_in_view(applet_rec *a, bool visible);
bool applet_in_view(const applet_rec *a);
int applet_attention(const applet_rec *a);
bool applet_open_arg_add(applet_open_set *set, const char *name, char type, const char *text, double number,
                         bool flag);
applet_open_set *applet_open_queue(applet_rec *a, const applet_open_set *set);
void applet_open_note_plain(applet_rec *a);
bool applet_open_pending(const applet_rec *a);

