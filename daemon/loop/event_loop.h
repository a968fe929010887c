// The event loop: the daemon's protocol engine. One record holds all protocol state; the main
// thread runs event_loop_run, taking loop messages off the main queue and dispatching them by type.
// Other threads reach it only by posting messages or through the atomic getters and setters here.
// Created and destroyed by the daemon record (main thread); every function accepts a null loop.
#pragma once
#include <atomic>
#include <cstdint>

#include "daemon/loop/loop_message.h"
#include "daemon/rules/mac_states.h"

struct event_loop;
struct decode_job;
struct mqueue;
struct station_manager;
struct crypto_keyring;
struct audio_processor;
struct receiver;
struct transmitter;
struct mail_gateway;
struct rig_thread;
struct mac;
struct emcomb;
struct rx_sessions;
struct el_emergency;
struct sendq;

struct event_loop_config {
    const char *callsign;             // required (may be empty)
    const char *grid;                 // required
    uint32_t main_queue_capacity;     // 0 means 512
    uint32_t decoder_queue_capacity;  // 0 means 256
};

// ---- Lifecycle (daemon's main thread) --------------------------------------------------------

// A new loop, or null with the cause logged. The station starts transmit-inhibited ("launch").
event_loop *event_loop_create(const event_loop_config *config);
// Dispatches messages on the calling thread until stopped; returns after "Event loop stopped".
void event_loop_run(event_loop *loop);
// Asks a running loop to stop (any thread).
void event_loop_shutdown(event_loop *loop);
// Sets stop_requested and clears running; no lock, no post: safe in a signal handler.
void event_loop_request_stop_async(event_loop *loop);
bool event_loop_is_running(event_loop *loop);
// Stops the loop, frees every payload still queued or parked, and frees the record.
void event_loop_destroy(event_loop *loop);

// ---- Posting (any thread) ----------------------------------------------------------------------

// Copies msg onto the main queue, waiting while it is full. 0 on success; non-zero when the
// queue is gone or closing (the caller still owns the payload); -1 without a loop or queue.
// On the loop thread itself this never waits: a full queue is refused like a closing one.
int event_loop_post(event_loop *loop, const loop_message *msg);
// The same without waiting, from any thread.
int event_loop_try_post(event_loop *loop, const loop_message *msg);
// For worker threads: waits on a full queue only while *keep_waiting holds (checked every ms),
// so that a worker being stopped never hangs on a loop that has stopped taking messages.
int event_loop_post_while(event_loop *loop, const loop_message *msg, const std::atomic<bool> *keep_waiting);
// The same onto the decoder queue, without the counters.
int event_loop_post_decoder(event_loop *loop, const loop_message *msg);
int event_loop_post_tx_inhibit(event_loop *loop, bool on, bool hard);
int event_loop_post_relay_policy(event_loop *loop, int policy);
int event_loop_post_operator_id(event_loop *loop, const char *callsign, const char *grid);

// ---- Decode side (audio thread and decoder workers) --------------------------------------------

uint64_t event_loop_decode_stamp(event_loop *loop, int32_t lane);
// Hands a receiver's decode job (taken) to the decoder workers, stamped for the decode order and
// counted in flight; refused (a full queue, no loop), it logs "rx_decoder_queue_full", completes
// the stamp empty and frees the job. The receiver's thread.
void event_loop_post_decode_job(event_loop *loop, decode_job *job);
// Completes one queued job with its held result (copied; payload ownership passes) or null,
// and posts whatever the decode order releases. A worker passes its running flag so that a full
// queue is waited on only while it runs (a refused result's payload is freed).
void event_loop_decode_finish(event_loop *loop, int32_t lane, uint64_t stamp, const loop_message *result,
                              const std::atomic<bool> *keep_waiting = nullptr);
// Counts a decode job of this lane into flight (entering) or out of it, by the lane's rule: BULK
// in the bulk and the receive counts, the announce lanes and BULK_ANN in the receive count,
// EMERGENCY in the emergency count only under the sample clock and in the distress count on any
// clock; other numbers count nowhere.
// The receiver's job callback counts in, the worker that finishes the job counts out.
void event_loop_count_in_flight(event_loop *loop, int32_t lane, bool entering);
void event_loop_bulk_inflight_inc(event_loop *loop);
void event_loop_bulk_inflight_dec(event_loop *loop);
void event_loop_rx_inflight_inc(event_loop *loop);
void event_loop_rx_inflight_dec(event_loop *loop);
void event_loop_emerg_inflight_inc(event_loop *loop);
void event_loop_emerg_inflight_dec(event_loop *loop);
bool event_loop_rx_inflight(event_loop *loop);
// True while a distress-lane decode job is in flight (any clock).
bool event_loop_distress_inflight(event_loop *loop);
void event_loop_note_decode_cpu(event_loop *loop, uint64_t cpu_us);

