#include "client/models/accounts_model.h"

#include <new>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/model_answers.h"
#include "common/json.h"

cs_accounts *accounts_model_create() { return new (std::nothrow) cs_accounts; }

void accounts_model_destroy(cs_accounts *m) { delete m; }

namespace {

void on_list(client_state *cs, const char *answer, const char *err) {
    cs_accounts *m = cs->accounts;
    if (!m) return;
    m->error = err ? err : "";
    if (err || !answer) return;
    m->count = answer_count(answer, "accounts");
    m->guest_access = json_get_bool(answer, "guest_access", 0) == 1;
}

void on_sessions(client_state *cs, const char *answer, const char *err) {
    if (cs->accounts && !err && answer) cs->accounts->sessions = answer_count(answer, "sessions");
}

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_accounts_on_list_resp", .on_answer = on_list},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_accounts_on_sessions_resp",
     .on_answer = on_sessions},
};

}  // namespace

bool accounts_model_register() { return cr_register("accounts", k_rows); }
