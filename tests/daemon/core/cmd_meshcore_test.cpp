// The MeshCore commands in a real zevrad over UDP: with no link the status reads off and every
// check of a request refuses with its text; with the scripted companion radio on a socat pty the
// link is started by set_meshcore, the radio's settings requests are queued and carried out, the
// status shows the node and the requests, chat lines go out and heard ones are stored, and turning
// the link off empties both settings.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/core/command_station.h"
#include "tests/support/scripted_companion_run.h"
#include "tests/support/scripted_radio_run.h"
#include "tests/support/test_env.h"
#include "tests/support/test_temp.h"

namespace {

using CmdMeshcore = CommandStation;

TEST_F(CmdMeshcore, WithoutALinkRequestsAreCheckedAndRefused) {
    start();
    const std::string status = cmd("\"command\":\"get_meshcore_status\"");
    EXPECT_EQ(status.rfind("{\"type\":\"meshcore_status\",\"enabled\":false,\"running\":false,\"port\":\"\","
                           "\"transport\":\"\",\"bluetooth\":",
                           0),
              0u)
        << status;
    EXPECT_TRUE(has(status, "\"connected\":false,\"error\":\"\",\"connects\":0,")) << status;
    EXPECT_FALSE(has(status, "\"public_key\"")) << status;
    const std::string pin = "set_meshcore: the Bluetooth PIN is six digits";
    const std::string radio = "set_meshcore_radio: the radio takes 150 to 2500 MHz, 7 to 500 kHz bandwidth, spreading "
                              "factor 5 to 12 and coding rate 5 to 8";
    run_cases(op, {
                      {"\"command\":\"set_meshcore\",\"enabled\":false,\"pin\":\"12345\"", {pin}},
                      {"\"command\":\"set_meshcore\",\"enabled\":true,\"port\":\"ble:nothing\"",
                       {"set_meshcore: give the serial port of the MeshCore radio"}},
                      {"\"command\":\"set_meshcore\",\"enabled\":true,\"port\":\"\"",
                       {"set_meshcore: give the serial port of the MeshCore radio"}},
                      {"\"command\":\"set_meshcore\",\"enabled\":true,\"port\":\"/dev/ttyUSB9\",\"pin\":\"12a456\"", {pin}},
                      {"\"command\":\"set_meshcore\",\"enabled\":\"yes\"", {"\"type\":\"error\"", "\"code\":"}},
                      {"\"command\":\"set_meshcore_radio\",\"freq_mhz\":100,\"bw_khz\":62.5,\"sf\":8,\"cr\":5", {radio}},
                      {"\"command\":\"set_meshcore_radio\",\"freq_mhz\":869.5,\"bw_khz\":600,\"sf\":8,\"cr\":5", {radio}},
                      {"\"command\":\"set_meshcore_radio\",\"freq_mhz\":0,\"bw_khz\":62.5,\"sf\":8,\"cr\":5",
                       {"set_meshcore_radio: give freq_mhz, bw_khz, sf and cr"}},
                      {"\"command\":\"set_meshcore_name\",\"name\":\"" + std::string(32, 'n') + "\"",
                       {"set_meshcore_name: a name is 1 to 31 characters"}},
                      {"\"command\":\"set_meshcore_tx_power\",\"dbm\":-10",
                       {"set_meshcore_tx_power: give dbm, -9 up to the radio's maximum"}},
                      {"\"command\":\"set_meshcore_position\",\"lat\":91,\"lon\":0",
                       {"set_meshcore_position: latitude is -90 to 90 and longitude -180 to 180"}},
                      {"\"command\":\"set_meshcore_channel\",\"slot\":-1,\"name\":\"#x\"",
                       {"set_meshcore_channel: give the slot"}},
                      {"\"command\":\"set_meshcore_channel\",\"slot\":3,\"name\":\"ops\"",
                       {"set_meshcore_channel: a name without # needs a key (32 hex characters)"}},
                      {"\"command\":\"set_meshcore_channel\",\"slot\":3,\"name\":\"ops\",\"key\":\"0011\"",
                       {"set_meshcore_channel: a key is 32 hex characters"}},
                      {"\"command\":\"set_meshcore_channel\",\"slot\":3,\"name\":\"" + std::string(32, 'c') + "\"",
                       {"set_meshcore_channel: a channel name is 1 to 31 characters"}},
                      // Checked requests go to the link, which is off.
                      {"\"command\":\"set_meshcore_name\",\"name\":\"Base\"", {"\"error\":\"set_meshcore_name: "}},
                      {"\"command\":\"refresh_meshcore\"", {"\"error\":\"refresh_meshcore: "}},
                      {"\"command\":\"get_meshcore_contacts\"", {"{\"type\":\"meshcore_contacts\",\"age_s\":-1,\"contacts\":[]}"}},
                      {"\"command\":\"get_meshcore_messages\",\"limit\":0",
                       {"{\"type\":\"meshcore_messages\",\"board\":\"\",\"last_seq\":", "\"more\":false,\"messages\":[]}"}},
                      {"\"command\":\"cancel_meshcore_text\",\"row\":0",
                       {"cancel_meshcore_text: give the row of the line (from send_meshcore_text)"}},
                  });
    // A scan asks for at most 30 s, or says why it cannot run here.
    const std::string scan = cmd("\"command\":\"scan_meshcore_ble\",\"seconds\":99");
    EXPECT_TRUE(scan == "{\"type\":\"meshcore_ble_scan_started\",\"seconds\":30}" ||
                has(scan, "\"error\":\"scan_meshcore_ble: "))
        << scan;
    EXPECT_TRUE(has(cmd("\"command\":\"get_meshcore_ble_devices\""), "{\"type\":\"meshcore_ble_devices\",\"bluetooth\":"));
    // A path that is there but is no terminal is refused before anything starts or is stored.
    const std::string file = tmp.path + "/not-a-port";
    ASSERT_TRUE(test_write_file(file, "x"));
    for (const std::string &path : {std::string("/dev/null"), file}) {
        const std::string refused =
            cmd("\"command\":\"set_meshcore\",\"enabled\":true,\"port\":\"" + path + "\"");
        EXPECT_TRUE(
            has(refused, "{\"type\":\"error\",\"error\":\"set_meshcore: " + path +
                             " is not a serial device (a file or the wrong /dev node). Choose the MeshCore "
                             "radio's own port (e.g. /dev/ttyUSB0).\""))
            << refused;
        EXPECT_TRUE(has(refused, "\"error_reason\":\"NOT_A_TTY\"")) << refused;
        EXPECT_TRUE(has(cmd("\"command\":\"get_meshcore_status\""),
                        "\"enabled\":false,\"running\":false,\"port\":\"\""))
            << path;
    }
    // A serial port that is not there still starts the link on that name.
    const std::string absent = cmd("\"command\":\"set_meshcore\",\"enabled\":true,\"port\":\"/dev/ttyUSB97\"");
    EXPECT_EQ(absent, "{\"type\":\"meshcore_set\",\"enabled\":true,\"port\":\"/dev/ttyUSB97\",\"transport\":\"serial\","
                      "\"port_stable\":false,\"port_present\":false}");
    EXPECT_TRUE(has(cmd("\"command\":\"get_meshcore_status\""),
                    "\"enabled\":true,\"running\":true,\"port\":\"/dev/ttyUSB97\",\"transport\":\"serial\""));
    EXPECT_EQ(cmd("\"command\":\"set_meshcore\",\"enabled\":false"),
              "{\"type\":\"meshcore_set\",\"enabled\":false,\"port\":\"\",\"transport\":\"\",\"port_stable\":false,"
              "\"port_present\":false}");
    EXPECT_TRUE(wait_output("cmd_set_meshcore enabled=false")) << z.output();
    EXPECT_EQ(z.stop(), 0);
    EXPECT_EQ(stored_setting("meshcore_port"), "");
}

// The control port answers while the later parts still start: a set_meshcore that comes before
// the MeshCore part has started (the station's radio does not answer here, so the rig part first
// tries it at every speed) still ends with one link on the port, the chat's, connected.
TEST_F(CmdMeshcore, ASetBeforeTheMeshcorePartStartsEndsWithOneConnectedLink) {
    // The rig part's sweep of the silent radio is the set's window: half the usual read time keeps
    // it seconds long.
    const TestEnv env{"ZEVRA_RIG_READ_MS", "250"};
    ScriptedRadio silent;
    ASSERT_TRUE(silent.start(ZEVRA_BIN_DIR, {"--silent"}));
    ScriptedCompanion radio;
    ASSERT_TRUE(radio.start(ZEVRA_SOURCE_DIR, {"--name", "Base"})) << radio.output();
    mkdir((tmp.path + "/rigs").c_str(), 0700);
    ASSERT_TRUE(test_write_file(tmp.path + "/rigs/scripted.ini",
                                test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR))));
    start([&](station_manager *sm) {
        for (const auto &[key, value] : std::vector<std::pair<std::string, std::string>>{
                 {"rig_kind", "omnirig"}, {"rig_ini", "scripted.ini"}, {"rig_device", silent.port}, {"rig_baud", "9600"}})
            ASSERT_TRUE(station_manager_setting_set(sm, key.c_str(), value.c_str()));
    });
    const std::string set = cmd("\"command\":\"set_meshcore\",\"enabled\":true,\"port\":\"" + radio.port + "\"");
    EXPECT_TRUE(has(set, "{\"type\":\"meshcore_set\",\"enabled\":true,")) << set;
    ASSERT_TRUE(wait_output("All worker threads started")) << z.output();
    {
        const std::string out = z.output();
        ASSERT_LT(out.find("cmd_set_meshcore enabled=true"), out.find("All worker threads started")) << out;
    }
    // The link the station keeps reaches the radio.
    const std::string status = op.cmd_until("\"command\":\"get_meshcore_status\"", {"\"connected\":true,"}, 30000);
    EXPECT_TRUE(has(status, "\"connected\":true,")) << status << z.output();
    EXPECT_TRUE(has(status, "\"name\":\"Base\",\"public_key\":\"")) << status;
    // One link runs: every other one started was stopped.
    const std::string out = z.output();
    size_t started = 0, stopped = 0;
    for (size_t at = 0; (at = out.find("meshcore_link_started", at)) != std::string::npos; at++) started++;
    for (size_t at = 0; (at = out.find("meshcore_link_stopped", at)) != std::string::npos; at++) stopped++;
    EXPECT_EQ(started, stopped + 1) << out;
}

