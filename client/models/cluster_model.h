// The cluster model: this station's view of the daemon cluster (its label and member id, the
// joining state, the mail-key lease, at most 8 join requests waiting and 16 member stations),
// rebuilt whole by each cluster state, and the member stations' last status answers (at most 16,
// the least recently stored replaced first), kept across cluster states. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct client_state;

struct cs_cluster_pending {
    int64_t request_id = 0;
    int age_s = 0;
    char callsign[16] = {}, label[33] = {}, host[64] = {}, fingerprint[12] = {};
};

struct cs_cluster_member {
    char member_id[17] = {}, label[33] = {}, host[64] = {};
    int port = 0;
    bool self = false, live = false;
    int64_t last_seen_ms = 0;
    char profile[8] = {};
    int64_t dial_hz = 0;
};

struct cs_member_status {
    char member_id[17] = {};
    bool ok = false;
    char error[192] = {}, callsign[16] = {}, mac_state[24] = {}, relay_policy[16] = {};
    int heard_total = 0, messages_total = 0, outbox_pending = 0, outbox_airing = 0;
    int64_t frames_rx = 0, frames_tx = 0;
    uint64_t used = 0;  // stamp of the last store
};

constexpr int CLUSTER_PENDING_MAX = 8;
constexpr int CLUSTER_MEMBERS_MAX = 16;
constexpr int CLUSTER_STATUS_MAX = 16;

struct cs_cluster {
    bool valid = false;
    char label[33] = {}, member_id[17] = {};
    bool in_cluster = false;
    bool joining = false;
    char join_target[64] = {};
    int join_port = 0;
    char join_fingerprint[12] = {}, join_status[40] = {};
    bool mailkey_leased = false;
    int64_t lease_refreshed_ms = 0, lease_expires_ms = 0;
    std::vector<cs_cluster_pending> pending;
    int64_t pending_dropped = 0;  // requests that gave way unseen to newer ones (the daemon's count)
    std::vector<cs_cluster_member> members;
    std::vector<cs_member_status> statuses;
};

cs_cluster *cluster_model_create();
void cluster_model_destroy(cs_cluster *m);
bool cluster_model_register();
// A cluster state (a cluster_status answer or a "cluster_state" event) in place of the held
// view; the member statuses stay.
void cluster_apply(cs_cluster *m, const char *body);
// Stores a member station's status answer, or its refusal ("<code>: <message>").
void cluster_apply_member_status(cs_cluster *m, const char *member_id, const char *answer, const char *err);
// The name to show for a member: its listed label, else the first 8 characters of its id.
std::string cluster_member_label(const cs_cluster *m, const char *member_id);
