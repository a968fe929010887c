// The "health" member of the audio health report: verdicts, fault timeline, USB watch, what is
// withheld, the announce lanes, clip recording and the analysis (rendered from a copy after the
// monitor's mutex is released).
#include <cstdlib>
#include <cstring>

#include "common/json.h"
#include "daemon/audio/audio_health_internal.h"
#include "daemon/audio/report_json.h"

namespace {

const char *severity_word(int severity) {
    // Any value other than warning or info, zero included, is shown as a notice.
    return severity == AUDIO_VERDICT_WARNING ? "warning" : severity == AUDIO_VERDICT_INFO ? "info" : "notice";
}

void render_verdict(const audio_health_verdict &v, json_builder *b) {
    rj_open(b, nullptr, '{');
    rj_str(b, "id", v.key);
    rj_key(b, "severity");
    rj_printf(b, "\"%s\",", severity_word(v.severity));
    rj_int(b, "since_wall_ms", v.since);
    rj_int(b, "held", v.held);
    rj_int(b, "of", v.of);
    rj_key(b, "evidence");
    // Evidence goes in as raw JSON, so whoever fills it must escape its texts. An empty field
    // becomes an empty object, which keeps the report valid.
    rj_printf(b, "%s,", v.evidence[0] == '{' ? v.evidence : "{}");
    rj_str(b, "hint", v.hint);
    rj_close(b, '}');
}

}  // namespace

void audio_health_render(audio_health *h, json_builder *b) {
    if (!b) return;
    rj_open(b, "health", '{');
    // Without a monitor the report still gets an empty health object.
    if (!h) {
        rj_close(b, '}');
        return;
    }
    // If this allocation fails, only the analysis part is left out; the rest of the report is
    // still written.
    auto *copy = static_cast<audio_analysis_summary *>(std::malloc(sizeof(audio_analysis_summary)));
    {
        platform_lock lock(h->mu);
        rj_int(b, "decided_wall_ms", static_cast<long long>(h->decided_wall_ms));
        rj_bool(b, "real_device", h->real_device.load());
        rj_int(b, "feed_drops", h->drops.load());
        rj_int(b, "memory_bytes", static_cast<long long>(audio_health_memory(h)));
        rj_open(b, "verdicts", '[');
        for (int i = 0; i < h->verdict_count; i++) render_verdict(h->verdicts[i], b);
        rj_close(b, ']');
        if (copy) *copy = h->summary;
        ft_render(h->faults, platform_time_ms(), b);
        // Already formatted when stored, and printed through a format so that a percent sign in it
        // is taken literally.
        if (h->usb_text[0]) rj_printf(b, "%s", h->usb_text);

        rj_open(b, "trust", '{');
        rj_bool(b, "device_chosen", h->device_chosen.load());
        rj_str(b, "withheld_why", h->withheld_why);
        rj_open(b, "withheld", '[');
        for (int i = 0; i < h->withheld_count; i++) rj_printf(b, "\"%s\",", h->withheld[i]);
        rj_close(b, ']');
        rj_close(b, '}');

        rj_open(b, "announce_lanes", '[');
        // Here minutes is the history bit pattern and minutes_n the number of minutes it covers: 5
        // with 3 means busy, clear, busy.
        for (const health_lane &l : h->lanes)
            rj_printf(b, "{\"hz\":%.0f,\"saturated\":%s,\"fails\":%d,\"minutes\":%d,\"minutes_n\":%d},", l.hz,
                      l.saturated ? "true" : "false", l.fails, l.history, l.minutes);
        rj_close(b, ']');

        // Must stay inside this block, because the clip rendering expects the mutex to be held.
        audio_health_render_clips(h, b);
    }
    if (copy) {
        aa_render(copy, b);
        std::free(copy);
    }
    rj_close(b, '}');
}
