// Fault statistics and verdicts: exposure in the transmit window and in receive, the binomial tail
// of transmit incidents, the band and drive of recent transmit incidents, and the fault verdicts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "daemon/audio/audio_health_verdict.h"
#include "daemon/audio/fault_timeline.h"

namespace {

// Turns the raw counters of a fault timeline into rates, a significance figure and user-facing
// verdicts. ft_verdicts calls ft_stats first, which closes the books on transmit and receive time
// up to now, runs ft_binom_tail on the incident counts and tallies band and drive from the
// incident ring. The verdicts then work on that snapshot, reading the timeline again only for the
// times of recent receive incidents. Nothing here changes the timeline.
constexpr uint64_t kDayMs = 86400000;

// Returns either a literal or buf, so the result lives only as long as buf, and two results used
// in one call need two buffers.
const char *times_text(uint32_t n, char *buf, size_t size) {
    if (n == 0) return "never";
    if (n == 1) return "once";
    std::snprintf(buf, size, "%u times", n);
    return buf;
}

// Looks only at the transmit incidents still in the ring, so older ones no longer influence band
// or drive. The caller must have zeroed s, because band and drive_known are left alone when there
// is nothing to report.
void tally_band_and_drive(const fault_timeline *t, fault_stats *s) {
    const uint32_t take = std::min<uint32_t>(t->incidents_total, FT_INCIDENTS);
    const char *names[16];
    int tally[16] = {};
    int names_n = 0, n = 0, drives_n = 0;
    int16_t drives[FT_INCIDENTS];
    for (uint32_t i = t->incidents_total - take; i != t->incidents_total; i++) {
        const fault_incident &inc = t->incidents[i % FT_INCIDENTS];
        if (!inc.tx) continue;
        // Counted before the band lookup, so an incident outside the band table still weighs
        // against naming a single band.
        n++;
        if (inc.drive_dbfs_x10 != FT_DRIVE_UNKNOWN) drives[drives_n++] = inc.drive_dbfs_x10;
        const char *band = ft_band_of_hz(inc.freq_hz);
        if (!band[0]) continue;
        int k = 0;
        while (k < names_n && std::strcmp(names[k], band) != 0) k++;
        if (k == names_n) {
            if (names_n == 16) continue;
            names[names_n++] = band;
        }
        tally[k]++;
    }
    for (int k = 0; k < names_n; k++) {
        // A band is named only when it holds at least three quarters of the transmit incidents: 3
        // of 4 passes (12 >= 12), 2 of 3 does not (8 < 9). No two bands can both reach that share.
        if (tally[k] * 4 >= n * 3) {
            std::snprintf(s->band, sizeof s->band, "%s", names[k]);
            break;
        }
    }
    if (drives_n > 0) {
        std::sort(drives, drives + drives_n);
        // The median resists a single odd reading; with an even number of values it is the upper
        // of the middle two. Values are stored in tenths of a dB.
        s->drive_dbfs = drives[drives_n / 2] * 0.1f;
        s->drive_known = true;
    }
}

}  // namespace

// Probability of k or more hits in n trials when each hits with chance p. For k = 3, n = 4, p =
// 0.1 it is 0.0036 + 0.0001 = 0.0037. With k = 0 the result is 1, so a timeline without transmit
// incidents never looks significant.
double ft_binom_tail(int32_t k, int32_t n, double p) {
    if (k <= 0) return 1.0;
    if (k > n) return 0.0;
    // These two exits must come before the logarithms, which are infinite at p = 0 and p = 1.
    if (p <= 0.0) return 0.0;
    if (p >= 1.0) return 1.0;
    const double lp = std::log(p), lq = std::log1p(-p), lg_n = std::lgamma(n + 1.0);
    double sum = 0.0;
    for (int32_t i = k; i <= n; i++)
        sum += std::exp(lg_n - std::lgamma(i + 1.0) - std::lgamma(n - i + 1.0) + i * lp + (n - i) * lq);
    // Rounding can push the sum slightly above 1.
    return sum > 1.0 ? 1.0 : sum;
}

