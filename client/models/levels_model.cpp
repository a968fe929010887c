/*
 * Turns the station's audio_levels messages into one cs_levels and words what the operator reads
 * from it. Pushed events and command answers arrive through k_rows and meet in
 * cs_audio_levels_apply, which overwrites the station's members and then derives the lamps, peak
 * hold, receive verdict and key test flags, partly by comparing with the values from before. The
 * line and bar functions only read that state. A refused tune takes a side path and latches a
 * question that cs_tune_question_take hands out once. Times passed as now must come from the clock
 * of cs_level_now.
 */
#include "client/models/levels_model.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "common/json.h"
#include "common/text.h"

// Gives null when memory runs out. The verdict is reset here so that it stands in its starting
// state before the first message feeds it.
cs_levels *levels_model_create() {
    cs_levels *m = new (std::nothrow) cs_levels;
    if (m) cs_rxv_reset(&m->verdict);
    return m;
}

void levels_model_destroy(cs_levels *m) { delete m; }

double cs_level_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// An absent member and an empty one both give empty_gives, so an empty "tune_state" is stored as
// "off" and a message never leaves that state blank. The string from json_get_string is owned here
// and freed after the copy.
static void text_member(const char *msg, const char *key, char *out, size_t size, const char *empty_gives) {
    char *v = json_get_string(msg, key);
    text_copy(out, size, v && v[0] ? v : empty_gives);
    std::free(v);
}

static float num(const char *msg, const char *key, float def) {
    return static_cast<float>(json_get_double(msg, key, def));
}

static bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

static bool kt_running(const char *kind, const char *state) {
    return is(kind, "key_test") && state[0] && !is(state, "off");
}

