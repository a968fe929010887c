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
// Lays the mark: written, flushed to the disk and its folder flushed; false when it could not be.
bool rig_key_mark_set(const char *path);
// Removes the mark and flushes its folder; true also when there was none.
bool rig_key_mark_clear(const char *path);
