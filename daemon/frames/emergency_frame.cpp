// Frames of the distress channel: header, alert bits, base-46 text frames, builders, parsers and
// checks. The 72-bit numbers of the text frames are worked byte by byte (multiply-accumulate to
// pack, long division by 46 to unpack), so no wide integer type is needed.
#include "daemon/frames/emergency_frame.h"

#include <cmath>
#include <cstring>
#include <iterator>

namespace {

// A character's symbol is its place here plus one, so the 45 characters take 1 to 45 and 0 stays
// free as separator and padding. Reordering the string changes the meaning of packed text.
constexpr char PACK_CHARS[] = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.,-/?:+#";
constexpr int k_symbols_per_frame = 13;
constexpr int k_data = 9;
constexpr uint32_t k_pos_max = 2097151;  // 21 bits
// 46^13, big-endian: a text frame's value must stay below it.
constexpr uint8_t k_text_limit[k_data] = {0xDF, 0xD6, 0x4C, 0xD2, 0x63, 0x4E, 0xB6, 0xE0, 0x00};

// ---- bit stream of frame 0 (bit 0 = MSB of data byte 0) ----
void put_bits(uint8_t *d, int at, int width, uint32_t v) {
    for (int i = 0; i < width; i++) {
        const int bit = at + i;
        const uint8_t mask = uint8_t(0x80u >> (bit & 7));
        if ((v >> (width - 1 - i)) & 1u)
            d[bit >> 3] |= mask;
        else
            d[bit >> 3] &= uint8_t(~mask);
    }
}

uint32_t get_bits(const uint8_t *d, int at, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; i++) {
        const int bit = at + i;
        v = v << 1 | ((d[bit >> 3] >> (7 - (bit & 7))) & 1u);
    }
    return v;
}

// Field places in the alert stream.
enum : int {
    // The fields follow one another without gaps and the last ends at bit 63, so they fill data
    // bytes 0 to 7. Byte 8 stays outside the stream: its top two bits are the version, the other
    // six are spare.
    B_LAT = 0, W_LAT = 21, B_LON = 21, W_LON = 21, B_UNC = 42, B_SRC = 45, B_ENV = 47, B_NAT = 51,
    B_SEV = 55, B_POB = 57, B_MOB = 60, B_AGE = 62,
};

// Scales v from -offset..+offset onto 0..k_pos_max, clamping at both ends. Latitude 0 gives 90 /
// 180 * 2097151 = 1048575.5, which rounds to 1048576 and unpacks to about 0.00004 degrees.
uint32_t position_code(double v, double offset, double span) {
    const double scaled = (v + offset) / span * double(k_pos_max);
    if (!(scaled >= 0)) return 0;  // also NaN
    // Also catches positive infinity, before the value is rounded and converted to an integer.
    if (v > offset) return k_pos_max;
    const double r = std::round(scaled);
    return r >= double(k_pos_max) ? k_pos_max : uint32_t(r);
}

// ---- base-46 text frames ----
int symbol_of(uint8_t c) {
    if (c >= 'a' && c <= 'z') c = uint8_t(c - 'a' + 'A');
    // strchr also finds the string's terminator, so without this test a zero byte would come back
    // as symbol 46.
    if (c == 0) return 0;
    const char *p = std::strchr(PACK_CHARS, c);
    return p ? int(p - PACK_CHARS) + 1 : 0;
}

// Maps text into buf (null: count only) up to capacity; sets *overflow when a symbol did not fit.
int field_syms(const char *text, int capacity, uint8_t *buf, bool *overflow) {
    int n = 0;
    const auto *p = reinterpret_cast<const uint8_t *>(text ? text : "");
    while (*p) {
        const uint8_t c = *p++;
        const int s = symbol_of(c);
        if (s == 0) {
            // A UTF-8 lead byte takes its continuation bytes with it, so a two-byte letter is
            // skipped as one character. The loop cannot run past the end, because the terminator
            // is below 0x80.
            if (c >= 0xC0)
                while (*p >= 0x80 && *p <= 0xBF) p++;
            continue;
        }
        // Tested only once a sendable symbol is in hand, so trailing characters that cannot be
        // sent do not count as a cut.
        if (n >= capacity) {
            *overflow = true;
            break;
        }
        if (buf) buf[n] = uint8_t(s);
        n++;
    }
    return n;
}

