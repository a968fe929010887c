// The transmission builders.
#include "daemon/tx/tx_build.h"

#include <cstdlib>
#include <cstring>

#include "common/zevra_constants.h"
#include "daemon/frames/announce.h"
#include "daemon/frames/burst_frame.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "daemon/frames/geo_frame.h"
#include "daemon/frames/msg_integrity.h"
#include "daemon/frames/presence_frame.h"
#include "daemon/frames/shortburst_plan.h"

namespace {

constexpr uint8_t kSbDataType = 0x30;  // short-burst data frame i is type 0x30 + (i mod 16)
// A frame whose first byte, its type, is below this value is refused by
// tx_transmission_build_lone_announce.
constexpr uint8_t kLoneAnnounceMinType = 0x10;

// Encodes an 11-byte frame into its air block.
int encode(const uint8_t *frame, uint8_t *air) {
    // Any nonzero result from the encoder becomes TX_BUILD_BAD_ARG, so callers in this file only
    // compare with TX_BUILD_OK.
    return announce_air_encode(frame, air) == 0 ? TX_BUILD_OK : TX_BUILD_BAD_ARG;
}

// Checks the pointers only. A callsign that cannot be packed is found later, when own_packed fails
// and the builder returns TX_BUILD_CALLSIGN.
bool sender_ok(const tx_sender *s) { return s && s->callsign && s->token; }

bool own_packed(const tx_sender *s, uint8_t *out) { return callsign_compress(s->callsign, out); }

// The packed addressee: the broadcast token when absent, a token for a reserved address, else a
// callsign; the geocast token when a geo address is given.
int resolve_addressee(const char *addressee, const geo_address *geo, uint8_t *out, uint8_t *reserved) {
    bool ok;
    if (!addressee || !addressee[0]) {
        // A null and an empty addressee both mean broadcast, and both count as reserved, which
        // later changes what the message CRC is computed over.
        ok = callsign_compress_token(CALLSIGN_BROADCAST, out);
        *reserved = 1;
    } else if (callsign_str_is_reserved(addressee)) {
        ok = callsign_compress_token(addressee, out);
        *reserved = 1;
    } else {
        ok = callsign_compress(addressee, out);
        *reserved = 0;
    }
    // The geocast token overwrites an address that has already packed. A callsign that cannot be
    // packed therefore still fails the build, even though its bytes would not have been sent.
    if (ok && geo) ok = callsign_compress_token("0CQQTH", out);
    return ok ? TX_BUILD_OK : TX_BUILD_CALLSIGN;
}

// The CRC binds the message to the sender and the addressee, so both must be packed first. A given
// CRC is used unchanged, and because it comes by pointer, a given value of 0 differs from no value
// at all.
uint16_t message_crc(const uint8_t *own, uint8_t reserved, const uint8_t *addressee, const uint8_t *msg,
                     size_t len, const uint16_t *given) {
    return given ? *given
                 : msg_integrity_crc(own, msg_integrity_addressee(reserved != 0, addressee), msg, len);
}

// A heap copy of the message behind its CRC (low byte first); null when out of memory.
uint8_t *crc_prefixed(uint16_t crc, const uint8_t *msg, uint32_t len) {
    // The caller owns the buffer and must free it. The length is widened to size_t before the 2 is
    // added. A CRC of 0x1234 is stored as the bytes 34 12, then the message follows at offset 2.
    auto *buf = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(len) + 2));
    if (!buf) return nullptr;
    buf[0] = static_cast<uint8_t>(crc);
    buf[1] = static_cast<uint8_t>(crc >> 8);
    std::memcpy(buf + 2, msg, len);
    return buf;
}

// Packs the plan's frame count, the rung, the 6-byte addressee and the CRC into one opener frame
// and encodes it. The same path serves first sends and repairs; only the type and the optional
// mask differ.
int encode_bulk_opener(uint8_t type, const bulk_plan &plan, int32_t rung, const uint8_t *addressee,
                       uint16_t crc, const uint64_t *mask, uint8_t *air) {
    bulk_opener op{};
    op.type = type;
    op.frame_count = static_cast<uint8_t>(plan.frame_count);
    op.top_rung = rung;
    std::memcpy(op.dest, addressee, 6);
    op.msg_crc = crc;
    // A null mask gives the plain opener. With a mask the extended flag is set as well, and the
    // mask is copied, so the caller's variable need not outlive the call.
    if (mask) {
        op.extended = 1;
        op.mask = *mask;
    }
    uint8_t frame[ANNOUNCE_FRAME_LEN];
    size_t n = 0;
    if (pack_bulk_opener(&op, frame, &n) != 0) return TX_BUILD_BAD_ARG;
    return encode(frame, air);
}

int encode_geo(const geo_address *geo, uint8_t *air) {
    geo_area_frame g{};
    g.type = 0x50;
    g.addr = *geo;
    uint8_t frame[ANNOUNCE_FRAME_LEN];
    if (pack_geo_area(&g, frame) != 0) return TX_BUILD_BAD_ARG;
    return encode(frame, air);
}

