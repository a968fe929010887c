/*
 * Judges from received offsets whether the radio is off frequency, in two separate parts. In the
 * first, oc_note collects readings per station, oc_evaluate looks for a majority that agrees, and
 * a retune is tracked from oc_correction_posted to done, failed or expired. In the second,
 * oc_wide_note and oc_wide_station gather offsets too large for the first, and oc_wide_step turns
 * them into one alert that is raised, cleared or ended by stations coming back. Callers pass in
 * the time in milliseconds and own the state; nothing here locks or reads a clock.
 */
#include "daemon/calibration/offset_consensus.h"

#include "common/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

int32_t round_away(double v) {
    // Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3.
    return (int32_t)(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

// A stored time of 0 means an empty slot or "not yet", so a real time of 0 is kept as 1.
int64_t nonzero(int64_t t) { return t == 0 ? 1 : t; }

// The input must already be sorted. An even count takes the mean of the middle two: 1 and 3 give
// 2.
double median_of(const double *sorted, int n) {
    if (n <= 0) return 0.0;
    if (n % 2) return sorted[n / 2];
    return (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}

void station_clear(oc_station *s) { *s = oc_station{}; }

// Insertion sort: the arrays hold at most 32 entries.
template <typename T, typename Less>
void sort_small(T *a, int n, Less less) {
    for (int i = 1; i < n; i++) {
        T v = a[i];
        int j = i;
        for (; j > 0 && less(v, a[j - 1]); j--) a[j] = a[j - 1];
        a[j] = v;
    }
}

bool less_double(double a, double b) { return a < b; }

}  // namespace

void oc_init(oc_state *st) {
    if (st) *st = oc_state{};
}

void oc_note(oc_state *st, const char *callsign, float offset_hz, int64_t now) {
    if (!st || !callsign || !callsign[0] || !std::isfinite(offset_hz)) return;
    // Readings taken just after a correction may mix old and new dial, so they are dropped. Before
    // the first correction both ends are 0 and nothing is held back.
    if (now >= st->guard_start && now < st->guard_end) return;
    oc_station *slot = nullptr;
    for (auto &s : st->stations)
        if (s.last_heard && std::strncmp(s.call, callsign, sizeof s.call) == 0) slot = &s;
    if (slot) {
        slot->ring[slot->index] = {offset_hz, now};
        // Once the ring is full, index points at the oldest reading, which the next one replaces.
        slot->index = (slot->index + 1) % OC_RING;
        if (slot->count < (uint32_t)OC_RING) slot->count++;
        slot->last_heard = nonzero(now);
        return;
    }
    for (auto &s : st->stations)
        if (!s.last_heard) { slot = &s; break; }
    // With the table full, the station heard longest ago gives up its slot.
    if (!slot) {
        slot = &st->stations[0];
        for (auto &s : st->stations)
            if (s.last_heard < slot->last_heard) slot = &s;
    }
    station_clear(slot);
    text_copy(slot->call, sizeof slot->call, callsign);
    slot->ring[0] = {offset_hz, now};
    slot->index = 1;
    slot->count = 1;
    slot->last_heard = nonzero(now);
}

void oc_evaluate(oc_state *st, int64_t now, oc_result *out) {
    if (!st || !out) return;
    *out = oc_result{};
    double offsets[OC_STATIONS];
    int heard = 0;
    // Each station is reduced to the median of its fresh readings, so one that transmits often
    // weighs no more than one heard once, and a single bad reading has little pull. Stations with
    // no fresh reading are freed here.
    for (auto &s : st->stations) {
        if (!s.last_heard) continue;
        double fresh[OC_RING];
        int n = 0;
        for (uint32_t i = 0; i < s.count && i < (uint32_t)OC_RING; i++)
            if (now - s.ring[i].at <= OC_READING_MAX_AGE_MS) fresh[n++] = s.ring[i].offset_hz;
        if (!n) {
            station_clear(&s);
            continue;
        }
        sort_small(fresh, n, less_double);
        offsets[heard++] = median_of(fresh, n);
    }
    out->heard = heard;
    if (!heard) {
        st->off_latched = 0;
        return;
    }
    sort_small(offsets, heard, less_double);
    // An agreeing group is the stations within half the span of one of them: a window of
    // OC_CLUSTER_SPAN_HZ centred on a station heard. The largest wins, then the one nearer 0 Hz.
    int best_lo = 0, best_n = 0;
    double best_median = 0.0;
    const double half = OC_CLUSTER_SPAN_HZ / 2.0;
    // The sorted order lets each window grow outwards from its centre. With a span of 10, offsets
    // 0, 4, 9 and 30 give two stations around 0 but three around 4, so the group is 0 to 9 with
    // median 4.
    for (int i = 0; i < heard; i++) {
        int lo = i, hi = i;
        while (lo > 0 && offsets[i] - offsets[lo - 1] <= half) lo--;
        while (hi + 1 < heard && offsets[hi + 1] - offsets[i] <= half) hi++;
        int n = hi - lo + 1;
        double med = median_of(offsets + lo, n);
        if (n > best_n || (n == best_n && std::fabs(med) < std::fabs(best_median))) {
            best_lo = lo;
            best_n = n;
            best_median = med;
        }
    }
    out->offset_hz = (float)best_median;
    out->agree = best_n;
    out->spread_hz = (float)(offsets[best_lo + best_n - 1] - offsets[best_lo]);
    // More than half of the stations must agree: 3 of 6 is refused, 4 of 6 can pass. The offset,
    // agreement and spread are already filled in, but valid stays false and the latch is released.
    if (best_n < OC_MIN_STATIONS || best_n * 2 <= heard) {
        st->off_latched = 0;
        return;
    }
    out->valid = true;
    double mag = std::fabs(best_median);
    // Between OC_CLEAR_HZ and OC_ACT_HZ the latch keeps its state, so an offset hovering near one
    // limit does not flip the verdict at each evaluation.
    if (mag >= OC_ACT_HZ) st->off_latched = 1;
    else if (mag < OC_CLEAR_HZ) st->off_latched = 0;
    out->off = st->off_latched != 0;
    if (out->off)
        out->retune_allowed = !st->pending &&
                              (st->last_correction == 0 || now - st->last_correction >= OC_MIN_INTERVAL_MS);
}

void oc_correction_posted(oc_state *st, int64_t now) {
    if (!st) return;
    st->pending = 1;
    st->posted_at = now;
}

// Keeps the collected readings usable after a retune: those from before applied_at are moved to
// the new dial (30 Hz with a shift of 30 becomes 0), those inside the guard window are dropped,
// later ones stay as they are.
void oc_correction_done(oc_state *st, float shift_hz, int64_t applied_at, int64_t now) {
    if (!st) return;
    st->pending = 0;
    st->last_correction = nonzero(now);
    st->guard_start = applied_at;
    st->guard_end = applied_at + OC_GUARD_MS;
    for (auto &s : st->stations) {
        if (!s.last_heard) continue;
        oc_reading kept[OC_RING];
        int n = 0;
        for (uint32_t i = 0; i < s.count && i < (uint32_t)OC_RING; i++) {
            oc_reading r = s.ring[i];
            if (r.at < applied_at) r.offset_hz -= shift_hz;  // measured with the old dial
            else if (r.at < st->guard_end) continue;
            kept[n++] = r;
        }
        if (!n) {
            station_clear(&s);
            continue;
        }
        // A wrapped ring is not in time order. Writing it back oldest first makes index right
        // again: the first empty entry, or 0, the oldest, when all are kept.
        sort_small(kept, n, [](const oc_reading &a, const oc_reading &b) { return a.at < b.at; });
        for (int i = 0; i < OC_RING; i++) s.ring[i] = i < n ? kept[i] : oc_reading{};
        s.count = (uint32_t)n;
        s.index = (uint32_t)(n % OC_RING);
        s.last_heard = nonzero(kept[n - 1].at);
    }
    // The next evaluation must reach OC_ACT_HZ afresh before it reports the radio off.
    st->off_latched = 0;
}

void oc_correction_failed(oc_state *st, int64_t now) {
    if (!st) return;
    st->pending = 0;
    // A failed attempt also starts the minimum interval, so retries are spaced out. The readings
    // are left unshifted.
    st->last_correction = nonzero(now);
}

bool oc_pending_expired(oc_state *st, int64_t now) {
    if (!st || !st->pending || now - st->posted_at < OC_PENDING_TIMEOUT_MS) return false;
    // A correction with no answer in time counts as failed. This clears pending, so true is
    // returned once per correction.
    oc_correction_failed(st, now);
    return true;
}

// The sign follows the sideband: 12.5 Hz gives 13 with sideband 1 (USB) and -13 with -1 (LSB).
int32_t oc_dial_fix_hz(float offset_hz, int sideband) { return round_away((double)sideband * offset_hz); }

void oc_operator_text(char *buf, size_t size, const oc_result *r, int sideband, const char *failure) {
    if (!buf || !size || !r) return;
    int32_t rounded = round_away(r->offset_hz);
    int n = std::abs(rounded);
    // An offset that rounds to 0 is shown as 1, so the text does not ask for a turn of 0 Hz.
    if (n == 0) n = 1;
    // A positive offset means the radio is low on USB and high on LSB; with the sideband unknown
    // (0) the text says only "off".
    const char *word = sideband == 0 ? "off" : (sideband * rounded > 0 ? "low" : "high");
    int len = std::snprintf(buf, size, "Your radio seems about %d Hz %s: %d of the %d stations heard agree. ", n,
                            word, (int)r->agree, (int)r->heard);
    // snprintf returns the length it wanted, not what it wrote. With size 64 and 90 wanted, this
    // gives 63, so the next piece starts on the terminator and stays inside the buffer. After an
    // error it gives size, which leaves no room to write.
    auto used = [&]() { return len < 0 ? size : std::min((size_t)len, size - 1); };
    if (sideband != 0) {
        len = (int)used() + std::snprintf(buf + used(), size - used(), "Turn the dial %s %d Hz (%s).",
                                          sideband * r->offset_hz > 0 ? "up" : "down", n,
                                          sideband > 0 ? "USB" : "LSB");
    } else {
        const char *usb = rounded > 0 ? "up" : "down";
        const char *lsb = rounded > 0 ? "down" : "up";
        len = (int)used() + std::snprintf(buf + used(), size - used(),
                                          "On USB turn the dial %s %d Hz; on LSB, %s %d Hz.", usb, n, lsb, n);
    }
    if (failure && failure[0])
        std::snprintf(buf + used(), size - used(), " Zevra could not retune the radio: %s.", failure);
}

bool wide_agree(float a, float b) {
    // Infinity stands for "too far to measure". Two of them must be matched here, since their
    // difference is NaN and would fail the comparison below.
    if (std::isinf(a) || std::isinf(b)) return std::isinf(a) && std::isinf(b);
    return std::fabs((double)a - b) <= OC_WIDE_AGREE_HZ;
}

void oc_wide_note(oc_wide *w, float offset_hz, int64_t now) {
    if (!w || std::isnan(offset_hz)) return;
    if (std::isinf(offset_hz)) offset_hz = INFINITY;
    else if (std::fabs(offset_hz) < OC_WIDE_MIN_HZ) return;
    uint32_t prev = (w->note_index + OC_WIDE_NOTES - 1) % OC_WIDE_NOTES;
    // Notes less than 3 seconds after the last stored one are skipped, so a burst counts once
    // towards the alert.
    if (w->note_at[prev] && now - w->note_at[prev] < 3000) return;
    w->note_hz[w->note_index] = offset_hz;
    w->note_at[w->note_index] = nonzero(now);
    w->note_index = (w->note_index + 1) % OC_WIDE_NOTES;
}

void oc_wide_station(oc_wide *w, const char *callsign, float offset_hz, int64_t now) {
    if (!w || !callsign || !callsign[0] || !std::isfinite(offset_hz)) return;
    int found = -1;
    for (int i = 0; i < OC_WIDE_STATIONS; i++)
        if (w->call_at[i] && std::strncmp(w->call[i], callsign, 15) == 0) found = i;
    // Stations heard far off are remembered. If one of them is heard near again within an hour
    // (3600000 ms) while an alert is up, that counts as a sign that the radio is back.
    if (std::fabs(offset_hz) >= OC_WIDE_MIN_HZ) {
        int slot = found;
        if (slot < 0) {
            // A new call takes the slots in turn, replacing the one filled longest ago.
            slot = (int)(w->next_call % OC_WIDE_STATIONS);
            w->next_call = (w->next_call + 1) % OC_WIDE_STATIONS;
        }
        text_copy(w->call[slot], sizeof w->call[slot], callsign, 15);
        w->call_at[slot] = nonzero(now);
    } else if (found >= 0 && w->alert && now - w->call_at[found] <= 3600000) {
        w->back++;
    }
}

int oc_wide_step(oc_wide *w, int64_t now, bool suppress, float *out_offset, int32_t *out_count) {
    if (!w) return OC_WIDE_NOTHING;
    auto give = [&](float off, int32_t count) {
        if (out_offset) *out_offset = off;
        if (out_count) *out_count = count;
    };
    // Tested first, and the old notes are wiped with the alert; otherwise those still inside the
    // window could raise it again at the next step.
    if (w->alert && w->back >= (uint32_t)OC_WIDE_BACK_N) {
        give(w->alert_hz, (int32_t)w->alert_count);
        w->alert = 0;
        w->back = 0;
        std::memset(w->note_at, 0, sizeof w->note_at);
        std::memset(w->call_at, 0, sizeof w->call_at);
        return OC_WIDE_BACK;
    }
    // The newest note sets the value the others must agree with, so the count follows where frames
    // arrive now.
    int newest = -1;
    for (int i = 0; i < OC_WIDE_NOTES; i++)
        if (w->note_at[i] && (newest < 0 || w->note_at[i] > w->note_at[newest])) newest = i;
    if (newest < 0) return OC_WIDE_NOTHING;
    float head = w->note_hz[newest];
    int count = 0;
    double sum = 0.0;
    for (int i = 0; i < OC_WIDE_NOTES; i++) {
        if (!w->note_at[i] || now - w->note_at[i] >= OC_WIDE_WINDOW_MS) continue;
        if (!wide_agree(w->note_hz[i], head)) continue;
        count++;
        sum += w->note_hz[i];
    }
    // Infinite notes have no mean. When even the newest note is outside the window the count is 0,
    // and its own value is used instead of dividing by zero.
    float mean = std::isinf(head) ? INFINITY : (count ? (float)(sum / count) : head);
    if (count >= OC_WIDE_COUNT && !suppress) {
        // A standing alert is raised again only when the mean has moved away from the reported
        // value. suppress holds back raising, not clearing.
        if (!w->alert || !wide_agree(mean, w->alert_hz)) {
            w->alert = 1;
            w->back = 0;
            w->alert_count = (uint32_t)count;
            w->alert_hz = mean;
            give(mean, count);
            return OC_WIDE_RAISED;
        }
    }
    // The newest note of any offset keeps the alert up, whether or not it agrees with it.
    if (w->alert && now - w->note_at[newest] >= OC_WIDE_CLEAR_MS) {
        give(w->alert_hz, (int32_t)w->alert_count);
        w->alert = 0;
        return OC_WIDE_CLEARED;
    }
    return OC_WIDE_NOTHING;
}

void oc_wide_text(char *buf, size_t size, float offset_hz, int32_t count, int sideband) {
    if (!buf || !size) return;
    const int minutes = (int)(OC_WIDE_WINDOW_MS / 60000);
    // Handled first, because an infinite offset cannot be rounded to whole Hz.
    if (std::isinf(offset_hz)) {
        std::snprintf(buf, size,
                      "Announce frames are arriving more than about 64 Hz away from where Zevra listens, too far "
                      "for Zevra to say how far (%d heard in %d minutes). One of the radios is off frequency, "
                      "yours or the sender's; Zevra cannot tell which from this. If it is yours, set the dial to "
                      "the band's frequency again.",
                      (int)count, minutes);
        return;
    }
    int32_t x = round_away(offset_hz);
    int d = std::abs(x);
    int len = std::snprintf(buf, size,
                            "Announce frames are arriving about %d Hz %s of where Zevra listens, past the 24 Hz "
                            "its decoder searches (%d heard in %d minutes). One of the radios is off frequency, "
                            "yours or the sender's; Zevra cannot tell which from this. If it is yours, ",
                            d, x < 0 ? "below" : "above", (int)count, minutes);
    size_t used = len < 0 ? size : std::min((size_t)len, size - 1);
    if (sideband != 0) {
        // An offset of -80 with sideband -1 gives 80, so the text says "up 80 Hz".
        int32_t f = round_away((double)sideband * offset_hz);
        std::snprintf(buf + used, size - used, "turn the dial %s %d Hz.", f < 0 ? "down" : "up", std::abs(f));
    } else {
        // The two sidebands need opposite turns: an offset of 70 reads up 70 Hz on USB and down 70
        // Hz on LSB.
        int32_t e = round_away(-(double)offset_hz);
        std::snprintf(buf + used, size - used, "on USB turn the dial %s %d Hz; on LSB, %s %d Hz.",
                      x < 0 ? "down" : "up", d, e < 0 ? "down" : "up", std::abs(e));
    }
}
