// The daemon's small connecting functions: getters through which every subsystem reaches the
// record's parts, the callbacks the record installs in its parts (receiver, control server,
// logging, event loop, rig thread, audio health, internet worker), the settings adapters those
// parts use, and the send helpers the operating commands call. Each says its thread below; none
// keeps state except the log publisher (a queue and its thread). Nothing returned here is owned by
// the caller unless said.
#pragma once

#include <cstddef>
#include <cstdint>

struct zevrad_daemon;
struct udp_server;
struct command_registry;
struct station_manager;
struct event_loop;
struct inet_worker;
struct decode_job;

// ---- getters (any thread); null (0 for the SNR) for a null record ----
udp_server *zevrad_get_udp_server(zevrad_daemon *d);
command_registry *zevrad_get_command_registry(zevrad_daemon *d);
station_manager *zevrad_get_station_manager(zevrad_daemon *d);
event_loop *zevrad_get_event_loop(zevrad_daemon *d);
inet_worker *zevrad_get_inet_worker(zevrad_daemon *d);
float zevrad_get_snr(zevrad_daemon *d);

// ---- callbacks ----

// Receiver's decode-job callback (audio thread): stamps the job in the air order, counts it in
// flight and hands it to the decoder workers (waits while their queue is full). When the post is
// refused the counts are undone, the lane's order moves on and the job is freed. Takes the job.
void on_rx_decode_job(decode_job *job, void *user);

// Log publish sink: every log record (JSON) goes out on the "log" stream of the server set here.
// The sink only queues (it runs under the logger's lock); the publisher's own thread sends.
// Setting a server starts that thread; null stops and joins it and drops what is queued (main
// thread, with the sink switched off first).
void daemon_log_publish_set_server(udp_server *s);
void daemon_log_publish_cb(const char *json, size_t length);

// The event loop's transmit-inhibit hook (loop thread).
void zevrad_inhibit_changed(event_loop *loop, void *user);

// The internet worker's hooks: a tracked query changed or was removed; a source was fetched.
// Both publish on the control server ("inet_queries", "source_data").
void daemon_query_changed_cb(zevrad_daemon *d, int64_t query_id);
void daemon_source_refreshed_cb(udp_server *s, const char *source_id, const char *params_json, int last_status,
                                int64_t fetched_ms, const char *payload_json, const char *error);

// Audio health monitor callbacks (its thread).
void health_rig_device(zevrad_daemon *d, char *buf, size_t size);
double health_dial_hz(zevrad_daemon *d);
void health_notify(zevrad_daemon *d, int level, const char *code, const char *message);
void health_rig_fault(void *ignored, int event, int error_code);

// Rig thread notices: an advisory notification, then the blocking notice the code names.
void zevrad_rig_notify_adapter(udp_server *s, int severity, const char *code, const char *text);

// Settings adapters (the thread of their user). Texts are cut to size; false when the setting
// is missing or cannot be read, or without a record or manager.
bool rig_consent_load(zevrad_daemon *d, const char *radio, char *buf, size_t size);
bool rig_consent_save(zevrad_daemon *d, const char *radio, const char *value);
bool wwv_away_load(station_manager *sm, const char *key, char *buf, size_t size);  // present and not empty
void wwv_away_save(station_manager *sm, const char *key, const char *value);
bool levels_get(station_manager *sm, const char *key, char *buf, size_t size);
bool levels_set(station_manager *sm, const char *key, const char *value);

// ---- send helpers (control server thread); 0 when handed to the loop, -1 otherwise ----
int zevrad_send_data(zevrad_daemon *d, const char *dst, const uint8_t *bytes, size_t len, uint32_t kind);
int zevrad_send_data_tx(zevrad_daemon *d, const char *dst, const uint8_t *bytes, size_t len, uint32_t kind,
                        int64_t *outbox_id);
int zevrad_send_geocast(zevrad_daemon *d, const void *area, const uint8_t *bytes, size_t len, uint32_t kind);
int zevrad_send_announce(zevrad_daemon *d);
int zevrad_send_geopoll(zevrad_daemon *d, const void *area);
int zevrad_send_aprs_pos(zevrad_daemon *d, double lat, double lon, double course_deg, double speed_kmh,
                         char symbol, bool course_speed_given);
