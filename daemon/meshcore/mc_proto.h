// The MeshCore companion radio's wire: frames ('<' or '>', a 16-bit little-endian length of 1 to
// 176, the payload), one encoder per command the station sends, the decoder of the responses and
// pushes it understands, the receive deframer, and small helpers (hop count, free channel slot,
// error names, channel line limit, hashtag channel key). Pure code on caller buffers: no threads,
// no allocation, no I/O, nothing logged. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t MC_PAYLOAD_MAX = 176;
constexpr size_t MC_FRAME_MAX = MC_PAYLOAD_MAX + 3;  // every encoder's buffer
constexpr size_t MC_DEFRAMER_SIZE = 2 * MC_FRAME_MAX;
constexpr size_t MC_TEXT_MAX = 160;
constexpr uint64_t MC_STALE_MS = 500;  // a partial frame with nothing new for this long is abandoned
constexpr uint8_t MC_APP_VERSION = 3;

enum mc_frame_kind : uint32_t {
    MC_OK = 1,
    MC_ERROR = 2,
    MC_SELF_INFO = 3,
    MC_DEVICE_INFO = 4,
    MC_CHANNEL_INFO = 5,
    MC_CHANNEL_TEXT = 6,
    MC_CONTACT_TEXT = 7,
    MC_CHANNEL_DATA = 8,
    MC_NO_MORE_MESSAGES = 9,
    MC_SENT = 10,
    MC_CURRENT_TIME = 11,
    MC_MESSAGES_WAITING = 12,
    MC_SEND_CONFIRMED = 13,
    MC_ADVERT = 14,
    MC_CONTACT_DELETED = 15,
    MC_CONTACTS_START = 16,
    MC_CONTACT = 17,
    MC_END_OF_CONTACTS = 18,
    MC_BATTERY = 19,
    MC_STATS = 20,
    MC_UNKNOWN_RESPONSE = 21,
    MC_UNKNOWN_PUSH = 22,
};

// Response and push codes the link names.
enum : uint8_t {
    MC_RESP_OK = 0x00,
    MC_RESP_ERROR = 0x01,
    MC_RESP_CONTACTS_START = 0x02,
    MC_RESP_CONTACT = 0x03,
    MC_RESP_END_OF_CONTACTS = 0x04,
    MC_RESP_SELF_INFO = 0x05,
    MC_RESP_SENT = 0x06,
    MC_RESP_CONTACT_TEXT_OLD = 0x07,
    MC_RESP_CHANNEL_TEXT_OLD = 0x08,
    MC_RESP_CURRENT_TIME = 0x09,
    MC_RESP_NO_MORE_MESSAGES = 0x0A,
    MC_RESP_BATTERY = 0x0C,
    MC_RESP_DEVICE_INFO = 0x0D,
    MC_RESP_CONTACT_TEXT = 0x10,
    MC_RESP_CHANNEL_TEXT = 0x11,
    MC_RESP_CHANNEL_INFO = 0x12,
    MC_RESP_STATS = 0x18,
    MC_RESP_CHANNEL_DATA = 0x1B,
    MC_PUSH_ADVERT = 0x80,
    MC_PUSH_SEND_CONFIRMED = 0x82,
    MC_PUSH_MESSAGES_WAITING = 0x83,
    MC_PUSH_NEW_ADVERT = 0x8A,
    MC_PUSH_CONTACT_DELETED = 0x8F,
};

// A decoded payload. Texts and data point into the payload and live as long as it does.
struct mc_frame {
    uint32_t kind;
    uint8_t code;
    // error
    bool has_error_code;
    uint8_t error_code;
    // contacts_start, end_of_contacts, current_time, contact
    uint32_t contact_count;
    uint32_t most_recent_modified;
    uint32_t time;
    // contact, self_info, advert, contact_deleted
    uint8_t public_key[32];
    uint8_t contact_type, contact_flags, out_path_len;
    uint32_t last_advert, last_modified;
    int32_t lat, lon;
    // self_info
    uint8_t advert_type;
    int8_t tx_power;
    uint8_t max_tx_power;
    bool multi_acks;
    uint8_t advert_loc_policy, telemetry_modes;
    bool manual_add_contacts;
    uint32_t freq_khz, bw_hz;
    uint8_t sf, cr;
    // device_info
    uint8_t fw_code, max_contacts_half, max_channels;
    int repeat;  // -1 unknown, else 0 or 1
    const char *build_date;
    size_t build_date_len;
    const char *manufacturer;
    size_t manufacturer_len;
    const char *fw_version;
    size_t fw_version_len;
    // name of self_info, contact, channel_info
    const char *name;
    size_t name_len;
    // channel_info, channel text and data
    uint8_t slot;
    uint8_t key[16];
    // messages
    bool no_snr;
    int8_t snr_q;  // quarter dB
    uint8_t prefix[6];
    uint8_t path_len, text_type;
    uint32_t sender_time;
    const uint8_t *text;
    size_t text_len;
    uint16_t data_type;
    const uint8_t *data;
    size_t data_len;
    // sent
    bool flood;
    uint32_t ack_code, timeout_ms;
    // send_confirmed
    uint32_t round_trip_ms;
    // battery
    uint16_t battery_mv;
    uint32_t storage_used_kb, storage_total_kb;
    // stats
    uint8_t stats_type;
    uint32_t uptime_s;
    uint16_t error_flags;
    uint8_t queue_len;
    int16_t noise_floor;
    int8_t last_rssi, last_snr_q;
    uint32_t tx_air_s, rx_air_s;
    uint32_t packets[7];  // received, sent, sent flood, sent direct, received flood, received direct, errors
};

