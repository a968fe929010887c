/*
 * Holds the mail being written and decides when it counts as unsaved and when a new size estimate
 * is due. Each drawn frame is bracketed by compose_model_track and compose_model_frame_end: a
 * digest that differs between one frame's end and the next start was changed by code, not typed,
 * and becomes the new saved baseline. Estimates follow a cheaper signature made of lengths, and
 * their answers come back through the registered row into compose_model_apply_estimate.
 */
#include "client/models/compose_model.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/model_answers.h"
#include "common/text.h"

cs_composer *compose_model_create() { return new (std::nothrow) cs_composer; }

void compose_model_destroy(cs_composer *m) { delete m; }

// Resets the mail but carries over the tracking state and the picks. As the digests in track are
// kept, the emptied mail differs from end_digest and the next compose_model_track takes it as the
// saved baseline.
void compose_model_clear(cs_composer *m) {
    if (!m) return;
    const cs_compose_track track = m->track;
    const cs_compose_picks picks = m->picks;
    *m = cs_composer{};
    m->track = track;
    m->picks = picks;
}

// Mixes each byte in by XOR and multiply, and the body in blocks of eight for speed on long texts.
// It covers the addresses, subject, body and attachment paths; transport and area do not count as
// edits.
uint64_t compose_model_digest(const cs_composer *m) {
    const uint64_t prime = 0x100000001b3ULL;
    uint64_t h = 0x14650fb0739d0383ULL;
    if (!m) return 0;
    const cs_composer &c = *m;
    for (const char *field : {c.to, c.cc, c.subject}) {
        for (const char *p = field; *p; p++) h = (h ^ uint8_t(*p)) * prime;
        // The separator marks where a field ends, so "ab" with an empty cc does not feed in the
        // same bytes as "a" with cc "b".
        h = (h ^ 0x1f) * prime;
    }
    const size_t n = c.body.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t block = 0;
        // Assembled from the last byte down, so the block has the same value on any byte order and
        // needs no aligned read.
        for (int k = 7; k >= 0; k--) block = (block << 8) | uint8_t(c.body[i + size_t(k)]);
        h = (h ^ block) * prime;
        // Multiplication carries a change only towards higher bits; this shift brings the high
        // bits back down into the low ones.
        h ^= h >> 29;
    }
    for (; i < n; i++) h = (h ^ uint8_t(c.body[i])) * prime;
    h = (h ^ 0x1f) * prime;
    for (size_t a = 0; a < c.attachments.size() && a < COMPOSE_ATTACH_MAX; a++) {
        for (char ch : c.attachments[a]) h = (h ^ uint8_t(ch)) * prime;
        h = (h ^ 0x1e) * prime;
    }
    return h;
}

void compose_model_apply_estimate(cs_composer *m, const char *answer, const char *err) {
    if (!m) return;
    // Cleared on a failure too, so a refused request does not stay pending. The old figures remain
    // then, but estimate_valid is false.
    m->estimate_pending = false;
    if (err || !answer) {
        m->estimate_valid = false;
        return;
    }
    // The values are read by place further down, so f[0] to f[10] must keep this order.
    model_field f[] = {{"compressed_bytes", {}}, {"max_bulk_bytes", {}}, {"achievable_bytes", {}}, {"fits", {}},
                       {"fits_link", {}},        {"link_known", {}},     {"link_snr_db", {}},      {"achievable_rate", {}},
                       {"airtime_s", {}},        {"mode", {}},           {"reason", {}}};
    model_read_fields(json_value{JSON_KIND_OBJECT, answer, std::strlen(answer)}, f);
    m->too_large = false;
    m->compressed_bytes = int(model_value_in(f[0].value, 0, INT32_MIN, INT32_MAX));
    m->max_bulk_bytes = int(model_value_in(f[1].value, 0, INT32_MIN, INT32_MAX));
    // Falls back to the general maximum just read, so that line has to come first.
    m->achievable_bytes = int(model_value_in(f[2].value, m->max_bulk_bytes, INT32_MIN, INT32_MAX));
    m->fits = model_value_bool(f[3].value, true);
    m->fits_link = model_value_bool(f[4].value, true);
    m->link_known = model_value_bool(f[5].value, false);
    m->link_snr_db = model_double_float(model_value_double(f[6].value, 0), 0);
    model_value_copy(f[7].value, m->achievable_rate, sizeof m->achievable_rate);
    m->airtime_s = model_double_float(model_value_double(f[8].value, 0), 0);
    // An absent mode or reason keeps the earlier text, unlike the numbers, which take their
    // defaults.
    if (f[9].value.kind != JSON_KIND_ABSENT) model_value_copy(f[9].value, m->estimate_mode, sizeof m->estimate_mode);
    if (f[10].value.kind != JSON_KIND_ABSENT) model_value_copy(f[10].value, m->estimate_reason, sizeof m->estimate_reason);
    m->estimate_valid = true;
}

