// The alerts model over the routes: the station's transmit device, reported by get_status, is
// named from the device list the model asks the station for, so that a speaker can be judged
// against it (until then no real device is ever taken for a safe speaker); the ask itself against
// the scripted daemon; and which computer the station runs on.
#include <gtest/gtest.h>

#include "client/models/alerts_model.h"
#include "client/sound/alert_check.h"
#include "tests/client/actions/action_fixture.h"
#include "tests/client/models/model_fixture.h"

namespace alerts_model_test {

TEST(AlertsSameHost, Table) {
    struct Case {
        const char *daemon, *here, *station;
        bool same;
    } cases[] = {
        {"127.0.0.2", "shack", "radio-room", true},  // loopback, whatever the names say
        {"localhost", "shack", "radio-room", true},
        {"::1", "shack", "radio-room", true},
        {"", "shack", "radio-room", true},
        {"192.0.2.7", "shack", "", true},  // the station did not say its name
        {"192.0.2.7", "", "ops", true},
        {"192.0.2.7", "ops.example.org", "OPS", true},
        {"192.0.2.7", "OPS", "ops.example.org", true},
        {"192.0.2.7", "ops", "ops1", false},
        {"192.0.2.7", "ops1.example.org", "ops", false},
        {"192.0.2.7", "shack", "radio-room", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(alerts_same_host(c.daemon, c.here, c.station), c.same)
            << c.daemon << " / " << c.here << " / " << c.station;
}

using AlertsModelRoutes = ModelTest;

TEST_F(AlertsModelRoutes, TheTransmitDeviceIsNamedFromTheStationsDeviceList) {
    alerts_take_status(cs, "{\"tx_audio_backend\":\"alsa\",\"tx_audio_device\":\"plughw:1,0\",\"station_host\":\"\"}",
                       nullptr);
    const sound_device usb{.id = "", .name = "USB Audio CODEC", .is_default = 0};
    const sound_device speakers{.id = "", .name = "Speakers", .is_default = 1};
    EXPECT_EQ(alert_device_check(&cs->alerts->tx, &usb, nullptr, nullptr, 0), ALERT_WAIT) << "not named yet";
    answer("alert_tx_resolve_from_devices",
           "{\"type\":\"audio_devices\",\"backend\":\"alsa\",\"devices\":["
           "{\"id\":\"default\",\"name\":\"Speakers\",\"direction\":\"playback\",\"is_default\":true},"
           "{\"id\":\"plughw:1,0\",\"name\":\"USB Audio CODEC\",\"direction\":\"playback\"}]}");
    EXPECT_STREQ(cs->alerts->tx.tx_name, "USB Audio CODEC");
    EXPECT_EQ(alert_device_check(&cs->alerts->tx, &usb, nullptr, nullptr, 0), ALERT_IS_TX);
    EXPECT_EQ(alert_device_check(&cs->alerts->tx, &speakers, nullptr, nullptr, 0), ALERT_OK);
    // A refused ask names nothing.
    alerts_take_status(cs, "{\"tx_audio_backend\":\"alsa\",\"tx_audio_device\":\"plughw:2,0\",\"station_host\":\"\"}",
                       nullptr);
    ASSERT_TRUE(cr_answer(cs, "alert_tx_resolve_from_devices", nullptr, "busy"));
    EXPECT_STREQ(cs->alerts->tx.tx_name, "");
}

using AlertsTxAsk = ActionTest;

TEST_F(AlertsTxAsk, TheBackendsDeviceListIsAskedForTheModel) {
    char key[64] = "unchanged";
    EXPECT_EQ(alerts_ask_tx_name(cs, "alsa", "", key, sizeof key), -1);
    EXPECT_STREQ(key, "unchanged");
    alerts_ask_tx_name(cs, "alsa", "hw:1,0", key, sizeof key);
    EXPECT_STREQ(key, "alsa|hw:1,0");
    const std::string ask = next_named("get_audio_devices");
    EXPECT_EQ(sent_args(ask), "{\"backend\":\"alsa\"}");
    reply(ask, "{\"type\":\"audio_devices\",\"devices\":[]}");
    EXPECT_EQ(steps_named("alert_tx_resolve_from_devices"), 1);
}

}  // namespace alerts_model_test
