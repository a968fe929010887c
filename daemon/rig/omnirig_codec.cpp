/*
 * Turns numbers into the bytes of a radio command and reads frequencies, modes and receiver sides
 * back out of the radio's replies, as the radio's omnirig_desc lays them out. A reply first passes
 * its section's validation, then its flags are tried in list order or its value bytes are decoded.
 * For two-receiver radios the fast and detail section numbers say what to read, each reply is
 * gathered into one omni_side_answers, and omnirig_sides_combine settles the sides from it. The
 * functions keep nothing between calls, so the caller owns the buffers and carries the answers
 * from one reply to the next.
 */
#include "daemon/rig/omnirig_codec.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Lies below 2^63 (about 9.22e18), so a number within it converts to int64_t without overflow and
// can also be negated.
constexpr double kMaxMagnitude = 9.0e18;  // beyond this a value has no whole-number form here

// The common gate of encode and decode. The signs are tested before the casts to size_t, where a
// negative start would turn into a huge number. A value at start 4 with length 5 needs a buffer of
// at least 9 bytes.
bool value_usable(const omni_value *v, size_t len) {
    return v && v->start >= 0 && v->len > 0 && v->format > 0 && v->format <= OMNI_FMT_YAESU &&
           size_t(v->start) + size_t(v->len) <= len;
}

// Packed BCD of m over n bytes, most significant byte first; false when m does not fit.
bool bcd_big(uint64_t m, uint8_t *out, int n) {
    // Fills from the last byte backwards, two digits a byte: 14250 over 3 bytes gives 01 42 50.
    // Over 2 bytes a 1 is left in m, so the answer is false although out has been written; callers
    // therefore pass a scratch buffer. With n 0 only m 0 fits.
    for (int i = n - 1; i >= 0; i--) {
        const unsigned lo = unsigned(m % 10);
        m /= 10;
        const unsigned hi = unsigned(m % 10);
        m /= 10;
        out[i] = uint8_t(hi << 4 | lo);
    }
    return m == 0;
}