TEST_F(CmdMeshcore, TheLinkStartsAndCarriesSettingsRequests) {
    ScriptedCompanion radio;
    ASSERT_TRUE(radio.start(ZEVRA_SOURCE_DIR, {"--name", "Base"})) << radio.output();
    start();
    const std::string set = cmd("\"command\":\"set_meshcore\",\"enabled\":true,\"port\":\"" + radio.port + "\"");
    EXPECT_TRUE(has(set, "{\"type\":\"meshcore_set\",\"enabled\":true,\"port\":\"" + radio.port +
                             "\",\"transport\":\"serial\""))
        << set;
    ASSERT_TRUE(wait_output("meshcore_connected")) << z.output() << radio.output();
    const std::string status = cmd("\"command\":\"get_meshcore_status\"");
    EXPECT_TRUE(has(status, "\"running\":true,")) << status;
    EXPECT_TRUE(has(status, "\"connected\":true,")) << status;
    EXPECT_TRUE(has(status, "\"reached_through\":{\"kind\":\"usb\",\"port\":\"" + radio.port + "\"}")) << status;
    EXPECT_TRUE(has(status, "\"name\":\"Base\",\"public_key\":\"")) << status;

    const std::string accepted =
        cmd("\"command\":\"set_meshcore_radio\",\"freq_mhz\":869.525,\"bw_khz\":62.5,\"sf\":8,\"cr\":5");
    EXPECT_TRUE(has(accepted, "{\"type\":\"meshcore_accepted\",\"id\":")) << accepted;
    EXPECT_TRUE(has(accepted, "\"what\":\"set_radio\"}")) << accepted;
    EXPECT_TRUE(radio.wait_count("rx set_radio", 1, test_wait_ms(20000))) << radio.output();
    EXPECT_TRUE(wait_output("cmd_meshcore_change cmd=set_meshcore_radio")) << z.output();
    EXPECT_TRUE(has(cmd("\"command\":\"set_meshcore_channel\",\"slot\":3,\"name\":\"#ops\""), "\"what\":\"set_channel\""));
    EXPECT_TRUE(radio.wait_count("rx ", 1, test_wait_ms(20000)));
    EXPECT_TRUE(has(cmd("\"command\":\"set_meshcore_options\""), "set_meshcore_options: nothing to change"));
    EXPECT_TRUE(has(cmd("\"command\":\"send_meshcore_advert\",\"flood\":true"), "\"what\":\"send_advert\""));
    EXPECT_TRUE(radio.wait_count("rx advert", 1, test_wait_ms(20000))) << radio.output();
    EXPECT_EQ(z.stop(), 0);
    EXPECT_EQ(stored_setting("meshcore_port"), radio.port);
}

