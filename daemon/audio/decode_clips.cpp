// Decode-failure notes and decode clips of the audio health monitor.
#include "common/json.h"
#include "daemon/audio/audio_health_internal.h"
#include "daemon/audio/report_json.h"

// Appends one "clips" object to the report, taking the recording flag and the kept, missed, busy
// and local counts from h, which must not be null. The other numbers are literals, so they read
// the same in every report.
void audio_health_render_clips(audio_health *h, json_builder *b) {
    rj_open(b, "clips", '{');
    rj_bool(b, "recording", h->recording.load());
    rj_int(b, "today", 0);
    rj_int(b, "today_bytes", 0);
    rj_int(b, "today_near_floor", 0);
    rj_int(b, "kept", h->clips_kept);
    rj_int(b, "missed", h->clips_missed);
    rj_int(b, "refused_by_caps", 0);
    rj_int(b, "refused_busy", h->refused_busy);
    rj_int(b, "waiting", 0);
    // 6291456 bytes is 6 MiB; the 67108864 in the next object is 64 MiB.
    rj_printf(b,
              "\"caps\":{\"per_day\":%d,\"bytes_per_day\":%lld,\"per_kind_per_hour\":%d,\"min_gap_s\":%d,"
              "\"per_kind_per_day\":%d,\"near_floor_per_day\":%d,\"max_seconds\":%d},",
              24, 6291456LL, 2, 600, 8, 6, 14);
    rj_printf(b,
              "\"local\":{\"kept\":%u,\"today_bytes\":%lld,\"bytes_per_day\":%lld,\"per_channel_burst\":%d,"
              "\"per_channel_refill_s\":%d},",
              h->local_written, static_cast<long long>(h->local_bytes), 67108864LL, 10, 120);
    rj_close(b, '}');
}
