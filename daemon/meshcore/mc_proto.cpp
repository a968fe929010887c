/*
 * Turns commands into '<' frames and received '>' frames back into typed records. Each encoder
 * checks its arguments, then fills a frame_writer, whose finish adds the header or reports 0 if
 * anything failed on the way. On the receive side, bytes go through mc_deframer_push,
 * mc_deframer_next cuts out whole payloads, and mc_decode reads one into an mc_frame whose texts
 * still point into that payload. The deframer's caller-owned buffer is the only state kept between
 * calls.
 */
#include "daemon/meshcore/mc_proto.h"

#include <cstring>

#include "common/payloads/crypto_keyring.h"

namespace {

// These readers build values byte by byte, so neither the host's byte order nor the alignment of p
// matters. They check no length; the caller must have done so.
uint16_t u16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 as a signed
// int would not fit.
uint32_t u32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
int32_t i32(const uint8_t *p) { return int32_t(u32(p)); }

// A fixed-width text field up to its first zero byte, at most max bytes.
void fixed_text(const uint8_t *p, size_t avail, size_t max, const char **text, size_t *len) {
    // A field filled to its full width has no zero byte, so the result is a pointer and a length
    // and must not be used as a C string.
    const size_t n = avail < max ? avail : max;
    size_t i = 0;
    while (i < n && p[i]) i++;
    *text = reinterpret_cast<const char *>(p);
    *len = i;
}

// Writes a frame: '<', the length, the payload (code then body); the frame length, or 0.
struct frame_writer {
    uint8_t *out;
    size_t size;
    // The first three bytes are kept free for the header, which can only be written once the
    // length is known.
    size_t len = 3;
    // Once false it stays false, so encoders can chain writes without checking each one and leave
    // the verdict to finish.
    bool ok;
    // The buffer must hold the largest frame even when the one being built is short; a smaller or
    // null buffer is never written to.
    frame_writer(uint8_t *o, size_t s, uint8_t code) : out(o), size(s), ok(o && s >= MC_FRAME_MAX) {
        if (ok) out[3] = code, len = 4;
    }
    void byte(uint8_t b) {
        if (ok && len < MC_FRAME_MAX) out[len++] = b;
        else ok = false;
    }
    void u32le(uint32_t v) {
        for (int i = 0; i < 4; i++) byte(uint8_t(v >> (8 * i)));
    }
    void bytes(const void *p, size_t n) {
        // len never exceeds MC_FRAME_MAX, so the subtraction cannot wrap; comparing this way also
        // avoids an overflow in len + n.
        if (!ok || n > MC_FRAME_MAX - len) {
            ok = false;
            return;
        }
        // With n at 0 the pointer may be null, as it is for a missing name in mc_enc_app_start, so
        // memcpy is skipped.
        if (n) std::memcpy(out + len, p, n);
        len += n;
    }
    size_t finish() {
        if (!ok) return 0;
        // The length counts the code but not the header: mc_enc_sync_next gives len 4, a payload
        // of 1 and the bytes '<', 1, 0, 10.
        const size_t payload = len - 3;
        out[0] = '<';
        out[1] = uint8_t(payload);
        out[2] = uint8_t(payload >> 8);
        return len;
    }
};

// Text is sent without a terminator, its end given by the frame length; empty text and text
// holding a zero byte are refused.
bool text_ok(const uint8_t *text, size_t len) {
    return text && len >= 1 && len <= MC_TEXT_MAX && !std::memchr(text, 0, len);
}

}  // namespace

// ---- encoders ----

size_t mc_enc_app_start(uint8_t *out, size_t size, const char *name) {
    const size_t n = name ? std::strlen(name) : 0;
    // 168 is what the 176-byte payload leaves after the code, the version and the six filler
    // bytes.
    if (n > 168) return 0;
    frame_writer w(out, size, 1);
    w.byte(MC_APP_VERSION);
    for (int i = 0; i < 6; i++) w.byte(0x20);
    w.bytes(name, n);
    return w.finish();
}

size_t mc_enc_device_query(uint8_t *out, size_t size) {
    frame_writer w(out, size, 22);
    w.byte(MC_APP_VERSION);
    return w.finish();
}

size_t mc_enc_set_device_time(uint8_t *out, size_t size, uint32_t time_s) {
    frame_writer w(out, size, 6);
    w.u32le(time_s);
    return w.finish();
}