// Lays out text 1, a 0 separator and text 2 in buf and returns the length used; "SOS" and "2 UP"
// give 3 + 1 + 4 = 8. The separator is written only when text 2 yields a symbol. truncated is only
// ever set here, so the caller clears it first.
int text_stream(const char *t1, const char *t2, int cap, uint8_t *buf, bool *truncated, bool reserve) {
    bool dummy = false;
    // Counting with room for one symbol is enough to learn whether text 2 holds anything sendable.
    const bool t2_any = field_syms(t2, 1, nullptr, &dummy) > 0 || dummy;
    // One place is normally held back for the separator. With reserve set and nothing to send in
    // text 2, text 1 may use it too: under a cap of 20 it gets 20 symbols alone, but 19 beside a
    // second text.
    const int room1 = reserve && !t2_any ? cap : cap - 1;
    bool over1 = false;
    const int b = field_syms(t1, room1, buf, &over1);
    // Text 1 has priority: once it is cut, text 2 is dropped whole.
    if (over1) {
        *truncated = true;
        return b;
    }
    int c = 0;
    if (b + 1 > EMERG_MAX_SYMBOLS - 1) {
        if (t2_any) *truncated = true;
    } else {
        bool over2 = false;
        // What is left after text 1 and the separator. With cap 20 and 19 symbols of text 1 this
        // is 0, so a sendable text 2 is reported as cut.
        const int room2 = b + 1 < cap ? cap - 1 - b : 0;
        c = field_syms(t2, room2, buf + b + 1, &over2);
        if (over2) *truncated = true;
    }
    if (c >= 1) {
        buf[b] = 0;
        return b + 1 + c;
    }
    return b;
}

// Reads 13 symbols as one base-46 number, first symbol most significant, into nine big-endian
// bytes. Each round multiplies the whole number by 46 and adds a symbol: eleven zeros, then 1 and
// 2, give 1 * 46 + 2 = 48, or 0x30 in the last byte. Symbols must be below 46; the result then
// stays under 46^13 and no carry leaves the top byte.
void pack13(const uint8_t *syms, uint8_t *out9) {
    std::memset(out9, 0, k_data);
    for (int i = 0; i < k_symbols_per_frame; i++) {
        uint32_t carry = syms[i];
        for (int j = k_data - 1; j >= 0; j--) {
            const uint32_t v = uint32_t(out9[j]) * 46u + carry;
            out9[j] = uint8_t(v & 0xff);
            carry = v >> 8;
        }
    }
}

// Both numbers are big-endian and equally long, so byte order is numeric order. The limit itself
// is refused.
bool text_in_range(const uint8_t *data9) { return std::memcmp(data9, k_text_limit, k_data) < 0; }

// The 13 digits, most significant first (the value must be in range).
void unpack13(const uint8_t *data9, uint8_t *digits) {
    uint8_t n[k_data];
    std::memcpy(n, data9, k_data);
    // Each pass divides the whole number by 46 and keeps the remainder as the next digit from the
    // right. 48 leaves 2 for digits[12] and a quotient of 1, which becomes digits[11]. After 13
    // passes the quotient is zero for a value in range; anything higher would be lost here.
    for (int d = k_symbols_per_frame - 1; d >= 0; d--) {
        uint32_t rem = 0;
        for (int j = 0; j < k_data; j++) {
            // rem is at most 45, so v is at most 45 * 256 + 255 = 11775 and the quotient fits one
            // byte.
            const uint32_t v = rem << 8 | n[j];
            n[j] = uint8_t(v / 46u);
            rem = v % 46u;
        }
        digits[d] = uint8_t(rem);
    }
}

