/*
 * Builds, starts and takes down the control server together with its command registry. Commands
 * arrive through on_command on the server's thread and go to the registry, whose handlers work on
 * the daemon record given at creation. Setup goes from the bare object through credentials and
 * server to the registry, and the thread starts only in control_plane_start. Teardown first joins
 * that thread, then releases what its commands were using.
 */
#include "daemon/core/control_plane.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/env_settings.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/control/auth_worker.h"
#include "daemon/core/cmd_session.h"
#include "daemon/core/command_registry.h"
#include "daemon/control/control_log.h"
#include "daemon/control/roles.h"
#include "daemon/control/udp_server.h"
#include "daemon/control/verifiers.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/stationdb/station_settings.h"

// ---- life cycle ----

static void on_command(const char *text, void *user) {
    control_plane *cp = static_cast<control_plane *>(user);
    // A command that comes while no registry is open is dropped without a reply.
    if (cp && text && cp->registry) command_registry_dispatch(cp->registry, text);
}

// Client audio (datagram type 16) is only noted in the log; nothing else is done with it.
static void on_data(uint8_t type, const uint8_t *, size_t len, void *user) {
    if (type != 16 || !user) return;
    ctl_log(CTL_DEBUG, CTL_CAT_GENERAL, "Received %zu bytes of audio from client", len);
}

// Nothing is opened here; the port and the network choice are only kept for
// control_plane_open_server. A daemon given in the config stays the caller's, while own_record is
// released by control_plane_destroy.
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
    // A second call while a server exists is refused, so the first one is not lost.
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
    // Cleared so that on_command sees no registry and control_plane_open_registry can build a new
    // one.
    cp->registry = nullptr;
}

control_plane *control_plane_create(const control_plane_config *config) {
    control_plane *cp = control_plane_new(config);
    // A null config ends here too, before cli_password is read from it below.
    if (!cp) return nullptr;
    // The steps run left to right and stop at the first failure; control_plane_destroy then gives
    // back what the earlier ones made.
    if (!control_credentials_restore(cp, config->cli_password) || !control_plane_open_server(cp) ||
        !control_plane_open_registry(cp)) {
        control_plane_destroy(cp);
        return nullptr;
    }
    return cp;
}

void control_plane_close_server(control_plane *cp) {
    if (!cp) return;
    // The server thread must be joined before the server it runs is destroyed.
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
    // Lets the rest write *why without testing for null.
    if (!why) why = &unused;
    *why = CONTROL_START_NO_THREAD;
    // A thread left from an earlier start also refuses, even one whose bind failed: its handle
    // stays set until control_plane_stop joins it.
    if (!cp || !cp->server || cp->thread) return false;
    // A verifier kept from a start that got no thread is used again. It is made before the server
    // thread, so the first sign-in already finds it.
    if (!cp->verifier) {
        cp->verifier = auth_worker_create(cmd_auth_verify_job, cp->daemon, AUTH_VERIFIER_QUEUE);
        // Without it sign-ins are checked on the command thread: slower under a flood, still correct.
        if (!cp->verifier) ctl_log(CTL_WARN, CTL_CAT_GENERAL, "The sign-in verifier thread could not start");
    }
    cp->thread = platform_thread_create(server_thread, cp->server);
    if (!cp->thread) return false;
    // The answer is 1 for listening and 0 when the 2000 ms pass without word; anything else counts
    // as a failed bind.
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
    // The server is told to stop before the join, which would otherwise wait on a loop that is
    // still running.
    udp_server_stop(cp->server);
    if (cp->thread) {
        platform_thread_join(cp->thread);
        // With the handle cleared, control_plane_start can run again on the same server.
        cp->thread = nullptr;
    }
    // No command runs now, so nothing posts: sign-ins still waiting are dropped unanswered.
    auth_worker_destroy(cp->verifier);
    cp->verifier = nullptr;
}

void control_plane_destroy(control_plane *cp) {
    if (!cp) return;
    // Joins the server thread first, since a command still running would use the registry and the
    // record released below.
    control_plane_stop(cp);
    auth_worker_destroy(cp->verifier);
    cp->verifier = nullptr;
    command_registry_destroy(cp->registry);
    udp_server_destroy(cp->server);
    // Comes after the registry and the server, because the registry was created on this record
    // when the control plane stands alone.
    zevrad_record_bare_destroy(cp->own_record);
    std::memset(cp->password, 0, sizeof cp->password);
    std::memset(cp->password_technician, 0, sizeof cp->password_technician);
    std::memset(cp->password_administrator, 0, sizeof cp->password_administrator);
    delete cp;
}