// The planners report a burst that does not fit as -2. Every other failure they return is treated
// as a bad argument.
int plan_error(int rc) { return rc == -2 ? TX_BUILD_TOO_LARGE : TX_BUILD_BAD_ARG; }

// The short burst of already-resolved parts: opener of the given type and length, then the data
// frames of the segments of the stream (segment i carries index i).
int fill_shortburst(tx_shortburst *sb, const tx_sender *sender, uint8_t type, const uint8_t *addressee,
                    uint16_t crc, const uint8_t *stream, const shortburst_plan &plan, uint32_t length) {
    // The identity block is built first, so a bad callsign ends the work before the opener or data
    // frames are touched. After any failure sb may be partly filled and must not be sent;
    // frame_count, crc and addressee are set only at the end.
    int rc = build_identity_air(sender, PRESENCE_TYPE_BEACON, sb->identity_air);
    if (rc != TX_BUILD_OK) return rc;
    shortburst_opener op{};
    op.type = type;
    op.msg_crc = crc;
    std::memcpy(op.dest, addressee, 6);
    // The length field is one byte wide, so a length above 255 is written as 0: 200 goes out as
    // 200, 256 as 0. The limit test below rejects lengths beyond BURST_SB_MAX_LENGTH before the
    // opener is encoded.
    op.length = static_cast<uint8_t>(length > 255 ? 0 : length);
    uint8_t frame[ANNOUNCE_FRAME_LEN];
    size_t n = 0;
    if (length > BURST_SB_MAX_LENGTH || pack_shortburst_opener(&op, frame, &n) != 0) return TX_BUILD_BAD_ARG;
    if ((rc = encode(frame, sb->opener_air)) != TX_BUILD_OK) return rc;
    for (uint16_t i = 0; i < plan.segment_count; i++) {
        // The buffer still holds the opener or the previous data frame. Clearing it makes a
        // segment shorter than the frame end in zeros instead of old bytes.
        std::memset(frame, 0, sizeof frame);
        // The type byte carries the frame's index modulo 16: frame 3 is 0x33, frame 15 is 0x3F and
        // frame 16 is 0x30 again. The segment bytes start right behind it.
        frame[0] = static_cast<uint8_t>(kSbDataType + (i % 16));
        std::memcpy(frame + 1, stream + plan.segments[i].offset, plan.segments[i].len);
        if ((rc = encode(frame, sb->frame_air[i])) != TX_BUILD_OK) return rc;
    }
    sb->frame_count = plan.segment_count;
    sb->crc = crc;
    std::memcpy(sb->addressee, addressee, 6);
    return TX_BUILD_OK;
}

}  // namespace

// A null token gives PRESENCE_GRID_NONE, so a caller need not test the token before asking for the
// grid.
uint32_t tx_token_grid(const char *token) { return token ? presence_grid_encode(token) : PRESENCE_GRID_NONE; }

uint8_t tx_token_flags(const char *token) { return token ? presence_token_caps(token) : 0; }

// The identity block that nearly all builders here start from: packed callsign, plus the
// capabilities and grid taken from the token. The type is passed in because the presence beacon
// uses its kind for it. Nothing is written to out unless the callsign and the frame both pack.
int build_identity_air(const tx_sender *sender, uint8_t type, uint8_t *out) {
    if (!sender_ok(sender) || !out) return TX_BUILD_BAD_ARG;
    presence_frame p{};
    p.type = type;
    if (!own_packed(sender, p.sender)) return TX_BUILD_CALLSIGN;
    p.caps = tx_token_flags(sender->token);
    p.operator_present = sender->operator_present ? 1 : 0;
    p.grid_code = tx_token_grid(sender->token);
    uint8_t frame[ANNOUNCE_FRAME_LEN];
    if (pack_presence_frame(&p, frame) != 0) return TX_BUILD_BAD_ARG;
    return encode(frame, out);
}

