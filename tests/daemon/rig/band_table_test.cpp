// The band table and the automatic choice of the FM link by what the radio is tuned to.
#include "daemon/rig/band_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Valid indexes run from 0 to 27; both neighbours, -1 and 28, give null. The lookups then probe
// the edges: 148000000 is still 2 m and 148000001 is nothing, so the upper edge is inclusive. 10 m
// changes from USB to FM at 29500000, so a band name alone does not settle the mode class.
TEST(BandTable, RowsAndEdges) {
    ASSERT_EQ(band_table_count(), 28);
    for (int i = 0; i < band_table_count(); i++) EXPECT_LE(band_table_at(i)->low_hz, band_table_at(i)->high_hz);
    EXPECT_EQ(band_table_at(28), nullptr);
    EXPECT_EQ(band_table_at(-1), nullptr);
    struct row {
        uint64_t hz;
        const char *band;  // null: none
        int32_t mode_class;
    } rows[] = {{29499999, "10 m", BAND_CLASS_USB}, {29500000, "10 m", BAND_CLASS_FM}, {148000000, "2 m", BAND_CLASS_FM},
                {148000001, nullptr, 0},           {0, nullptr, 0},                    {1800000, "160 m", BAND_CLASS_USB},
                {432100000, "70 cm", BAND_CLASS_USB}};
    for (const row &r : rows) {
        const band_row *b = band_table_find(r.hz);
        if (!r.band) {
            EXPECT_EQ(b, nullptr) << r.hz;
            // Leaves before the row is dereferenced, since null is the expected result here.
            continue;
        }
        ASSERT_NE(b, nullptr) << r.hz;
        EXPECT_STREQ(b->name, r.band);
        EXPECT_EQ(b->mode_class, r.mode_class) << r.hz;
    }
    EXPECT_STREQ(band_mode_name(BAND_CLASS_FM), "fm");
    // A class without a name of its own falls back to "usb".
    EXPECT_STREQ(band_mode_name(7), "usb");
}

// An age of 14400 seconds, four hours, is still fresh and one second more is old. A statement from
// before the start is reported as such even when only 11 seconds old, and one 60 seconds in the
// future counts as fresh.
TEST(BandTable, StatedFrequencyAge) {
    const int64_t start = 1000000, now = 2000000;
    EXPECT_EQ(stated_freq_state(14074000, now - 14400, start, now), STATED_FRESH);
    EXPECT_EQ(stated_freq_state(14074000, now - 14401, start, now), STATED_OLD);
    EXPECT_EQ(stated_freq_state(14074000, start - 1, start, start + 10), STATED_BEFORE_START);
    EXPECT_EQ(stated_freq_state(14074000, now + 60, start, now), STATED_FRESH);
    EXPECT_EQ(stated_freq_state(0, now, start, now), STATED_NONE);
    // Time 0 also lies before the start, yet the answer is "none", so a missing time takes
    // precedence.
    EXPECT_EQ(stated_freq_state(14074000, 0, start, now), STATED_NONE);
    EXPECT_STREQ(stated_state_name(STATED_BEFORE_START), "before_start");
    EXPECT_STREQ(stated_state_name(9), "none");
}

// The rules in their order: no inputs, the radio's mode, the frequency read, the stated one.
TEST(BandTable, AutomaticFmChoice) {
    // Members not named in a row are zero. A known mode beats the frequency: 145500000 with a
    // non-FM mode gives FDM. A readable frequency of 0 decides nothing and does not fall back to
    // the fresh stated one.
    struct row {
        fm_auto_in in;
        int result;
        const char *reason;
    } rows[] = {
        {{.mode_known = true, .mode_fm = false, .freq_readable = true, .rig_hz = 145500000}, FM_AUTO_FDM, "mode"},
        {{.mode_known = true, .mode_fm = true}, FM_AUTO_FZEVRA, "mode"},
        {{.freq_readable = true, .rig_hz = 145500000}, FM_AUTO_FZEVRA, "frequency"},
        {{.freq_readable = true, .rig_hz = 0, .stated_hz = 145500000, .stated_state = STATED_FRESH}, FM_AUTO_NONE, ""},
        {{.freq_readable = true, .rig_hz = 14074000}, FM_AUTO_FDM, "frequency"},
        {{.freq_readable = true, .rig_hz = 160000000}, FM_AUTO_NONE, ""},
        {{.stated_hz = 29600000, .stated_state = STATED_FRESH}, FM_AUTO_FZEVRA, "stated"},
        {{.stated_hz = 29600000, .stated_state = STATED_OLD}, FM_AUTO_NONE, "stated_old"},
        {{.stated_hz = 29600000, .stated_state = STATED_BEFORE_START}, FM_AUTO_NONE, "stated_before_start"},
        {{}, FM_AUTO_NONE, ""},
    };
    for (const row &r : rows) {
        // Preset so that a call which leaves the reason unwritten fails the comparison.
        const char *reason = "unset";
        EXPECT_EQ(fm_auto_decide(&r.in, &reason), r.result) << (&r - rows);
        EXPECT_STREQ(reason, r.reason) << (&r - rows);
    }
    const char *reason = "unset";
    EXPECT_EQ(fm_auto_decide(nullptr, &reason), FM_AUTO_NONE);
    EXPECT_STREQ(reason, "");
}

// Two ranges inside 2 m and 70 cm give 1; adding 1.8 to 30 MHz turns that into 0. A range outside
// the bands, or no ranges, also gives 0.
TEST(BandTable, DefaultOfTheChoiceFromTheRigsRanges) {
    const uint64_t vhf_lows[] = {144000000, 430000000}, vhf_highs[] = {148000000, 440000000};
    EXPECT_EQ(fm_auto_default(vhf_lows, vhf_highs, 2), 1);
    const uint64_t all_lows[] = {144000000, 430000000, 1800000}, all_highs[] = {148000000, 440000000, 30000000};
    EXPECT_EQ(fm_auto_default(all_lows, all_highs, 3), 0);
    const uint64_t none_lows[] = {160000000}, none_highs[] = {170000000};
    EXPECT_EQ(fm_auto_default(none_lows, none_highs, 1), 0);
    EXPECT_EQ(fm_auto_default(nullptr, nullptr, 0), 0);
    // A stored "1" or "0" wins over the default in the second argument; for "10", empty and null
    // the result equals that default.
    EXPECT_EQ(fm_auto_choice("1", 0), 1);
    EXPECT_EQ(fm_auto_choice("0", 1), 0);
    EXPECT_EQ(fm_auto_choice("10", 1), 1);
    EXPECT_EQ(fm_auto_choice("", 0), 0);
    EXPECT_EQ(fm_auto_choice(nullptr, 1), 1);
}

}  // namespace
