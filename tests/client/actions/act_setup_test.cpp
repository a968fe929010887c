// Sound, keys and MeshCore set-up against the scripted daemon: argument forms of the levels and
// mixer commands, the receive-channel toasts, and the MeshCore Bluetooth list kept to 16 ports.
#include <gtest/gtest.h>

#include "client/actions/act_setup.h"
#include "client/models/meshcore_model.h"
#include "tests/client/actions/action_fixture.h"

namespace {

using StationSetup = ActionTest;

TEST_F(StationSetup, ArgumentsAsTheDaemonTakesThem) {
    // Four calls that must send nothing: no level given, a mixer control without an id, a control
    // with neither a raw value nor a switch, and an empty key.
    EXPECT_EQ(act_set_audio_levels(cs, false, 0, false, 0), -1);
    EXPECT_EQ(act_set_audio_hw_level(cs, true, "", true, 3, false, false), -1);
    EXPECT_EQ(act_set_audio_hw_level(cs, true, "Mic", false, 0, false, false), -1);
    EXPECT_EQ(act_crypto_add_psk(cs, 1, "", "x"), -1);
    // One silent wait covers all four calls above, since a command from any of them would turn up
    // here.
    EXPECT_EQ(next(300), "");
    struct Case {
        std::function<void()> act;
        const char *command, *args;
    };
    // A flag before each value says whether it is sent: false, 0, true, false leaves out raw and
    // sends "on":false. Levels are written with two decimals, so -6.5 goes out as -6.50. A null
    // backend is sent as the word null, and a quote inside a key is escaped.
    const Case cases[] = {
        {.act = [&] { act_set_audio_hw_level(cs, true, "Mic Boost", false, 0, true, false); },
         .command = "set_audio_hw_level",
         .args = "{\"side\":\"capture\",\"id\":\"Mic Boost\",\"on\":false}"},
        {.act = [&] { act_set_audio_hw_level(cs, false, "PCM", true, 40, true, true); },
         .command = "set_audio_hw_level",
         .args = "{\"side\":\"playback\",\"id\":\"PCM\",\"raw\":40,\"on\":true}"},
        {.act = [&] { act_set_audio_levels(cs, true, -6.5, true, 3); },
         .command = "set_audio_levels",
         .args = "{\"tx_level_db\":-6.50,\"rx_gain_db\":3.00}"},
        {.act = [&] { act_set_audio_levels(cs, false, 0, true, -1.25); },
         .command = "set_audio_levels",
         .args = "{\"rx_gain_db\":-1.25}"},
        {.act = [&] { act_set_audio_backend(cs, nullptr, "127.0.0.1:7355"); },
         .command = "set_audio_backend",
         .args = "{\"backend\":\"null\",\"loopback_addr\":\"127.0.0.1:7355\"}"},
        {.act = [&] { act_crypto_add_psk(cs, 4, "k\"ey", "team"); },
         .command = "crypto_add_psk",
         .args = "{\"key_id\":4,\"key\":\"k\\\"ey\",\"label\":\"team\"}"},
        {.act = [&] { act_set_meshcore(cs, true, "/dev/ttyACM0", "123456"); },
         .command = "set_meshcore",
         .args = "{\"enabled\":true,\"port\":\"/dev/ttyACM0\",\"pin\":\"123456\"}"},
    };
    for (const Case &c : cases) {
        c.act();
        const std::string cmd = next_named(c.command);
        EXPECT_EQ(sent_args(cmd), c.args);
        // Answered before the next row acts, as two commands appear in two rows each and must not
        // be mixed up.
        reply(cmd, "{\"type\":\"ok\"}");
    }
}

// The request is the same each time, a null channel sent as "auto", so the toast depends on the
// state in the answer alone.
TEST_F(StationSetup, ReceiveChannelToastsByState) {
    struct Case {
        const char *state;
        const char *toast;  // "" none
    };
    const Case cases[] = {
        {.state = "busy", .toast = "Receive channel saved: the sound device is being changed; it takes effect in a few seconds."},
        {.state = "waiting_transmission", .toast = "Receive channel saved: it takes effect when the transmission ends."},
        {.state = "applied", .toast = ""},
    };
    for (const Case &c : cases) {
        // Emptied for each row, so that the count of 1 or 0 below belongs to this answer only.
        g_seen_toasts.clear();
        act_set_audio_capture_channel(cs, nullptr);
        const std::string cmd = next_named("set_audio_capture_channel");
        EXPECT_EQ(sent_args(cmd), "{\"channel\":\"auto\"}");
        reply(cmd, std::string("{\"type\":\"capture_channel\",\"state\":\"") + c.state + "\"}");
        // An empty text marks a state that must pass without any toast.
        if (c.toast[0]) {
            // Stops before element 0 is read from a list that may be empty.
            ASSERT_EQ(g_seen_toasts.size(), 1u) << c.state;
            EXPECT_EQ(g_seen_toasts[0].text, c.toast);
            EXPECT_EQ(g_seen_toasts[0].level, TOAST_INFO);
        } else {
            EXPECT_TRUE(g_seen_toasts.empty()) << c.state;
        }
    }
}

TEST_F(StationSetup, MeshcoreListsAtMost16PortsAndAnOlderDaemonIsNoFault) {
    std::string devices = "{\"type\":\"ble_devices\",\"scanning\":false,\"age_s\":4,\"devices\":[";
    // Builds 20 entries, with a comma before each but the first. Entry 2 has an empty port, which
    // leaves 19 usable ones.
    for (int i = 0; i < 20; i++)
        devices += std::string(i ? "," : "") + "{\"address\":\"AA:" + std::to_string(i) + "\",\"port\":\"" +
                   (i == 2 ? "" : "/dev/rfcomm" + std::to_string(i)) + "\",\"name\":\"r\",\"rssi_dbm\":-60}";
    devices += "]}";
    ASSERT_TRUE(act_get_meshcore_ble_devices(cs));
    reply(next_named("get_meshcore_ble_devices"), devices);
    // With 19 usable entries, 16 is the limit at work and not simply all there was.
    EXPECT_EQ(cs->meshcore->device_count, 16);
    EXPECT_STREQ(cs->meshcore->devices[2].port, "/dev/rfcomm3");  // the portless one is dropped
    EXPECT_TRUE(cs->meshcore->devices[0].rssi_known);
    EXPECT_TRUE(cs->meshcore->has_scan);

    ASSERT_TRUE(act_get_meshcore_status(cs));
    reply(next_named("get_meshcore_status"), "{\"type\":\"error\",\"error\":\"Unknown command\"}");
    // The refusal also counts as loaded, so the question is settled even though no status came.
    EXPECT_TRUE(cs->meshcore->unsupported);
    EXPECT_TRUE(cs->meshcore->loaded);
    ASSERT_TRUE(act_scan_meshcore_ble(cs, 8));
    // Already true before the daemon has answered, so a refusal has to lower it again or the scan
    // would seem to go on.
    EXPECT_TRUE(cs->meshcore->scanning);
    reply(next_named("scan_meshcore_ble"), "{\"type\":\"error\",\"error\":\"scan_meshcore_ble: no adapter\"}");
    EXPECT_FALSE(cs->meshcore->scanning);
    // The command's name and colon at the front of the error are cut off: "scan_meshcore_ble: no
    // adapter" leaves "no adapter".
    EXPECT_STREQ(cs->meshcore->ble_message, "no adapter");
}

}  // namespace
