// The burst assembler, its second-decode memory and the message CRC-16.
#include "daemon/emergency/emergency_assembler.h"

#include <cstring>

#include "common/payloads/crc16.h"

namespace {

// Same bytes, except that frame 0 of an alert may carry another incident age (the sender
// re-stamps it from pass to pass).
bool same_frame(const uint8_t *kept, const uint8_t *frame, int index) {
    // The version is read after the two header bytes. Frames other than an alert's frame 0 must
    // match in all bytes.
    if (index != 0 || emergency_frame0_version(kept + 2) != 0) return std::memcmp(kept, frame, EMERG_FRAME_BYTES) == 0;
    for (int i = 0; i < EMERG_FRAME_BYTES; i++) {
        // Frame byte 9 is data byte 7 behind the two header bytes. With the mask 0xfc, 0x41 and
        // 0x42 both give 0x40 and count as equal.
        const uint8_t mask = i == 9 ? 0xfc : 0xff;  // data byte 7 bits 1..0: the incident age
        if ((kept[i] & mask) != (frame[i] & mask)) return false;
    }
    return true;
}

// The first free slot, else the one whose last frame is oldest (the lower one on equal times).
emergency_asm_slot &take_slot(emergency_assembler *a) {
    // Completed slots are active too and the tick does not expire them, so they stay until a new
    // burst needs their place.
    int pick = 0;
    for (int i = 0; i < EMERG_ASM_SLOTS; i++)
        if (!a->slots[i].active) return a->slots[i];
    for (int i = 1; i < EMERG_ASM_SLOTS; i++)
        if (a->slots[i].last_ms < a->slots[pick].last_ms) pick = i;
    return a->slots[pick];
}

// Parses a slot that has all its frames. A parse failure frees the slot, so the next frame with
// that header starts a fresh burst.
int complete(emergency_asm_slot *s, emergency_message *out) {
    std::memset(out, 0, sizeof *out);
    int rc;
    // Version 1 in frame 0 marks an acknowledgement, which has its own parser. Its seq is the low
    // seven bits of byte 1: 0x85 gives 5.
    if (emergency_frame0_version(s->frames + 2) == 1) {
        out->is_ack = 1;
        out->seq = s->frames[1] & 0x7f;
        rc = emergency_parse_ack_burst(s->frames, s->count, &out->ack_seq, &out->ack_crc16, out->text1,
                                       sizeof out->text1, out->text2, sizeof out->text2);
    } else {
        rc = emergency_parse_burst(s->frames, s->count, &out->alert, &out->has_alert, &out->seq, nullptr,
                                   out->text1, sizeof out->text1, out->text2, sizeof out->text2);
    }
    // The kind stands only if it is real or drill and each frame's header agrees; a single
    // mismatch makes it a conflict for good.
    uint8_t kind = s->call_kind;
    for (int k = 0; k < s->count; k++)
        if (kind != EMERG_KIND_CONFLICT &&
            ((kind != EMERG_KIND_REAL && kind != EMERG_KIND_DRILL) ||
             emergency_header_call_kind(s->frames + EMERG_FRAME_BYTES * k) != kind))
            kind = EMERG_KIND_CONFLICT;
    out->call_kind = kind;
    out->text_layout_ok = emergency_burst_text_layout_ok(s->frames, s->count) ? 1 : 0;
    if (rc != 0) {
        s->active = false;
        return -1;
    }
    out->frame_count = s->count;
    // The slot is kept after completion so that repeats of its frames are recognised and the burst
    // is not reported twice.
    s->completed = true;
    return 1;
}

}  // namespace

void emergency_assembler_init(emergency_assembler *a, uint64_t lifetime_ms) {
    if (!a) return;
    std::memset(a, 0, sizeof *a);
    a->lifetime_ms = lifetime_ms;
}

bool emergency_frame_same_decode(const uint8_t *fa, uint64_t ta, const uint8_t *fb, uint64_t tb) {
    if (!fa || !fb) return false;
    // Subtracts the smaller time from the larger, as an unsigned difference would wrap when the
    // frames come out of order. Times 1000 and 4968 still match; 1000 and 4969 do not.
    const uint64_t gap = ta > tb ? ta - tb : tb - ta;
    return gap <= EMERG_SECOND_DECODE_MS && std::memcmp(fa, fb, EMERG_FRAME_BYTES) == 0;
}

// A match does not renew the stored time, so the window runs from the first decode. The same bytes
// at 0, 3000 and 5000 ms give false, true, false.
bool emergency_assembler_second_decode(emergency_assembler *a, const uint8_t *frame, uint64_t time_ms,
                                       uint64_t *first_ms) {
    if (!a || !frame) return false;
    for (const emergency_asm_memory &m : a->memory) {
        if (m.valid && emergency_frame_same_decode(m.frame, m.time_ms, frame, time_ms)) {
            if (first_ms) *first_ms = m.time_ms;
            return true;
        }
    }
    emergency_asm_memory &m = a->memory[a->memory_next];
    m.valid = true;
    m.time_ms = time_ms;
    std::memcpy(m.frame, frame, EMERG_FRAME_BYTES);
    a->memory_next = (a->memory_next + 1) % EMERG_ASM_MEMORY;
    return false;
}