// cap counts the terminator: 5 characters into a cap of 4 store 3 and a zero. A null dst or zero
// cap is skipped, which is how callers decline a text.
void copy_cut(char *dst, size_t cap, const char *src, size_t len) {
    if (!dst || cap == 0) return;
    const size_t n = len < cap - 1 ? len : cap - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Trailing zeros are padding and go first; the first zero still inside is then the separator.
// Doing this the other way round would take padding for a separator. A leading zero means that
// text 1 is empty.
void split_text(const char *chars, size_t len, char *t1, size_t cap1, char *t2, size_t cap2) {
    while (len > 0 && chars[len - 1] == '\0') len--;
    const void *nul = std::memchr(chars, 0, len);
    const size_t first = nul ? size_t(static_cast<const char *>(nul) - chars) : len;
    copy_cut(t1, cap1, chars, first);
    if (nul)
        copy_cut(t2, cap2, chars + first + 1, len - first - 1);
    else
        copy_cut(t2, cap2, "", 0);
}

// Decodes n nine-byte groups that lie stride bytes apart: 9 for groups packed end to end, 11 for
// the data parts of whole frames. Zero groups leave both texts as empty strings.
void decode_groups(const uint8_t *groups, int n, size_t stride, char *t1, size_t cap1, char *t2, size_t cap2) {
    char chars[EMERG_MAX_SYMBOLS];
    size_t len = 0;
    // 14 groups of 13 digits fill chars exactly, so this bound protects the array.
    if (n > 14) n = 14;
    for (int g = 0; g < n; g++) {
        uint8_t digits[k_symbols_per_frame];
        unpack13(groups + size_t(g) * stride, digits);
        for (uint8_t d : digits) chars[len++] = d == 0 || d > 45 ? '\0' : PACK_CHARS[d - 1];
    }
    split_text(chars, len, t1, cap1, t2, cap2);
}

// Common end of the alert, acknowledgement and all-clear builders, which differ only in the nine
// bytes of f0. The size is tested before anything is written, so a failure leaves out and
// *count_out untouched. Eight text symbols make one text frame, hence a count of 2 and 22 bytes.
int burst_from_f0(const uint8_t *f0, const char *t1, const char *t2, uint8_t seq, uint8_t kind, int limit,
                  uint8_t *out, size_t out_len, int *count_out) {
    if (!out || !count_out || (kind != EMERG_KIND_REAL && kind != EMERG_KIND_DRILL)) return -1;
    // At the full 182 no reserve applies, so text 1 gets at most 181 symbols even on its own.
    const bool reserve = limit >= 1 && limit <= EMERG_MAX_SYMBOLS - 1;
    const int cap = limit >= 1 && limit <= EMERG_MAX_SYMBOLS ? limit : EMERG_MAX_SYMBOLS;
    // Must start zeroed: pack13 reads whole groups of 13, and the places after the text become the
    // padding that decoding strips.
    uint8_t syms[EMERG_MAX_SYMBOLS] = {};
    bool truncated = false;
    const int len = text_stream(t1, t2, cap, syms, &truncated, reserve);
    const int text_frames = (len + k_symbols_per_frame - 1) / k_symbols_per_frame;
    const int count = text_frames + 1;
    if (out_len < size_t(EMERG_FRAME_BYTES) * size_t(count)) return -1;
    for (int k = 0; k < count; k++) {
        uint8_t *f = out + EMERG_FRAME_BYTES * k;
        emergency_header_pack(f, uint8_t(k), uint8_t(count), seq, kind);
        if (k == 0)
            std::memcpy(f + 2, f0, k_data);
        else
            pack13(syms + k_symbols_per_frame * (k - 1), f + 2);
    }
    *count_out = count;
    return truncated ? 1 : 0;
}

// Common layout of acknowledgement and all clear: a 7-bit sequence number, a big-endian CRC and
// the version in the top bits of the last byte. Bytes 3 to 7 stay zero, as emergency_frame_check
// demands.
void ack_data(uint8_t *d, uint8_t seq, uint16_t crc, uint8_t version_byte) {
    std::memset(d, 0, k_data);
    d[0] = seq & 0x7f;
    d[1] = uint8_t(crc >> 8);
    d[2] = uint8_t(crc & 0xff);
    d[8] = version_byte;
}

// ---- tables ----
const emergency_schema_row ENVIRONMENT[] = {
    {0, "unspecified", "Unspecified"},
    {1, "water", "Water / marine"},
    {2, "wilderness", "Wilderness / land"},
    {3, "mountain", "Mountain / vertical"},
    {4, "roadway", "Roadway / vehicle"},
    {5, "aircraft", "Aircraft / aviation"},
    {6, "structure", "Structure / urban / confined"},
    {7, "subterranean", "Subterranean (cave / mine)"},
};
// A new row also needs the limit of 9 raised in emergency_alert_normalize and
// emergency_alert_content_check; the four-bit field itself has room up to 15.
const emergency_schema_row NATURE[] = {
    {0, "undesignated", "Undesignated distress"},
    {1, "medical", "Medical (illness)"},
    {2, "trauma", "Traumatic injury"},
    {3, "exposure", "Environmental / exposure"},
    {4, "entrapment", "Entrapment / immersion / burial"},
    {5, "fire", "Fire / explosion"},
    {6, "hazmat", "Hazardous material"},
    {7, "stranded", "Lost / overdue / stranded"},
    {8, "violence", "Violence / security threat"},
    {9, "adrift", "Disabled & adrift"},
};
const emergency_schema_row SEVERITY[] = {
    {0, "unknown", "Unknown"},
    {1, "immediate", "Immediate threat to life (Mayday)"},
    {2, "urgent", "Urgent, no immediate threat (Pan-Pan)"},
    {3, "advisory", "Safety / advisory"},
};
// The keys are head counts, not codes: code 2 has the key "1", and code 1 means that nobody is
// aboard or present.
const emergency_schema_row POB_CLASS[] = {
    {0, "unknown", "Unknown"},   {1, "0", "None (0)"},       {2, "1", "Just me (1)"},
    {3, "2", "2 people"},        {4, "3-4", "3-4 people"},   {5, "5-9", "5-9 people"},
    {6, "10+", "10 or more"},
};
const emergency_schema_row MOBILITY[] = {
    {0, "unknown", "Unknown"},
    {1, "ambulatory", "Can move under own power"},
    {2, "impaired", "Limited mobility / assisted"},
    {3, "immobile", "Cannot move / pinned"},
};
const emergency_schema_row POS_SOURCE[] = {
    {0, "none", "No position"},
    {1, "gps", "GPS fix"},
    {2, "manual", "Entered / map-picked"},
    {3, "dr", "Dead-reckoned / last known"},
};
const emergency_schema_row POS_UNCERTAINTY[] = {
    {0, "unknown", "Unknown"}, {1, "10m", "~10 m"},  {2, "50m", "~50 m"},   {3, "150m", "~150 m"},
    {4, "500m", "~500 m"},     {5, "2km", "~2 km"},  {6, "10km", "~10 km"}, {7, "huge", ">10 km / this grid square"},
};
const emergency_schema_row INCIDENT_AGE[] = {
    {0, "fresh", "Fresh (< ~15 min)"},
    {1, "recent", "Recent (< ~1 hour)"},
    {2, "sustained", "Sustained (< ~6 hours)"},
    {3, "prolonged", "Prolonged (>= ~6 hours)"},
};

template <size_t N>
const emergency_schema_row *table(const emergency_schema_row (&rows)[N], int *count) {
    if (count) *count = int(N);
    return rows;
}

// Indexes by code without searching, so a row must stand at the place its code names. The fallback
// answers codes outside the table.
template <size_t N>
const char *label(const emergency_schema_row (&rows)[N], int code, const char *fallback) {
    return code >= 0 && code < int(N) ? rows[code].label : fallback;
}

// Indexed by the emergency_check values, so both must be extended in the same order.
const char *const CHECK_NAMES[] = {"ok",          "count",     "index",       "kind",       "spare",
                                   "environment", "nature",    "pob_class",   "no_position", "ack_spare",
                                   "text_range",  "text_layout", "clear_count"};
// Indexed by the bit numbers that emergency_alert_normalize sets.
const char *const FIELD_NAMES[] = {"position_source", "position_uncertainty", "environment", "nature",
                                   "severity",        "pob_class",            "mobility",    "incident_age"};

}  // namespace

