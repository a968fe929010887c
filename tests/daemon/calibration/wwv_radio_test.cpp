// The WWV check's radio operations on the test rig through a real rig thread: read-back limits,
// a full request ring, switching to USB, putting the radio back, the dial state and the texts
// that name a dial.
#include <gtest/gtest.h>

#include <string>

#include "daemon/rig/freq_cal.h"
#include "daemon/calibration/wwv_radio.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_dummy.h"
#include "daemon/rig/rig_thread.h"
#include "tests/support/log_events.h"
#include "tests/support/test_env.h"

namespace {

struct Radio : ::testing::Test {
    // A dial read back is read in a status turn: one every other poll.
    TestEnv env{"ZEVRA_RIG_STATUS_EVERY_POLLS", "2"};
    rig_control *rig = nullptr;
    rig_backend *b = nullptr;
    rig_thread *t = nullptr;
    wwv_radio r;

    void SetUp() override {
        log_events_start();
        rig_config c;
        c.kind = RIG_KIND_DUMMY;
        rig = rig_control_open(&c);
        ASSERT_NE(rig, nullptr);
        b = rig_control_backend_for_test(rig);
        t = rig_thread_create_poll(rig, 50);
        ASSERT_NE(t, nullptr);
        r.rig = t;
        r.pause_ms = 100;
        r.retry_ms = 100;
    }
    void TearDown() override { rig_thread_destroy(t); }
};

TEST_F(Radio, ReadBackWithinTenHz) {
    // The radio tunes in 22 Hz steps: asked 7074022 it sits 10 Hz off, asked 7074023, 11 Hz.
    rig_dummy_set_freq_step(b, 22);
    EXPECT_EQ(wwv_radio_write_freq(&r, 7074022), nullptr);
    r.polls = 30;  // 1.5 s: a failure need not take the full 8 s here
    const char *fail = wwv_radio_write_freq(&r, 7074023);
    ASSERT_NE(fail, nullptr);
    EXPECT_STREQ(fail, "The radio did not answer.");
}

TEST_F(Radio, AFullRequestRingFailsAtOnce) {
    // A key-up the radio takes 1 s over holds the rig thread while the ring fills.
    rig_dummy_set_key_delay_ms(b, 1000);
    rig_thread_post_key(t, true);
    int posted = 0;
    while (rig_thread_post_set_freq(t, 7074000) == 0 && posted < 100) posted++;
    ASSERT_LT(posted, 100);
    EXPECT_STREQ(wwv_radio_write_freq(&r, 9999000), "The radio control is busy.");
    rig_dummy_set_key_delay_ms(b, 0);
    rig_thread_post_key(t, false);
}

TEST_F(Radio, SwitchesToUsbOnlyWhenNeeded) {
    struct Case {
        uint32_t mode;
        bool changed;
    } cases[] = {{RIG_MODE_LSB, true}, {RIG_MODE_DATA_USB, false}, {RIG_MODE_USB, false}};
    for (const Case &c : cases) {
        ASSERT_EQ(wwv_radio_write_mode(&r, c.mode), nullptr) << c.mode;
        bool changed = false;
        wwv_away_record away;
        int saves = 0;
        auto save = [](void *user, const wwv_away_record &rec) {
            if (rec.mode_set) ++*static_cast<int *>(user);
            return true;
        };
        EXPECT_EQ(wwv_radio_tune_cat(&r, &changed, &away, save, &saves), nullptr) << c.mode;
        EXPECT_EQ(changed, c.changed) << c.mode;
        EXPECT_EQ(saves, c.changed ? 1 : 0) << c.mode;
        EXPECT_EQ(away.mode_set, c.changed ? 1 : 0) << c.mode;
        rig_snapshot s{};
        rig_thread_snapshot(t, &s);
        EXPECT_EQ(s.mode, c.changed ? uint32_t(RIG_MODE_USB) : c.mode) << c.mode;
    }
}

TEST_F(Radio, PutBackSetsTheModeOnlyWhenKnown) {
    ASSERT_EQ(wwv_radio_write_freq(&r, 9999000), nullptr);
    ASSERT_EQ(wwv_radio_write_mode(&r, RIG_MODE_USB), nullptr);
    EXPECT_EQ(wwv_radio_put_back(&r, 7074000, true, RIG_MODE_UNKNOWN), nullptr);
    rig_snapshot s{};
    rig_thread_snapshot(t, &s);
    EXPECT_EQ(s.freq_hz, 7074000u);
    EXPECT_EQ(s.mode, uint32_t(RIG_MODE_USB));
    EXPECT_EQ(wwv_radio_put_back(&r, 14074000, true, RIG_MODE_DATA_USB), nullptr);
    rig_thread_snapshot(t, &s);
    EXPECT_EQ(s.mode, uint32_t(RIG_MODE_DATA_USB));
    EXPECT_TRUE(log_events_named("wwv_check_restore_retry").empty());

    // A radio that cannot get there: three tries, each logged.
    rig_dummy_set_freq_step(b, 1000);
    r.polls = 10;  // 0.5 s: a try that fails need not take the full 8 s here
    EXPECT_NE(wwv_radio_put_back(&r, 7074400, false, 0), nullptr);
    const auto retries = log_events_named("wwv_check_restore_retry");
    ASSERT_EQ(retries.size(), 3u);
    EXPECT_EQ(log_event_int(retries[2], "try"), 3);
}

TEST_F(Radio, CatReadinessAndDialState) {
    ASSERT_EQ(wwv_radio_write_freq(&r, 9999010), nullptr);
    EXPECT_TRUE(wwv_radio_cat_ready(t));
    rig_snapshot s{};
    rig_thread_snapshot(t, &s);
    EXPECT_EQ(wwv_radio_dial_now(t, s.freq_reads, 7074000), WWV_DIAL_UNKNOWN);  // no new read yet
    EXPECT_EQ(wwv_radio_dial_now(t, s.freq_reads - 1, 7074000), WWV_DIAL_ON_WWV);
    EXPECT_EQ(wwv_radio_dial_now(t, s.freq_reads - 1, 9999000), WWV_DIAL_BACK);
    ASSERT_EQ(wwv_radio_write_freq(&r, 7100000), nullptr);
    EXPECT_EQ(wwv_radio_dial_now(t, -1, 7074000), WWV_DIAL_ELSEWHERE);
}

TEST_F(Radio, DialTexts) {
    struct Case {
        uint64_t hz;
        const char *text;
    } cases[] = {{7074000, "7,074.000 kHz"}, {999999, "999.999 kHz"}, {14999000, "14,999.000 kHz"}, {5, "0.005 kHz"}};
    for (const Case &c : cases) {
        char text[64];
        wwv_radio_khz_text(c.hz, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
    char text[128];
    wwv_radio_back_dial_text(t, 0, text, sizeof text);
    EXPECT_STREQ(text, "your frequency");
    wwv_radio_back_dial_text(t, 7074000, text, sizeof text);
    EXPECT_STREQ(text, "7,074.000 kHz");
    const freq_cal cal{.on = 1, .ppm = 0.5, .const_hz = 0.0, .at = 0, .points = 1, .resid = 0};
    rig_thread_set_freq_cal(t, &cal);
    wwv_radio_back_dial_text(t, 10000000, text, sizeof text);
    EXPECT_STREQ(text, "10,000.005 kHz on the radio's own dial (10,000.000 kHz with Zevra's frequency correction)");
}

}  // namespace
