/*
 * Remembers recent deliveries in fixed rings that are searched linearly and overwritten at a
 * moving write position. A message goes through rx_delivered_recent_check, which asks either the
 * seen ring (with a tick) or the copy window (without one) and then records the arrival. Entries
 * are not cleared when they age; each lookup compares their time with the caller's clock. The mail
 * memory works the same way, but its lookup and its note are separate calls.
 */
#include "daemon/air/recent_deliveries.h"

#include <cstring>

#include "common/text.h"
#include "daemon/frames/payload_kind.h"

namespace {

constexpr uint64_t COPY_WINDOW_MS = 60000;
// One below 16 minutes (960000 ms), because the comparison includes the limit: an age of 959999
// still counts and 960000 does not.
constexpr uint64_t SEEN_WINDOW_MS = 959999;
constexpr uint64_t MAIL_WINDOW_MS = 299999;

bool within(uint64_t time_ms, uint64_t now, uint64_t window) {
    // The first test keeps the unsigned subtraction from wrapping; an entry stamped later than now
    // counts as outside the window.
    return time_ms <= now && now - time_ms <= window;
}

// Targets are kept cut to 10 characters; a longer one is compared in that form.
bool same_target(const mail_just_delivered_entry &e, const char *target) {
    char cut[sizeof e.target];
    text_copy(cut, sizeof cut, target, 10);
    return std::strcmp(e.target, cut) == 0;
}

bool same_message(const rx_delivered_entry &e, const uint8_t *sender, uint32_t hash, uint16_t crc16) {
    // A zero crc16 on either side matches anything, so the sender and the hash alone then decide.
    // Two different non-zero values keep messages apart even when their hashes agree.
    return e.used && std::memcmp(e.sender, sender, 6) == 0 && e.hash == hash &&
           (e.crc16 == crc16 || e.crc16 == 0 || crc16 == 0);
}

}  // namespace

void rx_delivered_recent_init(rx_delivered_recent *r) {
    if (!r) return;
    std::memset(r->ring, 0, sizeof r->ring);
    r->write_pos = 0;
    msg_seen_init(&r->seen);
}

