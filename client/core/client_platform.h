// The client's reach into the operating system: child processes (never through a shell, always a
// full path), its folders (configuration, program, client data, temporary, home), listing a
// folder, handing a file or a web address to the desktop (xdg-open), and the places where the
// daemon program is looked for before the client starts one. UI thread only: the folder and
// error texts are process-wide buffers that the next call may overwrite; callers copy them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/platform.h"

enum { CHILD_RUNNING = 0, CHILD_ENDED = 1, CHILD_WAIT_FAILED = 2 };

// One started child, owned by the caller.
struct client_child {
    platform_child pid = 0;  // 0 when none
    int state = CHILD_RUNNING;
    int exit_code = -1;
    int error = 0;  // errno of the last failure
};

// Starts program (a path with a '/') with args (null-terminated; args[0] is the program's name
// for the child). 0, or -1 with the last error "could not start <program>: <system text>".
int client_spawn_child(const char *program, const char *const *args, client_child *c);
// Waits for the child without limit; 0 when it ended (state ended, exit code kept), else -1.
int client_wait_child(client_child *c);
// True while it runs; once it has ended records its exit code and answers false.
bool client_child_alive(client_child *c);
// Asks the child to end, waits up to wait_ms, then kills it (exit code 1) and reaps it.
void client_stop_child(client_child *c, uint32_t wait_ms = 2000);
// The state, with the exit code written.
int client_child_exit_status(const client_child *c, int *exit_code);
// Forgets the child without stopping it.
void client_close_child(client_child *c);
const char *client_last_error();

// The program's folder ("." when unknown).
const char *client_exe_dir();
// $XDG_CONFIG_HOME/zevra, else ~/.config/zevra, else "."; made when missing.
const char *client_config_dir();
// "client_data" in the daemon's data folder (as the settings record names it now), made with its
// parents.
const char *client_data_dir();
// <client data>/<name>, made; the same buffer on every call.
const char *client_data_subdir(const char *name);
// Makes path and every missing folder above it; 0 or -1.
int client_make_dirs(const char *path);
// TMPDIR, else /tmp.
const char *client_temp_dir();
// HOME, else the home folder the user database gives, else ".".
const char *client_home_dir();

struct client_dir_entry {
    char name[256];
    int is_dir;
};
// Entries of folder, dot names left out, folders first, then by name with ASCII letters folded
// to lower case and, between names equal so, bytewise (never the locale, so listings agree
// between stations); the count, or -1 (last error set) for a bad argument or a folder that cannot
// be read.
int client_list_dir(const char *folder, client_dir_entry *entries, int capacity);
// The client's one atomic writer: data goes to tmp (made with mode), is flushed to the disk,
// renamed over path, and the folder is flushed too, so a crash leaves the old or the new file.
// 0, or the errno of the first failure (tmp removed, the old file untouched).
int client_write_atomic(const char *path, const char *tmp, const void *data, size_t len, unsigned mode);
// Hands a file or folder to the desktop (xdg-open, one argument); -1 when empty or no xdg-open.
int client_open_with_os(const char *path);
// The same for an http:// or https:// address only.
int client_open_url(const char *url);

// The phone's media volume: set to full now, or kept at full while the station runs. A computer has
// no phone volume (the station reports none), so both do nothing here and answer false.
bool client_phone_volume_full();
bool client_phone_volume_keep(bool keep);
// The phone's prompt that lets the program use a USB serial port. A computer has no such prompt,
// so it does nothing here and answers false.
bool client_usb_permission_ask(const char *port_path);

// Where the daemon program is looked for: the build flavour, and the 11 candidates, all under
// the program folder or the system's program folders.
const char *lp_own_flavor();
constexpr int LP_SLOT_BYTES = 1024;
constexpr int LP_CANDIDATES = 11;
int lp_candidates(const char *flavor, const char *dir, const char *name, char (*slots)[LP_SLOT_BYTES]);
// The first slot for which test answers true, or null.
const char *lp_pick(char (*slots)[LP_SLOT_BYTES], int count, bool (*test)(const char *path));
// A plain file-exists test for lp_pick.
bool lp_file_exists(const char *path);