// Resets tx without freeing it, so a payload left from an earlier build must be released with
// tx_transmission_free first. On success tx owns a new payload of len + 2 bytes. On failure
// tx->payload stays null, though other fields may already be filled.
int tx_transmission_build_bulk_on(tx_transmission *tx, int32_t layout, const tx_sender *sender,
                                  const char *addressee, const uint8_t *msg, uint32_t len, int32_t top_rung,
                                  const uint16_t *crc_given, const geo_address *geo) {
    if (!tx || !sender_ok(sender) || !msg || len == 0) return TX_BUILD_BAD_ARG;
    *tx = tx_transmission{};
    uint8_t own[6];
    if (!own_packed(sender, own)) return TX_BUILD_CALLSIGN;
    int rc = resolve_addressee(addressee, geo, tx->addressee, &tx->addressee_reserved);
    if (rc != TX_BUILD_OK) return rc;
    // Must come after resolve_addressee, since the packed addressee and its reserved flag both go
    // into the CRC.
    const uint16_t crc = message_crc(own, tx->addressee_reserved, tx->addressee, msg, len, crc_given);
    uint8_t *payload = crc_prefixed(crc, msg, len);
    if (!payload) return TX_BUILD_NO_MEMORY;
    // The plan covers the message and the two CRC bytes in front of it, so a 100-byte message is
    // planned as 102 bytes.
    rc = bulk_plan_burst_on(layout, len + 2, top_rung, &tx->plan);
    if (rc != 0) rc = plan_error(rc);
    if (rc == TX_BUILD_OK) rc = build_identity_air(sender, PRESENCE_TYPE_BEACON, tx->identity_air);
    if (rc == TX_BUILD_OK)
        rc = encode_bulk_opener(BURST_TYPE_BULK_OPENER, tx->plan, top_rung, tx->addressee, crc, nullptr,
                                tx->opener_air);
    // The area block is an extra beside the opener. It is marked present only when it encoded, and
    // a failure here fails the whole build.
    if (rc == TX_BUILD_OK && geo) {
        rc = encode_geo(geo, tx->extra.geo_air);
        tx->extra.geo_present = rc == TX_BUILD_OK;
    }
    // From the allocation on, errors are gathered in rc and leave through this one exit, so the
    // payload is freed exactly once and tx never points to it.
    if (rc != TX_BUILD_OK) {
        std::free(payload);
        return rc;
    }
    tx->payload = payload;
    tx->payload_len = len + 2;
    return TX_BUILD_OK;
}

int tx_transmission_build_bulk(tx_transmission *tx, const tx_sender *sender, const char *addressee,
                               const uint8_t *msg, uint32_t len, int32_t top_rung, const uint16_t *crc_given,
                               const geo_address *geo) {
    return tx_transmission_build_bulk_on(tx, BULK_LAYOUT_FDM, sender, addressee, msg, len, top_rung,
                                         crc_given, geo);
}

