// Where the event loop meets subsystems that plug into it later: the handler of each message type
// owned elsewhere, the send-queue gatekeeper run after every message, the few operations the
// loop asks of the transmitter, and how it reaches the station's clients (the loop knows no
// daemon record and no control server). All slots start empty; an empty slot
// means "that subsystem is not there": the loop frees such a message's payload and goes on.
// Set by the daemon before the loop runs (main thread); read on the loop thread.
#pragma once
#include <cstdint>

struct event_loop;
struct loop_message;
struct transmitter;
struct mac_facts;
struct mac_input;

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

// How the loop reaches the station's clients: the daemon fills this with its control server's
// publishing. ctx is handed back to each call; a null entry does nothing. Called on the loop
// thread; the daemon sets it before the run and empties it before its control server goes.
struct el_control_ops {
    void *ctx;
    // Sends a JSON object to the sessions subscribed to the stream.
    void (*publish)(void *ctx, const char *stream, const char *json);
    // An advisory notification to every session: severity 1 notice, 2 warning.
    void (*notify)(void *ctx, int severity, const char *code, const char *text);
};
void event_loop_set_control_ops(event_loop *loop, const el_control_ops *ops);
// Publish and notify through the control ops; false (nothing sent) when that entry is empty.
bool event_loop_publish(event_loop *loop, const char *stream, const char *json);
bool event_loop_notify(event_loop *loop, int severity, const char *code, const char *text);
// How an outbox row's tx_status event ("queued", "airing", "sent", "failed", "deferred"; error may
// be null) reaches the clients: set by the daemon with its control server (ctx), emptied before it goes.
typedef void (*el_tx_status_fn)(void *ctx, uint64_t tx_id, const char *state, const char *error);
void event_loop_set_tx_status_publisher(event_loop *loop, el_tx_status_fn fn, void *ctx);
// False (nothing sent) without a publisher.
bool event_loop_publish_tx_status(event_loop *loop, uint64_t tx_id, const char *state, const char *error);

// The MAC executor: carries out the action the MAC table chose for an event (open a receive
// session, begin a transmission, answer an RTS, ...) and returns the MAC state actually reached
// (next when all went as planned). Called by mac_route on the loop thread only.
typedef uint32_t (*el_mac_exec_fn)(event_loop *loop, uint32_t action, uint32_t next, const mac_facts *facts,
                                   mac_input *input, void *user);
void event_loop_set_mac_executor(event_loop *loop, el_mac_exec_fn fn, void *user);
// Runs the installed executor and gives the state it reached in *reached. False ("no executor")
// when none is installed: nothing is carried out and *reached is left as it was.
bool el_mac_exec(event_loop *loop, uint32_t action, uint32_t next, const mac_facts *facts, mac_input *input,
                 uint32_t *reached);

// The decision tables the router walks: the MAC table and the lane frame-chain table. Both start
// as the station's own tables (daemon/tx); tests install tables of their own. A null entry puts
// the station's own table back.
struct frame_chain_input;
struct frame_chain_result;
struct el_mac_tables {
    uint32_t (*mac_decide)(uint32_t state, const mac_facts *facts, uint32_t *next, uint32_t *row_id);
    frame_chain_result (*chain_step)(uint32_t state, const frame_chain_input *input);
};
void event_loop_set_mac_tables(event_loop *loop, const el_mac_tables *tables);
