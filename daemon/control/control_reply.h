// Scoped JSON object and array writers over the common JSON builder, used to build command
// answers, events and stored records member by member, and the one writer of the control error
// answer. Single-threaded per instance; text() stays owned by the writer and is null when
// building failed (the reply helpers then send the internal_error answer).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/json.h"

// The answer sent when an answer could not be built: fixed text, needs no memory.
inline constexpr char CONTROL_INTERNAL_ERROR_REPLY[] =
    "{\"type\":\"error\",\"error\":\"internal: response construction failed\",\"code\":\"internal_error\"}";
class ReplyArray;

class ReplyObject {
public:
    ReplyObject() {
        json_builder_create(&b_, 256);
        json_builder_object_start(&b_);
    }
    ~ReplyObject() { json_builder_free(&b_); }
    ReplyObject(const ReplyObject &) = delete;
    ReplyObject &operator=(const ReplyObject &) = delete;

    // The error answer's members: "type":"error", "error" (the message, "Unknown error" when null)
    // and "code" unless code is null. Further members follow it.
    ReplyObject &error(const char *message, const char *code = nullptr) {
        str("type", "error").str("error", message ? message : "Unknown error");
        if (code) str("code", code);
        return *this;
    }
    ReplyObject &str(const char *key, const char *value) {
        json_builder_add_string(&b_, key, value ? value : "");
        return *this;
    }
    ReplyObject &num(const char *key, int64_t value) {
        json_builder_add_int64(&b_, key, value);
        return *this;
    }
    ReplyObject &flag(const char *key, bool value) {
        json_builder_add_bool(&b_, key, value);
        return *this;
    }
    // A number with that many decimals (0 to 9); a value that is not finite is written as null.
    ReplyObject &real(const char *key, double value, int decimals) {
        char text[64] = "null";
        if (std::isfinite(value)) std::snprintf(text, sizeof text, "%.*f", decimals, value);
        json_builder_add_raw(&b_, key, text);
        return *this;
    }
    ReplyObject &null(const char *key) {
        json_builder_add_raw(&b_, key, "null");
        return *this;
    }
    // A member whose value is JSON text already (an array or object); null marks the reply failed.
    ReplyObject &raw(const char *key, const char *json) {
        if (!json)
            b_.failed = 1;
        else
            json_builder_add_raw(&b_, key, json);
        return *this;
    }
    // A member holding an array of one object per row, each written by write(ReplyObject &, const Row &).
    template <typename Row, typename Write>
    ReplyObject &objects(const char *key, const Row *rows, int n, Write write);
    // The builder underneath, for writers of a record's members (they append members only).
    json_builder *builder() { return &b_; }
    // Closes the object; the text, or null when anything failed.
    const char *text() {
        if (!closed_) {
            json_builder_object_end(&b_);
            closed_ = true;
        }
        return json_builder_finish(&b_);
    }

private:
    json_builder b_{};
    bool closed_ = false;
};

class ReplyArray {
public:
    ReplyArray() {
        json_builder_create(&b_, 256);
        json_builder_array_start(&b_);
    }
    ~ReplyArray() { json_builder_free(&b_); }
    ReplyArray(const ReplyArray &) = delete;
    ReplyArray &operator=(const ReplyArray &) = delete;

    // Appends a JSON element (null marks the array failed).
    void element(const char *json) {
        if (!json)
            b_.failed = 1;
        else
            json_builder_add_element(&b_, json);
    }
    // Appends a string element, escaped.
    void string(const char *s) {
        char *e = json_escape_string(s ? s : "");
        if (!e) {
            b_.failed = 1;
            return;
        }
        json_builder_append(&b_, "\"");
        json_builder_append(&b_, e);
        json_builder_append(&b_, "\",");
        free(e);
    }
    const char *text() {
        if (!closed_) {
            json_builder_array_end(&b_);
            closed_ = true;
        }
        return json_builder_finish(&b_);
    }

private:
    json_builder b_{};
    bool closed_ = false;
};

template <typename Row, typename Write>
ReplyObject &ReplyObject::objects(const char *key, const Row *rows, int n, Write write) {
    ReplyArray list;
    for (int i = 0; i < n; i++) {
        ReplyObject o;
        write(o, rows[i]);
        list.element(o.text());
    }
    return raw(key, list.text());
}
