/*
 * Helpers that read JSON answers into plain values and build JSON text to send or save. Readers
 * take either a whole answer with a key, or a json_value already found, for instance by
 * model_read_fields, which fills several fields in one walk. Missing or unsuitable input yields an
 * empty text, an absent value or the caller's default, and the numeric range helpers clamp before
 * converting. The text builders keep to a byte limit without splitting a character or a row.
 */
#include "client/models/model_answers.h"

#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>

#include "client/core/client_cmd.h"
#include "common/text.h"

// A missing member and an empty one both come back as an empty string.
std::string model_text(const char *answer, const char *key) {
    char *v = answer ? json_get_string(answer, key) : nullptr;
    std::string s = v ? v : "";
    std::free(v);
    return s;
}

// Falls back to the whole answer when the key holds no object, so nested and flat answers can be
// read alike.
std::string model_object_text(const char *answer, const char *key) {
    if (!answer) return "";
    const json_value v = json_member(answer, key);
    return v.kind == JSON_KIND_OBJECT ? std::string(v.begin, v.len) : std::string(answer);
}

// A count of 0 or more in the answer is taken as it stands; only without one are the array's
// elements counted.
int answer_count(const char *answer, const char *key) {
    const int n = json_get_int(answer, "count", -1);
    if (n >= 0) return n;
    json_walk w;
    if (!json_array_open(&w, json_member(answer, key))) return 0;
    int count = 0;
    json_value el;
    while (json_array_next(&w, &el)) count++;
    return count;
}

std::string model_save_text(const char *s) {
    // Cut to 255 bytes on a character boundary, then escaped whole: nothing typed is dropped.
    const char *p = s ? s : "";
    size_t n = std::strlen(p);
    if (n > 255) {
        n = 255;
        while (n > 0 && (static_cast<unsigned char>(p[n]) & 0xC0) == 0x80) n--;
    }
    const std::string cut(p, n);
    return jesc_text(cut.c_str(), n * 6 + 8);
}

// head must end inside an open array, since "]}" is appended. Rows stop at the first that does not
// fit, even if a later one would. With a head of 10 bytes, cap 20 and rows of 4, the first needs
// 17 and goes in; the second would need 22 and ends the list.
std::string model_list_text(const std::string &head, const std::vector<std::string> &rows, size_t cap) {
    if (cap <= 15 || head.size() + 3 > cap) return "";
    std::string s = head;
    for (const std::string &r : rows) {
        const size_t more = (s.size() > head.size() ? 1 : 0) + r.size();
        if (s.size() + more + 3 > cap) break;
        if (s.size() > head.size()) s += ",";
        s += r;
    }
    return s + "]}";
}

void model_each_object(const char *answer, const char *key, int max, void (*each)(const char *obj, void *user),
                       void *user) {
    json_walk w;
    json_value el;
    int n = 0;
    if (!answer || !json_array_open(&w, json_member(answer, key))) return;
    // The walk ends at the first element that is not an object. The limit is tested first, so no
    // element beyond max is read.
    while (n < max && json_array_next(&w, &el) && el.kind == JSON_KIND_OBJECT) {
        // The copy gives the callback a terminated string, valid only during the call.
        const std::string one(el.begin, el.len);
        each(one.c_str(), user);
        n++;
    }
}
void model_read_fields(const json_value &object, model_field *fields, size_t count) {
    for (size_t i = 0; i < count; i++) fields[i].value = json_value{};
    if (object.kind != JSON_KIND_OBJECT) return;
    json_walk w;
    if (!json_object_open(&w, object.begin, object.begin + object.len)) return;
    json_value key, value;
    while (json_object_next(&w, &key, &value)) {
        for (size_t i = 0; i < count; i++) {
            // Only a field still absent is filled, so the first of two equal keys wins.
            if (fields[i].value.kind == JSON_KIND_ABSENT && json_key_is(key, fields[i].name)) {
                fields[i].value = value;
                break;
            }
        }
    }
}

void model_value_copy(const json_value &v, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    // A number or other kind leaves the buffer empty.
    if (v.kind != JSON_KIND_STRING) return;
    // Short raw texts without escapes are copied as they stand; others are unescaped first.
    if (!std::memchr(v.begin, '\\', v.len)) {
        text_copy(buf, size, v.begin, v.len);
        return;
    }
    text_copy(buf, size, json_string_text(v).c_str());
}

int64_t model_value_int(const json_value &v, int64_t def) {
    if (v.kind != JSON_KIND_NUMBER && v.kind != JSON_KIND_STRING) return def;
    int64_t out = 0;
    return json_value_int64(v, &out) ? out : def;
}

double model_value_double(const json_value &v, double def) {
    if (v.kind != JSON_KIND_NUMBER && v.kind != JSON_KIND_STRING) return def;
    double out = 0;
    return json_value_double(v, &out) ? out : def;
}

int64_t model_double_in(double x, int64_t def, int64_t lo, int64_t hi) {
    // NaN is caught first because it would fail both comparisons below and reach the cast, which
    // is undefined for it.
    if (std::isnan(x)) return def;
    // Both ends compare as doubles: INT64_MAX's double is 2^63, just past it, so any x below
    // that converts exactly.
    if (x <= static_cast<double>(lo)) return lo;
    if (x >= static_cast<double>(hi)) return hi;
    return static_cast<int64_t>(x);
}

int64_t model_value_in(const json_value &v, int64_t def, int64_t lo, int64_t hi) {
    if (v.kind != JSON_KIND_NUMBER && v.kind != JSON_KIND_STRING) return def;
    double d = 0;
    if (!json_value_double(v, &d)) return def;
    // An integer's own digits keep their exactness beyond 2^53; an exponent or a fraction goes
    // through the double.
    int64_t i = 0;
    // 9007199254740993 has no exact double, but the integer differs from d by less than 1 and is
    // returned exactly. For 1e3, an integer reading of just 1 would be 999 away, so the double
    // gives 1000.
    if (json_value_int64(v, &i) && std::fabs(d - static_cast<double>(i)) < 1.0)
        return i < lo ? lo : i > hi ? hi : i;
    return model_double_in(d, def, lo, hi);
}

float model_double_float(double x, float def) {
    if (std::isnan(x)) return def;
    const double big = static_cast<double>(std::numeric_limits<float>::max());
    // Converting a double beyond the float range is undefined, so 1e39 and infinity become the
    // largest float.
    return static_cast<float>(x < -big ? -big : x > big ? big : x);
}

// Keeps next_id above every id passed in: 5 with id 9 gives 10, with id 3 it stays 5. At
// MODEL_ID_MAX it stops, so the addition cannot overflow.
int64_t model_next_id(int64_t next_id, int64_t id) {
    next_id = next_id < 1 ? 1 : next_id > MODEL_ID_MAX ? MODEL_ID_MAX : next_id;
    if (id >= next_id) next_id = id < MODEL_ID_MAX ? id + 1 : MODEL_ID_MAX;
    return next_id;
}

bool model_value_bool(const json_value &v, bool def) {
    // Only a JSON boolean counts; 1 or "true" in quotes gives the default.
    if (v.kind != JSON_KIND_BOOL) return def;
    return v.len == 4 && std::strncmp(v.begin, "true", 4) == 0;
}

json_value model_array(const char *answer, const char *key, const char *alt) {
    if (!answer) return json_value{};
    json_value a = json_member(answer, key);
    // alt is tried also when key exists but holds something other than an array.
    if (a.kind != JSON_KIND_ARRAY && alt) a = json_member(answer, alt);
    return a.kind == JSON_KIND_ARRAY ? a : json_value{};
}
