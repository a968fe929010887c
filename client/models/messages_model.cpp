#include "client/models/messages_model.h"

#include <new>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/model_answers.h"

cs_messages *messages_model_create() { return new (std::nothrow) cs_messages; }

void messages_model_destroy(cs_messages *m) { delete m; }

namespace {

void on_list(client_state *cs, const char *answer, const char *err) {
    cs_messages *m = cs->messages;
    if (!m || err || !answer) return;
    m->count = answer_count(answer, "messages");
}

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_messages_on_get_messages_resp", .on_answer = on_list},
};

}  // namespace

bool messages_model_register() { return cr_register("messages", k_rows); }
