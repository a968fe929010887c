// Analysis verdicts: a verdict is raised when its history shows the problem repeatedly and in the
// newest observation; each carries JSON evidence and an operator hint built from the summary copy.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common/json.h"
#include "daemon/audio/audio_analysis.h"
#include "daemon/audio/audio_analysis_internal.h"
#include "daemon/audio/audio_health_verdict.h"

namespace {

// One row for each verdict index. The flag picks the evidence rule in aa_verdicts: checks tied to
// transmissions look further back than checks on the receive window.
struct verdict_row {
    const char *key;
    bool per_burst;  // looks at the last five observations and needs 3, else the last three and 2
};

// The position in this table is the verdict index: aa_verdicts uses the same i for kRows, for
// s->history and for the switch in fill. The rows must therefore stay in the order of the AA_V_
// constants. A row out of place would report one problem under another's key.
constexpr verdict_row kRows[AA_VERDICTS] = {
    {.key = "input_dead_quiet", .per_burst = false},        {.key = "input_very_low", .per_burst = false},
    {.key = "rx_clipping", .per_burst = false},             {.key = "rx_flat_topped", .per_burst = false},
    {.key = "dc_offset", .per_burst = false},               {.key = "mains_hum", .per_burst = false},
    {.key = "rx_filter_cuts_channels", .per_burst = false}, {.key = "agc_slow_recovery", .per_burst = false},
    {.key = "rx_impulse_noise", .per_burst = false},        {.key = "tx_source_clipping", .per_burst = true},
    {.key = "tx_no_audio", .per_burst = true},              {.key = "tx_heard_on_rx", .per_burst = true},
    {.key = "rx_disturbed_while_tx", .per_burst = true},    {.key = "rx_slow_after_tx", .per_burst = true},
    {.key = "sound_card_clock_off", .per_burst = false},    {.key = "rx_tx_rate_mismatch", .per_burst = false},
};

// Declared apart from the definition to carry the format attribute, which lets the compiler check
// the arguments against the format string. The numbers count parameters from one: the format is
// the second, the first variable argument the third.
template <size_t N>
void put(char (&dst)[N], const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// N is deduced from the array, so dst has to be a real array such as v->hint and not a pointer.
// Text that is too long is cut at N - 1 characters and is still terminated.
template <size_t N>
void put(char (&dst)[N], const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(dst, N, fmt, ap);
    va_end(ap);
}

// A JSON-escaped copy of a rig-file or range text, bounded by out's size.
void escaped(const char *text, char *out, size_t size) {
    // The escaped text is on the heap and must be freed here after the copy. NULL input is treated
    // as an empty string, and a failed escape leaves out empty instead of unset.
    char *e = json_escape_string(text ? text : "");
    std::snprintf(out, size, "%s", e ? e : "");
    std::free(e);
}

// Narrows the ppm values to float because aa_median works on floats. The local array bounds n: it
// must not exceed AA_MAX_RX_PPM.
float median_of(const double *v, int n) {
    float f[AA_MAX_RX_PPM];
    for (int i = 0; i < n; i++) f[i] = static_cast<float>(v[i]);
    return aa_median(f, n);
}

// A rig file can fill the field with a placeholder, so "None" or "UNKNOWN" in any letter case
// counts as no choice, just like an empty string. A text such as "USB-D" passes and ends up in the
// hint.
bool wider_choice_valid(const char *choice) {
    return choice[0] && strcasecmp(choice, "none") != 0 && strcasecmp(choice, "unknown") != 0;
}

// Builds the filter verdict in two steps. It first lists the ranges that lose audio, once as text
// for the hint and once as JSON for the evidence. Then it picks the wording by comparing the
// measured passband with the rig file through aa_filter_vs_rig. It may replace the key and
// severity that aa_verdicts has already set.
void filter_verdict(const audio_analysis_summary *s, audio_health_verdict *v) {
    const audio_analysis_window &w = s->window;
    char text_list[160] = "", json_list[220] = "";
    for (int r = 0; r < s->range_count; r++) {
        // Ranges with less than a tenth outside the passband are not worth naming: 0.05 is
        // skipped, 0.25 is listed.
        if (w.outside[r] < 0.1f) continue;
        if (std::strlen(text_list) > 159 || std::strlen(json_list) > 219) break;
        const audio_analysis_range &rg = s->ranges[r];
        char name[sizeof rg.name];
        std::snprintf(name, sizeof name, "%s", rg.name);
        // The JSON list needs the escaped name, since a quote in a range name would end the string
        // early. The hint text uses the plain name.
        char name_json[100];
        escaped(name, name_json, sizeof name_json);
        // The current lengths serve twice: as the offset to append at, and as the test for a first
        // entry. With tl at 0 no separator is written, and later entries start with ", " in the
        // text and "," in the JSON.
        const size_t tl = std::strlen(text_list), jl = std::strlen(json_list);
        std::snprintf(text_list + tl, sizeof text_list - tl, "%s%s (%.0f-%.0f Hz)", tl ? ", " : "", name, rg.lo_hz,
                      rg.hi_hz);
        std::snprintf(json_list + jl, sizeof json_list - jl, "%s{\"name\":\"%s\",\"outside\":%.2f}", jl ? "," : "",
                      name_json, w.outside[r]);
    }
    const rig_passband_info &rig = s->rig;
    const int m = aa_filter_vs_rig(w.lo_hz, w.hi_hz, &rig);
    // Without usable rig data there is nothing to compare with, so the hint gives general advice
    // and the evidence leaves out the rig fields.
    if (m == 0) {
        put(v->evidence, "{\"lo_hz\":%.0f,\"hi_hz\":%.0f,\"contrast_db\":%.1f,\"channels\":[%s]}", w.lo_hz, w.hi_hz,
            w.contrast_db, json_list);
        put(v->hint,
            "The radio's receive filter passes about %.0f-%.0f Hz, and Zevra uses audio outside it: %s. Select a "
            "wider filter (a DATA or USB-D mode, 3 kHz or more, low cut near 100 Hz).",
            w.lo_hz, w.hi_hz, text_list);
        return;
    }
    char rig_text[64];
    // A nonzero m guarantees that the rig file gives at least one edge above zero. So there are
    // three forms: "100-2800 Hz", "from 100 Hz" when the upper edge is missing, and "up to 2800
    // Hz" when the lower one is.
    if (rig.lo_hz > 0.0f) {
        if (rig.hi_hz > 0.0f) std::snprintf(rig_text, sizeof rig_text, "%.0f-%.0f Hz", rig.lo_hz, rig.hi_hz);
        else std::snprintf(rig_text, sizeof rig_text, "from %.0f Hz", rig.lo_hz);
    } else {
        std::snprintf(rig_text, sizeof rig_text, "up to %.0f Hz", rig.hi_hz);
    }
    char mode[16], choice[160], control[160];
    std::snprintf(mode, sizeof mode, "%s", rig.mode);
    std::snprintf(choice, sizeof choice, "%s", rig.choice);
    std::snprintf(control, sizeof control, "%s", rig.control);
    const bool choice_ok = wider_choice_valid(choice);
    // The three tails form one optional sentence at the end of a hint. They are empty strings when
    // no choice is known, so the format strings below can always take all three.
    const char *tail0 = choice_ok ? " The rig file names a wider choice: " : "";
    const char *tail1 = choice_ok ? choice : "";
    const char *tail2 = choice_ok ? "." : "";
    char mode_json[100];
    escaped(mode, mode_json, sizeof mode_json);
    put(v->evidence,
        "{\"lo_hz\":%.0f,\"hi_hz\":%.0f,\"contrast_db\":%.1f,\"rig_mode\":\"%s\",\"rig_lo_hz\":%.0f,\"rig_hi_hz\":%.0f,"
        "\"channels\":[%s]}",
        w.lo_hz, w.hi_hz, w.contrast_db, mode_json, rig.lo_hz, rig.hi_hz, json_list);
    char hint[640];
    // The measured filter agrees with the rig file, so this is a property of the radio. The
    // verdict gets its own key, which is not in kRows and so is never returned by aa_verdict_name,
    // and drops from warning to info.
    if (m == 1) {
        put(v->key, "rx_filter_known_limit");
        v->severity = AUDIO_VERDICT_INFO;
        put(hint,
            "This radio's receive filter passes about %.0f-%.0f Hz, which is what its rig file says for %s (%s). Zevra "
            "also uses audio outside it (%s), so those frames lose part of their band. That is a limit of this radio, "
            "not a fault.%s%s%s",
            w.lo_hz, w.hi_hz, mode, rig_text, text_list, tail0, tail1, tail2);
    } else if (rig.adjustable && w.hi_hz - w.lo_hz >= 1000.0f) {
        // The most specific instruction wins: the named wider choice, then the name of the
        // control, then a general phrase.
        const char *how = choice_ok ? choice : control[0] ? control : "the radio's filter width setting";
        put(hint,
            "The radio's receive filter passes about %.0f-%.0f Hz, and Zevra uses audio outside it: %s. The filter "
            "can go wider, to about %.0f Hz: widen it (%s).",
            w.lo_hz, w.hi_hz, text_list, rig.hi_hz, how);
    } else {
        // This branch takes a passband narrower than the rig file says that either cannot be
        // adjusted or is under 1000 Hz wide. A measured 300-1100 Hz is 800 Hz wide, so the advice
        // starts with the sound interface, even on a radio with an adjustable filter.
        char advice[240];
        if (w.hi_hz - w.lo_hz < 1000.0f)
            put(advice, "That is narrower than any filter setting: check the sound interface and its input first "
                        "(deaf, wrong or muted), then the mode.");
        else if (control[0])
            put(advice, "Check the radio's %s, the mode, and the sound interface (a deaf or wrong input).", control);
        else
            put(advice, "Check the radio's filter or DSP setting, the mode, and the sound interface (a deaf or wrong "
                        "input).");
        put(hint,
            "The radio's receive filter passes only about %.0f-%.0f Hz, narrower than its rig file says (%s in %s), "
            "and Zevra uses audio outside it: %s. %s%s%s%s",
            w.lo_hz, w.hi_hz, rig_text, mode, text_list, advice, tail0, tail1, tail2);
    }
    // The long wordings are composed in a larger local buffer first, then audio_hint_shorten fits
    // them to the size of v->hint.
    audio_hint_shorten(hint, v->hint, sizeof v->hint);
}

// Writes evidence and hint for one raised verdict. The caller must have set key, severity, held
// and of beforehand, because some cases read them and others override them. It does not judge
// whether the problem exists; that was settled from the history.
void fill(const audio_analysis_summary *s, int index, audio_health_verdict *v) {
    const audio_analysis_window &w = s->window;
    // An empty burst stands in when none was recorded, so last can always be read and yields zeros
    // instead of an index of -1. Otherwise last is the final element, at burst_count - 1.
    const audio_analysis_burst none{};
    const audio_analysis_burst &last = s->burst_count > 0 ? s->bursts[s->burst_count - 1] : none;
    switch (index) {
    case AA_V_DEAD_QUIET:
        put(v->evidence, "{\"peak_dbfs\":%.1f,\"rms_dbfs\":%.1f,\"zero_fraction\":%.3f,\"window_s\":%.0f}", w.peak_dbfs,
            w.rms_dbfs, w.zero_fraction, w.seconds);
        put(v->hint,
            "The receive audio is silent (peak %.0f dBFS): check the radio's USB audio output level, the computer's "
            "capture volume and mute, and that the right sound device is selected.",
            w.peak_dbfs);
        break;
    case AA_V_VERY_LOW:
        put(v->evidence, "{\"floor_dbfs\":%.1f,\"rms_dbfs\":%.1f,\"limit_dbfs\":%.0f}", w.floor_dbfs_300_2700,
            w.rms_dbfs, -80.0);
        put(v->hint,
            "The receive audio is very weak (band noise %.0f dBFS): weak stations sink into the sound card's own "
            "noise. Turn the radio's USB audio output or the capture level up.",
            w.floor_dbfs_300_2700);
        break;
    case AA_V_CLIPPING:
        put(v->evidence, "{\"clipped_seconds\":%u,\"seconds\":%u,\"clipped_samples\":%u,\"peak_dbfs\":%.1f}",
            w.clipped_seconds, w.seconds_counted, w.clipped_samples, w.peak_dbfs);
        put(v->hint,
            "The receive audio hits full scale in %u of %u seconds: strong signals are distorted. Turn the radio's "
            "USB audio output or the capture level down.",
            w.clipped_seconds, w.seconds_counted);
        break;
    case AA_V_FLAT_TOPPED:
        put(v->evidence, "{\"plateaus\":%u,\"seconds\":%u}", w.plateaus, w.seconds_counted);
        put(v->hint,
            "The receive audio is flat-topped below full scale (%u plateaus in %u s): a limiter or an overdriven "
            "stage before the sound card. Lower the level feeding it.",
            w.plateaus, w.seconds_counted);
        break;
    case AA_V_DC_OFFSET:
        put(v->evidence, "{\"dc\":%.4f,\"limit\":%.2f}", w.dc, 0.05);
        // The offset can have either sign, while the hint gives its size as a percentage: a dc of
        // -0.06 reads as 6 %.
        put(v->hint,
            "The receive audio carries a DC offset of %.0f %% of full scale: the sound card or its cable is faulty, "
            "or the input expects a different connection.",
            std::fabs(w.dc) * 100.0);
        break;
    case AA_V_HUM:
        put(v->evidence, "{\"hz\":%d,\"seconds_fraction\":%.2f,\"dbfs\":%.1f,\"ratio_db\":[%.1f,%.1f,%.1f,%.1f,%.1f]}",
            w.hum_hz, w.hum_seconds_fraction, w.hum_dbfs, w.hum_ratio_db[0], w.hum_ratio_db[1], w.hum_ratio_db[2],
            w.hum_ratio_db[3], w.hum_ratio_db[4]);
        put(v->hint,
            "Mains hum at %d Hz and its harmonics is on the receive audio: a ground loop between the computer and "
            "the radio. It lands on Zevra's emergency channel (around 325 Hz). Try an isolation transformer, one "
            "shared ground, or a different USB port or power supply.",
            w.hum_hz);
        break;
    case AA_V_FILTER_CUTS:
        filter_verdict(s, v);
        break;
    case AA_V_AGC_SLOW: {
        // Dip and recovery are split into two arrays so that each gets its own median, and a
        // single odd event does not set the reported figure. The two medians may come from
        // different events.
        float dips[AA_MAX_AGC_EVENTS], rec[AA_MAX_AGC_EVENTS];
        for (int i = 0; i < s->agc_count; i++) {
            dips[i] = s->agc[i].dip_db;
            rec[i] = static_cast<float>(s->agc[i].recovery_ms);
        }
        const float dip = aa_median(dips, s->agc_count), recovery = aa_median(rec, s->agc_count);
        put(v->evidence, "{\"events\":%d,\"median_dip_db\":%.1f,\"median_recovery_ms\":%.0f}", s->agc_count, dip,
            recovery);
        // The dip is negated for the sentence, which already says "drops": a median of -8 dB is
        // told as 8 dB. The evidence keeps the sign.
        put(v->hint,
            "After strong signals the receiver's noise drops %.0f dB for about %.0f ms (slow AGC recovery): weak "
            "frames right after a strong one are lost. Set the radio's AGC to FAST, or off with the RF gain set by "
            "hand.",
            -dip, recovery);
        break;
    }
    case AA_V_IMPULSE:
        put(v->evidence,
            "{\"seconds_fraction\":%.2f,\"excess_db\":%.1f,\"rhythm\":%.2f,\"period_ms\":%d,\"regular\":%s}",
            w.impulse_seconds_fraction, w.impulse_excess_db, w.impulse_rhythm, w.impulse_period_ms,
            w.impulse_regular ? "true" : "false");
        // Only a regular rhythm has a meaningful period, so only this wording quotes it. The
        // evidence carries period and rhythm in both cases.
        if (w.impulse_regular)
            put(v->hint,
                "Short pulses about every %d ms are on the receive audio and raise the noise %.0f dB over its quiet "
                "moments, which loses frames. Turn on the radio's noise blanker, and look for the source: a "
                "vehicle's ignition or alternator, an electric fence, a switching power supply, a charger or an LED "
                "driver.",
                w.impulse_period_ms, w.impulse_excess_db);
        else
            put(v->hint,
                "Crashes of noise with no steady rate are on the receive audio and raise the noise %.0f dB over its "
                "quiet moments, which loses frames. Turn on the radio's noise blanker (it helps less against "
                "lightning static), and look for a source nearby: a charger, a switching power supply, an electric "
                "fence or an LED driver.",
                w.impulse_excess_db);
        break;
    case AA_V_TX_NO_AUDIO:
        // The evidence gives the number of bursts looked at, the hint the number that failed: with
        // 3 of the last 5 silent, they show 5 and 3.
        put(v->evidence, "{\"bursts_checked\":%d}", v->of);
        put(v->hint,
            "The radio was keyed %d times without Zevra producing transmit audio: this is a fault in Zevra; please "
            "send a problem report.",
            v->held);
        break;
    case AA_V_TX_HEARD:
        // Hearing one's own signal can be harmless, as the hint explains, so this is lowered from
        // the default warning.
        v->severity = AUDIO_VERDICT_NOTICE;
        put(v->evidence, "{\"rho\":%.2f,\"level_db\":%.1f,\"delay_ms\":%.0f}", last.self_hear_rho, last.self_hear_db,
            last.self_hear_delay_ms);
        // The level is relative to what was sent, so -35 dB is worded as 35 dB below.
        put(v->hint,
            "This station hears its own transmission on the receive audio (%.0f dB below what it sends, %.0f ms "
            "later). If the radio sends a transmit monitor over USB that is harmless; otherwise suspect RF feedback "
            "or a ground loop in the audio cabling.",
            -last.self_hear_db, last.self_hear_delay_ms);
        break;
    case AA_V_RX_DISTURBED:
        put(v->evidence, "{\"keyed_rx_dbfs\":%.1f,\"over_floor_db\":%.1f}", last.keyed_rx_dbfs,
            last.keyed_rx_over_floor_db);
        put(v->hint,
            "While this station transmits, the receive audio rises %.0f dB above the band noise and it is not our "
            "own signal: RF is getting into the audio cable or the sound card. Try ferrite chokes on the USB and "
            "audio cables and lower power.",
            last.keyed_rx_over_floor_db);
        break;
    case AA_V_RX_SLOW_AFTER_TX: {
        // The dip and recovery fields are used only when the last burst was measured; otherwise
        // both are reported as zero.
        const float dip = last.after_tx_measured ? last.after_tx_dip_db : 0.0f;
        const int rec = last.after_tx_measured ? last.after_tx_recovery_ms : 0;
        put(v->evidence, "{\"dip_db\":%.1f,\"recovery_ms\":%d}", dip, rec);
        put(v->hint,
            "After each transmission the receive audio takes about %d ms to come back: frames that arrive right "
            "after we stop are lost. Check the radio's receive recovery (AGC, transmit-receive delay).",
            rec);
        break;
    }
    case AA_V_CLOCK_OFF: {
        // The median over the stored windows keeps one disturbed window from deciding the figure.
        const float med = median_of(s->rx_ppm, s->rx_ppm_count);
        put(v->evidence, "{\"median_ppm\":%.0f,\"windows\":%d,\"window_s\":%d}", med, s->rx_ppm_count, 120);
        put(v->hint,
            "The sound card's receive clock runs %.0f ppm off its nominal rate: long frames slip. Use a different "
            "sound device or check its sample-rate setting.",
            med);
        break;
    }
    case AA_V_RATE_MISMATCH: {
        const float med = median_of(s->rx_ppm, s->rx_ppm_count);
        put(v->evidence, "{\"rx_ppm\":%.0f,\"tx_ppm\":%.0f,\"keyed_s\":%.0f}", med, s->tx_ppm, s->tx_keyed_s);
        // The hint gives the signed difference, receive minus transmit: +40 and -60 ppm are 100
        // ppm apart.
        put(v->hint,
            "The sound card plays at a different rate from the one it records at (%.0f ppm apart): the capture and "
            "playback devices may not be the same card, or one is set to another sample rate.",
            med - s->tx_ppm);
        break;
    }
    // An index without a case leaves evidence and hint as the empty strings that aa_verdicts
    // zeroed.
    default:
        break;
    }
}

}  // namespace

const char *aa_verdict_name(int index) { return index >= 0 && index < AA_VERDICTS ? kRows[index].key : "unknown"; }

// Returns 0 when the rig file gives nothing to compare with, 1 when the measured passband agrees
// with it, and 2 when it is clearly narrower. For a rig entry of 100-2800 Hz, a measured 240-2300
// Hz gives 1, while a low edge of 260 Hz or a high edge of 2100 Hz gives 2.
int aa_filter_vs_rig(float lo_hz, float hi_hz, const rig_passband_info *rig) {
    if (!rig || !rig->known || (rig->lo_hz <= 0.0f && rig->hi_hz <= 0.0f)) return 0;
    // An edge of zero or less means not stated and is not tested. The high edge gets the wider
    // margin, 600 Hz against 150 Hz. A filter wider than the rig file says also counts as
    // agreeing.
    if (rig->lo_hz > 0.0f && lo_hz > rig->lo_hz + 150.0f) return 2;
    if (rig->hi_hz > 0.0f && hi_hz < rig->hi_hz - 600.0f) return 2;
    return 1;
}

// Goes through the histories in index order and fills out from the front, returning how many
// entries were written. When capacity runs out, the verdicts with higher indexes are the ones left
// out.
int aa_verdicts(const audio_analysis_summary *s, audio_health_verdict *out, int capacity) {
    if (!s || !out || capacity < 1) return 0;
    int written = 0;
    for (int i = 0; i < AA_VERDICTS && written < capacity; i++) {
        if (i == AA_V_TX_CLIPPING) continue;  // observed, never raised
        const verdict_row &row = kRows[i];
        const verdict_history &h = s->history[i];
        const int look = row.per_burst ? 5 : 3, need = row.per_burst ? 3 : 2;
        // Bit 0 is the newest observation, and the mask keeps the newest look bits: 7 for three,
        // 31 for five.
        const int held = __builtin_popcount(h.bits & ((1u << look) - 1));
        // Early on there may be fewer observations than the rule looks at, so of is the number
        // that really exists.
        const int of = std::min<int>(h.count, look);
        // Both conditions are needed. With three observations, bits 101 are raised: two held and
        // the newest is set. Bits 110 also hold two, but the newest is clear, so the problem has
        // gone and nothing is raised. A single observation can never reach need.
        if (std::min(held, of) < need || !(h.bits & 1)) continue;
        // A slot is taken only after the test passed, so out has no gaps.
        audio_health_verdict *v = &out[written++];
        // Clears whatever the caller's array held. Fields that fill does not touch then read as
        // zero or empty.
        std::memset(v, 0, sizeof *v);
        put(v->key, "%s", row.key);
        v->severity = AUDIO_VERDICT_WARNING;
        v->since = static_cast<int64_t>(h.since);
        v->held = held;
        v->of = of;
        fill(s, i, v);
    }
    return written;
}
