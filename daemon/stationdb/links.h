// Links between stations: who hears whom, one row per reporter and subject with the newest
// report winning, heard on this radio, in an advertisement, on another radio of the reporter's
// station, or worked out by this station. A report counts while the heard-group rule counts its
// time; rows older than 2 hours go whenever a report is stored. Any thread; each call holds the
// manager's lock; records are caller-owned.
#pragma once

#include <cstddef>
#include <cstdint>

struct json_builder;
struct station_manager;

struct link_record {
    char reporter[16];
    char subject[16];
    bool strong;
    bool inferred;
    bool caps_inet;
    bool other_radio;
    bool has_snr;
    int32_t snr_db;  // 0 when none
    uint32_t subject_age_s;
    int64_t reported_at;  // Unix seconds
    bool heard_here;      // the report still counts here
    int64_t said_heard_at;
    int64_t said_at;
    bool said_counts;
};

// Reports; 0 on success, -1 on failure. The stored row is read back into out when given.
int station_manager_record_link(station_manager *sm, const char *reporter, const char *subject, bool strong,
                                int32_t snr_db, uint32_t subject_age_s, bool gateway, int64_t t_s,
                                link_record *out);
int station_manager_record_link_hello(station_manager *sm, const char *reporter, const char *subject,
                                      bool strong, int32_t snr_db, uint32_t subject_age_s, bool gateway,
                                      int64_t t_s, link_record *out);
int station_manager_record_link_other_radio(station_manager *sm, const char *reporter, const char *subject,
                                            bool strong, int32_t snr_db, uint32_t subject_age_s, bool gateway,
                                            int64_t t_s, link_record *out);
int station_manager_record_link_inferred(station_manager *sm, const char *reporter, const char *subject,
                                         bool strong, int64_t t_s, link_record *out);

// Rows of one reporter (all rows for null), newest first; the number read.
int station_manager_get_links(station_manager *sm, const char *reporter, link_record *out, int n);
int station_manager_get_links_about(station_manager *sm, const char *subject, link_record *out, int n);
bool station_manager_link_get(station_manager *sm, const char *reporter, const char *subject,
                              link_record *out);
// The SNR of a report heard on this radio that still counts and whose subject is at most max_age_s old.
bool station_manager_link_forward_snr(station_manager *sm, const char *reporter, const char *subject,
                                      int64_t max_age_s, float *out);
// The reporter's newest advertisement that still counts; 0 for none.
int64_t station_manager_link_newest_advert(station_manager *sm, const char *reporter);
// The first candidate that hears the subject on another radio (subject fresh enough).
bool station_manager_link_other_radio_by(station_manager *sm, const char *subject,
                                         const char *const *candidates, int count, int64_t max_age_s,
                                         char *out_cs, size_t out_size);

// A link's members as clients read them (get_links and the "links" stream), in this order:
// reporter, subject, class ("strong" or "weak"), snr_db (when the report has one), inferred,
// caps_inet, other_radio, subject_age_s, reported_at.
void link_record_json_fields(json_builder *b, const link_record *r);
