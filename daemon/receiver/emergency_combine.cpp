// Groups of heard repetitions, their placement on the frame grid and the combined decodes.
#include "daemon/receiver/emergency_combine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int k_retries = 2;  // combinations of earlier frames tried again per observation

struct header {
    uint8_t index, count, identity;
};

bool read_header(const emcomb_observation &o, header *h) {
    if (!o.decoded || !o.frame || emergency_frame_check(o.frame) != EMERG_CHECK_OK) return false;
    *h = header{.index = uint8_t(o.frame[0] >> 4), .count = uint8_t(o.frame[0] & 0x0f), .identity = o.frame[1]};
    return true;
}

void drop(emcomb *c, int g) {
    c->groups[g].used = false;
    c->stats.groups_dropped++;
}

// Relative frame number (halves away from zero) and timing error of a position against a group.
void grid(const emcomb_group &g, int64_t position, int64_t *l, int64_t *e) {
    const double rel = double(position - g.base) / double(EMCOMB_FRAME_PERIOD);
    *l = std::llround(rel);
    *e = std::llabs(position - g.base - *l * EMCOMB_FRAME_PERIOD);
}

int place(emcomb *c, int64_t position, const header *h, int64_t *slot) {
    int best = -1;
    int64_t best_e = 0, best_l = 0;
    for (int i = 0; i < EMCOMB_GROUPS; i++) {
        const emcomb_group &g = c->groups[i];
        if (!g.used) continue;
        int64_t l = 0, e = 0;
        grid(g, position, &l, &e);
        const int64_t limit = g.identified ? int64_t(g.frame_count) : int64_t(EMCOMB_SLOTS);
        // Two workers decode a pass's frames at once, so an earlier frame of a pass not yet aligned
        // may come after a later one: up to two frames before its base, the group moves back.
        const int64_t lowest = g.aligned ? 0 : std::max<int64_t>(-2, g.highest - (EMCOMB_SLOTS - 1));
        if (e > EMCOMB_TIMING_TOL || l < lowest || l >= limit || l > g.highest + 2) continue;
        if (l < 0 && g.base + l * EMCOMB_FRAME_PERIOD < 0) continue;
        if (h && g.identified && (g.frame_count != h->count || g.identity != h->identity)) continue;
        if (best < 0 || e < best_e) best = i, best_e = e, best_l = l;
    }
    *slot = best_l;
    return best;
}

int open_group(emcomb *c, const emcomb_observation &o) {
    int g = -1;
    for (int i = 0; i < EMCOMB_GROUPS && g < 0; i++)
        if (!c->groups[i].used) g = i;
    if (g < 0) {
        g = 0;
        for (int i = 1; i < EMCOMB_GROUPS; i++)
            if (c->groups[i].newest < c->groups[g].newest) g = i;
        drop(c, g);
    }
    emcomb_group &n = c->groups[g];
    std::memset(static_cast<void *>(&n), 0, sizeof n);
    n.used = true;
    n.base = n.first = n.newest = o.position;
    n.frequency = o.offset_hz;
    n.on_pass = o.on_pass;
    n.pass_hz = o.pass_hz;
    n.created = ++c->creation_counter;
    c->stats.groups_opened++;
    return g;
}

void touch(emcomb_group &g, int64_t position, int64_t slot) {
    g.newest = std::max(g.newest, position);
    g.first = std::min(g.first, position);
    g.highest = std::max(g.highest, (int32_t)slot);
}

// Renumbers a group's slots up by shift (its base that many frames earlier), keeping those below
// limit; false when the base would fall before sample zero or the copy of the slots fails.
bool move_slots(emcomb_group &g, int64_t shift, int64_t limit) {
    const int64_t base = g.base - shift * EMCOMB_FRAME_PERIOD;
    if (base < 0) return false;
    std::unique_ptr<emcomb_slot[]> old(new (std::nothrow) emcomb_slot[EMCOMB_SLOTS]);
    if (!old) return false;
    std::memcpy(static_cast<void *>(old.get()), g.slots, sizeof g.slots);
    std::memset(static_cast<void *>(g.slots), 0, sizeof g.slots);
    for (int k = 0; k < EMCOMB_SLOTS; k++) {
        const int64_t to = k + shift;
        if (to >= 0 && to < limit) g.slots[to] = old[k];
    }
    g.base = base;
    g.highest += (int32_t)shift;
    g.version++;
    return true;
}

