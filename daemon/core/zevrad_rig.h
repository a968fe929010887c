// The daemon's rig parts: the CAT wire log switch and the rig thread, opened at start from the
// stored rig settings, given the record's hooks and handed to the event loop and the audio thread.
// Rows of the parts table (zevrad.cpp), main thread.
#pragma once

struct zevrad_daemon;

// The rig-file folders, set once at start before any thread reads them: "rigs" and
// "rigs-updates" beside the station database, then "rigs", "../share/zevra/rigs" and
// "../../rigs" beside the program when its folder is known (may be empty), then ZEVRA_RIGS_DIR.
void zevrad_rig_folders(const char *db_path, const char *program_folder);

// The CAT wire log from --cat-wire-log, else the "cat_wire_log" setting ("cat_wire_log_set"); the
// switch is set while the record is made, before any port opens.
bool zevrad_cat_wire_start(zevrad_daemon *d);
// Opens the stored rig, starts the rig thread over it (waiting for a radio that did not open),
// installs the hooks and hands the thread to the loop and the audio thread. False only when the
// thread cannot start.
bool zevrad_rig_start(zevrad_daemon *d);
// Takes the thread from the loop and the audio thread, then stops it (3000 ms at most).
void zevrad_rig_stop(zevrad_daemon *d);

// The rig thread's hot-plug hook: the rig's port on the hot-plug board.
void rig_hotplug_to_bus(void *ignored, int present, const char *identity, bool stable, const char *port);
