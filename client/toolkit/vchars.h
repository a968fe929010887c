// Character filters for text fields: which characters may be typed or pasted (an allowed set,
// case folding, line breaks as blanks, a length limit, number and grid-locator shapes), with the
// note a field shows when it refuses one; and stepping a numeric field with the arrow keys. The
// named filters are the ones the client's fields use. Pure functions; rules are constants.
#pragma once

#include <cstddef>
#include <cstdint>

enum { VCHARS_SHAPE_NONE = 0, VCHARS_SHAPE_NUMBER = 1, VCHARS_SHAPE_GRID = 2 };
enum { VCHARS_CASE_KEEP = 0, VCHARS_CASE_UPPER = 1, VCHARS_CASE_LOWER = 2 };

struct vchars_rule {
    const char *allowed;  // null or empty: any printable ASCII
    const char *note;     // shown when a character is refused
    int32_t shape;
    int32_t fold;
    bool newline_to_blank;
    uint64_t max_len;  // bytes of the whole field, 0 no limit
};

extern const vchars_rule vchars_digits, vchars_decimal, vchars_signed_decimal, vchars_signed_int, vchars_callsign,
    vchars_grid, vchars_letters, vchars_account_name, vchars_net_name, vchars_base64;

bool vchars_active(const vchars_rule *rule);
// Filters input that replaces [sel_start, sel_end) of text into out; true when anything was
// refused or dropped. A pasted number is taken whole or not at all.
bool vchars_filter(const vchars_rule *rule, const char *text, size_t sel_start, size_t sel_end, const char *input,
                   bool paste, char *out, size_t out_size);
// UTF-8 of a code point with a terminating zero; the byte count, 0 when out of range.
int vchars_utf8(int32_t cp, char out[5]);
bool vchars_is_number(const vchars_rule *rule);
// The field's number moved by delta units of its last decimal place; true when out was written.
bool vchars_number_step(const vchars_rule *rule, const char *text, int delta, char *out, size_t out_size);