// A frame known to sit at slot l of a group fixes its grid and identity, and marks it done;
// false when it does not fit the group.
bool identify(emcomb *c, int gi, int64_t l, const header &h) {
    emcomb_group &g = c->groups[gi];
    const int64_t f = h.index;
    if (!g.used || h.index >= h.count || (g.aligned && f != l)) return false;
    if (!g.aligned && f != l && !move_slots(g, f - l, h.count)) return false;
    for (int k = h.count; k < EMCOMB_SLOTS; k++) std::memset(static_cast<void *>(&g.slots[k]), 0, sizeof g.slots[k]);
    g.highest = std::min(g.highest, (int32_t)h.count - 1);
    g.aligned = true;
    g.identified = true;
    g.frame_count = h.count;
    g.identity = h.identity;
    g.version++;
    for (;;) {
        int same = 0, oldest = -1;
        for (int i = 0; i < EMCOMB_GROUPS; i++) {
            const emcomb_group &q = c->groups[i];
            if (!q.used || !q.identified || q.identity != h.identity) continue;
            same++;
            if (i != gi && (oldest < 0 || q.created < c->groups[oldest].created)) oldest = i;
        }
        if (same < EMCOMB_MAX_PER_IDENTITY + 1 || oldest < 0) break;
        drop(c, oldest);
    }
    g.slots[f].done = true;
    g.slots[f].present = false;
    return true;
}

// Step 5: a decoded frame with a valid header fixes the group's grid, identity and frequency.
bool place_decoded(emcomb *c, int gi, int64_t l, const header &h, const emcomb_observation &o, emcomb_result *r) {
    if (!identify(c, gi, l, h)) return false;
    emcomb_group &g = c->groups[gi];
    if (!g.frequency_fixed) g.frequency = o.offset_hz, g.frequency_fixed = true;
    touch(g, o.position, h.index);
    r->frame_index = (int32_t)h.index;
    return true;
}

// How well group p matches g as a repetition of one call: 2 the same frequency, 1 passes found on
// neighbouring sync templates, 0 none.
int partner_match(const emcomb_group &g, const emcomb_group &p) {
    if (g.identified && p.identified) return g.frame_count == p.frame_count && g.identity == p.identity ? 2 : 0;
    // Frames of found passes were searched around their pass's frequency; below the single
    // copy's threshold their own measured offsets are hardly better than noise.
    if (g.on_pass && p.on_pass) {
        const float d = std::fabs(g.pass_hz - p.pass_hz);
        return d <= EMCOMB_FREQ_TOL_HZ ? 2 : d <= EMCOMB_NEIGHBOUR_PASS_HZ ? 1 : 0;
    }
    return std::fabs(g.frequency - p.frequency) <= EMCOMB_FREQ_TOL_HZ ? 2 : 0;
}

bool of_identity(const emcomb_group &g, const header &h) {
    return !g.identified || (g.frame_count == h.count && g.identity == h.identity);
}

// Sums the slots' metrics and decodes; true with the frame in out when the polar code passes.
// known (optional): what is known of the frame, its header when its call is identified.
bool try_decode(emcomb *c, const emcomb_slot *const *slots, int n, const emsoft_known *known, uint8_t *out) {
    float sum[EMERG_METRICS];
    std::memcpy(sum, slots[0]->metrics, sizeof sum);
    for (int i = 1; i < n; i++) emsoft_metrics_add(sum, slots[i]->metrics);
    emsoft_known_apply(known, sum);
    float llr[EMERG_BITS];
    emsoft_llr_from_metrics(sum, llr);
    c->stats.decode_tries++;
    bool ok = emsoft_decode_polar_joint(llr, out);
    // As for a single copy, the coherent reading is tried when the tone metrics fail: the copies'
    // summed metrics choose the tones their carrier phases are read through, which holds each
    // copy's phase where its own strongest tones no longer would.
    bool coherent = !ok;
    for (int i = 0; i < n && coherent; i++) coherent = slots[i]->coherent;
    if (coherent) {
        const emergency_coherent *copies[1 + EMCOMB_MAX_PARTNERS];
        for (int i = 0; i < n; i++) copies[i] = &slots[i]->coh;
        c->stats.decode_tries++;
        ok = emsoft_decode_coherent_joint(sum, copies, n, out, nullptr, known);
        // Each copy searched its frequency alone, and below the single copy's threshold that
        // search goes astray: the copies search it together.
        if (!ok) {
            c->stats.decode_tries++;
            ok = emsoft_decode_joint_search(copies, n, out, known);
        }
    }
    if (!ok) return false;
    c->stats.polar_decodes++;
    return true;
}

