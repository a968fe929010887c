// The rig thread: the one thread that talks to the radio. It owns the open rig_control for the
// daemon's life; other threads post into it and read back what it publishes. The audio thread
// sets a single latest key intent (never queued behind requests) and asks, by the intent's
// number, whether it was refused or dropped; the event loop notes decodes and reads the snapshot;
// command handlers post requests into a 32-entry ring and hand over a new rig configuration. The
// thread wakes on every post and at least every 100 ms: it serves a pending rig change, then the
// key intent, then the stop of a control transmission, then one ring entry, and otherwise runs a
// tick that polls the radio's transmit state, releases a stuck transmitter, reports a foreign one,
// and watches for the radio's port going away and coming back. One mutex guards what is shared; the thread never holds it across a
// radio call, a log line or a hook. Hooks are called on the rig thread without the mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_omnirig.h"

struct rig_thread;
struct rig_profile;
struct rig_profile_header;
struct freq_cal;
struct platform_mutex;
struct platform_condvar;

// An injectable clock: every time the thread reads, every sleep and every wait goes through it.
// wait is called with the mutex held and returns with it held, after at most ms, a wake-up or a
// change of *wake_count.
struct rig_thread_clock {
    void *user = nullptr;
    uint64_t (*now_ms)(void *user) = nullptr;
    void (*sleep_ms)(void *user, uint32_t ms) = nullptr;
    void (*wait)(void *user, platform_condvar *cv, platform_mutex *mu, uint32_t ms,
                 const std::atomic<uint32_t> *wake_count) = nullptr;
};

// What the thread publishes (rig_thread_snapshot copies it). Frequencies are the radio's.
struct rig_snapshot {
    uint8_t station_keyed;  // the last intent served was a key-up (not refused for a lost port)
    uint8_t keyed;          // the radio is taken to be transmitting
    uint8_t last_key_ok;    // the last intent served was carried out (a key-up also confirmed)
    uint64_t last_key_seq;
    uint64_t freq_hz;
    uint32_t freq_fail_run;
    int32_t freq_reads;
    uint32_t mode;
    int32_t rit_hz;
    uint8_t freq_known, mode_known;
    int32_t stuck_recoveries;
    uint8_t stuck_now;
    uint8_t key_state_unknown;  // the PTT read after the last key failed
    uint64_t dropped_key_seq;   // the key intent a rig change dropped
    int32_t key_check_ms;       // the rig's transmit validation time, 60 when it has none
    uint8_t valid;
    uint8_t device_lost, keying_lost, may_be_transmitting;
    int32_t device_reopens;
    uint8_t rx_went_deaf;
    int32_t secs_since_decode;
    uint64_t retune_seq;
    int32_t retune_status;
    char retune_covers[200];
    int32_t retune_applied_hz;
    float retune_asked_hz;
    uint64_t retune_at_ms;
    int64_t retune_total_hz;
    uint64_t power_min_seq;
    int32_t power_min_status;
    double power_before_w, power_after_w;
    char power_answer[48];
    uint64_t power_restore_seq;
    uint8_t power_restored, power_restore_was_owed;
    double power_restored_w;
    uint64_t meter_seq;
    uint8_t alc_ok, po_ok;
    double alc, po;
    uint64_t meter_at_ms;
    uint8_t power_known;
    double tx_power_w;
    uint8_t swr_known;
    double swr_ratio;
    uint64_t swr_at_ms;
    uint8_t swr_flag_known, swr_flag;
    int32_t firmware_state;
    char firmware_text[48];
    int32_t tx_side, rx_side, split;
    uint64_t split_rx_dial_hz;
    int32_t result_count;
    char result_text[160];
    uint8_t control_tx_active;
    uint64_t control_tx_seq;
    uint8_t control_transmitted;
    uint8_t no_key_mark;  // the key mark could not be laid: no key-up is served
};

bool rig_snapshot_swr_high(const rig_snapshot *s);

