// The relay engine's holds the send side reads: its own search, its place as a volunteer and the
// window in which own sends wait for a carrier's result. The relay engine owns and writes them
// (its record, relay_engine_record.h) and points the send queue at them when it attaches to it
// (sendq_relay_hold in the send queue's record); the send side only reads them. Without a relay
// engine every question answers as a station without one: none / false / 0. The shapes are
// declared here, below the relay, so the send side can read them. Loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// The window in which stations heard here count as near: the send side's reach check and the relay
// engine's offers and seeks.
constexpr uint32_t RELAY_COUNT_WINDOW_S = 1800;
// How long the result window stays open past the receive sessions' listen hold.
constexpr uint64_t RELAY_LISTEN_PAST_HOLD_MS = 4850;

struct event_loop;
struct sendq;

// The station's own message that is looking for a relay; cleared as a whole when the search ends.
struct relay_search {
    bool active;
    uint16_t crc16;
    uint8_t dest_packed[6];
    char dest[11];
    uint32_t tx_id;  // 0: no outbox row
    bool nested_hop;
    uint32_t corr_id;
    bool deposited, held;
    uint64_t window_end;
    uint32_t request_seq;
    int32_t request_lane;
    bool offer_recorded, best_need_body;
    uint32_t body_len;
    uint32_t body_fp;
    bool want_fwd, mail_ok;
    bool handoff_due;
    uint64_t handoff_at;
    bool handoff_in_flight;
    uint8_t best_packed[6];
    char best[11];
    int8_t best_snr;
    uint8_t best_reach;  // relay_reach_kind
    uint64_t select_due;
    bool chosen;
    uint64_t select_ms;  // when the select was queued
    bool select_again;   // sent once more, the carrier silent after the first
    uint64_t result_wait_end;
    uint64_t deadline;
    int32_t status;
    bool heard;
    uint32_t handoff_mark;
    // The message's own repairs failed at the floor rate: an empty search ends it refused.
    bool floor_failed;
    uint32_t frames;  // its bulk frames at rate 1/2, for the refusal's words
    // The chosen carrier heard carrying our message: the watch renews while it repeats.
    struct {
        bool active, repeat;
        char carrier[11];
        uint16_t crc16;
        uint64_t deadline, first_ms, last_ms;
        uint32_t count;
    } watch;
};

// This station's place as a volunteer relay for one heard request; cleared as a whole.
struct relay_volunteer {
    bool active;
    uint16_t crc16;
    uint8_t dest_packed[6];
    char dest[11];
    uint8_t requester_packed[6];
    char requester[11];
    bool transfer;
    uint32_t transfer_mark;
    bool stashed;
    uint64_t stash_end;
    uint32_t carried_tx_id;
    bool orig_set;
    uint8_t orig_packed[6];
    uint16_t orig_crc16;
    char backhaul_member[17];  // the member that carries it on its channel; empty: a direct carry
    uint64_t backhaul_result_due;
    char backhaul_asker[18];
    bool offer_armed;
    uint64_t offer_due;
    int8_t snr_to_dest;
    bool gateway_flag, need_body, via_cms;
    bool fetch;
    char fetch_name[11];
    bool for_held, answer_delivered;
    bool awaiting_handoff;
    uint64_t handoff_wait_end;
    int32_t request_lane;
    uint64_t offer_hold_end;
    uint32_t entropy;  // repeats << 16 | crc16
    bool wide, dest_unheard;
    int32_t place;  // 1-based; 0 none
    bool silent_armed;
    int32_t own_place_saved;
    uint64_t own_due_saved;
    uint16_t put_off;
    uint64_t request_seen;
    int32_t offers_heard;  // other offers for this message heard before ours aired
    bool one_enough;       // one other offer heard is enough to stand ours down
};

// While open, own transmissions wait so that the carrier's result is not stepped on.
struct relay_listen_window {
    uint64_t until;  // 0: closed
    uint16_t crc16;
    char relay[11];
};

// What the send side's own steps leave for the relay engine, above it: set by the send side, taken
// and cleared by the MAC's step or the relay engine's tick, whichever comes first.
struct sendq_relay_handback {
    uint32_t canceled_row;        // an own row cancelled: the engine forgets it (0: none)
    bool cancel_search;           // and ends its search for it
    bool carry_failed;            // the volunteered transfer our cancelled exchange carried failed
    uint64_t refused_result_seq;  // our relay result's burst refused at key-up (0: none)
    bool search_refused;          // our relay search's request refused at key-up
    bool search_taken;            // a courier took the mail our search was for: the search ends
    uint64_t at_ms;
};

// The relay engine's holds, as the relay engine points the send queue at them; all null without
// a relay engine.
struct sendq_relay_hold {
    const relay_search *search;
    const relay_volunteer *volunteer;
};

// The relay hand-off under way.
struct relay_handoff_view {
    uint8_t active, in_flight;
    uint32_t serial;
    uint8_t packed[6];
    uint16_t crc;
};

// The relay transfer this station carries.
struct relay_transfer_view {
    uint8_t active, in_flight;
    uint32_t serial;
    char dest[11];
    uint8_t packed[6];
    uint16_t crc;
    uint8_t override_on;
    uint8_t override_packed[6];
    uint16_t override_crc;
    uint8_t courier;
};

// The message being settled.
struct relay_settle {
    uint16_t crc16;
    char dest[11];
    int64_t tx_id;  // -1 or 0: no outbox row
    uint32_t corr_id;
    uint32_t body_len, body_fp;
};

// The own relay search and the relay transfer this station volunteers for, as the send side reads
// them.
struct relay_own_view {
    bool search_active;
    bool chosen;  // a carrier was chosen
    bool handoff_due, handoff_in_flight;
    uint16_t crc16;
    uint32_t tx_id;  // 0: no outbox row
    uint32_t corr_id;
    uint32_t request_seq;
    int32_t request_lane;
    uint32_t handoff_mark;
    bool volunteer_active, volunteer_transfer;
    uint32_t carried_tx_id;  // the outbox row a volunteered transfer carries (0: none)
};

// Points the loop's send queue at the relay engine's holds (null: takes them away); nothing
// without a send queue.
void sendq_relay_hold_set(event_loop *loop, const sendq_relay_hold *hold);

// A relay engine is attached to the loop's send queue and works (the loop has receive sessions).
bool sendq_relay_engine_on(event_loop *loop);
// The own search and volunteered transfer: false (out zeroed) without a relay engine.
bool sendq_relay_own_of(event_loop *loop, relay_own_view *out);
// The relay frame a send of the relay engine carries, by the mark the engine gave it: 1 a relay-for
// frame (the volunteered transfer), 2 a hand-off frame (the own search's), 0 none.
int sendq_relay_send_frame(event_loop *loop, uint32_t send_mark, uint8_t *frame);
// The own search's hand-off and the volunteered transfer in flight; false when none is.
bool sendq_relay_handoff_of(event_loop *loop, relay_handoff_view *out);
bool sendq_relay_transfer_of(event_loop *loop, relay_transfer_view *out);
// Mail gateways heard here within the count window, other than this station, the requester and the
// destination (either may be null).
int sendq_relay_heard_gateways(event_loop *loop, const char *requester, const char *dest);
// A relay-pending seek row for the message, due by deadline: its row id, -1 without a station
// manager.
int64_t sendq_relay_park_seek(event_loop *loop, const relay_settle *rec, uint64_t deadline, int32_t status,
                              bool heard, bool with_peer);