void ft_stats(const fault_timeline *t, uint64_t now, fault_stats *s) {
    if (!s) return;
    std::memset(s, 0, sizeof *s);
    if (!t) return;
    s->incidents_tx = t->incidents_tx;
    s->incidents_rx = t->incidents_rx;
    s->tx_audio = t->tx_audio;
    s->tx_cat = t->tx_cat;
    s->rx_audio = t->rx_audio;
    s->rx_cat = t->rx_cat;
    s->xruns_rx = t->counts[FAULT_AUDIO_XRUN][0];
    s->xruns_tx = t->counts[FAULT_AUDIO_XRUN][1];
    std::memcpy(s->counts, t->counts, sizeof s->counts);
    s->first_tx_incident_wall_ms = t->first_tx_incident_wall_ms;

    // tx_window_ms holds only finished spans, so the running one is added here without storing it:
    // 15 s keyed and released 400 ms ago gives 15400 ms. The tail flag stays set until the next
    // key-down, hence the limit of 1000 ms.
    double tx_ms = t->tx_window_ms;
    if (t->keyed) tx_ms += static_cast<double>(now - t->key_down_ms);
    else if (t->tail_open) tx_ms += static_cast<double>(std::min<uint64_t>(now - t->key_up_ms, 1000));
    const double total = static_cast<double>(now - t->created_ms);
    // Keeps receive time from going negative and the share within 0 to 1.
    tx_ms = std::min(tx_ms, total);
    s->tx_s = tx_ms * 0.001;
    s->rx_s = (total - tx_ms) * 0.001;
    const double share = total > 0.0 ? tx_ms / total : 0.0;
    // Asks how likely this many incidents would fall into the transmit window if they struck
    // evenly over time, the window's share of the total time being the chance for each.
    s->p_value = ft_binom_tail(static_cast<int32_t>(t->incidents_tx),
                               static_cast<int32_t>(t->incidents_tx + t->incidents_rx), share);
    tally_band_and_drive(t, s);
}

