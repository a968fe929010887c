/*
 * Remembers recent TAKEN notices in a fixed ring searched by sender and CRC-16. Noting a known
 * mail refreshes its time in place, and a new one overwrites the slot at next. Each public
 * function holds the ring's lock for its whole search and update, and a lookup copies the entry
 * out so that no pointer leaves the lock.
 */
#include "daemon/loop/mail_taken.h"

#include <cstring>
#include <mutex>

#include "daemon/loop/event_loop_state.h"

namespace {

bool matches(const el_taken_entry &e, const uint8_t *orig, uint16_t crc16) {
    // Blank slots hold crc16 0, so used is tested first to keep them from matching a mail whose
    // CRC is 0.
    if (!e.used || e.crc16 != crc16) return false;
    return !orig || std::memcmp(e.orig, orig, 6) == 0;
}

el_taken_entry *find(el_taken_ring &r, const uint8_t *orig, uint16_t crc16) {
    for (el_taken_entry &e : r.entries)
        if (matches(e, orig, crc16)) return &e;
    return nullptr;
}

}  // namespace

void el_taken_note(event_loop *loop, const uint8_t *orig, uint16_t crc16, uint64_t now_ms) {
    if (!loop) return;
    el_taken_ring &r = loop->taken;
    std::lock_guard<std::mutex> hold(r.lock);
    if (el_taken_entry *e = find(r, orig, crc16)) {
        e->last_ms = now_ms;
        return;
    }
    el_taken_entry &e = r.entries[r.next];
    e = el_taken_entry{.used = true, .orig = {}, .crc16 = crc16, .last_ms = now_ms, .reanswers = 0};
    if (orig) std::memcpy(e.orig, orig, 6);
    // After slot 7 this returns to 0. A refresh does not move an entry, so replacement follows the
    // order of first noting, not last_ms.
    r.next = (r.next + 1) % EL_TAKEN_ENTRIES;
}

bool el_taken_find(event_loop *loop, const uint8_t *orig, uint16_t crc16, el_taken_entry *out) {
    if (!loop) return false;
    el_taken_ring &r = loop->taken;
    std::lock_guard<std::mutex> hold(r.lock);
    const el_taken_entry *e = find(r, orig, crc16);
    if (e && out) *out = *e;
    return e != nullptr;
}

int el_taken_reanswered(event_loop *loop, const uint8_t *orig, uint16_t crc16) {
    if (!loop) return -1;
    el_taken_ring &r = loop->taken;
    std::lock_guard<std::mutex> hold(r.lock);
    el_taken_entry *e = find(r, orig, crc16);
    if (!e) return -1;
    const int before = e->reanswers;
    // Stops at 65535 instead of wrapping to 0, which would look like a mail never answered again.
    if (e->reanswers < 0xFFFF) e->reanswers++;
    return before;
}

void el_taken_forget_all(event_loop *loop) {
    if (!loop) return;
    std::lock_guard<std::mutex> hold(loop->taken.lock);
    for (el_taken_entry &e : loop->taken.entries) e = el_taken_entry{};
}
