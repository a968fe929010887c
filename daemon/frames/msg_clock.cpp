/*
 * Remembers heard messages in a ring, so that a repeat can be told from a new message, and keeps
 * clock-offset samples per station to judge whose clock is wrong. msg_clock_note sorts each offset
 * into a station's small or large slots, msg_clock_station turns the slots into a verdict, and
 * msg_clock_judge weighs the verdicts of the whole table against each other. Both structures must
 * be zeroed by their init function first, because the used flags decide which records count.
 * Nothing expires by itself: ages are worked out from the caller's now_ms at each query.
 */
#include "daemon/frames/msg_clock.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t k_retry_window_ms = 959999;
constexpr uint64_t k_sample_life_ms = 3599999;
constexpr uint64_t k_pair_apart_ms = 119999;
constexpr int32_t k_pair_close_s = 60;
constexpr int32_t k_small_offset_s = 10;
constexpr int32_t k_off_offset_s = 30;
constexpr int32_t k_group_span_s = 60;

// Heard at most `window` ms before now and not after it.
bool within(uint64_t t, uint64_t now, uint64_t window) { return t <= now && now - t <= window; }

// A sample dated after now is not fresh either, so msg_clock_note may overwrite it.
bool fresh(const msg_clock_sample &s, uint64_t now) {
    return s.used && within(s.t_ms, now, k_sample_life_ms);
}

const msg_seen_entry *seen_find(const msg_seen *ring, const uint8_t sender[6], uint16_t crc, uint8_t tick,
                                uint64_t now) {
    for (const auto &r : ring->rec) {
        if (r.used && r.msg_crc == crc && r.tick == tick && std::memcmp(r.sender, sender, 6) == 0 &&
            within(r.heard_ms, now, k_retry_window_ms))
            return &r;
    }
    return nullptr;
}

const msg_clock_entry *clock_find(const msg_clock *t, const uint8_t sender[6]) {
    for (const auto &e : t->entry)
        if (e.used && std::memcmp(e.callsign, sender, 6) == 0) return &e;
    return nullptr;
}

}  // namespace

void msg_seen_init(msg_seen *ring) {
    if (ring) std::memset(ring, 0, sizeof *ring);
}

bool msg_seen_is_retry(const msg_seen *ring, const uint8_t sender[6], uint16_t msg_crc, uint8_t tick,
                       uint64_t now_ms) {
    if (!ring || !sender) return false;
    return seen_find(ring, sender, msg_crc, tick, now_ms) != nullptr;
}

const msg_seen_entry *msg_seen_record_heard(msg_seen *ring, const uint8_t sender[6], uint16_t msg_crc,
                                            uint8_t tick, uint64_t heard_ms, uint64_t now_ms) {
    if (!ring || !sender) return nullptr;
    // A repeat keeps the first heard_ms, so it does not extend the window: for a message first
    // heard at 0, a repeat at 900000 still matches, but one at 960000 gets a new record.
    if (const msg_seen_entry *hit = seen_find(ring, sender, msg_crc, tick, now_ms)) return hit;
    msg_seen_entry &r = ring->rec[ring->next];
    std::memcpy(r.sender, sender, 6);
    r.msg_crc = msg_crc;
    r.tick = tick;
    r.used = true;
    r.heard_ms = heard_ms;
    // next is 8 bits wide and the ring has 256 records, so 255 + 1 wraps to 0 and the oldest
    // written record is replaced. A returned pointer therefore keeps its message only until 256
    // newer records have been written.
    ring->next = static_cast<uint8_t>(ring->next + 1);
    return &r;
}

const msg_seen_entry *msg_seen_record(msg_seen *ring, const uint8_t sender[6], uint16_t msg_crc, uint8_t tick,
                                      uint64_t now_ms) {
    return msg_seen_record_heard(ring, sender, msg_crc, tick, now_ms, now_ms);
}

void msg_clock_init(msg_clock *table) {
    if (table) std::memset(table->entry, 0, sizeof table->entry);
}

void msg_clock_note(msg_clock *table, const uint8_t sender[6], int32_t offset_s, uint64_t now_ms) {
    if (!table || !sender) return;
    msg_clock_entry *e = const_cast<msg_clock_entry *>(clock_find(table, sender));
    if (!e) {
        for (auto &c : table->entry)
            if (!c.used) {
                e = &c;
                break;
            }
        // With all 64 entries taken, the station noted longest ago gives up its place.
        if (!e) {
            e = &table->entry[0];
            for (auto &c : table->entry)
                if (c.last_ms < e->last_ms) e = &c;
        }
        // Clears the samples of the replaced station too; otherwise they would count toward the
        // new callsign's verdict.
        std::memset(e, 0, sizeof *e);
        std::memcpy(e->callsign, sender, 6);
        e->used = true;
    }
    e->last_ms = now_ms;

    bool small = offset_s >= -k_small_offset_s && offset_s <= k_small_offset_s;
    msg_clock_sample *slots = small ? e->small : e->large;
    int n = small ? 2 : 4;
    msg_clock_sample *pick = nullptr;
    // Takes the first slot that is unused or stale; when all are fresh, the oldest is replaced.
    // Small and large offsets have separate slots, so a run of one kind cannot push out samples of
    // the other.
    for (int i = 0; i < n && !pick; i++)
        if (!fresh(slots[i], now_ms)) pick = &slots[i];
    if (!pick) {
        pick = &slots[0];
        for (int i = 1; i < n; i++)
            if (slots[i].t_ms < pick->t_ms) pick = &slots[i];
    }
    pick->offset_s = offset_s;
    pick->t_ms = now_ms;
    pick->used = true;
}

