#include "daemon/frames/burst_frame.h"

#include <cstring>

#include "common/log.h"
#include "daemon/frames/announce.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/frame_bytes.h"

namespace {

constexpr uint8_t k_flag_extended = 0x80;
constexpr uint8_t k_flag_carried = 0x40;
constexpr uint64_t k_mask48 = (uint64_t(1) << 48) - 1;

// Type and length checks shared by the length-taking unpackers; logs "<name> type mismatch" or
// "<name> too short".
bool frame_ok(const uint8_t *frame, size_t len, uint8_t type, size_t need, const char *name) {
    if (len >= 1 && frame[0] != type) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "%s type mismatch: 0x%02X", name, frame[0]);
        return false;
    }
    if (len < need) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "%s too short: %zu (need %d)", name, len, int(need));
        return false;
    }
    return true;
}

bool type_ok(const uint8_t *frame, uint8_t type, const char *name) {
    if (frame[0] == type) return true;
    log_write(LOG_ERROR, LOG_CAT_GENERAL, "%s type mismatch: 0x%02X", name, frame[0]);
    return false;
}

int read_opener(const uint8_t *frame, bulk_opener *rec, bool retx) {
    const uint8_t flags = frame[2];
    if ((flags & 3) == 3) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "BULK OPENER rate field 3 refused (byte 2 = 0x%02X)", flags);
        return -1;
    }
    bulk_opener r{};
    r.type = frame[0];
    r.frame_count = frame[1];
    r.top_rung = flags & 3;
    r.reply_slots = (flags >> 2) & 0x0F;
    r.carried = (flags & k_flag_carried) ? 1 : 0;
    r.msg_crc = get_le16(frame + 9);
    if (retx && (flags & k_flag_extended)) {
        r.extended = 1;
        r.mask = get_le32(frame + 3) | uint64_t(frame[7]) << 32 | uint64_t(frame[8]) << 40;
        std::memcpy(r.dest, CALLSIGN_BROADCAST_PACKED, 6);
    } else {
        std::memcpy(r.dest, frame + 3, 6);
    }
    *rec = r;
    return 0;
}

int read_sb_opener(const uint8_t *frame, shortburst_opener *rec) {
    if (frame[10] == 0 || frame[10] > BURST_SB_MAX_LENGTH) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "SB opener bad length: %u", unsigned(frame[10]));
        return -1;
    }
    shortburst_opener r{};
    r.type = frame[0];
    r.msg_crc = get_le16(frame + 1);
    std::memcpy(r.dest, frame + 3, 6);
    r.carried = frame[9] & 1;
    r.reply_slots = (frame[9] >> 1) & 0x0F;
    r.length = frame[10];
    *rec = r;
    return 0;
}

// Opener edits for announce_air_rewrite: 1 changed, 0 not an opener it touches.
int edit_carried(uint8_t *frame, void *) {
    switch (frame[0]) {
        case BURST_TYPE_BULK_OPENER:
        case BURST_TYPE_BULK_RETX_OPENER:
            frame[2] |= k_flag_carried;
            return 1;
        case BURST_TYPE_SB_OPENER:
        case BURST_TYPE_SB_RETX_OPENER:
            frame[9] |= 1;
            return 1;
        default:
            return 0;
    }
}

int edit_slots(uint8_t *frame, void *ctx) {
    const uint8_t slots = *static_cast<const uint8_t *>(ctx);
    if (frame[0] == BURST_TYPE_BULK_OPENER) {
        frame[2] = uint8_t((frame[2] & ~0x3C) | slots << 2);
        return 1;
    }
    if (frame[0] == BURST_TYPE_SB_OPENER) {
        frame[9] = uint8_t((frame[9] & ~0x1E) | slots << 1);
        return 1;
    }
    return 0;
}

}  // namespace

int pack_bulk_opener(const bulk_opener *rec, uint8_t *frame, size_t *len_out) {
    if (!rec || !frame || !len_out) return -1;
    if (rec->top_rung < 0 || rec->top_rung > 2 || rec->reply_slots > BURST_MAX_REPLY_SLOTS) return -1;
    if (rec->extended && (announce_subtype(rec->type) != 6 || rec->mask > k_mask48)) return -1;
    std::memset(frame, 0, ANNOUNCE_FRAME_LEN);
    frame[0] = rec->type;
    frame[1] = rec->frame_count;
    frame[2] = uint8_t(rec->top_rung | rec->reply_slots << 2 | (rec->carried & 1) << 6 |
                       (rec->extended ? k_flag_extended : 0));
    if (rec->extended) {
        put_le32(frame + 3, uint32_t(rec->mask));
        frame[7] = uint8_t(rec->mask >> 32);
        frame[8] = uint8_t(rec->mask >> 40);
    } else {
        std::memcpy(frame + 3, rec->dest, 6);
    }
    put_le16(frame + 9, rec->msg_crc);
    *len_out = ANNOUNCE_FRAME_LEN;
    return 0;
}