uint32_t rx_delivered_recent_hash(const void *bytes, size_t n) {
    uint32_t h = 2166136261u;
    const auto *p = static_cast<const uint8_t *>(bytes);
    // A null pointer ends the loop at once, whatever n says, and leaves the start value as the
    // result.
    for (size_t i = 0; p && i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

void rx_delivered_recent_record(rx_delivered_recent *r, const uint8_t *sender, uint32_t hash, uint16_t crc16,
                                uint64_t now) {
    if (!r || !sender) return;
    for (rx_delivered_entry &e : r->ring) {
        // A known message has its time refreshed in place, whatever its age, so repeats do not
        // push other senders' entries out of the ring.
        if (!same_message(e, sender, hash, crc16)) continue;
        e.time_ms = now;
        // An entry first stored without a checksum learns it here, and a later arrival without one
        // does not erase it.
        if (crc16) e.crc16 = crc16;
        return;
    }
    // The slot at the write position is taken even if a forgotten entry has left a free one
    // elsewhere.
    int32_t at = r->write_pos % RX_DELIVERED_RING;
    rx_delivered_entry &e = r->ring[at];
    std::memcpy(e.sender, sender, 6);
    e.hash = hash;
    e.crc16 = crc16;
    e.time_ms = now;
    e.used = 1;
    r->write_pos = (at + 1) % RX_DELIVERED_RING;
}

int rx_delivered_recent_check(rx_delivered_recent *r, const uint8_t *sender, uint32_t hash, uint16_t crc16,
                              uint8_t payload_kind, bool has_tick, uint8_t tick, uint64_t now) {
    if (!r || !sender) return RX_DELIVERED_NEW;
    int result = RX_DELIVERED_NEW;
    if (has_tick) {
        // The question comes before the record, since the other order would let this arrival be
        // found as its own earlier copy.
        if (msg_seen_is_retry(&r->seen, sender, crc16, tick, now)) result = RX_DELIVERED_RETRY;
        msg_seen_record(&r->seen, sender, crc16, tick, now);
    } else if (rx_delivered_recent_windowed(payload_kind) && rx_delivered_recent_has(r, sender, hash, crc16, now)) {
        result = RX_DELIVERED_COPY;
    }
    // This runs for every verdict, so a repeat extends the window: copies at 0, 50 and 100 seconds
    // are all caught, the last because the second moved the time to 50.
    rx_delivered_recent_record(r, sender, hash, crc16, now);
    return result;
}

bool rx_delivered_recent_has(const rx_delivered_recent *r, const uint8_t *sender, uint32_t hash, uint16_t crc16,
                             uint64_t now) {
    if (!r || !sender) return false;
    for (const rx_delivered_entry &e : r->ring)
        if (same_message(e, sender, hash, crc16) && within(e.time_ms, now, COPY_WINDOW_MS)) return true;
    return false;
}

bool rx_delivered_recent_has_crc(const rx_delivered_recent *r, const uint8_t *sender, uint16_t crc16,
                                 uint64_t now) {
    // Zero stands for an absent checksum and would otherwise match unrelated messages that carry
    // none.
    if (!r || !sender || crc16 == 0) return false;
    for (const rx_delivered_entry &e : r->ring)
        if (e.used && e.crc16 == crc16 && std::memcmp(e.sender, sender, 6) == 0 &&
            within(e.time_ms, now, COPY_WINDOW_MS))
            return true;
    return false;
}

void rx_delivered_recent_forget(rx_delivered_recent *r, const uint8_t *sender, uint16_t crc16) {
    if (!r || !sender) return;
    // The checksum must match exactly here, without the zero wildcard of same_message. Both rings
    // are cleared because a message with a tick is judged by the seen ring and one without by the
    // other.
    for (rx_delivered_entry &e : r->ring)
        if (e.used && e.crc16 == crc16 && std::memcmp(e.sender, sender, 6) == 0) e.used = 0;
    for (msg_seen_entry &e : r->seen.rec)
        if (e.used && e.msg_crc == crc16 && std::memcmp(e.sender, sender, 6) == 0) e.used = false;
}

bool rx_delivered_recent_windowed(uint8_t payload_kind) {
    return payload_kind != PAYLOAD_KIND_MAILCTL;
}

void rx_delivered_recent_seed(rx_delivered_recent *r, const uint8_t *sender, uint16_t crc16, uint8_t tick,
                              int64_t first_heard_wall_ms, int64_t now_wall_ms, uint64_t now_ms) {
    if (!r || !sender) return;
    int64_t age = now_wall_ms - first_heard_wall_ms;
    // A wall clock that was set back gives a negative age, and the message then counts as heard
    // just now.
    if (age < 0) age = 0;
    if (uint64_t(age) > SEEN_WINDOW_MS) return;
    // A clock younger than the age (a fresh sample clock) places the hearing at its start.
    uint64_t heard = uint64_t(age) < now_ms ? now_ms - uint64_t(age) : 0;
    // With an age of 60000, a now_ms of 90000 gives 30000, while a now_ms of 5000 gives 0 instead
    // of wrapping.
    msg_seen_record_heard(&r->seen, sender, crc16, tick, heard, now_ms);
}

void mail_just_delivered_init(mail_just_delivered *m) {
    if (m) *m = mail_just_delivered{};
}

void mail_just_delivered_note(mail_just_delivered *m, const char *target, uint64_t mail_id, uint64_t now) {
    if (!m || !target || !*target) return;
    mail_just_delivered_entry *slot = nullptr;
    // Only an entry still inside the window is refreshed. An expired one for the same mail stays
    // where it is, and the note takes the slot at the write position.
    for (mail_just_delivered_entry &e : m->entries)
        if (e.used && e.mail_id == mail_id && same_target(e, target) && within(e.time_ms, now, MAIL_WINDOW_MS))
            slot = &e;
    if (!slot) {
        int32_t at = m->write_pos % MAIL_JUST_DELIVERED;
        slot = &m->entries[at];
        m->write_pos = (at + 1) % MAIL_JUST_DELIVERED;
    }
    text_copy(slot->target, sizeof slot->target, target, 10);
    slot->mail_id = mail_id;
    slot->time_ms = now;
    slot->used = 1;
}

bool mail_just_delivered_has(const mail_just_delivered *m, const char *target, uint64_t mail_id, uint64_t now) {
    if (!m || !target) return false;
    for (const mail_just_delivered_entry &e : m->entries)
        if (e.used && e.mail_id == mail_id && same_target(e, target) && within(e.time_ms, now, MAIL_WINDOW_MS))
            return true;
    return false;
}
