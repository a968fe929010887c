// The display zone's texts: UTC with "Z", named zones shown as local time with the note, the
// tray's two lines and its offset names.
#include "client/models/clock_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace clock_text_test {
namespace {

// TZ and the display zone belong to the whole process, so each test has to put them back or the
// ones after it would run in its zone.
class ClockText : public ::testing::Test {
protected:
    std::string old_tz;
    bool had_tz = false;
    void SetUp() override {
        // The text is copied into a string because the pointer from getenv may stop being valid
        // once a test calls setenv. The comma keeps both assignments under the if.
        if (const char *tz = std::getenv("TZ")) had_tz = true, old_tz = tz;
    }
    void TearDown() override {
        // An unset TZ and an empty one mean different things to the C library, so a variable that
        // was not there is removed again.
        if (had_tz) setenv("TZ", old_tz.c_str(), 1);
        else unsetenv("TZ");
        // Makes the C library read the restored TZ.
        tzset();
        ct_zone_set(0, nullptr);
    }
};

TEST_F(ClockText, UtcLayoutsAndTheirEmptyForms) {
    // Zone 0 is UTC and drops the name passed with it.
    ct_zone_set(0, "ignored");
    EXPECT_STREQ(ct_zone_name(), "");
    EXPECT_STREQ(ct_zone_words(), "UTC (Z)");
    EXPECT_STREQ(ct_zone_label_now(), "Z");
    char buf[64];
    const int64_t t = 1794744000000;  // 2026-11-15 12:00:00 UTC
    ct_hm_z(t, buf, sizeof buf);
    EXPECT_STREQ(buf, "12:00 Z");
    ct_ymdhms_z(t, buf, sizeof buf);
    EXPECT_STREQ(buf, "2026-11-15 12:00:00 Z");
    ct_dmy_hm_z(t, buf, sizeof buf);
    EXPECT_STREQ(buf, "15 Nov 2026 12:00 Z");
    // Time 0 stands for "no time". Clock layouts show dashes without a zone label, and the date
    // layout is empty.
    ct_hm(0, buf, sizeof buf);
    EXPECT_STREQ(buf, "--:--");
    ct_hms_z(0, buf, sizeof buf);
    EXPECT_STREQ(buf, "--:--:--");
    ct_dmy(0, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
}

TEST_F(ClockText, NamedZonesShowLocalTimeWithTheNote) {
    // In a TZ text the sign is the opposite of the usual one: -5:30 lies east of Greenwich, so
    // noon UTC is 17:30 there.
    setenv("TZ", "IST-5:30", 1);  // a zone whose name the system gives as "IST"
    tzset();
    ct_zone_set(2, "Asia/Kolkata");
    EXPECT_STREQ(ct_zone_name(), "Asia/Kolkata");
    EXPECT_STREQ(ct_zone_words(), "this computer's local time");
    EXPECT_STREQ(ct_zone_note(), "Named zones are not available in this client: showing this computer's local time.");
    char label[16];
    // This call takes seconds while the text functions take milliseconds. The offset is 5 * 3600 +
    // 1800 = 19800.
    EXPECT_EQ(ct_zone_offset(1794744000, label, sizeof label), 19800);
    EXPECT_STREQ(label, "IST");
    char buf[64];
    ct_hm_z(1794744000000, buf, sizeof buf);
    EXPECT_STREQ(buf, "17:30 IST");
    setenv("TZ", "<LONGNAME>-5:30", 1);  // a name too long to show: hours only
    tzset();
    ct_hm_z(1794744000000, buf, sizeof buf);
    // The label loses the half hour, but the time beside it still includes it.
    EXPECT_STREQ(buf, "17:30 UTC+5");
    ct_zone_set(1, "dropped");
    EXPECT_STREQ(ct_zone_name(), "");
    EXPECT_STREQ(ct_zone_note(), "");
}

TEST_F(ClockText, TheTrayLines) {
    char l1[32], l2[32], name[8];
    ct_offset_name(-3600, name, sizeof name);
    EXPECT_STREQ(name, "-01");
    ct_offset_name(0, name, sizeof name);
    EXPECT_STREQ(name, "+00");
    // Minutes are written only when there are any: 19800 s gives +0530, while a full hour stays at
    // two digits.
    ct_offset_name(19800, name, sizeof name);
    EXPECT_STREQ(name, "+0530");
    const int64_t now = 1795154400;  // Friday 2026-11-20 06:00:00 UTC
    ct_tray_lines(1, now, 0, "", l1, sizeof l1, l2, sizeof l2);
    EXPECT_STREQ(l1, "06:00:00 Z");
    EXPECT_STREQ(l2, "Fri 20 Nov");
    // Mode 0 puts the zone's own time on the second line, 06:00 plus 5:30. Without a zone name the
    // offset's name is used instead.
    ct_tray_lines(0, now, 19800, nullptr, l1, sizeof l1, l2, sizeof l2);
    EXPECT_STREQ(l2, "11:30:00 +0530");
    ct_tray_lines(2, 0, -3600, nullptr, l1, sizeof l1, l2, sizeof l2);
    EXPECT_STREQ(l1, "--:--:-- -01");
    EXPECT_STREQ(l2, "");
    // The modes form a circle, so the step after the last one, 2, leads back to 0.
    EXPECT_EQ(ct_tray_next(2), 0);
    EXPECT_EQ(ct_tray_next(0), 1);
}

}  // namespace
}  // namespace clock_text_test
