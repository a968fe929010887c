/*
 * Packs the beacon, RTS, CTS and ACK records into announce frames and back, and converts locators
 * to grid codes and text tokens. Each packer folds its fields into one 32-bit word and hands it to
 * put_head. Each unpacker checks the type byte first and only then lets get_head touch the record,
 * so a rejected frame leaves the record as it was. edit_reply reuses the ACK pair to alter a reply
 * inside an air block and is passed to announce_air_rewrite as a callback. No state is kept
 * between calls.
 */
#include "daemon/frames/presence_frame.h"

#include <cstring>

#include "common/log.h"
#include "daemon/frames/announce.h"

namespace {

constexpr uint8_t k_type_dnak = 0x23;
// The three code ranges follow one another: 18 x 18 fields x 100 squares x 576 subsquares give
// 18662400 six-character codes, then come 32400 four-character and 324 two-character codes.
// Encoder and decoder both depend on these bounds.
constexpr uint32_t k_grid4_base = 18662400;
constexpr uint32_t k_grid2_base = 18694800;
constexpr uint32_t k_grid2_last = 18695123;

// Moves caps bits 3-6 to W bits 28-31. The mask drops bits 0-2, which would otherwise land on W
// bits 25-27. PRESENCE_CAP_GATEWAY, 0x40, becomes 0x80000000.
uint32_t caps_bits(uint8_t caps) { return uint32_t(caps & PRESENCE_CAPS_MASK) << 25; }
uint8_t caps_of(uint32_t w) { return uint8_t((w >> 25) & PRESENCE_CAPS_MASK); }

void put_head(uint8_t *frame, uint8_t type, const uint8_t *sender, uint32_t w) {
    std::memset(frame, 0, ANNOUNCE_FRAME_LEN);
    frame[0] = type;
    std::memcpy(frame + 1, sender, 6);
    frame[7] = uint8_t(w >> 24);
    frame[8] = uint8_t(w >> 16);
    frame[9] = uint8_t(w >> 8);
    frame[10] = uint8_t(w);
}

uint32_t word_of(const uint8_t *frame) {
    return uint32_t(frame[7]) << 24 | uint32_t(frame[8]) << 16 | uint32_t(frame[9]) << 8 | frame[10];
}

// Reads the head every presence record shares (type, sender, caps); returns the 32-bit word.
template <typename Rec>
uint32_t get_head(const uint8_t *frame, Rec *rec) {
    uint32_t w = word_of(frame);
    rec->type = frame[0];
    std::memcpy(rec->sender, frame + 1, 6);
    rec->caps = caps_of(w);
    return w;
}

// Folds ASCII letters only, whatever the locale; other values come back unchanged and are left to
// the callers' range checks.
int upper(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

}  // namespace

int pack_presence_frame(const presence_frame *rec, uint8_t *frame) {
    if (!rec || !frame) return -1;
    if (rec->type != PRESENCE_TYPE_BEACON && rec->type != PRESENCE_TYPE_BEACON_REPLY) return -1;
    // A larger code would spill out of its 25 bits into the bits above, where bit 27 is the
    // operator flag.
    if (rec->grid_code > PRESENCE_GRID_NONE) return -1;
    uint32_t w = caps_bits(rec->caps) | uint32_t(rec->operator_present & 1) << 27 | rec->grid_code;
    put_head(frame, rec->type, rec->sender, w);
    return 0;
}

int unpack_presence_frame(const uint8_t *frame, presence_frame *rec) {
    if (!frame || !rec) return -1;
    // Types 0x02 to 0x0F fail further down without a log line, since they still lie in the
    // presence family.
    if (frame[0] > 0x0F) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "PRESENCE family mismatch: 0x%02X", frame[0]);
        return -1;
    }
    if (frame[0] != PRESENCE_TYPE_BEACON && frame[0] != PRESENCE_TYPE_BEACON_REPLY) return -1;
    uint32_t w = get_head(frame, rec);
    rec->operator_present = (w >> 27) & 1;
    rec->grid_code = w & 0x1FFFFFF;
    return 0;
}

int pack_presence_rts(const presence_rts *rec, uint8_t *frame) {
    if (!rec || !frame) return -1;
    // frames has six bits, so 64 would run into to_id. 0 is refused here, although a CTS may carry
    // it.
    if (rec->frames == 0 || rec->frames > 63 || rec->unit > 1) return -1;
    // With caps 0x40, to_id 0x1234, frames 5 and unit 1 the word is 0x81234160.
    uint32_t w = caps_bits(rec->caps) | uint32_t(rec->to_id) << 12 | uint32_t(rec->frames) << 6 |
                 uint32_t(rec->unit) << 5;
    put_head(frame, PRESENCE_TYPE_RTS, rec->sender, w);
    return 0;
}

