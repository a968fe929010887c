/*
 * Decides block by block, from an audio level alone, whether an FM channel is busy, by comparing
 * the level with a slowly tracked quiet floor. fm_squelch_block first handles ungated and
 * unreadable blocks, then moves the floor and passes the block to quiet_block or loud_block;
 * publish turns their answer into the stored busy state and logs only its changes. Nothing is
 * reported busy until enough consecutive quiet samples have armed the detector. Two time limits,
 * counted in samples, stop a level that stays loud from claiming busy forever. An init function
 * must run first, and position is the sample count at the block's end.
 */
#include "daemon/receiver/fm_squelch.h"

#include <cmath>
#include <iterator>

#include "common/log.h"

namespace {

constexpr float k_margin_db = 20.0f;
constexpr double k_hold_bound_s = 30.0;
constexpr double k_floor_bound_s = 120.0;
// With the floor at -40 dB, a -60 dB block moves it by 0.05 * -20, to -41 dB.
constexpr float k_floor_fall = 0.05f;   // a quieter block pulls the floor down quickly
constexpr float k_floor_rise = 0.002f;  // a quiet block above the floor lifts it slowly
constexpr const char *k_open_text =
    "the radio's squelch seems open, or its volume was turned up a lot; set the squelch so the radio "
    "is quiet when nobody transmits";

void log_ended(const fm_squelch *s, uint64_t position, const char *why) {
    const log_kv kv[] = {log_kv_u64("at_sample", position), log_kv_u64("busy_samples", position - s->busy_start),
                         log_kv_str("why", why)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "fm_squelch_busy_ended", kv, std::size(kv));
}

// Keeps the four settings and the once-per-life warning mark; clears the rest.
void clear_state(fm_squelch *s) {
    fm_squelch keep{};
    keep.run_need = s->run_need;
    keep.margin_db = s->margin_db;
    keep.hold_bound = s->hold_bound;
    keep.floor_bound = s->floor_bound;
    keep.open_warned = s->open_warned;
    *s = keep;
}

void check_hold_bound(fm_squelch *s, uint64_t position) {
    // The subtraction is unsigned, so busy_start must not lie after position. hold_bounded then
    // blocks a new candidate until a full quiet run clears it.
    if (position - s->busy_start <= s->hold_bound) return;
    s->candidate = false;
    s->hold_bounded = true;
    const log_kv kv[] = {log_kv_u64("at_sample", position), log_kv_u64("bound_samples", s->hold_bound)};
    log_write_kv(LOG_WARN, LOG_CAT_PROTO_RX, "fm_squelch_hold_bound", kv, std::size(kv));
}

// The level never came back to the floor: stop claiming busy and re-seed the floor at this level.
void give_up(fm_squelch *s, uint64_t position, float level_db) {
    const bool was_armed = s->armed;
    const float old_floor = s->floor_db;
    s->armed = false;
    s->given_up = true;
    s->candidate = false;
    s->hold_until = 0;
    const log_kv kv[] = {log_kv_u64("at_sample", position), log_kv_str("why", "never_at_floor"),
                         log_kv_f3("old_floor_db", old_floor), log_kv_f3("new_floor_db", level_db),
                         log_kv_bool("was_armed", was_armed)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "fm_squelch_disarmed", kv, std::size(kv));
    // Restarting the clock and adopting the loud level lets later blocks near that level count as
    // quiet, so the detector can arm again there.
    s->last_floor_pos = position;
    s->floor_db = level_db;
    if (s->open_warned) return;
    // The old floor is kept because the new one can no longer tell when the level has really
    // dropped back.
    s->warn_floor_db = old_floor;
    s->open_warned = true;
    s->open = true;
    const log_kv w[] = {log_kv_u64("at_sample", position), log_kv_str("text", k_open_text)};
    log_write_kv(LOG_WARN, LOG_CAT_PROTO_RX, "fm_squelch_open_warning", w, std::size(w));
}

// Zero means no hold is set; the end position itself still counts as held.
bool held(const fm_squelch *s, uint64_t position) { return s->hold_until != 0 && position <= s->hold_until; }

bool quiet_block(fm_squelch *s, uint64_t position, uint64_t count, float level_db) {
    // The hold runs from the start of the first quiet block after a candidate. With position
    // 10000, count 480 and run_need 4800 it ends at 14320. Later quiet blocks don't extend it,
    // since candidate is cleared below.
    if (s->loud_run != 0 && s->candidate && !s->hold_bounded) s->hold_until = position - count + s->run_need;
    s->quiet_run += count;
    s->candidate = false;
    s->last_floor_pos = position;
    if (s->open && level_db < s->warn_floor_db + s->margin_db) s->open = false;
    // A shorter gap leaves loud_run standing, so speech broken by brief pauses still adds up to
    // one run.
    if (s->quiet_run >= s->run_need) {
        s->loud_run = 0;
        s->hold_bounded = false;
        if (!s->armed) {
            s->armed = true;
            const log_kv kv[] = {log_kv_u64("at_sample", position), log_kv_f3("floor_db", s->floor_db),
                                 log_kv_bool("after_open", s->given_up)};
            log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "fm_squelch_armed", kv, std::size(kv));
            s->given_up = false;
        }
    }
    return s->armed && held(s, position);
}

