// The rig thread's record and the steps its three files share: the loop and tick
// (rig_thread.cpp), keying and the transmit watchdog (rig_keying.cpp), device loss, reconnect and
// rig change (rig_recovery.cpp). Members marked "thread" are touched by the rig thread alone;
// the others are guarded by mu unless atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/platform.h"
#include "daemon/rig/freq_cal.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_omnirig.h"
#include "daemon/rig/rig_port.h"
#include "daemon/rig/rig_profile.h"
#include "daemon/rig/rig_thread.h"

constexpr int RIG_RING = 32;
constexpr int RIG_CONTROLS = 16;
constexpr int RIG_COVER_RANGES = 8;
constexpr int RIG_TURN_READS = 8;
// A key-up is written on a read of the radio's transmit state asked at most RIG_KEYUP_READ_MS
// before (so that it is at most 100 ms old when the key reaches the radio: the write and the port
// have the rest); a radio that answers slower than that at every read, within
// RIG_KEYUP_AFTER_ANSWER_MS of its answer. An older read is made again first.
constexpr uint64_t RIG_KEYUP_READ_MS = 75;
constexpr uint64_t RIG_KEYUP_AFTER_ANSWER_MS = 20;

// A rig configuration with its own copies of its texts.
struct rig_config_store {
    rig_config c{};
    char device[256] = "", ini[640] = "", ptt[256] = "";
};
// Copies config (null: an empty one) and its texts into the store, pointing at the copies.
void rig_config_keep(rig_config_store *store, const rig_config *config);

struct rig_settings_proc;

struct rig_thread {
    rig_control *rig = nullptr;  // thread (after creation)
    platform_thread *handle = nullptr;
    platform_mutex *mu = nullptr;
    platform_condvar *cv = nullptr;
    std::atomic<uint8_t> running{0}, exited{0};
    rig_thread_clock clock{};
    bool has_clock = false;
    std::atomic<uint32_t> wake_count{0};

    // Request ring, and the stop of a control transmission, served ahead of the ring and never
    // refused (its request number; 0 none).
    rig_request ring[RIG_RING]{};
    uint32_t rd = 0, wr = 0, count = 0;
    uint64_t next_seq = 1;
    uint64_t abort_seq = 0;
    uint64_t aborted_through = 0;  // thread: a press of this number or an older one is never made

    // Frequency calibration applied to every dial written and read.
    freq_cal cal{};

    // Power restore: requested (with its number), and owed with the power to put back.
    bool restore_requested = false;
    uint64_t restore_seq = 0;
    bool restore_owed = false;
    double restore_w = 0.0;
    bool power_left_by_crash = false;  // thread: the owed power was found kept at the start

    // Key intent. Each post also makes wake_fd readable, which cuts short the poll read in
    // flight; the thread empties it before each such read (under mu).
    int wake_fd = -1;
    uint64_t key_written_seq = 0;  // the last intent whose write was made (or tried)
    bool key_pending = false;
    bool key_serving = false;  // an intent was taken and its service has not ended
    bool key_writing = false;  // the served intent's write has begun
    bool key_value = false;
    uint64_t key_seq = 0;
    std::atomic<uint64_t> key_intent_at_ms{0};
    bool old_unkey_owed = false;

    // Rig change hand-over.
    bool reconf_pending = false;
    rig_config_store reconf;
    uint64_t reconf_gen = 0, reconf_done_gen = 0;
    int reconf_result = 0, reconf_error = 0;
    rig_reconfigure_done_fn reconf_done_fn = nullptr;
    void *reconf_done_user = nullptr;

    // Recovery.
    rig_config_store recovery;
    bool recovery_on = false;
    rig_port_identity identity{};
    uint32_t io_failures = 0;     // thread
    uint64_t last_good_io_ms = 0;  // thread
    bool device_lost = false;      // thread
    bool lost_notice_given = false;  // thread
    std::atomic<uint8_t> awaiting_rig{0};
    char wait_note[256] = "";
    std::atomic<int> last_open_error{0};
    std::atomic<uint8_t> hold_rebind{0};
    uint64_t last_reopen_ms = 0;     // thread
    // A reopen whose CAT did not answer: announced at its first good exchange (thread).
    bool reopen_unconfirmed = false, reopen_first = false;
    char question_port[256] = "";    // thread: the port of the same kind offered to the operator
    int question_count = 0;          // thread