// A radio whose node and channel names hold control bytes is shown with them as '?', byte for
// byte, in the status: a client printing it cannot be driven by the radio's escape sequences.
// The companion radio going away is told to the clients once, with its port and the reason.
TEST_F(CmdMeshcore, TheClientIsToldWhenTheRadioGoes) {
    ScriptedCompanion radio;
    ASSERT_TRUE(radio.start(ZEVRA_SOURCE_DIR, {"--name", "Base"})) << radio.output();
    start();
    auto watcher = session();
    watcher->subscribe("notifications");
    cmd("\"command\":\"set_meshcore\",\"enabled\":true,\"port\":\"" + radio.port + "\"");
    ASSERT_TRUE(wait_output("meshcore_connected")) << z.output() << radio.output();
    ASSERT_TRUE(radio.control("hangup"));
    const std::vector<std::string> gone = {"\"code\":\"meshcore_lost\"",
                                           "The MeshCore radio on " + radio.port +
                                               " went away (port failed); "
                                               "reconnecting. MeshCore messages wait until it is back."};
    EXPECT_TRUE(watcher->wait_event(gone, test_wait_ms(20000))) << watcher->all_seen() << z.output();
    EXPECT_TRUE(wait_output("meshcore_disconnected")) << z.output();
    EXPECT_EQ(z.stop(), 0);
    EXPECT_EQ(watcher->count(gone), 1u) << watcher->all_seen();
}

