// Small readers the models share over the answers they take.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The count an answer gives: its "count", else the length of its array member key.
int answer_count(const char *answer, const char *key);
// The text member key of a JSON answer ("" when absent or when answer is null).
std::string model_text(const char *answer, const char *key);
// A text as the models' saved documents write it: without control characters, double quotes and
// backslashes (dropped, not escaped), cut to 255 bytes.
std::string model_save_text(const char *s);
// A saved list: head (e.g. {"v":1,"beacons":[), then the rows joined by commas while each whole
// row and the closing "]}" fit in cap bytes with the terminator; "" when cap is 15 or less.
std::string model_list_text(const std::string &head, const std::vector<std::string> &rows, size_t cap);
// Each object element of the array member key of answer, in order, up to max, stopping at the
// first element that is not an object; each(object text, user).
void model_each_object(const char *answer, const char *key, int max, void (*each)(const char *obj, void *user),
                       void *user);
