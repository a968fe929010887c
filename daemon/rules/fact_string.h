// Fact strings of the decision tables: a version letter computed from the fact names (FNV-1a)
// followed by one digit per fact. Each table (MAC, transmission mode, RTS answer) describes its
// one-byte facts as a fact_set; these helpers pack, check and read them. Pure: any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct fact_field {
    const char *name;
    size_t offset;       // of the one-byte fact in its record
    uint8_t values = 2;  // how many values the fact takes (2 for yes/no)
};

struct fact_set {
    const fact_field *fields;
    int count;
    char version;
    bool raw_out_of_range;  // an out-of-range value packs as '0' + value (else as '0')
};

// The digits of a fact string: 0-9 then a-z.
extern const char FACT_DIGITS[37];

// The version letter: FNV-1a over each name followed by ':', the fact's number of values and ';',
// folded to 'A'..'Z'.
constexpr char fact_version_letter(const fact_field *fields, int count) {
    uint32_t h = 2166136261u;
    auto mix = [&h](uint8_t b) { h = (h ^ b) * 16777619u; };
    for (int i = 0; i < count; i++) {
        for (const char *p = fields[i].name; *p; p++) mix(static_cast<uint8_t>(*p));
        mix(0x3A);
        mix(fields[i].values);
        mix(0x3B);
    }
    return static_cast<char>('A' + (h ^ (h >> 16)) % 26);
}

// Writes min(capacity - 1, count + 1) characters and a NUL (nothing for capacity 0); returns
// count + 1, the full length, whatever the capacity. Fact i is packed as its digit when bit i of
// known is set and the value is in range; an unknown fact packs as '0'.
size_t fact_string_pack(const fact_set &set, const void *record, uint64_t known, char *out, size_t capacity);
// Exactly count + 1 characters, this version's letter, then digits within each fact's range.
bool fact_string_valid(const fact_set &set, const char *text);
// Sets each fact of the record from a text that fact_string_valid accepted.
void fact_string_fill(const fact_set &set, const char *text, void *record);
// Checks and fills in one step, marking every fact known in *known when given; 1, or 0 with the
// record untouched.
int fact_string_read(const fact_set &set, const char *text, void *record, uint32_t *known);
// 1 when the text is not empty and starts with another letter than the set's version.
int fact_string_other_version(const fact_set &set, const char *text);
