// The client's one central record: the daemon link, the connection target, a copy of the link's
// session facts refreshed every frame, the command layer's own state (role cache, optional
// stream subscriptions, send-queue view), the local daemon it started, and what a new session
// resets. Created once by the program's entry and used on the UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/core/client_platform.h"

struct zevra_client;

constexpr int CS_EVENT_STREAMS = 27;
constexpr int CS_ROLE_CACHE = 48;
constexpr int CS_SEND_QUEUE_ROWS = 32;
constexpr int CS_AUDIO_BACKENDS = 8;

// One of the 27 event streams the client always holds and the model handler it feeds.
struct cs_stream_row {
    const char *stream;
    const char *handler;
};
extern const cs_stream_row CS_EVENT_STREAM_ROWS[CS_EVENT_STREAMS];

struct cs_role_entry {
    char name[40];
    int role;  // 0 not yet known, 1 operator, 2 technician, 3 administrator
    bool waiting;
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

// The mail composer: what the operator is writing, and where it came from.
constexpr int COMPOSE_ATTACH_MAX = 16;
constexpr size_t COMPOSE_BODY_MAX = 1048575;  // one mail's body
enum { COMPOSE_NEW = 0, COMPOSE_REPLY = 1, COMPOSE_REPLY_ALL = 2, COMPOSE_FORWARD = 3, COMPOSE_DRAFT = 4 };
struct cs_composer {
    char destination[16] = {};  // from a chat item; used when To is empty
    std::string body;
    char to[128] = {}, subject[128] = {}, cc[128] = {};
    bool show_cc = false;
    int reply_crc = 0;
    char display_name[32] = {};
    int mode = COMPOSE_NEW;
    int64_t draft_id = 0;
    int64_t claimed_id = 0;
    std::vector<std::string> attachments;  // file paths, at most 16
    std::string form_data_file;
    int transport = 0;  // 1: over the internet
    bool estimate_valid = false, estimate_pending = false, too_large = false;
    int64_t raw_kib = 0;
    int64_t forward_source = 0;
    // Target of an area broadcast of the composer text.
    bool area_armed = false;
    double area_lat = 0, area_lon = 0, area_radius_km = 0;
};

// One outbox item opened read-only in the outbox viewer.
struct cs_outbox_view {
    int64_t id = 0;
    bool loaded = false;
    char error[128] = {};
    char dst[16] = {}, to[128] = {}, cc[128] = {}, subject[128] = {};
    std::string text;
    int attachment_count = 0;
};

// The APRS track of one station, as asked for last.
constexpr int CS_APRS_TRACK_MAX = 128;
struct cs_aprs_point {
    double lat, lon;
    int64_t ts;
};
struct cs_aprs_track {
    char callsign[16] = {};
    bool waiting = false;
    cs_aprs_point points[CS_APRS_TRACK_MAX] = {};
    int count = 0;
};

// The rig as the station last reported it (get_rig, rig_status, set_rig answers and "rig" events).
struct cs_rig {
    bool received = false;  // a state arrived since the model was made
    char backend[20] = {}, key_tier[16] = {}, mode[12] = {}, error[96] = {}, keying_note[128] = {};
    bool rx_went_deaf = false, auto_retune = false, cat_wire_log = false, keyed = false, ptt_read = false;
    bool can_set_freq = false, cat_silent = false, stuck_now = false, device_lost = false, waiting = false;
    bool swr_high = false, self_test_meter = false, self_test_power = false;
    int64_t cat_exchanges = 0, cat_valid = 0, cat_invalid = 0, cat_timeouts = 0, cat_dropped_bytes = 0;
    int64_t poll_ms = 0, poll_file_ms = 0, cat_baud = 0, stuck_recoveries = 0;
    int64_t poll_else_ms = 100, poll_in_force_ms = 100;
    char firmware_state[16] = {}, firmware_text[48] = {}, wait_note[256] = {}, poll_source[16] = {};
    int64_t freq_hz = 0, dial_hz = 0;
    float swr_ratio = 0, tx_power_w = 0;
    // The configuration: kind, serial device and rig file, replaced whole when an answer has one.
    char kind[16] = {}, device[256] = {}, rig_file[256] = {};
    uint32_t config_changes = 0;
    bool swr_episode = false;  // a high-SWR episode is open (one notice each)
    uint64_t identity = 0;     // backend, configuration, presence and CAT silence, digested
};

// The station's mailbox on the internet mail server, as the mailbox panel shows it.
struct cs_mailserver {
    char url[256] = {};
    bool deposit_overheard = false, serve_heard = false, online = false, relay_check = false, registered = false;
    bool advertising = false, has_identity = false, register_waiting = false;
    char key_mailbox[16] = {};
    int64_t key_id = 0;
    char identity_fp[24] = {};
    int64_t waiting_since_ms = 0;
    bool status_loaded = false;
    char typed_code[16] = {};      // add-a-station code typed by the operator
    char typed_gateway[16] = {};   // gateway callsign typed by the operator
    char station_code[16] = {}, station_code_mailbox[16] = {};
    int64_t station_code_expiry_s = 0;
    char otp[16] = {}, otp_mailbox[16] = {}, otp_portal_url[300] = {};
    int64_t otp_expiry_s = 0;
    char signin_codes[5][12] = {};
    int signin_code_count = 0;
    int64_t signin_made_ms = 0;
    char signin_portal_url[300] = {};
    bool link_waiting = false, link_take = false, link_cancel_tab = false;
    int64_t link_asked_ms = 0;
    bool codes_requested = false, refresh_in_flight = false;
    int64_t ota_cooldown_end_s = 0;
    char listing_gateway[16] = {};
    char status[512] = {};
};

// The station's release and update state, telemetry state and the report dialog.
struct cs_release {
    bool status_held = false, update_available = false;
    char newest_version[32] = {};
    char update_phase[32] = {};
    bool telemetry_known = false;
    char telemetry_state[16] = {};
    char telemetry_error[160] = {};
    int audio_notice = 0;  // 0 none, 1 first notice, 2 repeated notice
    int audio_verdicts = 0;
    int64_t last_tick_ms = 0, last_poll_ms = 0;
    uint32_t reasons_digest = 0;
    bool fetched_once = false, update_toast_shown = false, audio_health_changed = false;
    // Report dialog.
    bool defaults_set = false, preview_wanted = false;
    bool attach_journal = false, attach_audio = false, attach_self_test = false, attach_cat_profile = false;
    bool attach_daemon_log = false, attach_device_info = false, send_by_mail = false;
    std::string report_text;
    bool request_in_flight = false, sending = false;
    char error[240] = {};
    int64_t report_seq = -1;
    char report_state[32] = {};
    // What the preview showed (-1 none): a confirmed send asks the daemon for exactly that.
    int64_t preview_bytes = -1, preview_cat_bytes = -1, preview_attach_bytes = -1;
};

// One map object the operator drew, and what became of its last send.
struct cs_map_object {
    uint64_t id = 0;
    int shape = 0;
    double lat = 0, lon = 0;
    char label[80] = {}, comment[248] = {}, group[56] = {}, symbol[8] = {};
    int color = 0;
    double radius_m = 0, brg = 0, rng = 0;
    int fill = 0, motion = 0, crs = 0, spd = 0, rings = 0;
    std::vector<std::pair<double, double>> points;
    char sent_to[16] = {};
    int64_t sent_ms = 0;
    int64_t tx_id = 0;
    bool withdrawn = false;
};

// One logbook contact.
struct cs_qso {
    int64_t id = 0, qso_ms = 0, created_ms = 0, updated_ms = 0;
    char callsign[32] = {}, grid[16] = {}, mode[16] = {}, rst_sent[16] = {}, rst_rcvd[16] = {};
    double freq_mhz = 0;
    char comment[256] = {};
};

// An outbox row as the client holds it.
struct cs_outbox_row {
    int64_t id = 0;
    char kind[16] = {};
    char dst[16] = {};
    int64_t created_ms = 0;
};

// The MeshCore companion radio as the station reports it, its last apply and a Bluetooth scan.
struct cs_meshcore_ble_device {
    char address[40] = {}, port[48] = {}, name[64] = {};
    bool rssi_known = false;
    int rssi_dbm = 0;
    bool paired = false, connected = false;
};
struct cs_meshcore {
    bool loaded = false, unsupported = false;
    uint32_t changes = 0;
    bool enabled = false, running = false, connected = false;
    char port[256] = {}, error[300] = {}, transport[16] = {}, bluetooth[24] = {}, name[40] = {};
    char firmware[48] = {}, manufacturer[48] = {};
    bool apply_in_flight = false, applied = false;
    char applied_port[256] = {};
    bool port_stable = true, port_present = true;
    char apply_error[300] = {};
    uint32_t apply_changes = 0;
    bool ble_loaded = false, scanning = false, has_scan = false;
    char ble_message[200] = {};
    cs_meshcore_ble_device devices[16] = {};
    int device_count = 0;
    uint32_t ble_changes = 0;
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
    // Station facts used as daemon arguments.
    char station_callsign[16] = {};
    char station_grid[16] = {};
    cs_audio_backend audio_backends[CS_AUDIO_BACKENDS] = {};
    int audio_backend_count = 0;
    // Own position, status and telemetry.
    double own_lat = 0, own_lon = 0, own_alt_m = 0;
    bool own_position_set = false;
    char status_text[64] = {};
    int battery_pct = 0, temperature_c = 0, signal_bars = 0;
    // Navigation: the window the frame loop opens next (a later navigation replaces it), what that
    // window is to show, the map point asked for, and the mail of one station waited for.
    char open_request[32] = {};
    struct {
        char window[32];
        int tab;          // -1: leave as it is
        char detail[32];  // folder, settings page, help topic, side-panel page or open argument
        int incident[2];  // -1, -1: none
    } nav_focus = {{}, -1, {}, {-1, -1}};
    struct {
        double lat, lon, span_km;  // span 0: keep the current one
        uint32_t token;            // a new token tells the map a new request arrived
    } map_point = {};
    char pending_from[17] = {};
    int64_t pending_from_deadline_ms = 0;
    // The last distress call, all-clear or acknowledgement, kept word for word for a resend.
    char emerg_last_args[2304] = {};
    char emerg_last_command[32] = {};
    int emerg_last_kind = 0;
    bool emerg_resending = false;  // the operator agreed to lift the inhibit: keep the first request
    bool emerg_hard_question = false;  // the inhibit question came from a hard inhibit
    cs_composer compose;
    cs_outbox_view outbox_view;
    cs_aprs_track aprs_track;
    // The mail list and outbox want a reload (served by the frame loop at most once a second).
    bool mail_list_stale = false;
    bool outbox_stale = false;
    cs_rig rig;
    bool audio_devices_stale = false;
    cs_mailserver mailserver;
    cs_release release;
    // Blocking reasons the station reports (codes), for the release poll's digest.
    char blocking_reasons[8][32] = {};
    int blocking_reason_count = 0;
    // A message the station aborted to send an emergency broadcast: waiting and shown ids.
    int64_t emerg_abort_pending_id = 0, emerg_abort_shown_id = 0;
    std::vector<cs_map_object> map_objects;  // at most 256
    bool map_objects_unsaved = false;
    int64_t map_objects_changed_ms = 0;
    std::vector<cs_qso> qsos;  // at most 2000
    bool qsos_unsaved = false;
    int64_t qsos_changed_ms = 0;
    bool qsos_importing = false;  // an ADIF import runs: its contacts go one by one, never as a whole log
    // The beacon slots and friends list are the models'; the client core saves them when changed.
    bool beacons_unsaved = false, friends_unsaved = false;
    int64_t beacons_changed_ms = 0, friends_changed_ms = 0;
    uint32_t qso_generation = 0;
    std::vector<cs_outbox_row> outbox;
    cs_meshcore meshcore;
    // The sound card mixer's last result for the operator, and whether it failed.
    char hw_levels_result[1400] = {};
    bool hw_levels_failed = false;
    // The daemon this client started, and the auto-connect deadline (client ms, 0 = none).
    client_child local_daemon;
    int64_t autoconnect_deadline_ms = 0;
};

// The record with its link and defaults; null when memory is short.
client_state *client_state_create();
void client_state_destroy(client_state *cs);
// The per-frame step: the link's tick (answers and events reach the models in it), then the
// session facts copied and a session change handled.
void client_state_tick(client_state *cs);
// Drops the held event subscriptions and subscribes the 27 streams afresh.
void client_state_install_event_handlers(client_state *cs);
// "disconnected" .. "timed-out" for 0..5, else "".
const char *client_state_conn_state_name(int state);
// 1, 2, 3, ...; never 0 (wraps to 1 after 0xFFFFFFFF).
uint32_t client_state_next_pick_token();
// The link's refusal-text hook: an "insufficient_role" refusal in the operator's words.
bool cs_refusal_text(const char *answer, const char *err, char *buf, size_t cap, void *user);
// Posture number: "solo" 1, "solo_split" 2, "org" 3, else 0.
int cs_posture_number(const char *posture);
// Role number: "operator" 1, "technician" 2, "administrator" 3, else 0.
int cs_role_number(const char *role);
// Shows a toast through the seams and writes nothing else.
void cs_toast(client_state *cs, int level, const char *tag, const char *text);
// The same for a toast of a notification kind.
void cs_notify_toast(client_state *cs, const char *kind, int level, const char *tag, const char *text);
