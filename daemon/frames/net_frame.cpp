/*
 * Packs and unpacks the NET frames as bit fields behind a type byte, builds and reads tallies of
 * missing members, and hashes and packs net names. A pack function checks its record, start zeroes
 * the frame and sets the type, and bit_writer appends the fields; the matching unpack function has
 * to read the same widths in the same order through bit_reader. Frames are passed without a
 * length, so the buffer must hold ANNOUNCE_FRAME_LEN bytes when packing.
 */
#include "daemon/frames/net_frame.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "common/log.h"
#include "daemon/frames/announce.h"

namespace {

constexpr uint32_t k_golden = 0x9E3779B1u;  // 2^32 / golden ratio (Knuth's multiplicative hash)
constexpr uint32_t k_period_min_s = 150;
constexpr uint32_t k_period_max_s = 600;
constexpr uint32_t k_period_step_s = 30;
// In the second word of a member set this bit is member 128, which is not a roster number.
constexpr uint64_t k_bit63 = uint64_t(1) << 63;

// Bit stream over bytes 1..10 of a frame, stream bit 0 = bit 7 of byte 1.
struct bit_writer {
    uint8_t *frame;
    int pos = 0;
    // Writes the low width bits of v, highest first, and drops the bits above. Only ones are ORed
    // in, so the frame must start zeroed. put(5, 3) at pos 6 sets 0x02 in byte 1, passes over 0x01
    // and sets 0x80 in byte 2. The total is not checked here: the fields of a frame may add up to
    // at most 80 bits, which join, check-in and mask tally use in full.
    void put(uint64_t v, int width) {
        for (int i = width - 1; i >= 0; i--, pos++)
            if (v >> i & 1) frame[1 + pos / 8] |= uint8_t(0x80 >> (pos % 8));
    }
    void put_call(const uint8_t *c) {
        for (int i = 0; i < 6; i++) put(c[i], 8);
    }
};

struct bit_reader {
    const uint8_t *frame;
    int pos = 0;
    // Each call reads the field right after the previous one, so calls cannot be reordered or left
    // out, even for a value nobody needs.
    uint64_t get(int width) {
        uint64_t v = 0;
        for (int i = 0; i < width; i++, pos++) v = v << 1 | ((frame[1 + pos / 8] >> (7 - pos % 8)) & 1);
        return v;
    }
    void get_call(uint8_t *c) {
        for (int i = 0; i < 6; i++) c[i] = uint8_t(get(8));
    }
};

// Callers run their argument checks before this, so a record refused there leaves the frame
// untouched.
bit_writer start(uint8_t *frame, uint8_t type) {
    std::memset(frame, 0, ANNOUNCE_FRAME_LEN);
    frame[0] = type;
    return bit_writer{frame};
}

// Net unpackers refuse everything outside family 7; sub names the wanted subtype.
bool net_type_ok(const uint8_t *frame, uint8_t want, unsigned sub) {
    if (frame[0] == want) return true;
    log_write(LOG_ERROR, LOG_CAT_GENERAL, "NET type mismatch: 0x%02X (want sub %u)", frame[0], sub);
    return false;
}

// No character maps to 0, so a leading character cannot vanish from the base-37 number that
// net_name_pack builds.
int name_char(int c) {
    if (c >= 'a' && c <= 'z') return c - 'a' + 1;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 1;
    if (c >= '0' && c <= '9') return c - '0' + 27;
    return -1;
}

// n must be at least 1, as 0 would make the shift count negative. Member 65 is bit 0 of set[1] and
// member 127 its bit 62.
bool member(const uint64_t set[2], int n) { return set[(n - 1) / 64] >> ((n - 1) % 64) & 1; }
void mark(uint64_t set[2], int n) { set[(n - 1) / 64] |= uint64_t(1) << ((n - 1) % 64); }

int count_members(const uint64_t set[2]) {
    int c = 0;
    for (int n = 1; n <= NET_MAX_MEMBER; n++) c += member(set, n);
    return c;
}

// Up to nine members of set in ascending order into a list tally.
void list_members(const uint64_t set[2], net_tally *t) {
    t->count = 0;
    for (int n = 1; n <= NET_MAX_MEMBER && t->count < NET_TALLY_LIST_MAX; n++)
        if (member(set, n)) t->list[t->count++] = uint8_t(n);
}

}  // namespace

