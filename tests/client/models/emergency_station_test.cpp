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

}  // namespace
}  // namespace emergency_station_test
