// Running a planned CAT profile: one step per pass, each exchange recorded in the step's trace and
// judged, the listening step spread over twelve passes, and the key tests that wait for the
// station to key the radio and judge the keyed-state reads the key service recorded.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <strings.h>

#include "common/env_settings.h"
#include "common/log.h"
#include "common/text.h"
#include "daemon/rig/omnirig_codec.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_omnirig.h"
#include "daemon/rig/rig_profile.h"
#include "daemon/rig/rig_profile_internal.h"
#include "daemon/rig/rig_settings.h"

namespace {

// The length of one listening pass. The whole listening time is cut into slices of this size, so
// the rig thread gets control back between them.
constexpr int LISTEN_PASS_MS = 100;
// The limit for one key test, counted from the moment it asks for a key. It covers both the key-up
// and the unkey record, not only the first.
constexpr int KEY_WAIT_MS = 60000;

// Ends the step's trace: its time in ms and whether anything was sent.
void trace_done(rig_profile_step *s) {
    // The time is taken while the trace is still open, and the division drops the fraction: 12999
    // microseconds become 12 ms.
    s->ms = uint32_t(rig_trace_now_us() / 1000);
    rig_trace_end();
    // Both limits are needed because only RIG_TRACE_ENTRIES entries can be indexed, whatever count
    // says. The flag is only ever set here, so a step that resumes its trace keeps an earlier
    // true.
    for (int i = 0; i < s->trace.count && i < RIG_TRACE_ENTRIES; i++)
        if (s->trace.entries[i].kind == RIG_TRACE_SENT) s->exchanged = true;
}

// Brackets one exchange with the step's own trace.
struct exchange {
    // Null once the trace has been ended. That makes finish() harmless when the destructor calls
    // it again after an explicit call.
    rig_profile_step *s;
    explicit exchange(rig_profile_step *step) : s(step) { rig_trace_begin(&s->trace); }
    ~exchange() { finish(); }
    // The step functions call this before they judge, because the verdict is drawn from the step's
    // trace and that should be complete by then. The destructor covers a scope left without the
    // call.
    void finish() {
        if (s) trace_done(s);
        s = nullptr;
    }
};

// The path for an exchange that gave no usable value: the trace, not the caller, decides the
// verdict, and the caller supplies only the result words. Call it after the exchange was finished.
void judged(rig_profile_step *s, const char *result) {
    s->verdict = rig_profile_judge(false, &s->trace);
    text_copy(s->result, sizeof s->result, result);
}

// Only whether something arrived matters, so four bytes of room are enough for an answer of any
// length.
bool received_any(const rig_trace_record &t) {
    uint8_t b[4];
    return rig_trace_join(&t, RIG_TRACE_RECEIVED, b, int(sizeof b)) > 0;
}

// The check returns the number of the matching label counted from 1, so 2 selects id_labels[1].
// Zero means that an answer came but fitted no label. Everything else, also a number above
// id_count, is judged from the trace.
void run_identity(rig_profile *p, rig_profile_step *s, rig_control *rig) {
    exchange x(s);
    const int n = rig_control_id_check(rig);
    x.finish();
    if (n >= 1 && n <= p->spec.id_count) {
        s->verdict = RIG_VERDICT_OK;
        text_copy(s->result, sizeof s->result, p->spec.id_labels[n - 1]);
    } else if (n == 0) {
        s->verdict = RIG_VERDICT_MISMATCH;
        profile_fill(s->note, "the radio answered, but not as %s", "any model the file names");
        text_copy(s->result, sizeof s->result, "another answer");
    } else {
        judged(s, "no answer");
    }
}

// Three outcomes: 1 is the model the file's radio settings are meant for, 0 is an answer from
// another model, and anything else is judged from the trace as no answer.
void run_model_check(rig_profile *p, rig_profile_step *s, rig_control *rig) {
    exchange x(s);
    const int r = rig_control_settings_model_check(rig);
    x.finish();
    if (r == 1) {
        s->verdict = RIG_VERDICT_OK;
        text_copy(s->result, sizeof s->result, p->spec.settings_if_label);
    } else if (r == 0) {
        s->verdict = RIG_VERDICT_MISMATCH;
        profile_fill(s->note, "another model: Zevra proposes none of the file's radio settings for it (they are for %s)",
             p->spec.settings_if_label);
        text_copy(s->result, sizeof s->result, "another answer");
    } else {
        judged(s, "no answer");
    }
}

// A flag with no length never matches, and one longer than the answer is refused before the mask
// compare, so a short answer cannot be read past its end.
bool flag_matches(const uint8_t *mask, const uint8_t *value, int32_t len, const uint8_t *a, size_t n) {
    return len >= 1 && size_t(len) <= n && omni_mask_match(mask, value, len, a, n);
}

// Shows everything the file can draw from one status answer: its values, then the keyed state and
// the mode if this status carries them. The verdict rests only on the Validate pattern and the
// length; a value that does not decode is shown as such and changes no verdict.
void run_status_read(rig_profile *p, rig_profile_step *s, rig_control *rig) {
    const omni_status &st = p->spec.status[s->index];
    char answer[128];
    exchange x(s);
    const int n = rig_control_status_query(rig, s->index, answer, sizeof answer);
    x.finish();
    if (n < 1) {
        judged(s, "no answer");
        return;
    }
    const auto *a = reinterpret_cast<const uint8_t *>(answer);
    const size_t len = size_t(n);
    // A validate_len or reply_len of zero or less means the file sets no such rule, and that check
    // passes. With a validate_len of 8, an answer of 6 bytes fails on length before the mask is
    // compared.
    const bool valid = st.validate_len <= 0 ||
                       (len >= size_t(st.validate_len) &&
                        omni_mask_match(st.validate_mask, st.validate_value, st.validate_len, a, len));
    const bool length_ok = st.reply_len <= 0 || len == size_t(st.reply_len);
    s->verdict = valid && length_ok ? RIG_VERDICT_OK : rig_profile_judge(false, &s->trace);

    char result[240] = "";
    // The parts are joined in one buffer, and the comma is added only when something already
    // stands there. The compare of the first six letters, without regard to case, lets every
    // target beginning with pmFreq be shown as a frequency; other values are printed as plain
    // numbers.
    for (int i = 0; i < st.value_count && i < OMNI_STATUS_VALUES; i++) {
        const char *target = st.value_targets[i][0] ? st.value_targets[i] : "value";
        double v = 0;
        char shown[48];
        if (omni_value_decode(&st.values[i], a, len, &v) != 0) text_copy(shown, sizeof shown, "(not decoded)");
        else if (strncasecmp(target, "pmFreq", 6) == 0) rig_profile_hz_words(v, shown, sizeof shown);
        else snprintf(shown, sizeof shown, "%g", v);
        profile_append(result, sizeof result, "%s%s %s", result[0] ? ", " : "", target, shown);
    }
    if (p->spec.ptt_status == s->index) {
        const bool m = flag_matches(st.tx_flag_mask, st.tx_flag_value, st.tx_flag_len, a, len);
        // The file's flag may describe either state. When it describes transmitting, a match means
        // transmitting; when it describes receiving, a match means receiving and any answer that
        // does not match counts as transmitting.
        const bool tx = st.tx_flag_is_tx ? m : !m;
        profile_append(result, sizeof result, "%skeyed state %s", result[0] ? ", " : "", tx ? "transmitting" : "receiving");
    }
    if (p->spec.mode_status == s->index) {
        const char *mode = "(no flag matches)";
        // The first matching flag wins, so the order of the file's flags matters. Entries with
        // mode 0 are passed over, since they name no mode.
        for (int i = 0; i < p->spec.mode_flag_count && i < OMNI_MODE_FLAGS; i++) {
            const omni_flag &f = p->spec.mode_flags[i];
            if (f.mode != 0 && flag_matches(f.mask, f.value, f.len, a, len)) {
                mode = rig_mode_name(uint32_t(f.mode));
                break;
            }
        }
        profile_append(result, sizeof result, "%smode %s", result[0] ? ", " : "", mode);
    }
    if (!result[0]) snprintf(result, sizeof result, "answered, %d bytes (its flags are none Zevra reads)", n);
    text_copy(s->result, sizeof s->result, result);
    // The note explains a failure only. A wrong length is named before a failed pattern, as a
    // short answer usually fails both.
    if (s->verdict == RIG_VERDICT_OK) return;
    if (st.reply_len > 0 && len != size_t(st.reply_len))
        profile_fill(s->note, "%d bytes came, the file expects %d", n, st.reply_len);
    else if (st.validate_len > 0)
        profile_fill(s->note, "the answer does not match the file's Validate pattern");
}

// A frequency of 0 counts as not read even when the call succeeds. The side note is added whatever
// the verdict, but only if the file has sides and a status that tells which VFO pair is in use.
void run_frequency(rig_profile *p, rig_profile_step *s, rig_control *rig) {
    uint64_t hz = 0;
    exchange x(s);
    const int r = rig_control_get_freq(rig, &hz);
    x.finish();
    if (r == 0 && hz != 0) {
        s->verdict = RIG_VERDICT_OK;
        rig_profile_hz_words(double(hz), s->result, sizeof s->result);
    } else {
        judged(s, "not read");
    }
    if (!(p->spec.has_sides && p->spec.vfo_pair_status >= 0)) return;
    switch (rig_control_tx_side(rig)) {
    case 0: profile_fill(s->note, "the radio says its A side (main) transmits"); break;
    case 1: profile_fill(s->note, "the radio says its B side (sub) transmits: this is the B side's dial"); break;
    default: profile_fill(s->note, "the radio did not say which side transmits"); break;
    }
}

// The B dial is decoded straight from the raw answer of the status given by the step's index. It
// must decode and be above zero, or the step is judged from the trace as not read.
void run_vfo_b(rig_profile *p, rig_profile_step *s, rig_control *rig) {
    char answer[128];
    exchange x(s);
    const int n = rig_control_status_query(rig, s->index, answer, sizeof answer);
    x.finish();
    double v = 0;
    if (n > 0 &&
        omni_value_decode(&p->spec.status[s->index].freq_b_value, reinterpret_cast<const uint8_t *>(answer),
                          size_t(n), &v) == 0 &&
        v > 0) {
        s->verdict = RIG_VERDICT_OK;
        rig_profile_hz_words(v, s->result, sizeof s->result);
    } else {
        judged(s, "not read");
    }
}

// Success with mode 0 means the radio answered but no flag of the file fitted, which is a mismatch
// and not a missing answer.
void run_mode_read(rig_profile *p, rig_profile_step *s, rig_control *rig) {
    uint32_t mode = 0;
    int passband = 0;
    exchange x(s);
    const int r = rig_control_get_mode(rig, &mode, &passband);
    x.finish();
    if (r != 0) {
        judged(s, "no answer");
    } else if (mode != 0) {
        s->verdict = RIG_VERDICT_OK;
        text_copy(s->result, sizeof s->result, rig_mode_name(mode));
        // Kept for the setting steps, which pass it on when they turn a value into words. A failed
        // mode read leaves the earlier value in place.
        p->current_mode = int32_t(mode);
    } else {
        s->verdict = RIG_VERDICT_MISMATCH;
        profile_fill(s->result, "(no flag of the file matches)");
        profile_fill(s->note, "the radio is in a mode the file does not name, or the flags are wrong for this radio");
    }
}

// The service pass holds the profile back while the station has the radio keyed, so a transmitting
// answer here contradicts what the daemon knows and is a mismatch.
void run_keyed_state(rig_profile_step *s, rig_control *rig) {
    bool on = false;
    exchange x(s);
    const int r = rig_control_get_ptt(rig, &on);
    x.finish();
    if (r != 0) {
        judged(s, "no answer");
    } else if (!on) {
        s->verdict = RIG_VERDICT_OK;
        profile_fill(s->result, "receiving");
    } else {
        s->verdict = RIG_VERDICT_MISMATCH;
        profile_fill(s->result, "transmitting");
        profile_fill(s->note, "reads transmitting while Zevra has not keyed it: a stuck key, or the file's flag is wrong "
                      "for this radio");
    }
}

// The verdict comes from the power read alone. The second part only adds a note on which of the
// file's power lines would be used, and the verdict stays as it was.
void run_power_read(rig_profile *p, rig_profile_step *s, rig_control *rig) {
    double w = 0;
    exchange x(s);
    const int r = rig_control_get_power(rig, &w);
    x.finish();
    if (r != 0) {
        judged(s, "not read");
    } else {
        s->verdict = RIG_VERDICT_OK;
        profile_fill(s->result, "%g%s", w, p->spec.power_in_watts ? " W" : " (the radio's own scale)");
    }
    // Only power lines with a shape depend on the radio's answer. If neither the set lines nor the
    // lowest-power lines have one, there is nothing to pick and the step ends here.
    bool shaped = false;
    for (int i = 0; i < p->spec.power_set_count; i++) shaped |= p->spec.power_sets[i].shape.len > 0;
    for (int i = 0; i < p->spec.power_min_count; i++) shaped |= p->spec.power_mins[i].shape.len > 0;
    if (!shaped) return;
    char answer[48] = "";
    rig_control_power_answer(rig, answer, sizeof answer);
    double lowest = 0;
    // Without an answer pick stays 0, so the empty answer has to be tested first or it would be
    // reported as a successful choice. A pick of -2 means that no line fits; other non-zero
    // results leave no note.
    const int pick = answer[0] ? rig_control_power_min_value(rig, &lowest) : 0;
    if (!answer[0]) profile_fill(s->note, "no answer to pick the power lines by: Zevra writes no power");
    else if (pick == -2)
        profile_fill(s->note, "the answer %s fits none of the file's power lines: Zevra cannot set this radio's power",
             answer);
    else if (pick == 0) profile_fill(s->note, "the answer %s picks the power lines whose lowest power reads %g", answer, lowest);
}

void run_meter(rig_profile_step *s, rig_control *rig) {
    double v = 0;
    exchange x(s);
    const int r = rig_control_read_meter(rig, s->index, &v);
    x.finish();
    if (r != 0) {
        judged(s, "not read");
        return;
    }
    s->verdict = RIG_VERDICT_OK;
    // The index decides how the number reads: 2 is shown as it is, 3 is a yes or no, and the
    // others are fractions of full scale, so 0.455 becomes "45.5 % of full scale".
    if (s->index == 2) profile_fill(s->result, "%.2f", v);
    else if (s->index == 3) profile_fill(s->result, "%s", v != 0 ? "HI-SWR set" : "not high");
    else profile_fill(s->result, "%.1f %% of full scale", v * 100);
    profile_fill(s->note, "read while receiving (the meters move only while the radio transmits; the profile does not "
                  "key for them)");
}

// Shared by the setup items and the radio settings. Number is the position in the joined list that
// rig_control_read_setting takes, and decl must be the entry for that same number, or the value is
// compared with another setting's.
void run_setting(rig_profile *p, rig_profile_step *s, rig_control *rig, int number, const omni_setting &decl) {
    double v = 0;
    exchange x(s);
    const int r = rig_control_read_setting(rig, number, &v);
    x.finish();
    if (r != 0) {
        s->verdict = rig_profile_judge(false, &s->trace);
        text_copy(s->result, sizeof s->result,
                  received_any(s->trace) ? "an answer Zevra cannot read as this setting" : "no answer");
        if (s->verdict == RIG_VERDICT_MISMATCH)
            profile_fill(s->note, "the value is not where the file says, or does not write back through the set template "
                          "unchanged");
        return;
    }
    // Any readable value is OK. Whether it equals the file's own value is told in the note only,
    // since a radio set differently is no fault of the rig file.
    s->verdict = RIG_VERDICT_OK;
    omni_setting_decl d;
    omni_setting_decl_of(decl, &d);
    char read_text[64], own_text[64];
    rig_value_text(&d, v, uint32_t(p->current_mode), read_text, sizeof read_text);
    rig_value_text(&d, decl.value, uint32_t(p->current_mode), own_text, sizeof own_text);
    // Both texts are made with the same declaration and mode, so they can be compared directly.
    // The raw numbers stand beside them, and differences below 0.000001 count as equal, which
    // absorbs rounding from the decoding.
    profile_fill(s->result, "%s (%g)", read_text, v);
    profile_fill(s->note, "%s: Zevra's value %s (%g)", std::fabs(v - decl.value) < 0.000001 ? "already set" : "differs",
         own_text, decl.value);
}

// Runs once per pass and leaves the verdict pending until the listening time is used up, which
// makes rig_profile_tick come back to the same step. The first pass opens the trace and empties
// the byte store; later ones resume the trace, so all passes end up in one record.
void run_unasked(rig_profile *p, rig_profile_step *s, rig_control *rig) {
    if (p->listen_passes == 0) {
        rig_trace_begin(&s->trace);
        p->unasked_count = 0;
    } else {
        rig_trace_resume(&s->trace);
    }
    uint8_t got[64];
    const int n = rig_control_listen(rig, LISTEN_PASS_MS, got, sizeof got);
    // Bytes beyond the store are dropped, so the count in the result stops at RIG_PROFILE_UNASKED.
    for (int i = 0; i < n && p->unasked_count < RIG_PROFILE_UNASKED; i++) p->unasked[p->unasked_count++] = got[i];
    trace_done(s);
    if (n < 0) {
        s->verdict = RIG_VERDICT_NOT_SUPPORTED;
        profile_fill(s->note, "no serial port");
        return;
    }
    // With a listening time of 1200 ms the twelfth pass is the one that goes on to the verdict.
    // The count is raised before the compare, so at least one pass is always made.
    if (++p->listen_passes < rig_profile_listen_ms() / LISTEN_PASS_MS) return;
    s->ms = uint32_t(rig_profile_listen_ms());
    if (p->unasked_count > 0) {
        s->verdict = RIG_VERDICT_MISMATCH;
        profile_fill(s->result, "%d byte%s", p->unasked_count, profile_plural(p->unasked_count));
        profile_fill(s->note, "the radio sends updates unasked (auto information or CI-V transceive on?): Zevra can take "
                      "them for the answer to its next read");
    } else {
        s->verdict = RIG_VERDICT_OK;
        profile_fill(s->result, "nothing");
    }
}

// The first kept read that answered with the wanted state, its number from 1; -1 when none.
int first_read(const rig_profile_key_record &r, bool transmitting, int *number) {
    // The number of reads may exceed what the record keeps, because later reads are counted but
    // not stored; hence the second limit.
    for (int i = 0; i < r.reads && i < RIG_PROFILE_KEY_READS; i++)
        if (r.answered[i] && r.transmitting[i] == transmitting) {
            *number = i + 1;
            return r.at_ms[i];
        }
    return -1;
}

// Needs both records of the test, the key-up and the unkey. The result text gives the measured
// times, while the verdict follows what the key service reported: command sent, and state as
// asked.
void judge_key_test(rig_profile *p, rig_profile_step *s) {
    const rig_profile_key_record &up = p->key_records[s->index][0];
    const rig_profile_key_record &down = p->key_records[s->index][1];
    int up_n = 0, down_n = 0;
    const int up_ms = first_read(up, true, &up_n);
    const int down_ms = first_read(down, false, &down_n);
    // Stays -1 when no kept read showed transmitting; run_txflag_timing takes a negative time as
    // not measured.
    p->txflag_ms[s->index] = up_ms;
    if (up_ms >= 0)
        profile_fill(s->result, "transmitting read %d ms after the key command (read %d of %d)", up_ms, up_n, up.reads);
    else
        profile_fill(s->result, "never read transmitting (%d read%s in %u ms)", up.reads, profile_plural(up.reads), up.confirm_ms);
    if (down_ms >= 0) profile_append(s->result, sizeof s->result, "; receiving read %d ms after the unkey", down_ms);
    else profile_append(s->result, sizeof s->result, "; never read receiving after the unkey");

    // Mismatch is the starting point, and only one path turns it into OK: both commands sent and
    // both states confirmed. The tests run from the earliest failure to the latest, so the note
    // names the first thing that went wrong.
    s->verdict = RIG_VERDICT_MISMATCH;
    if (!up.command_sent) {
        profile_fill(s->note, "the %s command could not be sent", "key");
    } else if (!up.as_asked) {
        // A key-up can be refused and still have a time, when a read made after the settle limit
        // showed transmitting. The note then says that those later reads belong to the profile.
        if (down.command_sent)
            profile_fill(s->note, "Zevra calls this key-up refused: the radio did not read transmitting within %d ms%s",
                 RIG_PROFILE_KEYUP_SETTLE_MS, up_ms != -1 ? " (the later reads were made for this profile only)" : "");
        else
            profile_fill(s->note, "the %s command could not be sent", "unkey");
    } else if (!down.command_sent) {
        profile_fill(s->note, "the %s command could not be sent", "unkey");
    } else if (down.as_asked) {
        s->verdict = RIG_VERDICT_OK;
    } else {
        profile_fill(s->note, "the radio still read transmitting after the unkey");
    }
}

// Every end of a key test that was asked for passes here. Setting the state back to running is
// what lets the next key test step make its own request.
void key_test_done(rig_profile *p, rig_profile_step *s) {
    p->key_test_wanted = false;
    p->profile_state = RIG_PROFILE_RUNNING;
    const log_kv kv[] = {log_kv_i32("test", s->index + 1), log_kv_str("verdict", rig_profile_verdict_name(s->verdict)),
                         log_kv_i32("txflag_ms", p->txflag_ms[s->index & 1])};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_cat_profile_key_done", kv, std::size(kv));
}

// Works in two stages told apart by the profile's state. While running, it either settles the step
// at once or asks for a key and leaves the verdict pending. While waiting, each pass checks for a
// refusal, the time limit or a complete pair of records.
void run_key_test(rig_profile *p, rig_profile_step *s, rig_control *rig, int64_t now_ms) {
    if (p->profile_state == RIG_PROFILE_RUNNING) {
        if (!p->key_test) {
            s->verdict = RIG_VERDICT_SKIPPED;
            profile_fill(s->note, "skipped by the operator (the key test box was not ticked)");
        } else if (rig_control_key_tier(rig) == 0) {
            s->verdict = RIG_VERDICT_NOT_SUPPORTED;
            profile_fill(s->note, "nothing keys this radio (no CAT keying, no keying line)");
        } else if (!rig_control_has_ptt_read(rig)) {
            s->verdict = RIG_VERDICT_NOT_SUPPORTED;
            profile_fill(s->note, "the file reads no keyed state, so the transmit flag cannot be timed: not keyed");
        } else {
            // Everything from an earlier request is cleared before the state changes. A refusal
            // left over from test 1 would otherwise end test 2 on its next pass, and old records
            // would count as seen.
            memset(p->key_records[s->index], 0, sizeof p->key_records[s->index]);
            p->key_refusal[0] = '\0';
            p->key_phase = 0;
            // The count is part of the view's change signature, so a new request is published.
            p->key_asks++;
            p->key_asked_at_ms = now_ms;
            p->key_test_wanted = true;
            p->profile_state = RIG_PROFILE_WAITING_FOR_KEY;
            const log_kv kv[] = {log_kv_i32("test", s->index + 1)};
            log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_cat_profile_key_wanted", kv, std::size(kv));
        }
        return;
    }
    if (p->key_refusal[0]) {
        s->verdict = RIG_VERDICT_SKIPPED;
        profile_fill(s->note, "the station would not key: %s", p->key_refusal);
    } else if (p->key_phase < 2) {
        // Phase 2 means that both records are in. Until then the step waits: asked at 5000, it
        // still waits at 64999 and times out at 65000.
        if (now_ms - p->key_asked_at_ms < KEY_WAIT_MS) return;
        s->verdict = RIG_VERDICT_TIMEOUT;
        profile_fill(s->note, "the key test did not reach the radio within %d s (it waits for clear air)", KEY_WAIT_MS / 1000);
    } else {
        judge_key_test(p, s);
    }
    key_test_done(p, s);
}

// Sends nothing; it sums up the times that the key tests stored, so it has to run after them.
void run_txflag_timing(rig_profile *p, rig_profile_step *s) {
    const int t1 = p->txflag_ms[0], t2 = p->txflag_ms[1];
    if (t1 >= 0) profile_append(s->result, sizeof s->result, "test 1: %d ms", t1);
    if (t2 >= 0) profile_append(s->result, sizeof s->result, "%stest 2: %d ms", s->result[0] ? ", " : "", t2);
    if (t1 >= 0 || t2 >= 0) {
        // Late means that a test which did read transmitting was still refused by the key service.
        // Test 1 decides alone if it was late; otherwise test 2 does, if it has a time. With 180
        // ms confirmed and 450 ms refused, the result is late and the note gives the larger time,
        // 450.
        bool late;
        if (t1 >= 0 && !p->key_records[0][0].as_asked) late = true;
        else if (t2 < 0) late = false;
        else late = !p->key_records[1][0].as_asked;
        s->verdict = late ? RIG_VERDICT_MISMATCH : RIG_VERDICT_OK;
        p->txflag_late = late;
        profile_fill(s->note, "Zevra waits %d ms and reads again until then; this radio needed %d ms%s",
             RIG_PROFILE_KEYUP_SETTLE_MS, t1 > t2 ? t1 : t2, late ? ": Zevra would call its key-ups refused" : "");
        return;
    }
    // No time was measured. If a key-up was recorded, the radio was keyed and never showed it,
    // which is a mismatch; without a record, the operator's choice separates a test that could not
    // be made from one not asked for.
    if (p->key_records[0][0].seen || p->key_records[1][0].seen) {
        s->verdict = RIG_VERDICT_MISMATCH;
        profile_fill(s->note, "the radio never read transmitting");
    } else if (p->key_test) {
        s->verdict = RIG_VERDICT_NOT_SUPPORTED;
        profile_fill(s->note, "no key test could time it");
    } else {
        s->verdict = RIG_VERDICT_SKIPPED;
        profile_fill(s->note, "no key test ran (the box was not ticked)");
    }
    if (!s->result[0]) profile_fill(s->result, "not measured");
}

void run_step(rig_profile *p, rig_profile_step *s, rig_control *rig, int64_t now_ms) {
    switch (s->kind) {
    case RIG_STEP_IDENTITY: run_identity(p, s, rig); break;
    case RIG_STEP_MODEL_CHECK: run_model_check(p, s, rig); break;
    case RIG_STEP_STATUS_READ: run_status_read(p, s, rig); break;
    case RIG_STEP_FREQUENCY: run_frequency(p, s, rig); break;
    case RIG_STEP_VFO_B: run_vfo_b(p, s, rig); break;
    case RIG_STEP_MODE_READ: run_mode_read(p, s, rig); break;
    case RIG_STEP_KEYED_STATE: run_keyed_state(s, rig); break;
    case RIG_STEP_POWER_READ: run_power_read(p, s, rig); break;
    case RIG_STEP_METER: run_meter(s, rig); break;
    case RIG_STEP_SETUP_ITEM:
        // The joined list holds the radio settings first and the setup items after them: with
        // auto_count 5, setup item 2 is number 7.
        run_setting(p, s, rig, p->spec.auto_count + s->index, p->spec.setups[s->index]);
        break;
    case RIG_STEP_RADIO_SETTING:
        run_setting(p, s, rig, s->index, p->spec.autos[s->index]);
        if (p->spec.has_settings_if) profile_append(s->note, sizeof s->note, " (for %s)", p->spec.settings_if_label);
        break;
    case RIG_STEP_UNASKED_BYTES: run_unasked(p, s, rig); break;
    case RIG_STEP_KEY_UP_TEST: run_key_test(p, s, rig, now_ms); break;
    case RIG_STEP_TXFLAG_TIMING: run_txflag_timing(p, s); break;
    default:
        // A kind without a function of its own must still get a verdict, or the profile would stay
        // on that step for good. One decided earlier is kept.
        if (s->verdict == RIG_VERDICT_PENDING) s->verdict = RIG_VERDICT_OK;
        break;
    }
}

void skip_decided(rig_profile *p) {
    while (p->next_step < p->profile_steps && p->steps[p->next_step].verdict != RIG_VERDICT_PENDING) p->next_step++;
}

}  // namespace

