// The seat player's records and its gathering: a seat event (a tick, a heard heartbeat, a finished
// transmission, the operator's close...), what the loop knows around it, and the 138 seat facts
// formed from both and the station's net. The loop decides and plays the event; this half is pure
// and runs on the loop thread.
#pragma once

#include <cstdint>

#include "daemon/frames/net_frame.h"
#include "daemon/nets/net_state.h"
#include "daemon/nets/seat_table.h"

// One seat event; built on the stack by every entry point and by the actions raising sub-events.
struct seat_ev {
    uint32_t kind;  // seat_event
    uint64_t now;
    char sender[NET_CALL_LEN + 1];
    net_heartbeat anchor;
    uint8_t has_anchor;
    uint8_t adopted;
    uint8_t named_number;
    char named_cs[NET_CALL_LEN + 1];
    uint8_t aired;
    uint8_t arm_why;  // 0 hand-over, 1 rival, 2 relay, 3 closing
    char rival[NET_CALL_LEN + 1];
    uint8_t repeat_after_adopt;
    int32_t rank = 1;
    uint8_t successor_kind;  // 0 none, 1 this station, 2 another
    int32_t alt_rank;
    int32_t alts_named;

    // Written by the actions.
    uint8_t sent;
    uint8_t stop;
    uint8_t restarted;
    uint8_t seat_lost;
    uint8_t volunteers;
    uint64_t repeat_elapsed_ms;
    uint32_t keeps_trying_ms;
    uint8_t saved_term;
    uint32_t saved_period_s;
    uint8_t saved_acting, saved_delegated, saved_restored;
    uint32_t repeat_wait_ms;
    net_heartbeat keyed;
    int32_t keyed_frames;
    int32_t best_alt_row;  // -1 none
    int32_t best_alt_rank;
    int32_t own_alt_rank;
    char holder[NET_CALL_LEN + 1];  // the resolved holder
};

// What the loop knows when an event is gathered.
struct seat_env {
    const char *own_callsign = "";
    bool listen_only = false;  // no transmitter, audio gone, inhibited or receive-only
    bool has_tx = false;
    uint64_t tx_completed_seq = 0;
    bool rclock_keyed = false;  // the transmission rclock_seq names did key
    uint64_t listen_from_ms = 0;  // the listening-start time (0: from the start)
    bool (*counts)(void *ctx, uint64_t mono_ms) = nullptr;  // a time counts as heard (null: any non-zero)
    void *counts_ctx = nullptr;
    uint32_t cycle_s = 300;
    uint64_t vacancy_ms = 0;
    uint32_t alive_evidence = 0;
    uint32_t live_size = 0;  // live roster rows
    bool bulletin_open = false;
    // Event extras the loop works out before gathering.
    bool repeat_line_busy = false;  // repeat_tick
    bool edges_any = false;         // adopt_repeat
};

// The live roster rows (not left).
uint32_t seat_live_size(const net_state *ns);
// The holder a heartbeat's number field names (see the successor record); empty when none.
void seat_resolve_holder(const net_state *ns, const net_heartbeat *hb, char *out, size_t size);
// Fills the facts of one event (the members'-choice facts and the event extras included).
void seat_gather(const net_state *ns, const seat_env *env, seat_ev *ev, seat_facts *f);
// The repeat reason word's fact value: "rival" 1, "relay" 2, "closing" 3, else 0.
uint8_t seat_repeat_why_code(const char *why);
