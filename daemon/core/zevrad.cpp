// The daemon record: its parts are the rows of one table in creation order (ZEVRAD_PARTS below).
// zevrad_create walks it forward making each part, zevrad_run walks it forward starting the
// parts' threads, zevrad_stop walks it backward stopping them and zevrad_destroy walks it backward
// releasing them. A row leaves out the steps its part does not have.
#include "daemon/air/beacons.h"
#include "daemon/cluster/cluster.h"
#include "daemon/core/zevrad.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "daemon/air/tx_inhibit.h"
#include "common/env_settings.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/core/cmd_mail.h"
#include "daemon/core/cmd_messages.h"
#include "daemon/core/control_plane.h"
#include "daemon/core/health_inputs.h"
#include "daemon/core/run_log.h"
#include "daemon/control/station_streams.h"
#include "daemon/control/udp_server.h"
#include "daemon/core/daemon_log_publish.h"
#include "daemon/core/zevrad_clock.h"
#include "daemon/core/zevrad_hooks.h"
#include "daemon/control/zevrad_identity.h"
#include "daemon/core/zevrad_outer.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/core/zevrad_rig.h"
#include "daemon/core/zevrad_transmitter.h"
#include "daemon/mac/mac_entry.h"
#include "daemon/receiver/emergency_rx.h"
#include "daemon/emergency/el_sos_beacon.h"
#include "daemon/emergency/emergency_wiring.h"
#include "daemon/audio/audio_device.h"
#include "daemon/audio/audio_analysis.h"
#include "daemon/audio/audio_health.h"
#include "daemon/core/cmd_captures.h"
#include "daemon/audio/audio_thread.h"
#include "daemon/audio/stream_pump.h"
#include "daemon/audio/null_audio.h"
#include "daemon/calibration/wwv_check.h"
#include "daemon/setup/zevrad_audio.h"
#include "daemon/setup/audio_channel.h"
#include "daemon/setup/audio_device_watch.h"
#include "daemon/setup/cmd_audio_internal.h"
#include "daemon/setup/cmd_rig_updates.h"
#include "daemon/setup/audio_expect.h"
#include "daemon/setup/audio_hw_levels.h"
#include "daemon/calibration/wwv_tap.h"
#include "daemon/frames/burst_table.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/payload_mail.h"
#include "daemon/loop/decoder_worker.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/lent_tables.h"
#include "daemon/nets/net_owner.h"
#include "daemon/nets/net_report.h"
#include "daemon/nets/nets_wiring.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/loop/loop_tick.h"
#include "daemon/air/air_record.h"
#include "daemon/air/recent_deliveries.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/net_ops.h"
#include "daemon/nets/net_seat.h"
#include "daemon/loop/timer_thread.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/rules/fm_ceiling.h"
#include "daemon/tx/tx_fzevra.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/mac/mac_deliver.h"
#include "daemon/mac/rx_finalize.h"
#include "daemon/rxsessions/rx_overhear.h"
#include "daemon/sendqueue/loop_world.h"
#include "daemon/sendqueue/mail_control.h"
#include "daemon/sendqueue/inet_proxy.h"
#include "daemon/relay/relay_exec.h"
#include "daemon/relay/relay_seek.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/receiver/receiver.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/own_lines.h"
#include "daemon/inet/fetcher.h"
#include "daemon/inet/inet_query.h"
#include "daemon/inet/inet_source.h"
#include "daemon/inet/inet_worker.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/release/release_check.h"
#include "daemon/release/telemetry.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/stationdb/stations.h"
#include "daemon/mac/mac_route.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/nets/nets.h"

namespace {

constexpr uint32_t kMainQueue = 256;
constexpr uint32_t kDecoderQueue = 128;
constexpr uint32_t kTickMs = 100;
constexpr int kStationAgeLimitS = 3600;

const char *db_path_of(const zevrad_config *c) { return c->db_path[0] ? c->db_path : "zevra.db"; }

void info(const char *text) { log_write(LOG_INFO, LOG_CAT_GENERAL, "%s", text); }

udp_server *server_of(zevrad_daemon *d) { return d->control ? d->control->server : nullptr; }

// ---- event loop ----

bool loop_create(zevrad_daemon *d) {
    event_loop_config lc{d->config.callsign, d->config.grid, kMainQueue, kDecoderQueue};
    d->loop = event_loop_create(&lc);
    if (!d->loop) return false;
    el_lend_tables(true);
    mac_handlers_install(d->loop);
    air_handlers_install(d->loop);
    if (!calibration_attach(d->loop) || !nets_handlers_install(d->loop)) return false;
    // The station listens first, then beacons until it has heard a peer.
    air_start_convergence(d->loop, platform_time_ms());
    return true;
}

void loop_halt(zevrad_daemon *d) { event_loop_shutdown(d->loop); }

void loop_destroy(zevrad_daemon *d) {
    event_loop_destroy(d->loop);
    d->loop = nullptr;
    el_lend_tables(false);
}

// ---- station database ----

bool store_create(zevrad_daemon *d) {
    d->store = station_manager_create(db_path_of(&d->config), kStationAgeLimitS);
    if (!d->store) return false;
    event_loop_set_station_manager(d->loop, d->store);
    return true;
}

void store_destroy(zevrad_daemon *d) {
    if (!d->store) return;
    event_loop_set_station_manager(d->loop, nullptr);
    station_manager_destroy(d->store);
    d->store = nullptr;
}

// ---- encryption: the daemon runs without a keyring, so nothing it sends on the air is sealed ----

bool keyring_create(zevrad_daemon *) {
    const log_kv kv[] = {log_kv_str("why", "encryption is not available in this build")};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "crypto_keyring_off", kv, 1);
    return true;
}

// ---- control plane: verifiers and accounts first, its server and registry in their rows ----

bool control_create(zevrad_daemon *d) {
    const zevrad_config &c = d->config;
    control_plane_config cc;
    cc.daemon = d;
    cc.store = d->store;
    cc.db_path = db_path_of(&c);
    cc.port = static_cast<uint16_t>(c.udp_port);
    cc.open_to_network = c.control_lan;
    d->control = control_plane_new(&cc);
    return d->control != nullptr;
}