int pack_heartbeat(const net_heartbeat *rec, uint8_t *frame) {
    if (!rec || !frame) return -1;
    uint32_t code;
    // Rounds the period to the nearest 30 s step: 164 becomes code 0 (150 s), 165 code 1 (180 s)
    // and 599 code 15 (600 s). Catching short periods first also keeps the unsigned subtraction
    // from wrapping below 135.
    if (rec->period_s <= k_period_min_s)
        code = 0;
    else if (rec->period_s >= k_period_max_s)
        code = 15;
    else
        code = (rec->period_s - (k_period_min_s - k_period_step_s / 2)) / k_period_step_s;
    // One bit has two meanings: delegated in an acting or closing frame, restored in the others. A
    // restored flag on an acting or closing record is therefore not sent.
    const bool delegated_slot = rec->acting || rec->closing;
    bit_writer w = start(frame, rec->closing ? NET_TYPE_CLOSING : NET_TYPE_HEARTBEAT);
    w.put(rec->term, 4);
    w.put(code, 4);
    // Clamped because put would cut a larger number to its low 7 bits, turning 130 into 2.
    w.put(std::min<int>(rec->roster, NET_MAX_MEMBER), 7);
    // 42 bits have room for eight base-37 digits: 37^8 is about 3.5e12, 2^42 about 4.4e12.
    w.put(rec->name, 42);
    w.put(rec->edition, 4);
    // Only the lowest bit of a flag goes out, so the record has to hold 0 or 1.
    w.put(rec->acting, 1);
    w.put(rec->alt, 7);
    w.put(rec->top, 7);
    w.put(delegated_slot ? rec->delegated : rec->restored, 1);
    w.put(rec->repeated, 1);
    w.put(rec->safety_critical, 1);
    return 0;
}

int unpack_heartbeat(const uint8_t *frame, net_heartbeat *rec) {
    if (!frame || !rec) return -1;
    if (frame[0] != NET_TYPE_HEARTBEAT && frame[0] != NET_TYPE_CLOSING) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "NET/HEARTBEAT type mismatch: 0x%02X", frame[0]);
        return -1;
    }
    bit_reader r{frame};
    // The unpackers fill a zeroed local record and copy it out at the end, so a refused frame
    // leaves rec unchanged.
    net_heartbeat h{};
    h.closing = frame[0] == NET_TYPE_CLOSING;
    h.term = uint8_t(r.get(4));
    h.period_s = k_period_min_s + k_period_step_s * uint32_t(r.get(4));
    h.roster = uint8_t(r.get(7));
    h.name = r.get(42);
    h.edition = uint8_t(r.get(4));
    h.acting = uint8_t(r.get(1));
    h.alt = uint8_t(r.get(7));
    h.top = uint8_t(r.get(7));
    const uint8_t flag = uint8_t(r.get(1));
    // acting was read earlier in the stream and closing comes from the type byte, so both are
    // known when the shared bit has to be assigned.
    if (h.acting || h.closing)
        h.delegated = flag;
    else
        h.restored = flag;
    h.repeated = uint8_t(r.get(1));
    h.safety_critical = uint8_t(r.get(1));
    *rec = h;
    return 0;
}

int pack_net_roster(const net_roster *rec, uint8_t *frame) {
    if (!rec || !frame || rec->number < 1 || rec->number > NET_MAX_MEMBER) return -1;
    bit_writer w = start(frame, NET_TYPE_ROSTER);
    w.put(rec->edition, 4);
    w.put(rec->hash_check, 5);
    w.put_call(rec->callsign);
    w.put(rec->number, 7);
    w.put(rec->flags, 6);
    w.put(rec->orders_tag, 8);
    return 0;
}

