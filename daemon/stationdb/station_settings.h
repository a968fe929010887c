// Small stores of the station database: settings (string key/value configuration of every
// subsystem), per-account markers (what an operator's client has seen), growing counters, the
// optional record of decode attempts, and the scrub after secrets were rewritten.
// Any thread; each call takes the station manager's lock. A null manager fails every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct station_manager;

struct setting_row {
    char key[96];
    char value[256];
};

struct marker_row {
    char key[97];
    int64_t value;
};

constexpr int MARKER_KEY_MAX = 96;
constexpr int MARKER_MAX_PER_ACCOUNT = 1024;

enum marker_status {
    MARKER_STORED = 0,
    MARKER_UNCHANGED = 1,
    MARKER_FULL = 2,
    MARKER_INVALID_KEY = 3,
    MARKER_FAILED = 4,
};

// Stores (or replaces) a setting; a null value stores SQL NULL. Writing the empty text is how
// an owner deletes a key (readers treat an empty value as absent). True when stored.
bool station_manager_setting_set(station_manager *sm, const char *key, const char *value);
// True when the key exists; the value (NULL read as empty) is copied, cut to size - 1.
bool station_manager_setting_get(station_manager *sm, const char *key, char *buf, size_t size);
// The same, the whole value whatever its length; false (out emptied) when the key is absent.
bool station_manager_setting_get_text(station_manager *sm, const char *key, std::string *out);
// The stored "clip_recording": on unless it begins with "0" (absent is on).
bool station_manager_clip_recording_on(station_manager *sm);
// Settings whose key starts with prefix (taken literally) and whose value is not empty, in key
// order, up to n rows; returns the number written.
int station_manager_setting_list_prefix(station_manager *sm, const char *prefix, setting_row *rows, int n);

// 1 to 96 printable ASCII characters other than '"' and '\'; a scope may also be empty.
bool marker_key_valid(const char *key);
bool marker_scope_valid(const char *scope);
// A null account means the empty account (no accounts, or a guest). Returns a marker_status.
int station_manager_marker_set(station_manager *sm, const char *account, const char *key, int64_t value);
// The account's markers whose key begins with scope (null: all), in key order, up to n;
// -1 for an invalid scope or argument or a database error.
int station_manager_marker_list(station_manager *sm, const char *account, const char *scope, marker_row *rows,
                                int n);
// Deletes the account's markers under scope; returns how many, or -1 for an empty or invalid
// scope or a database error.
int station_manager_marker_clear(station_manager *sm, const char *account, const char *scope);

// Adds amount to a named counter (a new counter starts at amount); true when stored.
bool station_manager_counter_add(station_manager *sm, const char *name, int64_t amount);
// The counter's value, 0 when absent.
int64_t station_manager_counter_get(station_manager *sm, const char *name);

// Records one decode attempt when local.rec_decode_events is on: the new row id, 0 when
// recording is off, -1 on failure.
int64_t station_manager_decode_event(station_manager *sm, int64_t ts, int32_t channel, int32_t modem,
                                     int32_t result, double snr, double freq_offset_hz, int32_t ldpc_iters,
                                     int32_t frame_index, const char *sender);

// Rewrites the file so overwritten values do not linger in free pages, then truncates the
// write-ahead log; true when the rewrite ran.
bool station_manager_scrub(station_manager *sm);