void control_destroy(zevrad_daemon *d) {
    control_plane_destroy(d->control);  // the verifiers are wiped with it
    d->control = nullptr;
}

bool state_create(zevrad_daemon *d) { return zevrad_restore_state(d); }

// Rows an earlier run left half-sent go back to draft; a failure is logged and the start goes on.
bool outbox_recovery_create(zevrad_daemon *d) {
    station_manager_outbox_recover_at_start(d->store);
    return true;
}

// ---- MAC: the medium-access object, the operator's presence and the MAC's answers to the loop ----

bool mac_part_create(zevrad_daemon *d) {
    d->mac_h = mac_create();
    if (!d->mac_h) return false;
    // Present unless the stored setting says otherwise (empty or "1" mean present, absent too).
    char stored[8] = "";
    const bool known = station_manager_setting_get(d->store, "operator_present", stored, sizeof stored);
    mac_set_operator_present(d->mac_h, !known || stored[0] == '\0' || std::strcmp(stored, "1") == 0);
    event_loop_set_mac(d->loop, d->mac_h);
    return mac_attach(d->loop);
}

void mac_part_destroy(zevrad_daemon *d) {
    if (!d->mac_h) return;
    mac_detach(d->loop);
    event_loop_set_mac(d->loop, nullptr);
    mac_destroy(d->mac_h);
    d->mac_h = nullptr;
}

// The receive sessions.
bool rx_part_create(zevrad_daemon *d) {
    return rx_sessions_attach(d->loop);
}

void rx_part_destroy(zevrad_daemon *d) {
    rx_sessions_detach(d->loop);
}

// ---- send queue ----

bool send_queue_create(zevrad_daemon *d) {
    d->send_queue = sendq_create(d->loop);
    if (!d->send_queue) return false;
    sendq_install(d->send_queue);
    return true;
}

void send_queue_destroy(zevrad_daemon *d) {
    if (!d->send_queue) return;
    sendq_uninstall(d->send_queue);
    sendq_destroy(d->send_queue);
    d->send_queue = nullptr;
}

// ---- relay engine ----

bool relay_part_create(zevrad_daemon *d) {
    relay_send_side_install(d->send_queue);
    return true;
}

void relay_part_destroy(zevrad_daemon *d) { relay_send_side_uninstall(d->send_queue); }

// ---- distress channel ----

// Installed on the loop and the send side, then given the stored own incident and call.
bool emergency_part_create(zevrad_daemon *d) {
    if (!emergency_install(d->loop)) return false;
    zevrad_restore_emergency(d);
    return true;
}

void emergency_part_destroy(zevrad_daemon *d) { emergency_remove(d->loop); }

bool emergency_receiver_create(zevrad_daemon *d) {
    d->emergency = emergency_rx_create(12000.0f);
    return d->emergency != nullptr;
}

void emergency_receiver_destroy(zevrad_daemon *d) {
    emergency_rx_destroy(d->emergency);
    d->emergency = nullptr;
}

// ---- control server ----

void publish_to_clients(void *ctx, const char *stream, const char *json) {
    udp_server_publish(static_cast<udp_server *>(ctx), stream, json);
}

void notify_clients(void *ctx, int severity, const char *code, const char *text) {
    // Disposition 0: advisory.
    udp_server_publish_notification(static_cast<udp_server *>(ctx), 0, severity, code, text);
}

void blocking_to_clients(void *ctx, bool raise, const char *code, const char *text) {
    if (raise)
        udp_server_blocking_raise(static_cast<udp_server *>(ctx), code, text);
    else
        udp_server_blocking_clear(static_cast<udp_server *>(ctx), code, text);
}

void publish_message_to_clients(void *ctx, int64_t id, const char *sender, const char *dst, int kind,
                                bool is_emergency, int tick, int64_t arrived_ms, int64_t written_ms,
                                const uint8_t *body, size_t len) {
    udp_server_publish_data_rx_tick(static_cast<udp_server *>(ctx), id, sender, dst, 0.0f, kind, is_emergency,
                                    tick, arrived_ms, written_ms, body, len);
}

void publish_station_to_clients(void *ctx, const station_record *record) {
    stations_stream_publish(static_cast<udp_server *>(ctx), record);
}

void publish_tx_status_to_clients(void *ctx, uint64_t tx_id, const char *state, const char *error) {
    udp_server_publish_tx_status(static_cast<udp_server *>(ctx), tx_id, state, error);
}

bool server_create(zevrad_daemon *d) {
    if (!control_plane_open_server(d->control)) return false;
    const el_control_ops ops{.ctx = server_of(d),
                             .publish = publish_to_clients,
                             .notify = notify_clients,
                             .blocking = blocking_to_clients,
                             .publish_message = publish_message_to_clients,
                             .publish_station = publish_station_to_clients};
    event_loop_set_control_ops(d->loop, &ops);
    event_loop_set_tx_status_publisher(d->loop, publish_tx_status_to_clients, server_of(d));
    return true;
}

// A daemon no client can reach is no use: a port that cannot be bound ends the start, with what
// to do. A server thread slow to say it listens is only logged.
bool server_start(zevrad_daemon *d) {
    info("Starting UDP server thread...");
    control_start why = CONTROL_START_NO_THREAD;
    control_plane_start(d->control, &why);
    if (why == CONTROL_START_BIND_FAILED) {
        const int err = udp_server_bind_errno(server_of(d));
        const int port = d->config.udp_port;
        if (err == EADDRINUSE)
            std::snprintf(d->start_failure, sizeof d->start_failure,
                          "The control port %d is already in use (another zevrad or program holds it): start "
                          "zevrad with another port (--port N).",
                          port);
        else
            std::snprintf(
                d->start_failure, sizeof d->start_failure,
                "The control port %d cannot be opened (%s): start zevrad with another port (--port N).", port,
                std::strerror(err ? err : EINVAL));
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "%s", d->start_failure);
    }
    return why != CONTROL_START_NO_THREAD && why != CONTROL_START_BIND_FAILED;
}

