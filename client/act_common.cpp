/*
 * Copies a JSON text member into a std::string and frees the parser's buffer, and passes a model
 * step to the client seams when a handler is installed there.
 */
#include "client/act_common.h"

#include <cstdlib>

#include "client/core/client_seams.h"
#include "common/json.h"

std::string answer_text(const char *answer, const char *key) {
    char *v = answer ? json_get_string(answer, key) : nullptr;
    std::string s = v ? v : "";
    std::free(v);
    return s;
}

void model_step(client_state *cs, const char *step, const char *answer, const char *err) {
    const client_seams &s = client_seams_get();
    if (s.model_answer) s.model_answer(cs, step, answer, err);
}
