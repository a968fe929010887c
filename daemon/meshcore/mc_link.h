// The link to one MeshCore companion radio: one thread opens its port (a serial port through the
// rig layer), introduces the station, keeps the station's two hashtag channels on the radio, and
// then loops: fetches the messages the radio holds and hands them to a sink, keeps statistics and
// contacts fresh, and carries out requests other threads queue. When the radio goes away it says
// why, fails what was queued, waits with a growing back-off and starts again. Other threads see
// it only through mc_link_status, mc_link_contacts and mc_link_post, each a short hold of the
// link's mutex that never waits for the radio. The creator owns the link (mc_link_destroy).
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/meshcore/mc_proto.h"

struct mc_link;

// The station's two hashtag channels (the same on every station: their keys come from the names).
extern const char *const MC_CHAT_CHANNEL;  // 6 characters
extern const char *const MC_DATA_CHANNEL;  // 10 characters

enum mc_req_kind : uint32_t {
    MC_REQ_REFRESH = 1,
    MC_REQ_SET_NAME = 2,
    MC_REQ_SET_RADIO = 3,
    MC_REQ_SET_TX_POWER = 4,
    MC_REQ_SET_POSITION = 5,
    MC_REQ_SET_OPTIONS = 6,
    MC_REQ_SET_CHANNEL = 7,
    MC_REQ_SEND_ADVERT = 8,
    MC_REQ_REBOOT = 9,
    MC_REQ_SEND_CHANNEL_TEXT = 10,
    MC_REQ_SEND_DIRECT_TEXT = 11,
};
const char *mc_req_name(uint32_t kind);  // "?" for any other number

struct mc_request {
    uint32_t kind;
    char name[33];
    uint32_t freq_khz, bw_hz;
    uint8_t sf, cr;
    int32_t power_dbm;
    int32_t lat, lon;
    int32_t share_position, manual_add_contacts, multi_acks;  // -1 keep, 0 off, 1 on
    int32_t slot;
    uint8_t key[16];
    bool remove;
    bool flood;
    uint64_t tag;
    uint8_t attempt;
    bool reset_path;
    uint8_t contact_key[32];
    uint32_t sender_time;
    uint8_t text[MC_TEXT_MAX];
    size_t text_len;
};

struct mc_channel {
    uint8_t slot;
    char name[33];
    uint8_t key[16];
};

struct mc_contact {
    char name[33];
    uint8_t public_key[32];
    uint8_t type;  // 1 chat, 2 repeater, 3 room, 4 sensor
    int32_t hops;  // -1 direct route
    uint32_t last_advert;
    int32_t lat, lon;
};

struct mc_recent_request {
    uint32_t id;
    uint32_t kind;
    bool ok;
    char reason[96];
};

constexpr int MC_MAX_CHANNELS = 40;
constexpr int MC_MAX_CONTACTS = 350;
constexpr int MC_QUEUE = 8;

struct mc_status {
    char port[256];
    bool connected;
    char error[240];
    char name[33];
    uint8_t public_key[32];
    char firmware[21];
    char manufacturer[41];
    uint8_t firmware_code;
    uint32_t freq_khz, bw_hz;
    uint8_t sf, cr;
    int32_t tx_power, max_tx_power;
    int32_t lat, lon;
    uint8_t multi_acks, manual_add_contacts, advert_loc_policy, telemetry_modes;
    uint8_t max_channels;
    int32_t channel_count;
    mc_channel channels[MC_MAX_CHANNELS];
    int32_t chat_slot, data_slot;
    int32_t repeat;
    uint64_t rx_channel_texts, rx_channel_data, rx_direct_texts, rx_adverts, bad_frames, junk_bytes, connects;
    uint64_t stats_ms;
    uint32_t battery_mv, storage_used_kb, storage_total_kb, uptime_s, queue_len;
    int32_t noise_floor, last_rssi;
    float last_snr;
    uint32_t tx_air_s, rx_air_s;
    uint32_t packets[7];
    int32_t recent_count;
    mc_recent_request recent[MC_QUEUE];
};

