/*
 * Judges a sweep of tones by comparing the level of each with that of the tone nearest 1000 Hz.
 * rst_read_due times the meter reads, which the caller stores per tone; rst_verdict reduces them
 * to medians and walks outward from the reference to find the usable range. Its record then feeds
 * rst_verdict_text and rst_result_json. Per-tone results are matched by index, so rst_verdict and
 * rst_result_json must get the same tones in the same order.
 */
#include "daemon/calibration/selftest_verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/json.h"

const float RST_READ_POINTS[RST_READS] = {0.35f, 0.50f, 0.65f, 0.80f};

namespace {

// Half a hertz beyond 300 and 2700 on each side, so a tone that rounds to a band edge counts as
// inside: 299.6 Hz is shown as 300 and is in band.
constexpr float k_band_lo = 299.5f, k_band_hi = 2700.5f;
constexpr float k_meter_floor = 0.05f;

bool separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

bool in_band(float hz) { return hz >= k_band_lo && hz <= k_band_hi; }

// A frequency in whole Hz with a comma before the last three digits from 1000 Hz up.
std::string hz_text(double hz) {
    const long n = long(hz < 0 ? -std::floor(-hz + 0.5) : std::floor(hz + 0.5));
    char buf[32];
    if (std::labs(n) >= 1000) std::snprintf(buf, sizeof buf, "%ld,%03ld", n / 1000, std::labs(n % 1000));
    else std::snprintf(buf, sizeof buf, "%ld", n);
    return buf;
}

void add_number(json_builder *b, const char *key, const char *fmt, double v) {
    char num[48];
    std::snprintf(num, sizeof num, fmt, v);
    json_builder_add_raw(b, key, num);
}

}  // namespace

// Tones keep the order of the list. out is filled while parsing, so after -1 it may hold the tones
// read before the bad one and must not be used.
int rst_parse_tones(const char *text, float *out, int max) {
    if (!text || !out) return -1;
    int n = 0;
    const char *p = text;
    for (;;) {
        while (separator(*p)) p++;
        if (!*p) return n > 0 ? n : -1;
        char *end = nullptr;
        const double v = std::strtod(p, &end);
        // The finite test catches "nan", which would slip past both range comparisons. n is
        // checked against max before the write below, so out is not overrun.
        if (end == p || !std::isfinite(v) || v < 50.0 || v > 3500.0 || n >= max) return -1;
        for (int i = 0; i < n; i++)
            if (std::fabs(out[i] - v) <= 0.5) return -1;
        // Without this "300+500" would be read as two tones, since strtod stops at the plus sign
        // and would take "+500" next.
        if (*end && !separator(*end)) return -1;
        out[n++] = float(v);
        p = end;
    }
}

// Out of range gives the default, not the nearest limit: 0.99 becomes 0.5. NaN fails both
// comparisons and gives 0.5 too.
double rst_clamp_fraction(double x) { return x >= 0.05 && x <= 0.95 ? x : 0.5; }

float rst_median(const float *values, int count) {
    if (!values || count <= 0) return 0.0f;
    float v[RST_MAX_TONES];
    const int n = std::min(count, RST_MAX_TONES);
    std::copy(values, values + n, v);
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && v[j] < v[j - 1]; j--) std::swap(v[j], v[j - 1]);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0f;
}

bool rst_read_due(int64_t position, int64_t tone_samples, int64_t step_samples, int tone_count,
                  const int32_t *reads_asked, int *tone) {
    if (tone_samples <= 0 || step_samples <= 0 || tone_count <= 0 || !reads_asked || position < 0) return false;
    const int64_t index = position / step_samples;
    const int64_t within = position % step_samples;
    if (index >= tone_count || within >= tone_samples) return false;
    const int32_t n = reads_asked[index];
    if (n < 0 || n >= RST_READS) return false;
    const double f = double(within) / double(tone_samples);
    // A read that was missed stays due until 0.95 of the tone, so late reads follow one per call;
    // after that they are dropped.
    if (f < RST_READ_POINTS[n] || f >= 0.95) return false;
    if (tone) *tone = int(index);
    return true;
}

