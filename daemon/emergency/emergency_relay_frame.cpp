// Relay frames of subtypes 6, 7 and 13, their assembler and the relayer table.
#include "daemon/emergency/emergency_relay_frame.h"

#include <cstring>

namespace {

// The family is the high nibble of byte 0 and the subtype the low one, so subtype 6 gives 0x16.
constexpr uint8_t k_family = 1;
constexpr uint8_t k_drill_flag = 0x80;

// Packs the drill flag above the seven-bit seq: seq 5 becomes 0x05 for a real call and 0x85 for a
// drill.
uint8_t byte1(uint8_t seq, uint8_t call_kind) {
    return uint8_t((call_kind == EMERG_KIND_DRILL ? k_drill_flag : 0) | (seq & 0x7f));
}

uint8_t subtype_of(const uint8_t *f) { return f[0] & 0x0f; }
uint8_t family_of(const uint8_t *f) { return f[0] >> 4; }

// Low byte first: 0x1234 is stored as 0x34, 0x12. crc_le reads the same order, so the two must
// change together.
void put_crc_le(uint8_t *p, uint16_t crc) {
    p[0] = uint8_t(crc & 0xff);
    p[1] = uint8_t(crc >> 8);
}

uint16_t crc_le(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }

}  // namespace

// Cuts a payload into numbered frames and returns how many, or 0 when it refuses. The checks come
// before the first write, so a refusal leaves out untouched.
int slice_frames(uint8_t subtype, uint8_t seq, uint8_t call_kind, const uint8_t *payload, size_t length, uint8_t *out,
                 size_t out_size) {
    if (call_kind != EMERG_KIND_REAL && call_kind != EMERG_KIND_DRILL) return 0;
    if (!payload || !out || length < 1 || length > (size_t)EMERG_RELAY_MAX_PAYLOAD) return 0;
    // Rounds up: one byte beyond a full slice costs another frame.
    const int count = int((length + EMERG_RELAY_SLICE - 1) / EMERG_RELAY_SLICE);
    if (out_size < size_t(count) * EMERG_FRAME_BYTES) return 0;
    for (int i = 0; i < count; i++) {
        uint8_t *f = out + i * EMERG_FRAME_BYTES;
        // Zeroes the frame first, so a short last slice is padded with zeros. The receiver copies
        // whole slices and relies on that padding.
        std::memset(f, 0, EMERG_FRAME_BYTES);
        f[0] = uint8_t(k_family << 4 | (subtype & 0x0f));
        f[1] = byte1(seq, call_kind);
        // Index in the high nibble, count in the low one: the second of three frames carries 0x13.
        // Both must therefore stay below 16.
        f[2] = uint8_t(i << 4 | count);
        const size_t from = size_t(i) * EMERG_RELAY_SLICE;
        const size_t n = length - from < (size_t)EMERG_RELAY_SLICE ? length - from : (size_t)EMERG_RELAY_SLICE;
        std::memcpy(f + 3, payload + from, n);
    }
    return count;
}

// Lays out the payload as a zero byte, the CRC in bytes 1 and 2, the packed alert from byte 3 and
// the text groups from EMERG_RELAY_ALERT_HEAD; emergency_relay_parse expects just this. Returns 1
// instead of 0 when the text had to be cut.
int emergency_relay_build_frames(const emergency_message *m, uint16_t crc16, uint8_t *out, size_t out_size,
                                 int *count) {
    if (count) *count = 0;
    if (!m || !out || !count) return -1;
    uint8_t payload[EMERG_RELAY_MAX_PAYLOAD] = {};
    put_crc_le(payload + 1, crc16);
    if (emergency_pack_alert(&m->alert, payload + 3) != 0) return -1;
    int cut = 0;
    const int groups = emergency_text_pack(m->text1, m->text2, EMERG_RELAY_MAX_GROUPS, payload + EMERG_RELAY_ALERT_HEAD,
                                           &cut);
    // Each text group takes 9 bytes, so three groups add 27 to the head.
    const int n = slice_frames(EMERG_RELAY_ALERT, m->seq, m->call_kind, payload,
                               size_t(EMERG_RELAY_ALERT_HEAD + 9 * groups), out, out_size);
    // Zero frames means the kind was neither real nor drill or the buffer was too small; *count
    // then stays 0.
    if (n == 0) return -1;
    *count = n;
    return cut ? 1 : 0;
}

