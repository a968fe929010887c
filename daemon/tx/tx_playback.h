// The audio thread's side of the transmitter: ready-burst queries, the key-up decisions and
// refusals, key-up, pulling samples, the logical frames of the active burst, and ending it; and
// the keying state other threads set (inhibit, radio tune, VOX, keying and audio lost, listen
// hold, tune stop) or read (keyed, key-down times, tune read-backs). Key-up, pull and end run on
// the audio thread only; the setters and readers on any thread. Every call accepts null.
#pragma once

#include <cstddef>
#include <cstdint>

struct transmitter;
struct lair_tap_entry;

// ---- Ready burst (audio thread); the value in brackets without a ready burst ----
bool transmitter_burst_ready(transmitter *t);               // [false]
int32_t transmitter_burst_priority(transmitter *t);         // [0]
uint64_t transmitter_burst_air_at_ms(transmitter *t);       // [0]
uint32_t transmitter_burst_keyup_sense(transmitter *t);     // [0]
uint64_t transmitter_burst_not_after_ms(transmitter *t);    // [0]
uint64_t transmitter_burst_sense_after_ms(transmitter *t);  // [0]
uint32_t transmitter_burst_channel(transmitter *t);         // [6]

// ---- Pure key-up helpers ----
// Effective priority (low 32 bits) and mode (high 32 bits): a reply past sense_after_ms senses as
// priority 0 with mode 5.
uint64_t transmitter_keyup_effective(int32_t priority, uint32_t mode, uint64_t sense_after_ms,
                                     uint64_t now_ms);
bool transmitter_keyup_late(uint64_t not_after_ms, uint64_t now_ms);
bool transmitter_keyup_refuse(uint32_t sense, int32_t priority, bool receiver_present, uint32_t mode,
                              bool busy);

// ---- Key-up, playback and end (audio thread) ----
// Drops a cut (or tune-stopped) ready burst while nothing is active; true when dropped.
bool transmitter_drop_aborted_ready(transmitter *t);
bool transmitter_ready_listen_held(transmitter *t, uint64_t now_ms);
// Refuses the ready burst with a type 12 report (channel busy, or late); true when there was one.
bool transmitter_refuse_ready(transmitter *t);
bool transmitter_refuse_ready_late(transmitter *t, uint32_t late_ms);
// Keys the ready burst unless a local condition refuses it; true when it is now active.
bool transmitter_begin_burst(transmitter *t);
// The active burst's length in samples, 0 without one; *tune_like (optional): a tune, key test or
// self test.
uint64_t transmitter_active_samples(transmitter *t, bool *tune_like);
// Fills up to n samples of the active burst; *done (optional) becomes true at its end.
size_t transmitter_pull(transmitter *t, float *out, size_t n, bool *done);
// Ends the active burst and reports it aired (type 11, status 1).
void transmitter_end_burst(transmitter *t);
// Calls fn(user, frame, s - from) for each logical frame of the active burst starting at s in
// [from, to); returns the number of calls.
typedef void (*transmitter_frame_fn)(void *user, const lair_tap_entry *frame, uint64_t position);
int transmitter_active_frames(transmitter *t, uint64_t from, uint64_t to, transmitter_frame_fn fn,
                              void *user);
int64_t transmitter_pull_tone_from(transmitter *t);  // -1 without a tone start in the last pull

// ---- Keying state ----
void transmitter_set_keyed(transmitter *t, bool keyed);
void transmitter_set_keyed_at(transmitter *t, uint64_t rx_abs);  // stores rx_abs, then keyed
bool transmitter_is_keyed(transmitter *t);
uint64_t transmitter_keyup_rx_abs(transmitter *t);
// Key-down time of seq among the last 8 key-ups (1 when recorded as 0); 0 when not there.
uint64_t transmitter_keyed_ms(transmitter *t, uint64_t seq);

// ---- Flags other threads set ----
void transmitter_set_inhibit(transmitter *t, int level);  // 0 none, 1 everything, 2 all but tune-like
void transmitter_set_radio_tune_hold(transmitter *t, bool on);
void transmitter_set_vox_unsupported(transmitter *t, bool on);
bool transmitter_vox_unsupported(transmitter *t);
void transmitter_set_keying_lost(transmitter *t, bool on);
bool transmitter_keying_lost(transmitter *t);
void transmitter_set_audio_lost(transmitter *t, bool on);
void transmitter_set_key_audio(transmitter *t, int32_t lead_in_ms, int32_t hang_ms);
void transmitter_key_audio(transmitter *t, uint32_t *lead_in_out, uint32_t *hang_out);
void transmitter_set_listen_hold(transmitter *t, uint64_t base_ms, uint64_t until_ms);
void transmitter_tune_stop(transmitter *t, uint64_t seq, bool carrier);
uint64_t transmitter_tune_keyed_seq(transmitter *t);
bool transmitter_tune_position(transmitter *t, uint64_t *seq_out, int64_t *position_out);
float transmitter_tune_hz_now(transmitter *t);
// -1 unless the tune-like request seq ended before its end; then the samples it had played
// (0: nothing of it aired).
int64_t transmitter_tune_cut(transmitter *t, uint64_t seq);