void rst_verdict(const rst_tone *tones, int count, bool manual, double fraction, rst_verdict_rec *out) {
    if (!out) return;
    *out = rst_verdict_rec{};
    out->fraction = rst_clamp_fraction(fraction);
    count = std::min(count, RST_MAX_TONES);
    if (!tones || count <= 0) return;
    int ref = 0;
    // On a tie the tone earlier in the list wins: with 900 and 1100 Hz the first listed is the
    // reference.
    for (int i = 1; i < count; i++)
        if (std::fabs(tones[i].hz - 1000.0f) < std::fabs(tones[ref].hz - 1000.0f)) ref = i;
    if (manual) {
        out->meter = RST_METER_MANUAL;
        for (int i = 0; i < count; i++) {
            out->judged[i] = tones[i].manual_given;
            out->value[i] = tones[i].manual_given ? tones[i].manual : 0.0f;
        }
    } else {
        const rst_tone &r = tones[ref];
        // One meter is chosen from the reference tone for the whole sweep, since Po and ALC
        // readings cannot be compared with one another. ALC is used when Po has no reading there
        // or its median is under the floor.
        const bool alc = r.po_count <= 0 || rst_median(r.po, r.po_count) < k_meter_floor;
        out->meter = alc ? RST_METER_ALC : RST_METER_PO;
        for (int i = 0; i < count; i++) {
            const int n = std::min(alc ? tones[i].alc_count : tones[i].po_count, RST_READS);
            out->judged[i] = n > 0;
            out->value[i] = n > 0 ? rst_median(alc ? tones[i].alc : tones[i].po, n) : 0.0f;
        }
    }
    out->ref_hz = tones[ref].hz;
    out->ref_value = out->value[ref];
    out->usable_lo_hz = out->usable_hi_hz = tones[ref].hz;
    // The manual test accepts a reference of 0.02, which is too low for a meter reading; written
    // as a negated comparison it also refuses NaN.
    if (!out->judged[ref] || (manual ? !(out->ref_value > 0.0f) : out->ref_value < k_meter_floor)) {
        out->verdict = RST_NO_REFERENCE;
        return;
    }
    // A reference of 0.8 with fraction 0.5 gives 0.4: a tone at 0.42 passes and one at 0.38 fails.
    // The fraction is at most 0.95, so the reference itself passes.
    const double threshold = double(out->ref_value) * out->fraction;
    for (int i = 0; i < count; i++) out->pass[i] = out->judged[i] && double(out->value[i]) >= threshold;

    int order[RST_MAX_TONES];
    for (int i = 0; i < count; i++) order[i] = i;
    std::stable_sort(order, order + count, [&](int a, int b) { return tones[a].hz < tones[b].hz; });
    int at = 0;
    while (order[at] != ref) at++;
    // The range is unbroken around the reference. If 300 passes, 500 fails, 1000 and 2000 pass and
    // 2700 fails, it is 1000 to 2000 Hz, with 500 as fail_below_hz and 2700 as fail_above_hz. An
    // unjudged tone ends it as well.
    int lo = at, hi = at;
    while (lo > 0 && out->pass[order[lo - 1]]) lo--;
    while (hi + 1 < count && out->pass[order[hi + 1]]) hi++;
    out->usable_lo_hz = tones[order[lo]].hz;
    out->usable_hi_hz = tones[order[hi]].hz;
    // The tone that ended the range may be unjudged or out of band, so the search goes on to the
    // first in-band tone that was judged and failed.
    for (int k = hi + 1; k < count; k++) {
        const int i = order[k];
        if (in_band(tones[i].hz) && out->judged[i] && !out->pass[i]) {
            out->fail_above_hz = tones[i].hz;
            break;
        }
    }
    for (int k = lo - 1; k >= 0; k--) {
        const int i = order[k];
        if (in_band(tones[i].hz) && out->judged[i] && !out->pass[i]) {
            out->fail_below_hz = tones[i].hz;
            break;
        }
    }
    for (int i = 0; i < count; i++)
        if (in_band(tones[i].hz) && !out->judged[i]) out->unchecked++;
    // A failure outweighs unchecked tones. A failing tone at 2900 Hz is out of band and does not
    // count here, though it can limit the usable range.
    if (out->fail_above_hz > 0.0f || out->fail_below_hz > 0.0f) out->verdict = RST_ATTENUATED;
    else out->verdict = out->unchecked == 0 ? RST_SUPPORTED : RST_INCOMPLETE;
}

const char *rst_verdict_name(int32_t verdict) {
    static const char *const names[] = {"none", "supported", "attenuated", "no_reference", "incomplete"};
    return verdict >= 0 && verdict < 5 ? names[verdict] : "unknown";
}

const char *rst_meter_name(int32_t meter) {
    switch (meter) {
        case RST_METER_ALC: return "alc";
        case RST_METER_PO: return "po";
        case RST_METER_MANUAL: return "manual";
        default: return "none";
    }
}

