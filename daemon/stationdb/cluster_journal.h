// The cluster journal: an append-only list of small JSON entries numbered per origin member,
// which members pull from each other, plus the stations and links other members report,
// applied from their "station" and "link" entries. Any thread; each call holds the manager's
// lock; records are caller-owned. Only the cluster, after authenticating a member, stores
// pulled entries and applies them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/stationdb/links.h"
#include "daemon/stationdb/stations.h"

struct station_manager;

struct cluster_journal_entry {
    char origin[17];
    int64_t seq;
    int64_t ts_ms;
    char kind[12];
    char detail[768];
};

struct cluster_journal_head {
    char origin[17];
    int64_t seq;
};

struct cluster_station_record {
    station_record station;
    char via_member[17];
};

struct cluster_link_record {
    link_record link;
    char via_member[17];
};

// This daemon's member id (cut to 16 characters); empty (or null) turns journaling off.
void station_manager_journal_set_origin(station_manager *sm, const char *origin);
// The origin set above (empty when journaling is off).
void station_manager_journal_origin(station_manager *sm, char *out, size_t size);
// A local entry; its sequence number, or 0 when nothing was stored.
int64_t station_manager_journal_append(station_manager *sm, const char *kind, const char *detail);
// The same stamped with ts_ms (now when 0 or less).
int64_t station_manager_journal_append_ts(station_manager *sm, const char *kind, const char *detail,
                                          int64_t ts_ms);
// Stores an entry pulled from another member; true when it was new. Entries under this
// daemon's own origin are refused.
bool station_manager_journal_insert(station_manager *sm, const cluster_journal_entry *entry);
// One origin's entries after after_seq, ascending; the number filled.
int station_manager_journal_fetch(station_manager *sm, const char *origin, int64_t after_seq,
                                  cluster_journal_entry *out, int n);
int station_manager_journal_heads(station_manager *sm, cluster_journal_head *out, int n);
int64_t station_manager_journal_head(station_manager *sm, const char *origin);
// Every entry and every replicated station and link go (leaving the cluster).
bool station_manager_journal_clear(station_manager *sm);

// A pulled "station" entry into the replicated stations; true when stored.
bool station_manager_cluster_station_apply(station_manager *sm, const char *detail, const char *via_member,
                                           station_record *out);
// A pulled "link" entry into the replicated links; 1 when stored, else 0.
int station_manager_cluster_link_apply(station_manager *sm, const char *detail, const char *via_member,
                                       link_record *out);
// Replicated stations heard within max_age_s, most recent first; the number filled.
int station_manager_cluster_stations(station_manager *sm, int64_t max_age_s, cluster_station_record *out,
                                     int n);
int station_manager_cluster_links(station_manager *sm, cluster_link_record *out, int n);
