// The client's one central record: the daemon link, the connection target, a copy of the link's
// session facts refreshed every frame, the command layer's own state (role cache, optional
// stream subscriptions, send-queue view, station facts used as arguments), one pointer per model (each model's record is its own, under client/models/), the local
// daemon it started, and what a new session resets. Created once by the program's entry and used
// on the UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/core/client_platform.h"
#include "client/core/reconnect.h"

struct zevra_client;
struct cs_composer;
struct cs_outbox;
struct cs_stations;
struct cs_messages;
struct cs_rig;
struct cs_mailserver;
struct cs_release;
struct cs_selftest;
struct cs_catprofile;
struct cs_wwv;
struct cs_snr_plot;
struct cs_first_run;
struct cs_meshcore;
struct cs_map_objects;
struct cs_logbook;
struct cs_accounts;
struct cs_seats;
struct cs_cluster;
struct cs_beacons;
struct cs_friends;
struct cs_audio;
struct cs_emergency;
struct cs_nav;
struct cs_inet;
struct cs_notes;
struct cs_settings;
struct cs_levels;
struct cs_mixer;
struct cs_rig_settings;
struct cs_station;
struct cs_rigs;
struct notif_tray;
struct station_time_view;
struct cs_notices;
struct cs_mail;
struct cs_alerts;
struct cs_net;
struct cs_net_objects;

constexpr int CS_EVENT_STREAMS = 27;
constexpr int CS_ROLE_CACHE = 48;
constexpr int CS_SEND_QUEUE_ROWS = 32;
constexpr int CS_AUDIO_BACKENDS = 8;

// One of the 27 event streams the client always holds, and the name of its model's handler (the
// events reach whichever rows registered the stream).
struct cs_stream_row {
    const char *stream;
    const char *handler;
};
extern const cs_stream_row CS_EVENT_STREAM_ROWS[CS_EVENT_STREAMS];

struct cs_role_entry {
    char name[40];
    int role;  // 0 not yet known, 1 operator, 2 technician, 3 administrator
    bool waiting;
    uint8_t failed;  // asks that got no usable answer: asked again, at most three times
};

struct cs_send_queue_row {
    int64_t id;
    int64_t bytes;
    int64_t age_ms;
    char dst[16];
    char preview[96];
};

struct cs_audio_backend {
    char name[16];
    bool is_default;
    bool is_current;
};

