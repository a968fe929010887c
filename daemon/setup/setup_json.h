// Nesting helpers over the common JSON builder for the setup documents: arrays and objects as
// members or elements (the builder's closers leave no separator, so each adds its comma).
#pragma once

#include "common/json.h"

inline void setup_json_open_array(json_builder *b, const char *key) {
    json_builder_add_key(b, key);
    json_builder_array_start(b);
}
inline void setup_json_open_object(json_builder *b, const char *key) {
    if (key) json_builder_add_key(b, key);
    json_builder_object_start(b);
}
inline void setup_json_close_array(json_builder *b) {
    json_builder_array_end(b);
    json_builder_append_comma(b);
}
inline void setup_json_close_object(json_builder *b) {
    json_builder_object_end(b);
    json_builder_append_comma(b);
}