    // Polling (thread, except the atomics).
    std::atomic<uint32_t> poll_ms_operator{0};
    std::atomic<uint8_t> poll_changed{0};
    bool polled = false;
    uint64_t last_poll_ms = 0;
    uint32_t tick_count = 0;
    uint64_t last_probe_ms = 0;
    bool probed = false;
    uint64_t last_wire_state_ms = 0;

    // The radio's last answer to a transmit read (thread): when it was asked and when it came (0
    // when the last read failed, or none since the radio was opened), and what it said.
    uint64_t ptt_read_asked_ms = 0, ptt_read_ms = 0;
    bool ptt_read_on = false;
    uint32_t ptt_slow_reads = 0;  // answers running too slow for a key-up to go on their ask

    // Keying bookkeeping (thread).
    bool confirm_pending = false;  // guarded: cleared by republish_derived too
    uint64_t confirm_seq = 0, confirm_t = 0;
    bool keyed_by_us = false, stuck_notice = false, foreign_tx = false;
    // The transmission was found at the first read after the radio was opened, with no record
    // that the station keyed it: the station cannot tell who did.
    bool foreign_at_open = false;
    uint8_t may_tx_cached = 0;
    int32_t stuck_attempts = 0;  // release attempts of the stuck transmitter being reported

    // The key mark beside the station database: the path handed over (guarded), then the
    // thread's copy, whether the mark is laid, and whether the next good transmit read judges a
    // transmission found at an open (true) or a reopen after a lost port.
    char mark_handed[512] = "";
    bool mark_handed_new = false;
    char mark_path[512] = "";        // thread
    bool mark_on = false;            // thread
    bool mark_check_due = false;     // thread
    bool mark_check_at_open = true;  // thread
    // Something unreadable stands at the mark's name (thread): a radio found transmitting may be
    // the station's own.
    bool mark_unreadable = false;
    // The mark could not be laid at a key-up: no key-up is served until it can be (snap.no_key_mark
    // published; the lay tried again every few seconds).
    bool mark_failed = false;        // thread
    uint64_t mark_retry_ms = 0;      // thread

    // Decode age.
    uint64_t last_decode_ms = 0;
    uint32_t decode_count = 0;

    // Derived facts of the rig in use.
    uint32_t caps = 0;
    int key_tier = 0;
    bool has_ptt_read = false;
    int cat_baud = 0, file_poll_ms = 0, tx_validation_ms = -1;
    bool cat_silent = false;
    char backend_name[32] = "none";
    char cat_port_name[256] = "", ptt_port_name[256] = "", ports_note[420] = "";
    bool mode_check_wanted = false, firmware_read_wanted = false;
    // The dial ranges the rig file allows (none: it limits nothing) and their text, for the
    // control thread's checks (guarded).
    uint64_t cover_low[RIG_COVER_RANGES]{}, cover_high[RIG_COVER_RANGES]{};
    int cover_count = 0;
    char cover_text[120] = "";

    // Retune memory: a retune the radio did not show yet (thread).
    bool retune_mem = false;
    uint64_t retune_before = 0, retune_target = 0, retune_deadline = 0;

    // Meter turn spread over the polls of a transmission (thread).
    bool meter_turn = false;
    uint64_t meter_turn_seq = 0;
    int meter_step = 0;
    bool mt_alc_ok = false, mt_po_ok = false;
    double mt_alc = 0.0, mt_po = 0.0;

    // The rig file's controls with their values; the refresh walk.
    rig_control_decl controls[RIG_CONTROLS]{};
    int control_count = 0;
    int32_t control_values[RIG_CONTROLS]{};
    uint8_t control_known[RIG_CONTROLS]{};
    int refresh_cursor = 0, refresh_left = 0;
    uint64_t refresh_asked_ms = 0;

    // A control that transmits, under watch (thread).
    bool ctl_active = false, ctl_seen = false;
    uint64_t ctl_seq = 0, ctl_start = 0, ctl_last_try = 0;
    int ctl_index = -1, ctl_tries = 0;

    // Status turns, SWR alternation and the split watch (thread).
    int turn_index = 0;
    int left[RIG_TURN_READS]{};
    int left_count = 0;
    int last_detail = -1;
    uint32_t swr_count = 0;
    int split_logged = -2, rx_logged = -2;  // -2: nothing logged yet
    bool two_dials_out = false;

