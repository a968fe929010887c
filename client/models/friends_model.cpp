/*
 * Holds the friends list in memory and guards local edits against older lists from the station.
 * Adding, deleting and touching go through mark_changed, which flags the list as unsaved; while it
 * is, or while a save is unanswered, friends_apply ignores an arriving list. friends_serialize
 * writes the text to save, with member names that take_row can read back.
 */
#include "client/models/friends_model.h"

#include <cctype>
#include <cstring>
#include <new>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/core/zevra_proto.h"
#include "client/models/model_answers.h"
#include "client/models/notify.h"
#include "common/json.h"
#include "common/text.h"

cs_friends *friends_model_create() { return new (std::nothrow) cs_friends; }

void friends_model_destroy(cs_friends *m) { delete m; }

namespace {

// Each edit moves changed_ms on, so it dates the latest one, not the first still unsaved.
void mark_changed(cs_friends *m) {
    m->unsaved = true;
    m->changed_ms = zevra_link_now_ms();
}

void take_row(const char *o, void *user) {
    cs_friend f;
    text_copy(f.callsign, sizeof f.callsign, model_text(o, "callsign").c_str());
    text_copy(f.note, sizeof f.note, model_text(o, "note").c_str());
    f.alert = json_get_int(o, "alert_level", json_get_int(o, "alert", 1));
    static_cast<cs_friends *>(user)->rows.push_back(f);
}

void on_list(client_state *cs, const char *answer, const char *err) {
    if (cs->friends && !err && answer) friends_apply(cs->friends, answer);
}

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_friends_apply", .on_answer = on_list},
};

}  // namespace

bool friends_model_register() { return cr_register("friends", k_rows); }

int friends_add(cs_friends *m, const char *callsign) {
    if (!m || !callsign || !callsign[0]) return -1;
    cs_friend f;
    text_copy(f.callsign, sizeof f.callsign, callsign);
    // toupper is undefined for negative values other than EOF, so the char goes through unsigned
    // char.
    for (char *p = f.callsign; *p; p++) *p = char(std::toupper(static_cast<unsigned char>(*p)));
    // The search uses the stored form, upper-cased and cut to the field, because friends_find
    // compares exactly. Coming before the size test, it lets a full list still select a friend it
    // holds, and selecting alone leaves nothing to save.
    const int at = friends_find(m, f.callsign);
    if (at >= 0) {
        m->selected = at;
        return at;
    }
    if (int(m->rows.size()) >= FRIENDS_MAX) return -1;
    m->rows.push_back(f);
    m->selected = int(m->rows.size()) - 1;
    mark_changed(m);
    return m->selected;
}

void friends_delete(cs_friends *m, int index) {
    if (m && model_rows_remove(m->rows, m->selected, index)) mark_changed(m);
}

void friends_touch(cs_friends *m) {
    if (m) mark_changed(m);
}

int friends_find(const cs_friends *m, const char *callsign) {
    if (!m || !callsign || !callsign[0]) return -1;
    for (size_t i = 0; i < m->rows.size(); i++)
        if (std::strncmp(m->rows[i].callsign, callsign, sizeof m->rows[i].callsign) == 0) return int(i);
    return -1;
}

int cs_friend_find(client_state *cs, const char *callsign) { return cs ? friends_find(cs->friends, callsign) : -1; }

std::string friends_serialize(const cs_friends *m, size_t cap) {
    std::vector<std::string> rows;
    for (const cs_friend &f : m->rows)
        rows.push_back("{\"callsign\":\"" + model_save_text(f.callsign) + "\",\"note\":\"" + model_save_text(f.note) +
                       "\",\"alert\":" + std::to_string(f.alert) + "}");
    return model_list_text("{\"v\":1,\"friends\":[", rows, cap);
}

void friends_apply(cs_friends *m, const char *answer) {
    // As with the beacon slots: a list read during an edit, or answered before the save's own
    // answer, is older than the edit.
    if (!m || m->unsaved || m->saves_open > 0) return;
    // The selection is kept by position, not by callsign: index 3 stays selected in a new list of
    // 4 rows, whoever is in it, and becomes -1 in a list of 3.
    const int selected = m->selected;
    m->rows.clear();
    m->selected = -1;
    model_each_object(answer, "friends", FRIENDS_MAX, take_row, m);
    if (selected >= 0 && selected < int(m->rows.size())) m->selected = selected;
    m->unsaved = false;
}
