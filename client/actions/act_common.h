// Small helpers the client's action files share: a text member of an answer, and one step of a
// model reached by the name it registered.
#pragma once

#include <string>

struct client_state;

// The text member key of a JSON answer ("" when absent or when answer is null).
std::string answer_text(const char *answer, const char *key);
// Hands an answer (or an event) to the model step registered under that name.
void model_step(client_state *cs, const char *step, const char *answer, const char *err);