// Writes at most max verdicts in a fixed order, so a small max keeps the earlier checks and drops
// the later ones. Returns 0 when t or out is null or max is below 1.
int ft_verdicts(const fault_timeline *t, uint64_t now, audio_health_verdict *out, int max) {
    if (!t || !out || max < 1) return 0;
    fault_stats s;
    ft_stats(t, now, &s);
    const double tx_h = s.tx_s / 3600.0, rx_h = s.rx_s / 3600.0;
    int written = 0;
    // Claims the next slot without a bounds check; each caller must have tested written < max
    // first.
    auto next = [&](const char *key, int severity, uint64_t since, uint32_t held, uint32_t of) {
        audio_health_verdict *v = &out[written++];
        std::memset(v, 0, sizeof *v);
        std::snprintf(v->key, sizeof v->key, "%s", key);
        v->severity = severity;
        v->since = static_cast<int64_t>(since);
        v->held = static_cast<int32_t>(held);
        v->of = static_cast<int32_t>(of);
        return v;
    };

    bool rf_verdict = false;
    if (s.incidents_tx >= 3 && tx_h > 0.0) {
        const double tx_rate = s.incidents_tx / tx_h;
        // Zero receive incidents count as half a one, so a quiet receive period still gives a rate
        // to compare with. Over 9 receive hours that is 0.056 per hour, and transmit must reach
        // five times that, 0.28 per hour.
        const double floor_rate = rx_h > 0.0 ? (s.incidents_rx ? s.incidents_rx : 0.5) / rx_h : 0.0;
        rf_verdict = (rx_h <= 0.0 || tx_rate >= 5.0 * floor_rate) && s.p_value <= 0.01;
    }
    if (rf_verdict && written < max) {
        audio_health_verdict *v = next("faults_during_transmit", AUDIO_VERDICT_WARNING, s.first_tx_incident_wall_ms,
                                       s.incidents_tx, s.incidents_tx + s.incidents_rx);
        const double rx_rate = rx_h > 0.0 ? s.incidents_rx / rx_h : 0.0;
        char ev[400];
        int len = std::snprintf(ev, sizeof ev,
                                "{\"incidents_tx\":%u,\"incidents_rx\":%u,\"tx_hours\":%.3f,\"rx_hours\":%.3f,"
                                "\"tx_rate_per_h\":%.2f,\"rx_rate_per_h\":%.2f,\"p_value\":%.2g,\"tx_audio\":%u,"
                                "\"tx_cat\":%u,\"band\":\"%s\"}",
                                s.incidents_tx, s.incidents_rx, tx_h, rx_h, s.incidents_tx / tx_h, rx_rate, s.p_value,
                                s.tx_audio, s.tx_cat, s.band);
        // snprintf returns the length the full text would have had, so it is clamped to what the
        // buffer really holds.
        len = std::min<int>(len, sizeof ev - 1);
        // Overwrites the closing brace with the drive member and a new brace. The limit of 367
        // leaves 34 bytes from that brace on, enough for the longest drive value; a longer text
        // goes out without the drive.
        if (s.drive_known && len > 1 && len <= 367)
            std::snprintf(ev + len - 1, sizeof ev - (len - 1), ",\"drive_dbfs\":%.1f}", s.drive_dbfs);
        std::snprintf(v->evidence, sizeof v->evidence, "%s", ev);
        // Both counts can be zero, since a kernel USB reset opens an incident without belonging to
        // either side; the general wording covers that.
        const char *subject = s.tx_audio && s.tx_cat ? "Audio and radio control"
                              : s.tx_audio           ? "The audio device"
                              : s.tx_cat             ? "Radio control"
                                                     : "USB devices";
        char a[24], b[24];
        std::snprintf(v->hint, sizeof v->hint,
                      "%s dropped %s while transmitting and %s while receiving%s%s: likely RF getting into the USB "
                      "cable (try ferrite chokes, lower power, cable routing).",
                      subject, times_text(s.incidents_tx, a, sizeof a), times_text(s.incidents_rx, b, sizeof b),
                      s.band[0] ? ", all on " : "", s.band);
    }
    // Given only when the transmit verdict was not, so the user gets one explanation for the
    // dropouts.
    if (!rf_verdict && written < max) {
        const uint32_t take = std::min<uint32_t>(t->rx_incidents_total, FT_RX_INCIDENT_TIMES);
        uint32_t recent = 0;
        // Only the latest FT_RX_INCIDENT_TIMES times are kept, so recent cannot exceed that
        // number.
        for (uint32_t i = t->rx_incidents_total - take; i != t->rx_incidents_total; i++)
            if (now - t->rx_incident_ms[i % FT_RX_INCIDENT_TIMES] <= kDayMs) recent++;
        if (recent >= 3) {
            audio_health_verdict *v =
                next("usb_unstable", AUDIO_VERDICT_WARNING, 0, recent, s.incidents_tx + s.incidents_rx);
            std::snprintf(v->evidence, sizeof v->evidence,
                          "{\"incidents_rx_24h\":%u,\"incidents_tx\":%u,\"rx_audio\":%u,\"rx_cat\":%u}", recent,
                          s.incidents_tx, s.rx_audio, s.rx_cat);
            std::snprintf(v->hint, sizeof v->hint,
                          "Audio or radio control dropped %u times in the last day while not transmitting: check the "
                          "USB cable and hub, and turn off USB power saving for these devices.",
                          recent);
        }
    }
    // Same rate and chance tests as for incidents, applied to xruns, which are soft faults and
    // never form incidents.
    if (written < max && s.xruns_tx >= 10 && tx_h > 0.0) {
        const bool rate_ok = rx_h <= 0.0 || s.xruns_tx / tx_h >= 5.0 * (s.xruns_rx ? s.xruns_rx : 0.5) / rx_h;
        const double share = tx_h + rx_h > 0.0 ? tx_h / (tx_h + rx_h) : 0.0;
        const double p = ft_binom_tail(static_cast<int32_t>(s.xruns_tx), static_cast<int32_t>(s.xruns_tx + s.xruns_rx),
                                       share);
        if (rate_ok && p <= 0.01) {
            audio_health_verdict *v =
                next("xruns_during_transmit", AUDIO_VERDICT_NOTICE, 0, s.xruns_tx, s.xruns_tx + s.xruns_rx);
            std::snprintf(v->evidence, sizeof v->evidence,
                          "{\"xruns_tx\":%u,\"xruns_rx\":%u,\"tx_hours\":%.3f,\"rx_hours\":%.3f,\"p_value\":%.2g}",
                          s.xruns_tx, s.xruns_rx, tx_h, rx_h, p);
            std::snprintf(v->hint, sizeof v->hint,
                          "The sound card loses samples mostly while transmitting (%u times, %u while receiving): its "
                          "playback and capture clocks may differ, or the computer falls behind while transmitting.",
                          s.xruns_tx, s.xruns_rx);
        }
    }
    // The 900 s test comes first and guarantees rx_h is above zero for the division. Ten xruns in
    // 15 minutes are 40 per hour and pass; five would be 20 per hour but are too few.
    if (written < max && s.rx_s >= 900.0 && s.xruns_rx >= 10 && s.xruns_rx / rx_h >= 20.0) {
        const double per_hour = s.xruns_rx / rx_h;
        audio_health_verdict *v = next("xruns_frequent", AUDIO_VERDICT_NOTICE, 0, s.xruns_rx, s.xruns_rx);
        std::snprintf(v->evidence, sizeof v->evidence, "{\"xruns_rx\":%u,\"rx_hours\":%.3f,\"per_hour\":%.1f}",
                      s.xruns_rx, rx_h, per_hour);
        std::snprintf(v->hint, sizeof v->hint,
                      "The sound card loses samples %.0f times an hour: the computer is too busy or the audio buffer "
                      "too small; close other programs or use a different audio backend.",
                      per_hour);
    }
    return written;
}