struct mc_rx_message {
    bool direct;
    uint8_t board[32];
    int32_t channel_slot;
    char channel_name[33];
    uint8_t channel_key[16];
    bool channel_key_known;
    uint8_t contact[32];
    bool contact_is_prefix;
    const uint8_t *text;
    uint64_t text_len;
    uint32_t sender_time;
    bool snr_known;
    int32_t snr_q;
    bool direct_route;
    int32_t hops;
    int64_t received_ms;
};

struct mc_send_progress {
    uint64_t tag;
    uint32_t kind;
    uint8_t attempt;
    int32_t result;  // 0 taken by the radio, 1 failed, 2 the link went away
    bool flood;
    uint32_t expected_ack;
    uint32_t timeout_ms;
    bool path_reset;
    char reason[96];
};

// Called on the link thread without the link's mutex held; any may be null.
struct mc_link_sink {
    void *user;
    void (*raw)(void *user, const mc_frame *frame, const char *channel_name);
    void (*message)(void *user, const mc_rx_message *message);
    void (*progress)(void *user, const mc_send_progress *progress);
    void (*confirmed)(void *user, uint32_t ack_code, uint32_t round_trip_ms);
    // A connected radio went away (not rebooted on request): the port and the reason in words. Once
    // until a connection lasts; its own context, host.
    void *host;
    void (*gone)(void *host, const char *port, const char *reason);
};

// The identity of the chosen serial radio ("meshcore_port_id": "%04x\t%s\t%s").
struct mc_port_id {
    uint32_t vid;
    char name[96];
    char serial[64];
};

// The byte transport of one connection: the serial port, or a Bluetooth LE stream.
struct mc_transport;
struct mc_transport_ops {
    int (*wait)(mc_transport *t, int ms);                         // 1 ready, 0 time-out, <0 failed
    int (*read)(mc_transport *t, uint8_t *buf, size_t size, int ms);  // bytes, 0, or <0 failed
    int (*write)(mc_transport *t, const uint8_t *frame, size_t len);  // 0 or failed
    void (*flush)(mc_transport *t);
    void (*close)(mc_transport *t);                               // releases everything
};
struct mc_transport {
    const mc_transport_ops *ops;
    void *state;
};

// A link for port (a serial port, or "ble:" and an address), or null for a refused port or PIN, or
// a thread that cannot start. Logs "meshcore_link_started".
mc_link *mc_link_create_ex(const char *port, const mc_port_id *identity, const char *pin, const mc_link_sink *sink);
mc_link *mc_link_create(const char *port, const mc_link_sink *sink);
// Stops and joins the thread (what is queued fails with "the MeshCore link was stopped"), logs
// "meshcore_link_stopped" and frees it. Null is allowed.
void mc_link_destroy(mc_link *link);
// Copies the status; a null link reads as all zero with both slots and the repeat flag -1.
void mc_link_status(mc_link *link, mc_status *out);
// Queues a request: its id, or 0 with the operator text (why: 0 queued, 1 busy, 2 off or not
// connected, 3 refused by the check).
uint32_t mc_link_post(mc_link *link, const mc_request *req, char *text, size_t size);
uint32_t mc_link_post_why(mc_link *link, const mc_request *req, char *text, size_t size, int *why);
// Copies up to max contacts; *age_ms gets the age of the last completed read (-1 when none).
int mc_link_contacts(mc_link *link, mc_contact *out, int max, int64_t *age_ms);

// The check every request passes before it is queued and again before it is carried out.
bool mc_req_check(const mc_status *status, const mc_request *req, char *text, size_t size);

// The back-off after a failed start: doubled, at most 30 s (the first wait is 1 s).
uint32_t mc_link_next_backoff(uint32_t ms);

bool mc_port_setting_valid(const char *text);
bool mc_port_is_ble(const char *text);
bool mc_port_dtr_high(uint32_t vid);
bool mc_port_id_empty(const mc_port_id *id);
bool mc_port_id_matches(const mc_port_id *id, uint32_t vid, const char *name, const char *serial);
void mc_port_id_format(const mc_port_id *id, char *text, size_t size);
bool mc_port_id_parse(const char *text, mc_port_id *id);