const char *emergency_call_kind_name(uint8_t kind) {
    static const char *const names[] = {"unset", "real", "drill", "conflict"};
    return kind < 4 ? names[kind] : "?";
}

const char *emergency_call_kind_drill(uint8_t kind) {
    static const char *const names[] = {"unset", "false", "true", "conflict"};
    return kind < 4 ? names[kind] : "unset";
}

bool emergency_header_pack(uint8_t *out, uint8_t index, uint8_t count, uint8_t seq, uint8_t call_kind) {
    if (!out || (call_kind != EMERG_KIND_REAL && call_kind != EMERG_KIND_DRILL)) return false;
    // Index 1, count 3, sequence 5 and a drill give 0x13 and 0x85: index over count in the first
    // byte, drill flag over the 7-bit sequence in the second.
    out[0] = uint8_t((index & 0x0f) << 4 | (count & 0x0f));
    out[1] = uint8_t((call_kind == EMERG_KIND_DRILL ? 0x80 : 0) | (seq & 0x7f));
    return true;
}

void emergency_header_unpack(const uint8_t *frame, uint8_t *index, uint8_t *count, uint8_t *seq,
                             uint8_t *call_kind) {
    if (!frame) return;
    if (index) *index = frame[0] >> 4;
    if (count) *count = frame[0] & 0x0f;
    if (seq) *seq = frame[1] & 0x7f;
    // The single flag bit maps to 1 (real) or 2 (drill), so a received header cannot yield unset.
    if (call_kind) *call_kind = uint8_t((frame[1] >> 7) + 1);
}

uint8_t emergency_header_call_kind(const uint8_t *frame) { return frame ? uint8_t((frame[1] >> 7) + 1) : 0; }

uint8_t emergency_burst_call_kind(const uint8_t *frames, int count) {
    if (!frames || count <= 0) return EMERG_KIND_UNSET;
    const uint8_t first = emergency_header_call_kind(frames);
    for (int k = 1; k < count; k++)
        if (emergency_header_call_kind(frames + EMERG_FRAME_BYTES * k) != first) return EMERG_KIND_CONFLICT;
    return first;
}

uint8_t emergency_next_seq(int32_t last, uint32_t fallback) {
    // The unsigned addition keeps the largest int32_t from overflowing; 127 is followed by 0.
    return last < 0 ? uint8_t(fallback % 128u) : uint8_t((uint32_t(last) + 1u) % 128u);
}

// Null gives 3, the one version that emergency_frame_check refuses outright.
uint8_t emergency_frame0_version(const uint8_t *data) { return data ? data[8] >> 6 : 3; }

