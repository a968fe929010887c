// Where the loop's messages of the air enter the protocol engine: the MAC's handlers of decoded
// frames, undecoded bursts and detections without decode, and of the timer tick. A frame found by
// the wide offset search or a burst that did not decode tells the offset watch its offset, then
// the loop's frame routing takes the message. About every 100 ms the tick runs the loop's sweeps,
// the calibration runs (every tick and, once a second, the offset watch and the WWV offers), the
// gateways and the nets, then the loop's tick end. A client's send and the end of a burst enter
// here too and go down to the send queue. The daemon installs the handlers once after
// making the loop (main thread); they run on the loop thread and free their message's payload.
#pragma once
#include <cstdint>

struct event_loop;
struct loop_message;

// Handlers of LOOP_MSG_FRAME_DECODED, LOOP_MSG_FRAME_UNDECODED and LOOP_MSG_DETECT_NO_DECODE.
void mac_handle_frame_decoded(event_loop *loop, loop_message *msg, void *user);
void mac_handle_frame_undecoded(event_loop *loop, loop_message *msg, void *user);
void mac_handle_detect_no_decode(event_loop *loop, loop_message *msg, void *user);
// One tick at now_ms (tests and benchmarks give exact times).
void mac_tick_at(event_loop *loop, uint64_t now_ms);
// Installs the four handlers above into the loop's slots.
void mac_handlers_install(event_loop *loop);

// Handlers of LOOP_MSG_CLIENT_SEND and LOOP_MSG_BURST_DONE: each hands its message down to the
// send queue installed on the loop (daemon/sendqueue/sendq.h), which also settles them when none
// is (the send's place is given back; the loop's part of the burst end runs); the burst's end
// then routes the end-of-air TICK the loop found.
void mac_handle_client_send(event_loop *loop, loop_message *msg, void *user);
// One pass of the send queue's gate (after every loop message and after a client's send): first a
// refused distress pass the send queue handed back goes to the distress channel and back to the
// send queue to finish; then the send the gate admits is routed by the MAC as its client-send
// event, and settled by the send queue.
void mac_drain_client_sends(event_loop *loop, void *user);
void mac_handle_burst_done(event_loop *loop, loop_message *msg, void *user);
// Installs (on) or removes those two handlers, with the MAC's handler of LOOP_MSG_RELAY_REQUEST,
// which has the transmit inhibit's part (air_handle_relay_request) hold or ready the request and
// routes a ready one at once, and the loop's gatekeeper (mac_drain_client_sends); the MAC's attach
// and detach call it.
void mac_send_handlers_set(event_loop *loop, bool on);