void server_halt(zevrad_daemon *d) { udp_server_stop(server_of(d)); }

void server_stop(zevrad_daemon *d) { control_plane_stop(d->control); }

void server_destroy(zevrad_daemon *d) {
    event_loop_set_control_ops(d->loop, nullptr);
    event_loop_set_tx_status_publisher(d->loop, nullptr, nullptr);
    control_plane_close_server(d->control);
}

// ---- the own station's row and the callsign notices ----

bool own_station_create(zevrad_daemon *d) {
    if (!callsign_is_placeholder(d->config.callsign))
        station_manager_ensure_own(d->store, d->config.callsign, d->config.grid);
    // The station's own chat lines on the "messages" stream, as they are recorded and move on.
    station_manager_set_own_line_notify(d->store, cmd_messages_own_line_notify, d);
    return true;
}

void own_station_destroy(zevrad_daemon *d) { station_manager_set_own_line_notify(d->store, nullptr, nullptr); }

// The notices go to clients; the console says it too, with the option that mends it, while no
// client is built to show them.
bool callsign_notice_create(zevrad_daemon *d) {
    if (callsign_is_placeholder(d->config.callsign))
        log_write(LOG_WARN, LOG_CAT_GENERAL,
                  "No callsign is set: this station will not transmit or send beacons. Start zevrad with "
                  "--callsign and your own callsign, for example --callsign AB1CD (it is saved for later "
                  "starts).");
    if (!d->config.transmit_at_start)
        info("The station starts listen-only: start zevrad with --transmit-at-start to let it transmit.");
    if (callsign_is_placeholder(d->config.callsign)) {
        udp_server_blocking_raise(
            server_of(d), "callsign_missing",
            "No callsign is set. The station will not transmit or send beacons until you set "
            "one in Settings.");
    } else if (!callsign_is_valid(d->config.callsign)) {
        udp_server_blocking_raise(
            server_of(d), "callsign_invalid",
            "The callsign in Settings is not valid. The station will not transmit or send "
            "beacons until you fix it.");
    }
    return true;
}

// ---- live audio streams ----

bool stream_pump_part_create(zevrad_daemon *d) {
    const stream_publish_ops ops{
        .ctx = server_of(d),
        .has_subscribers = [](void *ctx, const char *stream) {
            return udp_server_has_subscribers(static_cast<udp_server *>(ctx), stream);
        },
        .publish = [](void *ctx, const char *stream, const char *json) {
            udp_server_publish(static_cast<udp_server *>(ctx), stream, json);
        }};
    d->pump = server_of(d) ? stream_pump_create(&ops, 12000) : nullptr;
    if (!d->pump)
        log_write(LOG_WARN, LOG_CAT_GENERAL,
                  "stream_pump_create failed; audio_rx/audio_tx/spectrum streams will be unavailable this session");
    return true;
}

void stream_pump_part_destroy(zevrad_daemon *d) {
    stream_pump_destroy(d->pump);
    d->pump = nullptr;
}

// ---- log records published on the "log" stream ----

bool log_publish_create(zevrad_daemon *d) {
    daemon_log_publish_set_server(server_of(d));
    log_add_publish_sink(daemon_log_publish_cb);
    log_set_level(LOG_SINK_PUBLISH, LOG_INFO);
    log_sink_enable(LOG_SINK_PUBLISH, true);
    return true;
}

void log_publish_destroy(zevrad_daemon *) {
    log_sink_enable(LOG_SINK_PUBLISH, false);
    log_clear_publish_sinks();
    daemon_log_publish_set_server(nullptr);
}

// ---- commands ----

// The registry with every command file; the mail commands lend their submit to the files below.
bool registry_create(zevrad_daemon *d) {
    if (!control_plane_open_registry(d->control)) return false;
    return control_mail_install(&CMD_MAIL_OPS);
}

void registry_destroy(zevrad_daemon *d) {
    control_mail_install(nullptr);
    control_plane_close_registry(d->control);
}

// ---- internet worker and mail server ----

bool inet_create(zevrad_daemon *d) {
    fetcher_global_init();
    d->inet = inet_worker_create();
    if (!d->inet) log_write(LOG_WARN, LOG_CAT_GENERAL, "The internet worker did not start: no internet features.");
    inet_source_set_refresh_hook(
        [](void *user, const char *source_id, const char *params, int status, int64_t fetched_ms, const char *payload,
           const char *error) {
            daemon_source_refreshed_cb(static_cast<udp_server *>(user), source_id, params, status, fetched_ms, payload,
                                       error);
        },
        zevrad_get_udp_server(d));
    inet_query_set_changed_hook(
        [](void *user, int64_t id) {
            daemon_query_changed_cb(static_cast<zevrad_daemon *>(user), id);
            sendq_inet_proxy_on_query_changed(id);
        },
        d);
    return true;
}

// The stored queries are scheduled once the daemon runs.
bool inet_start(zevrad_daemon *d) {
    if (d->inet) sendq_inet_proxy_bind(d->loop, d->inet);
    inet_query_bootstrap(d->store, d->inet);
    return true;
}

// The mail row's stop has usually ended the thread already; a second stop does nothing.
void inet_stop(zevrad_daemon *d) { inet_worker_stop(d->inet); }

void inet_destroy(zevrad_daemon *d) {
    sendq_inet_proxy_bind(nullptr, nullptr);
    inet_worker_destroy(d->inet);
    d->inet = nullptr;
    inet_source_set_refresh_hook(nullptr, nullptr);
    inet_query_set_changed_hook(nullptr, nullptr);
    fetcher_global_cleanup();
}