    // Hooks.
    rig_status_fn status_fn = nullptr;
    void *status_user = nullptr;
    rig_notify_fn notify_fn = nullptr;
    void *notify_user = nullptr;
    rig_fault_fn fault_fn = nullptr;
    void *fault_user = nullptr;
    rig_hotplug_fn hotplug_fn = nullptr;
    void *hotplug_user = nullptr;
    rig_consent_load_fn consent_load = nullptr;
    rig_consent_save_fn consent_save = nullptr;
    void *consent_user = nullptr;

    // The radio settings procedure (its own record, freed with the thread).
    rig_settings_proc *settings = nullptr;
    uint64_t last_step_ms = 0;  // thread

    // The CAT profile: the record (thread; allocated at the first start, freed with the thread),
    // the view last published and the posts waiting for the next service pass.
    rig_profile *profile = nullptr;
    rig_profile_header profile_view{};
    bool prof_start_pending = false, prof_start_key_test = false;
    bool prof_cancel_pending = false, prof_refusal_pending = false;
    char prof_cancel_reason[160] = "", prof_refusal_reason[160] = "";
    bool prof_busy = false;
    rig_profile_hook_fn profile_hook = nullptr;
    void *profile_hook_user = nullptr;
    bool prof_end_announced = false;   // thread
    uint64_t prof_signature = 0;       // thread
    uint64_t prof_key_wanted_ms = 0;   // thread
    uint64_t prof_lost_since_ms = 0;   // thread
    rig_profile_key_record prof_key{};  // thread: the key command being recorded

    rig_snapshot snap{};
};

// Clock.
uint64_t rt_now(rig_thread *t);
void rt_sleep(rig_thread *t, uint32_t ms);

// Hooks, called without the mutex.
void rt_notify(rig_thread *t, int severity, const char *key, const char *text);
void rt_fault(rig_thread *t, int kind, int code);
void rt_status_changed(rig_thread *t);

// The effective poll period.
int rt_poll_period(rig_thread *t);
// Reads the derived facts of the rig in use (after creation, a rig change or a reopen).
void rt_republish_derived(rig_thread *t);
void rt_log_rig_in_use(rig_thread *t, const char *reason);
// Whether a key-up is expected now + the poll period (and the limit not passed).
bool rt_keyup_expected(rig_thread *t, uint64_t now, int period, uint64_t *limit);
// Reads the radio's transmit state (rig_control_get_ptt: 0, or the failure), keeping when it
// answered and what.
int rt_read_ptt(rig_thread *t, bool *on);
// A poll read a key intent may cut short: arms the port's wake (false, nothing armed, when an
// intent already waits); the disarm says whether the read was cut.
bool rt_poll_read_arm(rig_thread *t);
bool rt_poll_read_disarm();

// Keying (rig_keying.cpp).
void rt_service_key(rig_thread *t, bool tx, uint64_t seq);
// A PTT read of the tick with the station not keyed.
void rt_supervise_transmit(rig_thread *t, bool ptt);
// Logs an unkey the thread writes on its own.
void rt_log_unkey(bool ok, const char *reason);
void rt_may_tx_sync(rig_thread *t, uint8_t value);
void rt_clear_stuck_notice(rig_thread *t);
void rt_clear_foreign(rig_thread *t);
// The key mark: takes a handed-over path (the mark's state read from the disk, its check due);
// lays or removes the mark when its state changes.
void rt_key_mark_take(rig_thread *t);
void rt_key_mark(rig_thread *t, bool on);
// The mark laid before the station makes the radio transmit (a key-up, or a control that
// transmits): true when it is on the disk, or when none is kept (no path, or nothing of the
// station's keys the radio). When it cannot be laid the operator is told once, with the cause and
// what to free, the hold is published, and the caller transmits nothing.
bool rt_key_mark_lay(rig_thread *t);
// While a mark could not be laid: lays and removes one every few seconds, and lifts the hold once
// that works.
void rt_key_mark_retry(rig_thread *t);
// Whether the station has any control of the radio's transmitter (a CAT key or a keying line): with
// none (no rig, or VOX) no mark is laid and nothing of a crash can be unkeyed.
bool rt_key_controlled(rig_thread *t);
// The first good transmit read after an open or a reopen: a transmission left on by the station's
// own key is unkeyed at once. True when it took the read (nothing more to judge at this poll).
// Both checks run in the watchdog's tick, after its rt_key_mark_take.
bool rt_key_mark_check(rig_thread *t, bool ptt);
// The same for a rig that cannot read its transmit state: the mark alone decides.
void rt_key_mark_check_unread(rig_thread *t);

