/*
 * Keeps the table of compose claims current: on_list takes an answer and on_event a "seats" stream
 * event, and both pass the text to seats_model_apply_claims, which rebuilds the rows from its
 * "claims" array.
 */
#include "client/models/seats_model.h"

#include <new>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/model_answers.h"

cs_seats *seats_model_create() { return new (std::nothrow) cs_seats; }

void seats_model_destroy(cs_seats *m) { delete m; }

void seats_model_apply_claims(cs_seats *m, const char *text) {
    if (!m || !text) return;
    // Cleared before the array is opened, so non-null text without a "claims" array leaves an
    // empty table, while null text changes nothing.
    m->claims = 0;
    json_walk w;
    json_value el;
    if (!json_array_open(&w, model_array(text, "claims", nullptr))) return;
    while (m->claims < 16 && json_array_next(&w, &el)) {
        if (el.kind != JSON_KIND_OBJECT) continue;
        model_field f[] = {{"mail_id", {}}, {"client_id", {}}, {"operator", {}}, {"since_ms", {}}};
        model_read_fields(el, f);
        // The row is taken only after the object check, so a skipped element leaves no gap; a
        // seventeenth object is dropped.
        cs_compose_claim &c = m->rows[m->claims++];
        c.mail_id = model_value_int(f[0].value, 0);
        c.client_id = model_value_int(f[1].value, 0);
        model_value_copy(f[2].value, c.operator_name, sizeof c.operator_name);
        c.since_ms = model_value_int(f[3].value, 0);
    }
}

namespace {

void on_list(client_state *cs, const char *answer, const char *err) {
    if (!err && answer) seats_model_apply_claims(cs->seats, answer);
}

void on_event(client_state *cs, const char *, const char *event) { seats_model_apply_claims(cs->seats, event); }

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_seats_on_claims_resp", .on_answer = on_list},
    {.stream = "seats", .type = "compose_claims", .on_event = on_event, .answer = nullptr, .on_answer = nullptr},
};

}  // namespace

bool seats_model_register() { return cr_register("seats", k_rows); }