const mailgw_sink kMailSink = {
    .publish =
        [](void *ctx, const char *stream, const char *json) {
            udp_server *s = zevrad_get_udp_server(static_cast<zevrad_daemon *>(ctx));
            if (s) udp_server_publish(s, stream, json);
        },
    .notify =
        [](void *ctx, const char *code, const char *text) {
            udp_server *s = zevrad_get_udp_server(static_cast<zevrad_daemon *>(ctx));
            if (s) udp_server_publish_notification(s, 0, 0, code, text);
        },
    // Mail from the mail server is announced as arrived by internet; a net report among it ends
    // the owner's wait for it, as one heard on the air.
    .fetched =
        [](void *ctx, const payload_mail_record *mail, const char *sender, const char *addressee,
           int64_t id) {
            event_loop *loop = static_cast<zevrad_daemon *>(ctx)->loop;
            mac_mail_publish_event(loop, mail, sender, addressee, id, "inet");
            const bool has_subject = (mail->flags & MAIL_F_SUBJECT) && mail->subject;
            if (loop && sender[0] &&
                net_report_subject(has_subject ? mail->subject : "", has_subject ? mail->subject_len : 0))
                net_post_report_sender(loop, sender);
        },
};

bool mail_create(zevrad_daemon *d) {
    d->mail = mailgw_create(
        d->store, d->inet,
        [](void *ctx) -> const char * {
            // A copy per asking thread: the callsign may change while the text is in use.
            thread_local zevrad_identity id;
            id = zevrad_identity_get(static_cast<zevrad_daemon *>(ctx));
            return id.callsign;
        },
        &kMailSink, d);
    if (!d->mail) return false;
    mailgw_init(d->mail);
    event_loop_set_mail(d->loop, d->mail);  // the periodic and pre-beacon checks run in its tick
    sendq_register_wait_load(d->loop);      // a wait for a gateway to register through goes on
    return true;
}

// The worker ends with the run, so no mail job runs on a link that is going away. It stops but stays until the "internet worker" row goes: the mail link, the cluster and
// commands still hold it, and their posts are refused from now on.
void mail_stop(zevrad_daemon *d) { inet_worker_stop(d->inet); }

void mail_destroy(zevrad_daemon *d) {
    mail_stop(d);  // when the run never started
    event_loop_set_mail(d->loop, nullptr);
    mailgw_destroy(d->mail);
    d->mail = nullptr;
}

// ---- seat chat ----

// The daemon runs on without a cluster when its record cannot be made.
bool cluster_part_create(zevrad_daemon *d) {
    d->cluster = cluster_create(d);
    return true;
}
bool cluster_part_start(zevrad_daemon *d) {
    cluster_start(d);
    return true;
}
void cluster_part_destroy(zevrad_daemon *d) {
    cluster_destroy(d->cluster);
    d->cluster = nullptr;
}

// ---- release updater ----

bool release_part_create(zevrad_daemon *d) {
    d->release = release_check_create(d);
    return d->release != nullptr;
}

bool release_part_start(zevrad_daemon *d) {
    release_check_start(d->release);
    return true;
}

void release_part_stop(zevrad_daemon *d) { release_check_on_shutdown(d->release); }
void release_part_destroy(zevrad_daemon *d) {
    release_check_destroy(d->release);
    d->release = nullptr;
}

// ---- telemetry ----

// The loop's housekeeping, once a second on its thread: the announce lanes for the audio health
// monitor and the state telemetry samples.
void housekeep(event_loop *loop, void *user) {
    auto *d = static_cast<zevrad_daemon *>(user);
    air_audio_device_note(loop, audio_thread_device_gone() || zevrad_audio_swap_holds(), platform_time_ms());
    health_lanes_feed(audio_health_get(), d->rx);
    telemetry_feed_tick(d);
    ach_tick(d, false, nullptr, 0);  // a changed capture channel decision reaches the open device
    audio_expect_tick(d);
    audio_key_interface_tick(d, platform_time_ms());
}

bool telemetry_part_create(zevrad_daemon *d) {
    d->telemetry = telemetry_create(d, d->config.telemetry, d->config.telemetry_ok);
    event_loop_set_housekeep_hook(d->loop, housekeep, d);
    return true;
}
bool telemetry_part_start(zevrad_daemon *d) {
    telemetry_start(d->telemetry);
    return true;
}
// Before the internet worker goes: the "shutdown" snapshot waits for the next run.
void telemetry_part_stop(zevrad_daemon *d) { telemetry_shutdown(d->telemetry); }
void telemetry_part_destroy(zevrad_daemon *d) {
    telemetry_destroy(d->telemetry);
    d->telemetry = nullptr;
}

bool seats_create(zevrad_daemon *d) {
    seat_state_init(&d->seats);
    return true;
}

void seats_destroy(zevrad_daemon *d) { seat_state_destroy(&d->seats); }

// ---- nets ----

// The stored net (the "net_" settings) is taken before the loop runs; the loop thread owns the
// record from then on.
bool nets_part_create(zevrad_daemon *d) {
    d->net = nets_create();
    if (!d->net) return false;
    net_restore_from_settings(&d->net->state, d->store, d->config.callsign, platform_time_ms());
    nets_publish(d->net);
    nets_attach(d->loop, d->net);
    net_restored(d->net, platform_time_ms());
    return true;
}

void nets_part_destroy(zevrad_daemon *d) {
    if (d->net) nets_attach(d->loop, nullptr);
    nets_destroy(d->net);
    d->net = nullptr;
}

// ---- transmit rendering ----

bool transmit_rendering_create(zevrad_daemon *d) {
    zevrad_transmitter_restore_leads(d);
    fm_airtime_set_source(&TX_FZEVRA_AIRTIME);
    return true;
}

void transmit_rendering_destroy(zevrad_daemon *) { fm_airtime_set_source(nullptr); }

// ---- radio audio ----

bool radio_audio_create(zevrad_daemon *d) {
    event_loop_set_radio_audio(d->loop, zevrad_is_radio_audio(d));
    return true;
}

// ---- audio health monitor ----

