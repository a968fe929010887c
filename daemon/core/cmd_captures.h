// The capture commands: clients list the recordings of frames the station detected but could not
// decode and the notes of those failures, fetch one recording, hold the newest against removal,
// delete them and switch the recording on or off. The files belong to the clip store and the
// audio health monitor; this file only reads them through the store. It also hands the three
// clip settings to the monitor at start and after every change. Control server thread, except
// cmd_captures_start (main thread, at create).
#pragma once

struct command_registry;
struct zevrad_daemon;

// Returns the result of its last command_registry_add.
int cmd_captures_register(command_registry *r);
// With an audio health monitor: uploads off, then the stored recording settings applied.
void cmd_captures_start(zevrad_daemon *d);
// False without a monitor, or when "clip_recording" begins with "0".
bool cmd_captures_recording_on(zevrad_daemon *d);