// Rebuilds the lost part of a bulk burst. It takes the segments the last burst carried (null for
// the whole message), picks those to resend, joins them into a new payload and returns them
// through segs_out, so they can be the input of the next round. Offsets count from the CRC prefix,
// so message byte 0 is at offset 2. The two counts out are written only on success.
int tx_transmission_build_bulk_retransmit_on(tx_transmission *tx, int32_t layout, const tx_sender *sender,
                                             const char *addressee, const uint8_t *msg, uint32_t len,
                                             const bulk_segment *segs, uint32_t seg_count, int32_t top_rung,
                                             uint64_t missing, bool as_given, bool floor_retry,
                                             const uint16_t *crc_given, bulk_segment *segs_out,
                                             uint16_t *seg_count_out, int32_t *rung_out) {
    if (!tx || !sender_ok(sender) || !msg || len == 0 || missing == 0 || !segs_out || !seg_count_out ||
        !rung_out)
        return TX_BUILD_BAD_ARG;
    *tx = tx_transmission{};
    uint8_t own[6];
    if (!own_packed(sender, own)) return TX_BUILD_CALLSIGN;
    int rc = resolve_addressee(addressee, nullptr, tx->addressee, &tx->addressee_reserved);
    if (rc != TX_BUILD_OK) return rc;
    // Computed over the whole message even though only parts are resent, so the repair's opener
    // names the same message as the first burst.
    const uint16_t crc = message_crc(own, tx->addressee_reserved, tx->addressee, msg, len, crc_given);
    uint8_t *whole = crc_prefixed(crc, msg, len);
    if (!whole) return TX_BUILD_NO_MEMORY;
    const uint32_t whole_len = len + 2;

    // Without a segment list the earlier burst is taken to have carried everything, CRC bytes
    // included, as one segment.
    const bulk_segment one{.offset = 0, .len = whole_len};
    const bulk_segment *in = segs ? segs : &one;
    const uint32_t in_count = segs ? seg_count : 1;
    uint32_t in_total = 0;
    // An empty list or one longer than BULK_MAX_ITEMS is refused. This also bounds the copy into
    // segs_out below, which needs room for as many entries as are passed in.
    bool in_ok = in_count >= 1 && in_count <= static_cast<uint32_t>(BULK_MAX_ITEMS);
    for (uint32_t i = 0; in_ok && i < in_count; i++) {
        // The offset is tested first so that the subtraction cannot wrap. With whole_len 102, a
        // segment at offset 100 may be 2 bytes long; one of 3 fails, since 3 is more than 102 -
        // 100.
        in_ok = in[i].offset <= whole_len && in[i].len <= whole_len - in[i].offset;
        in_total += in[i].len;
    }
    uint32_t out_count = 0;
    int32_t rung = top_rung;
    if (!in_ok) {
        rc = TX_BUILD_BAD_ARG;
    } else if (as_given) {
        // The caller has already chosen the segments, so they are copied through unchanged and
        // planned at the requested rung. The missing mask does not select anything on this path.
        std::memcpy(segs_out, in, in_count * sizeof *in);
        out_count = in_count;
        rc = bulk_plan_burst_on(layout, in_total, top_rung, &tx->plan);
        if (rc != 0) rc = plan_error(rc);
    } else {
        // The earlier burst is planned again to learn which bytes each frame held, because the
        // bits of missing are numbered by its frames. Layout, segments and rung must therefore
        // match that burst.
        bulk_plan whole_plan{};
        rc = bulk_plan_burst_on(layout, in_total, top_rung, &whole_plan);
        if (rc != 0) {
            rc = plan_error(rc);
        } else {
            // Drops bits for frames the burst never had. With 5 frames the mask is 0x1F, so a
            // missing value of 0x24 becomes 0x04. From 64 frames up every bit is kept, because
            // shifting a 64-bit value by 64 is undefined.
            const uint64_t within =
                whole_plan.frame_count >= 64 ? missing : missing & ((1ull << whole_plan.frame_count) - 1);
            rc = bulk_retx_next(&whole_plan, in, in_count, within, floor_retry, &tx->plan, segs_out,
                                &out_count, &rung);
            // Kept apart from the other planning errors so the caller can tell this outcome,
            // TX_BUILD_FLOOR, from a bad argument.
            if (rc == -3)
                rc = TX_BUILD_FLOOR;
            else if (rc != 0)
                rc = plan_error(rc);
        }
    }
    // The payload: the chosen segments of the CRC-prefixed message, one after the other.
    uint8_t *payload = nullptr;
    uint32_t payload_len = 0;
    if (rc == TX_BUILD_OK) {
        for (uint32_t i = 0; i < out_count; i++) payload_len += segs_out[i].len;
        // malloc(0) may return null, which would be taken for lack of memory, so at least one byte
        // is requested.
        payload = static_cast<uint8_t *>(std::malloc(payload_len ? payload_len : 1));
        if (!payload) rc = TX_BUILD_NO_MEMORY;
        // The running position moves on by each segment's length, which packs the pieces without
        // gaps. If the allocation failed, the payload test in the condition skips the loop.
        for (uint32_t i = 0, at = 0; payload && i < out_count; at += segs_out[i].len, i++)
            std::memcpy(payload + at, whole + segs_out[i].offset, segs_out[i].len);
    }
    // The prefixed copy was only the source for the payload and is released on success and failure
    // alike.
    std::free(whole);
    if (rc == TX_BUILD_OK) rc = build_identity_air(sender, PRESENCE_TYPE_BEACON, tx->identity_air);
    if (rc == TX_BUILD_OK) {
        // A broadcast repair names the missing frames in place of the addressee.
        const bool mask_form = tx->addressee_reserved && !segs && !as_given;
        // The opener carries the rung that was settled on, which can differ from top_rung when
        // bulk_retx_next chose it.
        rc = encode_bulk_opener(BURST_TYPE_BULK_RETX_OPENER, tx->plan, rung, tx->addressee, crc,
                                mask_form ? &missing : nullptr, tx->opener_air);
    }
    if (rc != TX_BUILD_OK) {
        std::free(payload);
        return rc;
    }
    tx->payload = payload;
    tx->payload_len = payload_len;
    *seg_count_out = static_cast<uint16_t>(out_count);
    *rung_out = rung;
    return TX_BUILD_OK;
}

int tx_transmission_build_bulk_retransmit(tx_transmission *tx, const tx_sender *sender, const char *addressee,
                                          const uint8_t *msg, uint32_t len, const bulk_segment *segs,
                                          uint32_t seg_count, int32_t top_rung, uint64_t missing,
                                          bool as_given, bool floor_retry, const uint16_t *crc_given,
                                          bulk_segment *segs_out, uint16_t *seg_count_out,
                                          int32_t *rung_out) {
    return tx_transmission_build_bulk_retransmit_on(tx, BULK_LAYOUT_FDM, sender, addressee, msg, len, segs,
                                                    seg_count, top_rung, missing, as_given, floor_retry,
                                                    crc_given, segs_out, seg_count_out, rung_out);
}

