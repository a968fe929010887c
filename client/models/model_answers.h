// Small readers the models share over the answers and events they take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/json.h"

// The count an answer gives: its "count", else the length of its array member key.
int answer_count(const char *answer, const char *key);
// The text member key of a JSON answer ("" when absent or when answer is null).
std::string model_text(const char *answer, const char *key);

// One member a model reads from an element object, found by model_read_fields.
struct model_field {
    const char *name;
    json_value value;
};
// Finds the named members of one object in a single pass over its text (the first of a name
// wins; absent ones stay JSON_KIND_ABSENT). Costs one walk however many names are asked for.
void model_read_fields(const json_value &object, model_field *fields, size_t count);
template <size_t N>
void model_read_fields(const json_value &object, model_field (&fields)[N]) {
    model_read_fields(object, fields, N);
}
// A member's value as text into buf (at most size - 1 bytes; empty when absent or not a string).
void model_value_copy(const json_value &v, char *buf, size_t size);
// A number (or a string holding one) as an integer; def when absent or unreadable.
int64_t model_value_int(const json_value &v, int64_t def);
double model_value_double(const json_value &v, double def);
// true / false; def for any other value.
bool model_value_bool(const json_value &v, bool def);
// The array member key of answer, else the array member alt (null: none); ABSENT when neither.
json_value model_array(const char *answer, const char *key, const char *alt);
