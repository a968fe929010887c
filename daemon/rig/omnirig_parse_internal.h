// The pieces of the rig-file parser that its three files share: byte strings, value and flag
// declarations, bar-separated fields, the checked text and number fields of the declaration
// lines, the declaration dispatcher and the end-of-text steps of the declarations. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "daemon/rig/omnirig_desc.h"

// The warning of a declaration that was refused.
extern const char *const OMNI_WHY_VALUE;  // "the value is not one this key takes"

// A byte string into out (capacity n): hexadecimal pairs (blanks, tabs and dots skipped) or
// "(literal text)". The count, 0 for an empty string, -1 for an error.
int omni_parse_bytes(const char *text, uint8_t *out, int n);
// A value declaration start|len|format[|mult[|offset[|target]]]; target (may be null, 16 bytes)
// gets the sixth field. False when refused.
bool omni_parse_value(const char *text, omni_value *v, char *target);
// A flag: mask|value|target or pattern|target. False when it cannot be read.
bool omni_parse_flag(const char *text, uint8_t *mask, uint8_t *value, int32_t *len, char *target, size_t target_size);
int32_t omni_format_parse(const char *word);  // OMNI_FMT_NONE when unknown
const char *omni_format_word(int32_t format);  // "text", "binl", ... "none"

// A read declaration command|reply|start|len|format[|mult[|offset]] (first 255 characters).
bool omni_parse_read(const char *text, omni_read *out);
// A set declaration command|start|len|format[|mult[|offset]] whose value lies in the command.
bool omni_parse_set(const char *text, omni_set *out);

// The text cut to max_chars and split at every bar, empty fields kept.
std::vector<std::string> omni_fields(const char *text, size_t max_chars);
// The fields from first to last (inclusive) joined again with bars.
std::string omni_join(const std::vector<std::string> &f, size_t first, size_t last);
std::string omni_trim(const std::string &s);
// A text field of 1 to max characters (control characters and DEL made blanks) into dst.
bool omni_take_text(char *dst, size_t size, const std::string &src, size_t max);
// measured, manual-verified or inferred (any case, blanks around allowed), stored in lower case.
bool omni_take_confidence(char *dst, const std::string &src);
// An integer or a number that fills its field (blanks around allowed).
bool omni_int_field(const std::string &s, long long lo, long long hi, long long *out);
bool omni_number_field(const std::string &s, double *out);
bool omni_digits(const std::string &s);  // non-empty, decimal digits only
bool omni_same_word(const std::string &a, const char *b);  // case-insensitive, after trimming

// Logs "rig_file_key_ignored".
void omni_key_ignored(const char *key, const char *value, const char *why);

// The declaration dispatcher: a known key's parser, with the warning when it refuses; unknown
// keys and the keys the line loop reads itself pass quietly.
void omni_dispatch_declaration(omnirig_desc *spec, const char *key, const char *value);

// A values= table held until the end of the text.
struct omni_held_table {
    char name[64];
    char text[160];
    omni_value_table table;
};
// Reads a values= line (false: refused, warned by the caller).
bool omni_parse_values_line(const char *value, omni_held_table *out);
// End of the text: the held tables attached to their settings, then the controls that break
// their kind's rule removed (each with its warning).
void omni_attach_tables(omnirig_desc *spec, const std::vector<omni_held_table> &held);
void omni_check_controls(omnirig_desc *spec);

// Declaration parsers: null when taken, else the why text of the refusal.
const char *omni_decl_auto(omnirig_desc *s, const char *v);
const char *omni_decl_setup(omnirig_desc *s, const char *v);
const char *omni_decl_settings_if(omnirig_desc *s, const char *v);
const char *omni_decl_manual(omnirig_desc *s, const char *v);
const char *omni_decl_howto(omnirig_desc *s, const char *v);
const char *omni_decl_control(omnirig_desc *s, const char *v);
const char *omni_decl_control_value(omnirig_desc *s, const char *v);
const char *omni_decl_control_stop(omnirig_desc *s, const char *v);
const char *omni_decl_interface(omnirig_desc *s, const char *v);
const char *omni_decl_interface_rule(omnirig_desc *s, const char *v);
const char *omni_decl_sound_level(omnirig_desc *s, const char *v);
const char *omni_decl_key_audio(omnirig_desc *s, const char *v);
const char *omni_decl_via(omnirig_desc *s, const char *v);
const char *omni_decl_af_tx(omnirig_desc *s, const char *v);
const char *omni_decl_af_rx(omnirig_desc *s, const char *v);
const char *omni_decl_af_link(omnirig_desc *s, const char *v);
const char *omni_decl_gd_tx(omnirig_desc *s, const char *v);
const char *omni_decl_gd_rx(omnirig_desc *s, const char *v);
const char *omni_decl_gd_link(omnirig_desc *s, const char *v);