// Builds a burst small enough for the fixed arrays in sb, so nothing is allocated and nothing
// needs freeing. Unlike a bulk payload, the data has no CRC in front; the CRC travels in the
// opener alone.
int tx_transmission_build_shortburst(tx_shortburst *sb, const tx_sender *sender, const char *addressee,
                                     const uint8_t *msg, uint32_t len, const uint16_t *crc_given,
                                     const geo_address *geo) {
    if (!sb || !sender_ok(sender) || !msg || len == 0) return TX_BUILD_BAD_ARG;
    *sb = tx_shortburst{};
    uint8_t own[6];
    if (!own_packed(sender, own)) return TX_BUILD_CALLSIGN;
    uint8_t dest[6];
    int rc = resolve_addressee(addressee, geo, dest, &sb->addressee_reserved);
    if (rc != TX_BUILD_OK) return rc;
    shortburst_plan plan{};
    // Planned on the bare message length. A message that does not fit is turned away here, before
    // any frame is encoded.
    rc = shortburst_plan_burst(len, &plan);
    if (rc != 0) return plan_error(rc);
    const uint16_t crc = message_crc(own, sb->addressee_reserved, dest, msg, len, crc_given);
    rc = fill_shortburst(sb, sender, BURST_TYPE_SB_OPENER, dest, crc, msg, plan, len);
    if (rc == TX_BUILD_OK && geo) {
        rc = encode_geo(geo, sb->extra.geo_air);
        sb->extra.geo_present = rc == TX_BUILD_OK;
    }
    return rc;
}

// The short-burst counterpart of the bulk repair. Segment offsets here count from the first
// message byte, as there is no CRC prefix, and missing is a 16-bit mask. The outcome is in
// segs_out and seg_count_out, the latter set only on success.
int tx_transmission_build_shortburst_retransmit(tx_shortburst *sb, const tx_sender *sender,
                                                const char *addressee, const uint8_t *msg, uint32_t len,
                                                const bulk_segment *segs, uint32_t seg_count,
                                                uint16_t missing, const uint16_t *crc_given,
                                                bulk_segment *segs_out, uint32_t *seg_count_out) {
    if (!sb || !sender_ok(sender) || !msg || len == 0 || missing == 0 || !segs_out || !seg_count_out)
        return TX_BUILD_BAD_ARG;
    *sb = tx_shortburst{};
    uint8_t own[6], dest[6];
    if (!own_packed(sender, own)) return TX_BUILD_CALLSIGN;
    int rc = resolve_addressee(addressee, nullptr, dest, &sb->addressee_reserved);
    if (rc != TX_BUILD_OK) return rc;
    const bulk_segment one{.offset = 0, .len = len};
    const bulk_segment *in = segs ? segs : &one;
    const uint32_t in_count = segs ? seg_count : 1;
    uint32_t in_total = 0;
    for (uint32_t i = 0; i < in_count; i++) {
        // Same order of tests as in the bulk repair: once the offset is known to be within len,
        // len - offset cannot wrap.
        if (in[i].offset > len || in[i].len > len - in[i].offset) return TX_BUILD_BAD_ARG;
        in_total += in[i].len;
    }
    shortburst_plan whole{}, retx{};
    // Planning the earlier burst's total length again recovers its frame boundaries, which the
    // bits of missing refer to.
    if ((rc = shortburst_plan_burst(in_total, &whole)) != 0) return plan_error(rc);
    uint32_t count = 0;
    if ((rc = shortburst_retx_next(&whole, in, in_count, missing, &retx, segs_out, &count)) != 0)
        return plan_error(rc);
    // The chosen segments, one after the other, make the stream this burst carries.
    uint8_t stream[SHORTBURST_MAX_BYTES];
    uint32_t stream_len = 0;
    for (uint32_t i = 0; i < count; i++) {
        // The chosen segments are checked once more against the message and against the room left
        // in the fixed stream buffer. stream_len never passes the buffer size, so the subtraction
        // stays in range.
        if (segs_out[i].offset > len || segs_out[i].len > len - segs_out[i].offset ||
            segs_out[i].len > sizeof stream - stream_len)
            return TX_BUILD_BAD_ARG;
        std::memcpy(stream + stream_len, msg + segs_out[i].offset, segs_out[i].len);
        stream_len += segs_out[i].len;
    }
    if (stream_len == 0) return TX_BUILD_BAD_ARG;
    // Unless a CRC is given, it covers the joined stream this burst carries, not the whole
    // message. A caller that wants the original message's CRC in the opener passes it in.
    const uint16_t crc = message_crc(own, sb->addressee_reserved, dest, stream, stream_len, crc_given);
    rc = fill_shortburst(sb, sender, BURST_TYPE_SB_RETX_OPENER, dest, crc, stream, retx, stream_len);
    if (rc == TX_BUILD_OK) *seg_count_out = count;
    return rc;
}