// Works in place. Latitude and longitude are cleared when there is no position source, but no mask
// bit tells of it; values beyond the globe are left for position_code to clamp. Source 0 with
// uncertainty 4 and latitude 47 ends as all zero with mask 2.
uint32_t emergency_alert_normalize(emergency_alert *a) {
    if (!a) return 0;
    uint32_t mask = 0;
    // An unknown source becomes 2 (manual), not 0, so the coordinates survive.
    if (a->position_source > 3) {
        a->position_source = 2;
        mask |= 1u;
        if (a->position_uncertainty > 7) {
            a->position_uncertainty = 0;
            mask |= 3u;
        }
    } else if (a->position_uncertainty > 7) {
        a->position_uncertainty = 0;
        mask |= 2u;
        if (a->position_source == 0) a->lat = a->lon = 0;
    } else if (a->position_source == 0) {
        if (a->position_uncertainty != 0) mask |= 2u;
        a->lat = a->lon = 0;
        a->position_uncertainty = 0;
    }
    auto clamp = [&mask](uint8_t &v, uint8_t max, uint8_t to, int bit) {
        if (v > max) {
            v = to;
            mask |= 1u << bit;
        }
    };
    clamp(a->environment, 7, 0, 2);
    clamp(a->nature, 9, 0, 3);
    clamp(a->severity, 3, 0, 4);
    clamp(a->pob_class, 6, 0, 5);
    clamp(a->mobility, 3, 0, 6);
    // Falls back to 3 (prolonged), unlike the fields above, because code 0 here means fresh and
    // not unknown.
    clamp(a->incident_age, 3, 3, 7);
    return mask;
}

char *emergency_alert_normalized_names(uint32_t mask, char *out, size_t cap) {
    if (!out || cap == 0) return out;
    out[0] = '\0';
    size_t used = 0;
    for (int bit = 0; bit < 8; bit++) {
        if (!(mask >> bit & 1u)) continue;
        const size_t need = std::strlen(FIELD_NAMES[bit]) + (used ? 1 : 0);
        // The extra 1 is for the terminator. With cap 12, "environment" (11) just fits; adding
        // ",nature" would need 19, so the list ends there.
        if (used + need + 1 > cap) break;
        if (used) out[used++] = ',';
        std::strcpy(out + used, FIELD_NAMES[bit]);
        used += std::strlen(FIELD_NAMES[bit]);
    }
    return out;
}

int emergency_pack_alert(const emergency_alert *alert, uint8_t *out9) {
    if (!alert || !out9) return -1;
    emergency_alert a = *alert;
    // Works on the copy, so the caller's alert keeps its values and is not told what was changed.
    emergency_alert_normalize(&a);
    // Clears byte 8 too, which gives version 0 with zero spare bits. It also leaves the position
    // bits zero when there is no source, as emergency_alert_content_check requires.
    std::memset(out9, 0, k_data);
    if (a.position_source != 0) {
        put_bits(out9, B_LAT, W_LAT, position_code(a.lat, 90.0, 180.0));
        put_bits(out9, B_LON, W_LON, position_code(a.lon, 180.0, 360.0));
    }
    put_bits(out9, B_UNC, 3, a.position_uncertainty);
    put_bits(out9, B_SRC, 2, a.position_source);
    put_bits(out9, B_ENV, 4, a.environment);
    put_bits(out9, B_NAT, 4, a.nature);
    put_bits(out9, B_SEV, 2, a.severity);
    put_bits(out9, B_POB, 3, a.pob_class);
    put_bits(out9, B_MOB, 2, a.mobility);
    put_bits(out9, B_AGE, 2, a.incident_age);
    return 0;
}

int emergency_unpack_alert(const uint8_t *d, emergency_alert *out) {
    if (!d || !out) return -1;
    emergency_alert a{};
    a.position_uncertainty = uint8_t(get_bits(d, B_UNC, 3));
    a.position_source = uint8_t(get_bits(d, B_SRC, 2));
    a.environment = uint8_t(get_bits(d, B_ENV, 4));
    a.nature = uint8_t(get_bits(d, B_NAT, 4));
    a.severity = uint8_t(get_bits(d, B_SEV, 2));
    a.pob_class = uint8_t(get_bits(d, B_POB, 3));
    a.mobility = uint8_t(get_bits(d, B_MOB, 2));
    a.incident_age = uint8_t(get_bits(d, B_AGE, 2));
    // Without a source both coordinates stay 0.0; all-zero position bits would otherwise read as
    // latitude -90, longitude -180.
    if (a.position_source != 0) {
        a.lat = double(get_bits(d, B_LAT, W_LAT)) * 180.0 / double(k_pos_max) - 90.0;
        a.lon = double(get_bits(d, B_LON, W_LON)) * 360.0 / double(k_pos_max) - 180.0;
    }
    *out = a;
    return 0;
}

int emergency_alert_content_check(const uint8_t *d) {
    if (!d || emergency_frame0_version(d) != 0) return EMERG_CHECK_KIND;
    if (d[8] & 0x3f) return EMERG_CHECK_SPARE;
    // Only environment, nature and people class have bit patterns beyond their tables. The
    // remaining coded fields use every value of their width and need no range test.
    if (get_bits(d, B_ENV, 4) > 7) return EMERG_CHECK_ENVIRONMENT;
    if (get_bits(d, B_NAT, 4) > 9) return EMERG_CHECK_NATURE;
    if (get_bits(d, B_POB, 3) == 7) return EMERG_CHECK_POB_CLASS;
    if (get_bits(d, B_SRC, 2) == 0 &&
        (get_bits(d, B_LAT, W_LAT) != 0 || get_bits(d, B_LON, W_LON) != 0 || get_bits(d, B_UNC, 3) != 0))
        return EMERG_CHECK_NO_POSITION;
    return EMERG_CHECK_OK;
}

