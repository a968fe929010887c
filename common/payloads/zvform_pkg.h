// Checks and names of shared text form files (.zvform) before they join a form set or are
// packed: clean UTF-8 of bounded size, the version line, a named header, a fields section of
// at most 128 fields and a message section; the form name's file-name slug; line-ending
// normalisation. Used by the form-set repository on any thread; pure functions over caller
// buffers. Messages are whole sentences, cut to the caller's buffer.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t ZVFORM_MAX_FILE = 16384;
constexpr size_t ZVFORM_NAME_MAX = 63;
constexpr int ZVFORM_MAX_FIELDS = 128;
constexpr size_t ZVFORM_SLUG_MAX = 27;

// 1 when the file passes, with its display name and slug written out; 0 with the reason in
// msg. Both name outputs are cleared first.
int zvform_pkg_check(const uint8_t *file, size_t len, char *name, size_t name_cap, char *slug,
                     size_t slug_cap, char *msg, size_t msg_cap);
// 1 and the slug of a name, or 0 with an empty slug (also for a capacity of 2 or less).
int zvform_pkg_slug(const char *name, char *out, size_t cap);
// True for 2-27 characters: a lower-case letter, then lower-case letters, digits and '-', and
// not a reserved device name.
bool zvform_pkg_name_ok(const char *name);
// True for a device name the system reserves, in any case: "con", "prn", "aux", "nul", or "com"
// or "lpt" and a digit (the n bytes at name, the whole name).
bool zvform_pkg_reserved_name(const char *name, size_t n);
// Removes in place every carriage return directly followed by a line feed; the new length.
size_t zvform_pkg_normalize(uint8_t *buf, size_t len);
