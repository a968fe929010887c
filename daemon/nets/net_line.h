// Why the channel is busy for a net action (the own transmitter with its tail, the MAC, a frame
// being received, a roll-call hold, a chain listen), where the station stands among the members,
// the members it relays for in a safety-critical net ("edges"), and the net's alternates. Loop
// thread; the caller hands in what the transmitter, the MAC and the receiver say now.
#pragma once

#include <cstdint>

#include "daemon/nets/net_state.h"
#include "daemon/nets/nets.h"

// The transmitter as it stands now.
struct net_tx_view {
    uint32_t submitted = 0;  // sequence number of the last submitted request
    uint32_t completed = 0;  // highest sequence number completed or dropped
    bool keyed = false;
    bool burst_ready = false;
    bool render_pending = false;
};

// What the rest of the loop says about the channel now.
struct net_line_inputs {
    net_tx_view tx = {};
    bool mac_busy = false;                // the MAC is not idle
    const char *mac_state = nullptr;      // its state name (logged)
    const char *frame_sense = nullptr;    // why a frame is being received or decoded; null: none
    uint64_t chain_listen_until_ms = 0;   // the loop's chain listen
};

enum net_line_purpose : int {
    NET_LINE_HELD_LIST_POST,
    NET_LINE_HELD_LIST_ASK,
    NET_LINE_HELD_FETCH,
    NET_LINE_NCV_REPEAT,
    NET_LINE_SAY_AGAIN,
    NET_LINE_ORDERS_ASK,
    NET_LINE_RELAY_SEEK,
};

// "own_tx", "own_tx_tail" (600 ms after the transmitter was last busy) or null. A transmitter
// that makes no progress for 60 s logs "tx_seq_stuck" once and no longer counts as busy.
const char *net_own_tx_busy_why(net_state *ns, const net_tx_view *tx, uint64_t now_ms);
// The own transmitter, then "mac", the frame-sense reason (or "air"), "roll_hold", "chain_listen";
// null when the line is clear.
const char *net_line_busy_why(net_state *ns, const net_line_inputs *in, uint64_t now_ms);
bool net_line_clear(net_state *ns, const net_line_inputs *in, uint64_t now_ms);
// The same, logging "net_line_busy" at most once per 30 s per purpose (purposes above 6 are not
// logged). True when busy.
bool net_line_busy_for(net_state *ns, const net_line_inputs *in, uint64_t now_ms, int purpose);
struct nets;
// The station's net keeps the line now for a purpose ("relay_seek", ...): the own transmitter, the
// MAC, a frame on the air, a roll-call hold or a chain listen; logged as net_line_busy_for does.
// False without a record attached to a loop. Loop thread.
bool net_line_busy(nets *np, const char *purpose, uint64_t now_ms);
// The purpose of a name ("relay_seek"...), -1 when unknown.
int net_line_purpose_of(const char *name);
const char *net_line_purpose_name(int purpose);

// Live rows numbered below the own number (0 without a number).
int net_member_place(const net_state *ns);
// 1 when the callsign is on the roster or is the station the seat was taken over from.
int net_on_roster_cs(const net_state *ns, const char *callsign);
// The sender took the seat over from the owner (a seat fact): the recorded one, or, with a known
// owner that is this station (while seated) or the net control, a roster member 1 to 7 terms ahead.
bool net_owner_taken_over(const net_state *ns, const char *own_callsign, const char *callsign, uint32_t term);

int net_row_alt_rank(uint8_t flags);
// The rows one heartbeat carries, at most min(max, 3), in order: the acting net control's own row
// once per term (max 2 or more), the alternates of ranks 1 to 3 once per round while two places
// are free, the rows waiting to ride (lowest ride first), then the round-robin from frame_cursor
// (a round ends when it wraps, and the alternates go again). Their indices go to rows; returns
// how many.
int net_roster_heartbeat_rows(net_state *ns, const char *own_callsign, int max, int *rows);
// Gives a row the next ride when it has none (the ride number restarts at 1 after -1).
void net_roster_ride_next(net_state *ns, int index);
// Clears every ride and the ride number.
void net_roster_ride_clear(net_state *ns);
// The net control's silence drop: a live row (not the own, not the owner's) whose later of its
// listing and its last hearing lies silence_s or more before now_s, and that is not among the
// stations heard here in that time, is marked left and rides ("net_member_dropped"); a row never
// stamped is stamped now. Returns how many were dropped.
int net_roster_drop_silent(net_state *ns, const char *own_callsign, const char *const *heard, int heard_count,
                           int64_t now_s, int64_t silence_s);
int net_alternate_rank(const net_state *ns, const char *own_callsign);
int net_alternates_named(const net_state *ns);

// A station heard here within the recent-contact window.
struct net_heard_station {
    char callsign[16];
    bool heard_here;  // counts as heard here
};

// The station relays for its edges: a safety-critical net, an own number, not net control.
bool net_relays(const net_state *ns);
// Takes (or refreshes) an edge; why is "join" or "claim".
void net_edge_add(net_state *ns, const char *own_callsign, const char *callsign, const char *why);
bool net_is_edge(const net_state *ns, const char *callsign);
// Reviews the edges against the stations heard here and answers whether one heard remains.
bool net_edges_any(net_state *ns, const net_heard_station *heard, int heard_count);
// Roster frames (11 bytes each) for the edges to ride with own transmissions; the count written.
int net_edge_frames(net_state *ns, const net_heard_station *heard, int heard_count, uint8_t (*out)[11], int max);
