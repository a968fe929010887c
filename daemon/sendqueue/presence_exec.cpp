/*
 * Carries out four MAC actions about which stations are on the air and returns the state the MAC
 * then holds. The two convergence actions tick the loop's shared convergence record and act only
 * when it reports the kind of work they were called for; other results are logged and end in the
 * idle state. A heard station refreshes the peer record and can make the send queue yield. A
 * geopoll is not answered on the spot: its answer is put on the loop's reactive beacon schedule.
 */
#include "daemon/sendqueue/presence_exec.h"

#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/air/beacons.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/mac_emit.h"
#include "daemon/loop/mac_word.h"
#include "daemon/air/slot_draw.h"
#include "daemon/sendqueue/sendq_yield.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/rules/beacon_convergence.h"
#include "daemon/rules/mac_input.h"
#include "daemon/rules/mac_words.h"

namespace {

constexpr uint32_t kGeopollTag = 0x6f70366e;
constexpr int32_t kLaneBulkAnn = 5;

// A missing input or a time of 0 falls back to the platform clock, so 0 can never stand for a real
// time here.
uint64_t input_time(const mac_input *input) {
    return input && input->time_ms ? input->time_ms : platform_time_ms();
}

void mismatch(const char *want, int got) {
    const log_kv kv[] = {log_kv_str("want", want), log_kv_i32("got", got)};
    log_write_kv(LOG_WARN, LOG_CAT_MAC, "convergence_consume_mismatch", kv, std::size(kv));
}

}  // namespace

uint32_t do_emit_presence_beacon(sendq *sq, uint32_t proposed, const mac_input *input) {
    event_loop *loop = sq->loop;
    const uint64_t now = input_time(input);
    // The tick's result decides, not the fact that this action was called: anything but a due
    // beacon sends nothing and drops the proposed state for idle.
    const int due = convergence_tick(air_convergence(loop), now);
    if (due != CONV_DUE_BEACON) {
        mismatch("AUTO", due);
        return MAC_STATE_IDLE;
    }
    {
        const log_kv kv[] = {log_kv_str("phase", convergence_phase_name(air_convergence(loop)->phase)),
                             log_kv_str("subtype", "BEACON"),
                             log_kv_bool("operator", el_mac_operator_present(loop))};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "convergence_emit_presence", kv, std::size(kv));
    }
    // The proposed state is entered only once the beacon was accepted; a failed submit ends in
    // idle instead.
    if (emit_presence_beacon(loop, 0, -1, now) != 0) {
        log_write_kv(LOG_DEBUG, LOG_CAT_MAC, "convergence_presence_submit_failed", nullptr, 0);
        return MAC_STATE_IDLE;
    }
    return proposed;
}

uint32_t do_alone_giveup_advisory(sendq *sq, uint32_t proposed, const mac_input *input) {
    event_loop *loop = sq->loop;
    const int got = convergence_tick(air_convergence(loop), input_time(input));
    if (got != CONV_DUE_ADVISORY) {
        mismatch("ADVISORY", got);
        return MAC_STATE_IDLE;
    }
    // The flag is set on the first advisory and not cleared here, so the operator gets one notice
    // while the warning below is logged on each call.
    if (!sq->alone_advisory_published) {
        sq->alone_advisory_published = true;
        event_loop_notify(loop, 0, "alone_no_peer",
                          "No other station heard in about 20 minutes. Check the antenna, the frequency, the mode "
                          "and local interference. Still beaconing, less often.");
    }
    const log_kv kv[] = {log_kv_str("why", "no_station_heard")};
    log_write_kv(LOG_WARN, LOG_CAT_MAC, "convergence_alone_slow_advisory", kv, std::size(kv));
    return proposed;
}

uint32_t do_heardlist_converged(sendq *sq, uint32_t proposed, const mac_input *input) {
    if (!input) return proposed;
    event_loop *loop = sq->loop;
    const mac_lane_result *lr = input->lane_result;
    // Without a lane result the lane is -1, which cannot match the bulk announce lane below, and
    // the log shows zeros for the readings.
    const int32_t lane = lr ? lr->lane : -1;
    log_kv kv[7] = {log_kv_str("cs", input->sender_text),
                    log_kv_str("grid", input->sender_grid),
                    log_kv_str("ch", rx_lane_name(lane)),
                    log_kv_f3("snr_db", lr ? lr->snr_db : 0.0f),
                    log_kv_f3("conf", lr ? lr->confidence : 0.0f),
                    log_kv_f3("off_hz", lr ? lr->freq_offset_hz : 0.0f)};
    // Six of the seven slots are filled above; the last is used only when the operator flag is
    // known, so n must be passed on rather than the array size.
    size_t n = 6;
    if (input->operator_known) kv[n++] = log_kv_bool("operator", input->operator_flag != 0);
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_heard", kv, n);
    // An empty sender, or this station's own callsign, is logged above but must not count as a
    // peer having been heard.
    if (input->sender_text[0] && std::strcmp(input->sender_text, event_loop_callsign(loop)) != 0) {
        air_note_peer_frame(loop, input_time(input));
        // An announce on the bulk lane comes ahead of its opener: leave the air to it.
        if (lane == kLaneBulkAnn) sendq_yield(sq, 3000, "opener_in_progress", input->sender_text);
    }
    return proposed;
}

uint32_t do_schedule_geopoll_response(sendq *sq, const mac_input *input) {
    event_loop *loop = sq->loop;
    const uint64_t now = input_time(input);
    const uint32_t v = slot_draw_seed(event_loop_callsign(loop), event_loop_member_salt(loop), kGeopollTag);
    mac_reactive_beacon_schedule(air_reactive_beacon(loop), 1, now, v);
    // The schedule picks the time, so it is read back for the log. The comparison keeps the
    // unsigned difference from wrapping: due 900 at now 1000 is logged as 0.
    const uint64_t due = air_reactive_beacon(loop)->due_ms;
    const log_kv kv[] = {log_kv_u64("fires_in_ms", due > now ? due - now : 0)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "mac_geopoll_response_scheduled", kv, std::size(kv));
    return MAC_STATE_IDLE;
}
