/*
 * Turns a record's one-byte flags into text, a version character followed by one digit per listed
 * field, and back; fact_string_fill checks nothing itself, so fact_string_valid must accept the
 * text first.
 */
#include "daemon/tx/fact_string.h"

#include <cstring>

size_t fact_string_pack(const fact_set &set, const void *record, char *out, size_t capacity) {
    const size_t full = static_cast<size_t>(set.count) + 1;
    if (!out || capacity == 0) return full;
    const auto *bytes = static_cast<const uint8_t *>(record);
    // One byte is kept for the terminator: with count 3 and capacity 3, two characters are copied,
    // yet 4 is returned, the full length without the terminator.
    const size_t n = capacity - 1 < full ? capacity - 1 : full;
    for (size_t i = 0; i < n; i++)
        out[i] = i == 0 ? set.version : static_cast<char>('0' + (bytes ? bytes[set.fields[i - 1].offset] : 0));
    out[n] = '\0';
    return full;
}

bool fact_string_valid(const fact_set &set, const char *text) {
    if (!text || std::strlen(text) != static_cast<size_t>(set.count) + 1 || text[0] != set.version) return false;
    for (int i = 1; i <= set.count; i++)
        if (text[i] != '0' && text[i] != '1') return false;
    return true;
}

void fact_string_fill(const fact_set &set, const char *text, void *record) {
    auto *bytes = static_cast<uint8_t *>(record);
    for (int i = 0; i < set.count; i++) bytes[set.fields[i].offset] = static_cast<uint8_t>(text[i + 1] - '0');
}

int fact_string_other_version(const fact_set &set, const char *text) {
    return text && text[0] && text[0] != set.version ? 1 : 0;
}
