/*
 * Turns a self test status in JSON into a cs_selftest and words it for display. An answer and a
 * stream event both end in selftest_model_parse, which replaces the whole model with what that one
 * status holds, so nothing carries over but the parse count. The text functions for the state and
 * the result read the model and write into the caller's buffer, which they empty first, so an
 * unknown test or a missing result gives an empty string. selftest_readings_text works the other
 * way: it checks readings typed by the operator and joins them into one string without touching
 * the model.
 */
#include "client/models/selftest_model.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/clock_text.h"
#include "client/models/model_answers.h"
#include "common/json.h"
#include "common/text.h"

cs_selftest *selftest_model_create() { return new (std::nothrow) cs_selftest; }

void selftest_model_destroy(cs_selftest *m) { delete m; }

namespace {

void copy_member(const char *obj, const char *key, char *buf, size_t size) {
    model_value_copy(json_member(obj, key), buf, size);
}
double num(const char *obj, const char *key) { return model_value_double(json_member(obj, key), 0); }
bool flag(const char *obj, const char *key) { return model_value_bool(json_member(obj, key), false); }

// The numbers of an array member, at most max.
int32_t read_numbers(const char *obj, const char *key, float *out, int max) {
    json_walk w;
    json_value el;
    int32_t n = 0;
    if (!json_array_open(&w, json_member(obj, key))) return 0;
    while (n < max && json_array_next(&w, &el)) {
        double v = 0;
        // An element that is not a number takes no place in out, so [1, null, 3] gives 1 and 3
        // with a count of 2, and positions in out can differ from those in the array.
        if (el.kind == JSON_KIND_NUMBER && json_value_double(el, &v)) out[n++] = (float)v;
    }
    return n;
}

void read_tone(const char *obj, void *user) {
    cs_selftest &m = *static_cast<cs_selftest *>(user);
    // There is no bound check here: the index stays inside the 16 entries because the parse starts
    // from a count of 0 and passes 16 as the limit to model_each_object. Change the limit and the
    // array size together.
    selftest_tone &t = m.tones[m.tone_count++];
    t.hz = (float)num(obj, "hz");
    t.alc_count = read_numbers(obj, "alc", t.alc, 4);
    t.po_count = read_numbers(obj, "po", t.po, 4);
}

void read_result_tone(const char *obj, void *user) {
    cs_selftest &m = *static_cast<cs_selftest *>(user);
    selftest_result_tone &t = m.result_tones[m.result_tone_count++];
    t.hz = (float)num(obj, "hz");
    t.value = (float)num(obj, "value");
    t.pass = flag(obj, "pass");
    t.judged = flag(obj, "judged");
}

void on_answer(client_state *cs, const char *answer, const char *err) {
    if (!cs || err || !answer) return;
    selftest_model_parse(cs->selftest, answer);
}

void on_event(client_state *cs, const char *, const char *event) {
    if (cs) selftest_model_parse(cs->selftest, event);
}

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_selftest_parse", .on_answer = on_answer},
    {.stream = "radio_self_test", .type = nullptr, .on_event = on_event, .answer = nullptr, .on_answer = nullptr},
};

}  // namespace

bool selftest_model_register() { return cr_register("selftest", k_rows); }

bool selftest_model_parse(cs_selftest *mp, const char *s) {
    if (!mp || !s) return false;
    // The state is read into a local first, so that a status without one is turned away before the
    // model is touched.
    char state[20] = {};
    copy_member(s, "state", state, sizeof state);
    if (!state[0]) return false;
    cs_selftest &m = *mp;
    // Saved across the reset below, so the count grows by one with each status applied, even when
    // its content is the same as before.
    const int32_t count = m.parse_count + 1;
    // Puts every field back to its default, so a member absent from this status does not keep the
    // value of an earlier one. It also sets both tone counts to 0, which the callbacks that append
    // tones depend on.
    m = cs_selftest{};
    m.parse_count = count;
    m.known = true;
    text_copy(m.state, sizeof m.state, state);
    copy_member(s, "variant", m.variant, sizeof m.variant);
    m.power_step = flag(s, "power_step");
    copy_member(s, "power", m.power, sizeof m.power);
    m.tone_idx = (int32_t)model_value_int(json_member(s, "tone_idx"), 0);
    m.tone_hz = (float)num(s, "tone_hz");
    m.tone_ms = (int32_t)model_value_int(json_member(s, "tone_ms"), 0);
    m.gap_ms = (int32_t)model_value_int(json_member(s, "gap_ms"), 0);
    m.live_alc = (float)num(s, "live_alc");
    m.live_po = (float)num(s, "live_po");
    m.live_alc_ok = flag(s, "live_alc_ok");
    m.live_po_ok = flag(s, "live_po_ok");
    m.power_before = num(s, "power_before");
    m.power_test = num(s, "power_test");
    m.power_known = flag(s, "power_known");
    m.restore_done = flag(s, "restore_done");
    m.restore_ok = flag(s, "restore_ok");
    // Only the status's own "tones": the result object carries a member of the same name.
    model_each_object(s, "tones", 16, read_tone, &m);
    copy_member(s, "end", m.end, sizeof m.end);
    copy_member(s, "end_text", m.end_text, sizeof m.end_text);
    const json_value r = json_member(s, "result");
    if (r.kind == JSON_KIND_OBJECT) {
        // The value is a slice of the status with a length, while the lookups take a terminated
        // string, hence the copy. Searching the copy also keeps "tones" and "text" to the result's
        // own members. o points into obj, so obj must outlive the last lookup.
        const std::string obj(r.begin, r.len);
        const char *o = obj.c_str();
        m.has_result = true;
        copy_member(o, "verdict", m.verdict, sizeof m.verdict);
        copy_member(o, "text", m.result_text, sizeof m.result_text);
        copy_member(o, "phone_volume_note", m.phone_volume_note, sizeof m.phone_volume_note);
        copy_member(o, "meter", m.meter, sizeof m.meter);
        m.at_ms = model_value_int(json_member(o, "at_ms"), 0);
        m.usable_lo_hz = (float)num(o, "usable_lo_hz");
        m.usable_hi_hz = (float)num(o, "usable_hi_hz");
        m.manual_test = flag(o, "manual_test");
        model_each_object(o, "tones", 16, read_result_tone, &m);
    }
    return true;
}