// Splits a message too long for one short burst into several, plus a manifest frame with the total
// length, the chunk count and the CRC of the whole message. A message that fits a single burst is
// refused, so the caller has to choose the right builder by length.
int tx_transmission_build_longburst(tx_longburst_chunks *lb, const tx_sender *sender, const char *addressee,
                                    const uint8_t *msg, uint32_t len, const uint16_t *crc_given) {
    if (!lb || !sender_ok(sender) || !msg) return TX_BUILD_BAD_ARG;
    const uint32_t cap = shortburst_cap_bytes();
    if (len <= cap) return TX_BUILD_BAD_ARG;  // one short burst carries it
    if (len > TX_LB_MAX_CHUNKS * cap) return TX_BUILD_TOO_LARGE;
    *lb = tx_longburst_chunks{};
    uint8_t own[6], dest[6];
    if (!own_packed(sender, own)) return TX_BUILD_CALLSIGN;
    int rc = resolve_addressee(addressee, nullptr, dest, &lb->addressee_reserved);
    if (rc != TX_BUILD_OK) return rc;
    const uint16_t crc = message_crc(own, lb->addressee_reserved, dest, msg, len, crc_given);
    // Rounds up, so a remainder gets its own chunk. If cap were 100, 250 bytes would give 3 chunks
    // of 100, 100 and 50.
    const uint32_t chunks = (len + cap - 1) / cap;
    for (uint32_t j = 0; j < chunks; j++) {
        const uint32_t at = j * cap, n = len - at < cap ? len - at : cap;
        // Each chunk is a complete short burst with its own identity, opener and CRC over its own
        // bytes. A given CRC is for the whole message and goes only into the manifest.
        rc =
            tx_transmission_build_shortburst(&lb->chunk[j], sender, addressee, msg + at, n, nullptr, nullptr);
        if (rc != TX_BUILD_OK) return rc;
    }
    longburst_manifest m{};
    m.type = BURST_TYPE_MANIFEST;
    m.total_len = static_cast<uint16_t>(len);
    m.msg_crc = crc;
    m.chunk_count = static_cast<uint8_t>(chunks);
    uint8_t frame[ANNOUNCE_FRAME_LEN];
    size_t n = 0;
    if (pack_longburst_manifest(&m, frame, &n) != 0) return TX_BUILD_BAD_ARG;
    if ((rc = encode(frame, lb->manifest_air)) != TX_BUILD_OK) return rc;
    lb->chunk_count = static_cast<uint8_t>(chunks);
    lb->total_len = static_cast<uint16_t>(len);
    lb->crc = crc;
    return TX_BUILD_OK;
}

// One entry point for both answers. With ack set, only ack_code and ack_value are used; otherwise
// the missing mask, dnak_byte and dnak_flags go into the frame and the two ack values are ignored.
int tx_transmission_build_reply_ex(tx_announce *out, const tx_sender *sender, bool ack, uint64_t missing,
                                   uint8_t dnak_byte, uint8_t dnak_flags, uint16_t ack_code,
                                   uint8_t ack_value) {
    if (!out || !sender_ok(sender)) return TX_BUILD_BAD_ARG;
    *out = tx_announce{};
    out->ack = ack ? 1 : 0;
    uint8_t frame[ANNOUNCE_FRAME_LEN];
    if (ack) {
        presence_ack a{};
        a.type = PRESENCE_TYPE_ACK;
        if (!own_packed(sender, a.sender)) return TX_BUILD_CALLSIGN;
        a.caps = tx_token_flags(sender->token);
        a.msg_crc = ack_code;
        // Values above 3 are sent as 3, so a reader of the frame should take 3 as three or more.
        a.chunks_left = ack_value > 3 ? 3 : ack_value;
        if (pack_presence_ack(&a, frame) != 0) return TX_BUILD_BAD_ARG;
        // The ACK frame already holds the sender's packed callsign, so it goes without an identity
        // block, and identity_air is left unfilled.
        out->no_identity = 1;
        return encode(frame, out->announce_air);
    }
    int rc = build_identity_air(sender, PRESENCE_TYPE_BEACON, out->identity_air);
    if (rc != TX_BUILD_OK) return rc;
    // The flags byte is split by bits: bit 0 is bulk, bits 1 and 2 are heard. A value of 5 (binary
    // 101) gives bulk 1 and heard 2; higher bits are dropped.
    const dnak_frame d{.type = BURST_TYPE_DNAK,
                       .missing = missing,
                       .round = dnak_byte,
                       .bulk = static_cast<uint8_t>(dnak_flags & 1),
                       .heard = static_cast<uint8_t>((dnak_flags >> 1) & 3)};
    size_t n = 0;
    if (serialize_dnak_frame(&d, frame, &n) != 0) return TX_BUILD_BAD_ARG;
    return encode(frame, out->announce_air);
}

int tx_transmission_build_reply(tx_announce *out, const tx_sender *sender, bool ack, uint64_t missing,
                                uint8_t dnak_byte, uint8_t dnak_flags, uint16_t ack_code) {
    return tx_transmission_build_reply_ex(out, sender, ack, missing, dnak_byte, dnak_flags, ack_code, 0);
}

// Adds the identity block to a reply built without one, such as an ACK. A reply that already has
// its front block is left as it is, so a second call does nothing. The flag is cleared only after
// the block was built.
int tx_transmission_reply_front_beacon(const tx_sender *sender, tx_announce *reply) {
    if (!reply) return TX_BUILD_BAD_ARG;
    if (!reply->no_identity) return TX_BUILD_OK;
    const int rc = build_identity_air(sender, PRESENCE_TYPE_BEACON, reply->identity_air);
    if (rc == TX_BUILD_OK) reply->no_identity = 0;
    return rc;
}

