/*
 * Moves the radio by posting requests to the rig thread and then polling its snapshot, so a write
 * that returns null means the radio was seen in the wanted state, not merely asked for it. The
 * frequency and mode writers share one polling helper, and the USB switch and the put-back are
 * built from those writers. Failure text is kept in the caller's wwv_radio, so a returned pointer
 * holds good only until the next write on that struct. The other functions look at the snapshot
 * once without waiting, or format text.
 */
#include "daemon/calibration/wwv_radio.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/rig/freq_cal.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_settings.h"
#include "daemon/rig/rig_thread.h"

namespace {

// Inclusive on both sides: for 7,074,000 Hz, a reading from 7,073,990 to 7,074,010 counts as
// arrived.
constexpr uint64_t READ_BACK_HZ = 10;
constexpr int PUT_BACK_TRIES = 3;

rig_snapshot snapshot_of(rig_thread *rig) {
    rig_snapshot s{};
    rig_thread_snapshot(rig, &s);
    return s;
}

void set_note(wwv_radio *r, const char *text) { std::snprintf(r->note, sizeof r->note, "%s", text); }

// Polls the snapshot until done(snapshot) holds; the note follows the radio's CAT errors. The rig
// thread reads the radio on the real clock, so the wait is measured there too (the station's own
// time may follow the sound card's sample clock, which can run at another pace).
template <class Done>
const char *wait_for(wwv_radio *r, int32_t error_seq, Done done) {
    // Stands as the answer when the polls run out with no CAT error to quote.
    set_note(r, "The radio did not answer.");
    for (int i = 0; i < r->polls; i++) {
        platform_sleep_us(r->poll_ms * 1000);
        const rig_snapshot s = snapshot_of(r->rig);
        // Only a result newer than the caller's starting count is quoted, so an error left by an
        // earlier request is not blamed on this one. An error does not end the wait: a later poll
        // may still show the wanted state.
        if (s.result_count != error_seq && s.result_text[0]) set_note(r, s.result_text);
        if (done(s)) return nullptr;
    }
    return r->note;
}

}  // namespace

const char *wwv_radio_write_freq(wwv_radio *r, uint64_t hz) {
    // Taken before the post, so that both the read count and the error count start from before the
    // request.
    const rig_snapshot before = snapshot_of(r->rig);
    if (rig_thread_post_set_freq(r->rig, hz) != 0) {
        set_note(r, "The radio control is busy.");
        return r->note;
    }
    // The rig thread shows the asked frequency as soon as it has sent it: only a read of the
    // radio after that counts. One read may already be under way when the request is posted, so
    // two reads must have come since.
    const int32_t reads = before.freq_reads;
    return wait_for(r, before.result_count, [hz, reads](const rig_snapshot &s) {
        // The smaller value is subtracted from the larger because the type is unsigned: a radio 1
        // Hz low would otherwise give a huge difference.
        const uint64_t d = s.freq_hz > hz ? s.freq_hz - hz : hz - s.freq_hz;
        return s.freq_known && s.freq_reads - reads >= 2 && d <= READ_BACK_HZ;
    });
}

const char *wwv_radio_write_mode(wwv_radio *r, uint32_t mode) {
    const int32_t seq = snapshot_of(r->rig).result_count;
    if (rig_thread_post_set_mode(r->rig, mode, 0) != 0) {
        set_note(r, "The radio control is busy.");
        return r->note;
    }
    return wait_for(r, seq, [mode](const rig_snapshot &s) { return s.mode_known && s.mode == mode; });
}

const char *wwv_radio_tune_cat(wwv_radio *r, bool *mode_changed, wwv_away_record *away, wwv_away_save_fn save,
                               void *user) {
    platform_sleep_ms(r->pause_ms);
    const rig_snapshot s = snapshot_of(r->rig);
    // An unknown mode is left alone and counts as success, since there would be nothing to put
    // back afterwards.
    if (!s.mode_known || !wwv_plan_mode_needs_usb(rig_mode_name(s.mode))) return nullptr;
    if (!(rig_thread_caps(r->rig) & RIG_CAP_SET_MODE)) {
        set_note(r, "the radio is not in USB and this rig file cannot set the mode");
        return r->note;
    }
    // Saved before the radio is touched, so a daemon that stops between the two still finds
    // mode_set in its record. Later calls with the same record skip the save.
    if (away && !away->mode_set) {
        away->mode_set = 1;
        if (save) save(user, *away);
    }
    const char *fail = wwv_radio_write_mode(r, RIG_MODE_USB);
    if (!fail && mode_changed) *mode_changed = true;
    return fail;
}

