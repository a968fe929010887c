// The callbacks the daemon record installs in its parts (receiver, event loop, internet worker,
// audio health monitor, rig thread) and the settings adapters those parts use. Each says its
// thread below; none keeps state. Nothing returned here is owned by the caller unless said.
// The logger's two clocks, also installed by the record, are declared in zevrad.h.
#pragma once

#include <cstddef>
#include <cstdint>

struct rig_passband_info;
struct zevrad_daemon;
struct udp_server;
struct station_manager;
struct event_loop;
struct decode_job;

// Receiver's decode-job callback (audio thread): stamps the job in the air order, counts it in
// flight and hands it to the decoder workers (waits while their queue is full). When the post is
// refused the counts are undone, the lane's order moves on and the job is freed. Takes the job.
void on_rx_decode_job(decode_job *job, void *user);

// The event loop's transmit-inhibit hook (loop thread).
void zevrad_inhibit_changed(event_loop *loop, void *user);

// The internet worker's hooks: a tracked query changed or was removed; a source was fetched.
// Both publish on the control server ("inet_queries", "source_data").
void daemon_query_changed_cb(zevrad_daemon *d, int64_t query_id);
void daemon_source_refreshed_cb(udp_server *s, const char *source_id, const char *params_json,
                                int last_status, int64_t fetched_ms, const char *payload_json,
                                const char *error);

// Audio health monitor callbacks (its thread).
void health_rig_device(zevrad_daemon *d, char *buf, size_t size);
double health_dial_hz(zevrad_daemon *d);
// The rig file's receive passband for the radio's mode: false (out untouched) without a rig
// thread or a passband for the mode.
bool health_rig_passband(zevrad_daemon *d, rig_passband_info *out);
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
