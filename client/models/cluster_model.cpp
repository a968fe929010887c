#include "client/models/cluster_model.h"

#include <new>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "common/json.h"

cs_cluster *cluster_model_create() { return new (std::nothrow) cs_cluster; }

void cluster_model_destroy(cs_cluster *m) { delete m; }

namespace {

void on_status(client_state *cs, const char *answer, const char *err) {
    cs_cluster *m = cs->cluster;
    if (!m || err || !answer) return;
    m->in_cluster = json_get_bool(answer, "in_cluster", 0) == 1;
    json_walk w;
    json_value el;
    int n = 0;
    if (json_array_open(&w, json_member(answer, "members")))
        while (json_array_next(&w, &el)) n++;
    m->members = n;
}

const cr_row k_rows[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_cluster_on_status_resp", .on_answer = on_status},
};

}  // namespace

bool cluster_model_register() { return cr_register("cluster", k_rows); }