// Takes the message as a full picture: a member left out goes to the default given here, not to
// its former value. A message without tx_level_max_db, say, puts the top of the range back to 0.
void cs_audio_levels_apply(cs_levels *m, const char *msg, double now) {
    if (!m || !msg) return;
    const bool was_known = m->known;
    // These have to be copied before the members are overwritten, because the lamps and the key
    // test flags below react to changes. The text copies are as long as the members, so nothing is
    // cut.
    const int64_t prev_rx_seq = m->rx_seq, prev_tx_seq = m->tx_seq;
    char prev_kind[12], prev_state[12];
    text_copy(prev_kind, sizeof prev_kind, m->tune_kind);
    text_copy(prev_state, sizeof prev_state, m->tune_state);

    m->tx_level_db = num(msg, "tx_level_db", 0);
    m->rx_gain_db = num(msg, "rx_gain_db", 0);
    m->tx_level_min_db = num(msg, "tx_level_min_db", -60);
    m->tx_level_max_db = num(msg, "tx_level_max_db", 0);
    m->rx_gain_min_db = num(msg, "rx_gain_min_db", -20);
    m->rx_gain_max_db = num(msg, "rx_gain_max_db", 20);
    text_member(msg, "level_backend", m->level_backend, sizeof m->level_backend, "");
    text_member(msg, "tx_device", m->tx_device, sizeof m->tx_device, "");
    text_member(msg, "rx_device", m->rx_device, sizeof m->rx_device, "");
    m->audio_open = json_get_bool(msg, "audio_open", 0) == 1;
    m->rx_peak_dbfs = num(msg, "rx_peak_dbfs", -120);
    m->rx_rms_dbfs = num(msg, "rx_rms_dbfs", -120);
    m->rx_clips = json_get_int(msg, "rx_clips", 0);
    m->rx_seq = json_get_int64(msg, "rx_seq", 0);
    m->tx_active = json_get_bool(msg, "tx_active", 0) == 1;
    m->tx_peak_dbfs = num(msg, "tx_peak_dbfs", -120);
    m->tx_rms_dbfs = num(msg, "tx_rms_dbfs", -120);
    m->tx_over = json_get_int(msg, "tx_over", 0);
    m->tx_seq = json_get_int64(msg, "tx_seq", 0);
    m->tx_burst_peak_dbfs = num(msg, "tx_burst_peak_dbfs", -120);
    m->tx_burst_rms_dbfs = num(msg, "tx_burst_rms_dbfs", -120);
    m->tx_burst_over = json_get_int(msg, "tx_burst_over", 0);
    m->tx_burst_seq = json_get_int64(msg, "tx_burst_seq", 0);
    text_member(msg, "tune_kind", m->tune_kind, sizeof m->tune_kind, "tune");
    text_member(msg, "tune_state", m->tune_state, sizeof m->tune_state, "off");
    m->tune_secs = json_get_int(msg, "tune_secs", 0);
    m->tune_left_ms = json_get_int(msg, "tune_left_ms", 0);
    m->tune_max_secs = json_get_int(msg, "tune_max_secs", 30);
    text_member(msg, "tune_block", m->tune_block, sizeof m->tune_block, "");
    text_member(msg, "tune_end", m->tune_end, sizeof m->tune_end, "");
    text_member(msg, "tune_end_why", m->tune_end_why, sizeof m->tune_end_why, "");
    text_member(msg, "tune_hold", m->tune_hold, sizeof m->tune_hold, "none");
    text_member(msg, "tune_radio_meter", m->tune_radio_meter, sizeof m->tune_radio_meter, "");
    // -1 stands for no reading, since 0 % is a real one; cs_tune_meter_line tells them apart by
    // it.
    m->tune_radio_alc_pct = json_get_int(msg, "tune_radio_alc_pct", -1);
    m->tune_radio_po_pct = json_get_int(msg, "tune_radio_po_pct", -1);
    text_member(msg, "tx_level_radio", m->tx_level_radio, sizeof m->tx_level_radio, "");
    text_member(msg, "tx_level_from", m->tx_level_from, sizeof m->tx_level_from, "");
    m->outbox_queued = json_get_int(msg, "outbox_queued", 0);
    m->outbox_sending = json_get_bool(msg, "outbox_sending", 0) == 1;
    m->phone_volume_pct = json_get_int(msg, "phone_volume_pct", -1);
    m->phone_volume_keep = json_get_bool(msg, "phone_volume_keep", 0) == 1;
    m->phone_volume_fixed = json_get_bool(msg, "phone_volume_fixed", 0) == 1;
    text_member(msg, "phone_volume_note", m->phone_volume_note, sizeof m->phone_volume_note, "");
    text_member(msg, "audio_iso_warning", m->audio_iso_warning, sizeof m->audio_iso_warning, "");
    text_member(msg, "audio_iso_settings", m->audio_iso_settings, sizeof m->audio_iso_settings, "");
    m->rx_zero_ms = json_get_int(msg, "rx_zero_ms", 0);
    m->rx_zero_flag = json_get_bool(msg, "rx_zero_flag", 0) == 1;

    // A key test starting clears what the last one found.
    if (kt_running(m->tune_kind, m->tune_state) && !kt_running(prev_kind, prev_state)) {
        // Only the step from not running to running gets here. Off to waiting clears the flags,
        // waiting to on_air does not, so what a test finds is kept until the next one starts.
        m->key_test_went_on_air = false;
        m->key_test_keyed_reported = false;
    }
    // Has to follow the clearing above: when the first message of a key test already says on_air,
    // the flag is cleared and then set in the same call.
    if (is(m->tune_state, "on_air")) {
        if (is(m->tune_kind, "key_test"))
            m->key_test_went_on_air = true;
        else
            m->tune_went_on_air = true;
    }
    m->known = true;
    // A new sequence number is needed as well as a count, so the same measurement sent twice does
    // not prolong the lamp. Clips arriving at 100.0 light CLIP until 102.0, and a later
    // measurement without clips does not shorten that.
    if (m->rx_seq != prev_rx_seq && m->rx_clips > 0) m->clip_until = now + 2;
    if (m->tx_seq != prev_tx_seq && m->tx_over > 0) m->over_until = now + 2;

    // With the card closed or the "null" backend there is no reception to judge. The history is
    // then dropped, so samples from before cannot colour the verdict once the card is open again.
    if (m->audio_open && !is(m->level_backend, "null")) {
        if (!was_known) cs_rxv_reset(&m->verdict);
        cs_rxv_feed(&m->verdict, now, m->rx_seq, m->rx_rms_dbfs, m->rx_peak_dbfs, m->rx_gain_db, m->rx_clips,
                    json_get_int64(msg, "rx_clips_held", -1));
        // The judge starts from the current verdict and level, and the level is stored back
        // whether or not the judge changed it. Feeding comes first so that this message's sample
        // is in before the judgement.
        float level = m->rx_verdict_level;
        m->rx_verdict = cs_rxv_judge(&m->verdict, now, m->rx_verdict, m->rx_zero_flag, &level);
        m->rx_verdict_level = level;
    } else {
        cs_rxv_reset(&m->verdict);
        m->rx_verdict = RXV_NONE;
    }

    // The new peak is compared with the hold as it has fallen by now, not with the stored peak.
    // After -10 at 100.0 the hold at 102.5 is -30, so -25 takes over and -35 does not. An equal
    // peak restarts the hold.
    if (!was_known || m->rx_peak_dbfs >= cs_level_peak_hold(m, now)) {
        m->peak_value = m->rx_peak_dbfs;
        m->peak_at = now;
    }
}

