// The CAT profile commands: start or cancel the rig layer's profile of the radio connected now,
// show its progress (the "rig_cat_profile" document) and mail its report to the project's rig-report
// mailbox through the ordinary mail path. Control server thread.
#pragma once

#include <cstddef>
#include <string>

struct command_registry;
struct rig_profile;
struct zevrad_daemon;

// Registers rig_cat_profile, get_rig_cat_profile and rig_cat_profile_mail: 0, or -1 when one failed.
int cmd_cat_profile_register(command_registry *r);
// The rig thread's profile hook (user: the daemon): progress published on the "rig_cat_profile"
// stream, a wanted key test answered, and at the end the report written in the data folder.
void cmd_cat_profile_hook(void *user, int event, rig_profile *profile);
// Whether a CAT profile runs or waits for its key test; false without a rig thread.
bool cmd_cat_profile_running(zevrad_daemon *d);

// The profile as the progress document shows it (copied from the rig thread).
struct cat_profile_view {
    int state = 0;  // 0 idle, 1 running, 2 waiting_for_key, 3 done, 4 canceled
    bool key_test = false, key_test_wanted = false;
    int step = 0, steps = 0;
    int counts[8] = {};  // ok, mismatch, timeout, refused, not_supported, not_readable, not_sent, skipped
    int cat_baud = 0;
    bool cat_silent = false;
    int64_t started_ms = 0, ended_ms = 0;
    int64_t txflag_ms_1 = 0, txflag_ms_2 = 0;
    bool txflag_late = false;
    std::string report_path, report_json_path, rig_file, radio_name, why_ended, label;
    std::string problems[32];
    int n_problems = 0;
};

// The progress document with the given "type" (and "stream" when it is "event").
std::string cat_profile_view_json(const cat_profile_view &v, const char *type);
// The data folder of a station database path: its folder, "." when the path names none.
std::string cat_profile_data_folder(const char *db_path);
