// Where the event loop meets subsystems that plug into it later: the handler of each message type
// owned elsewhere, the send-queue gatekeeper run after every message, the few operations the
// loop asks of the transmitter, and how it reaches the station's clients (the loop knows no
// daemon record and no control server). All slots start empty; an empty slot
// means "that subsystem is not there": the loop frees such a message's payload and goes on.
// Set by the daemon before the loop runs (main thread); read on the loop thread.
#pragma once
#include <cstddef>
#include <cstdint>

struct event_loop;
struct loop_message;
struct transmitter;
struct tx_submit_request;
struct mac_facts;
struct mac_input;
struct station_record;

// Handles one message on the loop thread and takes its payload (frees it or keeps it).
typedef void (*el_msg_handler)(event_loop *loop, loop_message *msg, void *user);
// Installs the handler of a type that this module does not handle itself (timer tick, frames,
// sends, tune, emergency, nets, ...). Refused (false) for the shutdown type and unknown numbers,
// and (logged) while another handler holds the type: each type has one owner, which removes its
// handler (fn null) when it stops. Installing the same handler again changes nothing.
bool event_loop_set_handler(event_loop *loop, uint32_t type, el_msg_handler fn, void *user);
// True when a handler of that type is installed (handlers are installed before the loop runs).
bool event_loop_has_handler(event_loop *loop, uint32_t type);
// Hands the message to its type's installed handler, which takes the payload: false, the payload
// still the caller's, when none is installed.
bool event_loop_call_handler(event_loop *loop, loop_message *msg);

// The send-queue gatekeeper: decides whether the head of the client send queue may go to the MAC.
typedef void (*el_gatekeeper_fn)(event_loop *loop, void *user);
void event_loop_set_gatekeeper(event_loop *loop, el_gatekeeper_fn fn, void *user);
// One pass of the gatekeeper installed, as after every message (none: nothing).
void event_loop_run_gatekeeper(event_loop *loop);

// What the loop asks of the transmitter; a null entry answers "nothing pending" / does nothing.
struct el_transmitter_ops {
    bool (*tx_pending)(transmitter *tx);
    void (*set_inhibit)(transmitter *tx, int level);  // 0 free, 1 inhibited, 2 inhibited by tune
    bool (*is_keyed)(transmitter *tx);                // keyed now
    uint64_t (*keyup_rx_abs)(transmitter *tx);        // receive-sample position of the last key-up, 0 unknown
    // The emitters' submissions (tx_submit_request, its kind tag set): 0 queued, -1 refused;
    // last_submit_seq names the request just queued.
    int (*submit)(transmitter *tx, const tx_submit_request *req);
    uint64_t (*last_submit_seq)(transmitter *tx);
    // Cuts the burst on the air: its sequence (0 none) and kind tag.
    uint64_t (*cut_on_air)(transmitter *tx, int32_t *tag_out);
    // Ready bursts wait from base until until (monotonic ms).
    void (*set_listen_hold)(transmitter *tx, uint64_t base_ms, uint64_t until_ms);
    uint64_t (*keyed_ms)(transmitter *tx, uint64_t seq);  // key-down time of seq, 0 not keyed yet
    uint64_t (*completed_seq)(transmitter *tx);           // every number at or below has completed
    // The operator's tune: the tune-like request keyed last (0 none), a stop of one (carrier:
    // withdraw it before it keys), the hold on bursts while the radio's tuner runs, the position
    // in samples of the tone section playing (false when none) and the tone's frequency now.
    uint64_t (*tune_keyed_seq)(transmitter *tx);
    void (*tune_stop)(transmitter *tx, uint64_t seq, bool carrier);
    void (*set_radio_tune_hold)(transmitter *tx, bool on);
    bool (*tune_position)(transmitter *tx, uint64_t *seq_out, int64_t *position_out);
    float (*tune_hz_now)(transmitter *tx);
    // -1 unless the tune-like request seq ended before its end; else the samples it had played.
    int64_t (*tune_cut)(transmitter *tx, uint64_t seq);
};
void event_loop_set_transmitter_ops(event_loop *loop, const el_transmitter_ops *ops);
// The transmitter table installed (every entry null when none; also without a loop).
const el_transmitter_ops &el_transmitter_ops_of(const event_loop *loop);

// How the loop reaches the station's clients: the daemon fills this with its control server's
// publishing. ctx is handed back to each call; a null entry does nothing. Called on the loop
// thread; the daemon sets it before the run and empties it before its control server goes.
struct el_control_ops {
    void *ctx;
    // Sends a JSON object to the sessions subscribed to the stream.
    void (*publish)(void *ctx, const char *stream, const char *json);
    // An advisory notification to every session: severity 1 notice, 2 warning, 3 alarm.
    void (*notify)(void *ctx, int severity, const char *code, const char *text);
    // Raises or clears a blocking notice (clear: text says why it ended).
    void (*blocking)(void *ctx, bool raise, const char *code, const char *text);
    // A received data message on the "messages" stream (tick -1 none; times 0 none); a distress
    // call's text carries the emergency flag, so no client takes it for a chat line.
    void (*publish_message)(void *ctx, int64_t id, const char *sender, const char *dst, int kind,
                            bool is_emergency, int tick, int64_t arrived_ms, int64_t written_ms,
                            const uint8_t *body, size_t len);
    // A station row just recorded as heard, on the "stations" stream.
    void (*publish_station)(void *ctx, const station_record *record);
};
void event_loop_set_control_ops(event_loop *loop, const el_control_ops *ops);
// The control table installed (every entry null when none; also without a loop).
const el_control_ops &el_control_ops_of(const event_loop *loop);
// Publish and notify through the control ops; false (nothing sent) when that entry is empty.
bool event_loop_publish(event_loop *loop, const char *stream, const char *json);
bool event_loop_notify(event_loop *loop, int severity, const char *code, const char *text);
// A station row just recorded as heard, to the clients; false (nothing sent) without that entry.
bool event_loop_publish_station(event_loop *loop, const station_record *record);
// Raises or clears a blocking notice (kept for clients that connect later) through the control
// ops; false when that entry is empty.
bool event_loop_blocking(event_loop *loop, bool raise, const char *code, const char *text);
// How an outbox row's tx_status event ("queued", "airing", "sent", "failed", "deferred"; error may
// be null) reaches the clients: set by the daemon with its control server (ctx), emptied before it goes.
typedef void (*el_tx_status_fn)(void *ctx, uint64_t tx_id, const char *state, const char *error);
void event_loop_set_tx_status_publisher(event_loop *loop, el_tx_status_fn fn, void *ctx);
// False (nothing sent) without a publisher.
bool event_loop_publish_tx_status(event_loop *loop, uint64_t tx_id, const char *state, const char *error);

// The automatic FZevra choice may follow the rig, its stated frequency judged against the daemon's
// run start (Unix seconds): set with the rig thread before the loop runs (on false: never again).
// Until then the tick decides no profile from the rig.
void event_loop_set_fm_auto_from_rig(event_loop *loop, bool on, int64_t run_start_unix);