void cs_audio_levels_on_event(client_state *cs, const char *, const char *event) {
    if (cs && cs->levels) cs_audio_levels_apply(cs->levels, event, cs_level_now());
}

void cs_audio_levels_on_resp(client_state *cs, const char *answer, const char *err) {
    // On an error the last levels stay; an answer without the members would put the defaults over
    // them.
    if (cs && cs->levels && !err) cs_audio_levels_apply(cs->levels, answer, cs_level_now());
}

// Worked out from the stored peak and its age, so drawing often changes nothing. A peak of -6
// reads -26 at 2.5 s and meets the floor at 7.2 s.
float cs_level_peak_hold(const cs_levels *m, double now) {
    if (!m) return -120;
    const double age = now - m->peak_at;
    if (age <= 1.5) return m->peak_value;
    return static_cast<float>(std::max(-120.0, m->peak_value - 20.0 * (age - 1.5)));
}

bool cs_level_lamp_lit(double until, double now) { return until > now; }

static float clamp01(double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); }

void cs_level_bars(const cs_levels *m, double now, level_bars *out) {
    if (!out) return;
    *out = level_bars{};
    if (!m || !m->known || !m->audio_open) return;
    out->shown = true;
    // The receive bar spans -60 to 0 dBFS, so -30 fills half. The finite test is needed because
    // std::clamp lets a NaN through.
    out->rx = std::isfinite(m->rx_rms_dbfs) ? clamp01((m->rx_rms_dbfs + 60.0) / 60.0) : 0;
    out->transmitting = m->tx_active;
    // The transmit bar runs to 12 dB above full scale, so 0 dBFS stands at 60/72, about 0.83, and
    // an overdriven level still has room to show. It is empty while nothing is transmitted,
    // whatever was measured last.
    out->tx = m->tx_active && std::isfinite(m->tx_rms_dbfs) ? clamp01((m->tx_rms_dbfs + 60.0) / 72.0) : 0;
    out->clip = now < m->clip_until;
    out->over = now < m->over_until;
}

