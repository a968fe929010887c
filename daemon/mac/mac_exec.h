// The MAC executor: carries out the action the MAC table chose for one event and returns the MAC
// state that holds afterwards (the proposed state is only a default). The router runs it over the
// send side installed on the loop unless another executor is put in its place there; with no send
// side it still carries out the receive actions. Actions that
// need no work here (the key-down and NAV bookings, the index desync) and unknown ones take the
// no-executor rule: never left in a transmit state. Loop thread only; the executor keeps no state of its own.
#pragma once

#include <cstdint>

struct event_loop;
struct sendq;
struct mac_facts;
struct mac_input;

uint32_t mac_exec(sendq *sq, uint32_t action, uint32_t proposed, const mac_facts *facts, mac_input *input);
// The receive actions alone (sessions opened, frames placed, messages completed and acknowledged,
// lanes finished or dropped), which need no send side: sq may be null. True with the state reached
// in *reached when the action is one of them; false (nothing done) for any other.
bool mac_exec_receive(event_loop *loop, sendq *sq, uint32_t action, uint32_t proposed, const mac_facts *facts,
                      mac_input *input, uint32_t *reached);

// ACK_SUCCESS_DELIVER (keep IDLE) and ACK_SUCCESS_STAY (keep the proposed state).
uint32_t do_ack_success(sendq *sq, uint32_t keep);
// Pushes the exchange-end hold out by a per-station draw (never pulls it in).
void mac_drain_exchange_end_stagger(sendq *sq, const char *why, uint32_t entropy, uint32_t base_ms,
                                    uint32_t floor_ms);
