// The fault_timeline member of the audio health report: key state, exposure, incidents with their
// binomial tail, per-kind counts and the latest 64 faults as rows of eight columns.
#include "common/json.h"
#include "daemon/audio/fault_timeline.h"
#include "daemon/audio/report_json.h"

// Renders one fault timeline as a JSON object: ft_stats turns the raw counters into exposure and
// p-value, then the per-kind counts and the event ring are read straight from t. A null t still
// yields an empty object, so the member is present either way.
void ft_render(const fault_timeline *t, uint64_t now, json_builder *b) {
    if (!b) return;
    rj_open(b, "fault_timeline", '{');
    if (!t) {
        rj_close(b, '}');
        return;
    }
    fault_stats s;
    ft_stats(t, now, &s);
    rj_bool(b, "keyed_now", t->keyed);
    rj_f3(b, "tx_exposure_s", s.tx_s);
    rj_f3(b, "rx_exposure_s", s.rx_s);
    rj_int(b, "incidents_tx", s.incidents_tx);
    rj_int(b, "incidents_rx", s.incidents_rx);
    rj_f3(b, "p_value_tx", s.p_value);
    rj_int(b, "events_total", t->events_total);
    rj_open(b, "counts", '{');
    for (int k = 0; k < FAULT_KINDS; k++) {
        // Kinds that never occurred are left out, so a missing name means zero on both sides.
        if (!t->counts[k][0] && !t->counts[k][1]) continue;
        rj_open(b, ft_kind_name(k), '{');
        rj_printf(b, "\"rx\":%u,\"tx\":%u", t->counts[k][0], t->counts[k][1]);
        rj_close(b, '}');
    }
    rj_close(b, '}');
    // Names the columns once; the rows below must keep this order.
    rj_printf(b, "\"event_fields\":[\"wall_ms\",\"kind\",\"keyed\",\"tx\",\"since_key_ms\",\"freq_hz\","
                 "\"drive_dbfs\",\"detail\"],");
    rj_open(b, "events", '[');
    // Rows run oldest to newest. With 100 events noted, n goes from 36 to 99, and the modulo finds
    // each one's ring slot.
    const uint32_t take = t->events_total < 64 ? t->events_total : 64;
    for (uint32_t n = t->events_total - take; n != t->events_total; n++) {
        const fault_event &e = t->events[n % FT_EVENTS];
        rj_printf(b, "[%lld,\"%s\",%s,%s,%d,%llu,", static_cast<long long>(e.wall_ms), ft_kind_name(e.kind),
                  e.keyed ? "true" : "false", e.tx ? "true" : "false", e.since_key_ms,
                  static_cast<unsigned long long>(e.freq_hz));
        if (e.drive_dbfs_x10 == FT_DRIVE_UNKNOWN) rj_printf(b, "null,");
        else rj_printf(b, "%.1f,", e.drive_dbfs_x10 * 0.1);
        rj_printf(b, "%d],", static_cast<int32_t>(e.detail));
    }
    rj_close(b, ']');
    rj_close(b, '}');
}
