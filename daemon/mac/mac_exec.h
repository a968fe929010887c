// The MAC executor: carries out the action the MAC table chose for one event and returns the MAC
// state that holds afterwards (the proposed state is only a default). Installed on the loop as its
// MAC executor (sendq_mac_exec fits el_mac_exec_fn, user = the sendq record). Actions whose
// subsystem is not part of this station yet take the no-executor rule: never left in a transmit
// state. Loop thread only; the executor keeps no state of its own.
#pragma once

#include <cstdint>

struct event_loop;
struct sendq;
struct mac_facts;
struct mac_input;

uint32_t mac_exec(sendq *sq, uint32_t action, uint32_t proposed, const mac_facts *facts, mac_input *input);
uint32_t sendq_mac_exec(event_loop *loop, uint32_t action, uint32_t proposed, const mac_facts *facts,
                        mac_input *input, void *user);

// ACK_SUCCESS_DELIVER (keep IDLE) and ACK_SUCCESS_STAY (keep the proposed state).
uint32_t do_ack_success(sendq *sq, uint32_t keep);
// True when a bulk or short-burst receive session that is not passive is active.
bool rx_any_active(sendq *sq);
// RX_TRANSMISSION when a receive session is active, else IDLE.
uint32_t sendq_rx_result(sendq *sq);
// Keeps the station quiet for ms, holding lanes 0..3 by the callsign when it packs.
void mac_tx_yield(sendq *sq, uint64_t ms, const char *why, const char *from);
// Pushes the exchange-end hold out by a per-station draw (never pulls it in).
void mac_drain_exchange_end_stagger(sendq *sq, const char *why, uint32_t entropy, uint32_t base_ms,
                                    uint32_t floor_ms);
