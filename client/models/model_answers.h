// Small readers the models share over the answers and events they take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"

// The count an answer gives: its "count", else the length of its array member key.
int answer_count(const char *answer, const char *key);
// The text member key of a JSON answer ("" when absent or when answer is null).
std::string model_text(const char *answer, const char *key);
// The object member key of an answer as a text of its own (get_outbox_item's "item"); the answer
// itself when it holds no such object, "" for null.
std::string model_object_text(const char *answer, const char *key);
// A text as the models' saved documents write it: cut to 255 bytes (never inside a character)
// and escaped as a JSON string's contents, so it reads back as typed.
std::string model_save_text(const char *s);
// A saved list: head (e.g. {"v":1,"beacons":[), then the rows joined by commas while each whole
// row and the closing "]}" fit in cap bytes with the terminator; "" when cap is 15 or less.
std::string model_list_text(const std::string &head, const std::vector<std::string> &rows, size_t cap);
// Each object element of the array member key of answer, in order, up to max, stopping at the
// first element that is not an object; each(object text, user).
void model_each_object(const char *answer, const char *key, int max, void (*each)(const char *obj, void *user),
                       void *user);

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
// A number (or a string holding one) as an integer of [lo, hi]: a fraction is dropped and a value
// beyond either end (an infinity too) stops at it, so a station's extreme numbers never reach a
// conversion out of range; def when absent or unreadable.
int64_t model_value_in(const json_value &v, int64_t def, int64_t lo, int64_t hi);
// A double already read, the same way; def for NaN.
int64_t model_double_in(double x, int64_t def, int64_t lo, int64_t hi);
// A double as a float: finite values beyond a float's range stop at its largest, NaN is def.
float model_double_float(double x, float def);
// The next free id of a table of ids the client keeps on the station (next_id, then every id
// read): past id, at least 1 and at most 2^62, far past any real table and far below the type's
// end, so counting on from whatever a station returns cannot overflow.
constexpr int64_t MODEL_ID_MAX = int64_t(1) << 62;
int64_t model_next_id(int64_t next_id, int64_t id);
// true / false; def for any other value.
bool model_value_bool(const json_value &v, bool def);
// The array member key of answer, else the array member alt (null: none); ABSENT when neither.
json_value model_array(const char *answer, const char *key, const char *alt);

// Removes row index of an unordered table by moving the last row into its place, keeping the
// selection on the row it was on (-1 when that row went); false for an index out of range.
template <class Row>
bool model_rows_remove(std::vector<Row> &rows, int &selected, int index) {
    if (index < 0 || index >= int(rows.size())) return false;
    const int last = int(rows.size()) - 1;
    if (index != last) rows[size_t(index)] = rows[size_t(last)];
    rows.pop_back();
    if (selected == index) selected = -1;
    else if (selected == last) selected = index;
    return true;
}
