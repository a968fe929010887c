/*
 * Judges whether the channel is busy from the receiver's pending data, the decoder's work in
 * flight and a remembered time stamp. Each live sign refreshes the stamp in the air record, which
 * then bridges the gaps between signs. FM voice is asked separately and leaves the stamp alone.
 */
#include "daemon/air/channel_sense.h"

#include <iterator>

#include "common/log.h"
#include "daemon/air/air_record.h"
#include "daemon/loop/event_loop.h"
#include "daemon/receiver/receiver.h"

namespace {

constexpr uint64_t k_sense_window_ms = 600;

}  // namespace

void air_sense_mark(event_loop *loop, uint64_t now_ms, const char *why) {
    air_record *r = air_record_of(loop);
    if (!r) return;
    r->sense.last_ms = now_ms;
    // Only the pointer is kept, so the text must outlive the record's use of it.
    r->sense.why = why;
    r->sense.marks++;
}

const air_channel_sense *air_sense(event_loop *loop) {
    air_record *r = air_record_of(loop);
    return r ? &r->sense : nullptr;
}

bool air_frame_sense(event_loop *loop, uint64_t now_ms) {
    air_record *r = air_record_of(loop);
    if (!r) return false;
    if (receiver_data_pending(event_loop_get_receiver(loop))) {
        air_sense_mark(loop, now_ms, "detector");
        return true;
    }
    if (event_loop_rx_inflight(loop)) {
        air_sense_mark(loop, now_ms, "inflight");
        return true;
    }
    // A mark at 10000 still reads busy at 10599 and no longer at 10600. The now_ms >= last test
    // keeps the unsigned difference from wrapping when the mark is later than now.
    const uint64_t last = r->sense.last_ms;
    return last != 0 && now_ms >= last && now_ms - last < k_sense_window_ms;
}

bool air_fm_voice_hold(event_loop *loop, uint64_t now_ms) {
    air_record *r = air_record_of(loop);
    if (!r) return false;
    const bool busy = receiver_fm_squelch_busy(event_loop_get_receiver(loop));
    if (busy != bool(r->sense.fm_voice_logged)) {
        r->sense.fm_voice_logged = busy ? 1 : 0;
        const log_kv kv[] = {log_kv_u64("at_ms", now_ms)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, busy ? "fm_voice_hold" : "fm_voice_hold_ended", kv,
                     std::size(kv));
    }
    return busy;
}
