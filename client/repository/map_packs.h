// A store of map packs: one folder of ".zvpk" files and the list of packs found there, read by
// their headers only. Bodies are loaded when the map view reaches one of a pack's cells, and the
// loaded bodies keep within a memory budget: the least recently seen out of view are unloaded to
// make room, a body the bodies in view leave no room for waits until they do, and one that needs
// more than the whole budget is refused (its status says so). Installing checks
// the SHA-256 when one is given, reads the whole pack, and writes it under "<id>.zvpk.part"
// renamed over "<id>.zvpk" in one step, so a crash leaves the old pack or the new one. Every
// install and removal reports one sentence in the caller's buffer. The client keeps two stores:
// the installed packs in the client data folder's "mappacks" (client_map_packs) and the base
// packs shipped beside the program (opened by the pack layer). UI thread only; a store owns its
// entries' packs and frees them with map_packs_free.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/repository/mappack.h"

constexpr int MAP_PACKS_MAX = 128;
constexpr uint64_t MAP_PACKS_BUDGET = MAPPACK_MEMORY_MAX;  // 192 MiB of decoded bodies

struct map_packs_entry {
    char file_name[256] = {};
    mappack pack;
    int64_t file_size = -1, file_time = -1;
    bool unusable = false;  // the header failed, or another file holds the same pack
    char status[200] = {};  // the reader's message, or why it is not used
    bool body_failed = false;
    uint64_t last_touched = 0;
};

struct map_packs {
    char folder[512] = {};
    map_packs_entry entries[MAP_PACKS_MAX];
    int count = 0;
    uint64_t memory_budget = MAP_PACKS_BUDGET;
    uint64_t touch_counter = 0;
    uint32_t generation = 0;
    bool shown = true;
};

// Squares of the earth that installed packs cover, 1 bit each.
struct map_packs_cover {
    uint8_t *bits = nullptr;
    int32_t south = 0, west = 0;  // origin, 1e-4 degree
    int32_t size = 0;             // square side, 1e-4 degree
    int32_t rows = 0, cols = 0;
};

// The process-wide store of installed packs ("mappacks" in the client data folder), scanned on first use.
map_packs *client_map_packs();
// Clears the store (freeing nothing: call on a fresh record or after map_packs_free).
void map_packs_init(map_packs *store, const char *folder);
// Rebuilds the list from the folder; the number of entries.
int map_packs_rescan(map_packs *store);
void map_packs_free(map_packs *store);
// The first usable entry holding that pack id, or null.
map_packs_entry *map_packs_find(map_packs *store, const char *pack_id);
// Installs pack bytes (checked against the checksum when one is given); true on success. msg
// gets the result sentence either way.
bool map_packs_install_mem(map_packs *store, const uint8_t *bytes, size_t len, const char *checksum, char *msg,
                           size_t msg_size);
// The two halves of an install: the checks and the file written into the folder (no store
// touched: any thread may run it), then the store taking the new file in (UI thread).
struct map_packs_written {
    char file_name[80] = {};
};
bool map_packs_write_checked(const char *folder, const uint8_t *bytes, size_t len, const char *digest,
                             const char *checksum, map_packs_written *out, char *msg, size_t msg_size);
void map_packs_adopt(map_packs *store, const map_packs_written *w);
bool map_packs_install_file(map_packs *store, const char *path, char *msg, size_t msg_size);
// The same on a thread of its own, so that no frame waits for the file's read and checks;
// map_packs_file_tick ends it. Its words: "Installing <file name>..." while it runs, then the
// install's result. False with nothing started while another file install runs.
bool map_packs_file_install(map_packs *store, const char *path);
bool map_packs_file_busy();
const char *map_packs_file_words();
// The per-frame step: a file install that has ended is taken into its store.
void map_packs_file_tick();
// Waits for a file install under way and clears the words.
void map_packs_file_reset();
// The file's half of that install: read, checked and written into the folder (any thread).
bool map_packs_write_file(const char *folder, const char *path, map_packs_written *out, char *msg, size_t msg_size);
// Deletes every file holding that pack id; true when at least one was removed.
bool map_packs_remove(map_packs *store, const char *pack_id, char *msg, size_t msg_size);
// Whether a cell's box (1e-4 degree) meets a view box (degrees), across the date line too.
bool map_packs_cell_in_view(const mappack_cell *cell, double south, double north, double west, double east);
// Marks the packs with a cell in the view box and loads their bodies within the memory budget;
// the number of packs with a cell in view.
int map_packs_touch_view(map_packs *store, double south, double north, double west, double east);
uint64_t map_packs_loaded_bytes(const map_packs *store);
// "?", "%lld bytes", "%.0f KB", "%.1f MB" or "%.2f GB".
void map_packs_format_bytes(int64_t size, char *buf, size_t buf_size);
void map_packs_cover_build(const map_packs *store, map_packs_cover *cover);
// Whether the square of a point (1e-4 degree) is covered.
bool map_packs_cover_has(const map_packs_cover *cover, int32_t lat, int32_t lon);
void map_packs_cover_free(map_packs_cover *cover);