// Follows the same skipping rule as field_syms, so the result is the number of characters a burst
// would silently leave out. Lower-case letters do not count, since they are folded.
int emergency_text_unsendable(const char *text) {
    if (!text) return 0;
    int n = 0;
    const auto *p = reinterpret_cast<const uint8_t *>(text);
    while (*p) {
        const uint8_t c = *p++;
        if (symbol_of(c) != 0) continue;
        n++;
        if (c >= 0xC0)
            while (*p >= 0x80 && *p <= 0xBF) p++;
    }
    return n;
}

int emergency_frame_count(const char *text1, const char *text2) {
    uint8_t syms[EMERG_MAX_SYMBOLS];
    bool truncated = false;
    // Same room and reserve setting as an unlimited burst, so the count matches what
    // emergency_build_burst writes; overlong texts stop at 15.
    const int len = text_stream(text1, text2, EMERG_MAX_SYMBOLS, syms, &truncated, false);
    return 1 + (len + k_symbols_per_frame - 1) / k_symbols_per_frame;
}

int emergency_text_pack(const char *text1, const char *text2, int max_groups, uint8_t *out, int *truncated) {
    if (truncated) *truncated = 0;
    if (max_groups <= 0 || !out) return 0;
    if (max_groups > 14) max_groups = 14;
    uint8_t syms[EMERG_MAX_SYMBOLS] = {};
    bool cut = false;
    // No reserve here, so text 1 gets one symbol less than the room: with one group, 12 of the 13.
    // out must have space for nine bytes per group returned.
    const int len = text_stream(text1, text2, k_symbols_per_frame * max_groups, syms, &cut, false);
    const int groups = (len + k_symbols_per_frame - 1) / k_symbols_per_frame;
    for (int g = 0; g < groups; g++) pack13(syms + k_symbols_per_frame * g, out + k_data * g);
    if (truncated) *truncated = cut ? 1 : 0;
    return groups;
}

void emergency_text_unpack(const uint8_t *groups, int n, char *text1, size_t cap1, char *text2, size_t cap2) {
    // Bad input still goes on to the decoder, so the caller's texts become empty strings and do
    // not keep old contents.
    if (!groups || n < 0) n = 0;
    decode_groups(groups, n, k_data, text1, cap1, text2, cap2);
}

int emergency_build_burst(const emergency_alert *alert, const char *text1, const char *text2, uint8_t seq,
                          uint8_t call_kind, uint8_t *out, size_t out_len, int *count_out) {
    return emergency_build_burst_limited(alert, text1, text2, seq, call_kind, EMERG_MAX_SYMBOLS, out, out_len,
                                         count_out);
}

int emergency_build_burst_limited(const emergency_alert *alert, const char *text1, const char *text2, uint8_t seq,
                                  uint8_t call_kind, int limit, uint8_t *out, size_t out_len, int *count_out) {
    uint8_t f0[k_data];
    if (emergency_pack_alert(alert, f0) != 0) return -1;
    return burst_from_f0(f0, text1, text2, seq, call_kind, limit, out, out_len, count_out);
}

bool emergency_burst_reheader(uint8_t *frames, int count, uint8_t seq, uint8_t call_kind) {
    if (!frames || count < 1 || count > EMERG_MAX_FRAMES) return false;
    if (call_kind != EMERG_KIND_REAL && call_kind != EMERG_KIND_DRILL) return false;
    // Index and count come from the arguments and the frame's position; the old headers are not
    // consulted.
    for (int k = 0; k < count; k++)
        emergency_header_pack(frames + EMERG_FRAME_BYTES * k, uint8_t(k), uint8_t(count), seq, call_kind);
    // Unpacking and repacking brings out-of-range codes into range and zeroes the spare bits.
    // Rounding returns the same position codes, so a valid position does not drift. Other versions
    // keep their data bytes.
    if (emergency_frame0_version(frames + 2) == 0) {
        emergency_alert a{};
        emergency_unpack_alert(frames + 2, &a);
        emergency_pack_alert(&a, frames + 2);
    }
    return true;
}

int emergency_build_ack_burst(uint8_t ack_seq, uint16_t ack_crc16, const char *text1, const char *text2,
                              uint8_t header_seq, uint8_t call_kind, uint8_t *out, size_t out_len, int *count_out) {
    uint8_t f0[k_data];
    // 0x40 puts version 1 in the top two bits. ack_seq names the burst being acknowledged and
    // travels in the data; header_seq numbers this burst itself.
    ack_data(f0, ack_seq, ack_crc16, 0x40);
    return burst_from_f0(f0, text1, text2, header_seq, call_kind, EMERG_MAX_SYMBOLS, out, out_len, count_out);
}

