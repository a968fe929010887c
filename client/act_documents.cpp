/*
 * Each Base64 read sends one daemon command with a small heap context, and the response callback
 * decodes the member and hands the text on: the layout to the caller's function, the map objects
 * to a named model handler. Beacons and friends need no decoding here and go through
 * act_call_model. The context belongs to the callback once the command is queued; when queueing
 * returns non-zero, the sender frees it.
 */
#include "client/act_documents.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "client/core/client_cmd.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "common/base64.h"
#include "common/json.h"

// The buffer is as long as the Base64 text, which is enough because four characters yield at most
// three bytes. out is cleared first, so a false return leaves it empty.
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
        // Emptiness is tested before decoding because doc_member_decode returns false both for an
        // empty member and for a bad one, and only the empty one may reach done.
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
        const client_seams &s = client_seams_get();
        // An empty member reaches the handler as ""; one that does not decode leaves the model as
        // it was.
        if ((empty || doc_member_decode(answer, c->key, &text)) && s.model_answer)
            s.model_answer(c->cs, c->handler, text.c_str(), nullptr);
    }
    delete c;
}

int doc_get(client_state *cs, const char *command, const char *key, const char *handler) {
    if (!cs) return -1;
    doc_call *c = new (std::nothrow) doc_call{cs, key, handler};
    if (!c) return -1;
    const int rc = zevra_client_call(cs->link, command, nullptr, on_doc_resp, c);
    // Non-zero is taken as not queued: the callback will not free the context, so it is freed
    // here.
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
    // Base64 text holds no character that JSON must escape, so it is joined in directly.
    return act_call(cs, "set_ui_layout", ("{\"layout\":\"" + b64 + "\"}").c_str(), log_error_handler);
}

int act_get_map_objects(client_state *cs) { return doc_get(cs, "get_map_objects", "objects", "cs_map_objects_apply"); }

int act_get_beacons(client_state *cs) { return act_call_model(cs, "list_beacons", nullptr, "cs_beacons_apply"); }

int act_get_friends(client_state *cs) { return act_call_model(cs, "list_friends", nullptr, "cs_friends_apply"); }
