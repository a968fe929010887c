// Operating actions: chat lines and plain sends, virtual nets, stations, relays, notes, points of
// interest, the send queue and the diagnostic reads; each one daemon command through the command
// layer's scheme. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct client_state;

int act_send_text(client_state *cs, const char *dst, const char *text);
// As act_send_text, and the line is shown at once in the messages model.
int act_send_chat(client_state *cs, const char *dst, const char *text);
// The same with the station's answer or refusal handed to cb with user (instead of a toast).
int act_send_chat_then(client_state *cs, const char *dst, const char *text,
                       void (*cb)(const char *answer, const char *err, void *user), void *user);
int act_stop_chat_line(client_state *cs, int64_t outbox_id, const char *to);
int act_send_announce(client_state *cs);
int act_beacon_now(client_state *cs);
int act_cancel_transmission(client_state *cs);
bool act_send_geopoll(client_state *cs, double lat, double lon, int radius_km);

// Letters and digits only, in capitals, at most 8; "" when nothing is left.
void net_name_clean(const char *name, char out[9]);
int act_net_open(client_state *cs, const char *name);
int act_net_open_type(client_state *cs, const char *name, bool safety_critical);
int act_net_join(client_state *cs, const char *name, bool standing);
int act_net_leave(client_state *cs);
int act_net_hand_over(client_state *cs, const char *callsign);
int act_net_close(client_state *cs);
int act_net_roll(client_state *cs, int first, int last);
int act_net_bulletin(client_state *cs, const char *text);
int act_net_orders(client_state *cs, const char *subject, const char *text);
int act_net_status(client_state *cs, bool traffic, bool need_help);
int act_net_remove(client_state *cs, const char *callsign);
int act_net_delegate(client_state *cs, const char *callsign);
int act_net_set_type(client_state *cs, bool safety_critical);
int act_net_recall(client_state *cs);
int act_net_report(client_state *cs);
int act_net_period(client_state *cs, int seconds);
int act_net_alternate(client_state *cs, const char *callsign, int rank);
int act_net_roster_request(client_state *cs, int number);
int act_ncv_close(client_state *cs);
int act_get_net(client_state *cs);

int act_get_status(client_state *cs);
int act_get_recent_stations(client_state *cs, int seconds);
int act_get_station_detail(client_state *cs, const char *callsign);
int act_get_links(client_state *cs);
int act_get_relays(client_state *cs, int limit);
int act_request_relay(client_state *cs, const char *target, int crc16);
int act_get_messages(client_state *cs, int limit, int64_t since_ms);
int act_get_message(client_state *cs, int64_t id);
int act_get_notes(client_state *cs, const char *target_kind, const char *target_key);
int act_add_note(client_state *cs, const char *target_kind, const char *target_key, const char *body);
int act_update_note(client_state *cs, int64_t id, const char *body);
int act_delete_note(client_state *cs, int64_t id);
int act_get_pois(client_state *cs);
int act_set_poi(client_state *cs, const char *callsign, const char *label, bool is_poi);

int act_get_send_queue(client_state *cs);
int act_clear_send_queue(client_state *cs);
int act_edit_send(client_state *cs, int64_t id, const char *text, const char *dst);
// Applies a "get_send_queue" answer to the send-queue view (at most 32 rows).
void act_apply_send_queue(client_state *cs, const char *answer);

int act_get_protocol_stats(client_state *cs);
int act_get_statistics(client_state *cs);
int act_list_subscriptions(client_state *cs);
int act_get_captures(client_state *cs, int limit);
int act_freeze_recent_captures(client_state *cs, int n);
int act_get_commands(client_state *cs);
int act_help(client_state *cs, const char *command);
