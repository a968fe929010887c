// The send queue's side of the relay engine: the MAC executor's relay actions whose inputs the
// send side holds (the escalation of its exchange, the select, defer, give-up, yield and transfer
// steps, a direct acknowledgement), and the relay engine's sends started as relay transmissions
// of this queue. Loop thread only; the engine itself is the rest of daemon/relay/.
#pragma once

#include <cstdint>

struct sendq;
struct mac_input;

// Hands the exchange the direct path gave up on to the relay engine; the MAC state to take.
// The exchange is cleared unless the engine keeps it parked.
uint32_t sendq_relay_escalate(sendq *sq, uint64_t now);
// Carries out a relay action; false (nothing done) for an action that is not one of these.
bool sendq_relay_exec(sendq *sq, uint32_t action, uint32_t proposed, const mac_input *input, uint32_t *reached);
// An acknowledged send of the relay engine: 1 our carry closed delivered, 2 our hand-off taken
// by the chosen relay (the row is not sent yet), 0 not a relay send.
int sendq_relay_acked(sendq *sq, uint64_t now);
// Fills the receive sessions' relay seams that the send queue answers (relay sends, sends in
// flight, clearing the exchange).
void sendq_relay_install(sendq *sq);