void cs_level_bars_text(const cs_levels *m, double now, char *buf, size_t size) {
    if (!buf || size == 0) return;
    if (!m || !m->known) {
        std::snprintf(buf, size, "Audio levels: not known yet. Click for Settings > Radio > Levels and Tune.");
        return;
    }
    if (!m->audio_open) {
        std::snprintf(buf, size, "Audio levels: the sound card is not open. Click for Settings > Radio > Levels and Tune.");
        return;
    }
    char tx[64];
    // OVER is worded only beside a transmit level, so it goes when the transmission ends, while
    // the lamp in cs_level_bars can stay lit until over_until.
    if (m->tx_active)
        std::snprintf(tx, sizeof tx, "transmit %.0f dBFS%s", static_cast<double>(m->tx_rms_dbfs),
                      cs_level_lamp_lit(m->over_until, now) ? ", OVER" : "");
    else
        std::snprintf(tx, sizeof tx, "not transmitting");
    std::snprintf(buf, size, "Receive %.0f dBFS%s; %s. Click for Settings > Radio > Levels and Tune.",
                  static_cast<double>(m->rx_rms_dbfs), cs_level_lamp_lit(m->clip_until, now) ? ", CLIP" : "", tx);
}

// An empty or reversed range gives 0, which also avoids dividing by zero. -15 in a range of -60 to
// 0 gives 45/60 = 0.75.
float cs_level_fraction(float db, float low, float high) {
    if (low >= high || !std::isfinite(db)) return 0;
    return clamp01((static_cast<double>(db) - low) / (static_cast<double>(high) - low));
}

float cs_level_snap(float value, float min, float max) {
    float v = std::isfinite(value) ? std::round(value * 2.0f) / 2.0f : 0.0f;
    v = std::clamp(v, min, max);
    // Rounding -0.2 gives a negative zero, which would print with a minus sign. Both zeros compare
    // equal, so the plain one is returned for either.
    return v == 0.0f ? 0.0f : v;
}

// The station's value is ignored while a change waits to go and for 0.5 s after the last movement;
// a message still carrying the older level would otherwise pull the slider back under the
// operator's hand. Setting sent as well makes the next movement compare with the station's value.
void cs_level_slider_sync(level_slider *s, float daemon_value, double now) {
    if (!s || s->pending || now - s->moved_at < 0.5) return;
    s->value = daemon_value;
    s->sent = daemon_value;
}

void cs_level_slider_moved(level_slider *s, float value, float min, float max, double now) {
    if (!s) return;
    s->value = cs_level_snap(value, min, max);
    s->moved_at = now;
    if (s->value != s->sent) s->pending = true;
}

// Needs to be called repeatedly, since a change held back by the spacing stays pending until a
// later call takes it. Movements in between merge: after a send at 10.00, changes at 10.05 and
// 10.10 leave as one value, the latest, once 0.15 s have passed.
bool cs_level_slider_take_send(level_slider *s, double now, float *value) {
    if (!s || !s->pending || now - s->sent_at < 0.15) return false;
    s->pending = false;
    s->sent_at = now;
    s->sent = s->value;
    if (value) *value = s->value;
    return true;
}

// ---- tune ----------------------------------------------------------------------------------------

bool cs_tune_press_starts(const cs_levels *m) { return !m || !m->tune_state[0] || is(m->tune_state, "off"); }

// Shares its test with the press itself, so word and effect agree. A running key test also gives
// "Stop tune", because both kinds use tune_state.
const char *cs_tune_button_label(const cs_levels *m) { return cs_tune_press_starts(m) ? "Tune" : "Stop tune"; }

