#include "client/models/seats_model.h"

#include <new>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/model_answers.h"

cs_seats *seats_model_create() { return new (std::nothrow) cs_seats; }

void seats_model_destroy(cs_seats *m) { delete m; }

namespace {

void on_list(client_state *cs, const char *answer, const char *err) {
    cs_seats *m = cs->seats;
    if (!m || err || !answer) return;
    m->claims = answer_count(answer, "claims");
}

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_seats_on_claims_resp", .on_answer = on_list},
};

}  // namespace

bool seats_model_register() { return cr_register("seats", k_rows); }