// The header of slot a's frame when one of the groups is identified and aligned (its call known by
// a frame decoded): the index, the frame count and the identity. A weak frame of a call whose other
// frames decoded is then read with 16 of its bits known; false when none is.
bool known_header(const emcomb *c, int gi, int a, const int *partners, int n, emsoft_known *known) {
    known->any = false;
    for (int i = -1; i < n; i++) {
        const emcomb_group &g = c->groups[i < 0 ? gi : partners[i]];
        if (!g.identified || !g.aligned || a >= g.frame_count) continue;
        emsoft_known_header(uint8_t(a << 4 | g.frame_count), g.identity, known);
        return true;
    }
    return false;
}

// The earlier repetitions whose slot a joins slot a of group gi (partners[], their number); -1
// when one of them knows the frame already. Passes on a neighbouring template join only when none
// lies on the same one.
int partners_of(const emcomb *c, int gi, int a, int *partners) {
    const emcomb_group &g = c->groups[gi];
    int match[EMCOMB_GROUPS] = {}, best = 0;
    for (int i = 0; i < EMCOMB_GROUPS; i++) {
        const emcomb_group &p = c->groups[i];
        if (i == gi || !p.used || p.newest >= g.first) continue;
        match[i] = partner_match(g, p);
        if (match[i] > 0 && (p.slots[a].present || p.slots[a].done)) best = std::max(best, match[i]);
    }
    int n = 0;
    for (int i = 0; i < EMCOMB_GROUPS && best > 0; i++) {
        const emcomb_slot &s = c->groups[i].slots[a];
        if (match[i] != best) continue;
        if (s.done) return -1;
        if (s.present) partners[n++] = i;
    }
    return n;
}

// The state of slot a's combination: its group's and partners' layouts and the copies in their
// slot a (never 0).
uint64_t combination_key(const emcomb *c, int gi, int a, const int *partners, int n) {
    uint64_t k = 1469598103934665603ull;
    auto mix = [&k](uint64_t v) { k = (k ^ v) * 1099511628211ull; };
    auto group = [&](const emcomb_group &g) {
        mix(g.created);
        mix(g.version);
        mix(uint64_t(g.slots[a].position));
    };
    group(c->groups[gi]);
    for (int i = 0; i < n; i++) group(c->groups[partners[i]]);
    return k | 1;
}