// ---- Sample-clock pacing (timer, audio and decoder threads) ------------------------------------

void event_loop_set_tick_due(event_loop *loop, uint64_t due_ms);
void event_loop_note_tick_posted(event_loop *loop);
void event_loop_note_audio_gate(event_loop *loop, uint64_t ms);
bool event_loop_audio_block_done(event_loop *loop, uint64_t t);
bool event_loop_tick_inputs_settled(event_loop *loop, uint64_t t);
bool event_loop_pipeline_idle(event_loop *loop);
// Waiting for the pipeline without polling: take the generation, test the condition, then wait;
// the wait ends at the pipeline's next step towards idle after that generation, or after max_us.
uint32_t event_loop_settle_generation(event_loop *loop);
void event_loop_settle_wait(event_loop *loop, uint32_t seen, uint32_t max_us);

// ---- Getters (any thread) ------------------------------------------------------------------------

bool event_loop_listen_only(event_loop *loop);
uint64_t event_loop_get_frames_rx(event_loop *loop);
uint32_t event_loop_mac_state(event_loop *loop);
bool event_loop_transmitting(event_loop *loop);
// The transmitter lent to the loop holds a burst queued or on the air (false without one).
bool event_loop_tx_pending(event_loop *loop);
mqueue *event_loop_get_main_queue(event_loop *loop);
mqueue *event_loop_get_decoder_queue(event_loop *loop);
station_manager *event_loop_get_station_manager(event_loop *loop);
crypto_keyring *event_loop_get_crypto_keyring(event_loop *loop);
audio_processor *event_loop_get_audio_processor(event_loop *loop);
receiver *event_loop_get_receiver(event_loop *loop);
emcomb *event_loop_get_emerg_combine(event_loop *loop);
int event_loop_tx_inhibit_phase(event_loop *loop);  // 0 free, 1 soft, 2 inhibited; 2 without a loop
bool event_loop_tx_inhibited(event_loop *loop);     // true without a loop
bool event_loop_audio_gone(const event_loop *loop);
// What a held send's row and status say while the sound device is gone or transmit is inhibited.
extern const char *const EL_SEND_HELD_NO_AUDIO;
extern const char *const EL_SEND_HELD_INHIBIT;
bool event_loop_radio_audio(event_loop *loop);
bool event_loop_key_audio(event_loop *loop);
bool event_loop_vox_unsupported(event_loop *loop);
uint64_t event_loop_processed(event_loop *loop);  // messages taken off the main queue
uint64_t event_loop_posted(event_loop *loop);
uint64_t event_loop_done(event_loop *loop);
uint32_t event_loop_entropy_word(event_loop *loop);

// A caller that draws its own release slot once a hold is over (the holds of daemon/air, the nets,
// the relay engine).
struct el_hold_draw {
    bool needs_draw;
    uint64_t release_ms;
};

// ---- The record's parts that other folders read or keep (loop thread) ---------------------------