int unpack_net_roster(const uint8_t *frame, net_roster *rec) {
    if (!frame || !rec || !net_type_ok(frame, NET_TYPE_ROSTER, 2)) return -1;
    bit_reader r{frame};
    net_roster v{};
    v.edition = uint8_t(r.get(4));
    v.hash_check = uint8_t(r.get(5));
    r.get_call(v.callsign);
    v.number = uint8_t(r.get(7));
    v.flags = uint8_t(r.get(6));
    v.orders_tag = uint8_t(r.get(8));
    *rec = v;
    return 0;
}

int pack_net_join(const net_join *rec, uint8_t *frame) {
    if (!rec || !frame) return -1;
    // on_behalf is carried by the type byte alone; the 48 callsign bits and the 32-bit word leave
    // no free bit for a flag.
    bit_writer w = start(frame, rec->on_behalf ? NET_TYPE_JOIN_FOR : NET_TYPE_JOIN);
    w.put_call(rec->callsign);
    w.put(rec->word, 32);
    return 0;
}

int unpack_net_join(const uint8_t *frame, net_join *rec) {
    if (!frame || !rec) return -1;
    if (frame[0] != NET_TYPE_JOIN && frame[0] != NET_TYPE_JOIN_FOR) {
        // sub only changes the number in the log text; the frame is refused either way.
        const unsigned sub = (announce_subtype(frame[0]) == 4 && frame[0] < 0x70) ? 4 : 3;
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "NET type mismatch: 0x%02X (want sub %u)", frame[0], sub);
        return -1;
    }
    bit_reader r{frame};
    net_join v{};
    v.on_behalf = frame[0] == NET_TYPE_JOIN_FOR;
    r.get_call(v.callsign);
    v.word = uint32_t(r.get(32));
    *rec = v;
    return 0;
}

int pack_net_roll(const net_roll *rec, uint8_t *frame) {
    // Unlike the number in a roster frame, first and last may be 0 here.
    if (!rec || !frame || rec->first > NET_MAX_MEMBER || rec->last > NET_MAX_MEMBER) return -1;
    bit_writer w = start(frame, NET_TYPE_ROLL);
    w.put(rec->net_hash, 32);
    w.put(rec->hash_check, 5);
    // Two bits, so the sequence number wraps: 5 arrives as 1.
    w.put(rec->seq, 2);
    w.put(rec->first, 7);
    w.put(rec->last, 7);
    w.put(rec->edition, 4);
    w.put(rec->tag, 8);
    w.put(rec->mail_tag, 8);
    return 0;
}

int unpack_net_roll(const uint8_t *frame, net_roll *rec) {
    if (!frame || !rec || !net_type_ok(frame, NET_TYPE_ROLL, 5)) return -1;
    bit_reader r{frame};
    net_roll v{};
    v.net_hash = uint32_t(r.get(32));
    v.hash_check = uint8_t(r.get(5));
    v.seq = uint8_t(r.get(2));
    v.first = uint8_t(r.get(7));
    v.last = uint8_t(r.get(7));
    v.edition = uint8_t(r.get(4));
    v.tag = uint8_t(r.get(8));
    v.mail_tag = uint8_t(r.get(8));
    *rec = v;
    return 0;
}

int pack_net_checkin(const net_checkin *rec, uint8_t *frame) {
    if (!rec || !frame || rec->number > NET_MAX_MEMBER || rec->from_number > NET_MAX_MEMBER) return -1;
    bit_writer w = start(frame, NET_TYPE_CHECKIN);
    w.put_call(rec->callsign);
    w.put(rec->hash_check, 5);
    w.put(rec->seq, 2);
    w.put(rec->number, 7);
    // Saturates instead of losing high bits: 40 goes out as 31, where a plain cut to 5 bits would
    // give 8.
    w.put(rec->late > 31 ? 31 : rec->late, 5);
    w.put(rec->status, 6);
    w.put(rec->from_number, 7);
    return 0;
}