// Why the station may not key the radio now, read from a snapshot: the radio still transmits
// after the station's unkey and could not be released (STUCK), it transmits and the station did
// not key it (FOREIGN; the radio's own tune that the station started is not counted), or the
// station cannot record that it keys it (NO_MARK: a crash would leave the radio keyed unknown).
enum rig_tx_hold : int32_t { RIG_TX_HOLD_NONE = 0, RIG_TX_HOLD_STUCK = 1, RIG_TX_HOLD_FOREIGN = 2, RIG_TX_HOLD_NO_MARK = 3 };
int32_t rig_snapshot_tx_hold(const rig_snapshot *s);  // NONE for null
// "none", "ptt_stuck", "transmit_not_ours", "key_mark_failed"
const char *rig_tx_hold_name(int32_t hold);

// Hooks (each may be null; set under the mutex, called on the rig thread without it).
typedef void (*rig_status_fn)(void *user);
typedef void (*rig_notify_fn)(void *user, int severity, const char *key, const char *text);
// kind 1 failed exchange without a serial error, 2 serial error (code), 3 device lost, 4 radio back,
// 5 key write failed or key-up refused (code: the key value)
typedef void (*rig_fault_fn)(void *user, int kind, int code);
// present 0 lost, 1 back; identity "usb-serial:<serial>" when stable, else the configured name
typedef void (*rig_hotplug_fn)(void *user, int present, const char *identity, bool stable, const char *port);
typedef bool (*rig_consent_load_fn)(void *user, const char *radio, char *buf, size_t size);
typedef bool (*rig_consent_save_fn)(void *user, const char *radio, const char *value);
// A rig change handed over without waiting: called on the rig thread when it is done (result 0
// or -1 with the open error; error 11 when the thread stopped first).
typedef void (*rig_reconfigure_done_fn)(void *user, int result, int error);

// ---- life ----------------------------------------------------------------------------------

// Takes the rig (may be null) in every case; null when the thread cannot be made (the rig closed).
// poll_ms: the operator's poll period (50..5000, else unset). clock null: the platform clocks.
rig_thread *rig_thread_create_clock(rig_control *rig, int poll_ms, const rig_thread_clock *clock);
rig_thread *rig_thread_create_poll(rig_control *rig, int poll_ms);
rig_thread *rig_thread_create(rig_control *rig);
// 1 when the thread was released; 0 when it did not return within wait_ms (logged
// "rig_thread_stuck_at_shutdown"; nothing freed: a later call may release it). Null gives 1.
int rig_thread_destroy_bounded(rig_thread *t, uint32_t wait_ms);
void rig_thread_destroy(rig_thread *t);  // waits at most 3000 ms

void rig_thread_set_status_hook(rig_thread *t, rig_status_fn fn, void *user);
void rig_thread_set_notify(rig_thread *t, rig_notify_fn fn, void *user);
void rig_thread_set_fault_hook(rig_thread *t, rig_fault_fn fn, void *user);
void rig_thread_set_hotplug_hook(rig_thread *t, rig_hotplug_fn fn, void *user);
// The record of the operator's consent to radio settings, kept for the radio-settings procedure.
void rig_thread_set_consent_store(rig_thread *t, rig_consent_load_fn load, rig_consent_save_fn save, void *user);

// ---- keying ----------------------------------------------------------------------------------

