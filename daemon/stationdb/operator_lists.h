// The operator's own lists, each kept per owner (the station's callsign): friends to be alerted
// about, prepared beacons, the QSO log and the map objects. Whole lists are replaced in one
// transaction or changed one entry at a time. Any thread; each call holds the manager's lock;
// records are caller-owned.
#pragma once

#include <cstdint>

struct station_manager;

struct friend_entry {
    char callsign[16];
    char note[64];
    int32_t alert_level;
};

struct beacon_entry {
    char label[32];
    char dst[16];
    char body[192];
};

struct qso_entry {
    int64_t qso_id;
    int64_t qso_ms;
    char callsign[16];
    char grid[8];
    double freq_mhz;
    char mode[8];
    char rst_sent[8];
    char rst_rcvd[8];
    char comment[128];
    int64_t created_ms;
    int64_t updated_ms;
};

struct map_object_entry {
    int64_t obj_id;
    int32_t kind;
    double lat, lon;
    char label[64];
    char notes[256];
    char grp[24];
    char placed_by[16];
    char symbol[8];
    int32_t color;
    int64_t created_ms;
    int64_t updated_ms;
    int64_t expiry_ms;
    double radius_m;
};

// Whole-list replacement: true when the new list is stored; on any failure the old list stays.
bool station_manager_friends_replace(station_manager *sm, const char *owner, const friend_entry *entries,
                                     int count);
bool station_manager_beacons_replace(station_manager *sm, const char *owner, const beacon_entry *entries,
                                     int count);
bool station_manager_qsos_replace(station_manager *sm, const char *owner, const qso_entry *entries,
                                  int count);
bool station_manager_map_objects_replace(station_manager *sm, const char *owner,
                                         const map_object_entry *entries, int count);

int station_manager_friends_list(station_manager *sm, const char *owner, friend_entry *out, int n);
int station_manager_beacons_list(station_manager *sm, const char *owner, beacon_entry *out, int n);
int station_manager_map_objects_list(station_manager *sm, const char *owner, map_object_entry *out, int n);
// One page of the log, newest first; since_ms above 0 keeps entries changed after it.
int station_manager_qsos_list(station_manager *sm, const char *owner, int64_t since_ms, int limit, int offset,
                              qso_entry *out, int n, int *total_out);

void station_manager_friend_upsert(station_manager *sm, const char *owner, const friend_entry *entry);
int station_manager_friend_delete(station_manager *sm, const char *owner, const char *callsign);
// A negative seq appends; the seq used, or -1.
int station_manager_beacon_upsert(station_manager *sm, const char *owner, int seq, const beacon_entry *entry);
int station_manager_beacon_delete(station_manager *sm, const char *owner, int seq);
// An id of 0 or less takes the next one; the id used, or 0.
int64_t station_manager_qso_upsert(station_manager *sm, const char *owner, const qso_entry *entry);
int station_manager_qso_delete(station_manager *sm, const char *owner, int64_t qso_id);

// The four lists by their row key: a friend's callsign, a beacon's seq, a contact's qso_id, a
// map object's obj_id.
enum operator_list { OPERATOR_FRIENDS, OPERATOR_BEACONS, OPERATOR_QSOS, OPERATOR_MAP_OBJECTS };
// The owner's rows in that list; 0 without a database.
int station_manager_list_count(station_manager *sm, operator_list list, const char *owner);
// Whether the owner has a row with that key (key_text for friends, key for the others).
bool station_manager_list_has(station_manager *sm, operator_list list, const char *owner,
                              const char *key_text, int64_t key);
