// Internet sources and queries, the station's release and update state, its field telemetry and
// clip recording, and problem reports; with the once-a-frame release tick that polls the release
// and audio-health state and raises the update notice once per connection. UI thread only.
#pragma once

#include <cstdint>
#include <string>

struct client_state;

int act_list_sources(client_state *cs);
int act_get_source_data(client_state *cs, const char *source_id, const char *params_json);
int act_refresh_source(client_state *cs, const char *source_id, const char *params_json);
int act_set_source(client_state *cs, const char *source_id, const char *params_json, int refresh_s, int enabled);
// A source of the operator's own; nothing when any of the first five values is missing (an empty
// source id counts as missing). The refresh is 600 s below 1.
int act_add_local_source(client_state *cs, const char *source_id, const char *name, const char *output_kind,
                         const char *url_template, const char *extractor_json, const char *headers_json,
                         const char *params_json, int refresh_s);
int act_delete_local_source(client_state *cs, const char *source_id);
int act_restore_missing_inet_sources(client_state *cs);
int act_factory_reset_inet_sources(client_state *cs);
int act_list_inet_queries(client_state *cs, const char *output_kind);
int act_add_inet_query(client_state *cs, const char *source_id, const char *params_json, const char *mode,
                       const char *label, int freshness_s, const char *transport);
int act_remove_inet_query(client_state *cs, int64_t id);
int act_set_inet_query(client_state *cs, int64_t id, const char *label, int freshness_s, int enabled);
int act_refresh_inet_query(client_state *cs, int64_t id);

int act_get_release_status(client_state *cs);
void act_get_release_info(client_state *cs);
int act_get_field_telemetry_status(client_state *cs);
int act_get_audio_health(client_state *cs);
int act_release_check_now(client_state *cs);
int act_release_update_now(client_state *cs);
// enabled / acknowledge: 1 true, 0 false, -1 left out.
int act_set_field_telemetry(client_state *cs, int enabled, int acknowledge_notice);
int act_set_clip_recording(client_state *cs, bool on);
int act_delete_captures(client_state *cs);

// Digest of the station's blocking-reason codes (32-bit FNV-1a, 0xff after each code).
uint32_t release_reasons_digest(const client_state *cs);
// Every frame; about_drawn: the About window was drawn within the last second.
void act_release_tick(client_state *cs, bool about_drawn);

// The pre-release notice is to open by itself: once per connection, while its question still
// needs an answer and no other window waits to open (true once; the caller opens it).
bool act_release_take_notice(client_state *cs);
void act_report_dialog_open(client_state *cs, bool preset_cat_profile, bool preset_mail);
void act_feedback_preview(client_state *cs, const std::string &text);
void act_feedback_send(client_state *cs, const std::string &text);