const char *wwv_radio_put_back(wwv_radio *r, uint64_t back_hz, bool mode_changed, uint32_t back_mode) {
    const char *fail = nullptr;
    // With the default times a silent radio costs 8 s per attempt and 6 s between them, 36 s in
    // all. If the frequency reads back only at the last poll and the mode never does, an attempt
    // takes 16 s and the whole call about 60 s.
    for (int attempt = 1; attempt <= PUT_BACK_TRIES; attempt++) {
        if (attempt > 1) platform_sleep_ms(r->retry_ms);
        fail = wwv_radio_write_freq(r, back_hz);
        // The mode is written only once the frequency has read back; if the mode fails, the next
        // attempt sets both again.
        if (!fail && mode_changed && back_mode != 0) fail = wwv_radio_write_mode(r, back_mode);
        if (!fail) return nullptr;
        const log_kv kv[] = {log_kv_i32("try", attempt), log_kv_str("note", fail)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "wwv_check_restore_retry", kv, 2);
    }
    return fail;
}

bool wwv_radio_cat_ready(rig_thread *rig) {
    const uint32_t need = RIG_CAP_SET_FREQ | RIG_CAP_GET_FREQ;
    if ((rig_thread_caps(rig) & need) != need) return false;
    const rig_snapshot s = snapshot_of(rig);
    if (!s.freq_known || s.device_lost) return false;
    // A failed allocation is answered as not ready, so the caller simply waits.
    rig_settings_view *v = new (std::nothrow) rig_settings_view{};
    if (!v) return false;
    rig_thread_settings_view(rig, v);
    // Part-way: applying, restoring or reading the radio's settings.
    const char *state = rig_settings_state_name(v->settings_state);
    const bool busy = std::strcmp(state, "applying") == 0 || std::strcmp(state, "restoring") == 0 ||
                      std::strcmp(state, "reading") == 0;
    delete v;
    return !busy;
}

int wwv_radio_dial_now(rig_thread *rig, int32_t reads_seen, uint64_t back_hz) {
    const rig_snapshot s = snapshot_of(rig);
    const bool fresh =
        (rig_thread_caps(rig) & RIG_CAP_GET_FREQ) && s.freq_known && !s.device_lost && s.freq_reads != reads_seen;
    return wwv_plan_dial_is(fresh, s.freq_hz, back_hz);
}

void wwv_radio_khz_text(uint64_t hz, char *out, size_t size) {
    const unsigned long long v = hz;
    // The groups after the first are zero-padded: 10,000,050 Hz gives "10,000.050 kHz".
    if (v >= 1000000)
        std::snprintf(out, size, "%llu,%03llu.%03llu kHz", v / 1000000, v / 1000 % 1000, v % 1000);
    else
        std::snprintf(out, size, "%llu.%03llu kHz", v / 1000, v % 1000);
}

void wwv_radio_back_dial_text(rig_thread *rig, uint64_t back_hz, char *out, size_t size) {
    if (back_hz == 0) {
        std::snprintf(out, size, "your frequency");
        return;
    }
    // back_hz is a true frequency, while the operator tunes by the radio's display, so the
    // calibration in force now is applied before the text is built.
    freq_cal cal{};
    rig_thread_freq_cal(rig, &cal);
    const uint64_t dial = freq_cal_dial_for(&cal, back_hz);
    char dial_text[48], real_text[48];
    wwv_radio_khz_text(dial, dial_text, sizeof dial_text);
    if (dial == back_hz) {
        std::snprintf(out, size, "%s", dial_text);
        return;
    }
    wwv_radio_khz_text(back_hz, real_text, sizeof real_text);
    std::snprintf(out, size, "%s on the radio's own dial (%s with Zevra's frequency correction)", dial_text,
                  real_text);
}