TEST_F(CmdMeshcore, TheRadiosNamesAreShownAsPrintableText) {
    ScriptedCompanion radio;
    ASSERT_TRUE(radio.start(ZEVRA_SOURCE_DIR, {"--name", "Ba\x01se\x1b[2J\x7f", "--channel",
                                               "3:op\x07s:00112233445566778899aabbccddeeff"}))
        << radio.output();
    start();
    ASSERT_TRUE(has(cmd("\"command\":\"set_meshcore\",\"enabled\":true,\"port\":\"" + radio.port + "\""),
                    "\"type\":\"meshcore_set\""));
    ASSERT_TRUE(wait_output("meshcore_connected")) << z.output() << radio.output();
    const std::string status = cmd("\"command\":\"get_meshcore_status\"");
    EXPECT_TRUE(has(status, "\"name\":\"Ba?se?[2J?\",\"public_key\":\"")) << status;
    EXPECT_TRUE(has(status, "{\"slot\":3,\"name\":\"op?s\"}")) << status;
    EXPECT_FALSE(has(status, "\\u00")) << status;
    EXPECT_EQ(z.stop(), 0);
}

// Chat through the live link: a channel line goes out and ends sent, a heard line is stored, and
// both read back through get_meshcore_messages; a heard line cannot be canceled.
TEST_F(CmdMeshcore, ChatLinesGoOutAndHeardOnesAreStored) {
    ScriptedCompanion radio;
    ASSERT_TRUE(radio.start(ZEVRA_SOURCE_DIR, {"--name", "Base"})) << radio.output();
    start();
    ASSERT_TRUE(has(cmd("\"command\":\"set_meshcore\",\"enabled\":true,\"port\":\"" + radio.port + "\""),
                    "\"type\":\"meshcore_set\""));
    ASSERT_TRUE(wait_output("meshcore_connected")) << z.output() << radio.output();

    // The chat engine takes lines once the link has read the radio's own node.
    std::string sent;
    for (int i = 0; i < 400; i++) {
        sent = cmd("\"command\":\"send_meshcore_text\",\"channel\":0,\"text\":\"hello mesh\"");
        if (sent.find("has been connected yet") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(has(sent, "{\"type\":\"meshcore_accepted\",\"what\":\"send_channel_text\",\"row\":")) << sent;
    const int64_t row = number_after(sent, "row");
    EXPECT_TRUE(radio.wait_count("rx channel_text slot=0 text=hello mesh", 1, test_wait_ms(20000))) << radio.output();

    ASSERT_TRUE(radio.control("channel 0 Alice: hi all"));
    ASSERT_TRUE(radio.control("waiting"));
    std::string lines;
    for (int i = 0; i < 400; i++) {
        lines = cmd("\"command\":\"get_meshcore_messages\"");
        if (has(lines, "\"text\":\"hi all\"") && has(lines, "\"state\":\"sent\"")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(has(lines, "{\"type\":\"meshcore_messages\",\"board\":\"")) << lines;
    EXPECT_TRUE(has(lines, "\"text\":\"hello mesh\"")) << lines;
    EXPECT_TRUE(has(lines, "\"mine\":true,\"state\":\"sent\"")) << lines;
    EXPECT_TRUE(has(lines, "\"sender_name\":\"Alice\",\"text\":\"hi all\"")) << lines;
    EXPECT_TRUE(has(lines, "\"mine\":false,\"state\":\"received\"")) << lines;

    // A finished line of ours and a heard line are not canceled.
    EXPECT_TRUE(has(cmd("\"command\":\"cancel_meshcore_text\",\"row\":" + std::to_string(row)),
                    "\"type\":\"error\",\"error\":\"cancel_meshcore_text: "))
        << z.output();
    const size_t heard_at = lines.rfind("{\"id\":", lines.find("\"text\":\"hi all\""));
    ASSERT_NE(heard_at, std::string::npos) << lines;
    const int64_t heard = number_after(lines, "id", heard_at);
    EXPECT_TRUE(has(cmd("\"command\":\"cancel_meshcore_text\",\"row\":" + std::to_string(heard)),
                    "\"type\":\"error\",\"error\":\"cancel_meshcore_text: "))
        << z.output();
    EXPECT_EQ(z.stop(), 0);
}

TEST_F(CmdMeshcore, EveryCommandIsAnOperators) {
    start();
    check_roles({
        {"\"command\":\"get_meshcore_status\"", 1},
        {"\"command\":\"get_meshcore_contacts\"", 1},
        {"\"command\":\"get_meshcore_messages\"", 1},
        {"\"command\":\"set_meshcore\",\"enabled\":false", 1},
    });
}

}  // namespace