int unpack_presence_rts(const uint8_t *frame, presence_rts *rec) {
    if (!frame || !rec || frame[0] != PRESENCE_TYPE_RTS) return -1;
    uint32_t w = get_head(frame, rec);
    // The narrowing to 16 bits drops the capability flags that the shift leaves above to_id.
    rec->to_id = uint16_t(w >> 12);
    rec->frames = (w >> 6) & 0x3F;
    rec->unit = (w >> 5) & 1;
    return 0;
}

int pack_presence_cts(const presence_cts *rec, uint8_t *frame) {
    if (!rec || !frame) return -1;
    if (rec->frames > 63 || rec->heard > 3 || rec->unit > 1 || rec->ceiling > 2) return -1;
    uint32_t w = caps_bits(rec->caps) | uint32_t(rec->to_id) << 12 | uint32_t(rec->frames) << 6 |
                 uint32_t(rec->heard) << 4 | uint32_t(rec->unit) << 3 | uint32_t(rec->ceiling) << 1;
    put_head(frame, PRESENCE_TYPE_CTS, rec->sender, w);
    return 0;
}

int unpack_presence_cts(const uint8_t *frame, presence_cts *rec) {
    if (!frame || !rec || frame[0] != PRESENCE_TYPE_CTS) return -1;
    uint32_t w = get_head(frame, rec);
    rec->to_id = uint16_t(w >> 12);
    rec->frames = (w >> 6) & 0x3F;
    rec->heard = (w >> 4) & 3;
    rec->unit = (w >> 3) & 1;
    uint8_t ceiling = (w >> 1) & 3;
    // Two bits can hold 3, but the packer takes at most 2; mapping 3 to 0 keeps the record within
    // the range that can be packed again.
    rec->ceiling = ceiling == 3 ? 0 : ceiling;
    return 0;
}

int pack_presence_ack(const presence_ack *rec, uint8_t *frame) {
    if (!rec || !frame) return -1;
    if (rec->chunks_left > 3 || rec->heard > 3) return -1;
    uint32_t w = caps_bits(rec->caps) | uint32_t(rec->msg_crc) << 12 | uint32_t(rec->chunks_left) << 10 |
                 uint32_t(rec->heard) << 8 | rec->asker_id;
    // The type byte comes from the record, not from a constant as for RTS and CTS, so the caller
    // has to set it. edit_reply gets it from the unpacker.
    put_head(frame, rec->type, rec->sender, w);
    return 0;
}

int unpack_presence_ack(const uint8_t *frame, presence_ack *rec) {
    if (!frame || !rec) return -1;
    if (frame[0] != PRESENCE_TYPE_ACK) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "PRESENCE ACK type mismatch: 0x%02X", frame[0]);
        return -1;
    }
    uint32_t w = get_head(frame, rec);
    rec->msg_crc = uint16_t(w >> 12);
    rec->chunks_left = (w >> 10) & 3;
    rec->heard = (w >> 8) & 3;
    rec->asker_id = uint8_t(w);
    return 0;
}

int presence_frame_callsign(const uint8_t *frame, uint8_t *callsign) {
    if (!frame || !callsign || frame[0] > 0x0F) return -1;
    std::memcpy(callsign, frame + 1, 6);
    return 0;
}

namespace {

// One edit, passed to edit_reply through its void pointer. set_asker picks the field; value is
// already cut to that field's width by the two callers.
struct ack_edit {
    bool set_asker;
    uint8_t value;
};

// Changes one field of an ACK (or the heard level of a dNAK); 1 changed, 0 not its kind.
int edit_reply(uint8_t *frame, void *ctx) {
    const auto *e = static_cast<const ack_edit *>(ctx);
    if (frame[0] == PRESENCE_TYPE_ACK) {
        // The record is a separate copy, so the frame can be rebuilt in place with the sender,
        // caps and remaining fields carried over.
        presence_ack ack;
        if (unpack_presence_ack(frame, &ack) != 0) return -1;
        if (e->set_asker)
            ack.asker_id = e->value;
        else
            ack.heard = e->value;
        return pack_presence_ack(&ack, frame) == 0 ? 1 : -1;
    }
    if (!e->set_asker && frame[0] == k_type_dnak) {
        // In a dNAK the heard level sits in bits 1-2 of byte 10 and the other bits must survive.
        // Level 2 turns 0x81 into 0x85.
        frame[10] = uint8_t((frame[10] & ~0x06) | (e->value << 1));
        return 1;
    }
    return 0;
}

}  // namespace

int announce_ack_set_asker(uint8_t *air, uint16_t asker) {
    ack_edit e{true, uint8_t(asker & 0xFF)};
    return announce_air_rewrite(air, edit_reply, &e);
}

int announce_reply_set_heard(uint8_t *air, uint32_t level) {
    ack_edit e{false, uint8_t(level & 3)};
    return announce_air_rewrite(air, edit_reply, &e);
}

