#include "client/actions/act_documents.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "client/actions/act_logbook.h"
#include "client/core/client_cmd.h"
#include "client/core/client_routes.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/beacons_model.h"
#include "client/models/friends_model.h"
#include "client/models/logbook_model.h"
#include "client/models/map_objects_model.h"
#include "common/base64.h"
#include "common/json.h"

bool doc_member_decode(const char *answer, const char *key, std::string *out) {
    out->clear();
    char *b64 = answer ? json_get_string(answer, key) : nullptr;
    if (!b64) return false;
    const size_t n = std::strlen(b64);
    std::string bytes(n, '\0');
    const int64_t got = n ? base64_decode(b64, n, bytes.data(), bytes.size()) : -1;
    std::free(b64);
    if (got <= 0) return false;
    bytes.resize(size_t(got));
    *out = std::move(bytes);
    return true;
}

namespace {

struct layout_call {
    void (*done)(const std::string &, void *);
    void *user;
};

void on_get_ui_layout_resp(const char *answer, const char *err, void *user) {
    layout_call *c = static_cast<layout_call *>(user);
    std::string text;
    if (!err && answer) {
        char *raw = json_get_string(answer, "layout");
        const bool empty = !raw || !raw[0];
        std::free(raw);
        // A member that does not decode to at least one byte calls nothing.
        if (!empty && !doc_member_decode(answer, "layout", &text)) {
            delete c;
            return;
        }
    }
    c->done(text, c->user);
    delete c;
}

// A document answer whose Base64 member goes, decoded, to its model handler.
struct doc_call {
    client_state *cs;
    const char *key;
    const char *handler;
};

void on_doc_resp(const char *answer, const char *err, void *user) {
    doc_call *c = static_cast<doc_call *>(user);
    if (!err && answer) {
        std::string text;
        char *raw = json_get_string(answer, c->key);
        const bool empty = !raw || !raw[0];
        std::free(raw);
        if (empty || doc_member_decode(answer, c->key, &text)) cr_answer(c->cs, c->handler, text.c_str(), nullptr);
    }
    delete c;
}

int doc_get(client_state *cs, const char *command, const char *key, const char *handler) {
    if (!cs) return -1;
    doc_call *c = new (std::nothrow) doc_call{cs, key, handler};
    if (!c) return -1;
    const int rc = zevra_client_call(cs->link, command, nullptr, on_doc_resp, c);
    if (rc != 0) delete c;
    return rc;
}

}  // namespace

int act_get_ui_layout(client_state *cs, void (*done)(const std::string &, void *), void *user) {
    if (!cs || !done) return -1;
    layout_call *c = new (std::nothrow) layout_call{done, user};
    if (!c) return -1;
    const int rc = zevra_client_call(cs->link, "get_ui_layout", nullptr, on_get_ui_layout_resp, c);
    if (rc != 0) delete c;
    return rc;
}

int act_set_ui_layout(client_state *cs, const char *layout) {
    const size_t n = layout ? std::strlen(layout) : 0;
    std::string b64(base64_encoded_size(n), '\0');
    const int64_t len = n ? base64_encode(layout, n, b64.data(), b64.size()) : 0;
    if (len < 0) return -1;
    b64.resize(size_t(len));
    return act_call(cs, "set_ui_layout", ("{\"layout\":\"" + b64 + "\"}").c_str(), log_error_handler);
}

int act_get_map_objects(client_state *cs) {
    // The map model's undo copy would undo into objects that are about to be replaced.
    if (cs) cr_answer(cs, "cs_map_object_undo_forget", nullptr, nullptr);
    return doc_get(cs, "get_map_objects", "objects", "cs_map_objects_apply");
}

int act_get_beacons(client_state *cs) { return act_call_model(cs, "list_beacons", nullptr, "cs_beacons_apply"); }

int act_get_friends(client_state *cs) { return act_call_model(cs, "list_friends", nullptr, "cs_friends_apply"); }