// Combines slot a of group gi with earlier repetitions; on success joined[] holds the partner
// groups whose copies made the decode (*joined_n of them).
bool combine(emcomb *c, int gi, int a, emcomb_result *r, int *joined, int *joined_n) {
    emcomb_group &g = c->groups[gi];
    int partners[EMCOMB_GROUPS];
    const int n = partners_of(c, gi, a, partners);
    if (n <= 0) return false;
    g.slots[a].tried = combination_key(c, gi, a, partners, n);
    c->stats.combine_calls++;
    // Latest repetitions first; at most three join.
    std::stable_sort(partners, partners + n,
                     [&](int x, int y) { return c->groups[x].first > c->groups[y].first; });
    const int used = std::min(n, (int)EMCOMB_MAX_PARTNERS);
    const emcomb_slot *slots[1 + EMCOMB_MAX_PARTNERS] = {&g.slots[a]};
    for (int i = 0; i < used; i++) slots[1 + i] = &c->groups[partners[i]].slots[a];
    r->attempts++;
    c->stats.joint_tries++;
    uint8_t frame[EMERG_FRAME_BYTES];
    emsoft_known known;
    const emsoft_known *what = known_header(c, gi, a, partners, used, &known) ? &known : nullptr;
    if (try_decode(c, slots, 1 + used, what, frame)) {
        if (emergency_frame_check(frame) != EMERG_CHECK_OK) {
            c->stats.check_failures++;
        } else {
            const header h{.index = uint8_t(frame[0] >> 4), .count = uint8_t(frame[0] & 0x0f), .identity = frame[1]};
            bool consistent = of_identity(g, h) && (h.index == a || !g.aligned);
            for (int i = 0; i < used; i++) {
                const emcomb_group &p = c->groups[partners[i]];
                consistent = consistent && of_identity(p, h) && (h.index == a || !p.aligned);
            }
            if (consistent) {
                std::memcpy(r->frame, frame, sizeof frame);
                r->passes = used + 1;
                std::copy(partners, partners + used, joined);
                *joined_n = used;
                return true;
            }
            c->stats.inconsistent++;
        }
    }
    if (used == 1) return false;
    for (int i = 0; i < used; i++) {
        const emcomb_group &p = c->groups[partners[i]];
        const emcomb_slot *pair[2] = {&g.slots[a], &p.slots[a]};
        r->attempts++;
        c->stats.pairwise_tries++;
        const emsoft_known *pair_what = known_header(c, gi, a, &partners[i], 1, &known) ? &known : nullptr;
        if (!try_decode(c, pair, 2, pair_what, frame)) continue;
        if (emergency_frame_check(frame) != EMERG_CHECK_OK) {
            c->stats.check_failures++;
            continue;
        }
        const header h{.index = uint8_t(frame[0] >> 4), .count = uint8_t(frame[0] & 0x0f), .identity = frame[1]};
        if (of_identity(g, h) && of_identity(p, h) && (!g.aligned || h.index == a) && (!p.aligned || h.index == a)) {
            std::memcpy(r->frame, frame, sizeof frame);
            r->passes = 2;
            r->pairwise = true;
            joined[0] = partners[i];
            *joined_n = 1;
            return true;
        }
        c->stats.inconsistent++;
    }
    return false;
}

// Marks slot a of group gi decoded by combination with the joined groups. The combined frame
// places its repetitions as a frame decoded alone would: their grid and identity are known now,
// so their other frames find each other by identity, not only by their measured frequencies,
// which scatter by several Hz on copies this weak. Returns the frame's index (a while the group
// stays unaligned).
int32_t combined(emcomb *c, int gi, int a, const uint8_t *frame, const int *joined, int joined_n) {
    c->groups[gi].slots[a].done = true;
    c->stats.combined++;
    const header h{.index = uint8_t(frame[0] >> 4), .count = uint8_t(frame[0] & 0x0f), .identity = frame[1]};
    for (int i = 0; i < joined_n; i++) identify(c, joined[i], a, h);
    return identify(c, gi, a, h) ? int32_t(h.index) : int32_t(a);
}

// Frames kept earlier whose groups changed since their last combination (a pass found, a group
// moved on the grid or identified, a new partner) are combined again, at most a few per
// observation; the first that decodes goes in the result beside the observation's own.
// A frame detected by its own sync before its pass was found, or observed before the frames
// that place it, is otherwise never combined with its repetitions.
void retry_earlier(emcomb *c, emcomb_result *r) {
    int calls = 0;
    for (int gi = 0; gi < EMCOMB_GROUPS && calls < k_retries; gi++) {
        emcomb_group &g = c->groups[gi];
        if (!g.used) continue;
        const int32_t top = std::min<int32_t>(g.highest, EMCOMB_SLOTS - 1);
        for (int a = 0; a <= top && calls < k_retries; a++) {
            emcomb_slot &s = g.slots[a];
            if (!s.present || s.done) continue;
            int partners[EMCOMB_GROUPS];
            const int n = partners_of(c, gi, a, partners);
            if (n <= 0 || combination_key(c, gi, a, partners, n) == s.tried) continue;
            calls++;
            emcomb_result t{};
            int joined[EMCOMB_MAX_PARTNERS], joined_n = 0;
            const bool ok = combine(c, gi, a, &t, joined, &joined_n);
            r->earlier_attempts += t.attempts;
            if (!ok) continue;
            r->earlier = true;
            r->earlier_position = s.position;
            r->earlier_passes = t.passes;
            std::memcpy(r->earlier_frame, t.frame, sizeof t.frame);
            r->earlier_index = combined(c, gi, a, t.frame, joined, joined_n);
            return;
        }
    }
}

}  // namespace

