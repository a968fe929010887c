// What a poll of the rig thread reads besides the transmit state: the status turns (frequency,
// mode, power and the radio's sides, spread over four turns and giving way to keying), the split
// watch with its two-dials notice, the SWR meter or flag while keyed, and once per connection the
// data-mode check and the firmware text.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/text.h"
#include "daemon/rig/rig_serial.h"
#include "daemon/rig/rig_thread_internal.h"

namespace {

// Polls the rig in short turns so that keying never waits long: rt_status_turn takes a list of
// read kinds from rig_status_turn, runs them one by one through do_read, and parks what it could
// not finish in t->left for its next call. Rig calls run without t->mu; only the copying to and
// from t->snap happens under it. When the transmit side moves during a turn,
// rig_status_turn_side_moved extends the running list, and split_watch compares the sides once a
// list is finished. The SWR, mode and firmware reads stand apart from the turns and fill the same
// snapshot.
enum read_kind : int {
    READ_FREQ = 1,
    READ_MODE = 2,
    READ_POWER = 3,
    READ_TX_SIDE = 4,
    READ_DETAIL0 = 5,
    READ_DETAIL1 = 6,
    READ_SIDES = 7,
};

const char *side_letter(int side) { return side == 0 ? "a" : side == 1 ? "b" : ""; }

// Tells a running turn to stop between two reads, either because a key is already pending or
// because rt_keyup_expected foresees one within a poll period. The lock is released before that
// second question, and the limit it fills in is not used here.
bool turn_must_yield(rig_thread *t) {
    {
        platform_lock hold(t->mu);
        if (t->key_pending) return true;
    }
    uint64_t limit = 0;
    return rt_keyup_expected(t, rt_now(t), rt_poll_period(t), &limit);
}

// One read of a turn: whether the snapshot changed; *detail_moved when a side read brought a new
// detail value.
bool do_read(rig_thread *t, int kind, bool *detail_moved) {
    *detail_moved = false;
    rig_control *rig = t->rig;
    if (kind == READ_FREQ) {
        uint64_t dial = 0;
        if (rig_control_get_freq(rig, &dial) != 0) {
            if (rig_serial_wake_cut()) return false;  // cut short for a key: not a failure
            platform_lock hold(t->mu);
            // The run of failures stops at the maximum instead of wrapping to 0, which would look
            // like a success. A good read below resets it.
            if (t->snap.freq_fail_run < UINT32_MAX) t->snap.freq_fail_run++;
            return false;
        }
        freq_cal cal;
        {
            platform_lock hold(t->mu);
            cal = t->cal;
        }
        // A dial of 0 or a conversion to 0 leaves the snapshot as it was, and counts neither as a
        // read nor as a failure.
        const uint64_t real = dial ? freq_cal_real_of(&cal, dial) : 0;
        if (!real) return false;
        // Must come before the snapshot is updated: at this point freq_hz still holds the previous
        // frequency. It is also called without t->mu held.
        rt_retune_check_late(t, real);
        platform_lock hold(t->mu);
        const bool changed = !t->snap.freq_known || t->snap.freq_hz != real;
        t->snap.freq_hz = real;
        t->snap.freq_known = 1;
        t->snap.freq_reads++;
        t->snap.freq_fail_run = 0;
        return changed;
    }
    if (kind == READ_MODE) {
        uint32_t mode = 0;
        int pb = 0;
        if (rig_control_get_mode(rig, &mode, &pb) != 0 || mode == 0) return false;
        platform_lock hold(t->mu);
        const bool changed = !t->snap.mode_known || t->snap.mode != mode;
        t->snap.mode = mode;
        t->snap.mode_known = 1;
        return changed;
    }
    if (kind == READ_POWER) {
        double w = 0.0;
        if (rig_control_get_power(rig, &w) != 0) return false;
        platform_lock hold(t->mu);
        // Steps under 0.05 W are stored but not reported: 50.00 to 50.04 is no change, 50.00 to
        // 50.10 is one.
        const bool changed = !t->snap.power_known || std::fabs(t->snap.tx_power_w - w) >= 0.05;
        t->snap.tx_power_w = w;
        t->snap.power_known = 1;
        return changed;
    }
    if (kind == READ_TX_SIDE) {
        int side = -1;
        rig_control_tx_side_read(rig, &side);
    } else {
        // Kinds 5, 6 and 7 become detail numbers 0, 1 and 2, so the three enum values must stay
        // consecutive.
        rig_control_side_detail_read(rig, kind - READ_DETAIL0);
    }
    rig_sides sides{-1, -1, -1, 0, 0};
    rig_control_sides(rig, &sides);
    // side_changes is compared with the value seen last; -1 means there is none yet, so the first
    // read only sets the baseline. Any side read moves the baseline, but only a transmit side read
    // reports the move.
    if (sides.side_changes != t->last_detail) {
        *detail_moved = kind == READ_TX_SIDE && t->last_detail != -1;
        t->last_detail = sides.side_changes;
    }
    freq_cal cal;
    {
        platform_lock hold(t->mu);
        cal = t->cal;
    }
    const uint64_t rx_hz = sides.split_rx_dial_hz ? freq_cal_real_of(&cal, sides.split_rx_dial_hz) : 0;
    platform_lock hold(t->mu);
    rig_snapshot &s = t->snap;
    // A negative transmit side means not known and keeps the old one, while the receive side and
    // split are taken over even when they become unknown.
    const bool changed = (sides.tx_side >= 0 && s.tx_side != sides.tx_side) || s.rx_side != sides.rx_side ||
                         s.split != sides.split || s.split_rx_dial_hz != rx_hz;
    if (sides.tx_side >= 0) s.tx_side = sides.tx_side;
    s.rx_side = sides.rx_side;
    s.split = sides.split;
    s.split_rx_dial_hz = rx_hz;
    return changed;
}

void split_watch(rig_thread *t) {
    int split, rx, tx;
    uint64_t rx_hz, tx_hz;
    bool freq_known;
    {
        platform_lock hold(t->mu);
        split = t->snap.split;
        rx = t->snap.rx_side;
        tx = t->snap.tx_side;
        rx_hz = t->snap.split_rx_dial_hz;
        tx_hz = t->snap.freq_hz;
        freq_known = t->snap.freq_known;
    }
    // Example: split 1, rx 0, tx 1, receiving on 14074000 and transmitting on 14076000 gives true;
    // with equal frequencies, or either side unknown, it is false.
    const bool two = split == 1 && rx >= 0 && tx >= 0 && rx != tx && rx_hz && freq_known && rx_hz != tx_hz;
    // A frequency change alone does not log again; only split, the receive side or the two-dials
    // verdict does. The operator notice further down follows the verdict alone, so it goes out
    // once per transition.
    if (split == t->split_logged && rx == t->rx_logged && two == t->two_dials_out) return;
    const log_kv kv[] = {log_kv_str("split", split == 1 ? "on" : split == 0 ? "off" : "not_known"),
                         log_kv_str("rx_side", side_letter(rx)),
                         log_kv_str("tx_side", side_letter(tx)),
                         log_kv_u64("rx_hz", rx_hz),
                         log_kv_u64("tx_hz", freq_known ? tx_hz : 0),
                         log_kv_bool("two_dials", two)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_split", kv, std::size(kv));
    t->split_logged = split;
    t->rx_logged = rx;
    if (two == t->two_dials_out) return;
    t->two_dials_out = two;
    if (!two) {
        rt_notify(t, 1, "rig_split_two_dials_cleared", "The radio receives and transmits on the same side again.");
        return;
    }
    char text[400];
    std::snprintf(text, sizeof text,
                  "The radio is in split: it receives on its %s side (%.3f MHz) and transmits on its %s side (%.3f "
                  "MHz). Zevra works on the transmitting side and keeps transmitting there; it hears an answer only if "
                  "the radio's receive audio carries the %s side. To receive where you transmit, turn split off at "
                  "the radio.",
                  rx == 1 ? "B (sub)" : "A (main)", double(rx_hz) / 1e6, tx == 1 ? "B (sub)" : "A (main)",
                  double(tx_hz) / 1e6, tx == 1 ? "B" : "A");
    rt_notify(t, 1, "rig_split_two_dials", text);
}

}  // namespace

// Fills list with the reads of one turn that the capabilities allow and returns their number, 0
// when there are none. With all side capabilities turn 3 gives 4, 5, 6, 7, so list needs room for
// at least four.
int rig_status_turn(uint32_t caps, int turn, int *list) {
    int n = 0;
    const bool sides = caps & RIG_CAP_SIDES;
    switch (turn) {
    case 0:
        if (caps & RIG_CAP_GET_FREQ) list[n++] = READ_FREQ;
        break;
    case 1:
        if (sides) list[n++] = READ_TX_SIDE;
        if (caps & RIG_CAP_GET_MODE) list[n++] = READ_MODE;
        break;
    case 2:
        if ((caps & RIG_CAP_POWER) && (caps & RIG_CAP_POWER_WATTS)) list[n++] = READ_POWER;
        break;
    case 3:
        if (!sides) break;
        list[n++] = READ_TX_SIDE;
        if (caps & RIG_CAP_SIDE_VFO_READ) list[n++] = READ_DETAIL0;
        if (caps & RIG_CAP_SIDE_SPLIT_READ) list[n++] = READ_DETAIL1;
        list[n++] = READ_SIDES;
        break;
    default: break;
    }
    return n;
}

// Makes sure the reads that depend on the transmit side still follow after index, and returns the
// new count. Example with all capabilities and room for six: list 4, 2 at index 0 becomes 4, 5, 6,
// 7, 1, 2; the mode read was already ahead and is not doubled.
int rig_status_turn_side_moved(uint32_t caps, int *list, int count, int index) {
    static const struct {
        uint32_t cap;
        int read;
    } pairs[] = {{RIG_CAP_SIDE_VFO_READ, READ_DETAIL0}, {RIG_CAP_SIDE_SPLIT_READ, READ_DETAIL1},
                 {RIG_CAP_SIDES, READ_SIDES},          {RIG_CAP_GET_FREQ, READ_FREQ},
                 {RIG_CAP_GET_MODE, READ_MODE}};
    if (index < 0 || index >= count) return count;
    int ins = index + 1;
    for (const auto &p : pairs) {
        if (!(caps & p.cap)) continue;
        if ((p.read == READ_DETAIL0 || p.read == READ_DETAIL1) && list[index] != READ_TX_SIDE) continue;
        int found = -1;
        // Only the entries after index count. A frequency read earlier in the turn belongs to the
        // old side and is queued again.
        for (int j = index + 1; j < count && found < 0; j++)
            if (list[j] == p.read) found = j;
        if (found >= 0) {
            // Later inserts go behind the entry already present, which keeps the order of pairs.
            if (found + 1 > ins) ins = found + 1;
            continue;
        }
        if (count >= RIG_TURN_READS) continue;
        std::memmove(list + ins + 1, list + ins, sizeof(int) * size_t(count - ins));
        list[ins++] = p.read;
        count++;
    }
    return count;
}

bool rt_status_turn(rig_thread *t) {
    int list[RIG_TURN_READS];
    int n = 0;
    if (t->left_count > 0) {
        n = t->left_count;
        std::memcpy(list, t->left, sizeof(int) * size_t(n));
        t->left_count = 0;
    } else {
        // Skips turns that are empty for this rig. With only the frequency readable and turn_index
        // at 1, turns 1, 2 and 3 give nothing and the fourth try reaches turn 0.
        for (int tries = 0; tries < 4 && n == 0; tries++) {
            n = rig_status_turn(t->caps, t->turn_index, list);
            t->turn_index = (t->turn_index + 1) % 4;
        }
    }
    if (n == 0) return false;
    bool changed = false;
    for (int i = 0; i < n; i++) {
        // The first read is not held back by turn_must_yield, so repeated yielding cannot starve
        // the list; it still has to be armed. The unread rest, including entry i, is kept for the
        // next call.
        if ((i > 0 && turn_must_yield(t)) || !rt_poll_read_arm(t)) {
            t->left_count = n - i;
            std::memcpy(t->left, list + i, sizeof(int) * size_t(n - i));
            break;
        }
        bool detail_moved = false;
        changed |= do_read(t, list[i], &detail_moved);
        if (rt_poll_read_disarm()) {
            // A key intent cut the read short: it is made again at the next turn.
            t->left_count = n - i;
            std::memcpy(t->left, list + i, sizeof(int) * size_t(n - i));
            break;
        }
        const int side = rig_control_tx_side(t->rig);
        bool moved = false;
        if (side >= 0) {
            platform_lock hold(t->mu);
            if (side != t->snap.tx_side) {
                t->snap.tx_side = side;
                moved = true;
            }
        }
        if (moved) changed = true;
        // n grows inside the loop, so the added reads run in this same turn or are parked with the
        // rest.
        if (moved || detail_moved) n = rig_status_turn_side_moved(t->caps, list, n, i);
    }
    if ((t->caps & RIG_CAP_SIDES) && t->left_count == 0) split_watch(t);
    if (changed) rt_status_changed(t);
    return true;
}

// Drops parked reads and split state when the radio changes. The value -2 differs from the -1, 0
// and 1 used for sides and split, so the next split_watch logs afresh.
void rt_split_forget(rig_thread *t) {
    t->left_count = 0;
    t->split_logged = t->rx_logged = -2;
    if (!t->two_dials_out) return;
    t->two_dials_out = false;
    rt_notify(t, 1, "rig_split_two_dials_cleared", "Another radio is in use.");
}

bool rt_swr_read(rig_thread *t) {
    const bool has_meter = t->caps & RIG_CAP_SWR, has_flag = t->caps & RIG_CAP_SWR_FLAG;
    // With both sources the calls alternate, meter on even counts and flag on odd ones. The count
    // advances even if the read then fails, so the next call tries the other source.
    const bool meter = has_meter && (!has_flag || t->swr_count++ % 2 == 0);
    double v = 0.0;
    if (rig_control_read_meter(t->rig, meter ? 2 : 3, &v) != 0) return false;
    const uint64_t now = rt_now(t);
    bool changed;
    {
        platform_lock hold(t->mu);
        rig_snapshot &s = t->snap;
        if (meter) {
            changed = !s.swr_known || std::fabs(s.swr_ratio - v) >= 0.05;
            s.swr_known = 1;
            s.swr_ratio = v;
            s.swr_at_ms = now;
        } else {
            const uint8_t flag = v != 0.0;
            changed = !s.swr_flag_known || s.swr_flag != flag;
            s.swr_flag_known = 1;
            s.swr_flag = flag;
        }
    }
    if (changed) rt_status_changed(t);
    return true;
}

void rt_mode_check(rig_thread *t) {
    if (!t->mode_check_wanted) return;
    // Cleared before the transmit test: a call during transmission uses up the request without
    // reading anything.
    t->mode_check_wanted = false;
    if (rt_busy_transmitting(t)) return;
    const uint32_t want = uint32_t(rig_control_data_mode(t->rig));
    uint32_t mode = 0;
    int pb = 0;
    const char *source = "", *action = "none";
    if (rig_control_get_mode(t->rig, &mode, &pb) != 0) {
        mode = 0;
        action = "none (mode not read)";
    } else {
        if (mode && mode == want) {
            // A result of 0 means the mode reads as the data mode but its source is another one.
            // It is then treated as plain sideband, so a wanted RIG_MODE_DATA_LSB becomes
            // RIG_MODE_LSB, differs from want and is logged as proposed.
            if (rig_control_mode_source_check(t->rig) == 0) {
                source = "other";
                mode = want == RIG_MODE_DATA_LSB ? RIG_MODE_LSB : RIG_MODE_USB;
            } else {
                source = "data";
            }
        }
        if (mode) {
            {
                platform_lock hold(t->mu);
                t->snap.mode = mode;
                t->snap.mode_known = 1;
            }
            const bool wanted = (t->caps & RIG_CAP_SET_MODE) && (t->caps & RIG_CAP_GET_MODE) && want;
            if (wanted && mode != want) action = "proposed (written only with the operator's answer)";
        }
    }
    // Also called with mode 0 when the read failed.
    rt_settings_mode_checked(t, mode);
    const log_kv kv[] = {log_kv_str("read", mode ? rig_mode_name(mode) : "no answer"), log_kv_str("want", rig_mode_name(want)),
                         log_kv_str("source", source), log_kv_str("action", action)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_mode_check", kv, std::size(kv));
    if (mode) rt_status_changed(t);
}

void rt_firmware_read(rig_thread *t) {
    if (!t->firmware_read_wanted) return;
    t->firmware_read_wanted = false;
    char text[48] = "";
    // An empty answer counts as not read.
    const bool read = rig_control_firmware_read(t->rig, text, sizeof text) == 0 && text[0];
    if (!read) text[0] = '\0';
    {
        platform_lock hold(t->mu);
        // 2 stands for a text that was read, 1 for an attempt that brought none.
        t->snap.firmware_state = read ? 2 : 1;
        text_copy(t->snap.firmware_text, sizeof t->snap.firmware_text, text);
    }
    const log_kv kv[] = {log_kv_str("rig", rig_control_rig_file(t->rig)), log_kv_bool("read", read),
                         log_kv_str("firmware", text)};
    log_write_kv(read ? LOG_INFO : LOG_WARN, LOG_CAT_GENERAL, "rig_firmware_read", kv, std::size(kv));
    rt_status_changed(t);
}