zevrad_daemon *daemon_of(void *user) { return static_cast<zevrad_daemon *>(user); }
uint64_t health_dial_cb(void *user) {
    const double hz = health_dial_hz(daemon_of(user));
    return hz > 0.0 ? static_cast<uint64_t>(hz) : 0;
}
void health_rig_device_cb(void *user, char *buf, size_t size) { health_rig_device(daemon_of(user), buf, size); }
bool health_rig_passband_cb(void *user, rig_passband_info *out) { return health_rig_passband(daemon_of(user), out); }
void health_notify_cb(void *user, int level, const char *source, const char *text) {
    health_notify(daemon_of(user), level, source, text);
}
void health_policy_saved_cb(void *user, const char *text) {
    if (zevrad_daemon *d = daemon_of(user); d->store) station_manager_setting_set(d->store, "clip_policy", text);
}
void health_local_saved_cb(void *user, const char *text) {
    if (zevrad_daemon *d = daemon_of(user); d->store) station_manager_setting_set(d->store, "clip_local", text);
}

// Only a real radio's audio is judged: a station on the null backend or the simulated air makes
// no monitor, and every caller copes with its absence.
bool health_create(zevrad_daemon *d) {
    if (!zevrad_is_radio_audio(d)) return true;
    char chosen[8] = "";
    if (d->store) station_manager_setting_get(d->store, "audio_device_chosen", chosen, sizeof chosen);
    audio_health_config c;
    c.real_device = true;
    c.device_chosen = std::strcmp(chosen, "1") == 0 || d->config.capture_device[0];
    c.dial_hz = health_dial_cb;
    c.rig_device = health_rig_device_cb;
    c.rig_passband = health_rig_passband_cb;
    c.notify = health_notify_cb;
    c.policy_saved = health_policy_saved_cb;
    c.local_saved = health_local_saved_cb;
    c.user = d;
    d->health = audio_health_create(&c);
    if (!d->health) {
        log_write(LOG_WARN, LOG_CAT_AUDIO, "The audio health monitor did not start: the station runs without it.");
        return true;
    }
    audio_analysis_range ranges[3];
    audio_health_set_plan(d->health, ranges, health_plan_ranges(channel_plan_active(), ranges));
    audio_health_install(d->health);
    cmd_captures_start(d);
    return true;
}

void health_destroy(zevrad_daemon *d) {
    audio_health_install(nullptr);
    audio_health_destroy(d->health);
    d->health = nullptr;
}

// ---- receiver ----

receiver *rx_of(void *ctx) { return static_cast<receiver *>(ctx); }
void rx_feed(void *ctx, const float *samples, size_t n) { receiver_feed(rx_of(ctx), samples, n); }
void rx_feed_gap(void *ctx, const float *samples, size_t n) { receiver_feed_gap(rx_of(ctx), samples, n); }
// One bundle of the frames air stands for one block of the simulated air.
void rx_feed_frames(void *ctx, uint64_t, uint32_t, const air_frame *frames, uint32_t count) {
    receiver_feed_frames(rx_of(ctx), LB_MAX_BLOCK, frames, count);
}
void rx_set_logical(void *ctx, bool on) { receiver_set_logical(rx_of(ctx), on); }
bool rx_data_pending(void *ctx) { return receiver_data_pending(rx_of(ctx)); }
uint64_t rx_capture_head(void *ctx) { return receiver_capture_head_abs(rx_of(ctx)); }
void rx_reset_pending(void *ctx) { receiver_reset_pending(rx_of(ctx)); }
bool rx_copy_span(void *ctx, uint64_t start, size_t count, float *dst) {
    return receiver_copy_span(rx_of(ctx), start, count, dst);
}

// The receiver's feed: empty while the station has no receiver.
audio_rx_ops audio_receiver_of(zevrad_daemon *d) {
    if (!d->rx) return audio_rx_ops{};
    return {.ctx = d->rx,
            .feed = rx_feed,
            .feed_gap = rx_feed_gap,
            .feed_frames = rx_feed_frames,
            .set_logical = rx_set_logical,
            .data_pending = rx_data_pending,
            .capture_head_abs = rx_capture_head,
            .reset_pending = rx_reset_pending,
            .copy_span = rx_copy_span,
            .fm_squelch_open = [](void *ctx) { return receiver_fm_squelch_open(rx_of(ctx)); },
            .fm_squelch_busy = [](void *ctx) { return receiver_fm_squelch_busy(rx_of(ctx)); },
            .fm_squelch_reseed = [](void *ctx) { receiver_fm_squelch_reseed(rx_of(ctx)); }};
}

// The bulk lane searches only under an armed grid unless ZEVRA_BULK_FREE_SEARCH begins with "1".
bool receiver_part_create(zevrad_daemon *d) {
    const bool free = env_settings_get().bulk_free_search;
    if (free) log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "bulk_free_search_enabled", nullptr, 0);
    // A pass found before its call is known is one of three frames.
    uint32_t gap_lo = 0, gap_hi = 0;
    sos_repeat_gap_ms(3, sos_repeat_min_ms(), &gap_lo, &gap_hi);
    const receiver_config c{.sample_rate = 12000.0f,
                            .on_decode_job = on_rx_decode_job,
                            .on_level_event = nullptr,
                            .user = d,
                            .bulk_armed_only = !free,
                            .emergency_counts = d->emergency,
                            .distress_gap_lo_ms = gap_lo,
                            .distress_gap_hi_ms = gap_hi};
    d->rx = receiver_create(&c);
    if (!d->rx) return false;
    d->audio_rx = audio_receiver_of(d);
    event_loop_set_receiver(d->loop, d->rx);
    decoder_set_job_fn(health_decode_job, d->rx);
    return true;
}

void receiver_part_destroy(zevrad_daemon *d) {
    decoder_set_job_fn(nullptr, nullptr);
    event_loop_set_receiver(d->loop, nullptr);
    d->audio_rx = audio_rx_ops{};
    receiver_destroy(d->rx);
    d->rx = nullptr;
}

}  // namespace


