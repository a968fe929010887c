/*
 * Converts relay and mail records to 11-byte announce frames and back. Frames that name a station
 * share one layout, written by put_call_crc; offer, result and mail query place their fields
 * themselves, and the mail available and get frames are copied whole. Packers take the type byte
 * from the record as given, while unpackers compare it with the expected type through
 * relay_type_ok before they write anything. Multi-byte values go through the little-endian
 * helpers, unlike the big-endian word of the presence frames.
 */
#include "daemon/frames/relay_frame.h"

#include <cstring>

#include "common/log.h"
#include "daemon/frames/announce.h"
#include "daemon/frames/frame_bytes.h"

namespace {

// Family 1 with the wanted subtype; logs the mismatch otherwise.
bool relay_type_ok(const uint8_t *frame, uint8_t want) {
    // The whole byte must match; the subtype is only worked out for the log text. Callers test
    // frame for null first, because it is read here.
    if (frame[0] == want) return true;
    log_write(LOG_ERROR, LOG_CAT_GENERAL, "RELAY type mismatch: 0x%02X (want sub 0x%X)", frame[0],
              unsigned(announce_subtype(want)));
    return false;
}

// Frames laid out as type, a packed callsign, the 16-bit CRC in bytes 7-8 and byte 9.
void put_call_crc(uint8_t *frame, uint8_t type, const uint8_t *call, uint16_t crc, uint8_t b9) {
    // Clearing first leaves byte 10, which this layout does not use, at zero.
    std::memset(frame, 0, ANNOUNCE_FRAME_LEN);
    frame[0] = type;
    std::memcpy(frame + 1, call, 6);
    put_le16(frame + 7, crc);
    frame[9] = b9;
}

int copy_frame(const uint8_t *from, uint8_t *to) {
    if (!from || !to) return -1;
    // memmove allows source and destination to overlap, so a frame may be copied onto itself.
    std::memmove(to, from, ANNOUNCE_FRAME_LEN);
    return 0;
}

}  // namespace

int pack_relay_request(const relay_request *rec, uint8_t *frame) {
    if (!rec || !frame) return -1;
    // The bit order differs from the field order in the struct: want_fwd is bit 0, mail_ok bit 1,
    // clear_mail bit 2 and for_held bit 3. Only the low bit of each field counts. want_fwd and
    // for_held together give 0x09.
    const uint8_t flags = uint8_t((rec->want_fwd & 1) | (rec->mail_ok & 1) << 1 | (rec->clear_mail & 1) << 2 |
                                  (rec->for_held & 1) << 3);
    put_call_crc(frame, rec->type, rec->dest, rec->msg_crc, flags);
    return 0;
}

int unpack_relay_request(const uint8_t *frame, relay_request *rec) {
    if (!frame || !rec || !relay_type_ok(frame, RELAY_TYPE_REQUEST)) return -1;
    // Filled by name, since the flag bits do not follow the struct order, and then assigned as a
    // whole. Bits 4-7 of byte 9 are ignored.
    relay_request r{};
    r.type = frame[0];
    std::memcpy(r.dest, frame + 1, 6);
    r.msg_crc = get_le16(frame + 7);
    r.want_fwd = frame[9] & 1;
    r.mail_ok = (frame[9] >> 1) & 1;
    r.clear_mail = (frame[9] >> 2) & 1;
    r.for_held = (frame[9] >> 3) & 1;
    *rec = r;
    return 0;
}

int pack_relay_offer(const relay_offer *rec, uint8_t *frame) {
    if (!rec || !frame) return -1;
    std::memset(frame, 0, ANNOUNCE_FRAME_LEN);
    const uint8_t need_body = rec->need_body & 1;
    frame[0] = rec->type;
    put_le16(frame + 1, rec->msg_crc);
    // The signed value travels as its two's complement byte: -5 goes out as 0xFB, and the int8_t
    // cast in the unpacker restores it.
    frame[3] = uint8_t(rec->snr_to_dest_db);
    frame[4] = uint8_t((rec->offer & 1) | need_body << 1);
    // A station that lacks the body has no length or fingerprint to give, so bytes 5-10 keep the
    // zeros from the memset, whatever the record holds.
    if (!need_body) {
        put_le16(frame + 5, rec->body_len);
        put_le32(frame + 7, rec->body_fp);
    }
    return 0;
}

int unpack_relay_offer(const uint8_t *frame, relay_offer *rec) {
    // The initialiser that follows goes by position, so its order must match the fields of
    // relay_offer; reordering the struct would put values into the wrong fields.
    if (!frame || !rec || !relay_type_ok(frame, RELAY_TYPE_OFFER)) return -1;
    *rec = {frame[0],
            get_le16(frame + 1),
            int8_t(frame[3]),
            uint8_t(frame[4] & 1),
            uint8_t((frame[4] >> 1) & 1),
            get_le16(frame + 5),
            get_le32(frame + 7)};
    return 0;
}

