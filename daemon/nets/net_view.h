// The questions the rest of the daemon asks the nets (is this station or that sender net control,
// is a net cycle running, is an addressee in the net, does a roll call hold the channel), and the
// named net view clients read through the net stream and "get_net". Loop thread, except the
// published copy (nets.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "daemon/nets/net_state.h"

struct station_manager;

// The sender is the net control the record names (the seat holder, or this station while it holds
// the seat under its own callsign).
bool net_is_net_control_cs(const net_state *ns, const char *callsign);
// The callsign has a roster row (live or left) or is the net control.
bool net_is_member_cs(const net_state *ns, const char *callsign);
// A roll call holds the channel: its hold has not run out and the station has a number (or the
// hold outlives a leave).
bool net_roll_hold(const net_state *ns, uint64_t now_ms);
// The vacancy time of the seat in ms: 2.5 cycles, 3.5 in a named net.
uint64_t net_vacancy_ms(const net_state *ns);
// The net control counts as alive (heard within the vacancy time, or a roll call runs).
bool net_nc_alive(const net_state *ns, uint64_t now_ms);
// A net cycle runs for the station: it holds the seat, or it has a number and a roll runs or the
// net control's heartbeat is heard and alive.
bool net_member_cycle_running(const net_state *ns, uint64_t now_ms);
// Whether traffic to the addressee counts as net traffic; *reason gets "roster",
// "member_other_radio" or "safety_critical_net" (empty when false). sm may be null.
bool net_addressee_in_net(const net_state *ns, const char *own_callsign, const char *callsign,
                          station_manager *sm, uint32_t window_s, int64_t now_s, const char **reason);

struct net_view_row {
    char callsign[NET_CALL_LEN + 1];
    uint8_t number;
    uint8_t flags;
};

// The named net view (what the net stream and "get_net" show besides the status summary).
struct net_named_view {
    char net_name[NET_NAME_LEN + 1];
    const char *role;  // "listener", "net_control", "member", "bystander" or "none"
    uint8_t edition;
    uint8_t number;
    net_view_row roster[NET_ROSTER_MAX];
    uint8_t roster_count;
    bool roll_active;
    uint8_t roll_seq;
    uint8_t roll_missing;
    uint8_t roll_tag;
    bool hold;
    uint8_t bulletin_round, bulletin_confirmed, bulletin_lacking, bulletin_done;
    char join[NET_NAME_LEN + 1];
    bool join_standing;
    bool join_unanswered;
    char net_owner[NET_CALL_LEN + 1];
    bool acting, delegated, net_choice;
    char nc_through[NET_CALL_LEN + 1];
    bool has_net;
    bool safety_critical;
    bool instructing;
    bool held_kept_shown;
    uint8_t held_kept;
    bool number_provisional;
    uint8_t roster_top;
    uint8_t roster_asking;
    uint8_t orders_tag;
    int64_t orders_mail_id;
    char orders_from[NET_CALL_LEN + 1];
    char orders_subject[61];
    uint8_t orders_lacking, orders_posting;
    bool reach_shown;  // seated with a roll judged
    net_reach reach;
};

// Fills the view; listen_only is the relay policy's listen-only mode.
void net_view_fill(const net_state *ns, bool listen_only, uint64_t now_ms, net_named_view *view);
// The view's JSON members (without braces) appended to a builder.
struct json_builder;
void net_view_json(const net_named_view *view, json_builder *b);
// The view as one JSON object.
std::string net_view_json_text(const net_named_view *view);