emcomb *emcomb_create() {
    emcomb *c = new (std::nothrow) emcomb;
    if (!c) return nullptr;
    c->newest = 0;
    c->creation_counter = 0;
    c->stats = emcomb_stats{};
    std::memset(static_cast<void *>(c->groups), 0, sizeof c->groups);
    return c;
}

void emcomb_destroy(emcomb *c) { delete c; }

bool emcomb_observe(emcomb *c, const emcomb_observation *obs, emcomb_result *r) {
    emcomb_result scratch;
    if (!r) r = &scratch;
    *r = emcomb_result{};
    r->frame_index = -1;
    if (!c || !obs || !obs->metrics) return false;
    std::lock_guard<std::mutex> hold(c->lock);
    const emcomb_observation &o = *obs;
    c->stats.observations++;
    // 1. ageing.
    if (o.position < c->newest - EMCOMB_AGE_LIMIT) {
        for (int i = 0; i < EMCOMB_GROUPS; i++)
            if (c->groups[i].used) drop(c, i);
    }
    if (o.position > c->newest) c->newest = o.position;
    for (int i = 0; i < EMCOMB_GROUPS; i++)
        if (c->groups[i].used && c->groups[i].newest < c->newest - EMCOMB_AGE_LIMIT) drop(c, i);
    // 2..4. placement.
    header h{};
    const bool has_header = read_header(o, &h);
    int64_t slot = 0;
    int gi = place(c, o.position, has_header ? &h : nullptr, &slot);
    if (gi < 0) {
        gi = open_group(c, o);
        slot = 0;
    } else if (slot < 0 && !has_header) {
        if (!move_slots(c->groups[gi], -slot, EMCOMB_SLOTS)) {
            c->stats.refused++;
            return false;
        }
        slot = 0;
    }
    if (o.on_pass && !c->groups[gi].on_pass) {
        c->groups[gi].on_pass = true, c->groups[gi].pass_hz = o.pass_hz;
        c->groups[gi].version++;
    }
    if (has_header) {
        if (!place_decoded(c, gi, slot, h, o, r)) {
            c->stats.refused++;
            return false;
        }
        retry_earlier(c, r);
        return false;
    }
    // 6. an undecoded (or unchecked) copy.
    emcomb_group &g = c->groups[gi];
    touch(g, o.position, slot);
    r->frame_index = (int32_t)slot;
    emcomb_slot &s = g.slots[slot];
    bool ok = false;
    if (!s.done && (!s.present || s.snr < o.snr)) {
        std::memcpy(s.metrics, o.metrics, sizeof s.metrics);
        s.coherent = o.coherent != nullptr;
        if (o.coherent) s.coh = *o.coherent;
        s.snr = o.snr;
        s.position = o.position;
        s.present = true;
        int joined[EMCOMB_MAX_PARTNERS], joined_n = 0;
        ok = !o.decoded && combine(c, gi, (int)slot, r, joined, &joined_n);
        if (ok) r->frame_index = combined(c, gi, (int)slot, r->frame, joined, joined_n);
    }
    retry_earlier(c, r);
    return ok;
}

void emcomb_get_stats(emcomb *c, emcomb_stats *out) {
    if (!c || !out) return;
    std::lock_guard<std::mutex> hold(c->lock);
    *out = c->stats;
}

int emcomb_pass_count(emcomb *c) {
    if (!c) return 0;
    std::lock_guard<std::mutex> hold(c->lock);
    int n = 0;
    for (const emcomb_group &g : c->groups) n += g.used;
    return n;
}

bool emcomb_group_at(emcomb *c, int index, emcomb_group *out) {
    if (!c || !out || index < 0 || index >= EMCOMB_GROUPS) return false;
    std::lock_guard<std::mutex> hold(c->lock);
    *out = c->groups[index];
    return true;
}