// The kind, or 0 for a refused payload (length 0 or above 176, or too short for its kind).
uint32_t mc_decode(const uint8_t *payload, size_t len, mc_frame *out);
const char *mc_kind_name(uint32_t kind);

// Encoders: the whole frame into out (at least MC_FRAME_MAX bytes); its length, or 0 for a short
// buffer or a value out of range.
size_t mc_enc_app_start(uint8_t *out, size_t size, const char *name);
size_t mc_enc_device_query(uint8_t *out, size_t size);
size_t mc_enc_set_device_time(uint8_t *out, size_t size, uint32_t time_s);
size_t mc_enc_sync_next(uint8_t *out, size_t size);
size_t mc_enc_get_channel(uint8_t *out, size_t size, uint8_t slot);
size_t mc_enc_set_channel(uint8_t *out, size_t size, uint8_t slot, const char *name, const uint8_t *key16);
size_t mc_enc_channel_text(uint8_t *out, size_t size, uint8_t slot, uint32_t sender_time, const uint8_t *text,
                           size_t len);
size_t mc_enc_direct_text(uint8_t *out, size_t size, uint8_t attempt, uint32_t sender_time, const uint8_t *key,
                          const uint8_t *text, size_t len);
size_t mc_enc_reset_path(uint8_t *out, size_t size, const uint8_t *key32);
size_t mc_enc_get_contacts(uint8_t *out, size_t size, uint32_t since);
size_t mc_enc_get_batt_and_storage(uint8_t *out, size_t size);
size_t mc_enc_get_stats(uint8_t *out, size_t size, uint8_t type);
size_t mc_enc_set_name(uint8_t *out, size_t size, const char *name);
size_t mc_enc_set_radio(uint8_t *out, size_t size, uint32_t freq_khz, uint32_t bw_hz, uint8_t sf, uint8_t cr,
                        int repeat);
size_t mc_enc_set_tx_power(uint8_t *out, size_t size, int dbm, int max_dbm);
size_t mc_enc_set_position(uint8_t *out, size_t size, int32_t lat, int32_t lon);
size_t mc_enc_set_other(uint8_t *out, size_t size, uint8_t manual_add, uint8_t telemetry_modes,
                        uint8_t advert_loc_policy, uint8_t multi_acks);
size_t mc_enc_send_advert(uint8_t *out, size_t size, bool flood);
size_t mc_enc_reboot(uint8_t *out, size_t size);
size_t mc_enc_channel_data(uint8_t *out, size_t size, uint8_t slot, uint16_t data_type, const uint8_t *data,
                           size_t len);

// The receive side of one link: bytes in, whole payloads out.
struct mc_deframer {
    uint8_t buffer[MC_DEFRAMER_SIZE];
    uint64_t fill;
    uint64_t last_push;
    uint32_t dropped;  // bytes thrown away while resynchronising since the last init
};
void mc_deframer_init(mc_deframer *d);
// Appends as many bytes as fit; the number appended.
size_t mc_deframer_push(mc_deframer *d, const uint8_t *bytes, size_t n, uint64_t now_ms);
// The next whole payload copied to out (MC_PAYLOAD_MAX bytes); its length, or 0 when none is
// ready. Junk, bad lengths and partial frames stale for MC_STALE_MS are dropped and counted.
size_t mc_deframer_next(mc_deframer *d, uint64_t now_ms, uint8_t *out);

int mc_path_hops(uint8_t b);  // -1 for a direct route (255), else the low six bits
bool mc_channel_slot_free(const char *name, const uint8_t *key16);
const char *mc_err_name(int code);
size_t mc_channel_text_cap(const char *node_name);
// The 16-byte key of a hashtag channel: the first half of SHA-256 of the name as written.
bool mc_hashtag_secret(const char *name, uint8_t key[16]);
bool mc_code_known(int code);