// Sets the latest key intent (a pending older one is never served); an unkey also cuts short the
// poll read in flight. Its number, 0 with no thread. A key-up is written only on the radio's
// answer to a transmit read asked just before (the poll read in flight, or one made then): it is
// refused when it is served (whenever it was posted) while the transmitter is stuck, transmits
// without the station or gives no answer to that read, or no mark can be laid. An unkey with
// nothing of the station's on the radio writes nothing.
uint64_t rig_thread_post_key(rig_thread *t, bool on);
// The time (on the thread's clock, rig_thread_now_ms) at which a key-up is expected, or 0 to
// withdraw it.
void rig_thread_key_intent(rig_thread *t, uint64_t at_ms);
uint64_t rig_thread_now_ms(rig_thread *t);  // the thread's clock (0 with no thread)
// After the intent seq was served: true when it was not carried out (write failed, port lost,
// keying lost, or a PTT-reading rig did not read transmit within 60 ms).
bool rig_thread_key_refused(rig_thread *t, uint64_t seq);
bool rig_thread_key_dropped(rig_thread *t, uint64_t seq);  // a rig change dropped it
bool rig_thread_keying_lost(rig_thread *t);
bool station_key_wanted(rig_thread *t);  // a key intent is pending or the station is keyed
// A key intent is waiting or being served (the simulated air's clock waits for its outcome).
bool rig_thread_key_pending(rig_thread *t);
// The key mark's path (rig_key_mark.h); empty or null: none. The thread reads whether a mark is
// there, and a radio found transmitting at its next read while it is unkeyed as the station's own
// (also when something unreadable stands at the name). A key-up is served only once the mark is
// on the disk (none is laid where nothing of the station's keys the radio); the power a self test
// lowered and a crash left owed, kept beside the mark, is put back once the radio is free.
void rig_thread_set_key_mark(rig_thread *t, const char *path);
// The write of the intent seq (or of a later one) was made or tried, or it was served without
// one; true with no thread or seq 0. Audio may follow a key-up only once this holds.
bool rig_thread_key_written(rig_thread *t, uint64_t seq);
// The keying calls above, lent to the audio thread by the rig thread's part.
struct audio_rig_ops;
extern const audio_rig_ops RIG_THREAD_AUDIO_OPS;

// The key plan of a rig change (a pure rule).
struct rig_key_plan_facts {
    bool intent_pending;
    bool intent_value;
    uint64_t intent_seq;
    bool station_keyed;
    bool last_key_ok;
    uint64_t last_key_seq;
    bool old_unkey_ok;  // the unkey written to the old radio
    bool change_ok;
};
struct rig_key_plan {
    uint64_t last_served;  // 0: unchanged
    bool set_last_key_ok;
    bool last_key_ok;
    uint64_t dropped;  // 0: none
    bool unkey_owed;
    bool consumed;
};
void rig_switch_key_plan(rig_key_plan *plan, const rig_key_plan_facts *facts);

// ---- requests --------------------------------------------------------------------------------

enum rig_request_op : int32_t {
    RIG_REQ_SET_FREQ = 0,
    RIG_REQ_SET_MODE = 1,
    RIG_REQ_SET_POWER = 2,
    RIG_REQ_SET_RIT = 3,
    RIG_REQ_CLEAR_RIT = 4,
    RIG_REQ_RETUNE = 5,
    RIG_REQ_POWER_MIN = 6,
    RIG_REQ_METER_READ = 7,
    RIG_REQ_METER_TURN = 8,
    RIG_REQ_CONTROL = 9,
    RIG_REQ_CONTROL_ABORT = 10,
};

// How an operator's power write went, told on the rig thread when it was served: whether the
// command went to the radio, the rig's note (null when none) and the power read back (negative
// when not read).
typedef void (*rig_set_done_fn)(void *user, bool sent, const char *note, double read_back_w);

struct rig_request {
    int32_t op = 0;
    uint64_t freq_hz = 0;
    uint32_t mode = 0, mode_arg = 0;
    int32_t rit_hz = 0;
    float retune_hz = 0.0f;
    uint64_t seq = 0;  // 0 for the unnumbered posts
    uint8_t may_lower = 0;
    double watts = 0.0;
    char control[20] = "";
    int32_t control_value = 0;
    uint8_t control_transmits = 0;
    uint64_t posted_ms = 0;          // on the thread's clock: a press that waited too long is not made
    rig_set_done_fn done = nullptr;  // a power write's outcome, told once
    void *done_user = nullptr;
};

