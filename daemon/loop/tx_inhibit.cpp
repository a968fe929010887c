/*
 * Moves the transmit inhibit between off, soft and hard, and spaces out what follows a release. A
 * press while the station is busy may only mark the inhibit soft; the tick then polls the busy
 * facts and makes it hard once they are all clear. Relay requests kept during a hold wait in a
 * small table, and the tick hands them back one at a time after the drawn listening time has
 * passed and the MAC is idle. The state sits in the event loop's record and is changed without a
 * lock, so these calls belong on the loop thread.
 */
#include "daemon/loop/tx_inhibit.h"

#include <cstring>
#include <ctime>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/loop/slot_draw.h"
#include "daemon/stationdb/stations.h"
#include "daemon/tx/mac_sm.h"

namespace {

constexpr int64_t k_heard_window_s = 1800;
constexpr uint32_t k_release_unit_ms = 450;
constexpr uint32_t k_release_guard_ms = 350;

// The transmitter operation is optional: without a transmitter or that callback nothing counts as
// pending.
bool tx_pending(event_loop *loop) {
    return loop->transmitter_h && loop->tx_ops.tx_pending && loop->tx_ops.tx_pending(loop->transmitter_h);
}

// A hard inhibit hides a soft one in the name.
const char *state_name(event_loop *loop) {
    return loop->inhibited ? "on" : loop->inhibit_soft ? "soft" : "off";
}

}  // namespace

uint32_t el_busy_facts(event_loop *loop) {
    const uint32_t state = event_loop_mac_state(loop);
    const tx_outstanding &out = loop->outstanding;
    const uint32_t pending = tx_pending(loop) ? 1 : 0;
    const uint32_t receiving = state == MAC_STATE_RX_TRANSMISSION ? 1 : 0;
    // The RTS answer logic sets the granted fact and the long sends the segmented-send flag once
    // they exist; until then neither is ever busy.
    const uint32_t granted = 0;
    // An active exchange counts only while it is not parked and is either awaiting a reply,
    // transmitting, or in ask state 3.
    const uint32_t exchange = out.active && !out.parked &&
                                      (state == MAC_STATE_WAIT_REPLY || state == MAC_STATE_TX_TRANSMISSION ||
                                       out.ask_state == 3)
                                  ? 1
                                  : 0;
    // Any nonzero byte means busy, so callers can test the whole word against 0. A pending send
    // together with an open exchange gives 0x01000001.
    return pending | receiving << 8 | granted << 16 | exchange << 24;
}