void rst_verdict_text(const rst_verdict_rec *v, char *out, size_t size) {
    if (!out || !size) return;
    out[0] = '\0';
    if (!v) return;
    const std::string lo = hz_text(v->usable_lo_hz), hi = hz_text(v->usable_hi_hz);
    switch (v->verdict) {
        case RST_SUPPORTED:
            std::snprintf(out, size, "This radio will support Zevra. Usable range measured: %s to %s Hz.", lo.c_str(),
                          hi.c_str());
            break;
        case RST_ATTENUATED: {
            std::string head;
            // 0 stands for no failing tone; rst_verdict gives RST_ATTENUATED only with at least
            // one side set, so the last branch can assume the upper side.
            if (v->fail_below_hz > 0.0f && v->fail_above_hz > 0.0f)
                head = "Frequencies of " + hz_text(v->fail_below_hz) + " Hz and below, and of " +
                       hz_text(v->fail_above_hz) + " Hz and above,";
            else if (v->fail_below_hz > 0.0f)
                head = "Frequencies of " + hz_text(v->fail_below_hz) + " Hz and below";
            else
                head = "Frequencies of " + hz_text(v->fail_above_hz) + " Hz and above";
            std::snprintf(out, size,
                          "%s show too much attenuation: check the radio's transmit bandwidth and data mode settings, "
                          "or this radio may not be suitable. Usable range measured: %s to %s Hz; Zevra's signal "
                          "spans %s to %s Hz.",
                          head.c_str(), lo.c_str(), hi.c_str(), hz_text(125).c_str(), hz_text(2950).c_str());
            break;
        }
        case RST_NO_REFERENCE:
            std::snprintf(out, size,
                          "The meter did not move on the %s Hz tone, so nothing could be judged: check that the radio "
                          "transmits Zevra's audio (its data or USB audio input, and the transmit level), then test "
                          "again.",
                          hz_text(v->ref_hz).c_str());
            break;
        case RST_INCOMPLETE:
            std::snprintf(out, size,
                          "No tone that was checked shows too much attenuation, but %d tone%s between 300 and 2,700 Hz "
                          "%s not checked. Usable range measured: %s to %s Hz.",
                          int(v->unchecked), v->unchecked == 1 ? "" : "s", v->unchecked == 1 ? "was" : "were",
                          lo.c_str(), hi.c_str());
            break;
        default:
            break;
    }
}

int rst_result_json(const rst_tone *tones, int count, const rst_verdict_rec *v, bool manual,
                    const rst_result_info &info, char *out, size_t size) {
    if (!v || !out || !size) return -1;
    count = tones ? std::min(count, RST_MAX_TONES) : 0;
    char text[512];
    rst_verdict_text(v, text, sizeof text);
    json_builder b;
    if (!json_builder_create(&b, 2048)) return -1;
    json_builder_object_start(&b);
    json_builder_add_string(&b, "kind", "radio_self_test");
    json_builder_add_int64(&b, "at_ms", info.at_ms);
    json_builder_add_string(&b, "verdict", rst_verdict_name(v->verdict));
    json_builder_add_string(&b, "text", text);
    json_builder_add_string(&b, "meter", rst_meter_name(v->meter));
    add_number(&b, "fraction", "%.2f", v->fraction);
    add_number(&b, "ref_hz", "%.0f", v->ref_hz);
    add_number(&b, "usable_lo_hz", "%.0f", v->usable_lo_hz);
    add_number(&b, "usable_hi_hz", "%.0f", v->usable_hi_hz);
    add_number(&b, "fail_above_hz", "%.0f", v->fail_above_hz);
    add_number(&b, "fail_below_hz", "%.0f", v->fail_below_hz);
    json_builder_add_bool(&b, "manual_test", manual);
    json_builder_add_string(&b, "rig", info.rig ? info.rig : "");
    json_builder_add_string(&b, "firmware", info.firmware ? info.firmware : "");
    json_builder_add_int(&b, "phone_volume_pct", info.phone_volume_pct);
    json_builder_add_string(&b, "phone_volume_note", info.phone_volume_note ? info.phone_volume_note : "");
    add_number(&b, "power_before", "%.1f", info.power_before);
    add_number(&b, "power_test", "%.1f", info.power_test);
    json_builder_add_key(&b, "tones");
    json_builder_array_start(&b);
    for (int i = 0; i < count; i++) {
        const int reads = manual ? (tones[i].manual_given ? 1 : 0)
                                 : (v->meter == RST_METER_PO ? tones[i].po_count : tones[i].alc_count);
        json_builder_object_start(&b);
        add_number(&b, "hz", "%.0f", tones[i].hz);
        add_number(&b, "value", "%.3f", v->value[i]);
        json_builder_add_bool(&b, "pass", v->pass[i]);
        // Tells a tone that was not measured from one that read 0, as value is 0 in both cases.
        json_builder_add_bool(&b, "judged", v->judged[i]);
        json_builder_add_int(&b, "reads", reads);
        json_builder_object_end(&b);
    }
    json_builder_array_end(&b);
    json_builder_object_end(&b);
    const char *json = json_builder_finish(&b);
    int len = -1;
    // The strict comparison leaves room for the closing zero byte, which is copied too. A result
    // that does not fit leaves out untouched.
    if (json && std::strlen(json) < size) {
        len = int(std::strlen(json));
        std::memcpy(out, json, size_t(len) + 1);
    }
    json_builder_free(&b);
    return len;
}