// 0 queued, -1 ring full (logged "rig_thread_queue_full") or no thread.
int rig_thread_post_set_freq(rig_thread *t, uint64_t hz);
int rig_thread_post_set_mode(rig_thread *t, uint32_t mode, uint32_t mode_arg);
int rig_thread_post_set_power(rig_thread *t, double watts);
// The same, with done called once on the rig thread when it was served (or, not sent, when the
// thread stops first); when it is not queued (-1) done is not called.
int rig_thread_post_set_power_told(rig_thread *t, double watts, rig_set_done_fn done, void *user);
int rig_thread_post_set_rit(rig_thread *t, int32_t hz);
int rig_thread_post_clear_rit(rig_thread *t);
// The request number; 0 when not queued (a refused post still uses up its number).
uint64_t rig_thread_post_retune(rig_thread *t, float hz);
uint64_t rig_thread_post_power_min(rig_thread *t, uint8_t may_lower);
uint64_t rig_thread_post_meter_read(rig_thread *t);
uint64_t rig_thread_post_meter_turn(rig_thread *t);
// A press of the rig file's control (name at most 19 characters); 0 queued, -1 not.
int rig_thread_post_control(rig_thread *t, const char *name, int32_t value);
// The same for a control the caller knows to transmit: the request number (0 when not queued).
// Reached more than a second after its post (other requests ahead of it), it is not pressed and
// its end says why.
uint64_t rig_thread_post_control_tx(rig_thread *t, const char *name, int32_t value);
// Stops the control transmission of request seq, ahead of every queued request (a later stop
// replaces an earlier one not served yet); 0, -1 with no thread.
int rig_thread_post_control_abort(rig_thread *t, uint64_t seq);
// Requests waiting in the ring (0 with no thread).
int rig_thread_queued(rig_thread *t);
// Asks for the power a lowered test power replaced to be put back: the request number (0 with
// no thread). Served ahead of the ring, and around a pending key intent.
uint64_t rig_thread_post_power_restore(rig_thread *t);
// Starts reading every readable control again: the number of controls; 0 when the rig declares
// none, the last refresh was asked less than 2 s ago, or the radio is (about to be) transmitting.
int rig_thread_post_controls_refresh(rig_thread *t);

// The frequency calibration applied to every dial written and read (null clears it).
void rig_thread_set_freq_cal(rig_thread *t, const freq_cal *cal);
void rig_thread_freq_cal(rig_thread *t, freq_cal *out);  // zeroed with no thread
// Whether the rig file allows the dial that puts the radio on hz (through the calibration): true
// with no thread or a file that limits nothing; when not, its ranges in words into covers.
bool rig_thread_freq_covered(rig_thread *t, uint64_t hz, char *covers, size_t size);

// The rig file's controls with their last values.
struct rig_controls_view {
    int32_t count;
    rig_control_decl controls[16];
    int32_t values[16];
    uint8_t known[16];
};
void rig_thread_controls_view(rig_thread *t, rig_controls_view *out);  // zeroed with no thread
int rig_thread_control_find(rig_thread *t, const char *name);  // index, or -1

// ---- reads -----------------------------------------------------------------------------------

