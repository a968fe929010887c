/*
 * Reads a JSON text member into a std::string, freeing the parser's copy, and passes model steps
 * unchanged to cr_answer.
 */
#include "client/actions/act_common.h"

#include <cstdlib>

#include "client/core/client_routes.h"
#include "common/json.h"

std::string answer_text(const char *answer, const char *key) {
    char *v = answer ? json_get_string(answer, key) : nullptr;
    std::string s = v ? v : "";
    std::free(v);
    return s;
}

void model_step(client_state *cs, const char *step, const char *answer, const char *err) {
    cr_answer(cs, step, answer, err);
}
