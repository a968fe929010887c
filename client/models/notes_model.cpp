/*
 * Fills the note and point lists from the station's JSON answers and judges whether a window is in
 * the operator's sight. The registered rows lead each answer to its handler, which passes it to
 * notes_apply or pois_apply; these empty their list and let a callback append one entry per
 * object. The window functions keep no state: the uncovered share is worked out first and then
 * given to seen_window_in_view.
 */
#include "client/models/notes_model.h"

#include <new>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/model_answers.h"
#include "common/json.h"
#include "common/text.h"

cs_notes *notes_model_create() { return new (std::nothrow) cs_notes; }

void notes_model_destroy(cs_notes *m) { delete m; }

namespace {

void copy_member(char *dst, size_t size, const char *obj, const char *key) {
    text_copy(dst, size, model_text(obj, key).c_str());
}

// The list member of an answer: key, else "items".
const char *list_key(const char *answer, const char *key) {
    return json_field_kind(answer, key) == JSON_KIND_ARRAY ? key : "items";
}

void take_note(const char *o, void *user) {
    cs_note n;
    n.id = json_get_int64(o, "id", 0);
    n.updated_ms = json_get_int64(o, "updated_ms", 0);
    copy_member(n.target_kind, sizeof n.target_kind, o, "target_kind");
    copy_member(n.target_key, sizeof n.target_key, o, "target_key");
    copy_member(n.body, sizeof n.body, o, "body");
    static_cast<cs_notes *>(user)->notes.push_back(n);
}

// shown is not read from the answer, so each refill starts its points with the default, true.
void take_poi(const char *o, void *user) {
    cs_poi p;
    p.lat = json_get_double(o, "lat", 0);
    p.lon = json_get_double(o, "lon", 0);
    copy_member(p.callsign, sizeof p.callsign, o, "callsign");
    copy_member(p.label, sizeof p.label, o, "label");
    static_cast<cs_notes *>(user)->pois.push_back(p);
}

// A failed or missing answer leaves the held notes as they were instead of emptying them.
void on_notes(client_state *cs, const char *answer, const char *err) {
    if (cs->notes && !err && answer) notes_apply(cs->notes, answer);
}

void on_pois(client_state *cs, const char *answer, const char *err) {
    if (cs->notes && !err && answer) pois_apply(cs->notes, answer);
}

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_notes_on_get_notes_resp", .on_answer = on_notes},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_poi_on_get_pois_resp", .on_answer = on_pois},
};

}  // namespace

bool notes_model_register() { return cr_register("notes", k_rows); }

void notes_apply(cs_notes *m, const char *answer) {
    if (!m) return;
    m->notes.clear();
    model_each_object(answer, list_key(answer, "notes"), NOTES_MAX, take_note, m);
}

void pois_apply(cs_notes *m, const char *answer) {
    if (!m) return;
    m->pois.clear();
    model_each_object(answer, list_key(answer, "pois"), POIS_MAX, take_poi, m);
}

// Samples the centres of 144 equal cells. For a window 120 wide and high whose left 60 are
// covered, the centres at 5 to 55 are hidden in each row, so 72 of 144 stay open and the result is
// 0.5, just enough for seen_window_in_view. A window without area gives 0.
float seen_uncovered_fraction(seen_rect win, const seen_rect *covering, int count) {
    if (win.w <= 0 || win.h <= 0) return 0;
    int open = 0;
    for (int i = 0; i < 12; i++)
        for (int j = 0; j < 12; j++) {
            const float x = win.x + (float(j) + 0.5f) * win.w / 12, y = win.y + (float(i) + 0.5f) * win.h / 12;
            bool covered = false;
            for (int k = 0; k < count && !covered; k++) {
                const seen_rect &r = covering[k];
                covered = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
            }
            open += !covered;
        }
    return float(open) / 144.0f;
}

bool seen_window_in_view(bool minimized, bool focused, float uncovered) {
    if (minimized) return false;
    return focused || uncovered >= 0.5f;
}

bool seen_visibly_on_screen(bool in_view, bool shown, bool hidden) { return in_view && shown && !hidden; }