// The states "restoring" and "awaiting_readings" have texts of their own but do not count as
// running.
bool selftest_running(const cs_selftest *m) {
    if (!m || !m->known) return false;
    for (const char *s : {"waiting", "setting_power", "checking_power", "on_air"})
        if (std::strcmp(m->state, s) == 0) return true;
    return false;
}

char *selftest_state_text(const cs_selftest *m, char *buf, size_t size) {
    if (!buf || size == 0) return buf;
    buf[0] = '\0';
    if (!m || !m->known) return buf;
    static const struct {
        const char *state, *text;
    } k_texts[] = {
        {"waiting", "Waiting for a clear channel..."},
        {"setting_power", "Turning the radio to its lowest power..."},
        {"checking_power", "Checking the radio is at its lowest power..."},
        {"restoring", "Putting the radio's power back..."},
        {"awaiting_readings", "Enter the reading you saw for each tone, then Judge."},
    };
    if (std::strcmp(m->state, "on_air") == 0) {
        // tone_idx counts from 0 and the text from 1: index 2 at 1500 Hz with 5 tones reads "On
        // the air: 1500 Hz (tone 3 of 5)". A negative index means no tone is being sent yet or any
        // more, only the identification.
        if (m->tone_idx >= 0)
            std::snprintf(buf, size, "On the air: %.0f Hz (tone %d of %d)", (double)m->tone_hz, m->tone_idx + 1,
                          m->tone_count);
        else
            text_copy(buf, size, "On the air: identifying...");
        return buf;
    }
    // A state that is not in the table leaves the text empty.
    for (const auto &t : k_texts)
        if (std::strcmp(m->state, t.state) == 0) text_copy(buf, size, t.text);
    return buf;
}

float selftest_tone_live(const cs_selftest *m, int i, bool *has) {
    if (has) *has = false;
    if (!m || i < 0 || i >= m->tone_count) return 0;
    const selftest_tone &t = m->tones[i];
    // A last power reading below 0.05 gives way to ALC when there is any: power 0.02 with ALC 3
    // shows 3, but power 0.02 without ALC shows 0.02.
    if (t.po_count > 0 && (t.po[t.po_count - 1] >= 0.05f || t.alc_count == 0)) {
        if (has) *has = true;
        return t.po[t.po_count - 1];
    }
    if (t.alc_count > 0) {
        if (has) *has = true;
        return t.alc[t.alc_count - 1];
    }
    return 0;
}

char *selftest_result_line(const cs_selftest *m, char *buf, size_t size) {
    if (!buf || size == 0) return buf;
    buf[0] = '\0';
    if (!m || !m->has_result) return buf;
    char when[64] = {};
    // Without a time, when stays empty and the line reads "Last self test: " and the text, with no
    // comma.
    if (m->at_ms > 0) ct_dmy_hm_z(m->at_ms, when, sizeof when);
    std::snprintf(buf, size, "Last self test%s%s: %s", when[0] ? ", " : "", when, m->result_text);
    return buf;
}

int selftest_readings_text(const float *tone_hz, const char (*typed)[12], int count, char *buf, size_t size) {
    if (!buf || size == 0 || count < 0 || (count > 0 && (!tone_hz || !typed))) return -1;
    buf[0] = '\0';
    size_t used = 0;
    int written = 0;
    for (int i = 0; i < count; i++) {
        char one[13] = {};
        text_copy(one, sizeof one, typed[i], 11);
        const char *p = one;
        while (*p == ' ' || *p == '\t') p++;
        if (!*p) continue;
        // One plain decimal number: digits with at most one point, then only blanks.
        const char *q = p;
        // "12.5 " passes. "." fails for want of a digit, "1.2.3" stops at its second point and
        // leaves ".3", and "-3" and "1e5" stop at the sign and the letter; each of these returns
        // -1.
        bool digit = false, point = false;
        for (; *q; q++) {
            if (*q >= '0' && *q <= '9') digit = true;
            else if (*q == '.' && !point) point = true;
            else break;
        }
        const char *rest = q;
        while (*rest == ' ' || *rest == '\t') rest++;
        if (!digit || *rest) return -1;
        const double v = std::strtod(p, nullptr);
        if (!std::isfinite(v) || v < 0) return -1;
        // The separator depends on what was written, not on i, so skipped readings at the start
        // leave no leading comma. A tone of 1500 Hz with "2.50" typed becomes "1500:2.5".
        const int n = std::snprintf(buf + used, size - used, "%s%.0f:%g", written ? ", " : "", (double)tone_hz[i], v);
        // snprintf returns the length it needed, so a value equal to the room left already means a
        // cut, as the terminator needs a byte too. The buffer is emptied so that no half-written
        // pair remains.
        if (n < 0 || (size_t)n >= size - used) {
            buf[0] = '\0';
            return -1;
        }
        used += (size_t)n;
        written++;
    }
    return written;
}
