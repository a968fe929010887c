// The event loop's record, for the loop's own modules (and their tests) only; everyone else uses
// the functions of event_loop.h. Fields marked atomic are read by other threads; the rest belong
// to the loop thread, or are set by the daemon before the loop runs.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#include "daemon/loop/attention_file.h"
#include "daemon/loop/decode_order.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_cluster.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/mail_taken.h"
#include "daemon/loop/rx_route_state.h"

struct platform_mutex;
struct platform_signal;
struct rx_sessions;
struct sendq;
struct el_emergency;
struct mail_gateway;

constexpr int EL_RULE_MISS_KEYS = 8;

struct el_rule_miss_key {
    const char *table;  // the caller's constant texts; the entry is empty while table is null
    const char *state;
    const char *event;
    uint64_t last_ms;
    int32_t suppressed;
};

struct el_handler_slot {
    el_msg_handler fn;
    void *user;
};

struct event_loop {
    // identity
    char callsign[16];
    char grid[9];
    std::atomic<uint32_t> member_salt;

    // queues and pipeline counters
    mqueue *main_queue;
    mqueue *decoder_queue;
    std::atomic<uint64_t> posted, done;
    std::atomic<int32_t> bulk_inflight, rx_inflight, emerg_inflight;
    std::atomic<int32_t> distress_inflight;  // distress-lane decodes, on any clock
    std::atomic<bool> dispatching;
    std::atomic<uint64_t> tick_due_ms, ticks_posted, ticks_handled, audio_gate_ms;
    // Raised at each step of the pipeline towards idle (a message done, a tick handled, a decode
    // finished, audio delivered), so the sample clock's waits sleep until it moves.
    platform_signal *settle;
    std::atomic<uint64_t> frames_rx;
    std::atomic<uint64_t> decode_cpu_jobs, decode_cpu_us;

    // run state
    platform_mutex *state_mutex;
    std::atomic<bool> running, stop_requested;
    std::atomic<std::thread::id> loop_thread;  // set while event_loop_run runs
    uint64_t created_ms;
    uint64_t run_started_ms;
    std::atomic<uint64_t> processed;

    // handles (set by the daemon before the run)
    station_manager *station_manager_h;
    crypto_keyring *crypto_keyring_h;
    audio_processor *audio_processor_h;
    receiver *receiver_h;
    transmitter *transmitter_h;
    rig_thread *rig_h;
    mac *mac_h;
    emcomb *emerg_combine_h;

    // Here, not in the MAC's record: the send side and receive sessions, below the MAC, set it too.
    std::atomic<uint32_t> mac_state;

    // relay policy: 0 listen_only, 1 relay_off, 2 announce_only, 3 allow_bulk
    std::atomic<int32_t> relay_policy;
    int32_t relay_policy_stored, relay_policy_restore;

    // The transmit inhibit's published word (inhibit_word.h); its state lives in the air's record.
    std::atomic<uint32_t> inhibit_word;

    // hooks
    el_hook_fn housekeep_hook;
    void *housekeep_hook_user;
    el_tick_hook_fn tick_hook;
    void *tick_hook_user;

    // flags from the rig and audio state
    std::atomic<bool> audio_gone, radio_audio, vox_unsupported, key_audio;

    // operator settings
    std::atomic<bool> emergency_autorelay;

    // randomness
    uint32_t entropy_word;

    decode_order order;
    bool order_ok;

    // decision-table miss log
    el_rule_miss_key rule_miss_keys[EL_RULE_MISS_KEYS];
    int32_t rule_miss_cursor;

    // seams
    el_handler_slot handlers[LOOP_MSG_TYPE_COUNT];
    el_gatekeeper_fn gatekeeper;
    void *gatekeeper_user;
    el_transmitter_ops tx_ops;
    el_control_ops control_ops;
    el_tx_status_fn tx_status_fn;
    void *tx_status_ctx;
    bool fm_auto_from_rig;  // the FZevra choice may follow the rig (set with the rig thread)
    int64_t fm_auto_run_start_unix;  // the daemon's run start the stated frequency is judged by

    el_attention_state attention;
    // The records of the parts above the loop (event_loop_keep_record): made by their owners, freed
    // with the loop by the function each gave.
    std::atomic<void *> records[EL_RECORD_SLOTS];
    void (*record_destroy[EL_RECORD_SLOTS])(void *);

    // frames heard: lane chains, MAC routing and the tick (rx_route_state.h)
    el_rx_route rx;
    // receive sessions (daemon/rxsessions): attached and detached by their owner
    rx_sessions *sessions;
    // the send queue (daemon/sendqueue): set by its install, cleared by its uninstall
    sendq *send_side;
    // the distress channel (daemon/emergency): attached and detached by its owner
    el_emergency *emergency;
    // the mail-server link (daemon/inet), ticked here: set by the mail server part, cleared before it goes
    mail_gateway *mail;
    // the daemon's cluster (loop_cluster.h): its table installed by its start, emptied by its stop
    std::atomic<const el_cluster_ops *> cluster_ops;
    void *cluster_ctx;
    bool cluster_gateway;  // another live member is a ready mail gateway
    uint64_t cluster_gateway_checked_ms;
    el_taken_ring taken;  // TAKEN notices heard or sent (mail_taken.h)
};
