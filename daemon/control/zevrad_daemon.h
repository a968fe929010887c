// The daemon record: every part of the station hangs from it, and every command handler gets
// it. zevrad.cpp builds and releases it through its parts table; other subsystems use the
// getters of zevrad.h. Main thread builds it; owned by main.
//
// A part that is not made (its creation failed and the start goes on without it, or the station
// is set up without it) stays a null member; every user checks for null.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "daemon/audio/audio_thread.h"
#include "daemon/control/seats.h"
#include "daemon/control/zevrad_config.h"
#include "daemon/nets/nets.h"

struct control_plane;
struct event_loop;
struct station_manager;
struct timer_thread;
struct decoder_worker;
struct nets;
// Members whose types belong to their subsystems (the record only holds a pointer).
struct cluster_state;
struct audio_thread;
struct stream_pump;
struct audio_device_watch;
struct inet_worker;
struct mail_gateway;
struct release_check;
struct telemetry_state;
struct audio_health;
struct mac;
struct sendq;
struct emergency_rx;
struct receiver;
struct transmitter;
struct rig_thread;
struct gps_thread;
struct mc_link;
struct mc_chat;

constexpr int ZEVRAD_DECODER_WORKERS = 2;

struct zevrad_daemon {
    // The start configuration, brought up to date from the store (callsign, grid, audio). The
    // password fields are wiped once the verifiers are made: the verifiers live in the control
    // plane, the one place that checks and replaces them.
    zevrad_config config{};
    // Held while the running callsign and grid (config) change or are copied (zevrad_identity.h).
    std::mutex identity_lock;
    // Control server, command registry, password verifiers, accounts version.
    control_plane *control = nullptr;
    // Seat chat ring with its mutex, and the compose claims.
    seat_state seats;
    cluster_state *cluster = nullptr;
    // The net the station runs, follows or belongs to (loop thread; published copies for others).
    nets *net = nullptr;

    std::atomic<bool> running{false};
    bool run_entered = false;  // zevrad_run was called (so zevrad_stop has threads to stop)
    bool stopped = false;      // zevrad_stop has run
    size_t parts_made = 0;     // rows of the parts table whose create was tried (released backward)
    char stop_reason[32] = "";
    char start_failure[320] = "";  // what to do about a part that could not start, for the operator
    int64_t start_time_ms = 0;

    event_loop *loop = nullptr;
    station_manager *store = nullptr;
    timer_thread *timer = nullptr;
    decoder_worker *workers[ZEVRAD_DECODER_WORKERS] = {};
    int worker_count = 0;

    audio_thread *audio = nullptr;
    std::atomic<uint8_t> audio_swap{0};  // taken by the audio selection commands
    // The receiver's feed and the transmitter's playback calls that every audio thread is made
    // with: set by the receiver and transmitter parts, empty without them.
    audio_rx_ops audio_rx{};
    audio_tx_ops audio_tx{};
    stream_pump *pump = nullptr;
    audio_device_watch *device_watch = nullptr;
    inet_worker *inet = nullptr;
    mail_gateway *mail = nullptr;  // the mail-server link (internet worker jobs)
    release_check *release = nullptr;
    telemetry_state *telemetry = nullptr;
    audio_health *health = nullptr;
    mac *mac_h = nullptr;
    sendq *send_queue = nullptr;  // the send side's loop state (gatekeeper, handlers 13 and 15)
    emergency_rx *emergency = nullptr;
    receiver *rx = nullptr;
    transmitter *tx = nullptr;
    rig_thread *rig = nullptr;
    gps_thread *gps = nullptr;
    std::mutex gps_lock;  // held while gps is replaced or read from another thread than the control one
    mc_link *meshcore_link = nullptr;
    mc_chat *meshcore_chat = nullptr;
    // Held by the MeshCore commands and while the MeshCore part starts or stops: the control server
    // answers before the later parts have started, so a command may come during the start.
    std::mutex meshcore_lock;

    float snr = 0.0f;  // read by the status commands; nothing changes it
};

// A bare record for a control plane standing alone (tests, benchmarks): nothing but the control
// plane (not owned) and a ready seat state, so handlers may use the record as in the daemon.
// Null when out of memory; _destroy takes null.
zevrad_daemon *zevrad_record_bare_create(control_plane *cp);
void zevrad_record_bare_destroy(zevrad_daemon *d);
