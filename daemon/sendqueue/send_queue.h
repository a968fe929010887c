// The send queue: a send handed to the loop (send_submit.h) waits in the client send queue and is
// admitted to the MAC by the gatekeeper, one pass after every loop message, by the send-queue gate
// table (send_gate.h). The handlers and the gatekeeper run on the loop thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/air/send_submit.h"

struct event_loop;
struct loop_message;
struct send_request;
struct sendq;
struct mac_facts;
struct mac_input;

// ---- Loop thread ----------------------------------------------------------------------------

// A client's send (loop message 15, which the MAC takes, hands it here with its payload): queues
// the send (at most 16 wait); the MAC then runs a gatekeeper pass. Without a send queue (sq null)
// the send's place in the client send queue is given back and the send freed.
void sendq_client_send(event_loop *loop, sendq *sq, send_request *send);
// Loop message 13: the operator clears the send queue; queued rows fail "operator-canceled".
void handle_frame_tx_cancel(event_loop *loop, loop_message *msg, void *user);
// One gatekeeper pass (user: the sendq record); admits at most one send, left as the offer to the
// MAC. The MAC runs the pass (after every loop message and after a client's send), routes the
// offer and settles it.
void drain_client_send_queue(event_loop *loop, void *user);
// The send the last pass admitted, as the MAC's client-send event: false when there is none.
bool sendq_offer_take(sendq *sq, mac_facts *facts, mac_input *input);
// After the MAC routed the offer: a send it did not take waits at the head again (after a release
// wait); nothing is lost.
void sendq_offer_settle(event_loop *loop, sendq *sq);
