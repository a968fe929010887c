// The members of one JSON object where it stands (an element of a request's array, or of a document
// a client stored), read with the common JSON reader: texts, real numbers and whole numbers. Any
// thread; it only reads, and the text it points into must outlive it.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "common/json.h"

struct cmd_json_object {
    const char *begin = nullptr;
    const char *end = nullptr;

    explicit cmd_json_object(const json_value &v) : begin(v.begin), end(v.begin + v.len) {}

    json_value get(const char *key) const { return json_member_in(begin, end, key); }
    // A string member's text; empty when it is absent or not a string.
    std::string text(const char *key) const {
        const json_value v = get(key);
        return v.kind == JSON_KIND_STRING ? json_string_text(v) : std::string();
    }
    // A number member; def when it is absent, not a number or not finite.
    double real(const char *key, double def = 0) const {
        const json_value v = get(key);
        double x = def;
        return v.kind == JSON_KIND_NUMBER && json_value_double(v, &x) && std::isfinite(x) ? x : def;
    }
    // A number member truncated toward zero; def as for real, and beyond 64 bits.
    int64_t whole(const char *key, int64_t def = 0) const {
        const double x = real(key, NAN);
        return std::isfinite(x) && std::fabs(x) < 9.2e18 ? static_cast<int64_t>(x) : def;
    }
};
