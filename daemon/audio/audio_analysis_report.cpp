// The analysis member of the audio health report: the last window with its band table, the last
// bursts, the AGC events and the clock figures, rendered from a summary copy.
#include "common/json.h"
#include "daemon/audio/audio_analysis.h"
#include "daemon/audio/report_json.h"

namespace {

// Renders the analysis summary as JSON, with aa_render as the entry point and one helper each for
// the window and a burst. Data flows one way, from the summary into the builder, and the summary
// is not changed. Figures that depend on a measurement are mostly left out when it did not take
// place, so a reader should test for a key before using it. Objects and arrays are opened and
// closed in pairs, and an added section has to keep that nesting.
void render_window(const audio_analysis_summary *s, json_builder *b) {
    const audio_analysis_window &w = s->window;
    rj_open(b, "window", '{');
    rj_int(b, "start_wall_ms", static_cast<long long>(w.start_wall_ms));
    rj_int(b, "end_wall_ms", static_cast<long long>(w.end_wall_ms));
    rj_f3(b, "seconds", w.seconds);
    rj_f3(b, "rms_dbfs", w.rms_dbfs);
    rj_f3(b, "peak_dbfs", w.peak_dbfs);
    rj_f3(b, "dc", w.dc);
    rj_f3(b, "zero_fraction", w.zero_fraction);
    rj_int(b, "clipped_samples", w.clipped_samples);
    rj_int(b, "clipped_seconds", w.clipped_seconds);
    rj_int(b, "seconds_counted", w.seconds_counted);
    rj_int(b, "plateaus", w.plateaus);
    rj_f3(b, "floor_dbfs_300_2700", w.floor_dbfs_300_2700);

    rj_open(b, "passband", '{');
    rj_bool(b, "edges_seen", w.edges_seen);
    rj_f3(b, "contrast_db", w.contrast_db);
    // Without visible edges there is no passband to compare the channels with, so the limits and
    // the channel list are both omitted.
    if (w.edges_seen) {
        rj_f3(b, "lo_hz", w.lo_hz);
        rj_f3(b, "hi_hz", w.hi_hz);
        rj_open(b, "channels", '[');
        for (int r = 0; r < s->range_count && r < AA_MAX_RANGES; r++) {
            // The stored name may fill its field without a terminator; the extra zeroed byte ends
            // the copy in that case.
            char name[sizeof s->ranges[r].name + 1] = {};
            for (size_t i = 0; i < sizeof s->ranges[r].name && s->ranges[r].name[i]; i++) name[i] = s->ranges[r].name[i];
            rj_open(b, nullptr, '{');
            rj_str(b, "name", name);
            rj_f3(b, "lo_hz", s->ranges[r].lo_hz);
            rj_f3(b, "hi_hz", s->ranges[r].hi_hz);
            rj_f3(b, "outside", w.outside[r]);
            rj_close(b, '}');
        }
        rj_close(b, ']');
    }
    rj_close(b, '}');

    rj_open(b, "hum", '{');
    rj_int(b, "hz", w.hum_hz);
    rj_f3(b, "seconds_fraction", w.hum_seconds_fraction);
    // An hz of 0 means no hum was found; the fraction above is still written and shows how near it
    // came.
    if (w.hum_hz != 0) {
        rj_f3(b, "dbfs", w.hum_dbfs);
        rj_floats(b, "ratio_db", "%.1f", w.hum_ratio_db, 5);
    }
    rj_close(b, '}');

    // Carries the figures alone; the present and regular verdicts of the window are not written.
    rj_open(b, "impulse", '{');
    rj_f3(b, "seconds_fraction", w.impulse_seconds_fraction);
    rj_f3(b, "excess_db", w.impulse_excess_db);
    rj_f3(b, "rhythm", w.impulse_rhythm);
    rj_int(b, "period_ms", w.impulse_period_ms);
    rj_close(b, '}');

    // The lower band edges form a row of their own, so index i refers to the same band in all four
    // arrays.
    float lo[AA_BANDS];
    for (int i = 0; i < AA_BANDS; i++) lo[i] = aa_band_lo_hz(i);
    rj_open(b, "bands", '{');
    rj_floats(b, "lo_hz", "%.0f", lo, AA_BANDS);
    rj_floats(b, "p10_dbfs", "%.1f", w.p10_dbfs, AA_BANDS);
    rj_floats(b, "p50_dbfs", "%.1f", w.p50_dbfs, AA_BANDS);
    rj_floats(b, "p90_dbfs", "%.1f", w.p90_dbfs, AA_BANDS);
    rj_close(b, '}');
    rj_close(b, '}');
}

// The self-hear and after-transmit keys appear just when measured, but keyed_rx_over_floor_db is
// written regardless and reads 0 when no quiet level was known.
void render_burst(const audio_analysis_burst &u, json_builder *b) {
    rj_open(b, nullptr, '{');
    rj_int(b, "key_wall_ms", static_cast<long long>(u.key_wall_ms));
    rj_f3(b, "seconds", u.seconds);
    rj_f3(b, "tx_peak_dbfs", u.tx_peak_dbfs);
    rj_f3(b, "tx_rms_dbfs", u.tx_rms_dbfs);
    rj_int(b, "tx_clipped", u.tx_clipped);
    rj_bool(b, "tx_empty", u.tx_empty);
    rj_f3(b, "keyed_rx_dbfs", u.keyed_rx_dbfs);
    rj_f3(b, "keyed_rx_over_floor_db", u.keyed_rx_over_floor_db);
    if (u.self_hear_measured) {
        rj_f3(b, "self_hear_rho", u.self_hear_rho);
        rj_f3(b, "self_hear_db", u.self_hear_db);
        rj_f3(b, "self_hear_delay_ms", u.self_hear_delay_ms);
    }
    if (u.after_tx_measured) {
        rj_f3(b, "after_tx_dip_db", u.after_tx_dip_db);
        rj_int(b, "after_tx_recovery_ms", u.after_tx_recovery_ms);
    }
    rj_close(b, '}');
}

}  // namespace