size_t mc_enc_sync_next(uint8_t *out, size_t size) { return frame_writer(out, size, 10).finish(); }

size_t mc_enc_get_channel(uint8_t *out, size_t size, uint8_t slot) {
    frame_writer w(out, size, 31);
    w.byte(slot);
    return w.finish();
}

size_t mc_enc_set_channel(uint8_t *out, size_t size, uint8_t slot, const char *name, const uint8_t *key16) {
    const size_t n = name ? std::strlen(name) : 0;
    // A name of at most 31 bytes leaves at least one zero byte in the 32-byte field.
    if (n >= 32 || !key16) return 0;
    frame_writer w(out, size, 32);
    w.byte(slot);
    // The field is zeroed first, so the bytes after the name go out as zeros. The layout of slot,
    // name and key is the one decode_body reads back for MC_RESP_CHANNEL_INFO.
    uint8_t field[32] = {};
    if (n) std::memcpy(field, name, n);
    w.bytes(field, 32);
    w.bytes(key16, 16);
    return w.finish();
}

size_t mc_enc_channel_text(uint8_t *out, size_t size, uint8_t slot, uint32_t sender_time, const uint8_t *text,
                           size_t len) {
    if (!text_ok(text, len)) return 0;
    frame_writer w(out, size, 3);
    w.byte(0);
    w.byte(slot);
    w.u32le(sender_time);
    w.bytes(text, len);
    return w.finish();
}

size_t mc_enc_direct_text(uint8_t *out, size_t size, uint8_t attempt, uint32_t sender_time, const uint8_t *key,
                          const uint8_t *text, size_t len) {
    if (!text_ok(text, len) || attempt > 3 || !key) return 0;
    frame_writer w(out, size, 2);
    w.byte(0);
    w.byte(attempt);
    w.u32le(sender_time);
    // Only the first six bytes of the key go out, the same width as the sender prefix in received
    // contact messages; mc_enc_reset_path needs all 32.
    w.bytes(key, 6);
    w.bytes(text, len);
    return w.finish();
}

size_t mc_enc_reset_path(uint8_t *out, size_t size, const uint8_t *key32) {
    if (!key32) return 0;
    frame_writer w(out, size, 13);
    w.bytes(key32, 32);
    return w.finish();
}

size_t mc_enc_get_contacts(uint8_t *out, size_t size, uint32_t since) {
    frame_writer w(out, size, 4);
    // A since of 0 leaves the field out altogether, so the payload is the code alone.
    if (since) w.u32le(since);
    return w.finish();
}

size_t mc_enc_get_batt_and_storage(uint8_t *out, size_t size) { return frame_writer(out, size, 20).finish(); }

size_t mc_enc_get_stats(uint8_t *out, size_t size, uint8_t type) {
    if (type > 2) return 0;
    frame_writer w(out, size, 56);
    w.byte(type);
    return w.finish();
}

size_t mc_enc_set_name(uint8_t *out, size_t size, const char *name) {
    const size_t n = name ? std::strlen(name) : 0;
    if (n < 1 || n > 31) return 0;
    // Control bytes and DEL are refused. The cast matters where char is signed: without it UTF-8
    // bytes from 0x80 up would be negative and fail the first test.
    for (size_t i = 0; i < n; i++)
        if (uint8_t(name[i]) < 0x20 || uint8_t(name[i]) == 0x7F) return 0;
    frame_writer w(out, size, 8);
    w.bytes(name, n);
    return w.finish();
}

size_t mc_enc_set_radio(uint8_t *out, size_t size, uint32_t freq_khz, uint32_t bw_hz, uint8_t sf, uint8_t cr,
                        int repeat) {
    // Frequency is in kHz but bandwidth in Hz, so 868 MHz is 868000 and 125 kHz is 125000; both
    // limits of each range are allowed.
    if (freq_khz < 150000 || freq_khz > 2500000 || bw_hz < 7000 || bw_hz > 500000 || sf < 5 || sf > 12 || cr < 5 ||
        cr > 8)
        return 0;
    frame_writer w(out, size, 11);
    w.u32le(freq_khz);
    w.u32le(bw_hz);
    w.byte(sf);
    w.byte(cr);
    // Three cases: a negative repeat omits the byte, 0 sends 0 and any positive value sends 1. The
    // decoder's -1 for unknown therefore leads to no byte at all.
    if (repeat >= 0) w.byte(repeat ? 1 : 0);
    return w.finish();
}

