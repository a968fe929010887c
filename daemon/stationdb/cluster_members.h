// The other members of this daemon's cluster (where to reach them, their key, when they were
// last seen, their radio and whether they may act as the internet gateway), the gateway and
// best-hearer choices over them, and shadow copies of their waiting mail. Any thread; each call
// holds the manager's lock; records are caller-owned (shadow texts and bodies in the arena).
#pragma once

#include <cstdint>

struct arena;
struct station_manager;

struct cluster_member_record {
    char member_id[17];
    char label[33];
    char host[64];
    int32_t port;
    char pubkey[92];
    int64_t added_ms;
    int64_t last_seen_ms;
    char profile[8];
    int64_t dial_hz;
    int32_t gw;
};

struct cluster_shadow_item {
    char origin_member[17];
    int64_t origin_id;
    const char *client_msg_id;  // null when none
    const char *dst;
    int32_t cap_rate;
    int32_t kind;
    int64_t created_ms;
    const uint8_t *body;
    int32_t body_len;
};

int64_t station_manager_cluster_now_ms();
// Most recently seen first; the number filled.
int station_manager_cluster_members(station_manager *sm, cluster_member_record *out, int n);
// Inserts a member or refreshes one (empty texts and zero numbers keep the stored values).
bool station_manager_cluster_upsert(station_manager *sm, const cluster_member_record *rec, int64_t added_ms);
bool station_manager_cluster_set_gw(station_manager *sm, const char *member_id, int32_t flag);
// last_seen_ms only moves forward.
bool station_manager_cluster_seen(station_manager *sm, const char *member_id, int64_t seen_ms);
// The lowest member id among gateways seen within max_age_ms (exclude_id left out); out holds 17 bytes.
bool station_manager_cluster_best_gateway(station_manager *sm, int64_t max_age_ms, const char *exclude_id,
                                          char *out);
// The member reporting the callsign with the best last SNR; member_out holds 17 bytes.
bool station_manager_cluster_hears(station_manager *sm, const char *callsign, int64_t max_heard_age_s,
                                   int64_t max_seen_age_ms, char *member_out, float *snr_out, bool *inet_out);
bool station_manager_cluster_clear(station_manager *sm);

bool station_manager_cluster_shadow_put(station_manager *sm, const cluster_shadow_item *item);
int station_manager_cluster_shadow_fetch(station_manager *sm, const char *member_id, arena *a,
                                         cluster_shadow_item *out, int n);
bool station_manager_cluster_shadow_delete(station_manager *sm, const char *member_id, int64_t origin_id);
int station_manager_cluster_shadow_count(station_manager *sm);
