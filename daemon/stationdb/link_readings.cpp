// The recent readings of each station heard, in memory.
#include "daemon/stationdb/link_readings.h"

#include <strings.h>

#include <cmath>

#include "common/platform.h"
#include "common/text.h"
#include "daemon/stationdb/station_manager_internal.h"
#include "daemon/stationdb/stations.h"

// Takes no lock itself; the table is shared, so the caller has to hold the manager's lock. A
// callsign matches whatever its case.
void link_readings_note(link_readings_table *t, const char *callsign, float db, uint64_t at_ms) {
    if (!t || !callsign || !callsign[0]) return;
    link_readings_station *slot = nullptr, *oldest = &t->stations[0];
    for (link_readings_station &s : t->stations) {
        if (s.callsign[0] && strcasecmp(s.callsign, callsign) == 0) {
            slot = &s;
            break;
        }
        // Picks the slot to reuse if no station matches. An empty slot beats a used one, and once
        // one is found only another empty slot can displace it; with none empty, the smallest
        // newest_ms loses its readings.
        if (!s.callsign[0] || (oldest->callsign[0] && s.newest_ms < oldest->newest_ms)) oldest = &s;
    }
    if (!slot) {
        slot = oldest;
        *slot = link_readings_station{};
        text_copy(slot->callsign, sizeof slot->callsign, callsign);
    }
    slot->db[slot->next] = db;
    // A time of 0 marks an entry never written, so a reading taken at 0 is kept as 1.
    slot->at_ms[slot->next] = at_ms ? at_ms : 1;
    slot->next = (slot->next + 1) % LINK_READINGS_KEPT;
    slot->newest_ms = at_ms;
}

bool link_readings_of(const link_readings_table *t, const char *callsign, uint64_t now_ms,
                      link_readings *out) {
    if (out) *out = link_readings{};
    if (!t || !callsign || !callsign[0]) return false;
    for (const link_readings_station &s : t->stations) {
        if (!s.callsign[0] || strcasecmp(s.callsign, callsign) != 0) continue;
        link_readings r{};
        double sum = 0, squares = 0;
        for (int i = 0; i < LINK_READINGS_KEPT; i++) {
            const uint64_t at = s.at_ms[i];
            // Skips unwritten entries, readings more than 1000 ms ahead of now_ms and those older
            // than the span: at now_ms 700000, 100000 still counts and 99999 does not. A reading
            // slightly ahead is clamped to age 0, because the unsigned subtraction would otherwise
            // wrap to a huge age and drop it.
            if (at == 0 || at > now_ms + 1000 || now_ms - (at < now_ms ? at : now_ms) > LINK_READINGS_SPAN_MS)
                continue;
            const float db = s.db[i];
            r.min_db = r.count == 0 || db < r.min_db ? db : r.min_db;
            r.max_db = r.count == 0 || db > r.max_db ? db : r.max_db;
            if (at >= r.newest_ms) {
                r.newest_ms = at;
                r.newest_db = db;
            }
            sum += db;
            squares += double(db) * db;
            r.count++;
        }
        // A station can still hold a slot when its readings have all aged out; that counts as
        // having none.
        if (r.count == 0) return false;
        r.mean_db = float(sum / r.count);
        if (r.count > 1) {
            // Sample variance from the running sums: readings 4 and 6 give sum 10 and squares 52,
            // so (52 - 50) / 1 = 2. Rounding can push nearly equal readings just below zero, hence
            // the test before the square root.
            const double var = (squares - sum * sum / r.count) / (r.count - 1);
            r.sd_db = float(var > 0 ? std::sqrt(var) : 0.0);
        }
        if (out) *out = r;
        return true;
    }
    return false;
}

bool station_manager_link_readings(station_manager *sm, const char *callsign, uint64_t now_ms,
                                   link_readings *out) {
    if (out) *out = link_readings{};
    if (!sm || !callsign) return false;
    platform_lock g(sm->lock);
    return link_readings_of(&sm->readings, callsign, now_ms, out);
}

bool link_readings_figure(const link_readings_table *t, const char *callsign, uint64_t now_ms, float frame_db,
                          float *db, uint32_t *readings, uint32_t *kept) {
    link_readings r{};
    if (!link_readings_of(t, callsign, now_ms, &r)) return false;
    const bool frame = std::isfinite(frame_db);
    // Turns mean and deviation back into sums so that one more reading can be added without the
    // single values. Mean 5 with variance 2 over two readings gives sum 10 and squares 2 + 50 =
    // 52.
    double sum = double(r.mean_db) * r.count;
    double squares = (double(r.sd_db) * r.sd_db * (r.count - 1)) + double(r.mean_db) * r.mean_db * r.count;
    float best = r.max_db;
    uint32_t n = r.count;
    // The frame may already have been noted in the table; the same time and value as the newest
    // reading identifies it, and it is then not counted twice.
    if (frame && !(r.newest_ms == now_ms && r.newest_db == frame_db)) {
        sum += frame_db;
        squares += double(frame_db) * frame_db;
        best = frame_db > best ? frame_db : best;
        n++;
    }
    const double mean = sum / n;
    const double var = n > 1 ? (squares - sum * mean) / (n - 1) : 0.0;
    // Compares variances, so the limit is squared: 1.2 dB becomes 1.44. Readings 4 and 6 have
    // variance 2 and count as fading, which yields 6 dB resting on one reading, with kept at 2.
    const bool fading = n > 1 && var > double(LINK_READINGS_FADING_SD_DB) * LINK_READINGS_FADING_SD_DB;
    if (db) *db = fading ? best : float(mean);
    if (readings) *readings = fading ? 1 : n;
    if (kept) *kept = n;
    return true;
}

bool station_manager_link_figure(station_manager *sm, const char *callsign, uint64_t now_ms, float *db,
                                 uint32_t *readings, float frame_db, uint32_t *kept) {
    if (kept) *kept = 0;
    if (!sm || !callsign) return false;
    {
        // Held for the table lookup only; the block releases it before station_manager_get is
        // called.
        platform_lock g(sm->lock);
        if (link_readings_figure(&sm->readings, callsign, now_ms, frame_db, db, readings, kept)) return true;
    }
    float est = 0;
    const bool stored = station_link_snr_db(station_manager_get(sm, callsign), &est);
    if (!stored) {
        // The frame's own value serves only when there is no stored estimate; otherwise the
        // estimate is returned and the frame is not mixed in. With neither, db and readings stay
        // untouched and kept remains 0.
        if (!std::isfinite(frame_db)) return false;
        est = frame_db;
    }
    if (db) *db = est;
    if (readings) *readings = 1;
    // The database's estimate smoothed the readings of earlier hearings (kept in memory no longer,
    // as after a restart): a settled figure, not one reading that may be a fade.
    if (kept) *kept = stored ? LINK_READINGS_KEPT : 1;
    return true;
}