int unpack_bulk_opener(const uint8_t *frame, size_t len, bulk_opener *rec) {
    if (!frame || !rec) return -1;
    if (!frame_ok(frame, len, BURST_TYPE_BULK_OPENER, ANNOUNCE_FRAME_LEN, "BULK OPENER")) return -1;
    return read_opener(frame, rec, false);
}

int unpack_bulk_retx_opener(const uint8_t *frame, size_t len, bulk_opener *rec) {
    if (!frame || !rec) return -1;
    if (!frame_ok(frame, len, BURST_TYPE_BULK_RETX_OPENER, ANNOUNCE_FRAME_LEN, "BULK RETX-OPENER")) return -1;
    return read_opener(frame, rec, true);
}

int pack_longburst_manifest(const longburst_manifest *rec, uint8_t *frame, size_t *len_out) {
    if (!rec || !frame || !len_out) return -1;
    std::memset(frame, 0, ANNOUNCE_FRAME_LEN);
    frame[0] = rec->type;
    put_le16(frame + 1, rec->total_len);
    put_le16(frame + 3, rec->msg_crc);
    frame[5] = rec->chunk_count;
    *len_out = BURST_MANIFEST_LEN;
    return 0;
}

int unpack_longburst_manifest(const uint8_t *frame, size_t len, longburst_manifest *rec) {
    if (!frame || !rec) return -1;
    if (!frame_ok(frame, len, BURST_TYPE_MANIFEST, BURST_MANIFEST_LEN, "SB-series")) return -1;
    *rec = {frame[0], get_le16(frame + 1), get_le16(frame + 3), frame[5]};
    return 0;
}

int pack_shortburst_opener(const shortburst_opener *rec, uint8_t *frame, size_t *len_out) {
    if (!rec || !frame || !len_out) return -1;
    if (rec->reply_slots > BURST_MAX_REPLY_SLOTS || rec->length == 0 || rec->length > BURST_SB_MAX_LENGTH)
        return -1;
    std::memset(frame, 0, ANNOUNCE_FRAME_LEN);
    frame[0] = rec->type;
    put_le16(frame + 1, rec->msg_crc);
    std::memcpy(frame + 3, rec->dest, 6);
    frame[9] = uint8_t((rec->carried & 1) | rec->reply_slots << 1);
    frame[10] = rec->length;
    *len_out = ANNOUNCE_FRAME_LEN;
    return 0;
}

int unpack_shortburst_opener(const uint8_t *frame, size_t len, shortburst_opener *rec) {
    if (!frame || !rec) return -1;
    if (!frame_ok(frame, len, BURST_TYPE_SB_OPENER, ANNOUNCE_FRAME_LEN, "SB-OPENER")) return -1;
    return read_sb_opener(frame, rec);
}

int unpack_shortburst_retx_opener(const uint8_t *frame, size_t len, shortburst_opener *rec) {
    if (!frame || !rec) return -1;
    if (!frame_ok(frame, len, BURST_TYPE_SB_RETX_OPENER, ANNOUNCE_FRAME_LEN, "SB RETX-OPENER")) return -1;
    return read_sb_opener(frame, rec);
}

int pack_bulk_seg_opener(const bulk_seg_opener *rec, uint8_t *frame) {
    if (!rec || !frame) return -1;
    std::memset(frame, 0, ANNOUNCE_FRAME_LEN);
    frame[0] = BURST_TYPE_SEG_OPENER;
    frame[1] = rec->start;
    frame[2] = rec->count;
    std::memcpy(frame + 3, rec->dest, 6);
    put_le16(frame + 9, rec->msg_crc);
    return 0;
}

int unpack_bulk_seg_opener(const uint8_t *frame, bulk_seg_opener *rec) {
    if (!frame || !rec || !type_ok(frame, BURST_TYPE_SEG_OPENER, "SEG_OPENER")) return -1;
    bulk_seg_opener r{};
    r.type = frame[0];
    r.start = frame[1];
    r.count = frame[2];
    std::memcpy(r.dest, frame + 3, 6);
    r.msg_crc = get_le16(frame + 9);
    *rec = r;
    return 0;
}

int pack_bulk_ckpt(const bulk_ckpt *rec, uint8_t *frame) {
    if (!rec || !frame) return -1;
    std::memset(frame, 0, ANNOUNCE_FRAME_LEN);
    frame[0] = BURST_TYPE_CKPT;
    frame[1] = rec->complete ? 1 : 0;
    put_le64(frame + 2, rec->missing);
    frame[10] = rec->frontier;
    return 0;
}

