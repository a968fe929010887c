// Own bursts that must not air after all, and bursts the transmitter refused to key: withdrawals
// asked of the transmitter and settled when it reports the burst done (loop message 11), the
// unwinding of an exchange whose burst did not air (the send back at the head of the queue), the
// refusal handler of loop message 12 and the ring of replies the station owes. Loop thread only.
#pragma once

#include <cstdint>

#include "daemon/air/own_exchange.h"
#include "daemon/loop/loop_handlers.h"

struct event_loop;
struct loop_message;
struct sendq;
struct tx_refusal;

// Asks the transmitter to withdraw the burst and records why (sendq_withdraw_reason).
void sendq_tx_withdraw(sendq *sq, uint64_t seq, int32_t reason);
// Settles a recorded withdrawal once the transmitter has completed that burst.
void sendq_tx_withdrawn_complete(sendq *sq);
// Unwinds an exchange whose burst did not air; the outcome ("requeued", "dropped", ...).
const char *sendq_tx_unwind_unaired(sendq *sq, uint64_t seq, bool late, bool late_at_ready, uint32_t late_ms,
                                    const char *message);
// The MAC facts own_burst_withdrawable and own_repair_pending: 1 or 0.
int sendq_own_burst_withdrawable(sendq *sq);
int sendq_own_repair_pending(sendq *sq);
// 1 when the exchange's last burst is still queued and unkeyed (*seq when given), else 0.
int sendq_tx_exchange_queued(sendq *sq, uint64_t *seq);
// Withdraws that burst as settled; the MAC state to use.
uint32_t sendq_tx_exchange_settle(sendq *sq, const char *why, uint32_t state);
void sendq_tx_exchange_withdraw_queued(sendq *sq, const char *why);

// The end of one of the station's bursts (loop message 11, which the MAC takes), in two steps the
// MAC runs with the distress channel's part between them. First the withdrawn burst and the ask's
// key-up watch are settled (nothing without a send queue).
void sendq_burst_settle(sendq *sq);
// Then, given the message's argument, the airing is released and the loop's part runs
// (air_burst_done, told whether the burst's kind carries the own exchange). Without a send queue
// (sq null) only the loop's part runs. What the loop's part found.
air_burst_result sendq_burst_done(event_loop *loop, sendq *sq, uint64_t arg);
// Loop message 12 (key-up refused; frees its tx_refusal). A refused pass of the distress
// channel's traffic (kind EMERG_OWN or EMERG_RELAY) is the channel's to settle first: the handler
// notes a lost sound device, then hands the refusal back (sendq_distress_refusal_take), and the
// MAC, right after the message, asks the channel and finishes it with sendq_tx_refused_finish.
void handle_frame_tx_refused(event_loop *loop, loop_message *msg, void *user);
// The refusal handed back, or null; the caller owns it (to sendq_tx_refused_finish).
tx_refusal *sendq_distress_refusal_take(sendq *sq);
// The send side's part of a refusal, kept when the distress channel keeps the pass to try again:
// settles a withdrawal, requeues or parks what it refused, logs "tx_keyup_refused" with the
// outcome; frees r.
void sendq_tx_refused_finish(event_loop *loop, sendq *sq, tx_refusal *r, bool kept);
