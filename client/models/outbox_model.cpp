#include "client/models/outbox_model.h"

#include <new>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/model_answers.h"

cs_outbox *outbox_model_create() { return new (std::nothrow) cs_outbox; }

void outbox_model_destroy(cs_outbox *m) { delete m; }

namespace {

void on_list(client_state *cs, const char *answer, const char *err) {
    cs_outbox *m = cs->outbox;
    if (!m || err || !answer) return;
    m->count = answer_count(answer, "outbox");
}

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_outbox_on_get_outbox_resp", .on_answer = on_list},
};

}  // namespace

bool outbox_model_register() { return cr_register("outbox", k_rows); }