// Shifts by half the sequence range, so the all clear has a different header number from the burst
// it refers to: 10 becomes 74 and 100 becomes 36. Applying it twice gives the first number back.
uint8_t emergency_clear_burst_id(uint8_t seq) { return uint8_t((seq + 64u) % 128u); }

int emergency_build_clear_burst(uint8_t seq, uint16_t crc16, uint8_t call_kind, uint8_t *out, size_t out_len,
                                int *count_out) {
    uint8_t f0[k_data];
    ack_data(f0, seq, crc16, 0x80);
    // With no texts the burst is one frame of 11 bytes, the only count accepted for version 2.
    return burst_from_f0(f0, nullptr, nullptr, emergency_clear_burst_id(seq & 0x7f), call_kind, EMERG_MAX_SYMBOLS,
                         out, out_len, count_out);
}

// Reads frame 0 as an alert without looking at its version, so a caller that may hold an
// acknowledgement or all clear tells them apart with emergency_frame0_version first. The sequence
// number is taken from frame 0 alone, while the call kind compares every frame.
int emergency_parse_burst(const uint8_t *frames, int count, emergency_alert *alert, uint8_t *has_alert,
                          uint8_t *seq, uint8_t *call_kind, char *text1, size_t cap1, char *text2, size_t cap2) {
    if (!frames || count < 1 || count > EMERG_MAX_FRAMES) return -1;
    if (seq) *seq = frames[1] & 0x7f;
    if (call_kind) *call_kind = emergency_burst_call_kind(frames, count);
    if (alert) emergency_unpack_alert(frames + 2, alert);
    if (has_alert) *has_alert = 1;
    decode_groups(frames + EMERG_FRAME_BYTES + 2, count - 1, EMERG_FRAME_BYTES, text1, cap1, text2, cap2);
    return 0;
}

int emergency_parse_ack_burst(const uint8_t *frames, int count, uint8_t *ack_seq, uint16_t *ack_crc16,
                              char *text1, size_t cap1, char *text2, size_t cap2) {
    if (!frames || count < 1 || count > EMERG_MAX_FRAMES || emergency_frame0_version(frames + 2) != 1) return -1;
    // Data starts after the two header bytes, so frames[2] is data byte 0 and frames[3] and
    // frames[4] hold the CRC, high byte first.
    if (ack_seq) *ack_seq = frames[2] & 0x7f;
    if (ack_crc16) *ack_crc16 = uint16_t(frames[3] << 8 | frames[4]);
    decode_groups(frames + EMERG_FRAME_BYTES + 2, count - 1, EMERG_FRAME_BYTES, text1, cap1, text2, cap2);
    return 0;
}

int emergency_parse_clear_burst(const uint8_t *frames, int count, uint8_t *seq, uint16_t *crc16) {
    if (!frames || count != 1 || emergency_frame0_version(frames + 2) != 2) return -1;
    if (seq) *seq = frames[2] & 0x7f;
    if (crc16) *crc16 = uint16_t(frames[3] << 8 | frames[4]);
    return 0;
}

// Judges one frame by itself and returns the first rule it breaks. Header tests come first,
// because index and count decide how the nine data bytes are read.
int emergency_frame_check(const uint8_t *f) {
    if (!f || (f[0] & 0x0f) == 0) return EMERG_CHECK_COUNT;
    const int index = f[0] >> 4, count = f[0] & 0x0f;
    if (index >= count) return EMERG_CHECK_INDEX;
    const uint8_t *d = f + 2;
    if (index == 0) {
        const uint8_t version = emergency_frame0_version(d);
        if (version == 3) return EMERG_CHECK_KIND;
        if (d[8] & 0x3f) return EMERG_CHECK_SPARE;
        if (version == 0) return emergency_alert_content_check(d);
        if (version == 2 && count != 1) return EMERG_CHECK_CLEAR_COUNT;
        // Versions 1 and 2 share this layout, so both must have a clear top bit and zero bytes 3
        // to 7, just as ack_data writes them.
        if (d[0] & 0x80) return EMERG_CHECK_ACK_SPARE;
        for (int i = 3; i <= 7; i++)
            if (d[i]) return EMERG_CHECK_ACK_SPARE;
        return EMERG_CHECK_OK;
    }
    // Must precede unpack13, which needs a value in range.
    if (!text_in_range(d)) return EMERG_CHECK_TEXT_RANGE;
    uint8_t digits[k_symbols_per_frame];
    unpack13(d, digits);
    int used = k_symbols_per_frame;
    // Only the last frame may carry padding. Eight symbols leave five trailing zeros, which are
    // trimmed so that a separator among the eight is the only zero counted. A last frame with no
    // symbols at all is refused.
    if (index == count - 1 && digits[k_symbols_per_frame - 1] == 0) {
        used = 0;
        for (int i = 0; i < k_symbols_per_frame; i++)
            if (digits[i]) used = i + 1;
        if (used == 0) return EMERG_CHECK_TEXT_LAYOUT;
    }
    int zeros = 0;
    for (int i = 0; i < used; i++) zeros += digits[i] == 0;
    // A text has at most one separator, so two zeros in one frame cannot be right. Two separators
    // in different frames show only in emergency_burst_text_layout_ok.
    return zeros > 1 ? EMERG_CHECK_TEXT_LAYOUT : EMERG_CHECK_OK;
}

