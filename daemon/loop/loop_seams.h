// Where the event loop meets subsystems that plug into it later: the handler of each message type
// owned elsewhere, the send-queue gatekeeper run after every message, and the few operations the
// loop asks of the transmitter. All slots start empty; an empty slot
// means "that subsystem is not there": the loop frees such a message's payload and goes on.
// Set by the daemon before the loop runs (main thread); read on the loop thread.
#pragma once
#include <cstdint>

struct event_loop;
struct loop_message;
struct transmitter;

// Handles one message on the loop thread and takes its payload (frees it or keeps it).
typedef void (*el_msg_handler)(event_loop *loop, loop_message *msg, void *user);
// Installs the handler of a type that this module does not handle itself (timer tick, frames,
// sends, tune, emergency, nets, ...). Refused (false) for the shutdown type and unknown numbers.
bool event_loop_set_handler(event_loop *loop, uint32_t type, el_msg_handler fn, void *user);

// The send-queue gatekeeper: decides whether the head of the client send queue may go to the MAC.
typedef void (*el_gatekeeper_fn)(event_loop *loop, void *user);
void event_loop_set_gatekeeper(event_loop *loop, el_gatekeeper_fn fn, void *user);

// What the loop asks of the transmitter; a null entry answers "nothing pending" / does nothing.
struct el_transmitter_ops {
    bool (*tx_pending)(transmitter *tx);
    void (*set_inhibit)(transmitter *tx, int level);  // 0 free, 1 inhibited, 2 inhibited by tune
};
void event_loop_set_transmitter_ops(event_loop *loop, const el_transmitter_ops *ops);
