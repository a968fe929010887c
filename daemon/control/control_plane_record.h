// The control interface's record: the control server, the command registry, the three station
// password verifiers, the accounts version and the sign-in throttle, with the credential step
// that fills the verifiers. Handlers reach it from their daemon record through control_plane_of;
// daemon/core/control_plane.h makes, starts and stops it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/rate_limit.h"

struct auth_worker;
struct command_registry;
struct platform_thread;
struct station_manager;
struct udp_server;
struct zevrad_daemon;

struct control_plane_config {
    // The daemon record this plane belongs to; the record keeps the plane in its `control`. Null:
    // the plane makes a bare record of its own (control set, seat state ready) for its handlers.
    zevrad_daemon *daemon = nullptr;
    station_manager *store = nullptr;  // settings; may be null (nothing stored)
    const char *db_path = "";          // named in the scrub failure message
    uint16_t port = 8488;
    bool open_to_network = false;  // listen on every interface, not only on 127.0.0.1
    const char *cli_password = nullptr;  // --password, or null
};

// Limits on sign-ins, so that wrong passwords from anywhere can neither stall the station nor
// lock its operators out.
// Per source, its address (every port of it, loopback included: a local program cannot become
// many sources): 5 sign-ins in a window of 10 s (a person mistyping gets several tries).
constexpr int AUTH_THROTTLE_ENTRIES = 256;
constexpr int AUTH_THROTTLE_ATTEMPTS = 5;
constexpr int64_t AUTH_THROTTLE_WINDOW_MS = 10000;
// A source whose latest sign-in failed within this long is a failing source; a sign-in that
// succeeds clears it.
constexpr int64_t AUTH_FAILING_MS = 600000;
// All sources together: a token bucket. One check costs about 0.1 s of the verifier's thread, so
// 4 a second keep it at most about half busy; a burst of 32 lets a whole table of seats sign in
// at once after a restart. Failing sources draw only while more than AUTH_BUDGET_RESERVE tokens
// are left, so a flood of wrong passwords from many addresses leaves room for the others.
// Beyond it a sign-in gets the throttle answer and costs no hashing.
constexpr double AUTH_BUDGET_PER_SECOND = 4.0;
constexpr double AUTH_BUDGET_BURST = 32.0;
constexpr double AUTH_BUDGET_RESERVE = 8.0;
// Sign-ins waiting for the verifier at most: an accepted sign-in waits behind no more than about
// a second of checks. Failing sources leave the last AUTH_VERIFIER_RESERVE places to the others.
// More get the throttle answer.
constexpr int AUTH_VERIFIER_QUEUE = 8;
constexpr int AUTH_VERIFIER_RESERVE = 2;

// One entry of the sign-in throttle, keyed by its source (see throttle_key in cmd_session.cpp).
struct auth_throttle_entry {
    char addr[54];
    int64_t window_start;
    int attempts;
    int64_t failed_at;  // when its latest sign-in failed; 0 when that one succeeded (or none did)
    int64_t used_at;    // its latest sign-in; the least recently used entry goes to a new source
};

// The global sign-in budget; touched on the command thread only.
struct auth_budget {
    rate_limit limit{.per_second = AUTH_BUDGET_PER_SECOND, .burst = AUTH_BUDGET_BURST};
    double reserve = AUTH_BUDGET_RESERVE;
    rate_bucket bucket;  // full until the first sign-in
};

struct control_plane {
    zevrad_daemon *daemon = nullptr;      // handed to every handler
    zevrad_daemon *own_record = nullptr;  // the bare record made when none was given; freed with the plane
    station_manager *store = nullptr;
    std::string db_path;
    uint16_t port = 8488;
    bool open_to_network = false;
    udp_server *server = nullptr;
    command_registry *registry = nullptr;
    platform_thread *thread = nullptr;
    // Verifiers of the three tiers: base ("password"), "password_technician", "password_administrator".
    char password[128] = {};
    char password_technician[128] = {};
    char password_administrator[128] = {};
    bool password_from_cli = false;
    // Guards the three verifiers: set_password writes them on the command thread while the
    // sign-in verifier reads them.
    std::mutex credentials_mu;
    std::atomic<int> accounts_version{0};
    // Sign-in throttle: admitted on the command thread, results noted on the verifier's thread.
    std::mutex throttle_mu;
    auth_throttle_entry throttle[AUTH_THROTTLE_ENTRIES] = {};
    auth_budget budget;
    // Checks sign-in passwords off the command thread; runs while the server thread runs. Null:
    // sign-ins are checked on the command thread.
    auth_worker *verifier = nullptr;
    // The station clock's calls, installed by its part at start (zevrad_clock.cpp); null in a control
    // plane made without it, where set_station_time answers an error.
    // Returns true when accepted; fills old/new/step, flags, or an error text.
    bool (*station_clock_set)(int64_t unix_ms, int source, int64_t uncertainty_ms, int64_t *old_ms,
                              int64_t *new_ms, int64_t *step_ms, bool *os_clock_stepped,
                              bool *counts_as_internet, char *err, size_t err_size) = nullptr;
    void (*station_clock_note_confirmed)() = nullptr;
};

// The built-in station password when none is stored: ZEVRA_DEFAULT_PASSWORD, else the build's.
const char *control_default_password();

// The control_plane a daemon record holds; null for a null record or one without it.
control_plane *control_plane_of(zevrad_daemon *d);
udp_server *control_plane_server(control_plane *cp);

// The credential step alone (used by create): fills the three verifiers. False when a
// credential could not be hashed (the daemon must not run).
bool control_credentials_restore(control_plane *cp, const char *cli_password);

// A copy of the three verifiers taken under the credentials lock; any thread.
struct control_credentials {
    char password[128];
    char technician[128];
    char administrator[128];
    ~control_credentials();  // wiped
};
void control_credentials_copy(control_plane *cp, control_credentials *out);