// The order of the cases is their priority: what is running now, then the reason Tune is barred,
// then messages held on Inhibit, then the last result, and the general explanation when nothing
// else applies. A key test comes first because it uses the same states as a tune.
bool cs_tune_line(const cs_levels *m, char *buf, size_t size) {
    if (!buf || size == 0) return false;
    buf[0] = 0;
    if (!m) return false;
    if (is(m->tune_kind, "key_test") && !is(m->tune_state, "off")) {
        std::snprintf(buf, size, "The key test is running (Test the keying, above). Press to stop it.");
    } else if (is(m->tune_state, "on_air")) {
        // Rounds up to whole seconds: 4200 ms shows as 5 and 1 ms as 1, so 0 appears only when no
        // time is left. A negative rest counts as 0.
        std::snprintf(buf, size,
                      "Tuning: steady tone, %d s left. TX level changes apply to the tone now. Press again to stop.",
                      (std::max(m->tune_left_ms, 0) + 999) / 1000);
    } else if (is(m->tune_state, "waiting")) {
        if (is(m->tune_hold, "holding") && m->outbox_sending)
            std::snprintf(buf, size,
                          "Outgoing messages held; waiting for the one going out now to finish, then tuning (%d s). "
                          "Press again to stop.",
                          m->tune_secs);
        else
            std::snprintf(buf, size, "Waiting for a clear channel to tune (%d s). Press again to stop.", m->tune_secs);
    } else if (m->tune_block[0]) {
        std::snprintf(buf, size, "Tune not available: %s.", m->tune_block);
        return true;
    } else if (is(m->tune_hold, "inhibited")) {
        std::snprintf(buf, size,
                      "Your outgoing messages are held. The station stays on Inhibit until you turn it off; then they "
                      "go out.");
    } else if (m->tune_end[0] && !is(m->tune_kind, "key_test")) {
        std::snprintf(buf, size, "Last tune: %s.", m->tune_end);
    } else {
        std::snprintf(buf, size,
                      "Tune sends your identification, then a steady tone for %d s (at most %d) at Zevra's full level.",
                      20, m->tune_max_secs < 1 ? 30 : m->tune_max_secs);
    }
    return false;
}

bool cs_tune_meter_line(const cs_levels *m, char *buf, size_t size) {
    if (!buf || size == 0) return false;
    buf[0] = 0;
    if (!m || !is(m->tune_state, "on_air") || !is(m->tune_kind, "tune")) return false;
    if (is(m->tune_radio_meter, "quiet")) {
        std::snprintf(buf, size,
                      "This radio's file asks Zevra not to talk to it while it transmits, so its ALC and power are "
                      "not shown here. Watch the radio's own meters.");
        return false;
    }
    if (!is(m->tune_radio_meter, "reads")) return false;
    // Either reading may be missing on its own. ALC 12 with power 40 gives "Radio ALC 12 %, power
    // 40 %." and the advice on the TX level; power alone gives "Radio power 40 %." without the
    // advice.
    const bool alc = m->tune_radio_alc_pct != -1, po = m->tune_radio_po_pct != -1;
    if (!alc && !po) {
        std::snprintf(buf, size, "Reading the radio's ALC and power...");
        return false;
    }
    char a[24] = {}, p[24] = {};
    if (alc) std::snprintf(a, sizeof a, "ALC %d %%", m->tune_radio_alc_pct);
    if (po) std::snprintf(p, sizeof p, "power %d %%", m->tune_radio_po_pct);
    std::snprintf(buf, size, "Radio %s%s%s.%s", a, alc && po ? ", " : "", p,
                  alc ? " Lower the TX level until the ALC is near zero." : "");
    return true;
}

void cs_tx_level_origin_line(const cs_levels *m, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = 0;
    if (!m || !m->tx_level_radio[0] || !m->tx_level_from[0]) return;
    char radio[96];
    text_copy(radio, sizeof radio, m->tx_level_radio);
    const size_t n = std::strlen(radio);
    // Drops the file ending for display, so "radio.ini" is shown as "radio". A name that is
    // nothing but ".ini" is kept, as cutting it would leave the sentence without a name.
    if (n > 4 && std::strcmp(radio + n - 4, ".ini") == 0) radio[n - 4] = 0;
    if (is(m->tx_level_from, "radio_tune"))
        std::snprintf(buf, size, "Kept for the %s on this sound card, set during Tune.", radio);
    else if (is(m->tx_level_from, "radio"))
        std::snprintf(buf, size, "Kept for the %s on this sound card, changed since the last Tune.", radio);
    else if (is(m->tx_level_from, "device"))
        std::snprintf(buf, size,
                      "Nothing kept for the %s yet: this is the sound card's last level. Set it during Tune and it is "
                      "kept for this radio.",
                      radio);
    else
        std::snprintf(buf, size, "Nothing kept for the %s yet. Set it during Tune and it is kept for this radio.", radio);
}