int unpack_net_checkin(const uint8_t *frame, net_checkin *rec) {
    if (!frame || !rec || !net_type_ok(frame, NET_TYPE_CHECKIN, 6)) return -1;
    bit_reader r{frame};
    net_checkin v{};
    r.get_call(v.callsign);
    v.hash_check = uint8_t(r.get(5));
    v.seq = uint8_t(r.get(2));
    v.number = uint8_t(r.get(7));
    v.late = uint8_t(r.get(5));
    v.status = uint8_t(r.get(6));
    v.from_number = uint8_t(r.get(7));
    *rec = v;
    return 0;
}

int pack_net_tally(const net_tally *rec, uint8_t *frame) {
    if (!rec || !frame || rec->kind < NET_TALLY_MISSING_LIST || rec->kind > NET_TALLY_MASK_HIGH) return -1;
    // Relies on the list kinds being numbered below the mask kinds; unpack_net_tally makes the
    // same split from the other side.
    const bool list = rec->kind <= NET_TALLY_PRESENT_LIST;
    if (list && rec->count > NET_TALLY_LIST_MAX) return -1;
    if (rec->kind == NET_TALLY_MASK_HIGH && (rec->mask & k_bit63)) return -1;
    // The kind travels in the low bits of the type byte and takes no room in the stream, which a
    // 64-bit mask fills completely.
    bit_writer w = start(frame, uint8_t(0x70 | rec->kind));
    w.put(rec->hash_check, 5);
    w.put(rec->seq, 2);
    w.put(rec->final, 1);
    w.put(rec->more, 1);
    w.put(rec->tail_slots, 7);
    if (!list) {
        w.put(rec->mask, 64);
        return 0;
    }
    // No count is sent. The zeroed rest of the frame ends a short list, since 0 is not a valid
    // entry. Nine entries take 16 + 63 = 79 bits, so a full list still fits.
    for (int i = 0; i < rec->count; i++) {
        // A bad entry fails after the ones before it were written; such a frame is not sent.
        if (rec->list[i] < 1 || rec->list[i] > NET_MAX_MEMBER) return -1;
        w.put(rec->list[i], 7);
    }
    return 0;
}

int unpack_net_tally(const uint8_t *frame, net_tally *rec) {
    if (!frame || !rec) return -1;
    if (frame[0] < NET_TYPE_TALLY || frame[0] > NET_TYPE_TALLY + 3) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "NET/TALLY type mismatch: 0x%02X", frame[0]);
        return -1;
    }
    bit_reader r{frame};
    net_tally v{};
    v.kind = announce_subtype(frame[0]);
    v.hash_check = uint8_t(r.get(5));
    v.seq = uint8_t(r.get(2));
    v.final = uint8_t(r.get(1));
    v.more = uint8_t(r.get(1));
    v.tail_slots = uint8_t(r.get(7));
    if (v.kind >= NET_TALLY_MASK_LOW) {
        v.mask = r.get(64);
    } else {
        while (v.count < NET_TALLY_LIST_MAX) {
            // After entries 5 and 9 the third read gives 0 and count stays 2. A full list stops at
            // NET_TALLY_LIST_MAX and has no terminator.
            const uint8_t n = uint8_t(r.get(7));
            if (n == 0) break;
            v.list[v.count++] = n;
        }
    }
    *rec = v;
    return 0;
}

int pack_net_roster_req(const net_roster_req *rec, uint8_t *frame) {
    if (!rec || !frame || rec->for_number > NET_MAX_MEMBER || rec->want > 3) return -1;
    bit_writer w = start(frame, NET_TYPE_ROSTER_REQ);
    w.put_call(rec->callsign);
    w.put(rec->hash_check, 5);
    w.put(rec->for_number, 7);
    w.put(rec->want, 2);
    return 0;
}