void el_inhibit_press(event_loop *loop, bool on, bool hard) {
    if (!loop) return;
    const uint64_t now = platform_time_ms();
    // An operator press during a hold of source 3 takes that hold over as the operator's. This
    // comes before the state is read, so the log line below shows the state after the takeover.
    if (on && loop->inhibited && loop->inhibit_source == 3) event_loop_set_tx_inhibit(loop, true, "operator");
    const char *from = state_name(loop);
    const uint32_t facts = el_busy_facts(loop);
    const bool busy = facts != 0;
    const char *to;
    bool cut = false;
    if (!on) {
        to = "off";
    } else if (loop->inhibited) {
        to = "on";
    } else if (hard) {
        to = "on";
        cut = busy;
    } else {
        // A soft press on an idle station goes straight to hard. When busy it becomes soft, and a
        // second soft press leaves it soft rather than making it hard.
        to = busy || loop->inhibit_soft ? "soft" : "on";
    }
    log_kv kv[] = {log_kv_bool("on", on),  log_kv_bool("hard", hard), log_kv_str("from", from),
                   log_kv_str("to", to),   log_kv_bool("busy", busy), log_kv_bool("cut", cut)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_inhibit_press", kv, std::size(kv));
    if (std::strcmp(to, "off") == 0) {
        event_loop_set_tx_inhibit(loop, false, "operator");
        return;
    }
    if (std::strcmp(to, "soft") == 0) {
        // A repeated soft press keeps the first press time, so the waited time logged later runs
        // from the first press, and the hook is not called again.
        if (loop->inhibit_soft) return;
        loop->inhibit_soft = true;
        loop->inhibit.soft_press_ms = now;
        // The inhibited flag is already raised in the soft phase, while loop->inhibited stays
        // false until the tick turns the hold hard; phase 1 tells the two apart.
        loop->tx_inhibited_flag.store(true);
        loop->tx_inhibit_phase.store(1);
        log_kv skv[] = {log_kv_bool("tx_pending", (facts & 0xff) != 0),
                        log_kv_bool("receiving", (facts >> 8 & 0xff) != 0),
                        log_kv_bool("granted", (facts >> 16 & 0xff) != 0),
                        log_kv_bool("exchange", (facts >> 24 & 0xff) != 0), log_kv_u64("waited_ms", 0)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_inhibit_soft", skv, std::size(skv));
        if (loop->inhibit_hook) loop->inhibit_hook(loop, loop->inhibit_hook_user);
        return;
    }
    // Cutting the burst on the air waits for the transmitter's cut operation.
    event_loop_set_tx_inhibit(loop, true, "operator");
}

void el_inhibit_tick(event_loop *loop, uint64_t now_ms) {
    if (!loop || loop->audio_gone.load() || loop->inhibited) return;
    el_inhibit_state &st = loop->inhibit;
    if (loop->inhibit_soft) {
        if (el_busy_facts(loop) != 0) return;
        // A tick time at or before the press gives 0 instead of wrapping round the unsigned
        // difference.
        const uint64_t waited = now_ms > st.soft_press_ms ? now_ms - st.soft_press_ms : 0;
        log_kv kv[] = {log_kv_bool("tx_pending", false), log_kv_bool("receiving", false),
                       log_kv_bool("granted", false),    log_kv_bool("exchange", false),
                       log_kv_u64("waited_ms", waited)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_inhibit_soft_done", kv, std::size(kv));
        event_loop_set_tx_inhibit(loop, true, "operator");
        return;
    }
    // Held requests wait for both the end of the listening time and an idle MAC.
    if (now_ms < st.release_ms || event_loop_mac_state(loop) != MAC_STATE_IDLE) return;
    for (el_inhibit_held_request &h : st.held) {
        if (h.crc16 == 0) continue;
        el_inhibit_held_request req = h;
        // The request is copied and its slot freed before the routing call, so the table and its
        // count already agree when that call runs. The return after it leaves the other requests
        // for later ticks.
        h = el_inhibit_held_request{};
        st.held_count.fetch_sub(1);
        log_kv kv[] = {log_kv_str("dest", req.dest), log_kv_hex("crc16", req.crc16)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "relay_request_inhibit_released", kv, std::size(kv));
        el_force_relay_route(loop, req.dest, req.crc16);
        return;
    }
}

bool el_inhibit_hold_relay_request(event_loop *loop, const char *dest, uint16_t crc16) {
    // A zero CRC marks a free slot, so such a request cannot be kept.
    if (!loop || !dest || crc16 == 0) return false;
    el_inhibit_state &st = loop->inhibit;
    el_inhibit_held_request *slot = nullptr;
    for (el_inhibit_held_request &h : st.held)
        if (h.crc16 != 0 && h.crc16 == crc16 && std::strncmp(h.dest, dest, sizeof h.dest - 1) == 0) slot = &h;
    // A request with the same CRC and destination reuses its slot, so a repeat neither takes a
    // second slot nor raises the count. Ten characters are compared, the most a slot stores.
    if (!slot) {
        for (el_inhibit_held_request &h : st.held) {
            if (h.crc16 == 0) {
                slot = &h;
                st.held_count.fetch_add(1);
                break;
            }
        }
    }
    if (!slot) return false;
    text_copy(slot->dest, sizeof slot->dest, dest, sizeof slot->dest - 1);
    slot->crc16 = crc16;
    log_kv kv[] = {log_kv_str("dest", slot->dest), log_kv_hex("crc16", crc16)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "relay_request_inhibit_held", kv, std::size(kv));
    return true;
}

void el_inhibit_hold_begins(event_loop *loop, uint64_t) {
    // Parking the outstanding exchange and disarming the released presence beacon come with the
    // exchange parking and the one-shot beacon.
    (void)loop;
}

void el_inhibit_hold_ends(event_loop *loop, uint64_t now_ms, int32_t) {
    if (!loop) return;
    // The release time is raised before quiet_release is cleared.
    const uint64_t release = el_release_listen(loop, now_ms);
    loop->quiet_release.store(false);
    // Zero when no start time was noted or it is not before now; a hold set at 5000 and ended at
    // 12000 logs 7000.
    const uint64_t held = loop->inhibit_set_ms && now_ms > loop->inhibit_set_ms ? now_ms - loop->inhibit_set_ms : 0;
    log_kv kv[] = {log_kv_u64("held_ms", held), log_kv_u64("queued", csq_depth(&loop->send_queue)),
                   log_kv_bool("exchange", loop->outstanding.active != 0), log_kv_bool("presence", false),
                   log_kv_u64("listen_ms", release - now_ms)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_inhibit_released", kv, std::size(kv));
}

uint64_t el_release_listen(event_loop *loop, uint64_t now_ms) {
    if (!loop) return now_ms;
    int heard = 0;
    if (loop->station_manager_h) {
        heard = station_manager_heard_here_count(loop->station_manager_h,
                                                 int64_t(std::time(nullptr)) - k_heard_window_s, nullptr);
    }
    // More stations heard in the last half hour widen the draw, between 4 and 12 slots: 3 heard
    // gives 4, 7 gives 7, 30 gives 12. Without a station manager the count is 0, hence 4.
    const uint32_t slots = heard < 5 ? 4 : uint32_t(heard < 12 ? heard : 12);
    const uint32_t draw = el_slot_draw(loop, uint32_t(now_ms), slot_tag("rels"), k_release_unit_ms, 0, slots,
                                       SLOT_DRAW_EVEN);
    const uint64_t release = now_ms + draw + k_release_guard_ms;
    // The stored time only moves later, so a short draw cannot cut an earlier, longer wait. The
    // returned value is this draw's own: now 10000 with a draw of 900 returns 11250 even if a
    // later time stands.
    if (release > loop->inhibit.release_ms) loop->inhibit.release_ms = release;
    return release;
}