int unpack_bulk_ckpt(const uint8_t *frame, bulk_ckpt *rec) {
    if (!frame || !rec || !type_ok(frame, BURST_TYPE_CKPT, "CKPT")) return -1;
    *rec = {frame[0], frame[1], get_le64(frame + 2), frame[10]};
    return 0;
}

int pack_bulk_qsl(const bulk_qsl *rec, uint8_t *frame) {
    if (!rec || !frame) return -1;
    std::memset(frame, 0, ANNOUNCE_FRAME_LEN);
    frame[0] = BURST_TYPE_QSL;
    put_le16(frame + 1, rec->msg_crc);
    std::memcpy(frame + 3, rec->callsign, 6);
    frame[9] = rec->kind;
    return 0;
}

int unpack_bulk_qsl(const uint8_t *frame, bulk_qsl *rec) {
    if (!frame || !rec || !type_ok(frame, BURST_TYPE_QSL, "QSL")) return -1;
    bulk_qsl r{};
    r.type = frame[0];
    r.msg_crc = get_le16(frame + 1);
    std::memcpy(r.callsign, frame + 3, 6);
    r.kind = frame[9];
    *rec = r;
    return 0;
}

int pack_bulk_ask(const bulk_ask *rec, uint8_t *frame) {
    if (!rec || !frame || rec->frames == 0 || rec->frames > 63 || rec->unit > 1) return -1;
    std::memset(frame, 0, ANNOUNCE_FRAME_LEN);
    frame[0] = BURST_TYPE_ASK;
    put_le16(frame + 1, rec->msg_crc);
    std::memcpy(frame + 3, rec->callsign, 6);
    frame[9] = uint8_t(rec->frames | rec->unit << 6);
    return 0;
}

int unpack_bulk_ask(const uint8_t *frame, bulk_ask *rec) {
    if (!frame || !rec || !type_ok(frame, BURST_TYPE_ASK, "ASK")) return -1;
    if ((frame[9] & 0x3F) == 0) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "ASK with no frames refused");
        return -1;
    }
    bulk_ask r{};
    r.type = frame[0];
    r.msg_crc = get_le16(frame + 1);
    std::memcpy(r.callsign, frame + 3, 6);
    r.frames = frame[9] & 0x3F;
    r.unit = (frame[9] >> 6) & 1;
    *rec = r;
    return 0;
}

int pack_bulk_abort(const bulk_abort *rec, uint8_t *frame) {
    if (!rec || !frame) return -1;
    std::memset(frame, 0, ANNOUNCE_FRAME_LEN);
    frame[0] = rec->type;
    put_le16(frame + 1, rec->msg_crc);
    frame[3] = rec->code;
    return 0;
}

int unpack_bulk_abort(const uint8_t *frame, bulk_abort *rec) {
    if (!frame || !rec || !type_ok(frame, BURST_TYPE_ABORT, "BULK ABORT")) return -1;
    *rec = {frame[0], get_le16(frame + 1), frame[3]};
    return 0;
}

int serialize_dnak_frame(const dnak_frame *rec, uint8_t *frame, size_t *len_out) {
    if (!rec || !frame || !len_out) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Invalid parameters for dNAK serialization");
        return -1;
    }
    std::memset(frame, 0, ANNOUNCE_FRAME_LEN);
    frame[0] = rec->type;
    put_le64(frame + 1, rec->missing);
    frame[9] = rec->round;
    frame[10] = uint8_t((rec->bulk & 1) | (rec->heard & 3) << 1);
    *len_out = ANNOUNCE_FRAME_LEN;
    return 0;
}

int deserialize_dnak_frame(const uint8_t *frame, size_t len, dnak_frame *rec) {
    if (!frame || !rec) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Invalid parameters for dNAK deserialization");
        return -1;
    }
    if (len < size_t(ANNOUNCE_FRAME_LEN)) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "dNAK frame too short: %zu bytes", len);
        return -1;
    }
    if (!type_ok(frame, BURST_TYPE_DNAK, "dNAK frame")) return -1;
    *rec = {frame[0], get_le64(frame + 1), frame[9], uint8_t(frame[10] & 1), uint8_t((frame[10] >> 1) & 3)};
    return 0;
}

int announce_opener_mark_carried(uint8_t *air) { return announce_air_rewrite(air, edit_carried, nullptr); }

int announce_opener_set_reply_slots(uint8_t *air, uint32_t slots) {
    if (slots > BURST_MAX_REPLY_SLOTS) return -1;
    uint8_t s = uint8_t(slots);
    return announce_air_rewrite(air, edit_slots, &s);
}
