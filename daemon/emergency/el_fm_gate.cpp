/*
 * Holds an own emergency transmission back while the receiver is still busy. The caller polls
 * emerg_fm_emerg_gate_hold and keeps the fm_gate_hold between calls; a call that finds pending
 * detections or a decode in flight starts the hold, and later calls either keep it or end it.
 * Ending resets the struct, so the same gate can be used again for the next pass.
 */
#include "daemon/emergency/el_fm_gate.h"

#include <iterator>

#include "common/log.h"
#include "daemon/loop/event_loop.h"
#include "daemon/modem/fzevra_sc.h"
#include "daemon/receiver/receiver.h"
#include "daemon/tx/tx_fzevra.h"

uint32_t emerg_fm_emerg_gate_cap_ms() {
    // The slot length comes from the render parameters in use, so the cap follows the carriage
    // settings rather than being a fixed time.
    fzevra_render_params p{};
    return fzevra_carriage_dispatch_ms(6, tx_render_fzevra_params(&p)) + 500;
}

namespace {

void log_start(const char *who, uint32_t cap_ms) {
    const log_kv kv[] = {log_kv_str("who", who), log_kv_u32("cap_ms", cap_ms)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_fm_wait_started", kv, std::size(kv));
}

bool end_hold(fm_gate_hold *g, uint64_t now, const char *who, bool capped) {
    const log_kv kv[] = {log_kv_str("who", who), log_kv_bool("capped", capped),
                         log_kv_u64("held_ms", now >= g->started_ms ? now - g->started_ms : 0)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_fm_wait_end", kv, std::size(kv));
    *g = fm_gate_hold{};
    return false;
}

bool start_hold(fm_gate_hold *g, uint64_t now, const char *who, uint32_t cap_ms) {
    g->holding = 1;
    g->quiet_once = 0;
    g->started_ms = now;
    log_start(who, cap_ms);
    return true;
}

}  // namespace

bool emerg_fm_emerg_gate_hold(event_loop *loop, fm_gate_hold *g, uint64_t now, const char *who) {
    if (!g) return false;
    const uint32_t cap = emerg_fm_emerg_gate_cap_ms();
    receiver *rx = loop ? event_loop_get_receiver(loop) : nullptr;
    // The sync mark is taken only while no hold runs. Refreshing it during a hold would let each
    // new detection move the mark and stretch the wait.
    if (!g->holding) g->sync = rx ? receiver_data_pending_newest_sync(rx) : 0;
    const bool capped = g->holding && now >= g->started_ms + cap;
    // Detections up to the sync seen at the start still wait to be decoded.
    if (g->sync && rx && receiver_data_pending_upto(rx, g->sync)) {
        if (capped) return end_hold(g, now, who, true);
        if (g->holding) {
            g->quiet_once = 0;
            return true;
        }
        return start_hold(g, now, who, cap);
    }
    const bool busy = event_loop_rx_inflight(loop);
    if (g->holding) {
        if (capped) return end_hold(g, now, who, true);
        if (busy) {
            g->quiet_once = 0;
            return true;
        }
        // One quiet check is not enough: it may fall between two receptions. Two in a row are
        // needed, and any activity between them resets the count.
        if (!g->quiet_once) {
            g->quiet_once = 1;
            return true;
        }
        return end_hold(g, now, who, false);
    }
    if (busy) return start_hold(g, now, who, cap);
    return false;
}