// A null summary still yields an empty "analysis" object, while a null builder makes the call do
// nothing.
void aa_render(const audio_analysis_summary *s, json_builder *b) {
    if (!b) return;
    rj_open(b, "analysis", '{');
    if (s) {
        rj_int(b, "windows", s->windows);
        rj_int(b, "window_s", 60);
        if (s->window.valid) render_window(s, b);
        rj_int(b, "bursts_total", s->bursts_total);
        rj_open(b, "bursts", '[');
        for (int i = 0; i < s->burst_count && i < AA_MAX_BURSTS; i++) render_burst(s->bursts[i], b);
        rj_close(b, ']');
        rj_open(b, "agc_events", '[');
        // Events are compact rows of wall time, dip in dB and recovery in ms, such as
        // [1000000,-8.5,426]; the order of the three values is part of the format.
        for (int i = 0; i < s->agc_count && i < AA_MAX_AGC_EVENTS; i++)
            rj_printf(b, "[%lld,%.1f,%d],", static_cast<long long>(s->agc[i].wall_ms), s->agc[i].dip_db,
                      s->agc[i].recovery_ms);
        rj_close(b, ']');
        rj_open(b, "clocks", '{');
        rj_bool(b, "measured", s->clocks_measured);
        if (s->clocks_measured) {
            // The count is capped at the array size, and the list can be empty until the first 120
            // s span is complete.
            rj_doubles(b, "rx_ppm", "%.1f", s->rx_ppm, s->rx_ppm_count < AA_MAX_RX_PPM ? s->rx_ppm_count : AA_MAX_RX_PPM);
            rj_int(b, "rx_window_s", 120);
            if (s->tx_measured) {
                rj_f3(b, "tx_ppm", s->tx_ppm);
                rj_f3(b, "tx_keyed_s", s->tx_keyed_s);
            }
            rj_int(b, "discontinuities", s->discontinuities);
        }
        rj_close(b, '}');
    }
    rj_close(b, '}');
}
