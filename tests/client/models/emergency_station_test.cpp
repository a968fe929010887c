// The own distress call against the station model: the warning before cutting into a
// transmission from the MAC state, and the station's configuration telling whether the call is
// held (by the inhibit or otherwise), through the configuration answer and stream.
#include <gtest/gtest.h>

#include <string>

#include "client/models/emergency_model.h"
#include "client/models/emergency_send.h"
#include "client/models/station_model.h"
#include "common/text.h"
#include "tests/client/models/model_fixture.h"

namespace emergency_station_test {
namespace {

class EmergencyStation : public ModelTest {};

TEST_F(EmergencyStation, WouldInterruptOnlyAnotherTransmission) {
    struct Case {
        const char *mac_event;  // null: no MAC state heard
        bool own_active, want;
    } cases[] = {
        {nullptr, false, false},
        {"TX_TRANSMISSION", false, true},
        {"TX_TRANSMISSION", true, false},
        {"RX_TRANSMISSION", false, false},
        {"IDLE", false, false},
        {"DEFER", false, false},
        {"tx_transmission", false, false},
    };
    for (const Case &c : cases) {
        text_copy(cs->station->mac_state, sizeof cs->station->mac_state, "");
        if (c.mac_event) event("mac_state", std::string("{\"to\":\"") + c.mac_event + "\"}");
        cs->emergency->own_active = c.own_active;
        EXPECT_EQ(cs_emergency_would_interrupt(cs), c.want) << (c.mac_event ? c.mac_event : "-") << " " << c.own_active;
    }
    EXPECT_FALSE(cs_emergency_would_interrupt(nullptr));
}

TEST_F(EmergencyStation, TheConfigurationSaysWhetherTheCallIsHeld) {
    cs_emergency *m = cs->emergency;
    m->own_active = true;
    // Held by the inhibit: the question opens the first time only.
    answer("cs_radio_on_get_config_resp",
           "{\"callsign\":\"K1ABC\",\"emergency_beacon_held\":true,\"emergency_beacon_held_inhibit\":true}");
    EXPECT_TRUE(m->config_seen);
    EXPECT_TRUE(m->beacon_held);
    EXPECT_TRUE(m->held_inhibited);
    ASSERT_TRUE(cs_emergency_inhibit_asking(m));
    EXPECT_EQ(m->waiting, 4);
    m->question_state = 0;  // the operator put it aside
    event("config", "{\"emergency_beacon_held\":true,\"emergency_beacon_held_inhibit\":true}");
    EXPECT_FALSE(cs_emergency_inhibit_asking(m)) << "asked again without a new link";
    // A stream update that says nothing of the hold leaves it.
    event("config", "{\"grid\":\"FN42\"}");
    EXPECT_TRUE(m->beacon_held);
    // No longer held: cleared, and an open question about it is closed.
    m->question_state = 1;
    event("config", "{\"emergency_beacon_held\":false,\"emergency_beacon_held_inhibit\":false}");
    EXPECT_FALSE(m->beacon_held);
    EXPECT_FALSE(m->held_inhibited);
    EXPECT_FALSE(cs_emergency_inhibit_asking(m));
    // Without an own call on the air a hold is not read.
    m->own_active = false;
    event("config", "{\"emergency_beacon_held\":true,\"emergency_beacon_held_inhibit\":true}");
    EXPECT_FALSE(m->beacon_held);
    EXPECT_FALSE(m->held_inhibited);
    // After the link dropped, the next hold by the inhibit asks again.
    m->own_active = true;
    cs_emergency_connection_lost(m);
    EXPECT_FALSE(m->config_seen);
    event("config", "{\"emergency_beacon_held\":true,\"emergency_beacon_held_inhibit\":true}");
    EXPECT_TRUE(cs_emergency_inhibit_asking(m));
}

TEST_F(EmergencyStation, TheConfigurationCarriesTheOwnCallsFacts) {
    cs_emergency *m = cs->emergency;
    struct Case {
        const char *config;
        bool active;
        int kind;
    } cases[] = {
        {"{\"emergency_beacon_active\":true,\"emergency_beacon_call_kind\":\"real\"}", true, 1},
        {"{\"emergency_beacon_active\":true,\"emergency_beacon_call_kind\":\"drill\"}", true, 2},
        {"{\"emergency_beacon_active\":true,\"emergency_beacon_call_kind\":\"conflict\"}", true, 3},
        {"{\"emergency_beacon_active\":true,\"emergency_beacon_call_kind\":\"Real\"}", true, 0},
        {"{\"emergency_beacon_active\":true,\"emergency_beacon_call_kind\":\"drills\"}", true, 0},
        {"{\"emergency_beacon_active\":true}", true, 0},
        {"{\"grid\":\"FN42\"}", true, 0},  // missing keeps
    };
    for (const Case &c : cases) {
        event("config", c.config);
        EXPECT_EQ(m->own_active, c.active) << c.config;
        EXPECT_EQ(m->own_kind, c.kind) << c.config;
    }
    // An inactive call keeps its stored kind.
    event("config", "{\"emergency_beacon_active\":true,\"emergency_beacon_call_kind\":\"drill\"}");
    event("config", "{\"emergency_beacon_active\":false,\"emergency_beacon_call_kind\":\"real\"}");
    EXPECT_FALSE(m->own_active);
    EXPECT_EQ(m->own_kind, 2);
    // Seen until a new call comes up, or a drill turns real.
    m->own_seen = true;
    event("config", "{\"emergency_beacon_active\":true,\"emergency_beacon_call_kind\":\"drill\"}");
    EXPECT_FALSE(m->own_seen) << "a call that was not active before";
    m->own_seen = true;
    event("config", "{\"emergency_beacon_active\":true,\"emergency_beacon_call_kind\":\"drill\"}");
    EXPECT_TRUE(m->own_seen) << "the same drill";
    event("config", "{\"emergency_beacon_active\":true,\"emergency_beacon_call_kind\":\"real\"}");
    EXPECT_FALSE(m->own_seen) << "a drill that turned real";
    // Relaying, held without sound, the all-clear and the last call's kind.
    event("config", "{\"emergency_autorelay\":true,\"emergency_beacon_held_no_audio\":true,"
                    "\"emergency_all_clear_available\":true,\"emergency_last_call_kind\":\"conflict\"}");
    EXPECT_TRUE(m->autorelay);
    EXPECT_TRUE(m->held_no_audio);
    EXPECT_TRUE(m->all_clear_available);
    EXPECT_EQ(m->last_call_kind, 3);
    event("config", "{\"grid\":\"FN42\"}");
    EXPECT_TRUE(m->autorelay) << "missing keeps";
    EXPECT_FALSE(m->held_no_audio) << "missing is false";
    EXPECT_TRUE(m->all_clear_available);
}

}  // namespace
}  // namespace emergency_station_test