size_t mc_enc_set_tx_power(uint8_t *out, size_t size, int dbm, int max_dbm) {
    // The 127 limit holds even if max_dbm is larger, because the value travels as one signed byte;
    // -9 goes out as 0xF7.
    if (dbm < -9 || dbm > max_dbm || dbm > 127) return 0;
    frame_writer w(out, size, 12);
    w.byte(uint8_t(int8_t(dbm)));
    return w.finish();
}

size_t mc_enc_set_position(uint8_t *out, size_t size, int32_t lat, int32_t lon) {
    // Positions are in millionths of a degree, so 52.5 degrees is 52500000. Negative values keep
    // their two's complement bits through the cast, and i32 restores them on the way in.
    if (lat < -90000000 || lat > 90000000 || lon < -180000000 || lon > 180000000) return 0;
    frame_writer w(out, size, 14);
    w.u32le(uint32_t(lat));
    w.u32le(uint32_t(lon));
    return w.finish();
}

size_t mc_enc_set_other(uint8_t *out, size_t size, uint8_t manual_add, uint8_t telemetry_modes,
                        uint8_t advert_loc_policy, uint8_t multi_acks) {
    frame_writer w(out, size, 38);
    w.byte(manual_add);
    w.byte(telemetry_modes);
    w.byte(advert_loc_policy);
    w.byte(multi_acks);
    return w.finish();
}

size_t mc_enc_send_advert(uint8_t *out, size_t size, bool flood) {
    frame_writer w(out, size, 7);
    w.byte(flood ? 1 : 0);
    return w.finish();
}

size_t mc_enc_reboot(uint8_t *out, size_t size) {
    frame_writer w(out, size, 19);
    // The word goes out as the command's body, six bytes without the terminator.
    w.bytes("reboot", 6);
    return w.finish();
}

size_t mc_enc_channel_data(uint8_t *out, size_t size, uint8_t slot, uint16_t data_type, const uint8_t *data,
                           size_t len) {
    // Type 0 is refused, while an empty block is fine and may then come with a null pointer.
    if (data_type == 0 || len > 165 || (!data && len)) return 0;
    frame_writer w(out, size, 62);
    w.byte(slot);
    w.byte(0xFF);
    w.byte(uint8_t(data_type));
    w.byte(uint8_t(data_type >> 8));
    w.bytes(data, len);
    return w.finish();
}

// ---- decoder ----

