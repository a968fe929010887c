// The send side's state on the event loop: the send-gate state of the gatekeeper, the MAC's
// pending-send slot, the exchange-end hold, and the table of what the send side asks of parts
// built elsewhere (MAC router, NAV book, pacing, relay, receive sessions, emergency, nets).
// The daemon creates one record per loop (sendq_create), installs it (sendq_install: gatekeeper
// and the handlers of loop messages 13 and 15) and destroys it after the loop stopped. Everything
// here runs on the event-loop thread; the record owns the send in its pending slot.
#pragma once

#include <cstdint>

struct event_loop;
struct send_request;
struct mac_facts;
struct mac_input;

// Each slot may be empty: an empty slot answers "no", 0 or "none" (that part is not there).
struct sendq_world_ops {
    void *ctx;
    // The frame router: decides and executes a MAC event; true when a table row matched.
    bool (*mac_route)(void *ctx, event_loop *loop, const mac_facts *facts, mac_input *input);
    // Announce lanes 0..2: binding word and NAV hold; the bulk lane's NAV hold and slot wait.
    uint32_t (*lane_binding)(void *ctx, int lane);
    bool (*nav_announce_busy)(void *ctx, int lane, uint64_t now);
    bool (*nav_bulk_busy)(void *ctx, uint64_t now);
    uint64_t (*nav_bulk_busy_until)(void *ctx);
    uint64_t (*nav_bulk_slot_hold_ms)(void *ctx, uint32_t key, uint32_t slots, uint64_t now);
    // Adaptive pacing.
    bool (*pacing_gate_open)(void *ctx, uint64_t now);
    uint64_t (*pacing_hold_ms)(void *ctx, uint64_t now);
    uint32_t (*pacing_spacing_ms)(void *ctx);
    // The outstanding exchange of an own transmission is active.
    bool (*exchange_active)(void *ctx);
    // Holds of other subsystems.
    bool (*tune_hold)(void *ctx);
    bool (*sos_armed)(void *ctx);
    bool (*sos_clear_hold)(void *ctx);
    bool (*emerg_rx_hold)(void *ctx, uint64_t now);
    bool (*roll_hold)(void *ctx, uint64_t now);
    uint64_t (*overhear_listen_until)(void *ctx);
    uint64_t (*chain_listen_until)(void *ctx);
    bool (*result_listen_hold)(void *ctx, uint64_t now);
    bool (*fm_squelch_busy)(void *ctx);
    bool (*receiver_data_pending)(void *ctx);
    bool (*peer_busy)(void *ctx, const char *dst, uint64_t now);
    bool (*abandoned_bulk_airing)(void *ctx, uint64_t now);
    uint64_t (*peer_receiving_until)(void *ctx);
    // A plain broadcast is held by the broadcast repair window: its CRC, window end, and whether
    // this is the first time the window is reported (the caller logs it once).
    bool (*bcast_repair_holds)(void *ctx, uint64_t now, uint16_t *crc, uint64_t *until, bool *first);
    // Relay: the own relay request's hand-off is due; a relay send's serials are still current
    // (at_begin: the stricter test of the begin step); the custody slot's corr id for an outbox row.
    bool (*relay_handoff_due)(void *ctx);
    const char *(*relay_stale_kind)(void *ctx, const send_request *send, bool at_begin);
    uint32_t (*relay_for_corr)(void *ctx, uint32_t outbox_id, uint64_t now);
    // Aborts a running segmented transmission.
    void (*seg_tx_abort)(void *ctx);
};

// The send-gate state (zero at creation).
struct send_gate_state {
    // hold log
    char hold_gate[32];
    uint64_t hold_start_ms;
    uint32_t hold_head_id, hold_head_corr, hold_head_len;
    char hold_head_dst[32];
    uint64_t blocked_warn_ms;
    int32_t last_row;
    uint32_t last_head_id, last_head_corr;
    uint8_t listen_logged;
    // release timer and watches
    uint8_t release_armed;
    const char *release_why;  // a constant text or null
    uint64_t last_sense_ms;
    uint64_t hold_end_ms;
    uint8_t watch;  // SENDQ_WATCH_* bits
    uint64_t watch_ms;
    uint32_t pace_watch_id, peer_watch_id;
    uint8_t fresh_submit;
    uint64_t release_until_ms;
    uint8_t bulk_hold_logged;
    uint8_t fm_voice_logged;
};

enum : uint8_t { SENDQ_WATCH_PACING = 1, SENDQ_WATCH_PEER = 2 };

struct sendq {
    event_loop *loop;
    sendq_world_ops ops;
    send_gate_state gate;
    send_request *pending;          // the MAC pending-send slot: admitted, not yet taken by the MAC
    uint64_t exchange_end_hold_ms;  // no own exchange starts before this (only ever raised)
};

// A new record for the loop; null when out of memory (logged).
sendq *sendq_create(event_loop *loop);
// Frees the record and the send in its pending slot. Null is ignored.
void sendq_destroy(sendq *sq);
// Installs the gatekeeper and the handlers of loop messages 13 and 15 on the record's loop.
void sendq_install(sendq *sq);
// Removes them again (before the record goes).
void sendq_uninstall(sendq *sq);
void sendq_set_world_ops(sendq *sq, const sendq_world_ops *ops);
