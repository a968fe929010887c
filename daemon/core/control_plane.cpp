#include "daemon/core/control_plane.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/env_settings.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/core/auth_worker.h"
#include "daemon/core/cmd_session.h"
#include "daemon/core/command_registry.h"
#include "daemon/control/control_log.h"
#include "daemon/core/roles.h"
#include "daemon/control/udp_server.h"
#include "daemon/core/verifiers.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/stationdb/station_settings.h"

const char *control_default_password() { return env_default_password(); }

// ---- daemon record -> control plane ----

control_plane *control_plane_of(zevrad_daemon *d) { return d ? d->control : nullptr; }

udp_server *control_plane_server(control_plane *cp) { return cp ? cp->server : nullptr; }

// ---- credentials ----

control_credentials::~control_credentials() {
    std::memset(password, 0, sizeof password);
    std::memset(technician, 0, sizeof technician);
    std::memset(administrator, 0, sizeof administrator);
}

void control_credentials_copy(control_plane *cp, control_credentials *out) {
    std::lock_guard<std::mutex> g(cp->credentials_mu);
    std::memcpy(out->password, cp->password, sizeof out->password);
    std::memcpy(out->technician, cp->password_technician, sizeof out->technician);
    std::memcpy(out->administrator, cp->password_administrator, sizeof out->administrator);
}

// Copies a verifier text; one too long for the slot is malformed anyway and is left empty.
static void copy_verifier(char *dst, size_t size, const char *src) {
    const size_t n = std::strlen(src);
    if (n >= size) {
        dst[0] = '\0';
        return;
    }
    std::memcpy(dst, src, n + 1);
}

static bool stored(station_manager *sm, const char *key, char *buf, size_t size) {
    buf[0] = '\0';
    return sm && station_manager_setting_get(sm, key, buf, size);
}

bool control_credentials_restore(control_plane *cp, const char *cli_password) {
    station_manager *sm = cp->store;
    zevrad_daemon *d = cp->daemon;
    bool scrub = false;
    char value[256];

    if (cli_password && cli_password[0]) {
        if (stored(sm, "password", value, sizeof value) && value[0] && !auth_hash_is_encoded(value))
            scrub = true;
        std::memset(value, 0, sizeof value);
        if (!auth_hash_make(cli_password, cp->password, sizeof cp->password)) {
            ctl_log(CTL_ERROR, CTL_CAT_GENERAL,
                    "Could not hash the --password value (crypto backend unavailable); refusing to run with "
                    "an unusable "
                    "credential");
            return false;
        }
        if (sm) {
            station_manager_setting_set(sm, "password", cp->password);
            station_manager_setting_set(sm, "cluster.set_ts.password", "");
        }
        cp->password_from_cli = true;
        ctl_log(CTL_INFO, CTL_CAT_GENERAL,
                "Password from CLI (overrides persisted; a clustered station re-converges on the synced "
                "password at the "
                "next pull)");
    } else if (stored(sm, "password", value, sizeof value) && value[0]) {
        const int m = accounts_migrate_tier_password_ex(d, "password", value, sizeof value);
        if (m < 0) {
            std::memset(value, 0, sizeof value);
            ctl_log(CTL_ERROR, CTL_CAT_GENERAL,
                    "Could not hash the stored '%s' (crypto backend unavailable); refusing to run with an "
                    "unusable credential",
                    "password");
            return false;
        }
        if (m == 1) scrub = true;
        copy_verifier(cp->password, sizeof cp->password, value);
        std::memset(value, 0, sizeof value);
        ctl_log(CTL_INFO, CTL_CAT_GENERAL, "Loaded persisted password (verifier)");
    } else {
        if (!auth_hash_make(control_default_password(), cp->password, sizeof cp->password)) {
            ctl_log(CTL_ERROR, CTL_CAT_GENERAL,
                    "Could not hash the default password (crypto backend unavailable); refusing to run with "
                    "an unusable "
                    "credential");
            return false;
        }
        if (sm) station_manager_setting_set(sm, "password", cp->password);
        ctl_log(CTL_INFO, CTL_CAT_GENERAL,
                "No stored station password found: the built-in default station password is in use. Set your "
                "own with "
                "--password or the \"set_password\" command.");
    }

    static const char *const tier_keys[] = {"password_technician", "password_administrator"};
    char *tier_slots[] = {cp->password_technician, cp->password_administrator};
    for (int i = 0; i < 2; i++) {
        if (!stored(sm, tier_keys[i], value, sizeof value)) continue;
        const int m = accounts_migrate_tier_password_ex(d, tier_keys[i], value, sizeof value);
        if (m < 0) {
            std::memset(value, 0, sizeof value);
            ctl_log(CTL_ERROR, CTL_CAT_GENERAL,
                    "Could not hash the stored '%s' (crypto backend unavailable); refusing to run with an "
                    "unusable credential",
                    tier_keys[i]);
            return false;
        }
        if (m == 1) scrub = true;
        // A value that is neither empty nor a verifier cannot be here after migration.
        copy_verifier(tier_slots[i], sizeof cp->password, value);
        std::memset(value, 0, sizeof value);
    }

    if (scrub) {
        if (station_manager_scrub(sm)) {
            ctl_log(CTL_INFO, CTL_CAT_GENERAL, "Scrubbed the store after migrating plaintext credentials");
        } else {
            ctl_log(CTL_ERROR, CTL_CAT_GENERAL,
                    "Could not scrub the station store after migrating a plaintext credential — the old "
                    "password may remain "
                    "recoverable from %s; back up and recreate the database to be certain",
                    cp->db_path.c_str());
        }
    }
    if (cp->password_technician[0] && !cp->password_administrator[0]) {
        ctl_log(CTL_WARN, CTL_CAT_GENERAL,
                "technician password has no effect until an administrator password is set (role separation "
                "is off)");
    }
    const bool sep = cp->password_administrator[0] != '\0';
    ctl_log(CTL_INFO, CTL_CAT_GENERAL, "Role separation: %s (administrator password %s)", sep ? "ON" : "OFF",
            sep ? "set" : "unset");
    return true;
}