namespace {

// The stored levels and capture channel for the devices chosen, then the thread.
bool audio_start(zevrad_daemon *d) {
    zevrad_config &c = d->config;
    const bool automatic = !c.audio_backend[0] || std::strcmp(c.audio_backend, "auto") == 0;
    log_write(LOG_INFO, LOG_CAT_GENERAL, "Starting audio thread (backend=%s)...",
              automatic ? "auto" : c.audio_backend);
    zevrad_load_audio_levels(d);
    audio_channel_view view;
    c.capture_channel = ach_for_open(d, zevrad_resolve_backend(c.audio_backend), c.capture_device, &view);
    d->audio = zevrad_audio_thread_make(d, nullptr);
    if (!d->audio) return false;
    ach_applied(&view, c.capture_channel, zevrad_resolve_backend(c.audio_backend), c.capture_device);
    if (const char *error = audio_thread_open_error(d->audio)) {
        char text[512];
        std::snprintf(
            text, sizeof text,
            "The sound device did not open (%s). The station hears nothing and cannot transmit until "
            "it opens; your messages are held and go then.",
            error);
        udp_server_blocking_raise(server_of(d), "audio_device_lost", text);
    }
    return true;
}

void audio_stop(zevrad_daemon *d) {
    audio_thread_destroy(d->audio);
    d->audio = nullptr;
}

// The levels and device events, and the card levels set again after each open. A watch that does
// not start leaves the station without the two streams, nothing else.
int hw_reapply_cb(void *ctx, const char *reason) {
    return audio_hw_reapply(static_cast<zevrad_daemon *>(ctx), nullptr, reason);
}

bool device_watch_start(zevrad_daemon *d) {
    d->device_watch = audio_device_watch_create(d, zevrad_resolve_backend(d->config.audio_backend));
    if (!d->device_watch) {
        log_write(LOG_WARN, LOG_CAT_GENERAL, "The audio device watch did not start: the audio_levels and audio_devices "
                                             "streams are unavailable this session.");
        return true;
    }
    audio_device_watch_set_reapply(d->device_watch, hw_reapply_cb, d);
    return true;
}

void device_watch_stop(zevrad_daemon *d) {
    audio_device_watch_destroy(d->device_watch);
    d->device_watch = nullptr;
}

// ---- timer thread and decoder workers ----

bool timer_start(zevrad_daemon *d) {
    info("Starting timer thread (100ms interval)...");
    d->timer = timer_thread_create(d->loop, kTickMs);
    return d->timer != nullptr;
}

void timer_stop(zevrad_daemon *d) {
    timer_thread_destroy(d->timer);
    d->timer = nullptr;
}

bool workers_start(zevrad_daemon *d) {
    log_write(LOG_INFO, LOG_CAT_GENERAL, "Starting %d decoder workers...", ZEVRAD_DECODER_WORKERS);
    for (int i = 0; i < ZEVRAD_DECODER_WORKERS; i++) {
        d->workers[i] = decoder_worker_create(d->loop, i + 1);
        if (!d->workers[i]) return false;
        d->worker_count = i + 1;
    }
    return true;
}

void workers_stop(zevrad_daemon *d) {
    for (int i = 0; i < d->worker_count; i++) {
        decoder_worker_destroy(d->workers[i]);
        d->workers[i] = nullptr;
    }
    d->worker_count = 0;
}

void release_from(zevrad_daemon *d, size_t made) {
    for (size_t i = made; i-- > 0;)
        if (ZEVRAD_PARTS[i].destroy) ZEVRAD_PARTS[i].destroy(d);
}

zevrad_daemon *fail_create(zevrad_daemon *d, const zevrad_part &part) {
    if (part.create_error)
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "%s", part.create_error);
    else
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Failed to create the %s", part.name);
    release_from(d, d->parts_made);
    delete d;
    platform_cleanup();
    return nullptr;
}

}  // namespace