// The addressee is the packed 6-byte form, not text as in the message builders. extra_air may be
// null; otherwise it must point to TX_AIR_LEN bytes, which are copied.
int tx_transmission_build_ask(tx_announce *out, const tx_sender *sender, const uint8_t *addressee,
                              uint16_t crc, uint8_t count, uint8_t unit, const uint8_t *extra_air) {
    if (!out || !sender_ok(sender) || !addressee) return TX_BUILD_BAD_ARG;
    *out = tx_announce{};
    int rc = build_identity_air(sender, PRESENCE_TYPE_BEACON, out->identity_air);
    if (rc != TX_BUILD_OK) return rc;
    bulk_ask a{};
    a.type = BURST_TYPE_ASK;
    a.msg_crc = crc;
    std::memcpy(a.callsign, addressee, 6);
    a.frames = count;
    a.unit = unit;
    uint8_t frame[ANNOUNCE_FRAME_LEN];
    // The frame takes a count from 1 to 63 and a unit of 0 or 1. Anything else is refused before
    // packing.
    if (count < 1 || count > 63 || unit > 1 || pack_bulk_ask(&a, frame) != 0) return TX_BUILD_BAD_ARG;
    if ((rc = encode(frame, out->announce_air)) != TX_BUILD_OK) return rc;
    if (extra_air) {
        std::memcpy(out->extra_air, extra_air, TX_AIR_LEN);
        out->extra_present = 1;
    }
    return TX_BUILD_OK;
}

int tx_transmission_build_rts(tx_announce *out, const tx_sender *sender, const uint8_t *addressee,
                              uint8_t count, uint8_t unit) {
    if (!out || !sender_ok(sender) || !addressee) return TX_BUILD_BAD_ARG;
    *out = tx_announce{};
    presence_rts r{};
    r.type = PRESENCE_TYPE_RTS;
    if (!own_packed(sender, r.sender)) return TX_BUILD_CALLSIGN;
    r.caps = tx_token_flags(sender->token);
    // The frame names its target by a 16-bit CRC over the 6 packed callsign bytes rather than by
    // the full callsign. build_cts does the same for the asker, so both sides must use the same
    // packed form.
    r.to_id = crc16(addressee, 6);
    r.frames = count;
    r.unit = unit;
    uint8_t frame[ANNOUNCE_FRAME_LEN];
    if (pack_presence_rts(&r, frame) != 0) return TX_BUILD_BAD_ARG;
    // The sender's callsign is inside the frame itself, so no identity block goes in front.
    out->no_identity = 1;
    return encode(frame, out->announce_air);
}

int tx_transmission_build_cts(tx_announce *out, const tx_sender *sender, const uint8_t *asker,
                              uint8_t granted, uint8_t unit, uint8_t heard, uint8_t ceiling) {
    if (!out || !sender_ok(sender) || !asker) return TX_BUILD_BAD_ARG;
    *out = tx_announce{};
    presence_cts c{};
    c.type = PRESENCE_TYPE_CTS;
    if (!own_packed(sender, c.sender)) return TX_BUILD_CALLSIGN;
    c.caps = tx_token_flags(sender->token);
    c.to_id = crc16(asker, 6);
    c.frames = granted;
    c.heard = heard;
    c.unit = unit;
    c.ceiling = ceiling;
    uint8_t frame[ANNOUNCE_FRAME_LEN];
    if (pack_presence_cts(&c, frame) != 0) return TX_BUILD_BAD_ARG;
    out->no_identity = 1;
    return encode(frame, out->announce_air);
}

// Puts a CTS where the reply's identity block was; the CTS names the sender too, so the reply
// stays identified. A reply flagged no_identity has no such block in use and is refused, so an ACK
// needs tx_transmission_reply_front_beacon first. A grant of 0 is refused as well.
int tx_transmission_reply_front_cts(const tx_sender *sender, const uint8_t *asker, uint8_t granted,
                                    uint8_t unit, uint8_t heard, tx_announce *reply) {
    if (!reply || reply->no_identity || granted == 0) return TX_BUILD_BAD_ARG;
    tx_announce cts;
    const int rc = tx_transmission_build_cts(&cts, sender, asker, granted, unit, heard, 0);
    if (rc != TX_BUILD_OK) return rc;
    std::memcpy(reply->identity_air, cts.announce_air, TX_AIR_LEN);
    return TX_BUILD_OK;
}