// Requests, the power restore, meters and controls (rig_requests.cpp).
void rt_serve_request(rig_thread *t, const rig_request &req);
// The restore owed by a lowered power, served under request number seq (0: none).
void service_power_restore(rig_thread *t, uint64_t seq);
void service_meter_read(rig_thread *t, uint64_t seq);
// A meter turn at a keyed poll: true when it took the poll.
bool rt_meter_turn_poll(rig_thread *t);
// A meter turn still open is published as it stands.
void rt_meter_turn_close(rig_thread *t);
// One readable control per not-keyed poll while a refresh runs: true when it took the poll.
bool rt_controls_refresh_poll(rig_thread *t);
// Adds one result for the operator (text empty for success).
void rt_publish_result(rig_thread *t, const char *text);
// The retune the radio shows late, at a frequency read (real Hz).
void rt_retune_check_late(rig_thread *t, uint64_t real_hz);
// A station key pending or on, or a control transmitting.
bool rt_busy_transmitting(rig_thread *t);
// The settings procedure's facts.
bool rt_settings_busy(rig_thread *t);   // the procedure is part-way
bool rt_cat_read_only(rig_thread *t);   // the operator said never to this radio's setup

// The radio settings procedure (rig_settings_proc.cpp).
bool rt_settings_create(rig_thread *t);
void rt_settings_destroy(rig_thread *t);
// A rig was opened: fresh for a rig chosen or the thread's start, not for the same radio back.
void rt_settings_connect(rig_thread *t, bool fresh);
void rt_settings_step(rig_thread *t);
// The mode check after a connect: mode read (0 when not) for the procedure.
void rt_settings_mode_checked(rig_thread *t, uint32_t mode);

// The CAT profile's side of the thread (rig_profile_service.cpp).
bool rt_profile_running(rig_thread *t);    // running or waiting for a key
bool rt_profile_listening(rig_thread *t);  // its listening step is part-way
// One service pass: posts taken, one step run when the radio is free, the view published, the
// hook called.
void rt_profile_service(rig_thread *t);
// A rig change cancels a running profile and announces its end.
void rt_profile_rig_changed(rig_thread *t);
// Publishes the view when it changed (or when forced), then calls the hook with progress.
void prof_publish(rig_thread *t, bool force);
// The key service's recording for a key test: the record to fill for this key command (its trace
// armed), or null when the profile does not want it; each keyed-state read; the hand-over.
rig_profile_key_record *rt_profile_key_begin(rig_thread *t);
void prof_key_read(rig_thread *t, rig_profile_key_record *record, uint64_t key_command_ms, bool answered,
                   bool transmitting);
void rt_profile_key_end(rig_thread *t, rig_profile_key_record *record, bool keyed, bool sent, bool as_asked,
                        uint64_t key_command_ms);

// Control transmissions (rig_keying.cpp).
// Stops the control under watch on the radio: 1 when the radio still transmits after it.
int rt_ctl_unkey(rig_thread *t, const char *reason);
void rt_ctl_tx_end(rig_thread *t, const char *how, const char *text);
// At a not-keyed poll with a good PTT read: true when a control transmission took the poll.
bool rt_ctl_supervise(rig_thread *t, bool ptt);
// A control transmission that would not stop: ended "limit_failed", the radio held as the
// station's own stuck transmitter.
void rt_ctl_left_on(rig_thread *t);

// Polling (rig_poll.cpp).
bool rt_swr_read(rig_thread *t);  // false when the read failed (the tick ends)
bool rt_status_turn(rig_thread *t);  // true when it read anything
// Another rig: left-over status reads dropped, the split watch starts over and a two-dials notice
// still out is cleared.
void rt_split_forget(rig_thread *t);
void rt_mode_check(rig_thread *t);
void rt_firmware_read(rig_thread *t);

// Device loss, reconnect and rig change (rig_recovery.cpp).
void rt_note_io(rig_thread *t, bool good);
void rt_enter_device_lost(rig_thread *t);
void rt_try_reopen(rig_thread *t);
void rt_reconfigure(rig_thread *t);
// A hand-over left unserved at shutdown fails.
void rt_abandon_reconfigure(rig_thread *t);
