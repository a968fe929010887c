// Connection, sign-in, accounts and the local daemon: connecting to the saved target, changing it,
// disconnecting, trying another password with a fall-back to the old one, starting and stopping
// a daemon of the client's own on this computer, the station's identity, the organization's
// accounts and sessions, and the cluster. Every command goes through the command layer's scheme.
// UI thread only.
#pragma once

#include <cstdint>

struct client_state;

void act_connect(client_state *cs);
void act_set_connect_target(client_state *cs, const char *host, int port);
void act_disconnect(client_state *cs);
void act_sign_in_with(client_state *cs, const char *password);
// Every frame: ends a password trial once it signed in or failed.
void act_sign_in_tick(client_state *cs);

// True when another program holds this UDP port on host (null or not IPv4: 127.0.0.1).
bool act_port_in_use(const char *host, int port);
// Starts zevrad for the saved target unless one runs or holds the port (then only connects).
void act_daemon_start(client_state *cs);
// Every frame: connects to the started daemon as soon as it holds its port.
void act_daemon_poll_connect(client_state *cs);
bool act_daemon_was_spawned(client_state *cs);
void act_daemon_stop(client_state *cs);

uint32_t act_set_callsign(client_state *cs, const char *callsign);
uint32_t act_set_grid(client_state *cs, const char *grid);
uint32_t act_set_position(client_state *cs, double lat, double lon, double alt_m);
int act_set_status(client_state *cs, const char *text);
int act_set_operator_presence(client_state *cs, bool present);
int act_set_telemetry(client_state *cs, int battery_pct, double temperature_c, int signal_bars);

uint32_t act_set_password_role(client_state *cs, const char *password, const char *role);
int act_account_list(client_state *cs);
// position null: left out; "" clears it. -1 (with an error toast, nothing sent) when too long.
int act_account_set(client_state *cs, const char *name, const char *role, const char *position,
                    const char *password, bool has_enabled, bool enabled);
int act_account_delete(client_state *cs, const char *name);
int act_set_guest_access(client_state *cs, bool enabled);
int act_logout_target(client_state *cs, int64_t client_id);
int act_list_sessions(client_state *cs);

int act_cluster_status(client_state *cs);
int act_cluster_join(client_state *cs, const char *host, int port, const char *label);
int act_cluster_approve(client_state *cs, int64_t request_id);
int act_cluster_deny(client_state *cs, int64_t request_id);
int act_cluster_leave(client_state *cs);
int act_cluster_member_status(client_state *cs, const char *member);
int act_list_mail_member(client_state *cs, const char *member);
int act_get_mail_member(client_state *cs, const char *member, int64_t mail_id);