// ---- life cycle ----

static void on_command(const char *text, void *user) {
    control_plane *cp = static_cast<control_plane *>(user);
    if (cp && text && cp->registry) command_registry_dispatch(cp->registry, text);
}

// Client audio (datagram type 16) is only noted; nothing plays it yet.
static void on_data(uint8_t type, const uint8_t *, size_t len, void *user) {
    if (type != 16 || !user) return;
    ctl_log(CTL_DEBUG, CTL_CAT_GENERAL, "Received %zu bytes of audio from client", len);
}

control_plane *control_plane_new(const control_plane_config *config) {
    if (!config) return nullptr;
    control_plane *cp = new (std::nothrow) control_plane();
    if (!cp) return nullptr;
    cp->store = config->store;
    cp->db_path = config->db_path ? config->db_path : "";
    cp->port = config->port;
    cp->open_to_network = config->open_to_network;
    if (config->daemon) {
        cp->daemon = config->daemon;
    } else {
        // Standing alone (tests, benchmarks): a bare record of its own, so handlers get a real one.
        cp->own_record = zevrad_record_bare_create(cp);
        if (!cp->own_record) {
            delete cp;
            return nullptr;
        }
        cp->daemon = cp->own_record;
    }
    return cp;
}

bool control_plane_open_server(control_plane *cp) {
    if (!cp || cp->server) return false;
    udp_server_config sc;
    sc.port = cp->port;
    sc.open_to_network = cp->open_to_network;
    sc.command_cb = on_command;
    sc.data_cb = on_data;
    sc.user = cp;
    cp->server = udp_server_create(&sc);
    return cp->server != nullptr;
}

bool control_plane_open_registry(control_plane *cp) {
    if (!cp || cp->registry) return false;
    cp->registry = command_registry_create(cp->daemon);
    return cp->registry != nullptr;
}

void control_plane_close_registry(control_plane *cp) {
    if (!cp) return;
    command_registry_destroy(cp->registry);
    cp->registry = nullptr;
}

control_plane *control_plane_create(const control_plane_config *config) {
    control_plane *cp = control_plane_new(config);
    if (!cp) return nullptr;
    if (!control_credentials_restore(cp, config->cli_password) || !control_plane_open_server(cp) ||
        !control_plane_open_registry(cp)) {
        control_plane_destroy(cp);
        return nullptr;
    }
    return cp;
}

void control_plane_close_server(control_plane *cp) {
    if (!cp) return;
    control_plane_stop(cp);
    udp_server_destroy(cp->server);
    cp->server = nullptr;
}

namespace {

constexpr int kStartWaitMs = 2000;

void server_thread(void *arg) {
    log_write(LOG_INFO, LOG_CAT_GENERAL, "UDP server thread started");
    udp_server_run(static_cast<udp_server *>(arg));
    log_write(LOG_INFO, LOG_CAT_GENERAL, "UDP server thread stopped");
}

}  // namespace

bool control_plane_start(control_plane *cp, control_start *why) {
    control_start unused;
    if (!why) why = &unused;
    *why = CONTROL_START_NO_THREAD;
    if (!cp || !cp->server || cp->thread) return false;
    if (!cp->verifier) {
        cp->verifier = auth_worker_create(cmd_auth_verify_job, cp->daemon, AUTH_VERIFIER_QUEUE);
        // Without it sign-ins are checked on the command thread: slower under a flood, still correct.
        if (!cp->verifier) ctl_log(CTL_WARN, CTL_CAT_GENERAL, "The sign-in verifier thread could not start");
    }
    cp->thread = platform_thread_create(server_thread, cp->server);
    if (!cp->thread) return false;
    const int state = udp_server_wait_started(cp->server, kStartWaitMs);
    if (state == 1) {
        *why = CONTROL_START_LISTENING;
        return true;
    }
    *why = state == 0 ? CONTROL_START_NO_WORD : CONTROL_START_BIND_FAILED;
    const log_kv kv[] = {log_kv_str("why", state == 0 ? "no_word_in_time" : "bind_failed"),
                         log_kv_i32("port", cp->port),
                         log_kv_i32("waited_ms", state == 0 ? kStartWaitMs : 0)};
    log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "udp_server_not_listening", kv, 3);
    return false;
}

void control_plane_stop(control_plane *cp) {
    if (!cp || !cp->server) return;
    udp_server_stop(cp->server);
    if (cp->thread) {
        platform_thread_join(cp->thread);
        cp->thread = nullptr;
    }
    // No command runs now, so nothing posts: sign-ins still waiting are dropped unanswered.
    auth_worker_destroy(cp->verifier);
    cp->verifier = nullptr;
}

void control_plane_destroy(control_plane *cp) {
    if (!cp) return;
    control_plane_stop(cp);
    auth_worker_destroy(cp->verifier);
    cp->verifier = nullptr;
    command_registry_destroy(cp->registry);
    udp_server_destroy(cp->server);
    zevrad_record_bare_destroy(cp->own_record);
    std::memset(cp->password, 0, sizeof cp->password);
    std::memset(cp->password_technician, 0, sizeof cp->password_technician);
    std::memset(cp->password_administrator, 0, sizeof cp->password_administrator);
    delete cp;
}
