// The send side's state on the event loop: the send-gate state of the gatekeeper, the MAC's
// pending-send slot, the exchange-end hold, and the frame router it hands MAC events to.
// The daemon creates one record per loop (sendq_create), installs it (sendq_install: gatekeeper
// and the handlers of the send side's loop messages) and destroys it after the loop stopped. Everything
// here runs on the event-loop thread; the record owns the send in its pending slot.
#pragma once

#include <cstdint>

#include "daemon/sendqueue/bcast_repair.h"
#include "daemon/sendqueue/mail_route.h"
#include "daemon/sendqueue/own_cancel_run.h"
#include "daemon/sendqueue/pickup_sweep.h"
#include "daemon/sendqueue/rts_answer_exec.h"
#include "daemon/sendqueue/seg_tx.h"
#include "daemon/sendqueue/sendq_relay_hold.h"
#include "daemon/sendqueue/tx_ask.h"
#include "daemon/sendqueue/tx_repair.h"

struct event_loop;
struct send_request;
struct tx_refusal;
struct mac_facts;
struct mac_input;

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
    const char *release_why;  // the gate's own latest reason, a constant text or null
    uint32_t why_marks;       // the channel sense's mark count when the gate wrote that reason
    uint64_t hold_end_ms;
    uint8_t watch;  // SENDQ_WATCH_* bits
    uint64_t watch_ms;
    uint32_t pace_watch_id, peer_watch_id;
    uint8_t fresh_submit;
    uint64_t release_until_ms;
    uint8_t bulk_hold_logged;
};

enum : uint8_t { SENDQ_WATCH_PACING = 1, SENDQ_WATCH_PEER = 2 };

// One entry of the table of recently sent own mails.
struct sendq_recent_mail {
    uint8_t in_use;
    uint8_t broadcast;
    uint16_t inner_crc;
    uint64_t tx_id;
    uint64_t expiry_ms;
};
constexpr int SENDQ_RECENT_MAILS = 10;

// Withdrawal reasons of own bursts.
enum sendq_withdraw_reason : int32_t {
    SENDQ_WITHDRAW_CALL = 1,
    SENDQ_WITHDRAW_SETTLED = 2,
    SENDQ_WITHDRAW_DNAK = 3,
    SENDQ_WITHDRAW_CHUNK_ACK = 4,
};

struct sendq {
    event_loop *loop;
    send_gate_state gate;
    send_request *pending;          // the MAC pending-send slot: admitted, not yet taken by the MAC
    // The send a pass admitted, offered to the MAC with its event: the pass's caller hands it to
    // the MAC (sendq_offer_take) and settles it after (sendq_offer_settle).
    struct {
        send_request *send;  // null: no offer
        uint64_t now_ms;
        uint64_t wake_ms;
    } offer;
    uint64_t exchange_end_hold_ms;  // no own exchange starts before this (only ever raised)
    int heard_count;                // stations heard in the last 1800 s, as read at heard_count_ms
    uint64_t heard_count_ms;
    char reply_to[11];              // whom the acknowledgement and DNAK emitters answer
    bool alone_advisory_published;  // "alone_no_peer" goes out once a run
    sendq_relay_hold relay;         // the relay engine's holds, set by the relay engine (null: none)
    // The exchange given up on the direct path, waiting for the relay engine to take it (why; null:
    // none). Set by the send side; the MAC's step or the relay engine's tick takes it.
    const char *escalation;
    sendq_relay_handback handback;  // the relay engine's part of the send side's steps (same takers)

    // the own exchange is the loop's outstanding record (air_outstanding)
    uint8_t arq;  // the exchange expects an answer
    // the begin step's records
    uint64_t last_submit_seq;
    int32_t last_submit_kind;
    uint64_t last_bcast_seq;
    uint32_t last_bcast_tx_id;
    sendq_recent_mail recent_mails[SENDQ_RECENT_MAILS];  // the pickup waits of own mail
    sendq_pickup_sweep pickup_sweep;
    // withdrawal of own bursts
    uint64_t withdraw_seq;  // 0: none
    int32_t withdraw_reason;
    uint64_t exchange_burst_seq;
    int32_t exchange_burst_kind;  // tx_kind index
    send_request *airing;         // owned: the last begun send, whose transmission is on its way
    uint64_t airing_seq;          // its transmitter sequence
    uint8_t expects_answer;
    // refused key-ups (the replies owed are the air's: reply_holds.h)
    tx_refusal *distress_refused;  // owned: a refused distress pass handed back to the MAC (tx_withdraw.h)
    // asking for the channel (tx_ask.h)
    sendq_ask asking;
    // answering others' asks, overheard exchanges (rts_answer_exec.h)
    sendq_answering answering;
    // segmented sending (seg_tx.h)
    seg_tx_state seg;
    // repairs of the own exchange (tx_repair.h)
    sendq_repair repair;
    // mail routing of own sends (mail_route.h)
    sendq_mail mail;
    // the CTS watch after a cancelled ask (own_cancel_run.h)
    own_cancel_watch cancel_watch;
    // the copy of our last broadcast kept for its repair (bcast_repair.h); owns its payload
    bcast_repair_record bcast;
};

// Hands a MAC event of the send side to the MAC router (mac_route), after the mail reply slots
// saw a heard frame; true when a table row matched.
bool sendq_route(event_loop *loop, const mac_facts *facts, mac_input *input);

// A new record for the loop; null when out of memory (logged).
sendq *sendq_create(event_loop *loop);
// Frees the record and the send in its pending slot. Null is ignored.
void sendq_destroy(sendq *sq);
// Makes the record its loop's send side (the one the MAC's executor acts on) and installs the
// gatekeeper, the tick's sweeps and the handlers of the send-side loop messages (cancel, abort,
// refusal, mail announce, internet request) on that loop. A client's send and the end of a burst
// enter at the MAC, which hands them to sendq_client_send and sendq_burst_done.
void sendq_install(sendq *sq);
// Refused (logged) while another record is installed on the loop. Removes them again (before the
// record goes); nothing for a record that is not the installed one.
void sendq_uninstall(sendq *sq);
// Only makes the record its loop's send side, the one the MAC's executor acts on: no handler,
// hook or table of the send queue is installed. Nothing while another record is the loop's send
// side. sendq_install does this too.
void sendq_set_send_side(sendq *sq);
// The send queue installed on the loop; null when none is.
sendq *sendq_of_loop(event_loop *loop);

// The reply slots' sweep of the tick; the mails it found confirmed by everyone stop waiting for
// their pickup.
void sendq_reply_slots_sweep(sendq *sq, uint64_t now);
// Writes the send queue's holds the parts below it read (air/send_holds.h): after every change of
// its release draw, its exchange-end stagger, its broadcast repair window, its segmented send or its
// grant. Nothing unless sq is the loop's send side.
void sendq_holds_publish(sendq *sq);
// Carries out what the transmit inhibit decided for the installed send queue (tx_inhibit.h): aborts
// the segmented send of the exchange it parked and raises the exchange-end hold to the release
// listen's end. Run at the top of each step that could key the transmitter; other send queues and
// nothing decided: no-op.
void sendq_inhibit_take(sendq *sq);
// The station yields its own sends to another exchange for ms.
void sendq_tx_yield(event_loop *loop, uint64_t ms, const char *why, const char *from);
