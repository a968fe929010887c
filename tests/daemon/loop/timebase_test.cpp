// The station's time quality as the loop sees it: a claimed time source, a fresh internet time
// and a fresh WWV time, each in its place.
#include <gtest/gtest.h>

#include "common/platform.h"
#include "daemon/loop/station_clock.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/timebase.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/loop/rx_fixture.h"

namespace {

bool refuse_step(int64_t) { return false; }

class Timebase : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        station_clock_test_reset(refuse_step);
    }
    void TearDown() override {
        station_clock_test_reset(refuse_step);
        RxLoopTest::TearDown();
    }
};

TEST_F(Timebase, ClaimedInternetAndWwvTimes) {
    EXPECT_EQ(el_timebase_independent_quality(loop), 0);
    EXPECT_EQ(el_timebase_own_quality(loop), 0);

    station_clock_result r;
    station_clock_set(&r, platform_wall_ms(), 1000, STATION_CLOCK_INTERNET);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(el_timebase_independent_quality(loop), 0);
    EXPECT_EQ(el_timebase_own_quality(loop), 1);

    station_clock_set_wwv(&r, platform_wall_ms(), 50);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(el_timebase_own_quality(loop), 2);

    station_clock_test_reset(refuse_step);
    ASSERT_TRUE(station_manager_setting_set(sm, "time_source_claimed", "1 (GPS)"));
    EXPECT_EQ(el_timebase_independent_quality(loop), 1);
    EXPECT_EQ(el_timebase_own_quality(loop), 1);
    ASSERT_TRUE(station_manager_setting_set(sm, "time_source_claimed", "0"));
    EXPECT_EQ(el_timebase_independent_quality(loop), 0);
}

// The mail server's answers carry its time: while it answers, the station has an independent
// time source; once contact is lost it has none.
TEST_F(Timebase, TheMailServerAnsweringIsAnIndependentSource) {
    // A registered gateway: a 32-byte mail key (plain Base64, as stored before sealing) and a server.
    ASSERT_TRUE(station_manager_setting_set(sm, "mailserver.mailkey", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="));
    ASSERT_TRUE(station_manager_setting_set(sm, "mailserver.url", "https://mail.example.org"));
    mail_gateway *gw = mailgw_create(sm, nullptr, [](void *) { return "N0CALL"; }, nullptr, nullptr);
    ASSERT_NE(gw, nullptr);
    mailgw_init(gw);
    ASSERT_TRUE(mailgw_configured(gw));
    event_loop_set_mail(loop, gw);
    EXPECT_EQ(el_timebase_independent_quality(loop), 0) << "configured but never reached";
    mailgw_note_contact(gw, true);
    EXPECT_EQ(el_timebase_independent_quality(loop), 1);
    EXPECT_EQ(el_timebase_own_quality(loop), 1);
    mailgw_note_contact(gw, false);
    EXPECT_EQ(el_timebase_independent_quality(loop), 0);
    EXPECT_EQ(el_timebase_own_quality(loop), 0);
    event_loop_set_mail(loop, nullptr);
    mailgw_destroy(gw);
}

}  // namespace