// Changes layout and rung of a transmission that is already built. The payload stays untouched, as
// only its division into frames changes.
int tx_transmission_replan_bulk(tx_transmission *tx, int32_t layout, int32_t top_rung) {
    if (!tx || !tx->payload) return TX_BUILD_BAD_ARG;
    uint8_t frame[ANNOUNCE_FRAME_LEN];
    bulk_opener op{};
    // The stored opener is decoded back into its fields, so type, addressee, CRC and any mask
    // carry over and only the frame count and rung are replaced.
    if (announce_air_decode(tx->opener_air, TX_AIR_LEN, frame) < 0 ||
        unpack_bulk_opener(frame, sizeof frame, &op) != 0)
        return TX_BUILD_BAD_ARG;
    bulk_plan plan{};
    if (bulk_plan_burst_on(layout, tx->payload_len, top_rung, &plan) != 0) return TX_BUILD_BAD_ARG;
    uint8_t air[TX_AIR_LEN];
    op.frame_count = static_cast<uint8_t>(plan.frame_count);
    op.top_rung = top_rung;
    size_t n = 0;
    if (pack_bulk_opener(&op, frame, &n) != 0 || encode(frame, air) != TX_BUILD_OK) return TX_BUILD_BAD_ARG;
    // The new opener and plan are stored together, after every step that can fail. A failed replan
    // leaves the old pair in place, still matching each other.
    std::memcpy(tx->opener_air, air, TX_AIR_LEN);
    tx->plan = plan;
    return TX_BUILD_OK;
}

// A deep copy: dst gets its own payload and must be freed on its own. An earlier payload in dst is
// overwritten, not freed, and src and dst must be different objects.
int tx_transmission_plan_copy(const tx_transmission *src, tx_transmission *dst) {
    if (!src || !dst) return TX_BUILD_BAD_ARG;
    *dst = *src;
    // The struct copy has just duplicated the pointer. Clearing it keeps the two objects from
    // sharing, and later freeing, one buffer if the function returns early.
    dst->payload = nullptr;
    if (!src->payload || src->payload_len == 0) return TX_BUILD_OK;
    dst->payload = static_cast<uint8_t *>(std::malloc(src->payload_len));
    if (!dst->payload) {
        dst->payload_len = 0;
        return TX_BUILD_NO_MEMORY;
    }
    std::memcpy(dst->payload, src->payload, src->payload_len);
    return TX_BUILD_OK;
}

// Sends a ready-made frame behind an identity block. The sender is not tested here because
// build_identity_air does it.
int tx_transmission_build_control_announce(tx_announce *out, const tx_sender *sender, const uint8_t *frame) {
    if (!out || !frame) return TX_BUILD_BAD_ARG;
    *out = tx_announce{};
    const int rc = build_identity_air(sender, PRESENCE_TYPE_BEACON, out->identity_air);
    return rc != TX_BUILD_OK ? rc : encode(frame, out->announce_air);
}

int tx_transmission_build_emerg_chain(tx_chain *out, const tx_sender *sender, const uint8_t (*frames)[11],
                                      int n) {
    if (!out || !frames || n < 1 || n > TX_CHAIN_MAX) return TX_BUILD_BAD_ARG;
    *out = tx_chain{};
    int rc = build_identity_air(sender, PRESENCE_TYPE_BEACON, out->identity_air);
    // Encoding stops at the first frame that fails, and count is set only when all n frames are in
    // place.
    for (int i = 0; rc == TX_BUILD_OK && i < n; i++) rc = encode(frames[i], out->frame_air[i]);
    if (rc == TX_BUILD_OK) out->count = static_cast<uint8_t>(n);
    return rc;
}

int tx_transmission_build_lone_announce(tx_beacon *out, const uint8_t *frame) {
    // A presence-family frame always goes out through its own builder, with its identity.
    if (!out || !frame || frame[0] < kLoneAnnounceMinType) return TX_BUILD_BAD_ARG;
    *out = tx_beacon{};
    return encode(frame, out->air);
}

// The kind doubles as the presence type of the frame, which is why only 0 and 1 are let through.
int tx_transmission_build_presence_beacon(tx_beacon *out, const tx_sender *sender, uint8_t kind) {
    if (!out || kind > 1) return TX_BUILD_BAD_ARG;
    *out = tx_beacon{};
    out->kind = kind;
    return build_identity_air(sender, kind, out->air);
}

// Frames that cannot be encoded are skipped and the rest close up: if the second of three fails,
// blocks 0 and 1 hold the first and third, and the result is 2. Frames past TX_MAX_HELLOS are
// ignored. With bad arguments the result is 0 and *count is not written.
int tx_hellos_encode(const uint8_t (*frames)[11], int n, uint8_t (*blocks)[TX_AIR_LEN], uint8_t *count) {
    if (!frames || !blocks || !count || n < 0) return 0;
    int stored = 0;
    for (int i = 0; i < n && i < TX_MAX_HELLOS; i++)
        if (encode(frames[i], blocks[stored]) == TX_BUILD_OK) stored++;
    *count = static_cast<uint8_t>(stored);
    return stored;
}

// Releases the payload but not tx itself. Clearing the pointer makes a second call harmless and
// lets tx be built again.
void tx_transmission_free(tx_transmission *tx) {
    if (!tx) return;
    std::free(tx->payload);
    tx->payload = nullptr;
    tx->payload_len = 0;
}
