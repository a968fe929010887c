/*
 * Turns the station's sound card answers into two sides of controls and lets the operator's
 * sliders live on top of them. An answer enters through the registered handler, which passes it to
 * cs_hw_levels_apply; that rebuilds each side and merges in the slider state of controls with the
 * same id. A drag takes the other path: cs_hw_slider_moved marks the control pending, and
 * cs_hw_slider_take_send later releases the value at a limited rate. Both paths share the pending,
 * sent, moved_at and sent_at fields, so their times must come from the same clock. The remaining
 * functions derive texts and notices from the merged state.
 */
#include "client/models/mixer_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/levels_model.h"
#include "common/json.h"
#include "common/text.h"

cs_mixer *mixer_model_create() { return new (std::nothrow) cs_mixer; }

void mixer_model_destroy(cs_mixer *m) { delete m; }

// Copies one string member into a fixed buffer; the string from json_get_string is owned here and
// freed after the copy.
static void copy_member(const char *text, const char *key, char *out, size_t size) {
    char *v = json_get_string(text, key);
    text_copy(out, size, v);
    std::free(v);
}

// A missing member counts as off, because the default is 0 and only 1 is taken as on.
static bool flag(const char *text, const char *key) { return json_get_bool(text, key, 0) == 1; }

struct side_fill {
    hw_side *side;
};

// Called once per element of the controls array; elements past HW_CONTROLS are dropped.
static void control_one(const char *obj, void *ctx) {
    hw_side *s = static_cast<side_fill *>(ctx)->side;
    if (s->control_count >= HW_CONTROLS) return;
    hw_control c{};
    copy_member(obj, "id", c.id, sizeof c.id);
    // The id is what read_side and cs_hw_switch_set match on, so an entry without one is skipped.
    if (!c.id[0]) return;
    copy_member(obj, "label", c.label, sizeof c.label);
    char kind[16];
    copy_member(obj, "kind", kind, sizeof kind);
    c.is_switch = std::strcmp(kind, "switch") == 0;
    c.agc = flag(obj, "agc");
    c.has_vol = flag(obj, "has_vol");
    c.has_db = flag(obj, "has_db");
    c.has_sw = flag(obj, "has_sw");
    c.sw_on = flag(obj, "sw_on");
    c.mute_at_min = flag(obj, "mute_at_min");
    c.raw_min = json_get_int(obj, "raw_min", 0);
    c.raw_max = json_get_int(obj, "raw_max", 0);
    c.raw_now = json_get_int(obj, "raw_now", 0);
    c.db_min = static_cast<float>(json_get_double(obj, "db_min", 0));
    c.db_max = static_cast<float>(json_get_double(obj, "db_max", 0));
    c.db_now = static_cast<float>(json_get_double(obj, "db_now", 0));
    // A new control starts with its slider on the reported value and nothing to send.
    c.value = static_cast<float>(c.raw_now);
    c.sent = c.raw_now;
    c.drops_audio = s->drops_audio;
    // A time far in the past makes a control that was never touched pass the waiting times at
    // once.
    c.moved_at = -1e9;
    c.sent_at = -1e9;
    s->controls[s->control_count++] = c;
}

// Builds the side in a separate record, because the old controls are still needed for the merge.
// If the allocation fails, the stored side stays as it was.
static void read_side(const char *answer, const char *prefix, hw_side *stored, double now) {
    hw_side *fresh = new (std::nothrow) hw_side{};
    if (!fresh) return;
    const std::string p = std::string(prefix) + "_";
    copy_member(answer, (p + "device").c_str(), fresh->device, sizeof fresh->device);
    fresh->settable = flag(answer, (p + "settable").c_str());
    copy_member(answer, (p + "reason").c_str(), fresh->reason, sizeof fresh->reason);
    copy_member(answer, (p + "advice").c_str(), fresh->advice, sizeof fresh->advice);
    copy_member(answer, (p + "no_control").c_str(), fresh->no_control, sizeof fresh->no_control);
    copy_member(answer, (p + "card").c_str(), fresh->card, sizeof fresh->card);
    // Must be read before the controls, since control_one copies it into each of them.
    fresh->drops_audio = flag(answer, (p + "drops_audio").c_str());
    side_fill f{fresh};
    json_foreach_array_object(answer, (p + "controls").c_str(), control_one, &f);
    // The operator's slider stays while it is being moved or waits to be sent.
    for (int i = 0; i < fresh->control_count; i++) {
        hw_control &c = fresh->controls[i];
        for (int k = 0; k < stored->control_count; k++) {
            const hw_control &o = stored->controls[k];
            if (std::strcmp(o.id, c.id) != 0) continue;
            // For half a second after the last move the slider also ignores the report, so an
            // answer that still holds the old level does not pull it back. With the slider at 50
            // and raw_now at 40, an answer 0.2 s after the move keeps 50; one at 0.6 s, with
            // nothing pending, shows 40.
            if (o.pending || now - o.moved_at < 0.5) {
                c.value = o.value;
                c.sent = o.sent;
                c.pending = o.pending;
                c.moved_at = o.moved_at;
            }
            // Carried over in both cases, so that a fresh answer does not reset the spacing
            // between sends.
            c.sent_at = o.sent_at;
            break;
        }
    }
    *stored = *fresh;
    delete fresh;
}

void cs_hw_levels_apply(cs_mixer *m, const char *answer, double now) {
    if (!m || !answer) return;
    copy_member(answer, "hw_backend", m->hw_backend, sizeof m->hw_backend);
    read_side(answer, "hw_pb", &m->playback, now);
    read_side(answer, "hw_cap", &m->capture, now);
    m->known = true;
}

