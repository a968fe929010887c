// The rig-file parser: the text of one rig file (the OmniRig INI layout with our ";zevra:"
// declaration lines) into one omnirig_desc, or a refusal with its reason. Parsing is a pure
// function of the text; reading a file adds the file-level refusals (missing, empty, over 1 MB,
// unusable, keying-only, no frequency control), each logged once as "rig_file_rejected" until
// the file's size or time changes. Any thread; the only shared state is that rejection table,
// under a spin lock. The caller owns the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/rig/omnirig_desc.h"

constexpr long OMNIRIG_FILE_MAX = 1048576;

// Fills spec from the file at path: 0, or -1 after logging the refusal; *status (may be null)
// gets 0 or the rig open error (6 INI_NOT_FOUND, 7 INI_PARSE, 8 INI_NO_FREQ, 9 NO_MEM,
// 13 UNSUPPORTED, 16 KEYING_ONLY). The record stays filled for 13 and 16 (its facts are readable).
int omnirig_parse_file_ex(const char *path, omnirig_desc *spec, int *status);
int omnirig_parse_file(const char *path, omnirig_desc *spec);
// Parses text in memory (no terminator needed): 0, or -1 with status 7 (no text or record, or
// UTF-16 text with a character above 255) or 9 (no memory).
int omnirig_parse_ex(const char *text, size_t length, omnirig_desc *spec, int *status);
int omnirig_parse(const char *text, size_t length, omnirig_desc *spec);

// Clears the record as a parse starts it: zero, with the "none" indexes at -1.
void omnirig_desc_reset(omnirig_desc *spec);

bool omnirig_desc_can_tune(const omnirig_desc *spec);  // sets or reads the frequency
bool omnirig_desc_has_power(const omnirig_desc *spec);  // power read, set and minimum declared
// True without a record or without ranges; else whether hz lies in a declared range.
bool omnirig_desc_freq_allowed(const omnirig_desc *spec, uint64_t hz);
// The declared ranges as text ("14 to 14.35 MHz, ..."), cut to the buffer; empty without any.
void omnirig_desc_freq_ranges_text(const omnirig_desc *spec, char *buf, size_t size);

// Forgets every remembered refusal (tests).
void omnirig_rejections_reset_for_test();