void rig_thread_snapshot(rig_thread *t, rig_snapshot *out);  // zeroed with no thread
void rig_thread_note_decode(rig_thread *t);
uint32_t rig_thread_caps(rig_thread *t);
int rig_thread_key_tier(rig_thread *t);
bool rig_thread_has_ptt_read(rig_thread *t);
int rig_thread_key_check_ms(rig_thread *t);  // validation time of a PTT-reading rig, else -1
int rig_thread_cat_baud(rig_thread *t);
bool rig_thread_cat_silent(rig_thread *t);
int rig_thread_last_open_error(rig_thread *t);
void rig_thread_set_open_error(rig_thread *t, int code);
const char *rig_thread_backend_name(rig_thread *t, char *dst, int len);
void rig_thread_ports(rig_thread *t, char *cat, size_t cat_size, char *ptt, size_t ptt_size);
void rig_thread_ports_note(rig_thread *t, char *buf, size_t size);
// 0 (unset) or 50..5000: 1 (stored, the thread woken when it changed); else 0.
int rig_thread_set_poll_ms(rig_thread *t, int ms);
int rig_thread_poll_ms(rig_thread *t, const char **source, int *file_ms, int *operator_ms);
int rig_poll_effective(int operator_ms, int file_ms, const char **source);
// The read kinds of one status turn (0..3) for a capability mask, into list (8 entries): their
// count. Kinds: 1 frequency, 2 mode, 3 power, 4 transmit side, 5 and 6 side details, 7 sides.
int rig_status_turn(uint32_t caps, int turn, int *list);
// A turn extended after the transmitting side moved at list[index]: the new count (at most 8).
int rig_status_turn_side_moved(uint32_t caps, int *list, int count, int index);
const char *rig_retune_status_name(int status);
const char *rig_power_status_name(int status);
const char *rig_firmware_state_name(int state);

// ---- the CAT profile ---------------------------------------------------------------------------

// Events of the profile hook: the view was published, the profile waits for the station to key the
// radio (about once a second), the run ended (once per run; the hook's owner writes the report).
enum rig_profile_event : int {
    RIG_PROFILE_PROGRESS = 0,
    RIG_PROFILE_KEY_WANTED = 1,
    RIG_PROFILE_ENDED = 2,
};
// Called on the rig thread without the mutex, with the live profile (valid during the call).
typedef void (*rig_profile_hook_fn)(void *user, int event, rig_profile *profile);

// Starts a profile of the open radio: true when taken, false while one is starting, running or
// ended and not yet published, or with no thread.
bool rig_thread_post_profile_start(rig_thread *t, bool key_test);
// Cancels the running profile / tells a waiting key test the station will not key (null reason:
// empty). Neither wakes the thread: its next service pass acts on them.
void rig_thread_post_profile_cancel(rig_thread *t, const char *reason);
void rig_thread_post_profile_key_refused(rig_thread *t, const char *reason);
// The header last published (running with the asked key test as soon as a start was taken);
// zeroed with no thread.
void rig_thread_profile_view(rig_thread *t, rig_profile_header *out);
void rig_thread_set_profile_hook(rig_thread *t, rig_profile_hook_fn fn, void *user);

// ---- device loss, reconnect and rig change ----------------------------------------------------

// The configuration to reopen from (kinds ptt-serial and omnirig turn recovery on and capture the
// port's identity).
void rig_thread_set_recovery_config(rig_thread *t, const rig_config *config);
// Waits for the radio when the configured name is stable (/dev/serial/by-id/..., usb:...,
// /dev/cu.usbserial-..., COMn); else writes the wait note and logs "rig_wait_skipped".
void rig_thread_await_rig(rig_thread *t);
bool rig_thread_awaiting_rig(rig_thread *t);
void rig_thread_wait_note(rig_thread *t, char *buf, size_t size);
// Hands over a new configuration and waits until the thread has opened it: 0, or -1 with *error
// (may be null) the open error (11 when there is no thread or it stopped first).
int rig_thread_reconfigure_ex(rig_thread *t, const rig_config *config, int *error);
int rig_thread_reconfigure(rig_thread *t, const rig_config *config);
// The same without waiting: 0 when handed over (done is called later on the rig thread), -1 when
// there is no thread or config, or another change is still waiting to be taken.
int rig_thread_reconfigure_async(rig_thread *t, const rig_config *config, rig_reconfigure_done_fn done, void *user);
bool rig_io_lost_due(uint32_t failures, uint64_t ms_since_good);

// Test entry points.
void rig_thread_age_decode_for_test(rig_thread *t, int seconds);
void rig_thread_force_recovery_for_test(rig_thread *t, const rig_config *config);
void rig_thread_hold_rebind_for_test(rig_thread *t, bool on);
rig_backend *rig_thread_backend_for_test(rig_thread *t);  // the backend of the rig in use (may change)
