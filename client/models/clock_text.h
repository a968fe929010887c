// Every time the client shows, written in the operator's display zone (UTC, this computer's local
// time, or a named zone, which this client shows as local time), and the two lines of the tray
// clock. The zone is module state set from display.cfg. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

void ct_zone_set(int mode, const char *name);
int ct_zone_mode();
const char *ct_zone_name();
int ct_zone_named_supported();
int ct_zone_name_ok(const char *name);
const char *ct_zone_note();
const char *ct_zone_words();
// The display zone's offset (s) at an instant (s), and its label ("Z", "CET", "UTC+5").
int64_t ct_zone_offset(int64_t t, char *label, size_t size);
const char *ct_zone_label_now();
int64_t ct_tray_local_offset(int64_t t, char *label, size_t size);
void ct_offset_name(int64_t offset_s, char *buf, size_t size);
int ct_tray_next(int mode);

void ct_hm_z(int64_t ms, char *buf, size_t size);
void ct_hm(int64_t ms, char *buf, size_t size);
void ct_hms_z(int64_t ms, char *buf, size_t size);
void ct_ymdhms_z(int64_t ms, char *buf, size_t size);
void ct_ymdhm_z(int64_t ms, char *buf, size_t size);
void ct_dmy_hm_z(int64_t ms, char *buf, size_t size);
void ct_dmy(int64_t ms, char *buf, size_t size);
void ct_tray_lines(int mode, int64_t now_s, int64_t local_offset_s, const char *local_label, char *l1, size_t s1,
                   char *l2, size_t s2);