int unpack_net_roster_req(const uint8_t *frame, net_roster_req *rec) {
    if (!frame || !rec || !net_type_ok(frame, NET_TYPE_ROSTER_REQ, 11)) return -1;
    bit_reader r{frame};
    net_roster_req v{};
    r.get_call(v.callsign);
    v.hash_check = uint8_t(r.get(5));
    v.for_number = uint8_t(r.get(7));
    v.want = uint8_t(r.get(2));
    *rec = v;
    return 0;
}

int pack_net_instruct(const net_instruct *rec, uint8_t *frame) {
    if (!rec || !frame || rec->kind < 1 || rec->kind > 7 || rec->number > NET_MAX_MEMBER || rec->value > 15)
        return -1;
    bit_writer w = start(frame, NET_TYPE_INSTRUCT);
    w.put_call(rec->callsign);
    w.put(rec->hash_check, 5);
    w.put(rec->kind, 3);
    w.put(rec->number, 7);
    w.put(rec->value, 4);
    return 0;
}

int unpack_net_instruct(const uint8_t *frame, net_instruct *rec) {
    if (!frame || !rec || !net_type_ok(frame, NET_TYPE_INSTRUCT, 12)) return -1;
    bit_reader r{frame};
    net_instruct v{};
    r.get_call(v.callsign);
    v.hash_check = uint8_t(r.get(5));
    v.kind = uint8_t(r.get(3));
    v.number = uint8_t(r.get(7));
    v.value = uint8_t(r.get(4));
    // Three bits hold 0 to 7, so 0 is the one kind left to refuse to match the range
    // pack_net_instruct accepts.
    if (v.kind == 0) return -1;
    *rec = v;
    return 0;
}

// Tries a list of the missing, then masks of the missing, then a list of the present. Returns how
// many frames of out to send, 0 for null arguments; out[1] is overwritten even when only one is
// used. With 20 missing and 5 present it lists the 5, unless force_mask asks for masks.
int net_tally_build(const uint64_t missing_in[2], const uint64_t present_in[2], bool force_mask,
                    uint8_t hash_check, uint8_t seq, uint8_t final, uint8_t tail_slots, net_tally out[2]) {
    if (!missing_in || !present_in || !out) return 0;
    // Roster numbers run 1..127: member 128 never goes into a tally.
    const uint64_t missing[2] = {missing_in[0], missing_in[1] & ~k_bit63};
    const uint64_t present[2] = {present_in[0], present_in[1] & ~k_bit63};
    for (int i = 0; i < 2; i++) {
        out[i] = net_tally{};
        out[i].hash_check = hash_check;
        out[i].seq = seq;
        out[i].final = final;
        out[i].tail_slots = tail_slots;
    }
    // This case comes before force_mask, so a short list wins even then. With nobody missing the
    // result is still one frame, with an empty list.
    if (count_members(missing) < 10) {
        out[0].kind = NET_TALLY_MISSING_LIST;
        list_members(missing, &out[0]);
        return 1;
    }
    if (force_mask || count_members(present) > NET_TALLY_LIST_MAX) {
        // A half without missing members is not sent: if only 70 to 90 are missing, the high mask
        // alone is enough.
        if (missing[0] == 0) {
            out[0].kind = NET_TALLY_MASK_HIGH;
            out[0].mask = missing[1];
            return 1;
        }
        out[0].kind = NET_TALLY_MASK_LOW;
        out[0].mask = missing[0];
        if (missing[1] == 0) return 1;
        // Announces the high mask that follows; net_tally_missing returns false for this frame
        // because of it.
        out[0].more = 1;
        out[1].kind = NET_TALLY_MASK_HIGH;
        out[1].mask = missing[1];
        return 2;
    }
    // The reader has to know the member range this list covers, because net_tally_missing counts
    // each number in the range that is not listed as missing.
    out[0].kind = NET_TALLY_PRESENT_LIST;
    list_members(present, &out[0]);
    return 1;
}

