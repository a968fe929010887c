// Small readers the models share over the answers they take.
#pragma once

#include <string>

// The count an answer gives: its "count", else the length of its array member key.
int answer_count(const char *answer, const char *key);
// The text member key of a JSON answer ("" when absent or when answer is null).
std::string model_text(const char *answer, const char *key);
