// The daemon record itself, for the daemon core's own files (zevrad.cpp builds and releases it,
// zevrad_restore.cpp fills it from the station database, zevrad_glue.cpp reaches its parts).
// Other subsystems use the getters of zevrad_glue.h. Main thread builds it; owned by main.
//
// Parts of subsystems that are not in this build yet stay null members marked SEAM(name); the
// issue that builds the subsystem creates and releases its part at the marked places.
#pragma once

#include <atomic>
#include <cstdint>

#include "daemon/core/seats.h"
#include "daemon/core/zevrad.h"

struct control_plane;
struct event_loop;
struct station_manager;
struct platform_thread;
struct timer_thread;
struct decoder_worker;
// Subsystems not built yet (their types are theirs; the record only holds a null pointer).
struct cluster_state;
struct audio_thread;
struct stream_pump;
struct audio_device_watch;
struct inet_worker;
struct release_check;
struct telemetry_state;
struct audio_health;
struct mac;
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
    // Control server, command registry, password verifiers, accounts version.
    control_plane *control = nullptr;
    // Seat chat ring with its mutex, and the compose claims.
    seat_state seats;
    cluster_state *cluster = nullptr;  // SEAM(cluster)

    std::atomic<bool> running{false};
    bool run_entered = false;  // zevrad_run was called (so zevrad_stop has threads to stop)
    bool stopped = false;      // zevrad_stop has run
    char stop_reason[32] = "";
    int64_t start_time_ms = 0;

    event_loop *loop = nullptr;
    station_manager *store = nullptr;
    platform_thread *udp_thread = nullptr;
    timer_thread *timer = nullptr;
    decoder_worker *workers[ZEVRAD_DECODER_WORKERS] = {};
    int worker_count = 0;

    audio_thread *audio = nullptr;             // SEAM(audio-thread)
    std::atomic<uint8_t> audio_swap{0};        // taken by the audio selection commands
    stream_pump *pump = nullptr;               // SEAM(stream-pump)
    audio_device_watch *device_watch = nullptr;  // SEAM(audio-device-watch)
    inet_worker *inet = nullptr;               // SEAM(inet-worker)
    release_check *release = nullptr;          // SEAM(release-check)
    telemetry_state *telemetry = nullptr;      // SEAM(telemetry)
    audio_health *health = nullptr;            // SEAM(audio-health)
    mac *mac_h = nullptr;                      // SEAM(mac)
    emergency_rx *emergency = nullptr;         // SEAM(emergency-rx)
    receiver *rx = nullptr;                    // SEAM(receiver)
    transmitter *tx = nullptr;                 // SEAM(transmitter)
    rig_thread *rig = nullptr;                 // SEAM(rig-thread)
    gps_thread *gps = nullptr;                 // SEAM(gps)
    mc_link *meshcore_link = nullptr;          // SEAM(meshcore)
    mc_chat *meshcore_chat = nullptr;          // SEAM(meshcore)

    float snr = 0.0f;  // read by the status commands; nothing changes it
};

// A bare record for a control plane standing alone (tests, benchmarks): nothing but the control
// plane (not owned) and a ready seat state, so handlers may use the record as in the daemon.
// Null when out of memory; _destroy takes null.
zevrad_daemon *zevrad_record_bare_create(control_plane *cp);
void zevrad_record_bare_destroy(zevrad_daemon *d);

// The stored station state restored into the record at create (zevrad_restore.cpp). False only
// when a password verifier could not be made: the daemon must not run then.
bool zevrad_restore_state(zevrad_daemon *d);

// The environment variables that tune or trace the daemon, for the "test_hooks_active" line:
// writes "NAME=value NAME=value" (values cut at 40 characters, at most 1023 characters) into out
// and returns how many are set (also those that did not fit).
int zevrad_test_hooks_describe(char *out, size_t size);