namespace {

// A direct or channel message; text_at is where the text begins (moved by 4 for signed text).
bool message_text(const uint8_t *p, size_t len, size_t text_at, mc_frame *f) {
    // The callers have checked only the fixed part, so the length is tested again after the move:
    // in the newer format text of type 2 starts at 20, and an 18-byte payload is refused.
    if (f->text_type == 2) text_at += 4;
    if (len < text_at) return false;
    f->text = p + text_at;
    f->text_len = len - text_at;
    return true;
}

// Returns the kind, or 0 when the payload is too short. The minimum in each case must cover the
// last fixed byte read, and nearly all cases accept longer payloads. It relies on mc_decode for a
// cleared record and a len of at least 1, and may have set some fields before it refuses.
uint32_t decode_body(const uint8_t *p, size_t len, mc_frame *f) {
    switch (p[0]) {
    case MC_RESP_OK:
        return MC_OK;
    case MC_RESP_ERROR:
        // An error without a code byte is still an error; has_error_code tells that apart from a
        // code of 0.
        f->has_error_code = len > 1;
        f->error_code = len > 1 ? p[1] : 0;
        return MC_ERROR;
    case MC_RESP_CONTACTS_START:
        if (len < 5) return 0;
        f->contact_count = u32(p + 1);
        return MC_CONTACTS_START;
    case MC_RESP_CONTACT:
        // The last field read is the four bytes at 144, hence 148.
        if (len < 148) return 0;
        std::memcpy(f->public_key, p + 1, 32);
        f->contact_type = p[33];
        f->contact_flags = p[34];
        f->out_path_len = p[35];
        fixed_text(p + 100, 32, 32, &f->name, &f->name_len);
        f->last_advert = u32(p + 132);
        f->lat = i32(p + 136);
        f->lon = i32(p + 140);
        f->last_modified = u32(p + 144);
        return MC_CONTACT;
    case MC_RESP_END_OF_CONTACTS:
        // The time is optional here: a bare end marker is accepted and gives 0.
        f->most_recent_modified = len >= 5 ? u32(p + 1) : 0;
        return MC_END_OF_CONTACTS;
    case MC_RESP_SELF_INFO:
        if (len < 58) return 0;
        f->advert_type = p[1];
        f->tx_power = int8_t(p[2]);
        f->max_tx_power = p[3];
        std::memcpy(f->public_key, p + 4, 32);
        f->lat = i32(p + 36);
        f->lon = i32(p + 40);
        f->multi_acks = p[44] != 0;
        f->advert_loc_policy = p[45];
        f->telemetry_modes = p[46];
        f->manual_add_contacts = p[47] != 0;
        f->freq_khz = u32(p + 48);
        f->bw_hz = u32(p + 52);
        f->sf = p[56];
        f->cr = p[57];
        // The name is whatever follows the 58 fixed bytes, at most 32 of them, and is empty when
        // the payload ends there.
        fixed_text(p + 58, len - 58, 32, &f->name, &f->name_len);
        return MC_SELF_INFO;
    case MC_RESP_SENT:
        if (len < 10) return 0;
        f->flood = p[1] != 0;
        f->ack_code = u32(p + 2);
        f->timeout_ms = u32(p + 6);
        return MC_SENT;
    case MC_RESP_CONTACT_TEXT_OLD:
        if (len < 13) return 0;
        // The old format carries no signal value, so snr_q stays 0 and must not be read as a
        // measurement. The newer one has three more bytes in front, which shifts the remaining
        // fields by 3.
        f->no_snr = true;
        std::memcpy(f->prefix, p + 1, 6);
        f->path_len = p[7];
        f->text_type = p[8];
        f->sender_time = u32(p + 9);
        return message_text(p, len, 13, f) ? int(MC_CONTACT_TEXT) : 0;
    case MC_RESP_CHANNEL_TEXT_OLD:
        if (len < 8) return 0;
        f->no_snr = true;
        f->slot = p[1];
        f->path_len = p[2];
        f->text_type = p[3];
        f->sender_time = u32(p + 4);
        f->text = p + 8;
        f->text_len = len - 8;
        return MC_CHANNEL_TEXT;
    case MC_RESP_CURRENT_TIME:
        if (len < 5) return 0;
        f->time = u32(p + 1);
        return MC_CURRENT_TIME;
    case MC_RESP_NO_MORE_MESSAGES:
        return MC_NO_MORE_MESSAGES;
    case MC_RESP_BATTERY:
        if (len < 11) return 0;
        f->battery_mv = u16(p + 1);
        f->storage_used_kb = u32(p + 3);
        f->storage_total_kb = u32(p + 7);
        return MC_BATTERY;
    case MC_RESP_DEVICE_INFO:
        if (len < 4) return 0;
        f->fw_code = p[1];
        f->max_contacts_half = p[2];
        f->max_channels = p[3];
        f->repeat = -1;
        // A short answer is valid but has no texts; pointing them at the payload with length 0
        // keeps them from being null.
        f->build_date = f->manufacturer = f->fw_version = reinterpret_cast<const char *>(p);
        if (len >= 80) {
            fixed_text(p + 8, 12, 12, &f->build_date, &f->build_date_len);
            fixed_text(p + 20, 40, 40, &f->manufacturer, &f->manufacturer_len);
            fixed_text(p + 60, 20, 20, &f->fw_version, &f->fw_version_len);
        }
        // The repeat byte comes after the 80 bytes of the longer form, so an answer of exactly 80
        // leaves it at -1.
        if (len > 80) f->repeat = p[80] != 0;
        return MC_DEVICE_INFO;
    case MC_RESP_CONTACT_TEXT:
        if (len < 16) return 0;
        f->snr_q = int8_t(p[1]);
        std::memcpy(f->prefix, p + 4, 6);
        f->path_len = p[10];
        f->text_type = p[11];
        f->sender_time = u32(p + 12);
        return message_text(p, len, 16, f) ? int(MC_CONTACT_TEXT) : 0;
    case MC_RESP_CHANNEL_TEXT:
        if (len < 11) return 0;
        f->snr_q = int8_t(p[1]);
        f->slot = p[4];
        f->path_len = p[5];
        f->text_type = p[6];
        f->sender_time = u32(p + 7);
        f->text = p + 11;
        f->text_len = len - 11;
        return MC_CHANNEL_TEXT;
    case MC_RESP_CHANNEL_INFO:
        if (len < 50) return 0;
        f->slot = p[1];
        fixed_text(p + 2, 32, 32, &f->name, &f->name_len);
        std::memcpy(f->key, p + 34, 16);
        return MC_CHANNEL_INFO;
    case MC_RESP_STATS:
        if (len < 2) return 0;
        f->stats_type = p[1];
        if (p[1] == 0) {
            if (len < 11) return 0;
            f->battery_mv = u16(p + 2);
            f->uptime_s = u32(p + 4);
            f->error_flags = u16(p + 8);
            f->queue_len = p[10];
        } else if (p[1] == 1) {
            if (len < 14) return 0;
            f->noise_floor = int16_t(u16(p + 2));
            f->last_rssi = int8_t(p[4]);
            f->last_snr_q = int8_t(p[5]);
            f->tx_air_s = u32(p + 6);
            f->rx_air_s = u32(p + 10);
        } else if (p[1] == 2) {
            if (len < 30) return 0;
            for (int i = 0; i < 7; i++) f->packets[i] = u32(p + 2 + 4 * i);
        } else {
            // A stats type not handled here counts as an unknown response rather than a refused
            // payload.
            return MC_UNKNOWN_RESPONSE;
        }
        return MC_STATS;
    case MC_RESP_CHANNEL_DATA:
        // The length byte must match the rest exactly, unlike the looser minimum checks elsewhere.
        // Testing for 9 first keeps the subtraction from wrapping and p[8] within the payload.
        if (len < 9 || len - 9 != p[8]) return 0;
        f->snr_q = int8_t(p[1]);
        f->slot = p[4];
        f->path_len = p[5];
        f->data_type = u16(p + 6);
        f->data = p + 9;
        f->data_len = p[8];
        return MC_CHANNEL_DATA;
    case MC_PUSH_ADVERT:
    // Both advert pushes give the same kind and only the key is read; f->code still tells them
    // apart.
    case MC_PUSH_NEW_ADVERT:
        if (len < 33) return 0;
        std::memcpy(f->public_key, p + 1, 32);
        return MC_ADVERT;
    case MC_PUSH_CONTACT_DELETED:
        if (len < 33) return 0;
        std::memcpy(f->public_key, p + 1, 32);
        return MC_CONTACT_DELETED;
    case MC_PUSH_SEND_CONFIRMED:
        if (len < 9) return 0;
        f->ack_code = u32(p + 1);
        f->round_trip_ms = u32(p + 5);
        return MC_SEND_CONFIRMED;
    case MC_PUSH_MESSAGES_WAITING:
        return MC_MESSAGES_WAITING;
    default:
        // Codes from 0x80 up are pushes, which lets an unhandled code be sorted without knowing
        // it.
        return p[0] < 0x80 ? MC_UNKNOWN_RESPONSE : MC_UNKNOWN_PUSH;
    }
}

}  // namespace