void reverse(uint8_t *p, int n) {
    for (int i = 0, j = n - 1; i < j; i++, j--) {
        const uint8_t t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

// The BCD digits of n bytes (most significant byte first); false for a nibble above 9.
bool bcd_read(const uint8_t *p, int n, bool little, double *out) {
    double x = 0;
    for (int k = 0; k < n; k++) {
        const uint8_t b = p[little ? n - 1 - k : k];
        // A nibble above 9 is no decimal digit, so the whole field is refused and *out keeps its
        // old content.
        if ((b >> 4) > 9 || (b & 15) > 9) return false;
        // Each byte adds two digits: 01 42 50 runs through 1 and 142 to 14250.
        x = x * 100 + (b >> 4) * 10 + (b & 15);
    }
    *out = x;
    return true;
}

// Digits are gathered as one whole number and divided once at the end: "-12.50" gives 1250 with
// scale 100, so -12.5. Blanks are skipped wherever they stand. A minus counts only as the very
// first byte, and a second dot refuses the field.
bool text_read(const uint8_t *p, int n, double *out) {
    double x = 0, scale = 1;
    bool negative = false, dot = false;
    for (int i = 0; i < n; i++) {
        const char c = char(p[i]);
        if (i == 0 && c == '-') {
            negative = true;
        } else if (c == ' ') {
        } else if (c == '.' && !dot) {
            dot = true;
        } else if (c >= '0' && c <= '9') {
            x = x * 10 + (c - '0');
            if (dot) scale *= 10;
        } else {
            return false;
        }
    }
    x /= scale;
    *out = negative ? -x : x;
    return true;
}

// A flag without pattern bytes fits whatever the reply holds, so in a list where the first fit
// wins it ends the search at its own place.
bool fits_flag(const uint8_t *mask, const uint8_t *value, int32_t len, const uint8_t *reply, size_t rlen) {
    if (len <= 0) return true;
    return size_t(len) <= rlen && omni_mask_match(mask, value, len, reply, rlen);
}

// Section numbers may be -1 for none, so this test comes before a number is used to index
// s->status.
bool status_valid_index(const omnirig_desc *s, int i) { return s && i >= 0 && i < s->status_count && i < OMNI_STATUS_MAX; }

int power_pick(const omni_reply_shape *const *shapes, int count, const uint8_t *reply, size_t len) {
    if (count <= 0) return -1;
    const int n = count < 4 ? count : 4;
    for (int i = 0; i < n; i++) {
        const omni_reply_shape *sh = shapes[i];
        if (sh->len > 0 && size_t(sh->len) <= len && omni_shape_match(sh, reply, len)) return i;
    }
    for (int i = 0; i < n; i++)
        if (shapes[i]->len <= 0) return i;
    return -1;
}

}  // namespace

// Each format makes its checks before its first write to p, so a refused number leaves buf as it
// was and the command can still be used.
int omni_value_encode(const omni_value *v, uint8_t *buf, size_t len, double x) {
    if (!buf || !value_usable(v, len)) return -1;
    // Encoding and decoding both multiply and then add, each towards its own result. A radio that
    // counts in tens of hertz thus needs 0.1 here, sending 14250000 as 1425000, and 10 in the
    // value that reads it back. Rounding absorbs the small error of such products.
    const double scaled = std::round(x * v->mult + v->offset);
    // Tested before the cast, since converting NaN, an infinity or a number out of range to
    // int64_t is undefined.
    if (!std::isfinite(scaled) || std::fabs(scaled) > kMaxMagnitude) return -1;
    const int64_t value = int64_t(scaled);
    const uint64_t m = value < 0 ? uint64_t(-value) : uint64_t(value);
    uint8_t *p = buf + v->start;
    const int n = v->len;
    switch (v->format) {
        case OMNI_FMT_TEXT: {
            // Leaves room in digits for the closing zero that snprintf writes.
            if (n > 31) return -1;
            char digits[32];
            // Pads with zeros to the field width: 14250000 in 11 places becomes 00014250000. In 5
            // places snprintf still reports 8 characters, and the mismatch refuses it.
            const int w = std::snprintf(digits, sizeof digits, "%0*llu", n, static_cast<unsigned long long>(m));
            if (w != n) return -1;
            std::memcpy(p, digits, size_t(n));
            return 0;
        }
        case OMNI_FMT_BIN_L:
        case OMNI_FMT_BIN_B: {
            // A number the bytes cannot hold (signed or unsigned) would reach the radio as
            // another number: refused.
            if (n < 8) {
                // One byte takes -128 to 255, the signed and the unsigned range together. From 8
                // bytes on the magnitude limit above already ensures a fit.
                const double span = std::ldexp(1.0, 8 * n);
                if (scaled < -span / 2 || scaled > span - 1) return -1;
            }
            uint64_t u = uint64_t(value);
            for (int i = 0; i < n; i++) {
                // Bytes past the eighth repeat the sign, because a 64-bit number must not be
                // shifted by 64 or more. In two bytes -2 becomes FE FF little-endian and FF FE
                // big-endian.
                const uint8_t b = i < 8 ? uint8_t(u >> (8 * i)) : (value < 0 ? 0xFF : 0);
                p[v->format == OMNI_FMT_BIN_L ? i : n - 1 - i] = b;
            }
            return 0;
        }
        case OMNI_FMT_BCD_LU:
        case OMNI_FMT_BCD_BU: {
            uint8_t tmp[OMNI_CMD_MAX * 2];
            // The digits are built in tmp first, so a number with too many of them never reaches
            // the command half written.
            if (n > int(sizeof tmp) || !bcd_big(m, tmp, n)) return -1;
            if (v->format == OMNI_FMT_BCD_LU) reverse(tmp, n);
            std::memcpy(p, tmp, size_t(n));
            return 0;
        }
        case OMNI_FMT_BCD_LS:
        case OMNI_FMT_BCD_BS: {
            uint8_t tmp[OMNI_CMD_MAX * 2];
            // One byte of the field is the sign, 00 or FF, and the rest are digits. Over 3 bytes
            // -1250 becomes 50 12 FF in the little-endian form and FF 12 50 in the big-endian one.
            const int digits = n - 1;
            if (n > int(sizeof tmp) || !bcd_big(m, tmp, digits)) return -1;
            const uint8_t sign = value < 0 ? 0xFF : 0x00;
            if (v->format == OMNI_FMT_BCD_LS) {
                reverse(tmp, digits);
                std::memcpy(p, tmp, size_t(digits));
                p[digits] = sign;
            } else {
                p[0] = sign;
                std::memcpy(p + 1, tmp, size_t(digits));
            }
            return 0;
        }
        case OMNI_FMT_YAESU: {
            // Sign and magnitude: the top bit of the first byte is the sign, so two bytes hold up
            // to 32767. -300 is 01 2C with that bit set, 81 2C. With 8 bytes or more the magnitude
            // limit keeps the bit free.
            if (n < 8 && m >= (uint64_t(1) << (8 * n - 1))) return -1;
            for (int i = 0; i < n; i++) p[n - 1 - i] = i < 8 ? uint8_t(m >> (8 * i)) : 0;
            if (value < 0) p[0] |= 0x80;
            return 0;
        }
        default: return -1;
    }
}

// *x is written only on success. A multiplier of 0 counts as 1 here, so the number read is not
// wiped out. Formats with digits refuse the reply when a byte is no digit.
int omni_value_decode(const omni_value *v, const uint8_t *reply, size_t len, double *x) {
    if (!reply || !x || !value_usable(v, len)) return -1;
    const uint8_t *p = reply + v->start;
    const int n = v->len;
    double number = 0;
    switch (v->format) {
        case OMNI_FMT_TEXT:
            if (!text_read(p, n, &number)) return -1;
            break;
        case OMNI_FMT_BIN_L:
        case OMNI_FMT_BIN_B:
            // Adds up in a double, so no field width overflows an integer; whole numbers stay
            // exact up to 2^53.
            for (int k = 0; k < n; k++) number = number * 256 + p[v->format == OMNI_FMT_BIN_L ? n - 1 - k : k];
            break;
        case OMNI_FMT_BCD_LU:
        case OMNI_FMT_BCD_BU:
            if (!bcd_read(p, n, v->format == OMNI_FMT_BCD_LU, &number)) return -1;
            break;
        case OMNI_FMT_BCD_LS:
            if (!bcd_read(p, n - 1, true, &number)) return -1;
            // Only FF makes the number negative; another sign byte leaves it positive.
            if (p[n - 1] == 0xFF) number = -number;
            break;
        case OMNI_FMT_BCD_BS:
            if (!bcd_read(p + 1, n - 1, false, &number)) return -1;
            if (p[0] == 0xFF) number = -number;
            break;
        case OMNI_FMT_YAESU:
            // The sign bit is masked out of the first byte before it counts: 81 2C gives 300, and
            // the line below makes it -300.
            for (int k = 0; k < n; k++) number = number * 256 + (k == 0 ? (p[0] & 0x7F) : p[k]);
            if (p[0] & 0x80) number = -number;
            break;
        default: return -1;
    }
    *x = v->mult == 0 ? v->offset + number : v->offset + v->mult * number;
    return 0;
}

// Both sides are masked, so value bits outside the mask have no effect: E5 matches value 05 under
// mask 0F. Reply bytes past len are not looked at.
bool omni_mask_match(const uint8_t *mask, const uint8_t *value, int32_t len, const uint8_t *reply, size_t reply_len) {
    // Comes before the test for a reply, so an empty pattern matches even a null one. Functions
    // that need a real reply must check for it themselves, as omni_status_reply_valid does.
    if (len <= 0) return true;
    if (!reply || size_t(len) > reply_len) return false;
    for (int32_t i = 0; i < len; i++)
        if ((reply[i] & mask[i]) != (value[i] & mask[i])) return false;
    return true;
}

bool omni_shape_match(const omni_reply_shape *shape, const uint8_t *reply, size_t len) {
    return !shape || omni_mask_match(shape->mask, shape->value, shape->len, reply, len);
}

bool omni_status_reply_valid(const omni_status *st, const uint8_t *reply, size_t len) {
    if (!reply || len == 0) return false;
    if (!st || st->validate_len <= 0) return true;
    return omni_mask_match(st->validate_mask, st->validate_value, st->validate_len, reply, len);
}

// List order decides between flags that both match, so a narrow pattern must stand before a wider
// one. omnirig_side_decode takes the 0 as no mode.
int omni_mode_from_flags(const omni_flag *flags, int count, const uint8_t *reply, size_t len) {
    for (int i = 0; flags && i < count; i++)
        if (fits_flag(flags[i].mask, flags[i].value, flags[i].len, reply, len)) return flags[i].mode;
    return 0;
}

int omnirig_power_set_pick(const omnirig_desc *spec, const uint8_t *reply, size_t len) {
    if (!spec) return -1;
    // Pointers to the shapes let power_pick serve both kinds of power line; it looks no further
    // than the count it is given.
    const omni_reply_shape *shapes[OMNI_POWER_LINES];
    for (int i = 0; i < OMNI_POWER_LINES; i++) shapes[i] = &spec->power_sets[i].shape;
    return power_pick(shapes, spec->power_set_count, reply, len);
}

int omnirig_power_min_pick(const omnirig_desc *spec, const uint8_t *reply, size_t len) {
    if (!spec) return -1;
    const omni_reply_shape *shapes[OMNI_POWER_LINES];
    for (int i = 0; i < OMNI_POWER_LINES; i++) shapes[i] = &spec->power_mins[i].shape;
    return power_pick(shapes, spec->power_min_count, reply, len);
}

void omni_reply_words(const uint8_t *reply, size_t len, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    if (!reply || len == 0) return;
    // A single byte outside 32 to 126 turns the whole reply into hexadecimal.
    bool printable = true;
    for (size_t i = 0; i < len; i++)
        if (reply[i] < 32 || reply[i] > 126) printable = false;
    size_t used = 0;
    if (printable) {
        // Long text is cut to size - 4 characters: a buffer of 20 takes 16. Below 5 bytes the
        // result stays empty.
        for (size_t i = 0; i < len && size - used >= 5; i++) buf[used++] = char(reply[i]);
        buf[used] = '\0';
        return;
    }
    for (size_t i = 0; i < len; i++) {
        char pair[4];
        const int n = std::snprintf(pair, sizeof pair, "%s%02X", used ? " " : "", reply[i]);
        // Stops at a whole pair with the same reserve kept: 20 bytes hold five pairs, 14
        // characters.
        if (used + size_t(n) + 5 > size) break;
        std::memcpy(buf + used, pair, size_t(n) + 1);
        used += size_t(n);
    }
}

// ---- sides ----

int omnirig_side_fast_status(const omnirig_desc *s) {
    if (!s) return -1;
    // The pair section goes first because one reply from it tells both the receiving and the
    // transmitting side.
    if (s->vfo_pair_status >= 0 && s->vfo_pair_flag_count > 0) return s->vfo_pair_status;
    if (s->vfo_status >= 0 && s->vfo_flag_count > 0) return s->vfo_status;
    return -1;
}

// Lists the sections still worth reading after the one omnirig_side_fast_status names, each number
// once. With pair 2, VFO 3 and split 4 the list is 3, 4; with pair and VFO both 3 and split 5 it
// is just 5. A caller counts index up until -1.
int omnirig_side_detail_status(const omnirig_desc *s, int index) {
    if (!s) return -1;
    const bool pair = s->vfo_pair_status >= 0 && s->vfo_pair_flag_count > 0;
    const bool vfo = s->vfo_status >= 0 && s->vfo_flag_count > 0;
    const bool split = s->split_status >= 0 && s->split_flag_count > 0;
    int list[2], n = 0;
    if (pair) {
        if (vfo && s->vfo_status != s->vfo_pair_status) {
            list[n++] = s->vfo_status;
            if (split && s->split_status != s->vfo_status && s->split_status != s->vfo_pair_status) list[n++] = s->split_status;
        } else if (split && s->split_status != s->vfo_pair_status) {
            list[n++] = s->split_status;
        }
    } else if (vfo) {
        if (split && s->split_status != s->vfo_status) list[n++] = s->split_status;
    } else if (split) {
        list[n++] = s->split_status;
    }
    return index >= 0 && index < n ? list[index] : -1;
}

// Side B has one fixed section, usable only when it carries has_freq_b. For side A the first
// section with a frequency is taken.
int omnirig_side_freq_status(const omnirig_desc *s, int side) {
    if (!s) return -1;
    if (side == 1)
        return status_valid_index(s, s->side_b_status) && s->status[s->side_b_status].has_freq_b ? s->side_b_status : -1;
    for (int i = 0; i < s->status_count && i < OMNI_STATUS_MAX; i++)
        if (s->status[i].has_freq) return i;
    return -1;
}

int omnirig_side_mode_status(const omnirig_desc *s, int side) {
    if (!s) return -1;
    if (side == 1) return s->side_b_status >= 0 && s->side_b_mode_flag_count > 0 ? s->side_b_status : -1;
    return s->mode_status >= 0 && s->mode_flag_count > 0 ? s->mode_status : -1;
}

// Fills in what this reply tells and leaves the other answers alone, so one object can be passed
// along through several replies. One section may play several parts, hence three separate tests: a
// section that is pair, VFO and split at once can yield 2 + 1 + 1 = 4. Within a list the first
// fitting flag ends the search.
int omnirig_side_answers_add(const omnirig_desc *s, int i, const uint8_t *reply, size_t len, omni_side_answers *a) {
    if (!a || !status_valid_index(s, i) || !reply || len == 0 || !omni_status_reply_valid(&s->status[i], reply, len)) return 0;
    int found = 0;
    if (i == s->vfo_pair_status)
        for (int k = 0; k < s->vfo_pair_flag_count; k++) {
            const omni_side_flag &f = s->vfo_pair_flags[k];
            if (!fits_flag(f.mask, f.value, f.len, reply, len)) continue;
            a->rx_b = f.first_b;
            a->tx_b = f.second_b;
            found += 2;
            break;
        }
    if (i == s->vfo_status)
        for (int k = 0; k < s->vfo_flag_count; k++) {
            const omni_side_flag &f = s->vfo_flags[k];
            if (!fits_flag(f.mask, f.value, f.len, reply, len)) continue;
            a->vfo_b = f.b_side;
            found++;
            break;
        }
    if (i == s->split_status)
        for (int k = 0; k < s->split_flag_count; k++) {
            const omni_side_flag &f = s->split_flags[k];
            if (!fits_flag(f.mask, f.value, f.len, reply, len)) continue;
            a->split_on = f.on;
            found++;
            break;
        }
    return found;
}

// The VFO answer outranks the pair for the transmitting side. When the pair names one side for
// both but split is on, the other side transmits: rx 0, tx 0, split 1 gives 1. Without a split
// answer of 1, two known sides decide by whether they differ. The answers must not be null.
int omnirig_sides_combine(const omni_side_answers *a, int *rx, int *split) {
    int tx = -1;
    if (a->vfo_b != -1)
        tx = a->vfo_b;
    else if (a->tx_b != -1)
        tx = a->split_on == 1 && a->rx_b == a->tx_b ? 1 - a->tx_b : a->tx_b;
    if (rx) *rx = a->rx_b;
    if (split) {
        if (a->split_on == 1)
            *split = 1;
        else if (a->rx_b == -1 || tx == -1)
            *split = a->split_on;
        else
            *split = a->rx_b != tx ? 1 : 0;
    }
    return tx;
}

// Frequency and mode may come from different sections, so each reply is validated against its own
// and either can succeed alone. *hz and *mode are written only when their bit is set in the
// result.
int omnirig_side_decode(const omnirig_desc *s, int side, const uint8_t *freq_reply, size_t freq_len,
                        const uint8_t *mode_reply, size_t mode_len, uint64_t *hz, int *mode) {
    if (!s) return 0;
    int result = 0;
    int section = -1;
    const omni_value *value = nullptr;
    if (side == 1) {
        if (!status_valid_index(s, s->side_b_status)) return 0;
        section = s->side_b_status;
        if (s->status[section].has_freq_b) value = &s->status[section].freq_b_value;
    } else {
        section = omnirig_side_freq_status(s, 0);
        if (section >= 0) value = &s->status[section].freq_value;
    }
    double x = 0;
    if (value && freq_reply && omni_status_reply_valid(&s->status[section], freq_reply, freq_len) &&
        omni_value_decode(value, freq_reply, freq_len, &x) == 0) {
        if (hz) *hz = x <= 0 ? 0 : x >= 1.8e19 ? UINT64_MAX : uint64_t(std::llround(x));
        result |= 1;
    }
    const int ms = side == 1 ? s->side_b_status : s->mode_status;
    const omni_flag *flags = side == 1 ? s->side_b_mode_flags : s->mode_flags;
    const int count = side == 1 ? s->side_b_mode_flag_count : s->mode_flag_count;
    if (status_valid_index(s, ms) && count > 0 && mode_reply && omni_status_reply_valid(&s->status[ms], mode_reply, mode_len)) {
        const int m = omni_mode_from_flags(flags, count, mode_reply, mode_len);
        // 0 means no flag fitted, so *mode keeps its value and bit 1 stays clear.
        if (m != 0) {
            if (mode) *mode = m;
            result |= 2;
        }
    }
    return result;
}

int omnirig_tx_side(const omnirig_desc *s, const uint8_t *reply, size_t len) {
    // The inner test is needed because the argument is evaluated before status_valid_index can
    // check s for null.
    if (!status_valid_index(s, s ? s->vfo_pair_status : -1)) return -1;
    if (!omni_status_reply_valid(&s->status[s->vfo_pair_status], reply, len)) return -1;
    for (int k = 0; k < s->vfo_pair_flag_count; k++) {
        const omni_side_flag &f = s->vfo_pair_flags[k];
        if (fits_flag(f.mask, f.value, f.len, reply, len)) return f.second_b;
    }
    return -1;
}

int omnirig_side_capture_channel(const omnirig_desc *s, int side) {
    if (!s) return 0;
    for (int i = 0; i < s->interface_count && i < OMNI_INTERFACES; i++) {
        const omni_interface &f = s->interfaces[i];
        if (std::strcmp(f.kind, "audio") != 0 || f.capture_channel == 0) continue;
        // Side B falls back to side A's channel when it has none of its own. Audio interfaces
        // without a channel were passed over above, so a later one can still answer.
        return side == 1 && f.capture_channel_b != 0 ? f.capture_channel_b : f.capture_channel;
    }
    return 0;
}

void omnirig_tx_view(const omnirig_desc *s, const uint8_t *side_reply, size_t side_len, const uint8_t *reply_a,
                     size_t len_a, const uint8_t *reply_b, size_t len_b, omni_tx_view *view) {
    if (!view) return;
    *view = {};
    // Set before the spec is checked, so the caller gets a defined view in every case.
    view->tx_side = -1;
    if (!s) return;
    // Side A is read when the side is unknown; tx_side then stays -1, which tells a guess from an
    // answer.
    int side = 0;
    if (s->has_sides) {
        const int known = omnirig_tx_side(s, side_reply, side_len);
        if (known >= 0) {
            view->tx_side = known;
            side = known;
        }
    }
    const uint8_t *reply = side == 1 ? reply_b : reply_a;
    const size_t len = side == 1 ? len_b : len_a;
    uint64_t hz = 0;
    int mode = 0;
    // One reply serves as both frequency and mode reply; each section's validation decides which
    // part it can answer.
    const int got = omnirig_side_decode(s, side, reply, len, reply, len, &hz, &mode);
    view->freq_ok = (got & 1) != 0;
    view->mode_ok = (got & 2) != 0;
    view->hz = hz;
    view->mode = mode;
    view->capture_channel = omnirig_side_capture_channel(s, side);
}
