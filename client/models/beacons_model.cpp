/*
 * Holds the beacon slots between the editor and the station. Edits go through mark_changed, which
 * sets the unsaved mark; while that mark stands or a save is open, beacons_apply turns incoming
 * lists away. beacons_serialize writes the slots as JSON for saving, and beacons_render expands
 * the callsign mark in a text.
 */
#include "client/models/beacons_model.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/core/zevra_proto.h"
#include "client/models/model_answers.h"
#include "common/text.h"

cs_beacons *beacons_model_create() { return new (std::nothrow) cs_beacons; }

void beacons_model_destroy(cs_beacons *m) { delete m; }

namespace {

// The time is taken anew at each edit, so changed_ms tells how long the slots have been left
// alone.
void mark_changed(cs_beacons *m) {
    m->unsaved = true;
    m->changed_ms = zevra_link_now_ms();
}

// Called by model_each_object once per list element; user is the cs_beacons being filled.
void take_slot(const char *o, void *user) {
    cs_beacon_slot b;
    text_copy(b.label, sizeof b.label, model_text(o, "label").c_str());
    text_copy(b.dst, sizeof b.dst, model_text(o, "dst").c_str());
    text_copy(b.body, sizeof b.body, model_text(o, "body").c_str());
    static_cast<cs_beacons *>(user)->rows.push_back(b);
}

void on_list(client_state *cs, const char *answer, const char *err) {
    if (cs->beacons && !err && answer) beacons_apply(cs->beacons, answer);
}

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_beacons_apply", .on_answer = on_list},
};

}  // namespace

bool beacons_model_register() { return cr_register("beacons", k_rows); }

int beacons_add(cs_beacons *m) {
    if (!m || int(m->rows.size()) >= BEACONS_MAX) return -1;
    cs_beacon_slot b;
    // The number is the count after adding: with 3 slots held the new one is "Slot 4". Labels may
    // repeat after a deletion.
    std::snprintf(b.label, sizeof b.label, "Slot %d", int(m->rows.size()) + 1);
    text_copy(b.dst, sizeof b.dst, "0CQCQCQ");
    m->rows.push_back(b);
    m->selected = int(m->rows.size()) - 1;
    mark_changed(m);
    return m->selected;
}

void beacons_delete(cs_beacons *m, int index) {
    if (m && model_rows_remove(m->rows, m->selected, index)) mark_changed(m);
}

void beacons_touch(cs_beacons *m) {
    if (m) mark_changed(m);
}

std::string beacons_serialize(const cs_beacons *m, size_t cap) {
    std::vector<std::string> rows;
    for (const cs_beacon_slot &b : m->rows)
        rows.push_back("{\"label\":\"" + model_save_text(b.label) + "\",\"dst\":\"" + model_save_text(b.dst) +
                       "\",\"body\":\"" + model_save_text(b.body) + "\"}");
    return model_list_text("{\"v\":1,\"beacons\":[", rows, cap);
}

void beacons_apply(cs_beacons *m, const char *answer) {
    // A list read while the operator edits, or answered before the save's own answer (commands
    // are answered in turn), is older than the edit: the timed save sends the slots as they are
    // now, and the station's event after it reads them again.
    if (!m || m->unsaved || m->saves_open > 0) return;
    // Kept aside because the slots are cleared first; an index past the end of the new list leaves
    // nothing selected.
    const int selected = m->selected;
    m->rows.clear();
    m->selected = -1;
    model_each_object(answer, "beacons", BEACONS_MAX, take_slot, m);
    if (selected >= 0 && selected < int(m->rows.size())) m->selected = selected;
}

size_t beacons_render(const client_state *cs, const char *text, char *out, size_t cap) {
    if (!out || cap == 0) return 0;
    out[0] = '\0';
    if (!text || cap <= 1) return 0;
    const char *call = cs && cs->station_callsign[0] ? cs->station_callsign : "(no-call)";
    static const char k_mark[] = "%CALLSIGN%";
    const size_t mark_len = sizeof k_mark - 1, call_len = std::strlen(call);
    size_t n = 0;
    // One byte stays free for the end mark, and a callsign may be cut short: "de %CALLSIGN%"
    // without a callsign and cap 8 gives "de (no-", length 7. Inserted text is not searched for
    // the mark again.
    for (const char *p = text; *p && n + 1 < cap;) {
        if (std::strncmp(p, k_mark, mark_len) == 0) {
            for (size_t i = 0; i < call_len && n + 1 < cap; i++) out[n++] = call[i];
            p += mark_len;
        } else {
            out[n++] = *p++;
        }
    }
    out[n] = '\0';
    return n;
}
