// Emergency pins and dispatch: candidates whose whole burst is captured become one job, or two
// when a neighbouring frequency hypothesis fits better (the ridge check); jobs leave once their
// span with 5760 samples of margin on each side is in the ring. Pins place candidates where the
// next burst of a distress call is expected, also behind the station's own transmissions.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "common/log.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/receiver/receiver_internal.h"

namespace {

// Candidates in emerg_cands turn into entries in emerg_jobs, and those entries into heap-allocated
// decode jobs passed to the on_decode_job callback. emerg_try_dispatch drives this: it queues
// candidates whose burst has fully arrived, frees their slots, renews the pin chain, then lets
// emit_jobs send whatever has enough samples. Both tables are fixed arrays guarded by used flags,
// so a candidate that finds no free job entry stays put and is tried again on the next call.
// emerg_last_pin, emerg_pinning and emerg_pin_until link the pin functions to the dispatch loop,
// which schedules the next pin when the latest one leaves.
constexpr double k_ridge_slope = 230.4;  // samples of sync shift per Hz of template offset
constexpr int64_t k_ridge_span = 96;
constexpr int64_t k_ridge_step = 2;
constexpr float k_search_hz = 14.0f;
constexpr float k_pin_score = 1e30f;
constexpr uint8_t k_no_frame = 255;

// The after argument lets dispatch_cand find a second free slot while the first is chosen but not
// yet marked used; passing -1 searches from the beginning.
int free_job_slot(const receiver *rx, int after) {
    for (int i = after + 1; i < int(EMERG_JOBS); i++)
        if (!rx->emerg_jobs[i].used) return i;
    return -1;
}

// Queues the job of the burst whose sync is at s, with frequency hint hint.
void queue_job(receiver *rx, int slot, const emerg_cand &c, uint64_t s, float hint, bool ridge) {
    emerg_job &j = rx->emerg_jobs[slot];
    j = emerg_job{};
    j.used = 1;
    // The payload starts EMERG_SYNC after s, so it normally lies EMERG_MARGIN samples into the
    // window. Near sample zero the start is clamped to 0 instead of wrapping, while count stays
    // the same, so the payload then lies nearer the front.
    j.start = s + EMERG_SYNC > EMERG_MARGIN ? s + EMERG_SYNC - EMERG_MARGIN : 0;
    j.count = EMERG_PAYLOAD + 2 * EMERG_MARGIN;
    j.offset_hz = hint;
    j.score = c.score;
    j.snr_db = c.snr_db;
    j.margin = c.pinned ? 0.0f : c.margin;
    j.rung = rx->expected_bulk_rate;
    j.sync_abs = s;
    j.search_hz = k_search_hz;
    j.pinned = c.pinned;
    rx->lanes[RX_LANE_EMERGENCY].dispatched++;
    rx->dispatches.fetch_add(1, std::memory_order_relaxed);
    rx->emerg_recent[rx->emerg_recent_next] = s;
    rx->emerg_recent_next = (rx->emerg_recent_next + 1) % EMERG_RECENT;
    const double margin_db = c.pinned ? 0.0 : rx_margin_db(j.margin);
    const log_kv kv[] = {log_kv_str("ch", rx_lane_name(RX_LANE_EMERGENCY)),
                         log_kv_u64("sync_abs", s),
                         log_kv_f3("margin", j.margin),
                         log_kv_f3("margin_db", margin_db),
                         log_kv_f3("coh", 0.0),
                         log_kv_f3("offset_hz", hint),
                         log_kv_f3("snr_db", c.snr_db),
                         log_kv_u64("samples", EMERG_PAYLOAD),
                         log_kv_u64("fm_k", 0)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_dispatch", kv, std::size(kv));
    if (emerg_trace_on())
        std::fprintf(stderr, "ECAND dispatch sync=%llu score=%.4g seen=%.4g hint=%+.0f pinned=%d%s\n",
                     (unsigned long long)s, double(c.score), double(c.seen_score), double(hint), int(c.pinned),
                     ridge ? " ridge" : "");
}

struct ridge_hit {
    float rho;
    uint64_t at;
    // Tells a probe that could not run from one that measured a correlation of zero.
    bool computed;
};

// Normalised full-rate correlation of template j around its expected position (see the ridge check).
ridge_hit ridge_probe(receiver *rx, size_t j, uint64_t sync, float hint) {
    ridge_hit hit{0.0f, 0, false};
    // A template at another frequency peaks at a shifted sync position. With hint 0 and a template
    // 10 Hz higher, q lies 10 * 230.4 = 2304 samples after sync.
    const double q = double(sync) + double(rx->emerg_shift[j] - hint) * k_ridge_slope;
    // The first test keeps from, which is unsigned, from wrapping below zero; the second avoids
    // dividing by a zero norm.
    if (q < double(k_ridge_span) || !(rx->emerg_full_norm[j] > 0.0f)) return hit;
    const int64_t r = int64_t(std::llround(q));
    const uint64_t from = uint64_t(r - k_ridge_span);
    if (!rx_ring_copy(rx, from, EMERG_SYNC + 2 * k_ridge_span, rx->emerg_fine)) return hit;
    const float *full = rx->emerg_full[j];
    // Tries 97 positions, from 96 samples before r to 96 after in steps of 2. The last one, k =
    // 192, reads exactly to the end of the EMERG_SYNC + 192 samples copied above.
    for (int64_t k = 0; k <= 2 * k_ridge_span; k += k_ridge_step) {
        // The absolute value makes an inverted signal score as well as an upright one.
        const float rho = std::fabs(rx_dot(full, rx->emerg_fine + k, EMERG_SYNC)) / rx->emerg_full_norm[j];
        if (!hit.computed || rho > hit.rho) {
            hit.rho = rho;
            hit.at = from + uint64_t(k);
            hit.computed = true;
        }
    }
    return hit;
}

// Dispatches one complete candidate; false when it must wait for free job slots.
bool dispatch_cand(receiver *rx, emerg_cand &c) {
    const int first = free_job_slot(rx, -1);
    if (first < 0) return false;
    rx_lane_state &lane0 = rx->lanes[RX_LANE_EMERGENCY];
    // A pin goes out as a single job at its expected place, without the ridge check.
    if (c.pinned) {
        lane0.last_offset_hz = c.hint_hz;
        queue_job(rx, first, c, c.sync, c.hint_hz, false);
        return true;
    }
    const auto t0 = std::chrono::steady_clock::now();
    int best = -1;
    float own = 0.0f;
    ridge_hit hits[EMERG_TEMPLATES];
    for (size_t j = 0; j < EMERG_TEMPLATES; j++) {
        hits[j] = ridge_probe(rx, j, c.sync, c.hint_hz);
        if (!hits[j].computed) continue;
        // The comparison is exact, so own stays 0 when the hint equals none of the template
        // offsets or its probe was not computed.
        if (rx->emerg_shift[j] == c.hint_hz) own = hits[j].rho;
        if (best < 0 || hits[j].rho > hits[best].rho) best = int(j);
    }
    // A tie does not earn a second job: the other template must score strictly higher than the one
    // that fired.
    const bool two = best >= 0 && rx->emerg_shift[best] != c.hint_hz && hits[best].rho > own;
    const int second = two ? free_job_slot(rx, first) : -1;
    // Both slots are secured before either job is queued. Queueing the first and then returning
    // false would queue it again when the candidate is retried.
    if (two && second < 0) return false;
    if (emerg_trace_on()) {
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        std::fprintf(stderr,
                     "ECAND ridge sync=%llu score=%.4g fired=%+.0f fired_sc=%.4g best=%+.0f best_sc=%.4g two=%d "
                     "us=%.0f\n",
                     (unsigned long long)c.sync, double(c.score), double(c.hint_hz), double(own),
                     best >= 0 ? double(rx->emerg_shift[best]) : 0.0, best >= 0 ? double(hits[best].rho) : 0.0,
                     two ? 1 : 0, us);
    }
    lane0.last_offset_hz = c.hint_hz;
    queue_job(rx, first, c, c.sync, c.hint_hz, false);
    if (two) queue_job(rx, second, c, hits[best].at, rx->emerg_shift[best], true);
    return true;
}

// Sends the queued jobs whose whole window has arrived, leaving the others for a later call. When
// an allocation fails the entry stays used, so it is retried until its samples have left the ring.
void emit_jobs(receiver *rx) {
    const uint64_t head = rx->head.load(std::memory_order_relaxed);
    for (emerg_job &j : rx->emerg_jobs) {
        if (!j.used || head < j.start + j.count) continue;
        // Without a callback the entries are still released, otherwise the table would fill up and
        // dispatching would stall.
        if (!rx->config.on_decode_job) {
            j.used = 0;
            continue;
        }
        // The oldest sample of the window has been overwritten by now, so the job is given up.
        if (head - j.start > RX_RING_SAMPLES) {
            j.used = 0;
            log_write(LOG_ERROR, LOG_CAT_PROTO_RX,
                      "Receiver: capture_slice failed ch=EMERGENCY (start=%llu n=%zu head=%llu)",
                      (unsigned long long)j.start, size_t(j.count), (unsigned long long)head);
            continue;
        }
        auto *samples = static_cast<float *>(std::malloc(size_t(j.count) * sizeof(float)));
        if (!samples) {
            log_write(LOG_ERROR, LOG_CAT_PROTO_RX, "Receiver: dispatch OOM ch=EMERGENCY");
            continue;
        }
        auto *job = static_cast<decode_job *>(std::calloc(1, sizeof(decode_job)));
        if (!job) {
            std::free(samples);
            log_write(LOG_ERROR, LOG_CAT_PROTO_RX, "Receiver: DecoderJob OOM ch=EMERGENCY");
            continue;
        }
        rx_ring_copy(rx, j.start, j.count, samples);
        job->lane = RX_LANE_EMERGENCY;
        job->offset_hz = j.offset_hz;
        job->score = j.score;
        job->snr_db = j.snr_db;
        job->rung = j.rung;
        job->frame_index = k_no_frame;
        job->sync_abs = j.sync_abs;
        job->search_hz = j.search_hz;
        job->pinned = j.pinned;
        job->samples = samples;
        job->count = j.count;
        job->start_abs = j.start;
        j.used = 0;
        // This has to come before the callback, which takes over job and samples; nothing here
        // frees them afterwards.
        if (rx->logical.load(std::memory_order_relaxed)) lair_attach(rx, job);
        rx->config.on_decode_job(job, rx->config.user);
    }
}

}  // namespace

void emerg_serve_pin_request(receiver *rx) {
    // A newly armed window wins over a pending repin and cancels it. The limit and frequency are
    // stored first because emerg_sched_pin and emerg_pin_at read them.
    if (rx->emerg_next_armed) {
        rx->emerg_next_armed = false;
        rx->emerg_repin_request = false;
        rx->emerg_pin_until = rx->emerg_next_hi;
        rx->emerg_pin_hz = rx->emerg_next_hz;
        rx->emerg_pin_sought = false;
        emerg_sched_pin(rx, rx->emerg_next_lo);
    } else if (rx->emerg_repin_request) {
        rx->emerg_repin_request = false;
        emerg_sched_pin(rx, rx->emerg_repin_at);
    }
}

// Moves an existing pin lying within EMERG_NEAR of q rather than adding a second one for the same
// burst; otherwise it offers a new candidate.
void emerg_pin_at(receiver *rx, uint64_t q) {
    for (emerg_cand &c : rx->emerg_cands) {
        if (!c.used.load(std::memory_order_relaxed) || !c.pinned) continue;
        const uint64_t d = c.sync > q ? c.sync - q : q - c.sync;
        if (d > EMERG_NEAR) continue;
        c.sync = q;
        c.hint_hz = rx->emerg_pin_hz;
        c.pinned = rx->emerg_pin_sought ? EMERG_PIN_SOUGHT : EMERG_PIN_PLACED;
        rx->emerg_last_pin = q;
        return;
    }
    emerg_cand_offer(rx, q, k_pin_score, k_pin_score, rx->emerg_pin_hz, 0.0f, true, 0.0f);
    // The offer is only told that the candidate is pinned, so the new entry is looked up by its
    // position to record which kind of pin it is.
    for (emerg_cand &c : rx->emerg_cands)
        if (c.used.load(std::memory_order_relaxed) && c.pinned && c.sync == q)
            c.pinned = rx->emerg_pin_sought ? EMERG_PIN_SOUGHT : EMERG_PIN_PLACED;
    rx->emerg_last_pin = q;
}

// Places pins from f onwards, none later than emerg_pin_until. Bursts partly hidden by the
// station's own transmission are pinned, those wholly inside it are only counted, and the first
// one starting at or after its end is pinned too. With illustrative bursts of 100, f = 0 and a gap
// from 250 to 620, 0 and 100 are skipped, 200 is pinned, 300 to 500 are covered, and 600 and 700
// are pinned.
void emerg_sched_pin(receiver *rx, uint64_t f) {
    bool placed = false;
    const uint64_t until = rx->emerg_pin_until;
    if (f < rx->own_tx_end && f <= until) {
        const uint64_t gap_lo = rx->gap_start.load(std::memory_order_relaxed);
        const uint64_t gap_hi = rx->own_tx_end;
        uint32_t tried = 0, covered = 0;
        uint64_t p = f;
        for (; p < gap_hi && p <= until; p += EMERG_BURST) {
            if (p + EMERG_BURST <= gap_lo) continue;
            if (p < gap_lo || p + EMERG_BURST > gap_hi) {
                emerg_pin_at(rx, p);
                tried++;
                placed = true;
            } else {
                covered++;
            }
        }
        const log_kv kv[] = {log_kv_u64("from", f),           log_kv_u32("overlapped_tried", tried),
                             log_kv_u32("covered", covered),   log_kv_u64("next", p <= until ? p : 0),
                             log_kv_u64("gap_lo", gap_lo),     log_kv_u64("gap_hi", gap_hi)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "emerg_pin_own_tx", kv, std::size(kv));
        if (p <= until) {
            emerg_pin_at(rx, p);
            placed = true;
        }
    } else if (f <= until) {
        emerg_pin_at(rx, f);
        placed = true;
    }
    // With nothing placed this becomes false, which ends the chain of pins.
    rx->emerg_pinning = placed;
}

void emerg_try_dispatch(receiver *rx) {
    const uint64_t head = rx->head.load(std::memory_order_relaxed);
    bool pin_due = false;
    uint64_t due = 0;
    for (emerg_cand &c : rx->emerg_cands) {
        if (!c.used.load(std::memory_order_relaxed) || head < c.sync + EMERG_BURST) continue;
        if (!dispatch_cand(rx, c)) continue;
        rx_lane_state &lane0 = rx->lanes[RX_LANE_EMERGENCY];
        lane0.last_dispatched = c.sync;
        lane0.cooldown_lo = c.sync > EMERG_SYNC ? c.sync - EMERG_SYNC : 0;
        lane0.cooldown_hi = c.sync + EMERG_PAYLOAD;
        // Only the most recently placed pin continues the chain; earlier pins from the same
        // scheduling round go out without starting chains of their own.
        if (c.pinned && rx->emerg_pinning && c.sync == rx->emerg_last_pin) {
            pin_due = true;
            due = c.sync + EMERG_BURST;
        }
        c.used.store(false, std::memory_order_relaxed);
    }
    // Scheduling waits until the loop is over because it changes emerg_cands, which the loop is
    // walking, and by then the dispatched slots are free again.
    if (pin_due) {
        if (due > rx->emerg_pin_until)
            rx->emerg_pinning = false;
        else
            emerg_sched_pin(rx, due);
    }
    // Runs even when no candidate was ready, since jobs queued by earlier calls may have been
    // waiting just for their trailing margin.
    emit_jobs(rx);
}