// Runs at most one step and returns 1 while more remain, 0 when the profile has ended or is not
// active. A verdict still pending keeps next_step where it is, so the same step runs again on the
// next call. The two clocks serve different ends: now_ms measures the key wait, wall_ms stamps the
// end.
int rig_profile_tick(rig_profile *p, rig_control *rig, int64_t now_ms, int64_t wall_ms) {
    if (!p || (p->profile_state != RIG_PROFILE_RUNNING && p->profile_state != RIG_PROFILE_WAITING_FOR_KEY)) return 0;
    skip_decided(p);
    if (p->next_step < p->profile_steps) {
        rig_profile_step *s = &p->steps[p->next_step];
        text_copy(p->profile_label, sizeof p->profile_label, s->label);
        run_step(p, s, rig, now_ms);
        if (s->verdict != RIG_VERDICT_PENDING) {
            const log_kv kv[] = {log_kv_str("step", s->label), log_kv_str("verdict", rig_profile_verdict_name(s->verdict)),
                                 log_kv_u32("ms", s->ms)};
            log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_cat_profile_step", kv, std::size(kv));
            p->next_step++;
            // Steps that already have a verdict are passed over at once. If nothing but those
            // remain, the profile ends in this call and not in the next.
            skip_decided(p);
        }
        rig_profile_summarize(p);
        if (p->next_step < p->profile_steps) {
            text_copy(p->profile_label, sizeof p->profile_label, p->steps[p->next_step].label);
            return 1;
        }
    } else {
        rig_profile_summarize(p);
    }
    // Reached after the last step and also when no step was left to run. The label is emptied
    // because no step is current any more.
    p->profile_state = RIG_PROFILE_DONE;
    p->ended_ms = wall_ms;
    p->profile_label[0] = '\0';
    p->key_test_wanted = false;
    const log_kv kv[] = {log_kv_str("rig", p->rig_file), log_kv_i32("ok", p->counts[RIG_VERDICT_OK]),
                         log_kv_i32("problems", p->n_problems)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_cat_profile_done", kv, std::size(kv));
    return 0;
}

// True between the first listening pass and the last, when the trace is only paused. Before the
// first pass the count is 0, and after the verdict next_step has moved on.
bool rig_profile_listening(const rig_profile *p) {
    return p && p->profile_state == RIG_PROFILE_RUNNING && p->next_step < p->profile_steps &&
           p->steps[p->next_step].kind == RIG_STEP_UNASKED_BYTES && p->listen_passes > 0;
}

// Holds for the key-up (phase 0) and for the unkey (phase 1). rt_profile_key_begin asks this and
// records nothing when it is false.
bool rig_profile_wants_key(const rig_profile *p) {
    return p && p->profile_state == RIG_PROFILE_WAITING_FOR_KEY && p->key_phase <= 1 && !p->key_refusal[0];
}

// Takes a key-up first and an unkey second, moving the phase from 0 to 1 to 2. An unkey without
// its key-up, or a second key-up, is ignored. The record is copied, so the caller may reuse its
// own for the next command.
void rig_profile_key_note(rig_profile *p, bool keyed, const rig_profile_key_record *record) {
    if (!p || !record || p->profile_state != RIG_PROFILE_WAITING_FOR_KEY || p->key_phase > 1 || p->key_refusal[0] ||
        p->next_step >= p->profile_steps)
        return;
    const int test = p->steps[p->next_step].index;
    if (test != 0 && test != 1) return;
    if (keyed && p->key_phase == 0) {
        p->key_records[test][0] = *record;
        p->key_records[test][0].seen = true;
        p->key_phase = 1;
        // The request is met once the key-up is in, so the service stops asking the station; the
        // state stays waiting until the unkey is recorded too.
        p->key_test_wanted = false;
    } else if (!keyed && p->key_phase == 1) {
        p->key_records[test][1] = *record;
        p->key_records[test][1].seen = true;
        p->key_phase = 2;
    }
}

// Counts only before the key-up was recorded; after that the test runs on to its unkey or the time
// limit. The text must not be empty, because a non-empty key_refusal is itself the sign of a
// refusal.
void rig_profile_key_refused(rig_profile *p, const char *reason) {
    if (!p || p->profile_state != RIG_PROFILE_WAITING_FOR_KEY || p->key_phase != 0) return;
    text_copy(p->key_refusal, sizeof p->key_refusal, reason && reason[0] ? reason : "refused");
}

// Rounded down to whole passes by the integer division: a setting of 1250 gives 1200.
int rig_profile_listen_ms() { return int(env_settings_get().rig_profile_listen_ms) / LISTEN_PASS_MS * LISTEN_PASS_MS; }