struct client_state {
    zevra_client *link = nullptr;
    // Connection target.
    char host[64] = "127.0.0.1";
    uint16_t port = 8488;
    char password[64] = {};
    char client_name[32] = "zevra-frontend";
    char tactical_position[32] = {};
    bool remember_target = false;
    bool save_password = false;
    char port_text[8] = "8488";
    // The link's session facts, copied every frame.
    int link_state = 0;
    uint32_t session_id = 0;
    char role[16] = {};
    char posture[16] = {};
    bool guest = false;
    char account[25] = {};
    char position[32] = {};
    char auth_code[40] = {};
    bool lost_session = false;
    char auth_message[200] = {};
    int prev_link_state = 0;
    // Trying another password, and the one to fall back to.
    bool password_trial = false;
    char trial_fallback[64] = {};
    bool operator_connection_change = false;
    int64_t resume_elapsed_ms = -1;
    int posture_notice = 0;  // 2 separate passwords now, 3 people with their own accounts
    // The reconnect controller: after a signed-in link is lost it signs in again by itself (the
    // frame loop steps it); the connect window and the tray read whether an episode runs.
    reconnect_state reconnect;
    bool posture_notice_suppressed = false;
    char prev_posture[16] = {};
    // Command layer.
    cs_role_entry role_cache[CS_ROLE_CACHE] = {};
    int role_cache_count = 0;
    uint32_t role_cache_generation = 0;
    uint32_t audio_sub_ids[5] = {};
    int64_t send_queue_depth = 0;
    cs_send_queue_row send_queue[CS_SEND_QUEUE_ROWS] = {};
    int send_queue_rows = 0;
    // The member station an answer handed to a model is about, during that call only.
    char answer_member[17] = {};
    // Station facts used as daemon arguments (kept by the station model from its configuration).
    char station_callsign[16] = {};
    char station_grid[16] = {};
    cs_audio_backend audio_backends[CS_AUDIO_BACKENDS] = {};
    int audio_backend_count = 0;
    // Own position, status and telemetry.
    double own_lat = 0, own_lon = 0, own_alt_m = 0;
    bool own_position_set = false;
    char status_text[64] = {};
    int battery_pct = 0, temperature_c = 0, signal_bars = 0;
    // The models, one pointer each, made and destroyed by their owner (client/models/models.h).
    cs_composer *compose = nullptr;
    cs_outbox *outbox = nullptr;
    cs_stations *stations = nullptr;
    cs_messages *messages = nullptr;
    cs_rig *rig = nullptr;
    cs_mailserver *mailserver = nullptr;
    cs_release *release = nullptr;
    cs_meshcore *meshcore = nullptr;
    cs_map_objects *map_objects = nullptr;
    cs_logbook *logbook = nullptr;
    cs_accounts *accounts = nullptr;
    cs_seats *seats = nullptr;
    cs_cluster *cluster = nullptr;
    cs_beacons *beacons = nullptr;
    cs_friends *friends = nullptr;
    cs_audio *audio = nullptr;
    cs_emergency *emergency = nullptr;
    cs_nav *nav = nullptr;
    cs_inet *inet = nullptr;
    cs_notes *notes = nullptr;
    cs_settings *settings = nullptr;
    cs_levels *levels = nullptr;
    cs_mixer *mixer = nullptr;
    cs_rig_settings *rig_settings = nullptr;
    cs_station *station = nullptr;
    cs_rigs *rigs = nullptr;
    notif_tray *notifs = nullptr;
    station_time_view *clock = nullptr;
    cs_notices *notices = nullptr;
    cs_mail *mail = nullptr;
    cs_alerts *alerts = nullptr;
    cs_net *net = nullptr;
    cs_net_objects *net_objects = nullptr;
    cs_selftest *selftest = nullptr;
    cs_catprofile *catprofile = nullptr;
    cs_wwv *wwv = nullptr;
    cs_snr_plot *snr = nullptr;
    cs_first_run *first_run = nullptr;
    // The daemon this client started, and the auto-connect deadline (client ms, 0 = none).
    client_child local_daemon;
    int64_t autoconnect_deadline_ms = 0;
};

// The record with its link and defaults; null when memory is short.
client_state *client_state_create();
void client_state_destroy(client_state *cs);
// Ends the link: pending commands fail with "disconnected" and their handlers run while the
// models are still there. The owner calls it before destroying the models.
void client_state_unlink(client_state *cs);
// The per-frame step: the link's tick (answers and events reach the models in it), then the
// session facts copied and a session change handled.
void client_state_tick(client_state *cs);
// Drops the held event subscriptions and subscribes the 27 streams afresh.
void client_state_install_event_handlers(client_state *cs);
// "disconnected" .. "timed-out" for 0..5, else "".
const char *client_state_conn_state_name(int state);
// The link's refusal-text hook: an "insufficient_role" refusal in the operator's words.
bool cs_refusal_text(const char *answer, const char *err, char *buf, size_t cap, void *user);
// The operator read the posture-change notice; it is put away.
void cs_posture_notice_read(client_state *cs);
// This seat itself is changing the posture (its first account): no notice is raised for it.
void cs_posture_change_own(client_state *cs);
// Posture number: "solo" 1, "solo_split" 2, "org" 3, else 0.
int cs_posture_number(const char *posture);
// Role number: "operator" 1, "technician" 2, "administrator" 3, else 0.
int cs_role_number(const char *role);
// Shows a toast through the seams and writes nothing else.
void cs_toast(client_state *cs, int level, const char *tag, const char *text);
// The same for a toast of a notification kind.
void cs_notify_toast(client_state *cs, const char *kind, int level, const char *tag, const char *text);
// A station error: a toast of level 3 of that notification kind (tag "notifications" when none).
void cs_station_error(client_state *cs, const char *kind, const char *text, const char *tag);