// ---- key test ------------------------------------------------------------------------------------

bool cs_key_test_running(const cs_levels *m) { return m && kt_running(m->tune_kind, m->tune_state); }

// Only sets the flag: a report of not transmitting leaves it, because the radio may have keyed
// earlier in the same test. Reports outside on_air are ignored, so a message going out while the
// test waits is not taken as proof of the keying.
void cs_key_test_note_keyed(cs_levels *m, bool transmitting) {
    if (m && transmitting && cs_key_test_running(m) && is(m->tune_state, "on_air")) m->key_test_keyed_reported = true;
}

const char *cs_key_test_button_label(const cs_levels *m) {
    return cs_key_test_running(m) ? "Stop the key test" : "Test the keying";
}

// States in progress are worded first, then the outcome, then the explanation of what the test
// does. The outcome shows only while tune_kind is still "key_test"; after an ordinary tune the
// explanation is back.
bool cs_key_test_line(const cs_levels *m, bool can_report, bool transmitting_now, char *buf, size_t size) {
    if (!buf || size == 0) return false;
    buf[0] = 0;
    if (m && is(m->tune_kind, "key_test")) {
        if (is(m->tune_state, "on_air")) {
            if (can_report)
                std::snprintf(buf, size, "Keyed now, with no audio. The radio reports: %s.",
                              transmitting_now ? "transmitting" : "not transmitting");
            else
                std::snprintf(buf, size,
                              "Keyed now, with no audio. This radio does not report whether it is transmitting: watch "
                              "its TX light.");
            return false;
        }
        if (is(m->tune_state, "waiting")) {
            std::snprintf(buf, size, "Waiting for a clear channel to key the radio. Press again to stop.");
            return false;
        }
        // Once the test was on the air, the radio's own report decides the result and tune_end is
        // not looked at. Without can_report there is nothing to judge by, so the operator is asked
        // about the TX light.
        if (m->key_test_went_on_air) {
            if (!can_report) {
                std::snprintf(buf, size,
                              "Last key test: the radio was keyed for a second. It does not report transmitting: did "
                              "its TX light come on?");
                return false;
            }
            if (m->key_test_keyed_reported) {
                std::snprintf(buf, size,
                              "Last key test: the radio keyed and reported transmitting. The keying works.");
                return false;
            }
            std::snprintf(buf, size,
                          "Last key test: the radio never reported transmitting. Check the keying above (the port, CAT "
                          "or the RTS / DTR line).");
            return true;
        }
        // Reached when the test never got on the air. "none" and "finished" tell the operator
        // nothing here and fall through to the explanation; of the other reasons only "refused" is
        // returned as a fault.
        if (m->tune_end[0] && !is(m->tune_end_why, "none") && !is(m->tune_end_why, "finished")) {
            std::snprintf(buf, size, "Last key test: %s.", m->tune_end);
            return is(m->tune_end_why, "refused");
        }
    }
    std::snprintf(buf, size,
                  "Keys the radio for %d second with no audio, on your press, so you can see that Zevra switches it "
                  "to transmit. Nothing is sent: a sideband radio puts out no signal.",
                  1);
    return false;
}

// ---- the tune question -----------------------------------------------------------------------------

const char *const k_tune_ask_hold = "Hold my outgoing messages and tune";
const char *const k_tune_ask_not_now = "Don't tune now";

