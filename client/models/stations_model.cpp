#include "client/models/stations_model.h"

#include <new>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/models/model_answers.h"

cs_stations *stations_model_create() { return new (std::nothrow) cs_stations; }

void stations_model_destroy(cs_stations *m) { delete m; }

namespace {

void on_list(client_state *cs, const char *answer, const char *err) {
    cs_stations *m = cs->stations;
    if (!m || err || !answer) return;
    m->count = answer_count(answer, "stations");
}

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_stations_on_resp", .on_answer = on_list},
};

}  // namespace

bool stations_model_register() { return cr_register("stations", k_rows); }