// Falls back to the longest valid prefix of 6, 4 or 2 characters: a bad subsquare yields the
// four-character code, a bad digit the two-character one, and a bad field PRESENCE_GRID_NONE. Odd
// lengths round down, so five characters encode as four.
uint32_t presence_grid_encode(const char *loc) {
    if (!loc) return PRESENCE_GRID_NONE;
    size_t n = 0;
    while (loc[n] && loc[n] != '^') n++;
    if (n < 2) return PRESENCE_GRID_NONE;
    int f1 = upper(loc[0]) - 'A', f2 = upper(loc[1]) - 'A';
    if (f1 < 0 || f1 > 17 || f2 < 0 || f2 > 17) return PRESENCE_GRID_NONE;
    const uint32_t grid2 = k_grid2_base + uint32_t(f1 * 18 + f2);
    if (n < 4) return grid2;
    int d1 = loc[2] - '0', d2 = loc[3] - '0';
    if (d1 < 0 || d1 > 9 || d2 < 0 || d2 > 9) return grid2;
    const uint32_t q = uint32_t(f1 * 1800 + f2 * 100 + d1 * 10 + d2);
    if (n < 6) return k_grid4_base + q;
    int s1 = upper(loc[4]) - 'A', s2 = upper(loc[5]) - 'A';
    if (s1 < 0 || s1 > 23 || s2 < 0 || s2 > 23) return k_grid4_base + q;
    // JO62qm: q is 9 * 1800 + 14 * 100 + 62 = 17662, and with s1 16 and s2 12 the code is
    // 10173708. JO62 alone gives 18680062, and JO gives 18694976.
    return (q * 24 + uint32_t(s1)) * 24 + uint32_t(s2);
}

bool presence_grid_decode(uint32_t code, char *out, size_t cap) {
    // Seven bytes hold the longest result, six characters and the NUL; the size is required even
    // for shorter ones.
    if (!out || cap < 7) return false;
    out[0] = 0;
    if (code > k_grid2_last) return true;
    if (code >= k_grid2_base) {
        uint32_t v = code - k_grid2_base;
        out[0] = char('A' + v / 18);
        out[1] = char('A' + v % 18);
        out[2] = 0;
        return true;
    }
    // Both longer forms share the square number q. For a six-character code the division by 576
    // strips the subsquare, whose index is the remainder: 10173708 gives q 17662 and remainder
    // 396, which is q (16) and m (12).
    uint32_t q = code >= k_grid4_base ? code - k_grid4_base : code / 576;
    out[0] = char('A' + q / 1800);
    out[1] = char('A' + (q % 1800) / 100);
    out[2] = char('0' + (q % 100) / 10);
    out[3] = char('0' + q % 10);
    out[4] = 0;
    if (code < k_grid4_base) {
        uint32_t r = code % 576;
        out[4] = char('a' + r / 24);
        out[5] = char('a' + r % 24);
        out[6] = 0;
    }
    return true;
}

uint8_t presence_token_caps(const char *token) {
    if (!token) return 0;
    const char *h = std::strchr(token, '^');
    if (!h) return 0;
    int v = 0;
    for (int i = 1; i <= 2; i++) {
        // A NUL is no hex digit, so a token that ends after '^' or after one digit returns 0
        // before anything past its end is read.
        int c = upper(h[i]), d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return 0;
        v = v * 16 + d;
    }
    return uint8_t(v & PRESENCE_CAPS_MASK);
}

char *presence_token_write(const char *loc, uint8_t caps, int chars, char *out) {
    size_t n = 0;
    while (loc && loc[n] && loc[n] != '^') n++;
    const auto between = [](int c, char lo, char hi) { return c >= lo && c <= hi; };
    const auto digit = [&](size_t i) { return between(loc[i], '0', '9'); };
    const auto sub = [&](size_t i) { return between(upper(loc[i]), 'A', 'X'); };
    size_t len = 0;
    if (n >= 2 && between(upper(loc[0]), 'A', 'R') && between(upper(loc[1]), 'A', 'R')) {
        len = 2;
        // The digits must be valid before the subsquare counts, and chars must be exactly 6 to
        // keep it. With caps 0x40, jo62QM becomes JO62qm^40 for chars 6 and JO62^40 for chars 4.
        if (n >= 4 && digit(2) && digit(3)) len = n >= 6 && chars == 6 && sub(4) && sub(5) ? 6 : 4;
    }
    // The longest output is six grid characters, '^', two digits and the NUL, which is exactly
    // PRESENCE_TOKEN_SIZE.
    char *p = out;
    for (size_t i = 0; i < len; ++i)
        *p++ = char(i < 2 ? upper(loc[i]) : i < 4 ? loc[i] : upper(loc[i]) - 'A' + 'a');
    if (caps) {
        static const char hex[] = "0123456789abcdef";
        *p++ = '^';
        *p++ = hex[caps >> 4];
        *p++ = hex[caps & 15];
    }
    *p = '\0';
    return p;
}
