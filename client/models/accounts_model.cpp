/*
 * Keeps the client's copy of the station's accounts and signed-in sessions, filled from JSON
 * answers. accounts_model_register ties two answer names to handlers, which pass the answer and
 * error on to the apply functions for cs->accounts. Each apply function replaces its own half of
 * the model, so a refused session list leaves the accounts as they were.
 */
#include "client/models/accounts_model.h"

#include <cstring>
#include <new>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/model_answers.h"
#include "common/json.h"
#include "common/text.h"

// Null when memory runs out; the apply functions and accounts_find accept a null model.
cs_accounts *accounts_model_create() { return new (std::nothrow) cs_accounts; }

void accounts_model_destroy(cs_accounts *m) { delete m; }

namespace {

// The size must be that of the destination array, which is why callers pass sizeof the field. The
// temporary string lives until the copy is done.
void copy_member(char *dst, size_t size, const char *obj, const char *key) {
    text_copy(dst, size, model_text(obj, key).c_str());
}

// The text a refusal shows: "<code>: <message>", or the message alone without a code or when
// the code is the role refusal the window explains itself.
std::string refusal_text(const char *answer, const char *err) {
    const std::string code = model_text(answer, "code");
    const std::string message = err && err[0] ? err : "(no error message)";
    // The || binds tighter than the ?:, so either condition gives the bare message. Code "busy"
    // with error "try later" gives "busy: try later".
    return code.empty() || code == "insufficient_role" ? message : code + ": " + message;
}

// Called once for each object of the array, with the model as user. A row that lacks "enabled"
// counts as enabled, whereas a session that lacks "guest" counts as no guest.
void take_account(const char *o, void *user) {
    cs_account_row r;
    copy_member(r.name, sizeof r.name, o, "name");
    copy_member(r.role, sizeof r.role, o, "role");
    copy_member(r.position, sizeof r.position, o, "position");
    r.enabled = json_get_bool(o, "enabled", 1) == 1;
    static_cast<cs_accounts *>(user)->accounts.push_back(r);
}

void take_session(const char *o, void *user) {
    cs_session_row r;
    copy_member(r.client_name, sizeof r.client_name, o, "client_name");
    copy_member(r.account, sizeof r.account, o, "account");
    copy_member(r.role, sizeof r.role, o, "role");
    copy_member(r.addr, sizeof r.addr, o, "addr");
    r.client_id = json_get_int(o, "client_id", 0);
    r.idle_ms = json_get_int64(o, "idle_ms", 0);
    r.guest = json_get_bool(o, "guest", 0) == 1;
    static_cast<cs_accounts *>(user)->sessions.push_back(r);
}

void on_list(client_state *cs, const char *answer, const char *err) { accounts_apply_list(cs->accounts, answer, err); }

void on_sessions(client_state *cs, const char *answer, const char *err) {
    accounts_apply_sessions(cs->accounts, answer, err);
}

// Only the answer half of each row is used, as this model listens to no stream. The names must
// equal the answer names given with the requests.
const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_accounts_on_list_resp", .on_answer = on_list},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_accounts_on_sessions_resp",
     .on_answer = on_sessions},
};

}  // namespace

bool accounts_model_register() { return cr_register("accounts", k_rows); }

void accounts_apply_list(cs_accounts *m, const char *answer, const char *err) {
    if (!m) return;
    // Cleared before the outcome is known: take_account only appends, so old rows would otherwise
    // be doubled by a new answer or outlive a refusal.
    m->accounts.clear();
    // A missing answer counts as a refusal even without an error text. The posture and
    // guest_access keep their former values here, so read them together with loaded.
    if (err || !answer) {
        m->refusal = refusal_text(answer, err);
        m->loaded = false;
        m->insufficient_role = model_text(answer, "code") == "insufficient_role";
        return;
    }
    m->refusal.clear();
    m->insufficient_role = false;
    m->loaded = true;
    copy_member(m->posture, sizeof m->posture, answer, "posture");
    m->guest_access = json_get_bool(answer, "guest_access", 1) == 1;
    model_each_object(answer, "accounts", ACCOUNTS_MAX, take_account, m);
}

void accounts_apply_sessions(cs_accounts *m, const char *answer, const char *err) {
    if (!m) return;
    m->sessions.clear();
    if (err || !answer) {
        m->sessions_refusal = refusal_text(answer, err);
        m->sessions_loaded = false;
        return;
    }
    m->sessions_refusal.clear();
    m->sessions_loaded = true;
    model_each_object(answer, "sessions", SESSIONS_MAX, take_session, m);
}

// The comparison respects letter case, and the first match wins. The index holds only until the
// next accounts_apply_list, which rebuilds the vector.
int accounts_find(const cs_accounts *m, const char *name) {
    if (!m || !name || !name[0]) return -1;
    for (size_t i = 0; i < m->accounts.size(); i++)
        if (std::strcmp(m->accounts[i].name, name) == 0) return int(i);
    return -1;
}

// May return the argument itself, so the result lives no longer than the string passed in.
const char *accounts_role_short(const char *role) {
    if (!role || !role[0]) return "?";
    if (std::strcmp(role, "administrator") == 0) return "admin";
    if (std::strcmp(role, "technician") == 0) return "tech";
    return role;
}
