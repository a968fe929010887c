// The station model through the client core: the version facts of the keying view, the MAC state
// only from its stream, and against a real zevrad on its defaults (null audio, no rig) the strip
// after the first refresh.
#include "client/models/station_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/core/client_cmd.h"
#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/models.h"
#include "client/models/notices_model.h"
#include "client/models/rig_catalogue.h"
#include "client/models/station_words.h"
#include "client/models/stations_model.h"
#include "common/text.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/client_driver.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace station_model_test {
namespace {

// Apart from the last test, no link is made here: a test hands an answer or an event straight to
// the registered routes with cr_answer and cr_event, then reads the fields the models filled in.
class StationModel : public ::testing::Test {
protected:
    client_state *cs = nullptr;
    void SetUp() override {
        // The routes live outside client_state, so they are cleared before the models register
        // theirs and again in TearDown; one test's routes do not carry over into the next.
        cr_reset();
        ASSERT_TRUE(client_models_register());
        cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        ASSERT_TRUE(client_models_create(cs));
    }
    void TearDown() override {
        // The models go first, because destroying them takes the state they hang on.
        client_models_destroy(cs);
        client_state_destroy(cs);
        cr_reset();
    }
    // Looks a code up among the first blocking_count entries only; what lies beyond the count is
    // not part of the list. Advisory entries match too.
    bool raised(const char *code) const {
        for (int i = 0; i < cs->notices->blocking_count; i++)
            if (!std::strcmp(cs->notices->blocking[i].code, code)) return true;
        return false;
    }
};

TEST_F(StationModel, AKeyingViewTheDaemonDoesNotKnowRaisesItsReasonUntilTheNextEvent) {
    // A timeout comes as a null answer with an error text. The text is kept in keying_error, but
    // it does not show that the daemon lacks the command, so no mismatch is raised.
    ASSERT_TRUE(cr_answer(cs, "cs_radio_on_get_keying_resp", nullptr, "timeout"));
    EXPECT_STREQ(cs->station->keying_error, "timeout");
    EXPECT_FALSE(raised("keying_version_mismatch"));
    // This refusal has a JSON body with its code and a separate error text; the text reappears at
    // the end of the notice's message below.
    ASSERT_TRUE(cr_answer(cs, "cs_radio_on_get_keying_resp", "{\"code\":\"unknown_command\"}",
                          "unknown command: get_keying_config"));
    ASSERT_TRUE(raised("keying_version_mismatch"));
    EXPECT_STREQ(cs->notices->blocking[0].message,
                 "client/daemon version mismatch: daemon does not implement keying config (get_keying_config: "
                 "unknown command: get_keying_config)");
    EXPECT_FALSE(cs->notices->blocking[0].advisory);
    // Link, callsign, configuration and radio are all put in order, so that the version mismatch
    // is the one reason left for ss_blocking_why to report.
    cs->link_state = 3;
    text_copy(cs->station->callsign, sizeof cs->station->callsign, "K1ABC");
    cs->station->config_known = true;
    cs->notices->radio_state = 2;
    char words[96], tag[48], tip[256];
    ASSERT_TRUE(ss_blocking_why(cs, words, sizeof words, tag, sizeof tag, tip, sizeof tip));
    EXPECT_STREQ(words, "versions differ");
    EXPECT_STREQ(tag, "settings:keying");
    // An event on the keying stream shows that the daemon does know keying, so one event both
    // fills in the view and clears the notice and the stored error.
    EXPECT_EQ(cr_event(cs, "keying", "{\"type\":\"event\",\"stream\":\"keying\",\"vox\":true,\"vox_leader_ms\":150}"), 1);
    EXPECT_FALSE(raised("keying_version_mismatch"));
    EXPECT_TRUE(cs->station->keying_vox);
    EXPECT_EQ(cs->station->keying_own_leader_ms, 150);  // missing: the VOX leader
    EXPECT_STREQ(cs->station->keying_error, "");
}

TEST_F(StationModel, OnlyTheMacStreamSaysTheStationTransmits) {
    // The status answer's mac_state is stored as text, but mac_transmitting stays false even
    // though the text says TX_TRANSMISSION.
    ASSERT_TRUE(cr_answer(cs, "cs_radio_on_get_status_resp",
                          "{\"type\":\"status\",\"mac_state\":\"TX_TRANSMISSION\",\"relay_policy\":\"allow_bulk\","
                          "\"outbox_airing\":2}",
                          nullptr));
    EXPECT_STREQ(cs->station->mac_state, "TX_TRANSMISSION");
    EXPECT_FALSE(cs->station->mac_transmitting);
    EXPECT_EQ(cs->station->outbox_airing, 2);
    cr_event(cs, "mac_state", "{\"type\":\"event\",\"stream\":\"mac_state\",\"from\":\"IDLE\",\"to\":\"TX_TRANSMISSION\"}");
    EXPECT_TRUE(cs->station->mac_transmitting);
    // This answer says IDLE and leaves out two fields, which follow different rules: the airing
    // count falls from 2 to 0, while the relay policy keeps its earlier value.
    cr_answer(cs, "cs_radio_on_get_status_resp", "{\"type\":\"status\",\"mac_state\":\"IDLE\"}", nullptr);
    EXPECT_TRUE(cs->station->mac_transmitting);  // the answer leaves it
    EXPECT_EQ(cs->station->outbox_airing, 0);     // missing: 0
    EXPECT_STREQ(cs->station->relay_policy, "allow_bulk");  // missing: kept
}

TEST_F(StationModel, TheConfigurationKeepsTheStationsFactsAndDropsItsOwnRowFromThoseHeard) {
    // Two stations have been heard, and the first will turn out to be this one once the
    // configuration names K1ABC. Its position is set so that the test can see where it goes.
    cs->stations->count = 2;
    text_copy(cs->stations->rows[0].callsign, sizeof cs->stations->rows[0].callsign, "K1ABC");
    cs->stations->rows[0].has_position = true;
    cs->stations->rows[0].lat = 42.5;
    cs->stations->rows[0].lon = -71.25;
    text_copy(cs->stations->rows[1].callsign, sizeof cs->stations->rows[1].callsign, "W1AW");
    ASSERT_TRUE(cr_answer(cs, "cs_radio_on_get_config_resp",
                          "{\"type\":\"config\",\"callsign\":\"K1ABC\",\"grid\":\"FN42aa\",\"relay_policy_name\":"
                          "\"listen_only\",\"tx_inhibited\":true,\"tx_inhibit_pending\":true,\"gps_port\":2947}",
                          nullptr));
    EXPECT_TRUE(cs->station->config_known);
    EXPECT_STREQ(cs->station_callsign, "K1ABC");
    EXPECT_STREQ(cs->station_grid, "FN42aa");
    EXPECT_STREQ(cs->station->relay_policy, "listen_only");
    EXPECT_TRUE(cs->station->tx_inhibit_pending);
    // The own row is taken out and W1AW moves up from index 1 to index 0.
    ASSERT_EQ(cs->stations->count, 1);
    EXPECT_STREQ(cs->stations->rows[0].callsign, "W1AW");
    // The position comes from the dropped row, not from the grid: FN42aa covers latitudes from 42
    // to about 42.04, so it could not give 42.5.
    EXPECT_TRUE(cs->own_position_set);
    EXPECT_EQ(cs->own_lat, 42.5);
    // An event with less: what it lacks is kept, but the pending inhibit is cleared.
    cr_event(cs, "config", "{\"type\":\"event\",\"stream\":\"config\",\"operator_present\":true}");
    EXPECT_TRUE(cs->station->tx_inhibited);
    EXPECT_FALSE(cs->station->tx_inhibit_pending);
    EXPECT_TRUE(cs->station->operator_present);
    EXPECT_EQ(cs->station->gps_port, 2947);
    // An answer that failed changes nothing.
    cr_answer(cs, "cs_radio_on_get_config_resp", "{\"callsign\":\"X\"}", "timeout");
    // The body does carry a callsign, X, but the error text passed beside it decides.
    EXPECT_STREQ(cs->station_callsign, "K1ABC");
}

TEST_F(StationModel, AgainstARealStationOnItsDefaultsTheStripSaysWhatStopsIt) {
    TestTempDir dir{"zevra-station-model"};
    ZevradChild daemon;
    const uint16_t port = test_free_udp_port();
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", "pw-station"}));
    // The probe waits until the daemon answers its help command, so the client does not try to
    // connect while the daemon is still starting.
    ControlClient probe(port);
    ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    client_clock_install();
    zevra_client_set_wake_cb(cs->link, client_wake_cb);
    cs->port = port;
    // This must be the password the daemon was started with, or the sign-in fails and the wait
    // below ends with auth_message.
    text_copy(cs->password, sizeof cs->password, "pw-station");
    zevra_client_connect(cs->link, cs->host, cs->port, cs->password, cs->client_name);
    auto tick = [&] { client_state_tick(cs); };
    ASSERT_TRUE(client_tick_until(tick, [&] { return cs->link_state == ZC_CONNECTED; }, test_wait_ms(30000)))
        << cs->auth_message;
    // Events are subscribed to before the refresh, so that a change falling between the two still
    // arrives.
    act_install_event_subs(cs);
    act_refresh_all(cs);
    // The strip is read only when configuration, keying, reasons and rig are all in and no work is
    // pending; with the configuration still missing it would say "asking the station".
    ASSERT_TRUE(client_tick_until(tick, [&] {
        return cs->station->config_known && cs->station->keying_known && cs->notices->blocking_count > 0 &&
               cs->rigs->config.valid && !zevra_client_work_pending(cs->link);
    }, test_wait_ms(30000))) << daemon.output();
    // The tick used in the waits runs client_state_tick alone, so the notices model gets its own
    // tick here before the strip is built.
    notices_model_tick(cs);
    ss_part parts[12];
    const int n = ss_parts(cs, parts, 12);
    ASSERT_GE(n, 2);
    // A missing callsign takes the first place and moves the transmit part to the second, hence
    // parts[1] below.
    EXPECT_STREQ(parts[0].text, "No callsign");
    const std::string second = parts[1].text;
    std::string reasons;
    // Lists every code for the failure trace, with "(notice)" after those that are only advisory.
    for (int i = 0; i < cs->notices->blocking_count; i++)
        reasons += std::string(cs->notices->blocking[i].code) + (cs->notices->blocking[i].advisory ? "(notice) " : " ");
    SCOPED_TRACE("radio " + std::to_string(cs->notices->radio_state) + " rig " + cs->rigs->config.kind + " reasons " +
                 reasons + " tooltip " + parts[1].tooltip);
    // The transmit part as the station reports: no radio set up, the first stopping reason in
    // words (on its defaults the missing callsign), or transmit switched off.
    char words[96], tag[48], tip[256];
    const bool why = ss_blocking_why(cs, words, sizeof words, tag, sizeof tag, tip, sizeof tip);
    // Only this reason is written into the strip's own text. Any other leaves the text at "cannot
    // transmit", and the part's tag leads to the place that deals with it.
    if (cs->notices->radio_state == 1 && why && !std::strcmp(words, "no radio set up")) {
        EXPECT_EQ(second, "cannot transmit: no radio set up");
    } else if (why) {
        EXPECT_EQ(second, "cannot transmit");
        // The pointer is checked with ASSERT because the next line reads its code. Advisory
        // notices are passed over when the first stopping reason is picked.
        ASSERT_NE(ss_blocking_first_stopping(cs), nullptr);
        EXPECT_STREQ(words, ss_blocking_reason(ss_blocking_first_stopping(cs)->code));
        EXPECT_STREQ(parts[1].tag, tag);
    } else {
        EXPECT_EQ(second, cs->station->tx_inhibited ? "listen only" : "can transmit");
    }
    // The callsign is kept both on the state and in the station model, and the two copies must
    // agree.
    EXPECT_STREQ(cs->station_callsign, cs->station->callsign);
}

}  // namespace
}  // namespace station_model_test
