// The loop thread's own message handlers (the end of a transmitted burst, a new operator
// identity, the transmit inhibit, a relay policy, a client's relay request, a net station heard)
// and the setters of protocol state: relay policy, operator identity and transmit inhibit.
// Handlers run inside event_loop_run; the setters run there or in the daemon before the loop runs.
// The handlers free their message's payload.
#pragma once
#include <cstdint>

struct event_loop;

// Payload of LOOP_MSG_RELAY_REQUEST (heap, owned by the handler once posted).
struct el_relay_request {
    char dest[11];
    uint16_t crc16;
};

// Installs the handlers above into the loop's handler table (event_loop_create does this).
void el_install_own_handlers(event_loop *loop);

void event_loop_set_relay_policy(event_loop *loop, int32_t policy);
void event_loop_set_operator_id(event_loop *loop, const char *callsign, const char *grid);
// source: "launch", "tune", or another name (null: the operator).
void event_loop_set_tx_inhibit(event_loop *loop, bool on, const char *source);
// Routes a client's relay request into the MAC, refused (logged) while the MAC is busy or for a
// destination that does not pack.
void el_force_relay_route(event_loop *loop, const char *dest, uint16_t crc16);
// Posts LOOP_MSG_RELAY_REQUEST; -1 for a bad destination, a zero CRC-16 or a failed post.
int event_loop_request_relay(event_loop *loop, const char *dest, uint16_t crc16);