bool loud_block(fm_squelch *s, uint64_t position, uint64_t count, float level_db) {
    s->quiet_run = 0;
    s->loud_run += count;
    if (!s->armed) {
        // given_up allows one surrender per arming; without it a loud level would disarm again
        // after every floor_bound.
        if (s->given_up || position - s->last_floor_pos < s->floor_bound) return false;
        give_up(s, position, level_db);
        return false;
    }
    if (s->candidate) {
        check_hold_bound(s, position);
    } else if (!s->hold_bounded) {
        // The comparison is strict: with run_need 4800 and blocks of 480, the tenth loud block is
        // not enough and the eleventh makes the candidate.
        if (s->loud_run > s->run_need) {
            s->candidate = true;
            if (!s->busy) s->busy_start = position;
        } else if (s->busy) {
            // Busy is still held over a short gap, so loudness resumes it at once and busy_start
            // stays, keeping the hold bound counting from the original start.
            s->candidate = true;
        }
        if (s->candidate) check_hold_bound(s, position);
    }
    // Any quiet block restarts this clock. With the default bounds the hold limit of 30 s ends
    // busy well before this one disarms at 120 s.
    if (position - s->last_floor_pos >= s->floor_bound) {
        give_up(s, position, level_db);
        return false;
    }
    return held(s, position) || s->candidate;
}

bool publish(fm_squelch *s, uint64_t position, bool answer) {
    if (answer == s->busy) return answer;
    s->busy = answer;
    if (answer) {
        const log_kv kv[] = {log_kv_u64("at_sample", position)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "fm_squelch_busy_started", kv, std::size(kv));
    } else {
        // Disarming is tested first because give_up leaves hold_bounded as it was.
        log_ended(s, position, !s->armed ? "disarmed" : s->hold_bounded ? "hold_bound" : "clear");
    }
    return answer;
}

}  // namespace

void fm_squelch_init_with(fm_squelch *s, uint64_t run_need, float margin_db, uint64_t hold_bound,
                          uint64_t floor_bound) {
    if (!s) return;
    *s = fm_squelch{};
    s->run_need = run_need;
    s->margin_db = margin_db;
    s->hold_bound = hold_bound;
    s->floor_bound = floor_bound;
}

void fm_squelch_init(fm_squelch *s, uint64_t run_need, float sample_rate) {
    // Seconds become samples here: at 48000 Hz the hold bound is 1440000.
    fm_squelch_init_with(s, run_need, k_margin_db, uint64_t(std::llround(k_hold_bound_s * sample_rate)),
                         uint64_t(std::llround(k_floor_bound_s * sample_rate)));
}

bool fm_squelch_block(fm_squelch *s, uint64_t position, uint64_t count, float level_db, bool valid, bool gated) {
    if (!s || s->run_need == 0) return false;
    if (!gated) {
        // Logged before clearing, because log_ended reads busy_start.
        if (s->busy) log_ended(s, position, "profile");
        clear_state(s);
        return false;
    }
    if (!s->started) {
        s->started = true;
        s->last_floor_pos = position - count;
    }
    if (!valid) {
        // A block without a reading breaks both runs and any hold, but the floor and the armed
        // state survive it.
        s->last_floor_pos = position;
        s->candidate = false;
        s->hold_bounded = false;
        s->hold_until = 0;
        s->quiet_run = 0;
        s->loud_run = 0;
        if (s->busy) {
            s->busy = false;
            log_ended(s, position, "no_reading");
        }
        return false;
    }
    bool quiet = true;
    // The first reading becomes the floor and counts as quiet, whatever its level.
    if (!s->floor_seeded) {
        s->floor_db = level_db;
        s->floor_seeded = true;
    } else if (level_db < s->floor_db) {
        s->floor_db += k_floor_fall * (level_db - s->floor_db);
    } else if (level_db < s->floor_db + s->margin_db) {
        s->floor_db += k_floor_rise * (level_db - s->floor_db);
    } else {
        // Loud blocks leave the floor alone, so a transmission cannot lift it towards its own
        // level.
        quiet = false;
    }
    const bool answer = quiet ? quiet_block(s, position, count, level_db) : loud_block(s, position, count, level_db);
    return publish(s, position, answer);
}