int emergency_relay_ack_build_frames(uint8_t seq, uint16_t crc16, const char *contact, uint8_t call_kind,
                                     uint8_t *out, size_t out_size, int *count) {
    if (count) *count = 0;
    if (!out || !count) return -1;
    uint8_t payload[EMERG_RELAY_MAX_PAYLOAD] = {};
    put_crc_le(payload, crc16);
    // A null contact counts as empty, which leaves a payload of just the two CRC bytes. One that
    // is too long is cut and reported by the return value 1.
    size_t len = contact ? std::strlen(contact) : 0;
    const bool cut = len > (size_t)EMERG_RELAY_CONTACT_MAX;
    if (cut) len = EMERG_RELAY_CONTACT_MAX;
    if (len) std::memcpy(payload + 2, contact, len);
    const int n = slice_frames(EMERG_RELAY_ACK, seq, call_kind, payload, 2 + len, out, out_size);
    if (n == 0) return -1;
    *count = n;
    return cut ? 1 : 0;
}

int emergency_relay_clear_build_frame(uint8_t seq, uint16_t crc16, uint8_t call_kind, uint8_t *out) {
    if (!out || (call_kind != EMERG_KIND_REAL && call_kind != EMERG_KIND_DRILL)) return -1;
    std::memset(out, 0, EMERG_FRAME_BYTES);
    out[0] = uint8_t(k_family << 4 | EMERG_RELAY_CLEAR);
    out[1] = byte1(seq, call_kind);
    // Index 0 of 1: the all clear always fits one frame, which is why the relay assembler does not
    // take it.
    out[2] = 0x01;
    // Here the CRC starts at byte 4, with byte 3 left zero; emergency_relay_clear_parse reads it
    // from the same place.
    put_crc_le(out + 4, crc16);
    return 0;
}

uint8_t emergency_relay_frame_call_kind(const uint8_t *f) {
    return f ? uint8_t((f[1] & k_drill_flag) ? EMERG_KIND_DRILL : EMERG_KIND_REAL) : 0;
}

int emergency_relay_clear_parse(const uint8_t *f, uint16_t *crc16) {
    if (!emergency_relay_frame_struct_valid(f) || subtype_of(f) != EMERG_RELAY_CLEAR) return -1;
    if (crc16) *crc16 = crc_le(f + 4);
    return 0;
}

int emergency_relay_parse(const uint8_t *payload, size_t length, uint8_t seq, uint8_t call_kind,
                          emergency_message *out, uint16_t *crc16) {
    if (!payload || !out || (call_kind != EMERG_KIND_REAL && call_kind != EMERG_KIND_DRILL)) return -1;
    // The length is tested against the head first, so the subtraction cannot wrap. At most 108
    // bytes, or 12 groups of 9, may follow.
    if (length < (size_t)EMERG_RELAY_ALERT_HEAD || length - EMERG_RELAY_ALERT_HEAD > 108 || payload[0] != 0) return -1;
    // Checked before *out is cleared, so a refused payload leaves the caller's message as it was.
    if (emergency_alert_content_check(payload + 3) != 0) return -1;
    *out = emergency_message{};
    out->seq = seq & 0x7f;
    out->call_kind = call_kind;
    out->text_layout_ok = 1;
    out->has_alert = emergency_unpack_alert(payload + 3, &out->alert) == 0 ? 1 : 0;
    // The division drops slice padding that does not fill a group: 32 bytes after the head give 3
    // groups and 5 bytes ignored.
    emergency_text_unpack(payload + EMERG_RELAY_ALERT_HEAD, int((length - EMERG_RELAY_ALERT_HEAD) / 9), out->text1,
                          sizeof out->text1, out->text2, sizeof out->text2);
    if (crc16) *crc16 = crc_le(payload + 1);
    return 0;
}

int emergency_relay_ack_parse(const uint8_t *payload, size_t length, uint16_t *crc16, char *contact,
                              size_t contact_size) {
    if (!payload || !crc16 || length < 2 || length > (size_t)EMERG_RELAY_MAX_PAYLOAD) return -1;
    *crc16 = crc_le(payload);
    if (!contact || contact_size == 0) return 0;
    // An assembled length may include the padding of the last slice, so trailing zeros are taken
    // off. For a length of 16 and the contact "AB12", n falls from 14 to 4.
    size_t n = length - 2;
    while (n > 0 && payload[2 + n - 1] == 0) n--;
    // Leaves room for the terminator; a longer contact is shortened without an error.
    if (n > contact_size - 1) n = contact_size - 1;
    std::memcpy(contact, payload + 2, n);
    contact[n] = '\0';
    return 0;
}

bool emergency_relay_chain_frame(const uint8_t *f) {
    if (!f || family_of(f) != k_family) return false;
    const uint8_t s = subtype_of(f);
    return s == EMERG_RELAY_ALERT || s == EMERG_RELAY_ACK || s == EMERG_RELAY_CLEAR;
}

void emergency_relay_asm_init(emergency_relay_asm *a) {
    if (a) std::memset(static_cast<void *>(a), 0, sizeof *a);
}

