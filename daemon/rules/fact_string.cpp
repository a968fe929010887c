/*
 * Packs one-byte facts of a record into text and reads them back, driven by the fact_set's table
 * of offsets and value counts. Character 0 is the version letter and character i + 1 is fact i.
 * Reading validates the whole text before the first byte is stored, so a rejected text leaves the
 * record as it was.
 */
#include "daemon/rules/fact_string.h"

#include <cstring>

const char FACT_DIGITS[37] = "0123456789abcdefghijklmnopqrstuvwxyz";

namespace {

int digit_value(char c) {
    // strchr also finds the terminating NUL, so without the test for c a NUL would count as digit
    // 36.
    const char *p = c ? std::strchr(FACT_DIGITS, c) : nullptr;
    return p ? static_cast<int>(p - FACT_DIGITS) : -1;
}

char pack_one(const fact_set &set, const fact_field &f, uint8_t v, bool known) {
    if (!known) return '0';
    if (v < f.values && v < 36) return FACT_DIGITS[v];
    // With three values allowed, a raw 5 packs as '5', which fact_string_valid then refuses.
    return set.raw_out_of_range ? static_cast<char>('0' + v) : '0';
}

}  // namespace

size_t fact_string_pack(const fact_set &set, const void *record, uint64_t known, char *out, size_t capacity) {
    const size_t full = static_cast<size_t>(set.count) + 1;
    if (!out || capacity == 0) return full;
    const auto *bytes = static_cast<const uint8_t *>(record);
    const size_t n = capacity - 1 < full ? capacity - 1 : full;
    for (size_t i = 0; i < n; i++) {
        if (i == 0) {
            out[i] = set.version;
            continue;
        }
        const fact_field &f = set.fields[i - 1];
        out[i] = pack_one(set, f, bytes ? bytes[f.offset] : 0, (known >> (i - 1)) & 1u);
    }
    out[n] = '\0';
    return full;
}

bool fact_string_valid(const fact_set &set, const char *text) {
    if (!text || std::strlen(text) != static_cast<size_t>(set.count) + 1 || text[0] != set.version)
        return false;
    for (int i = 0; i < set.count; i++) {
        const int v = digit_value(text[i + 1]);
        if (v < 0 || v >= set.fields[i].values) return false;
    }
    return true;
}

// Does no checking: a character that is no digit would be stored as 255.
void fact_string_fill(const fact_set &set, const char *text, void *record) {
    auto *bytes = static_cast<uint8_t *>(record);
    for (int i = 0; i < set.count; i++)
        bytes[set.fields[i].offset] = static_cast<uint8_t>(digit_value(text[i + 1]));
}

int fact_string_read(const fact_set &set, const char *text, void *record, uint32_t *known) {
    if (!record || !fact_string_valid(set, text)) return 0;
    fact_string_fill(set, text, record);
    // Shifting a 32-bit one by 32 is undefined, so large sets take the all-ones mask.
    if (known) *known = set.count >= 32 ? ~0u : (1u << set.count) - 1;
    return 1;
}

int fact_string_other_version(const fact_set &set, const char *text) {
    return text && text[0] && text[0] != set.version ? 1 : 0;
}
