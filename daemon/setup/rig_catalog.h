// The rig catalog documents: the rig layer's records (the rig-file list, one parsed rig file, the
// serial-port list, the radio-settings view) as the JSON documents the rig commands answer with
// and the "rig_settings" stream carries. Reads and builds only: it opens no port and talks to no
// radio. Any thread, no state; texts in an arena live as long as the arena.
#pragma once

#include <cstddef>
#include <string>

struct arena;
struct rig_file_entry;
struct rig_port_info;
struct rig_settings_view;

// {"type":"rig_list", ...} in the arena; null when memory runs out. The folders (the rig folders
// and each file's path, which name this computer's accounts and programs) only with_folders, for
// a technician; an operator sees the files by name.
const char *rig_catalog_rigs_json(arena *a, const rig_file_entry *entries, int count, const char *const *dirs,
                                  int dir_count, bool with_folders);
// Where a listed rig file comes from: "bundled" without a folder (index < 0), "station" for the
// first folder, "update" for a folder named "rigs-updates", else "bundled".
const char *rig_catalog_origin(int dir_index, const char *const *dirs, int dir_count);

// {"type":"rig_file_info", ...} of the file at path (name: as asked); false when the file cannot
// be read (an unusable or keying-only file is described).
bool rig_catalog_rig_file_json(const char *path, const char *name, std::string *out);

// Marks or adds the in-use ports ("in_use"), then the configured ones ("configured", never over
// "in_use"); a port matches an entry by its path or device name, empty names are skipped, and an
// added entry (while below capacity) is flagged not present. The new count.
int rig_catalog_ports_merge(rig_port_info *entries, int count, int capacity, const char *const *in_use, int n_in_use,
                            const char *const *configured, int n_configured);
// The same for one port and one usage word, never over "in_use".
int rig_catalog_ports_mark(rig_port_info *entries, int count, int capacity, const char *port, const char *usage);
// {"type":"port_list", ...} in the arena; null when memory runs out.
const char *rig_catalog_ports_json(arena *a, const rig_port_info *entries, int count);

// The radio-settings document: "type" as given, with "stream":"rig_settings" as an event; false
// when memory runs out.
bool rig_catalog_settings_json(const rig_settings_view *view, const char *type, bool as_event, std::string *out);