// Adds to set without clearing it, so both frames of a split mask can be read into the same set,
// which the caller zeroes beforehand. True means no further frame follows; false also stands for
// null arguments and an unknown kind.
bool net_tally_missing(const net_tally *t, uint8_t first, uint8_t last, uint64_t set[2]) {
    if (!t || !set) return false;
    switch (t->kind) {
        case NET_TALLY_MISSING_LIST:
            // Stopping at a 0 entry also protects mark, which needs a number of at least 1.
            for (int i = 0; i < t->count && i < NET_TALLY_LIST_MAX && t->list[i] != 0; i++)
                if (t->list[i] <= NET_MAX_MEMBER) mark(set, t->list[i]);
            break;
        case NET_TALLY_PRESENT_LIST: {
            const int hi = std::min<int>(last, NET_MAX_MEMBER);
            // With first 1, last 5 and a list of 2 and 4, this marks 1, 3 and 5. A last below
            // first marks nothing.
            for (int n = first < 1 ? 1 : first; n <= hi; n++) {
                bool named = false;
                for (int i = 0; i < t->count && i < NET_TALLY_LIST_MAX; i++) named |= t->list[i] == n;
                if (!named) mark(set, n);
            }
            break;
        }
        case NET_TALLY_MASK_LOW:
            set[0] |= t->mask;
            break;
        case NET_TALLY_MASK_HIGH:
            // Bit 63 is dropped here because unpack_net_tally passes the mask on as received.
            set[1] |= t->mask & ~k_bit63;
            break;
        default:
            return false;
    }
    return t->more == 0;
}

// The multiplication binds before the XOR and the result is cut to 32 bits, so an id below 2^32
// hashes to itself.
uint32_t net_hash_of(uint64_t net_id) { return uint32_t((net_id >> 32) * k_golden ^ net_id); }

// Keeps the top five bits of the 32-bit product, which gives 0 to 31 and fits the 5-bit hash_check
// fields. A hash of 1 gives 0x9E3779B1 >> 27 = 19.
uint8_t net_hash_check(uint32_t net_hash) { return uint8_t(uint32_t(net_hash * k_golden) >> 27); }

bool net_name_pack(const char *text, uint64_t *value) {
    // Cleared before the checks, so a refused name leaves 0, a value that no accepted name packs
    // to.
    if (value) *value = 0;
    if (!text || !value) return false;
    // Looking one character past the maximum is enough to notice a name that is too long, without
    // scanning the rest.
    const size_t n = strnlen(text, NET_NAME_MAX + 1);
    if (n == 0 || n > size_t(NET_NAME_MAX)) return false;
    if (strcasecmp(text, "CQCQCQ") == 0 || strcasecmp(text, "CQQTH") == 0) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) {
        const int c = name_char(text[i]);
        if (c < 0) return false;
        // "AB1" has the digits 1, 2 and 28: 1, then 1 * 37 + 2 = 39, then 39 * 37 + 28 = 1471.
        // "ab1" gives the same value and unpacks in capitals.
        v = v * 37 + uint64_t(c);
    }
    *value = v;
    return true;
}

bool net_name_unpack(uint64_t value, char *text, size_t cap) {
    if (!text || cap == 0) return false;
    char digits[NET_NAME_MAX];
    size_t n = 0;
    for (; value != 0; value /= 37) {
        const int d = int(value % 37);
        // net_name_pack produces no zero digit, so a value with one is not a name. The length test
        // has to come before the write, or a large value would run past digits.
        if (d == 0 || n == size_t(NET_NAME_MAX)) return false;
        digits[n++] = d <= 26 ? char('A' + d - 1) : char('0' + d - 27);
    }
    // Tested before the first write, so text is untouched on failure. A value of 0 has no digits
    // and yields an empty text with true.
    if (cap < n + 1) return false;
    // The divisions give the last character first, so the digits are copied in reverse: 1471
    // yields 1, B, A and becomes "AB1".
    for (size_t i = 0; i < n; i++) text[i] = digits[n - 1 - i];
    text[n] = 0;
    return true;
}
