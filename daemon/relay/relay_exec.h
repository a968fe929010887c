// The send queue's side of the relay engine: the MAC executor's relay actions whose inputs the
// send side holds (the escalation of its exchange, the select, defer, give-up, yield and transfer
// steps, a direct acknowledgement), and the relay engine's sends started as relay transmissions
// of this queue. Loop thread only; the engine itself is the rest of daemon/relay/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/rules/mac_input.h"
#include "daemon/rules/mac_words.h"

struct event_loop;
struct sendq;
struct mac_input;

// Hands the exchange the direct path gave up on to the relay engine; the MAC state to take.
// The exchange is cleared unless the engine keeps it parked.
uint32_t relay_escalate_exchange(sendq *sq, uint64_t now);
// Scores the relay request last heard (the loop's relay heard record) as the MAC's volunteer
// action does; the MAC state reached.
uint32_t relay_score_heard_request(event_loop *loop, uint32_t state);
// Carries out a relay action; false (nothing done) for an action that is not one of these.
bool sendq_relay_exec(sendq *sq, uint32_t action, uint32_t proposed, const mac_input *input, uint32_t *reached);
// An acknowledged send of the relay engine: 1 our carry closed delivered, 2 our hand-off taken
// by the chosen relay (the row is not sent yet), 0 not a relay send.
int sendq_relay_acked(sendq *sq, uint64_t now);
// Points the send queue at the relay engine's holds (relay_hold_lend), sets up the send queue's
// side of the relay asks (the late give-up of an ask) and installs the relay engine's answers the
// loop asks (relay_attach); the uninstall takes back and empties them.
void relay_send_side_install(sendq *sq);
void relay_send_side_uninstall(sendq *sq);
// Points the send queue at the relay engine's holds (sendq_relay_hold.h), or takes them away. The
// send side reads them only while the loop has receive sessions (the relay engine works only then).
void relay_hold_lend(sendq *sq, bool lend);
// A relay's note settles the own exchange (logged "relay_result_note_settled"); false when none is
// due or no engine is attached to the loop's send queue. The MAC asks it before a series or
// re-ask step.
bool relay_settles_note(event_loop *loop, const char *word, uint64_t now);
// Takes the relay engine's part of the send side's steps (sendq.handback): a cancelled row and its
// search, a failed carry, a relay burst refused at key-up, a search a courier took over. Nothing
// unless the engine is attached to the loop's send queue.
void relay_take_handback(sendq *sq);
// Takes the exchange the send side gave up on (sendq.escalation): the MAC state to take.
uint32_t relay_take_escalation(sendq *sq, uint64_t now);
// An event the relay engine raises for the MAC, which routes it: a relay select or result it kept
// while busy, fired as if heard now.
struct relay_event {
    mac_facts facts;
    mac_input input;
};
// The relay engine's part of the 100 ms tick, after the send side's sweeps, in the MAC's tick
// between the steps that may raise an event: first the exchange the sweeps gave up on or left for
// a relay's note and the armed offer (false, nothing done, unless the engine is attached to the
// loop's send queue); then the kept select (relay_select_stash_fire), the hand-off and its wait
// (relay_handoff_fire, relay_handoff_wait_sweep), the kept results (relay_result_stash_fire, one
// event a call); last the offer window, the pending rows and an ended result window closed.
bool relay_send_side_tick(event_loop *loop, uint64_t now);
void relay_send_side_tick_end(event_loop *loop, uint64_t now);
// Starts a send of the relay engine (a hand-off or a carried copy) as a relay transmission of the
// send queue, marked with its send mark; the MAC state reached, 0 when refused (no send queue, or
// a send already pending).
uint32_t relay_begin_send(event_loop *loop, const char *dest, const uint8_t *body, size_t len, uint32_t kind,
                          uint32_t corr_id, uint32_t tx_id, uint32_t mark, int32_t tick);

// The relay engine's steps on the send queue installed on the loop; without one they answer
// false / 0 and do nothing.
// An own transmission is outstanding or a client send is pending.
bool relay_tx_in_flight(event_loop *loop);
// Steps the relay bindings with an opener heard; gives the inbound binding's result (1 re-anchored).
// The MAC calls it for each overheard opener before the receive sessions open it.
int relay_opener_heard(event_loop *loop, const mac_input *in, uint64_t window_ms, const char *label);
// The sender abandoned its long-burst series: its inbound relay binding ends (the MAC calls it
// with the receive sessions' note, rx_handback.series_superseded).
void relay_series_superseded(event_loop *loop, const uint8_t *sender);
// The station's own exchange is cleared (a heard result settled it).
void relay_exchange_clear(event_loop *loop);
// A relay select or result the engine kept while busy, made the MAC's event as if heard now
// (MAC_EV_RX_RELAY_SELECT / RESULT); false without a sender or a send queue.
bool relay_mac_event(event_loop *loop, uint32_t event, uint16_t crc16, uint8_t status, const char *sender,
                     uint64_t now_ms, relay_event *out);