// The record's parts in creation order; threads start in this order and stop in the reverse.
// The comment above a row says what the part hands to whom, where its name does not.
const zevrad_part ZEVRAD_PARTS[] = {
    // Lends its calls to the audio thread, the transmitter and the decode body until destroyed.
    {.name = "event loop",
     .create = loop_create,
     .create_error = "Failed to create event loop",
     .halt = loop_halt,
     .destroy = loop_destroy},
    {.name = "station database",
     .create = store_create,
     .create_error = "Failed to create station manager",
     .destroy = store_destroy},
    {.name = "encryption keyring", .create = keyring_create},
    // The control plane holds the password verifiers that the stored state's credential step makes.
    {.name = "control plane",
     .create = control_create,
     .create_error = "Failed to create control plane",
     .destroy = control_destroy},
    // The station clock ("os_clock_step"), lent to set_station_time and the loop's clock judgement;
    // zevrad_log_clock_ms leaves out its applied steps, so that log stamps do not jump.
    {.name = "station clock", .create = zevrad_clock_create},
    // Stored station state (zevrad_restore.cpp): the relay policy, the operator id (callsign and
    // grid) and the transmit inhibit ("launch", lifted by --transmit-at-start) are handed to the
    // loop there. The last own incident and a resumable SOS beacon go to the distress channel
    // in its row.
    {.name = "stored state", .create = state_create, .create_error = "Failed to restore the station state"},
    // FM channel access ("fzevra_enabled"), VOX and its leader, FM repeater and its lead, handed to
    // the channel plan and the transmit renderer; the FZevra modem's figures to the FM air-time
    // estimates.
    {.name = "transmit rendering", .create = transmit_rendering_create, .destroy = transmit_rendering_destroy},
    // The stored net from "net_name" / "net_join_standing" and the other net_* settings, then the
    // left record from "net_left".
    {.name = "nets", .create = nets_part_create, .create_error = "Failed to create the nets", .destroy = nets_part_destroy},
    // AIRING rows and interrupted mail-server deposits moved back to DRAFT.
    {.name = "outbox recovery", .create = outbox_recovery_create},
    // The MAC's receive actions (delivery and the overheard record) handed to the receive sessions.
    {.name = "MAC",
     .create = mac_part_create,
     .create_error = "Failed to create protocol state machine",
     .destroy = mac_part_destroy},
    {.name = "receive sessions",
     .create = rx_part_create,
     .create_error = "Failed to create the receive sessions",
     .destroy = rx_part_destroy},
    // The send side's holds handed to the receive sessions.
    {.name = "send queue",
     .create = send_queue_create,
     .create_error = "Failed to create the send queue",
     .destroy = send_queue_destroy},
    // The relay engine's answers lent to the send side and its notes handed to the receive sessions.
    {.name = "relay engine", .create = relay_part_create, .destroy = relay_part_destroy},
    {.name = "distress channel",
     .create = emergency_part_create,
     .create_error = "Failed to create the distress channel",
     .destroy = emergency_part_destroy},
    // The core's emergency receiver, whose counters the diagnostics read: the receiver counts into
    // it every distress frame its decoder workers read (each worker makes its own receiver on its
    // first job).
    {.name = "emergency receiver",
     .create = emergency_receiver_create,
     .create_error = "Failed to create emergency receiver",
     .destroy = emergency_receiver_destroy},
    // The receiver, handed to the loop and the audio thread; its decode body goes to the workers.
    {.name = "receiver",
     .create = receiver_part_create,
     .create_error = "Failed to create receiver",
     .destroy = receiver_part_destroy},
    {.name = "control server",
     .create = server_create,
     .create_error = "Failed to create UDP server",
     .start = server_start,
     .start_error = "control_port",
     .halt = server_halt,
     .stop = server_stop,
     .destroy = server_destroy},
    {.name = "own station", .create = own_station_create, .destroy = own_station_destroy},
    {.name = "callsign notices", .create = callsign_notice_create},
    {.name = "stream pump", .create = stream_pump_part_create, .destroy = stream_pump_part_destroy},
    {.name = "log publishing", .create = log_publish_create, .destroy = log_publish_destroy},
    // The configuration commands' rollup (cmd_config_publish_rollup with a 16 KiB arena) then
    // completes zevrad_inhibit_changed, the loop's transmit-inhibit hook.
    {.name = "command registry",
     .create = registry_create,
     .create_error = "Failed to create command registry",
     .destroy = registry_destroy},
    // libcurl and the trusted roots before any thread fetches, then the worker (a failure is a
    // warning: the station runs without its internet features) and the source refresh and query
    // hooks (the on-air proxy answers finished peer-served queries); the proxy is bound to the
    // loop and the stored queries are scheduled at start.
    {.name = "internet worker",
     .create = inet_create,
     .start = inet_start,
     .start_error = "internet_worker",
     .stop = inet_stop,
     .destroy = inet_destroy},
    // The mail-server link, its configuration loaded, handed to the loop whose tick runs the
    // periodic and pre-beacon mail checks; the worker ends with the run, so no job is left
    // running on the link.
    {.name = "mail server", .create = mail_create, .stop = mail_stop, .destroy = mail_destroy},
    {.name = "seat chat", .create = seats_create, .destroy = seats_destroy},
    // Creation goes on without a cluster when it cannot be made.
    {.name = "cluster",
     .create = cluster_part_create,
     .start = cluster_part_start,
     .start_error = "cluster",
     .stop = cluster_stop,
     .destroy = cluster_part_destroy},
    {.name = "radio audio", .create = radio_audio_create},
    // The lanes of the channel plan and health_rig_passband join once the rig thread exists; the
    // clip settings are handed over by the capture commands' start.
    {.name = "audio health", .create = health_create, .destroy = health_destroy},
    // Checks for signed releases on the internet worker; its data folder is the database's.
    {.name = "release updater",
     .create = release_part_create,
     .start = release_part_start,
     .start_error = "release_updater",
     .stop = release_part_stop,
     .destroy = release_part_destroy},
    // telemetry_early_begin runs at the run log's start; a confirmed feedback text is queued with
    // the report.
    {.name = "telemetry",
     .create = telemetry_part_create,
     .start = telemetry_part_start,
     .start_error = "telemetry",
     .stop = telemetry_part_stop,
     .destroy = telemetry_part_destroy},
    {.name = "timer thread", .start = timer_start, .start_error = "timer_thread", .stop = timer_stop},
    {.name = "decoder workers",
     .start = workers_start,
     .start_error = "decoder_worker",
     .stop = workers_stop},
    // Settle 60 ms, tail 40 ms, queue 16, handed to the loop with its transmitter operations, the
    // loop's slow-hearer check and the dummy rig's tone source.
    {.name = "transmitter",
     .start = zevrad_transmitter_start,
     .start_error = "transmitter",
     .stop = zevrad_transmitter_stop,
     .destroy = zevrad_transmitter_stop},
    // The stored levels and capture channel once they are kept; the rig thread joins it in its row.
    {.name = "audio thread", .start = audio_start, .start_error = "audio_thread", .stop = audio_stop},
    {.name = "audio device watch", .start = device_watch_start, .start_error = "audio_device_watch", .stop = device_watch_stop},
    {.name = "CAT wire log", .create = zevrad_cat_wire_start},
    // Rig files of a known hash in rigs-updates adopted, updates a shipped file caught up with put
    // aside, before the radio is opened.
    {.name = "rig updates", .create = rig_updates_startup},
    // The stored rig (its rig file resolved in the rig-file folders) opened and handed to the rig
    // thread with its notices, faults, hot-plug, consent and settings stores, the status, settings
    // and CAT-profile hooks and the stored "freq_cal", then to the loop and the audio thread (with
    // its keying calls, taken back at the stop); a WWV check a restart interrupted is recovered
    // then (zevrad_rig.cpp). The stop ends a running check before the rig thread goes.
    {.name = "rig thread", .start = zevrad_rig_start, .start_error = "rig_thread", .stop = zevrad_rig_stop},
    // The GPS thread from a stored "gps_source".
    {.name = "GPS",
     .start = zevrad_gps_start,
     .start_error = "gps_thread",
     .stop = zevrad_gps_stop,
     .destroy = zevrad_gps_stop},
    // The MeshCore chat engine, and the link from a stored "meshcore_port" with the chat as its
    // sink; at stop the link is detached and destroyed, then the chat, then any Bluetooth scan.
    {.name = "MeshCore",
     .start = zevrad_meshcore_start,
     .start_error = "meshcore",
     .stop = zevrad_meshcore_stop,
     .destroy = zevrad_meshcore_stop},
};
const size_t ZEVRAD_PART_COUNT = sizeof ZEVRAD_PARTS / sizeof ZEVRAD_PARTS[0];