// The station's own callsign and grid as configured; "" without a loop.
const char *event_loop_callsign(const event_loop *loop);
const char *event_loop_get_grid(event_loop *loop);
transmitter *event_loop_get_transmitter(event_loop *loop);
mac *event_loop_get_mac(event_loop *loop);
mail_gateway *event_loop_get_mail(event_loop *loop);
// The send queue installed on the loop (null: none).
sendq *event_loop_send_side(event_loop *loop);
uint32_t event_loop_member_salt(const event_loop *loop);
// 0 listen_only, 1 relay_off, 2 announce_only, 3 allow_bulk; 0 without a loop.
int32_t event_loop_relay_policy(event_loop *loop);
bool event_loop_emergency_autorelay(event_loop *loop);
uint64_t event_loop_run_started_ms(event_loop *loop);
// When the loop was made (monotonic ms); 0 without a loop.
uint64_t event_loop_created_ms(const event_loop *loop);
// The rig thread the daemon set (null: none).
rig_thread *event_loop_get_rig(event_loop *loop);
// Puts the relay policy in force back to the one last set (the transmit inhibit does it whenever
// it is set or lifted).
void event_loop_restore_relay_policy(event_loop *loop);
// Set by the run; a station made to stand for one running since long ago sets 0.
void event_loop_set_run_started_ms(event_loop *loop, uint64_t ms);
// Sets the MAC state and returns the one it replaces.
uint32_t event_loop_swap_mac_state(event_loop *loop, uint32_t state);
// A bulk frame is being decoded.
bool event_loop_bulk_decoding(event_loop *loop);
// The records that the parts above the loop own (the relay engine's frames heard and hand-off,
// the MAC's counters and tables, the calibration runs' state, the air folder's holds, the nets'
// record), one slot each. The loop keeps each without knowing its shape and frees it with the
// function given when the loop goes (a record kept without one stays its owner's).
enum el_record_slot {
    EL_RECORD_RELAY,
    EL_RECORD_MAC,
    EL_RECORD_CALIBRATION,
    EL_RECORD_AIR,
    EL_RECORD_NETS,
    EL_RECORD_SLOTS
};
// The record in slot; null until its owner handed one (or for a bad slot).
void *event_loop_record(event_loop *loop, el_record_slot slot);
// Keeps rec in slot. False (rec still the caller's) without a loop or rec, for a bad slot, or
// (logged "loop_record_taken") while the slot holds a record.
bool event_loop_keep_record(event_loop *loop, el_record_slot slot, void *rec, void (*destroy)(void *));
// Empties slot when it holds rec, which stays its owner's (nothing is freed). False otherwise.
bool event_loop_release_record(event_loop *loop, el_record_slot slot, void *rec);
// The record in slot, made with make (given the loop it is made for) and kept on first use; null
// (logged) without a loop, for a bad slot, or when make fails.
// Any thread: the first use makes it under the loop's state lock.
void *event_loop_record_of(event_loop *loop, el_record_slot slot, void *(*make)(event_loop *loop),
                           void (*destroy)(void *));
// The receive sessions and the distress channel, attached by their owners (null: none).
rx_sessions *event_loop_sessions(event_loop *loop);
void event_loop_set_sessions(event_loop *loop, rx_sessions *sessions);
el_emergency *event_loop_emergency(event_loop *loop);
void event_loop_set_emergency(event_loop *loop, el_emergency *emergency);

// ---- Setters (daemon before the run, or any thread) ---------------------------------------------

void event_loop_set_station_manager(event_loop *loop, station_manager *manager);
void event_loop_set_member_salt(event_loop *loop, uint32_t salt);
void event_loop_set_crypto_keyring(event_loop *loop, crypto_keyring *keyring);
void event_loop_set_audio_processor(event_loop *loop, audio_processor *processor);
void event_loop_set_receiver(event_loop *loop, receiver *rx);
void event_loop_set_rig(event_loop *loop, rig_thread *rig);
void event_loop_set_mac(event_loop *loop, mac *m);
void event_loop_set_transmitter(event_loop *loop, transmitter *tx);
// The mail-server link whose mail step runs in every timer tick; null: none.
void event_loop_set_mail(event_loop *loop, mail_gateway *mail);
typedef void (*el_hook_fn)(event_loop *loop, void *user);
void event_loop_set_housekeep_hook(event_loop *loop, el_hook_fn hook, void *user);
// Run at the end of every 100 ms timer tick with the tick's time (the send side's sweeps).
typedef void (*el_tick_hook_fn)(event_loop *loop, uint64_t now_ms, void *user);
void event_loop_set_tick_hook(event_loop *loop, el_tick_hook_fn hook, void *user);
// Runs the tick hook as the end of a timer tick does: false when none is installed.
bool event_loop_run_tick_hook(event_loop *loop, uint64_t now_ms);
void event_loop_set_radio_audio(event_loop *loop, bool on);
void event_loop_set_emergency_autorelay(event_loop *loop, bool on);
// Installs (or with null clears) the loop's send queue; kept by pointer.
void event_loop_set_send_side(event_loop *loop, sendq *sq);
// Notes the sound device gone (the transmitter found no audio).
void event_loop_set_audio_gone(event_loop *loop, bool gone);
