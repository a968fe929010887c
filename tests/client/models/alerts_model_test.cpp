// The alerts model over the routes: the station's transmit device, reported by get_status, is
// named from the device list the model asks the station for, so that a speaker can be judged
// against it (until then no real device is ever taken for a safe speaker).
#include <gtest/gtest.h>

#include "client/models/alerts_model.h"
#include "client/sound/alert_check.h"
#include "tests/client/models/model_fixture.h"

namespace alerts_model_test {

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

}  // namespace alerts_model_test