int emergency_assembler_feed(emergency_assembler *a, const uint8_t *frame, uint64_t time_ms,
                             emergency_message *out) {
    if (!a || !frame || !out) return -1;
    uint8_t index, count, seq, kind;
    emergency_header_unpack(frame, &index, &count, &seq, &kind);
    // The index selects both the mask bit and the place in the slot, so it has to lie below the
    // count.
    if (count == 0 || index >= count) return -1;
    const uint16_t bit = uint16_t(1u << index);
    emergency_asm_slot *open = nullptr, *done = nullptr;
    for (emergency_asm_slot &s : a->slots) {
        if (!s.active || s.seq != seq || s.count != count || s.call_kind != kind) continue;
        if (!s.completed) {
            if (!open) open = &s;
        } else if (!done && same_frame(s.frames + EMERG_FRAME_BYTES * index, frame, index)) {
            done = &s;
        }
    }
    // A burst in progress that still lacks this frame takes it before a completed twin does.
    if (done && !(open && !(open->received & bit))) {
        // Repeats keep a completed slot recent, so take_slot gives up a quieter burst before this
        // one.
        done->last_ms = time_ms;
        return 2;
    }
    emergency_asm_slot *s = open;
    if (!s) {
        s = &take_slot(a);
        *s = emergency_asm_slot{};
        s->active = true;
        s->seq = seq;
        s->count = count;
        s->call_kind = kind;
        s->first_ms = time_ms;
    }
    s->last_ms = time_ms;
    // The first copy of a frame is the one kept; a later one for the same index only renews
    // last_ms.
    if (!(s->received & bit)) {
        std::memcpy(s->frames + EMERG_FRAME_BYTES * index, frame, EMERG_FRAME_BYTES);
        s->received |= bit;
    }
    // One bit per frame: a count of 3 needs the mask 0b111, or 7, in whatever order the frames
    // arrived.
    if (s->received != uint16_t((1u << count) - 1)) return 0;
    return complete(s, out);
}

void emergency_assembler_tick(emergency_assembler *a, uint64_t now_ms) {
    if (!a || a->lifetime_ms == 0) return;
    // The test now_ms > s.last_ms keeps the subtraction from wrapping when a frame is stamped
    // later than now.
    for (emergency_asm_slot &s : a->slots)
        if (s.active && !s.completed && now_ms > s.last_ms && now_ms - s.last_ms > a->lifetime_ms) s.active = false;
}

size_t emergency_message_body(const emergency_message *m, uint8_t call_kind, bool zero_age, uint8_t *out,
                              size_t cap) {
    // Room for the 9 alert bytes, both texts at full size, the separator and the kind byte.
    uint8_t buf[9 + sizeof m->text1 + 1 + sizeof m->text2 + 1];
    // Works on a copy, so zeroing the age leaves the caller's message alone.
    emergency_alert alert = m->alert;
    if (zero_age) alert.incident_age = 0;
    emergency_pack_alert(&alert, buf);
    size_t n = 9;
    const size_t l1 = strnlen(m->text1, sizeof m->text1);
    std::memcpy(buf + n, m->text1, l1);
    n += l1;
    // The separator keeps the texts apart: without it "AB" with "C" would hash the same as "A"
    // with "BC".
    buf[n++] = 0;
    const size_t l2 = strnlen(m->text2, sizeof m->text2);
    std::memcpy(buf + n, m->text2, l2);
    n += l2;
    // A real call adds no byte. With text1 "AB" and an empty text2 the body is 12 bytes for a real
    // call and 13 for a drill.
    if (call_kind == EMERG_KIND_DRILL)
        buf[n++] = 'D';
    else if (call_kind != EMERG_KIND_REAL)
        buf[n++] = 'U';
    if (n > cap) n = cap;
    if (out) std::memcpy(out, buf, n);
    return n;
}

uint16_t emergency_message_crc16_as(const emergency_message *m, uint8_t call_kind) {
    if (!m) return 0;
    uint8_t body[9 + sizeof m->text1 + 1 + sizeof m->text2 + 1];
    // The age is zeroed because the sender re-stamps it between passes; otherwise one incident
    // would get several CRCs.
    const size_t n = emergency_message_body(m, call_kind, true, body, sizeof body);
    return crc16_final(crc16_update(crc16_init(), body, n));
}

uint16_t emergency_message_crc16(const emergency_message *m) {
    return m ? emergency_message_crc16_as(m, m->call_kind) : 0;
}
