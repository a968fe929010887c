// Small appenders for the audio health reports over the common JSON builder: formatted text,
// three-decimal floats (null when not finite), float arrays and nested members that end with a
// comma like every member. Any thread; they only touch the builder they are given, and a failed
// builder stays failed.
#pragma once

#include <cstddef>
#include <cstdint>

struct json_builder;

constexpr size_t REPORT_FIRST_CAPACITY = 65536;  // a report's first allocation; growth doubles it

void rj_printf(json_builder *b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void rj_key(json_builder *b, const char *key);                 // "key": (the key escaped)
void rj_f3(json_builder *b, const char *key, double v);        // "key":%.3f, or "key":null,
void rj_int(json_builder *b, const char *key, long long v);    // "key":%lld,
void rj_bool(json_builder *b, const char *key, bool v);        // "key":true, or "key":false,
void rj_str(json_builder *b, const char *key, const char *v);  // "key":"escaped",
void rj_floats(json_builder *b, const char *key, const char *fmt, const float *v, int n);
void rj_doubles(json_builder *b, const char *key, const char *fmt, const double *v, int n);
void rj_open(json_builder *b, const char *key, char bracket);  // "key":{ or "key":[ (key NULL: bare)
void rj_close(json_builder *b, char bracket);                  // drops a trailing comma, closes, adds ","
