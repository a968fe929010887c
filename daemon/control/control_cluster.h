// What the control interface asks the cluster, which sits above it: who a request's "member"
// names, whether a command carries a code, running a command on another member, and sealing a
// changed replicated setting into the journal. The cluster installs its table when its record is
// made and empties it when the record is freed; without one the station is in no cluster.
#pragma once

struct reply_ticket;
struct zevrad_daemon;

struct control_cluster_ops {
    // 0 no cluster, 1 this daemon, 2 another member (its id copied into out_id, 17 bytes), 3 no member.
    int (*classify_member)(zevrad_daemon *d, const char *target, char *out_id) = nullptr;
    bool (*carries_code)(const char *command_text) = nullptr;
    void (*proxy_begin)(zevrad_daemon *d, const reply_ticket *ticket, const char *member_id,
                        const char *command, int role) = nullptr;
    void (*setting_journal)(zevrad_daemon *d, const char *key, const char *value) = nullptr;
};

// False, logged, when another table is installed already (that one stays); the same one again
// changes nothing.
bool control_cluster_install(const control_cluster_ops *ops);
// Empties the installed table when it is ops.
void control_cluster_uninstall(const control_cluster_ops *ops);

// The installed table's answers; without one: 0, false, nothing.
int control_cluster_classify_member(zevrad_daemon *d, const char *target, char *out_id);
bool control_cluster_carries_code(const char *command_text);
void control_cluster_proxy_begin(zevrad_daemon *d, const reply_ticket *ticket, const char *member_id,
                                 const char *command, int role);
void control_cluster_setting_journal(zevrad_daemon *d, const char *key, const char *value);