bool emergency_frame_struct_valid(const uint8_t *frame) { return emergency_frame_check(frame) == EMERG_CHECK_OK; }

const char *emergency_frame_check_name(int code) {
    return code >= 0 && code < int(std::size(CHECK_NAMES)) ? CHECK_NAMES[code] : "unknown";
}

// Joins the digits of all text frames and applies the padding and separator rules to the whole. A
// burst without text frames passes, even with null frames.
bool emergency_burst_text_layout_ok(const uint8_t *frames, int count) {
    if (count < 2) return true;
    if (!frames || count > EMERG_MAX_FRAMES) return false;
    uint8_t digits[EMERG_MAX_SYMBOLS];
    int n = 0;
    for (int k = 1; k < count; k++) {
        const uint8_t *d = frames + EMERG_FRAME_BYTES * k + 2;
        if (!text_in_range(d)) return false;
        unpack13(d, digits + n);
        n += k_symbols_per_frame;
    }
    int dropped = 0;
    while (n > 0 && digits[n - 1] == 0) {
        n--;
        dropped++;
    }
    // A full frame's worth of padding means that the last frame carries nothing. 15 symbols in two
    // text frames drop 11 zeros and pass; 13 symbols in two drop 13 and fail.
    if (n == 0 || dropped >= k_symbols_per_frame) return false;
    int zeros = 0;
    for (int i = 0; i < n; i++) zeros += digits[i] == 0;
    return zeros <= 1;
}

// These hand out the static arrays themselves, so the rows stay valid for the life of the program
// and are not freed. count may be null.
const emergency_schema_row *emergency_environment_table(int *count) { return table(ENVIRONMENT, count); }
const emergency_schema_row *emergency_nature_table(int *count) { return table(NATURE, count); }
const emergency_schema_row *emergency_severity_table(int *count) { return table(SEVERITY, count); }
const emergency_schema_row *emergency_pob_class_table(int *count) { return table(POB_CLASS, count); }
const emergency_schema_row *emergency_mobility_table(int *count) { return table(MOBILITY, count); }
const emergency_schema_row *emergency_pos_source_table(int *count) { return table(POS_SOURCE, count); }
const emergency_schema_row *emergency_pos_uncertainty_table(int *count) { return table(POS_UNCERTAINTY, count); }
const emergency_schema_row *emergency_incident_age_table(int *count) { return table(INCIDENT_AGE, count); }

// In all eight functions the fallback repeats the label of row 0, so an unknown code reads like
// code 0; a change to a row 0 label belongs here as well.
const char *emergency_environment_label(int code) { return label(ENVIRONMENT, code, "Unspecified"); }
const char *emergency_nature_label(int code) { return label(NATURE, code, "Undesignated distress"); }
const char *emergency_severity_label(int code) { return label(SEVERITY, code, "Unknown"); }
const char *emergency_pob_class_label(int code) { return label(POB_CLASS, code, "Unknown"); }
const char *emergency_mobility_label(int code) { return label(MOBILITY, code, "Unknown"); }
const char *emergency_pos_source_label(int code) { return label(POS_SOURCE, code, "No position"); }
const char *emergency_pos_uncertainty_label(int code) { return label(POS_UNCERTAINTY, code, "Unknown"); }
const char *emergency_incident_age_label(int code) { return label(INCIDENT_AGE, code, "Fresh (< ~15 min)"); }

// Byte 0 holds family over subtype. For an alert or acknowledgement, byte 2 holds index over
// count: 0x13 is index 1 of 3 and passes, and a count of 0 always fails. An all clear must have
// index 0 of 1 there and zeros in byte 3 and from byte 6 on; bytes 4 and 5 may hold anything.
bool emergency_relay_frame_struct_valid(const uint8_t *f) {
    if (!f || f[0] >> 4 != 1) return false;
    const uint8_t s = f[0] & 0x0f;
    if (s == EMERG_RELAY_ALERT || s == EMERG_RELAY_ACK) return (f[2] >> 4) < (f[2] & 0x0f);
    if (s != EMERG_RELAY_CLEAR || f[2] != 0x01 || f[3] != 0) return false;
    for (int i = 6; i < EMERG_FRAME_BYTES; i++)
        if (f[i]) return false;
    return true;
}

int emergency_relay_reserve_slots(const uint8_t *f) {
    if (!emergency_relay_frame_struct_valid(f)) return 2;
    // Counts this frame and those after it: 0x05 in byte 2 gives 5 slots, 0x13 gives 2, and an all
    // clear with 0x01 is raised from 1 to 2.
    const int rest = (f[2] & 0x0f) - (f[2] >> 4);
    return rest > 2 ? rest : 2;
}