bool msg_clock_off_pair(const msg_clock_sample *a, const msg_clock_sample *b, uint64_t now_ms) {
    if (!a || !b || !fresh(*a, now_ms) || !fresh(*b, now_ms)) return false;
    // Widened to 64 bits because the difference of two int32 values can overflow. Offsets 100 and
    // 160 are close enough, 100 and 161 are not.
    int64_t doff = static_cast<int64_t>(a->offset_s) - b->offset_s;
    if (doff < -k_pair_close_s || doff > k_pair_close_s) return false;
    uint64_t apart = a->t_ms > b->t_ms ? a->t_ms - b->t_ms : b->t_ms - a->t_ms;
    return apart > k_pair_apart_ms;
}

// Agreement is tried first and needs two fresh small samples; a later pair of large ones can veto
// it. Offsets of 11 to 30 s can block agreement without making the station off: two small samples
// followed by 20 and 25 noted 120 s apart give 0.
int msg_clock_station(const msg_clock_entry *entry, uint64_t now_ms, int32_t *offset_s) {
    if (!entry) return 0;
    const msg_clock_sample *lg = entry->large;

    if (fresh(entry->small[0], now_ms) && fresh(entry->small[1], now_ms)) {
        uint64_t s0 = entry->small[0].t_ms, s1 = entry->small[1].t_ms;
        bool agrees = true;
        for (int i = 0; i < 4 && agrees; i++)
            for (int j = i + 1; j < 4 && agrees; j++) {
                if (!msg_clock_off_pair(&lg[i], &lg[j], now_ms)) continue;
                uint64_t te = std::min(lg[i].t_ms, lg[j].t_ms), tl = std::max(lg[i].t_ms, lg[j].t_ms);
                // A large pair is excused when a small sample falls between its two times or when
                // both small samples came after it. With large samples at 100000 and 300000 ms,
                // small ones at 200000 and 400000 keep the agreement, while 50000 and 60000 lose
                // it.
                bool small_between = (s0 >= te && s0 <= tl) || (s1 >= te && s1 <= tl);
                bool older_than_small = tl < s0 && tl < s1;
                if (!small_between && !older_than_small) agrees = false;
            }
        if (agrees) return 1;
    }

    const msg_clock_sample *best = nullptr;
    for (int i = 0; i < 4; i++)
        for (int j = i + 1; j < 4; j++) {
            const msg_clock_sample &a = lg[i], &b = lg[j];
            bool a_out = a.offset_s < -k_off_offset_s || a.offset_s > k_off_offset_s;
            bool b_out = b.offset_s < -k_off_offset_s || b.offset_s > k_off_offset_s;
            // Two offsets beyond 30 s that pass the pair test are also on the same side: -31 and
            // 31 are 62 s apart, more than it allows.
            if (!a_out || !b_out || !msg_clock_off_pair(&a, &b, now_ms)) continue;
            const msg_clock_sample *later = a.t_ms >= b.t_ms ? &a : &b;
            if (!fresh(*later, now_ms)) continue;
            // Among several pairs, the one with the newest later sample supplies the offset.
            if (!best || later->t_ms > best->t_ms) best = later;
        }
    if (best) {
        if (offset_s) *offset_s = best->offset_s;
        return 2;
    }
    return 0;
}

bool msg_clock_agrees(const msg_clock *table, const uint8_t sender[6], uint64_t now_ms) {
    if (!table || !sender) return false;
    const msg_clock_entry *e = clock_find(table, sender);
    return e && msg_clock_station(e, now_ms, nullptr) == 1;
}

bool msg_clock_judge(const msg_clock *table, uint64_t now_ms, bool ties_win, msg_clock_verdict *out) {
    if (!out) return false;
    std::memset(out, 0, sizeof *out);
    if (!table) return false;

    struct off_station {
        int32_t offset_s;
        const msg_clock_entry *entry;
    };
    // One place per table entry, so n cannot run past the end.
    off_station list[64];
    int n = 0;
    for (const auto &e : table->entry) {
        if (!e.used) continue;
        int32_t off = 0;
        int v = msg_clock_station(&e, now_ms, &off);
        if (v == 1)
            out->agreeing++;
        else if (v == 2)
            list[n++] = {off, &e};
    }
    // agreeing is already filled in at this point; the rest of the verdict stays zero.
    if (n == 0) return false;

    std::stable_sort(list, list + n,
                     [](const off_station &a, const off_station &b) { return a.offset_s < b.offset_s; });
    // Each i opens a group of the offsets up to 60 s above its own, which needs the sorted list.
    // Only a larger group replaces the best, so equal sizes keep the lower offsets. For 100, 120,
    // 150 and 400 the group is the first three.
    int best_i = 0, best_size = 0;
    for (int i = 0; i < n; i++) {
        int size = 0;
        for (int j = i; j < n && static_cast<int64_t>(list[j].offset_s) - list[i].offset_s <= k_group_span_s;
             j++)
            size++;
        if (size > best_size) {
            best_size = size;
            best_i = i;
        }
    }
    out->group_size = static_cast<uint32_t>(best_size);
    // The middle member by offset, the upper one of the two for even sizes: 100, 120, 150 gives
    // 120. It is set even when clock_off ends up false.
    out->offset_s = list[best_i + best_size / 2].offset_s;
    for (int k = 0; k < 3 && k < best_size; k++)
        std::memcpy(out->members[k], list[best_i + k].entry->callsign, 6);

    uint32_t agreeing = out->agreeing;
    // Three off stations against three agreeing ones give true only with ties_win. Stations
    // without a verdict count on neither side.
    out->clock_off =
        out->group_size >= 3 && (ties_win ? out->group_size >= agreeing : out->group_size > agreeing);
    return out->clock_off;
}