// An answer with an error leaves the last known levels standing.
void cs_hw_levels_on_resp(client_state *cs, const char *answer, const char *err) {
    if (cs && cs->mixer && !err) cs_hw_levels_apply(cs->mixer, answer, cs_level_now());
}

void cs_hw_slider_moved(hw_control *c, float value, double now) {
    if (!c) return;
    c->moved_at = now;
    // A value that is not finite falls to raw_min, as it could not be rounded and converted to an
    // integer.
    const float v = std::isfinite(value) ? std::round(value) : static_cast<float>(c->raw_min);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. With a range of 0 to 87, 43.6 becomes 44 and 90 becomes 87.
    c->value = std::clamp(v, static_cast<float>(c->raw_min), static_cast<float>(std::max(c->raw_min, c->raw_max)));
    if (static_cast<int32_t>(c->value) != c->sent) c->pending = true;
}

// Sends are at least 0.15 s apart. A refusal leaves pending set and *raw untouched, so the caller
// has to ask again later for the last value to go out.
bool cs_hw_slider_take_send(hw_control *c, double now, int32_t *raw) {
    if (!c || !c->pending || now - c->sent_at < 0.15) return false;
    // Each new move restarts this wait of 0.6 s, so one drag interrupts the audio once and not at
    // every step.
    if (c->drops_audio && now - c->moved_at < 0.6) return false;  // sent when the drag pauses
    c->pending = false;
    c->sent_at = now;
    c->sent = static_cast<int32_t>(c->value);
    if (raw) *raw = c->sent;
    return true;
}

void cs_hw_value_text(const hw_control *c, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = 0;
    if (!c) return;
    if (c->is_switch || !c->has_vol) {
        std::snprintf(buf, size, "%s", c->sw_on ? "on" : "off");
        return;
    }
    // While a change is pending the operator's value is shown without decibels, because db_now
    // belongs to raw_now. A report of 40 may read "40 of 87 (-12.0 dB)"; dragged to 50 it reads
    // "50 of 87".
    const int v = c->pending ? static_cast<int>(c->value) : c->raw_now;
    if (c->mute_at_min && v == c->raw_min)
        std::snprintf(buf, size, "%d of %d (mute)", v, c->raw_max);
    else if (!c->pending && c->has_db)
        std::snprintf(buf, size, "%d of %d (%+.1f dB)", v, c->raw_max, static_cast<double>(c->db_now));
    else
        std::snprintf(buf, size, "%d of %d", v, c->raw_max);
}

// Gives a line only when neither side can be set and both state a reason; the playback side's text
// stands for both. The pointer is into m.
const char *cs_hw_no_control_line(const cs_mixer *m) {
    if (!m || !m->known || m->playback.settable || m->capture.settable) return nullptr;
    if (!m->playback.no_control[0] || !m->capture.no_control[0]) return nullptr;
    return m->playback.no_control;
}

const hw_control *cs_hw_capture_volume(const cs_mixer *m) {
    if (!m || !m->capture.settable) return nullptr;
    for (int i = 0; i < m->capture.control_count; i++) {
        const hw_control &c = m->capture.controls[i];
        // Automatic gain controls and switches are passed over; the first real volume wins.
        if (c.has_vol && !c.is_switch && !c.agc) return &c;
    }
    return nullptr;
}

bool cs_hw_zero_notice(const cs_levels *levels, const cs_mixer *m, char *buf, size_t size) {
    if (!buf || size == 0) return false;
    buf[0] = 0;
    if (!levels || !levels->rx_zero_flag) return false;
    const int n = std::snprintf(buf, size,
                                "The sound card has sent only exact digital zeros for %d s, so Zevra hears nothing. A "
                                "real input always has some noise; some cards do this when their capture level is set "
                                "too high.",
                                levels->rx_zero_ms / 1000);
    // snprintf returns the length the full text needs, so n at or above size means the buffer is
    // already full. The cut notice still counts as shown.
    if (n < 0 || static_cast<size_t>(n) >= size) return true;
    char *rest = buf + n;
    const size_t left = size - static_cast<size_t>(n);
    // The ending depends on what is known: a volume control gives its name and position, otherwise
    // the card's own advice is used, and without that a general hint.
    if (const hw_control *c = cs_hw_capture_volume(m))
        std::snprintf(rest, left,
                      " Lower the capture level: %s is at %d of %d. Lower it a few steps at a time until the receive "
                      "meter moves. Zevra does not change it for you.",
                      c->label, c->raw_now, c->raw_max);
    else if (m && m->known && m->capture.advice[0])
        std::snprintf(rest, left, " Zevra cannot set this card's level here. %s", m->capture.advice);
    else
        std::snprintf(rest, left,
                      " Lower the card's capture level in the system's sound settings, or check that the radio's "
                      "audio output is on.");
    return true;
}

static const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_hw_levels_on_resp", .on_answer = cs_hw_levels_on_resp},
};

bool mixer_model_register() { return cr_register("mixer", k_rows); }

// Changes only the displayed state and sends nothing; the next applied answer replaces it with
// what the station reports.
void cs_hw_switch_set(cs_mixer *m, bool capture, const char *id, bool on) {
    if (!m || !id) return;
    hw_side *side = capture ? &m->capture : &m->playback;
    for (int i = 0; i < side->control_count && i < HW_CONTROLS; i++)
        if (std::strcmp(side->controls[i].id, id) == 0) side->controls[i].sw_on = on;
}