// Collects frames by subtype, seq and call kind. Returns -1 for a refused frame, 0 while slices
// are missing, 1 when the payload has just become whole and 2 for a repeat after that. Only 1
// hands out the slot.
int emergency_relay_asm_feed(emergency_relay_asm *a, const uint8_t *f, uint64_t heard_ms,
                             emergency_relay_asm_slot **slot_out) {
    if (slot_out) *slot_out = nullptr;
    if (!a || !emergency_relay_frame_struct_valid(f) || subtype_of(f) == EMERG_RELAY_CLEAR) return -1;
    const uint8_t s = subtype_of(f), q = f[1] & 0x7f, k = emergency_relay_frame_call_kind(f);
    const uint8_t n = f[2] & 0x0f, i = f[2] >> 4;
    emergency_relay_asm_slot *slot = nullptr;
    for (emergency_relay_asm_slot &x : a->slots)
        if (x.in_use && x.subtype == s && x.seq == q && x.call_kind == k) {
            slot = &x;
            break;
        }
    if (slot) {
        // Renewed for complete slots too, so a chain still being heard is not the first to be
        // replaced.
        slot->last_ms = heard_ms;
        if (slot->complete) return 2;
    } else {
        for (emergency_relay_asm_slot &x : a->slots)
            if (!x.in_use) {
                slot = &x;
                break;
            }
        if (!slot) {
            // With no free slot, the one heard longest ago is given up, whether complete or not.
            slot = &a->slots[0];
            for (emergency_relay_asm_slot &x : a->slots)
                if (x.last_ms < slot->last_ms) slot = &x;
        }
        std::memset(static_cast<void *>(slot), 0, sizeof *slot);
        *slot = emergency_relay_asm_slot{.in_use = 1, .complete = 0, .subtype = s, .seq = q, .call_kind = k,
                                         .frame_count = n, .mask = 0, .payload = {}, .first_ms = heard_ms,
                                         .last_ms = heard_ms};
    }
    // Another count means the payload was cut differently, so slices already held cannot be
    // combined with this one. With two of three held, a frame saying four clears the mask and
    // counts as the first.
    if (n != slot->frame_count) {
        slot->frame_count = n;
        slot->mask = 0;
        std::memset(slot->payload, 0, sizeof slot->payload);
        slot->last_ms = heard_ms;
    }
    // Copies the whole slice with any padding; a repeated index overwrites the earlier copy.
    std::memcpy(slot->payload + i * EMERG_RELAY_SLICE, f + 3, EMERG_RELAY_SLICE);
    slot->mask = uint16_t(slot->mask | (1u << i));
    const uint16_t all = uint16_t((1u << n) - 1u);
    if ((slot->mask & all) != all) return 0;
    slot->complete = 1;
    // Points into the assembler's own table, so the caller must use it before the slot is reused.
    if (slot_out) *slot_out = slot;
    return 1;
}

// Remembers who sent a frame, keyed by subtype and the whole of byte 1, so a drill and a real call
// with one seq stay apart. An unnamed frame gets the name already stored, or an empty entry if
// there is none. The returned text lies in the table and changes when its entry is rewritten.
const char *emergency_relayer_note(emergency_relayer_table *t, const uint8_t *f, const char *sender,
                                   uint64_t heard_ms) {
    if (!t || !f) return "";
    const uint8_t s = subtype_of(f), key = f[1];
    const bool named = sender && sender[0];
    emergency_relayer_entry *e = nullptr;
    for (emergency_relayer_entry &x : t->entries)
        if (x.in_use && x.subtype == s && x.key == key) {
            e = &x;
            break;
        }
    // A frame naming its sender is credited to that sender (keeping a key's first sender would
    // credit later chains of other stations to the wrong one).
    if (e && !named) return e->relayer;
    if (!e) {
        for (emergency_relayer_entry &x : t->entries)
            if (!x.in_use) {
                e = &x;
                break;
            }
        if (!e) {
            // A full table gives up the entry with the oldest heard_ms.
            e = &t->entries[0];
            for (emergency_relayer_entry &x : t->entries)
                if (x.heard_ms < e->heard_ms) e = &x;
        }
    }
    e->in_use = 1;
    e->subtype = s;
    e->key = key;
    e->heard_ms = heard_ms;
    // strncpy adds no terminator when the name reaches EMERG_RELAYER_CALL_MAX characters, so the
    // end of the string has to come from these zeros.
    std::memset(e->relayer, 0, sizeof e->relayer);
    if (named) std::strncpy(e->relayer, sender, EMERG_RELAYER_CALL_MAX);
    return e->relayer;
}

void emergency_contact_sanitize(char *text) {
    if (!text) return;
    for (char *p = text; *p; p++)
        if ((unsigned char)*p < 0x20 || (unsigned char)*p > 0x7e) *p = '?';
}
