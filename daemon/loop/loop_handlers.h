// The loop thread's own message handlers (a new operator identity, a relay policy), the loop's
// part of a client's relay request, and the setters of protocol state:
// relay policy and operator identity.
// Handlers run inside event_loop_run; the setters run there or in the daemon before the loop runs.
// The handlers free their message's payload.
#pragma once
#include <cstdint>

#include "daemon/rules/mac_words.h"

struct event_loop;
struct loop_message;
struct mac_input;

// Payload of LOOP_MSG_RELAY_REQUEST (heap, owned by the handler once posted).
struct el_relay_request {
    char dest[11];
    uint16_t crc16;
};

// Payload of LOOP_MSG_TX_ABORT, the operator's cancel (heap, owned by the handler once posted).
// A message without one cancels whatever is ours on the air, gracefully.
struct el_tx_abort_request {
    int64_t row_id;       // the outbox row; 0 or less: whatever is ours
    uint8_t graceful;     // let the current burst end instead of cutting it at once
    uint8_t row_deleted;  // the row was deleted (delete_outbox): nothing goes back to Drafts
};
// Posts LOOP_MSG_TX_ABORT with that record (any thread); -1 when it could not be posted, -2 when
// it could not be made.
int event_loop_request_tx_abort(event_loop *loop, int64_t row_id, bool graceful, bool row_deleted = false);

// Installs the handlers above into the loop's handler table (event_loop_create does this).
void el_install_own_handlers(event_loop *loop);

void event_loop_set_relay_policy(event_loop *loop, int32_t policy);
void event_loop_set_operator_id(event_loop *loop, const char *callsign, const char *grid);
// Posts LOOP_MSG_RELAY_REQUEST; -1 for a bad destination, a zero CRC-16 or a failed post.
int event_loop_request_relay(event_loop *loop, const char *dest, uint16_t crc16);
// A client's relay request made ready for the MAC, refused (logged) while the MAC is busy or for a
// destination that does not pack; the MAC takes it (CLIENT_FORCE_RELAY) with
// el_relay_request_take after the handler above and after the inhibit's sweep.
void el_force_relay_route(event_loop *loop, const char *dest, uint16_t crc16);
bool el_relay_request_take(event_loop *loop, mac_input *out);