int cs_tune_on_refused(cs_levels *m, const char *answer, const char *err, char *buf, size_t size) {
    char *code = answer ? json_get_string(answer, "code") : nullptr;
    const std::string c = code ? code : "";
    std::free(code);
    // Put in place before the code is looked at, so each return below leaves usable text. The
    // "outbox_busy" case empties it again, as a question is asked instead, and the role case may
    // replace it.
    if (buf && size) text_copy(buf, size, err && err[0] ? err : "Tune refused");
    if (!answer || c.empty()) return TUNE_REFUSED_OTHER;
    if (c == "outbox_busy") {
        if (buf && size) buf[0] = 0;
        if (m) {
            // Stays set until cs_tune_question_take clears it, so a second refusal before then
            // still leads to one question. The counts come from the refusal itself, and events
            // arriving later do not change what the question says.
            m->tune_question = true;
            m->tune_question_queued = json_get_int(answer, "outbox_queued", 0);
            m->tune_question_sending = json_get_bool(answer, "outbox_sending", 0) == 1;
        }
        return TUNE_REFUSED_ASK;
    }
    if (c == "insufficient_role") {
        // The role view words who may tune; the link's own text stands until it does.
        char role[240];
        if (buf && size && cs_refusal_text(answer, err, role, sizeof role, nullptr)) text_copy(buf, size, role);
        return TUNE_REFUSED_ROLE;
    }
    return TUNE_REFUSED_OTHER;
}

// Chooses the wording by whether a message is on the air and how many wait. Sending with 2 queued
// gives "one message is going out now and 2 more are waiting"; 1 queued and none sending gives "1
// message is waiting to go out".
void cs_tune_ask_text(const cs_levels *m, char *buf, size_t size) {
    if (!buf || size == 0) return;
    char part[96];
    const int q = m ? m->tune_question_queued : 0;
    if (m && m->tune_question_sending && q <= 0)
        std::snprintf(part, sizeof part, "a message is going out now");
    else if (m && m->tune_question_sending)
        std::snprintf(part, sizeof part, "one message is going out now and %d more %s waiting", q, q == 1 ? "is" : "are");
    else
        std::snprintf(part, sizeof part, "%d message%s waiting to go out", q, m && q == 1 ? " is" : "s are");
    std::snprintf(buf, size,
                  "Zevra is sending messages: %s. It will not tune in the middle of them.\n\n%s: no new message "
                  "starts, the station tunes as soon as the message on the air has finished, and afterwards it stays "
                  "on Inhibit (listen only) until you turn Inhibit off. Then the held messages go out. Inhibit also "
                  "holds your own distress call; Zevra asks before lifting it.\n\n%s: Zevra finishes sending. Press "
                  "Tune again later.",
                  part, k_tune_ask_hold, k_tune_ask_not_now);
}

// ---- rows ----------------------------------------------------------------------------------------

static void on_tune_refused(client_state *cs, const char *answer, const char *err) {
    // The text is dropped on return; what this row leaves behind is the question state in the
    // model.
    char text[240];
    if (cs) cs_tune_on_refused(cs->levels, answer, err, text, sizeof text);
}

static void on_keyed(client_state *cs, const char *, const char *) {
    if (cs) cs_key_test_note_keyed(cs->levels, true);
}

static void on_unkeyed(client_state *cs, const char *, const char *) {
    if (cs) cs_key_test_note_keyed(cs->levels, false);
}

// A row is keyed either by a stream, for pushed events, or by an answer name, for the reply to a
// command. The names are plain strings: "cs_tune_on_refused" leads to on_tune_refused, which
// adapts the arguments. Renaming a function does not rename its row.
static const cr_row k_rows[] = {
    {.stream = "audio_levels", .type = nullptr, .on_event = cs_audio_levels_on_event, .answer = nullptr, .on_answer = nullptr},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_audio_levels_on_resp", .on_answer = cs_audio_levels_on_resp},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_tune_on_refused", .on_answer = on_tune_refused},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_key_test_note_keyed", .on_answer = on_keyed},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_key_test_note_unkeyed", .on_answer = on_unkeyed},
};

bool levels_model_register() { return cr_register("levels", k_rows); }

bool cs_tune_question_take(cs_levels *m) {
    if (!m || !m->tune_question) return false;
    m->tune_question = false;
    return true;
}
