// Small readers the models share over the answers they take.
#pragma once

// The count an answer gives: its "count", else the length of its array member key.
int answer_count(const char *answer, const char *key);
