/*
 * Looks frequencies up in one constant table of band segments and turns the answers into a choice
 * between two channel plans. fm_auto_decide goes by the radio's mode first, then its frequency,
 * then a frequency stated by the operator, which counts only while stated_freq_state calls it
 * fresh. fm_auto_default weighs a rig's ranges against the same table, band by band. Nothing here
 * changes shared state.
 */
#include "daemon/rig/band_table.h"

#include <cstring>
#include <iterator>

namespace {

// Rows run upward without overlap, and the rows of one band stand next to each other, which
// fm_auto_default needs to add them up as one band. Edges are inclusive, so segments meet one
// hertz apart, as 29499999 and 29500000 do.
constexpr band_row kBands[] = {
    {"160 m", 1800000, 2000000, BAND_CLASS_USB},
    {"80 m", 3500000, 4000000, BAND_CLASS_USB},
    {"60 m", 5250000, 5450000, BAND_CLASS_USB},
    {"40 m", 7000000, 7300000, BAND_CLASS_USB},
    {"30 m", 10100000, 10150000, BAND_CLASS_USB},
    {"20 m", 14000000, 14350000, BAND_CLASS_USB},
    {"17 m", 18068000, 18168000, BAND_CLASS_USB},
    {"15 m", 21000000, 21450000, BAND_CLASS_USB},
    {"12 m", 24890000, 24990000, BAND_CLASS_USB},
    {"10 m", 28000000, 29499999, BAND_CLASS_USB},
    {"10 m", 29500000, 29700000, BAND_CLASS_FM},
    {"6 m", 50000000, 50999999, BAND_CLASS_USB},
    {"6 m", 51000000, 54000000, BAND_CLASS_FM},
    {"4 m", 70000000, 70299999, BAND_CLASS_USB},
    {"4 m", 70300000, 70500000, BAND_CLASS_FM},
    {"2 m", 144000000, 144499999, BAND_CLASS_USB},
    {"2 m", 144500000, 148000000, BAND_CLASS_FM},
    {"1.25 m", 219000000, 221999999, BAND_CLASS_FM},
    {"1.25 m", 222000000, 222249999, BAND_CLASS_USB},
    {"1.25 m", 222250000, 225000000, BAND_CLASS_FM},
    {"70 cm", 420000000, 431999999, BAND_CLASS_FM},
    {"70 cm", 432000000, 432999999, BAND_CLASS_USB},
    {"70 cm", 433000000, 450000000, BAND_CLASS_FM},
    {"33 cm", 902000000, 902999999, BAND_CLASS_USB},
    {"33 cm", 903000000, 928000000, BAND_CLASS_FM},
    {"23 cm", 1240000000, 1295999999, BAND_CLASS_FM},
    {"23 cm", 1296000000, 1296999999, BAND_CLASS_USB},
    {"23 cm", 1297000000, 1300000000, BAND_CLASS_FM},
};

// Whole hertz two closed ranges share.
uint64_t shared_hz(uint64_t a_low, uint64_t a_high, uint64_t b_low, uint64_t b_high) {
    const uint64_t low = a_low > b_low ? a_low : b_low, high = a_high < b_high ? a_high : b_high;
    // The test keeps the unsigned subtraction from wrapping when the ranges do not meet; the 1
    // counts the closing edge.
    return high >= low ? high - low + 1 : 0;
}

}  // namespace

int band_table_count() { return int(std::size(kBands)); }

const band_row *band_table_at(int index) {
    return index >= 0 && index < band_table_count() ? &kBands[index] : nullptr;
}

const band_row *band_table_find(uint64_t hz) {
    if (hz == 0) return nullptr;
    for (const band_row &r : kBands)
        if (hz >= r.low_hz && hz <= r.high_hz) return &r;
    return nullptr;
}

const char *band_mode_name(int32_t mode_class) { return mode_class == BAND_CLASS_FM ? "fm" : "usb"; }

int32_t stated_freq_state(uint64_t stated_hz, int64_t stated_at_s, int64_t start_s, int64_t now_s) {
    if (stated_hz == 0 || stated_at_s == 0) return STATED_NONE;
    // Checked before the age, so a statement from an earlier run is not fresh even when it is
    // minutes old.
    if (stated_at_s < start_s) return STATED_BEFORE_START;
    // A time at or after now, as when the clock was set back, counts as fresh. At 14400 seconds a
    // statement is still fresh, at 14401 it is old.
    if (stated_at_s >= now_s || now_s - stated_at_s <= STATED_FRESH_S) return STATED_FRESH;
    return STATED_OLD;
}

const char *stated_state_name(int32_t state) {
    switch (state) {
        case STATED_BEFORE_START: return "before_start";
        case STATED_OLD: return "old";
        case STATED_FRESH: return "fresh";
        default: return "none";
    }
}

int fm_auto_decide(const fm_auto_in *in, const char **reason) {
    const char *why = "";
    int result = FM_AUTO_NONE;
    if (!in) {
    } else if (in->mode_known) {
        result = in->mode_fm ? FM_AUTO_FZEVRA : FM_AUTO_FDM;
        why = "mode";
    } else {
        uint64_t hz = 0;
        const char *source = "";
        // A readable radio shuts out the stated frequency even while rig_hz is 0; the result is
        // then no decision with an empty reason.
        if (in->freq_readable) {
            hz = in->rig_hz;
            source = "frequency";
        } else if (in->stated_hz && in->stated_state != STATED_FRESH) {
            why = in->stated_state == STATED_BEFORE_START ? "stated_before_start"
                  : in->stated_state == STATED_OLD        ? "stated_old"
                                                          : "";
        } else {
            hz = in->stated_hz;
            source = "stated";
        }
        // A frequency outside the table also decides nothing. A fresh stated 146000000 lies in an
        // FM row and gives FM_AUTO_FZEVRA with "stated".
        if (const band_row *row = hz ? band_table_find(hz) : nullptr) {
            result = row->mode_class == BAND_CLASS_FM ? FM_AUTO_FZEVRA : FM_AUTO_FDM;
            why = source;
        }
    }
    if (reason) *reason = why;
    return result;
}

int fm_auto_default(const uint64_t *lows, const uint64_t *highs, int count) {
    if (!lows || !highs || count <= 0) return 0;
    bool reached_any = false;
    for (int i = 0; i < band_table_count();) {
        const char *name = kBands[i].name;
        uint64_t fm = 0, usb = 0;
        // This loop moves i past the rows of one band, so the outer loop has no step of its own.
        for (; i < band_table_count() && std::strcmp(kBands[i].name, name) == 0; i++)
            for (int k = 0; k < count; k++) {
                const uint64_t n = shared_hz(lows[k], highs[k], kBands[i].low_hz, kBands[i].high_hz);
                (kBands[i].mode_class == BAND_CLASS_FM ? fm : usb) += n;
            }
        if (fm + usb == 0) continue;
        reached_any = true;
        // One band that is not mostly FM settles the answer, and a tie counts against FM. The
        // range 144000000 to 148000000 alone gives 3500001 FM against 500000 usb, so 1; adding
        // 28000000 to 29700000 gives 200001 against 1500000, so 0.
        if (fm <= usb) return 0;
    }
    return reached_any ? 1 : 0;
}

int fm_auto_choice(const char *text, int automatic) {
    if (text && text[0] && !text[1]) {
        if (text[0] == '1') return 1;
        if (text[0] == '0') return 0;
    }
    return automatic;
}
