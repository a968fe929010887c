// The key mark: a small file beside the station database that says the station keyed the radio
// and has not yet seen it released. The rig thread lays it (flushed to the disk with its folder)
// before each key-up and removes it once the radio reads receive again, so that a start after a
// crash can tell its own key-up left on from the operator's microphone. Called on the rig thread;
// tests call it to look for a mark or lay one. Failures are logged ("rig_key_mark_failed").
#pragma once

#include <cstddef>

// The mark's path beside the station database at db_path, into out (size bytes); false when it
// does not fit (out is then empty).
bool rig_key_mark_path(const char *db_path, char *out, size_t size);
bool rig_key_mark_present(const char *path);
// What stands at the mark's name: nothing, the mark, or something that cannot be read as one (a
// folder or any other thing at its name, or a name that cannot be looked at).
enum rig_key_mark_state : int { RIG_KEY_MARK_NONE = 0, RIG_KEY_MARK_LAID = 1, RIG_KEY_MARK_UNREADABLE = 2 };
int rig_key_mark_look(const char *path);
// Lays the mark: written, flushed to the disk and its folder flushed; false when it could not be,
// with the cause's errno in *error (may be null).
bool rig_key_mark_set(const char *path, int *error = nullptr);
// Removes the mark and flushes its folder; true also when there was none.
bool rig_key_mark_clear(const char *path);

// The power a radio self test lowered, kept beside the mark (at the mark's path with ".power")
// while it is owed, so that a start after a crash puts it back. Keep: written and flushed, false
// when it could not be; read: false when none is kept or it does not read as watts; clear: true
// also when there was none.
bool rig_key_mark_power_keep(const char *mark_path, double watts);
bool rig_key_mark_power_read(const char *mark_path, double *watts);
bool rig_key_mark_power_clear(const char *mark_path);
