// The rig-file updates: the project server's rig-file catalog over the package catalog engine
// (list_rig_updates, rig_update) and the pass at start that adopts files of a known hash and lets
// an update step aside for a shipped file that caught up. Downloads are only kept: a rig file goes
// in use only on the operator's rig_update. The files live beside the station database: "rigs"
// (the operator's own), "rigs-updates" (the station's, with "updates.json") and "rig-catalog"
// (the list and the downloads). Commands run on the control server thread, the list hook on the
// internet worker, the start pass on the main thread; all of them share one lock.
#pragma once

struct command_registry;
struct zevrad_daemon;
struct zv_dist_cmd_kind;

extern const zv_dist_cmd_kind CMD_RIG_UPDATES_KIND;

// Registers list_rig_updates and rig_update: 0, or -1 when one failed.
int cmd_rig_updates_register(command_registry *r);

// The pass at start, before the rig thread opens the radio (a row of the daemon's parts: always
// true).
bool rig_updates_startup(zevrad_daemon *d);
// The same for the station database at db_path, reading the state file again.
void rig_updates_startup_at(const char *db_path);