uint32_t mc_decode(const uint8_t *payload, size_t len, mc_frame *out) {
    if (!payload || !out || len == 0 || len > MC_PAYLOAD_MAX) return 0;
    *out = mc_frame{};
    out->repeat = -1;
    out->code = payload[0];
    const uint32_t kind = decode_body(payload, len, out);
    // A refusal wipes what decode_body had already filled in, keeping only the code, so that
    // half-read fields are not taken for real ones.
    if (!kind) {
        const uint8_t code = out->code;
        *out = mc_frame{};
        out->code = code;
        out->repeat = -1;
        return 0;
    }
    out->kind = kind;
    return kind;
}

const char *mc_kind_name(uint32_t kind) {
    // Indexed by mc_frame_kind, with 0 for a refused payload; a new kind needs its name at the
    // same position.
    static const char *const names[] = {
        "?",           "ok",          "error",       "self_info",          "device_info", "channel_info",
        "channel_text", "contact_text", "channel_data", "no_more_messages", "sent",        "current_time",
        "messages_waiting", "send_confirmed", "advert", "contact_deleted", "contacts_start", "contact",
        "end_of_contacts", "battery", "stats", "unknown_response", "unknown_push"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "?";
}

// ---- deframer ----

void mc_deframer_init(mc_deframer *d) {
    d->fill = 0;
    d->last_push = 0;
    d->dropped = 0;
}

size_t mc_deframer_push(mc_deframer *d, const uint8_t *bytes, size_t n, uint64_t now_ms) {
    if (!d || !bytes) return 0;
    const size_t room = MC_DEFRAMER_SIZE - size_t(d->fill);
    // May take fewer bytes than offered, or none when the buffer is full. The caller has to drain
    // with mc_deframer_next and push the rest again.
    const size_t take = n < room ? n : room;
    if (take == 0) return 0;
    std::memcpy(d->buffer + d->fill, bytes, take);
    d->fill += take;
    // Only a push that adds bytes renews the time, so an empty one does not keep a stale partial
    // frame alive.
    d->last_push = now_ms;
    return take;
}

// For discarded bytes only, since it counts them as dropped; delivered frames are removed
// separately. n must not exceed fill.
static void drop_front(mc_deframer *d, size_t n) {
    std::memmove(d->buffer, d->buffer + n, size_t(d->fill) - n);
    d->fill -= n;
    d->dropped += uint32_t(n);
}

size_t mc_deframer_next(mc_deframer *d, uint64_t now_ms, uint8_t *out) {
    while (d->fill > 0) {
        // Received frames begin with '>', the encoders' with '<'. Everything ahead of the marker
        // is junk, and without a marker the whole buffer is.
        const auto *start = static_cast<const uint8_t *>(std::memchr(d->buffer, '>', size_t(d->fill)));
        if (!start) {
            drop_front(d, size_t(d->fill));
            return 0;
        }
        if (start != d->buffer) drop_front(d, size_t(start - d->buffer));
        // The length is not complete yet; this wait has no time limit.
        if (d->fill < 3) return 0;
        const size_t len = u16(d->buffer + 1);
        // A length outside 1 to 176 cannot start a frame, so it is rejected without waiting: the
        // bytes '>', 0x00, 0x02 would mean 512.
        if (len >= 1 && len <= MC_PAYLOAD_MAX) {
            if (d->fill >= 3 + len) {
                std::memcpy(out, d->buffer + 3, len);
                // Bytes behind the frame move to the front and may hold another one, so the caller
                // should repeat the call until it returns 0.
                std::memmove(d->buffer, d->buffer + 3 + len, size_t(d->fill) - 3 - len);
                d->fill -= 3 + len;
                return len;
            }
            // A fresh partial frame may still be completed, and the buffer has room for it, being
            // twice the largest frame. The unsigned difference requires now_ms to come from the
            // same clock as the push and not lie before it.
            if (now_ms - d->last_push < MC_STALE_MS) return 0;
        }
        // Only the marker is dropped, not the claimed length: the '>' may have been a data byte,
        // with the real frame starting among the bytes after it.
        drop_front(d, 1);
    }
    return 0;
}

// ---- helpers ----

int mc_path_hops(uint8_t b) { return b == 255 ? -1 : b & 0x3F; }

bool mc_channel_slot_free(const char *name, const uint8_t *key16) {
    // A name alone or a non-zero key alone makes the slot taken; a null key counts as all zero.
    if (name && name[0]) return false;
    if (!key16) return true;
    for (int i = 0; i < 16; i++)
        if (key16[i]) return false;
    return true;
}

const char *mc_err_name(int code) {
    switch (code) {
    case 1: return "not supported";
    case 2: return "not found";
    case 3: return "full";
    case 4: return "busy";
    case 5: return "storage error";
    case 6: return "bad argument";
    default: return "unknown error";
    }
}

size_t mc_channel_text_cap(const char *node_name) {
    const size_t n = node_name ? std::strlen(node_name) : 0;
    if (n == 0) return 158;
    // The name and ": " share the 160 bytes with the text, so a 10-byte name leaves 148. From 158
    // bytes on nothing is left, and returning here keeps the unsigned subtraction below from
    // wrapping.
    if (n + 2 >= MC_TEXT_MAX) return 0;
    return 158 - n;
}

bool mc_hashtag_secret(const char *name, uint8_t key[16]) {
    if (!name || !name[0] || !key) return false;
    uint8_t digest[32];
    // The name is hashed byte for byte, so case and a leading '#' change the key. If hashing
    // fails, key is left untouched.
    if (crypto_sha256(reinterpret_cast<const uint8_t *>(name), std::strlen(name), digest) != 0) return false;
    std::memcpy(key, digest, 16);
    return true;
}

// Wider than what decode_body handles: code 11 is known here, yet decodes as an unknown response.
bool mc_code_known(int code) { return (code >= 0 && code <= 29) || (code >= 128 && code <= 144); }