namespace {

void on_estimate(client_state *cs, const char *answer, const char *err) { compose_model_apply_estimate(cs->compose, answer, err); }

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_compose_on_estimate", .on_answer = on_estimate},
};

}  // namespace

bool compose_model_register() { return cr_register("compose", k_rows); }

// Call before the fields are drawn, with compose_model_frame_end after them. Typing between the
// two moves end_digest but not base_digest, and that difference is what compose_model_unsaved
// reports.
void compose_model_track(cs_composer *m) {
    if (!m) return;
    const uint64_t d = compose_model_digest(m);
    if (!m->track.drawn || d != m->track.end_digest) m->track.base_digest = d;  // changed from outside: saved
    m->track.drawn = true;
    m->transport = m->track.via;
}

void compose_model_frame_end(cs_composer *m) {
    if (m) m->track.end_digest = compose_model_digest(m);
}

bool compose_model_has_content(const cs_composer *m) {
    return m && (m->to[0] || m->cc[0] || m->subject[0] || !m->body.empty() || !m->attachments.empty());
}

bool compose_model_unsaved(const cs_composer *m) {
    if (!compose_model_has_content(m) || !m->track.drawn) return false;
    const uint64_t d = compose_model_digest(m);
    // The first test leaves out a change made by code since the last frame, which the next
    // compose_model_track will take as saved. Typing a letter and deleting it again brings the
    // digest back to the baseline, so nothing is unsaved.
    return d == m->track.end_digest && d != m->track.base_digest;
}

void compose_model_saved(cs_composer *m) {
    if (m) m->track.base_digest = compose_model_digest(m);
}

void compose_model_set_via(cs_composer *m, int via) {
    if (!m) return;
    // Any value other than the Internet one becomes radio. The choice is kept in track, so it
    // survives compose_model_clear and is copied to transport again at the next frame.
    m->track.via = via == COMPOSE_VIA_INTERNET ? COMPOSE_VIA_INTERNET : COMPOSE_VIA_RADIO;
    m->transport = m->track.via;
}

uint32_t compose_model_signature(const cs_composer *m) {
    if (!m) return 0;
    // Uses lengths only, so it is cheap enough to run often. A 10-byte body and a 2-byte subject
    // add 1310 and 34. Unsigned arithmetic wraps on overflow, which does no harm to a value
    // compared only for equality.
    return uint32_t(m->attachments.size()) * 1000003u + uint32_t(std::strlen(m->cc)) + uint32_t(m->body.size()) * 131u +
           uint32_t(std::strlen(m->subject)) * 17u + uint32_t(std::strlen(m->to)) * 7u;
}

bool compose_model_estimate_due(cs_composer *m, int64_t now_ms) {
    if (!m) return false;
    cs_compose_track &t = m->track;
    const int64_t sig = int64_t(compose_model_signature(m));
    // Each change restarts the wait, so typing does not ask on every key: after a change at 1000
    // ms the estimate is due from 1801 ms.
    if (sig != t.last_sig) {
        t.last_sig = sig;
        t.change_ms = now_ms;
    }
    if (sig == t.estimated_sig || now_ms - t.change_ms <= 800) return false;
    // Marked as asked right away, so a true result comes once per signature and the caller must
    // act on it.
    t.estimated_sig = sig;
    return true;
}

void compose_model_toggle_cc(cs_composer *m) {
    if (m) m->show_cc = !m->show_cc;
}

void compose_model_area_radius(cs_composer *m, double delta_km) {
    if (!m) return;
    // The limit is tested before the step, and only in the direction of the step, so a radius at
    // one end can still move back.
    if ((delta_km < 0 && m->area_radius_km > 10) || (delta_km > 0 && m->area_radius_km < 2000))
        m->area_radius_km += delta_km;
}

void compose_model_area_pick(cs_composer *m, double lat, double lon) {
    if (!m) return;
    m->area_armed = true;
    m->area_lat = lat;
    m->area_lon = lon;
    m->area_radius_km = 50;
}

void compose_model_area_clear(cs_composer *m) {
    if (!m) return;
    m->area_armed = false;
    m->area_radius_km = 0;
}

void compose_model_remove_attachment(cs_composer *m, size_t place) {
    // A place beyond the list is ignored; later attachments move down by one.
    if (m && place < m->attachments.size()) m->attachments.erase(m->attachments.begin() + long(place));
}

bool compose_model_attach(cs_composer *m, const char *path) {
    // Refuses when the list is full, which also keeps it within the number of attachments the
    // digest covers.
    if (!m || !path || m->attachments.size() >= size_t(COMPOSE_ATTACH_MAX)) return false;
    m->attachments.push_back(path);
    return true;
}