namespace {

std::string b64_text(const char *bytes, size_t n) {
    std::string b64(base64_encoded_size(n), '\0');
    const int64_t len = n ? base64_encode(bytes, n, b64.data(), b64.size()) : 0;
    b64.resize(len > 0 ? size_t(len) : 0);
    return b64;
}

// A document the model wrote, sent whole under its member in Base64. An empty text (nothing the
// model could write) is never sent: it must not replace the station's.
int doc_save(client_state *cs, const std::string &text, const char *command, const char *key,
             void (*done)(const char *, const char *, void *) = log_error_handler) {
    if (!cs || text.empty()) return -1;
    const std::string b64 = b64_text(text.data(), text.size());
    return act_call(cs, command, ("{\"" + std::string(key) + "\":\"" + b64 + "\"}").c_str(), done);
}

// A whole save the station refused (not one whose answer was lost on the way): the operator is
// told what was not kept and why; the rows stay as they are here.
void tell_refused(client_state *cs, const char *err, const char *what, const char *tag) {
    if (!err || zevra_client_err_fate_unknown(err)) return;
    cs_toast(cs, TOAST_ERROR, tag,
             (std::string("The station did not keep your ") + what + ". " + err +
              " They are still here; the next change saves them again.")
                 .c_str());
}

void on_map_objects_saved(const char *answer, const char *err, void *user) {
    log_error_handler(answer, err, user);
    tell_refused(static_cast<client_state *>(user), err, "map objects", "map:objects");
}

// A list model's whole save: the edit is no longer waiting, and the save counts as on its way
// until its answer comes, so a list answered before it (older than the edit) is left out.
template <typename M, M *client_state::*model>
void on_list_saved(const char *answer, const char *err, void *user) {
    log_error_handler(answer, err, user);
    client_state *cs = static_cast<client_state *>(user);
    M *m = cs->*model;
    if (m && m->saves_open > 0) m->saves_open--;
    if constexpr (std::is_same_v<M, cs_beacons>)
        tell_refused(cs, err, "beacons", "beacons");
    else
        tell_refused(cs, err, "friends list", "stations:friends");
}

template <typename M, M *client_state::*model>
int list_save(client_state *cs, const std::string &text, const char *command, const char *key) {
    M *m = cs->*model;
    m->unsaved = false;
    m->saves_open++;
    const int rc = doc_save(cs, text, command, key, on_list_saved<M, model>);
    if (rc < 0) m->saves_open--;  // not queued: no answer comes
    return rc;
}

struct forms_call {
    void (*done)(const std::string &, void *);
    void *user;
};

void on_get_recent_forms_resp(const char *answer, const char *err, void *user) {
    forms_call *c = static_cast<forms_call *>(user);
    std::string text;
    if (!err && answer) {
        char *raw = json_get_string(answer, "forms");
        const bool empty = !raw || !raw[0];
        std::free(raw);
        if (!empty && !doc_member_decode(answer, "forms", &text)) {
            delete c;
            return;
        }
    }
    c->done(text, c->user);
    delete c;
}

}  // namespace

int act_save_map_objects(client_state *cs) {
    cs->map_objects->unsaved = false;
    // set_map_objects replaces the station's whole set: a text cut short is never sent.
    std::string text(MAP_OBJECTS_TEXT_MAX, '\0');
    const size_t need = map_objects_serialize(cs->map_objects, text.data(), text.size());
    if (need >= text.size()) {
        cs_toast(cs, TOAST_ERROR, "map:objects",
                 "The map objects were not saved to the station: their text is too long. Shorten notes or delete "
                 "objects, then change something to save again.");
        return -1;
    }
    text.resize(need);
    const int rc = doc_save(cs, text, "set_map_objects", "objects", on_map_objects_saved);
    if (rc == 0) map_objects_saved(cs->map_objects);
    return rc;
}

int act_save_beacons(client_state *cs) {
    // Every slot goes: the station replaces its whole list with this text.
    return list_save<cs_beacons, &client_state::beacons>(cs, beacons_serialize(cs->beacons, SIZE_MAX),
                                                         "set_beacons", "beacons");
}

int act_save_friends(client_state *cs) {
    return list_save<cs_friends, &client_state::friends>(cs, friends_serialize(cs->friends, SIZE_MAX),
                                                         "set_friends", "friends");
}

bool act_get_recent_forms(client_state *cs, void (*done)(const std::string &forms, void *user), void *user) {
    if (!cs || !done) return false;
    forms_call *c = new (std::nothrow) forms_call{done, user};
    if (!c) return false;
    if (zevra_client_call(cs->link, "get_recent_forms", nullptr, on_get_recent_forms_resp, c) == 0)
        return true;
    delete c;
    return false;
}

int act_set_recent_forms(client_state *cs, const char *forms) {
    const std::string b64 = b64_text(forms ? forms : "", forms ? std::strlen(forms) : 0);
    return act_call(cs, "set_recent_forms", ("{\"forms\":\"" + b64 + "\"}").c_str(), log_error_handler);
}

namespace {

// A document another client changed is read again, unless a local change waits to be saved.
void on_beacons_event(client_state *cs, const char *, const char *) {
    if (!cs->beacons->unsaved) act_get_beacons(cs);
}

void on_friends_event(client_state *cs, const char *, const char *) {
    if (!cs->friends->unsaved) act_get_friends(cs);
}

void on_qsos_event(client_state *cs, const char *, const char *) {
    if (!cs->logbook->unsaved) act_get_qso_log(cs);
}

const cr_row k_document_rows[] = {
    {.stream = "beacons", .type = nullptr, .on_event = on_beacons_event, .answer = nullptr, .on_answer = nullptr},
    {.stream = "friends", .type = nullptr, .on_event = on_friends_event, .answer = nullptr, .on_answer = nullptr},
    {.stream = "qso_log", .type = nullptr, .on_event = on_qsos_event, .answer = nullptr, .on_answer = nullptr},
};

}  // namespace

bool act_documents_register() { return cr_register("documents", k_document_rows); }

bool act_documents_on_event(client_state *cs, const char *handler) {
    // The stream handlers by the names the stream table gives them.
    static const struct {
        const char *handler;
        void (*on_event)(client_state *, const char *, const char *);
    } k_named[] = {{"cs_beacons_on_event", on_beacons_event},
                   {"cs_friends_on_event", on_friends_event},
                   {"cs_qsos_on_event", on_qsos_event}};
    for (const auto &n : k_named)
        if (handler && std::strcmp(handler, n.handler) == 0) {
            n.on_event(cs, nullptr, nullptr);
            return true;
        }
    return false;
}
