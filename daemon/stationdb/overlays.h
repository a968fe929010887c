// APRS position reports heard on the air, map overlay objects that other stations place and
// delete over the air (newest placement wins; deletions stay as tombstones for 1024 s), and the
// operator's notes about stations and APRS objects. Any thread; database calls hold the
// manager's lock; records are caller-owned (note texts in the caller's arena).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/payloads/payload_overlay.h"

struct arena;
struct station_manager;

struct aprs_report {
    char station[16];
    double lat, lon;
    char symbol[8];
    int32_t course_deg;
    int32_t speed_kph;
    char comment[64];
    int64_t ts;  // Unix seconds
};

// One overlay object as stored and listed.
struct overlay_record {
    char origin_cs[16];
    uint32_t obj_id;
    int32_t shape;
    double lat, lon;
    char label[40];
    char comment[121];
    char grp[24];
    char symbol[4];
    int32_t color;
    double radius_m, bearing_deg, range_km;
    bool filled, has_motion;
    int32_t course_deg, speed_kph, rings;
    int32_t point_count;
    double points[OVERLAY_MAX_PTS][2];
    int64_t heard_ms;
    char via[16];
    bool has_tick;
    uint8_t tick;
    int64_t placed_ms;  // 0 or less: heard_ms
};

enum note_target : int32_t { NOTE_STATION = 1, NOTE_APRS = 2 };

struct note_record {
    int64_t id;
    int32_t target_kind;
    const char *target_key;
    const char *body;
    int64_t created_ms;
    int64_t updated_ms;
};

int64_t station_manager_aprs_record(station_manager *sm, const char *station, double lat, double lon,
                                    const char *symbol, int32_t course, int32_t speed, const char *comment,
                                    const char *band, int64_t dial_hz, int64_t ts_s);
// Newest first; the number read.
int station_manager_aprs_track(station_manager *sm, const char *station, aprs_report *out, int n);

// Fills a record from one decoded object (no database access).
void station_manager_overlay_from_record(const overlay_object *obj, const char *origin, const char *via,
                                         int64_t heard_ms, overlay_record *out);
// 1 written, 0 ignored (the stored copy was placed as late or later), -1 on failure.
int station_manager_overlay_apply(station_manager *sm, const overlay_record *obj, bool is_deletion,
                                  int64_t now_ms);
bool station_manager_overlay_placed(station_manager *sm, const char *origin, uint32_t obj_id,
                                    int64_t *placed_out, bool *deleted_out);
// Live objects, newest heard first; the number read.
int station_manager_overlay_list(station_manager *sm, overlay_record *out, int n);
// The object's JSON members without braces; the length, or -1 when it does not fit.
int station_manager_overlay_json_fields(const overlay_record *obj, bool tombstone, char *buf, size_t size);

int64_t station_manager_note_add(station_manager *sm, int32_t target_kind, const char *target_key,
                                 const char *body);
// The same, written by an operator account (null or empty: none).
int64_t station_manager_note_add_by(station_manager *sm, int32_t target_kind, const char *target_key,
                                    const char *body, const char *author);
bool station_manager_note_update(station_manager *sm, int64_t id, const char *body);
bool station_manager_note_delete(station_manager *sm, int64_t id);
int station_manager_note_get(station_manager *sm, int64_t id, arena *a, note_record *out);
int station_manager_notes_for_target(station_manager *sm, int32_t kind, const char *key, arena *a,
                                     note_record *out, int n);