int pack_relay_select(const relay_select *rec, uint8_t *frame) {
    if (!rec || !frame) return -1;
    // Byte 9 is unused here and sent as 0. A handoff has the same layout, so only the type byte
    // tells the two apart.
    put_call_crc(frame, rec->type, rec->relay, rec->msg_crc, 0);
    return 0;
}

int unpack_relay_select(const uint8_t *frame, relay_select *rec) {
    if (!frame || !rec || !relay_type_ok(frame, RELAY_TYPE_SELECT)) return -1;
    relay_select r{};
    r.type = frame[0];
    std::memcpy(r.relay, frame + 1, 6);
    r.msg_crc = get_le16(frame + 7);
    *rec = r;
    return 0;
}

int pack_relay_for(const relay_for *rec, uint8_t *frame) {
    if (!rec || !frame) return -1;
    // Byte 9 carries just the probe bit, and the unpacker masks it the same way.
    put_call_crc(frame, rec->type, rec->dest, rec->msg_crc, rec->probe & 1);
    return 0;
}

int unpack_relay_for(const uint8_t *frame, relay_for *rec) {
    if (!frame || !rec || !relay_type_ok(frame, RELAY_TYPE_FOR)) return -1;
    relay_for r{};
    r.type = frame[0];
    std::memcpy(r.dest, frame + 1, 6);
    r.msg_crc = get_le16(frame + 7);
    r.probe = frame[9] & 1;
    *rec = r;
    return 0;
}

int pack_relay_result(const relay_result *rec, uint8_t *frame) {
    if (!rec || !frame) return -1;
    std::memset(frame, 0, ANNOUNCE_FRAME_LEN);
    frame[0] = rec->type;
    // No callsign is sent, so the CRC moves up to bytes 1-2 and the result takes byte 3.
    put_le16(frame + 1, rec->msg_crc);
    frame[3] = rec->result;
    return 0;
}

int unpack_relay_result(const uint8_t *frame, relay_result *rec) {
    // As with the offer, the values are assigned in the struct's field order.
    if (!frame || !rec || !relay_type_ok(frame, RELAY_TYPE_RESULT)) return -1;
    *rec = {frame[0], get_le16(frame + 1), frame[3]};
    return 0;
}

int pack_relay_handoff(const relay_handoff *rec, uint8_t *frame) {
    if (!rec || !frame) return -1;
    put_call_crc(frame, rec->type, rec->to, rec->msg_crc, 0);
    return 0;
}

int unpack_relay_handoff(const uint8_t *frame, relay_handoff *rec) {
    if (!frame || !rec || !relay_type_ok(frame, RELAY_TYPE_HANDOFF)) return -1;
    relay_handoff r{};
    r.type = frame[0];
    std::memcpy(r.to, frame + 1, 6);
    r.msg_crc = get_le16(frame + 7);
    *rec = r;
    return 0;
}

int pack_mail_taken(const mail_taken *rec, uint8_t *frame) {
    if (!rec || !frame) return -1;
    // status fills byte 9 unmasked, unlike the single probe bit of a relay-for frame, and is read
    // back the same way.
    put_call_crc(frame, rec->type, rec->courier, rec->mail_crc, rec->status);
    return 0;
}

int unpack_mail_taken(const uint8_t *frame, mail_taken *rec) {
    if (!frame || !rec || !relay_type_ok(frame, MAIL_TYPE_TAKEN)) return -1;
    mail_taken r{};
    r.type = frame[0];
    std::memcpy(r.courier, frame + 1, 6);
    r.mail_crc = get_le16(frame + 7);
    r.status = frame[9];
    *rec = r;
    return 0;
}

int pack_mail_qry(const mail_qry *rec, uint8_t *frame) {
    if (!rec || !frame) return -1;
    std::memset(frame, 0, ANNOUNCE_FRAME_LEN);
    frame[0] = rec->type;
    // The time takes bytes 1-4 and the detail flag is bit 0 of byte 5; the rest stays zero.
    put_le32(frame + 1, rec->since_zevra_s);
    frame[5] = rec->detail & 1;
    return 0;
}

int unpack_mail_qry(const uint8_t *frame, mail_qry *rec) {
    if (!frame || !rec || !relay_type_ok(frame, MAIL_TYPE_QUERY)) return -1;
    *rec = {frame[0], get_le32(frame + 1), uint8_t(frame[5] & 1)};
    return 0;
}

// The type byte is copied along with the rest, so the caller's 11 bytes must already start with
// the right one.
int pack_mail_avail(const uint8_t *rec, uint8_t *frame) { return copy_frame(rec, frame); }

int unpack_mail_avail(const uint8_t *frame, uint8_t *rec) {
    // The type is checked before the copy, so a mismatch leaves rec untouched.
    if (!frame || !rec || !relay_type_ok(frame, MAIL_TYPE_AVAIL)) return -1;
    return copy_frame(frame, rec);
}

int pack_mail_get(const uint8_t *rec, uint8_t *frame) { return copy_frame(rec, frame); }

int unpack_mail_get(const uint8_t *frame, uint8_t *rec) {
    if (!frame || !rec || !relay_type_ok(frame, MAIL_TYPE_GET)) return -1;
    return copy_frame(frame, rec);
}
