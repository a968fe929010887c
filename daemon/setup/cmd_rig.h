// The rig commands: which radio the station drives and how (set_rig, the rig file, port and band
// lists, the four station settings of the radio link), the radio-settings consent, the rig state
// object with the operator's CAT writes and controls, and the radio self test and key test. They
// run on the control server thread and reach the radio only through the rig thread's posts. The
// publishers below are the rig thread's status and settings hooks (rig thread); the reopen and the
// FM-auto inputs serve the rig-file updater, the configuration roll-up and the timer tick.
#pragma once

#include <cstddef>
#include <cstdint>

struct command_registry;
struct json_builder;
struct rig_thread;
struct station_manager;
struct zevrad_daemon;

// Registers the 27 rig commands in their fixed order: 0, or -1 when one failed.
int cmd_rig_register(command_registry *r);

// Adds every member of the rig state object to a builder positioned inside an object.
void build_rig_state(json_builder *b, zevrad_daemon *d);
// The rig thread's status hook: publishes the rig state on the "rig" stream.
void cmd_rig_status_publish(zevrad_daemon *d);
// The rig thread's settings hook: publishes the radio-settings document on "rig_settings".
void cmd_rig_settings_publish(zevrad_daemon *d);

// Opens the radio again from the stored rig settings; false with an operator sentence in text.
bool cmd_rig_reopen_stored(zevrad_daemon *d, char *text, size_t size);

// The daemon's run start in Unix seconds; 0 without a daemon.
int64_t cmd_rig_run_start_unix(zevrad_daemon *d);

// What the automatic FM choice reads (the band table's record).
struct fm_auto_in;
// Fills the inputs (fm_auto_gather) with the daemon's own rig thread, database and run start; a
// zeroed record without a daemon. Returns the stated frequency's state.
int32_t cmd_rig_fm_auto_in(zevrad_daemon *d, fm_auto_in *out);