zevrad_daemon *zevrad_create(const zevrad_config *config) {
    if (!config) return nullptr;
    // Platform, logging, run log.
    if (platform_init() != 0) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Failed to initialize platform");
        return nullptr;
    }
    log_init(0);
    log_set_clock(zevrad_log_clock_ms);
    log_set_utc_clock(zevrad_utc_clock_ms);
    run_log_start(config->log_file, config->no_log_file, config->db_path, RUN_LOG_CAP_BYTES);
    run_log_note_start(db_path_of(config));
    telemetry_early_begin();

    // Environment hooks in effect.
    {
        char hooks[1024];
        const int count = env_settings_describe_hooks(hooks, sizeof hooks);
        const log_kv kv[] = {log_kv_i32("count", count), log_kv_str("hooks", hooks)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "test_hooks_active", kv, 2);
    }

    auto *d = new (std::nothrow) zevrad_daemon;
    if (!d) {
        platform_cleanup();
        return nullptr;
    }
    d->config = *config;
    d->config.feedback_text = nullptr;  // the caller's text; handed to telemetry only

    for (size_t i = 0; i < ZEVRAD_PART_COUNT; i++) {
        const zevrad_part &part = ZEVRAD_PARTS[i];
        d->parts_made = i + 1;
        if (part.create && !part.create(d)) return fail_create(d, part);
    }

    if (config->feedback_text && config->feedback_text[0]) {
        if (telemetry_report_later(d->telemetry, config->feedback_text, 20000))
            fprintf(stderr, "zevrad: your feedback is saved and is sent with a report in about 20 seconds%s\n",
                    telemetry_uploads_enabled(d->telemetry)
                        ? "."
                        : ", and uploaded once you accept the telemetry notice (--telemetry-ok, or in the client).");
        else
            fprintf(stderr,
                    "zevrad: feedback NOT saved: this station is not recording telemetry (turned off, or a "
                    "development build).\n");
    }

    log_write(LOG_INFO, LOG_CAT_GENERAL, "Zevra daemon created: callsign=%s, grid=%s, port=%d",
              config->callsign, config->grid, config->udp_port);
    return d;
}

bool zevrad_start(zevrad_daemon *d) {
    if (!d || d->run_entered) return false;
    d->run_entered = true;
    d->running.store(true);
    d->start_time_ms = platform_wall_ms();
    for (size_t i = 0; i < ZEVRAD_PART_COUNT; i++) {
        const zevrad_part &part = ZEVRAD_PARTS[i];
        if (!part.start || part.start(d)) continue;
        // The threads already started keep running until zevrad_stop.
        d->running.store(false);
        const char *reason = part.start_error ? part.start_error : part.name;
        std::snprintf(d->stop_reason, sizeof d->stop_reason, "%s", reason);
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Start failed: %s", reason);
        return false;
    }
    return true;
}

void zevrad_run(zevrad_daemon *d) {
    if (!d) return;
    if (!d->run_entered && !zevrad_start(d)) return;
    if (!d->running.load()) return;
    info("All worker threads started, entering event loop...");
    event_loop_run(d->loop);
}

void zevrad_stop(zevrad_daemon *d) {
    if (!d) return;
    d->running.store(false);
    if (!d->run_entered || d->stopped) return;
    d->stopped = true;
    platform_sample_clock_halt();
    for (size_t i = ZEVRAD_PART_COUNT; i-- > 0;)
        if (ZEVRAD_PARTS[i].halt) ZEVRAD_PARTS[i].halt(d);
    info("Stopping worker threads...");
    for (size_t i = ZEVRAD_PART_COUNT; i-- > 0;)
        if (ZEVRAD_PARTS[i].stop) ZEVRAD_PARTS[i].stop(d);
    info("All worker threads stopped");
}

void zevrad_destroy(zevrad_daemon *d) {
    if (!d) return;
    zevrad_stop(d);
    release_from(d, d->parts_made);
    delete d;
    platform_cleanup();
}

void zevrad_request_stop_async(zevrad_daemon *d) {
    if (d) event_loop_request_stop_async(d->loop);
}

int64_t zevrad_start_time_ms(const zevrad_daemon *d) { return d ? d->start_time_ms : 0; }

const char *zevrad_stop_reason(const zevrad_daemon *d) { return d ? d->stop_reason : ""; }
const char *zevrad_start_failure(const zevrad_daemon *d) { return d ? d->start_failure : ""; }
const char *zevrad_callsign(const zevrad_daemon *d) { return d ? d->config.callsign : ""; }
const char *zevrad_grid(const zevrad_daemon *d) { return d ? d->config.grid : ""; }

udp_server *zevrad_get_udp_server(zevrad_daemon *d) { return d ? server_of(d) : nullptr; }
command_registry *zevrad_get_command_registry(zevrad_daemon *d) {
    return d && d->control ? d->control->registry : nullptr;
}
station_manager *zevrad_get_station_manager(zevrad_daemon *d) { return d ? d->store : nullptr; }
event_loop *zevrad_get_event_loop(zevrad_daemon *d) { return d ? d->loop : nullptr; }
inet_worker *zevrad_get_inet_worker(zevrad_daemon *d) { return d ? d->inet : nullptr; }
telemetry_state *zevrad_get_telemetry(zevrad_daemon *d) { return d ? d->telemetry : nullptr; }
float zevrad_get_snr(zevrad_daemon *d) { return d ? d->snr : 0.0f; }

