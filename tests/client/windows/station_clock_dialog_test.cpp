// The clock dialog's typed-time sentence: an impossible date keeps the set button off with the
// hint how to write it, a time within 2 s of the station's says the clock already matches, and a
// station ahead or behind is told in words.
#include <gtest/gtest.h>

#include <string>

#include "client/models/clock_logic.h"
#include "client/models/clock_text.h"
#include "client/windows/station_clock_dialog.h"
#include "common/civil_date.h"

namespace station_clock_dialog_test {

TEST(StationClockDialog, TypedTimeSentences) {
    ct_zone_set(0, "");  // UTC: the typed time is read as UTC
    const int64_t noon = days_from_civil(2026, 11, 2) * 86400000LL + 14 * 3600000LL + 3 * 60000LL;
    const struct {
        const char *date, *time;
        int64_t station_ms;
        bool valid;
        const char *holds;
    } cases[] = {
        {"2026-02-30", "14:03", noon, false,
         "Not a date and time yet. Write the date as 2026-11-02 and the time as 14:03 or 14:03:30."},
        {"2026-11-02", "14:3", noon, false, "Not a date and time yet."},
        {"2026-11-02", "14:03", noon + 1500, true, "the station's clock already matches it."},
        {"2026-11-02", "14:03:30", noon + 28500, true, "the station's clock already matches it."},
        {"2026-11-02", "14:03", noon + 45000, true, "ahead of it."},
        {"2026-11-02", "14:03", noon - 45000, true, "behind it."},
    };
    for (const auto &c : cases) {
        char buf[400];
        bool valid = !c.valid;
        int64_t typed = 0;
        station_clock_typed_sentence(c.date, c.time, c.station_ms, buf, sizeof buf, &valid, &typed);
        EXPECT_EQ(valid, c.valid) << c.date << " " << c.time;
        EXPECT_NE(std::string(buf).find(c.holds), std::string::npos) << c.date << " " << c.time << ": " << buf;
        if (c.valid && std::string(c.time) == "14:03") {
            EXPECT_EQ(typed, noon);
        }
    }
}

}  // namespace station_clock_dialog_test
