// The notices model: blocking notices kept in their table (eight at most) and announced once,
// radio complaints held until a radio is set up, audio reports that only ask for a fresh health
// report, and the one greeting of a station without a radio.
#include <gtest/gtest.h>

#include <string>

#include "client/models/notices_model.h"
#include "client/models/release_model.h"
#include "tests/client/models/model_fixture.h"

namespace {

using NoticesModel = ModelTest;

std::string notice(const std::string &disposition, const std::string &code, const std::string &message,
                   const std::string &extra = "") {
    return "{\"type\":\"event\",\"stream\":\"notifications\",\"disposition\":\"" + disposition +
           "\",\"severity\":\"critical\",\"code\":\"" + code + "\",\"message\":\"" + message + "\"" +
           (extra.empty() ? "" : "," + extra) + "}";
}

TEST_F(NoticesModel, ARadioFaultWaitsSilentlyUntilARadioIsSetUp) {
    cs->link_state = ZC_CONNECTED;
    np_standin_set_radio_state(1);  // the station runs without a radio
    notices_model_tick(cs);
    event("notifications", notice("blocking", "rig_fault", "The radio does not answer"));
    ASSERT_EQ(cs->notices->blocking_count, 1);
    EXPECT_TRUE(cs->notices->blocking[0].announce_pending);
    EXPECT_EQ(toasts_of("cannot_send"), 0);
    notices_model_tick(cs);
    EXPECT_EQ(toasts_of("cannot_send"), 0);
    np_standin_set_radio_state(2);
    notices_model_tick(cs);
    ASSERT_EQ(toasts_of("cannot_send"), 1);
    EXPECT_EQ(g_model_toasts.back().text, "Station cannot transmit: The radio does not answer");
    notices_model_tick(cs);
    event("notifications", notice("blocking", "rig_fault", "The radio does not answer"));  // raised again
    EXPECT_EQ(toasts_of("cannot_send"), 1);
    EXPECT_EQ(cs->notices->alert_tone_counts[4], 1);  // the error tone, once
    // Cleared, then raised again: told again.
    event("notifications", notice("blocking", "rig_fault", "", "\"state\":\"cleared\""));
    EXPECT_EQ(cs->notices->blocking_count, 0);
    event("notifications", notice("blocking", "rig_fault", ""));
    ASSERT_EQ(toasts_of("cannot_send"), 2);
    EXPECT_EQ(g_model_toasts.back().text, "Station cannot transmit: rig_fault");
}

TEST_F(NoticesModel, EightCodesAreKeptAndTheNinthIsNeitherKeptNorTold) {
    cs->link_state = ZC_CONNECTED;
    np_standin_set_radio_state(2);
    for (int i = 0; i < 9; i++) event("notifications", notice("blocking", "code_" + std::to_string(i), "reason"));
    EXPECT_EQ(cs->notices->blocking_count, 8);
    EXPECT_EQ(toasts_of("cannot_send"), 8);
    // The release model holds the same codes for its poll.
    ASSERT_EQ(cs->release->blocking_reason_count, 8);
    EXPECT_STREQ(cs->release->blocking_reasons[7], "code_7");
    const uint32_t digest = release_model_reasons_digest(cs->release);
    event("notifications", notice("blocking", "code_3", "", "\"state\":\"cleared\""));
    EXPECT_EQ(cs->notices->blocking_count, 7);
    EXPECT_STREQ(cs->notices->blocking[3].code, "code_4");
    EXPECT_EQ(cs->release->blocking_reason_count, 7);
    EXPECT_NE(release_model_reasons_digest(cs->release), digest);
    // A code the client finds itself is kept the same way.
    notices_model_local(cs, "emergency_codes_mismatch", "versions differ", true);
    EXPECT_EQ(cs->notices->blocking_count, 8);
    notices_model_local(cs, "emergency_codes_mismatch", nullptr, false);
    EXPECT_EQ(cs->notices->blocking_count, 7);
}

TEST_F(NoticesModel, AudioReportsOnlyAskForAFreshHealthReport) {
    const char *codes[] = {"audio_health", "rx_lane_2_quiet"};
    for (const char *code : codes) {
        SCOPED_TRACE(code);
        cs->notices->audio_health_stale = false;
        event("notifications", notice("advisory", code, "lane quiet"));
        EXPECT_TRUE(cs->notices->audio_health_stale);
        EXPECT_TRUE(g_model_toasts.empty());
    }
    // An ordinary critical notice pops up; a warning too; a plain notice only lists.
    event("notifications", notice("advisory", "gps_lost", "GPS lost (via ?)"));
    ASSERT_EQ(g_model_toasts.size(), 1u);
    EXPECT_EQ(g_model_toasts[0].kind, "station_critical");
    EXPECT_EQ(g_model_toasts[0].text, "GPS lost (via an unidentified station)");
    EXPECT_EQ(g_model_toasts[0].level, 3);
}

TEST_F(NoticesModel, TheGreetingComesOncePerRunWhileConnectedWithoutARadio) {
    np_standin_set_radio_state(1);
    notices_model_tick(cs);  // not connected: nothing
    EXPECT_TRUE(g_model_toasts.empty());
    EXPECT_EQ(cs->notices->radio_state, 0);
    cs->link_state = ZC_CONNECTED;
    notices_model_tick(cs);
    notices_model_tick(cs);
    ASSERT_EQ(g_model_toasts.size(), 1u);
    EXPECT_EQ(g_model_toasts[0].text, "Zevra running, connect and set up a radio when ready.");
    EXPECT_EQ(g_model_toasts[0].tag, "first_run");
    cs->link_state = 0;
    notices_model_tick(cs);
    cs->link_state = ZC_CONNECTED;
    notices_model_tick(cs);
    EXPECT_EQ(g_model_toasts.size(), 1u);
}

TEST_F(NoticesModel, AdvisoryBlockingNoticesAreKeptQuietly) {
    cs->link_state = ZC_CONNECTED;
    np_standin_set_radio_state(2);
    event("notifications", notice("blocking", "telemetry_notice", "telemetry off", "\"blocks_tx\":false"));
    event("notifications", notice("blocking", "rig_port_replaced", "new port", "\"blocks_tx\":false"));
    ASSERT_EQ(cs->notices->blocking_count, 2);
    EXPECT_TRUE(cs->notices->blocking[0].advisory);
    EXPECT_STREQ(cs->notices->blocking[1].message, "new port");
    EXPECT_EQ(toasts_of("cannot_send"), 0);
}

}  // namespace
