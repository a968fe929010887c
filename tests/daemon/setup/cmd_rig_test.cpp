// The rig commands over UDP against a real zevrad (null audio) on a temporary data folder: the
// checks before anything else, the four station settings of the radio link, the lists of the radio
// picker, set_rig with the test rig, rig files that cannot be used or only key, a radio that answers
// slowly (set_rig answers later and the control thread goes on), the MeshCore radio's port, the
// operator's writes and the roles.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/json.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/core/command_station.h"
#include "tests/daemon/rig/rig_fixture.h"
#include "tests/support/scripted_radio_run.h"
#include "tests/support/test_env.h"

namespace {

const char *const kBroken = ";zevra: unusable=its CAT port is a closed protocol\n;zevra: unusable_fix=key it by a line\n"
                            "[pmFreq]\nCommand=(FA00000000000;)\nValue=2|11|vfText|1|0\n";
const char *const kKeyer = ";zevra: keying=line|dtr|measured\n";

class CmdRig : public CommandStation {
protected:
    // Rig files in the station's own folder, then the daemon with these settings stored.
    void start_with(const std::vector<std::pair<std::string, std::string>> &rig_files,
                    const std::vector<std::pair<const char *, std::string>> &settings = {}) {
        const std::string rigs = tmp.path + "/rigs";
        mkdir(rigs.c_str(), 0755);
        for (const auto &[name, text] : rig_files) ASSERT_TRUE(test_write_file(rigs + "/" + name, text)) << name;
        start([&](station_manager *sm) {
            for (const auto &[key, value] : settings) ASSERT_TRUE(station_manager_setting_set(sm, key, value.c_str()));
        });
        // Commands are answered from the start; the rig thread comes a moment later.
        ASSERT_TRUE(wait_output("rig_thread_create")) << z.output();
    }
    std::vector<std::string> setting(const char *key) {
        return station_db_query(db, (std::string("SELECT value FROM settings WHERE key = '") + key + "'").c_str());
    }
    std::string scripted() { return test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR)); }
    // The scripted radio started and chosen through its rig file in the station's folder.
    void start_with_scripted(ScriptedRadio &radio) {
        ASSERT_TRUE(radio.start(ZEVRA_BIN_DIR)) << radio.output();
        start_with({{"scripted.ini", scripted()}});
        const std::string set = cmd("\"command\":\"set_rig\",\"kind\":\"omnirig\",\"device\":\"" + radio.port +
                                    "\",\"ini\":\"scripted.ini\"");
        ASSERT_NE(set.find("\"type\":\"rig_set\""), std::string::npos) << set << z.output();
    }
    // The launch hold lifted, and the tune machine seeing nothing in the way.
    void lift_inhibit() {
        EXPECT_NE(cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":false").find("tx_inhibit_updated"), std::string::npos);
        ASSERT_TRUE(wait_output("tune_block why=none")) << z.output();
    }
};

const std::string kFreqRange = "\"error\":\"hz: the frequency in hertz, 1 kHz to 300 GHz\",\"code\":\"out_of_range\"";
const std::string kPollRange =
    "\"error\":\"poll_ms: the radio polling interval is 50 to 5000 milliseconds (0 = as the rig file says)\","
    "\"code\":\"out_of_range\"";
const std::string kBadReadings = "\"code\":\"bad_readings\"";

}  // namespace

// No radio chosen: every check comes before the refusal that there is nothing to write to.
TEST_F(CmdRig, ChecksComeFirstWithoutARadio) {
    start_with({});
    std::string seventeen;
    for (int i = 0; i < 17; i++) seventeen += std::to_string(300 + 100 * i) + ":5,";
    run_cases(op, {
        {"\"command\":\"set_rig_freq\",\"hz\":999", {kFreqRange}},
        {"\"command\":\"set_rig_freq\",\"hz\":300000000001", {kFreqRange}},
        {"\"command\":\"set_rig_freq\",\"hz\":1000",
         {"\"code\":\"refused\"", "This radio's rig file cannot set the frequency: turn the dial on the radio."}},
        {"\"command\":\"set_rig_freq\",\"hz\":300000000000", {"\"code\":\"refused\"", "cannot set the frequency"}},
        {"\"command\":\"set_rig_power\",\"watts\":0.09",
         {"\"error\":\"watts: the transmit power in watts, 0.1 to 1000\",\"code\":\"out_of_range\""}},
        {"\"command\":\"set_rig_power\",\"watts\":0.1", {"\"code\":\"refused\"", "cannot set the power in watts"}},
        {"\"command\":\"set_rig_power\",\"watts\":1000", {"\"code\":\"refused\"", "cannot set the power in watts"}},
        {"\"command\":\"set_rig_mode\",\"mode\":\"wfm\"",
         {"\"code\":\"bad_enum_value\"", "mode: usb, lsb, data-usb, data-lsb, fm, data-fm, am, cw or cwr"}},
        {"\"command\":\"set_rig_mode\",\"mode\":\"DATA_USB\"", {"\"code\":\"refused\"", "cannot set the mode"}},
        {"\"command\":\"set_rig_poll\",\"poll_ms\":49", {kPollRange}},
        {"\"command\":\"set_rig_poll\",\"poll_ms\":5001", {kPollRange}},
        {"\"command\":\"set_rig_stated_freq\",\"hz\":999",
         {"\"error\":\"hz: the frequency in hertz, 1 kHz to 300 GHz (0 = not known)\",\"code\":\"out_of_range\""}},
        // Well-formed readings with no manual test waiting for them are refused.
        {"\"command\":\"radio_self_test_readings\",\"readings\":\"300:80, 500:81\"",
         {"{\"type\":\"error\",\"error\":\"No self test is waiting for readings", "\"code\":\"no_test_waiting\""}},
        {"\"command\":\"radio_self_test_readings\",\"readings\":\"300-80\"", {kBadReadings}},
        {"\"command\":\"radio_self_test_readings\",\"readings\":\"300:-80\"", {kBadReadings}},
        {"\"command\":\"radio_self_test_readings\",\"readings\":\"" + seventeen + "\"", {kBadReadings}},
        // Held at launch: the refusal comes before the tone list is read.
        {"\"command\":\"radio_self_test\",\"tone_list\":\"40 500\"", {"\"code\":\"selftest_refused\""}},
        {"\"command\":\"radio_self_test\"",
         {"{\"type\":\"error\",\"error\":\"Self test refused: transmitting is inhibited\",\"code\":\"selftest_refused\"}"}},
        {"\"command\":\"radio_self_test_cancel\"",
         {"{\"type\":\"radio_self_test_cancel\",\"message\":\"Self test cancel taken\"}"}},
        {"\"command\":\"get_radio_self_test\"", {"{\"type\":\"radio_self_test_status\",", "\"state\":\"off\""}},
        {"\"command\":\"key_test\"", {"\"code\":\"key_test_refused\"", "nothing keys the radio yet"}},
        {"\"command\":\"stop_rig_control\"", {"{\"type\":\"stop_rig_control\",\"message\":\"Nothing to stop.\"}"}},
        {"\"command\":\"get_rig_controls\",\"refresh\":true",
         {"\"type\":\"rig_controls\",\"count\":0,\"reads_posted\":0", "\"controls\":[]"}},
        {"\"command\":\"set_rig_control\",\"id\":\"tune\"", {"\"code\":\"unknown_control\""}},
        {"\"command\":\"press_rig_control\",\"id\":\"tune\"", {"\"code\":\"unknown_control\""}},
        {"\"command\":\"set_rig\",\"kind\":\"ptt-serial\"",
         {"This kind of radio control needs a device. Choose a serial port."}},
        {"\"command\":\"set_rig\",\"kind\":\"omnirig\",\"device\":\"/dev/ttyZEVRA9\"",
         {"set_rig: omnirig needs an 'ini' (a rig file name from list_rigs, or a path)"}},
        {"\"command\":\"set_rig\",\"kind\":\"ptt-serial\",\"device\":\"/dev/ttyZEVRA9\",\"ptt_device\":\"/dev/ttyZEVRA8\"",
         {"set_rig: 'ptt_device' keys with a line: set ptt_line 1 (RTS) or 2 (DTR)"}},
        {"\"command\":\"set_rig\",\"kind\":\"dummy\",\"serial_dtr\":\"High\"", {"\"code\":\"bad_enum_value\""}},
        // A port or rig file name longer than the next start reads back is refused, never cut.
        {"\"command\":\"set_rig\",\"kind\":\"ptt-serial\",\"device\":\"/dev/" + std::string(251, 'x') + "\"",
         {"set_rig: the 'device' is longer than the station keeps (255 bytes); the previous rig is kept"}},
        {"\"command\":\"set_rig\",\"kind\":\"omnirig\",\"device\":\"/dev/ttyZEVRA9\",\"ini\":\"" +
             std::string(252, 'r') + ".ini\"",
         {"set_rig: the 'ini' is longer than the station keeps (255 bytes)"}},
        {"\"command\":\"set_cat_wire_log\",\"record_cat\":\"yes\"", {"\"type\":\"error\"", "\"code\":"}},
        {"\"command\":\"rig_settings_consent\",\"answer\":\"apply\"",
         {"{\"type\":\"rig_settings_consent\",\"message\":\"Taken: Zevra reads the radio again, saves the radio's own "
          "values, makes the listed changes now, and again at every connect\"}"}},
        {"\"command\":\"rig_settings_consent\",\"answer\":\"never\",\"group\":\"setup\"",
         {"Taken: Zevra does not set this radio up and writes nothing to it by CAT"}},
        {"\"command\":\"rig_settings_consent\",\"answer\":\"maybe\"", {"\"code\":\"bad_enum_value\""}},
        {"\"command\":\"get_rig_settings\"", {"{\"type\":\"rig_settings\",\"settings_state\":", "\"auto_settings\":[]"}},
        {"\"command\":\"rig_cat_profile\"", {"\"code\":\"cat_profile_no_rig\""}},
        {"\"command\":\"get_rig_cat_profile\"", {"{\"type\":\"rig_cat_profile\",\"profile_state\":\"idle\""}},
        {"\"command\":\"rig_cat_profile_mail\"",
         {"\"error\":\"There is no CAT profile report to send yet\",\"code\":\"cat_profile_no_report\""}},
        {"\"command\":\"get_band_table\"",
         {"{\"type\":\"band_table\",\"rows\":[{\"band\":\"160 m\",\"lo_hz\":1800000,\"hi_hz\":2000000,\"mode\":\"usb\"}"}},
    });
    const std::string rig = cmd("\"command\":\"get_rig\"");
    for (const char *part : {"{\"type\":\"rig\",\"backend\":\"none\",\"key_tier\":\"vox\"", "\"can_set_freq\":false",
                             "\"dial_source\":\"\"", "\"band\":\"\"", "\"tx_side\":\"\",\"rx_side\":\"\",\"split\":\"\"",
                             "\"split_rx_dial_hz\":0", "\"rig_kind\":\"none\"", "\"rig_serial_dtr\":\"auto\""})
        EXPECT_NE(rig.find(part), std::string::npos) << part << "\n" << rig;
    EXPECT_EQ(setting("cat_wire_log"), std::vector<std::string>{}) << "a refused request changes nothing";
    EXPECT_EQ(setting("rig_kind"), std::vector<std::string>{});
}

// The four station settings: stored, applied, logged and published on the rig stream.
TEST_F(CmdRig, StationSettingsOfTheRadioLink) {
    start_with({});
    op.subscribe("rig");
    EXPECT_EQ(cmd("\"command\":\"set_rig_poll\",\"poll_ms\":0"),
              "{\"type\":\"set_rig_poll\",\"message\":\"Taken: Zevra asks the radio as often as the rig file says (175 ms, "
              "or 175 ms when the file says nothing)\"}");
    EXPECT_EQ(setting("rig_poll_ms"), std::vector<std::string>{"0"});
    EXPECT_NE(cmd("\"command\":\"set_rig_poll\",\"poll_ms\":250").find("Zevra asks the radio every 250 ms"), std::string::npos);
    ASSERT_TRUE(op.wait_event({"\"stream\":\"rig\"", "\"rig_poll_ms\":250", "\"rig_poll_source\":\"operator\"",
                               "\"rig_poll_in_force_ms\":250"},
                              test_wait_ms(20000)))
        << op.all_seen();
    EXPECT_EQ(setting("rig_poll_ms"), std::vector<std::string>{"250"});

    EXPECT_NE(cmd("\"command\":\"set_cat_wire_log\",\"record_cat\":true").find("Taken: Zevra records every byte"),
              std::string::npos);
    EXPECT_EQ(setting("cat_wire_log"), std::vector<std::string>{"1"});
    ASSERT_TRUE(op.wait_event({"\"stream\":\"rig\"", "\"rig_cat_wire_log\":true"}, test_wait_ms(20000))) << op.all_seen();
    EXPECT_NE(cmd("\"command\":\"set_cat_wire_log\",\"record_cat\":false").find("no longer records"), std::string::npos);
    EXPECT_EQ(setting("cat_wire_log"), std::vector<std::string>{"0"});

    EXPECT_NE(cmd("\"command\":\"set_rig_auto_retune\",\"auto_retune\":true").find("Zevra corrects the dial"),
              std::string::npos);
    EXPECT_EQ(setting("rig_auto_retune"), std::vector<std::string>{"1"});

    EXPECT_EQ(cmd("\"command\":\"set_rig_stated_freq\",\"hz\":300000000000"),
              "{\"type\":\"set_rig_stated_freq\",\"message\":\"Taken: Zevra takes the radio to be on that frequency.\"}");
    EXPECT_EQ(setting("rig_stated_hz"), std::vector<std::string>{"300000000000"});
    const std::vector<std::string> at = setting("rig_stated_unix");
    ASSERT_EQ(at.size(), 1u);
    EXPECT_GT(std::stoll(at[0]), 1700000000LL);
    EXPECT_NE(cmd("\"command\":\"set_rig_stated_freq\",\"hz\":14074000").find("Taken"), std::string::npos);
    // A radio that cannot read its dial: the stated frequency is the dial and names the band.
    const std::string rig = cmd("\"command\":\"rig_status\"");
    for (const char *part : {"{\"type\":\"rig_status\",", "\"stated_hz\":14074000",
                             "\"stated_state\":\"fresh\"", "\"dial_source\":\"stated\"", "\"band\":\"20 m\"",
                             "\"band_mode\":\"usb\"", "\"rig_auto_retune\":true", "\"rig_poll_ms\":250"})
        EXPECT_NE(rig.find(part), std::string::npos) << part << "\n" << rig;
    EXPECT_EQ(cmd("\"command\":\"set_rig_stated_freq\",\"hz\":0"),
              "{\"type\":\"set_rig_stated_freq\",\"message\":\"Taken: the radio's frequency is not known.\"}");
    EXPECT_EQ(setting("rig_stated_hz"), std::vector<std::string>{"0"});
    EXPECT_EQ(setting("rig_stated_unix"), std::vector<std::string>{"0"});
    ASSERT_TRUE(wait_output("rig_stated_freq_set hz=0", 1)) << z.output();
    const std::string out = z.output();
    for (const char *line : {"rig_poll_set poll_ms=250", "cat_wire_log_set on=true why=request",
                             "rig_auto_retune_set on=true", "rig_stated_freq_set hz=14074000 band=\"20 m\""})
        EXPECT_NE(out.find(line), std::string::npos) << line;
}

// The test rig chosen live: the answer carries the rig state, the ten settings are written, the rig
// stream hears it; a frequency write is queued and its outcome comes on the rig stream.
TEST_F(CmdRig, DummyRigChosenAndDriven) {
    // A keying line on a port that is not there: the station starts with the rig fault raised.
    start_with({}, {{"rig_kind", "ptt-serial"}, {"rig_device", "/dev/ttyZEVRA_ABSENT3"}, {"rig_ptt_line", "1"}});
    ASSERT_TRUE(wait_output("rig_boot_open_failed")) << z.output();
    op.subscribe("rig");
    op.subscribe("notifications");
    const std::string set = cmd("\"command\":\"set_rig\",\"kind\":\"dummy\",\"serial_rts\":\"high\"");
    for (const char *part : {"{\"type\":\"rig_set\",\"backend\":\"dummy\",\"key_tier\":\"cat-writeonly\"",
                             "\"can_set_freq\":true", "\"can_set_power\":false", "\"rig_kind\":\"dummy\"",
                             "\"rig_serial_rts\":\"high\"", "\"settings_saved\":true"})
        EXPECT_NE(set.find(part), std::string::npos) << part << "\n" << set;
    const std::pair<const char *, const char *> stored[] = {
        {"rig_kind", "dummy"},     {"rig_device", ""},        {"rig_ini", ""},
        {"rig_baud", "0"},         {"rig_ptt_line", "0"},     {"rig_ptt_invert", "0"},
        {"rig_ptt_device", ""},    {"rig_serial_dtr", "auto"}, {"rig_serial_rts", "high"},
    };
    for (const auto &[key, value] : stored) EXPECT_EQ(setting(key), std::vector<std::string>{value}) << key;
    ASSERT_TRUE(wait_output("set_rig kind=dummy backend=dummy")) << z.output();
    ASSERT_TRUE(op.wait_event({"\"stream\":\"rig\"", "\"backend\":\"dummy\""}, test_wait_ms(20000))) << op.all_seen();
    ASSERT_TRUE(op.wait_event({"\"rig_fault\"", "rig configured and open"}, test_wait_ms(20000))) << op.all_seen();

    EXPECT_EQ(cmd("\"command\":\"set_rig_freq\",\"hz\":14074000"),
              "{\"type\":\"set_rig_freq\",\"message\":\"Sent to the radio; the dial read back shows where it is.\"}");
    ASSERT_TRUE(op.wait_event({"\"stream\":\"rig\"", "\"rig_writes\":1"}, test_wait_ms(20000))) << op.all_seen();
    ASSERT_TRUE(op.wait_event({"\"stream\":\"rig\"", "\"dial_hz\":14074000"}, test_wait_ms(20000))) << op.all_seen();
    const std::string rig = cmd("\"command\":\"get_rig\"");
    for (const char *part : {"\"dial_source\":\"radio\"", "\"band\":\"20 m\"", "\"freq_hz\":14074000", "\"rig_writes\":1"})
        EXPECT_NE(rig.find(part), std::string::npos) << part << "\n" << rig;
    EXPECT_EQ(station_json_text(rig, "rig_write_note"), "") << "a write carried out leaves no note";
    // The test rig reads no power in watts: its power is unknown, never 0 W.
    EXPECT_NE(rig.find("\"tx_power_w\":null"), std::string::npos) << rig;
    // The test rig reads no power in watts: refused for that before anything else.
    EXPECT_NE(cmd("\"command\":\"set_rig_power\",\"watts\":5")
                  .find("\"error\":\"This radio's rig file cannot set the power in watts: set it on the radio.\",\"code\":"
                        "\"refused\""),
              std::string::npos);
    // Held at launch: the key test is refused (the inhibit, or the lost keying line of the radio before).
    EXPECT_NE(cmd("\"command\":\"key_test\"").find("\"code\":\"key_test_refused\""), std::string::npos);
    ASSERT_TRUE(wait_output("cmd_set_rig_freq hz=14074000")) << z.output();
}

// Rig files: listed once from the station's folder with an unusable one marked, described in full
// by bare name only, refused by set_rig when unusable (nothing changes), and a keying-only file
// turns the rig into a keying line.
// A link in the rig folder is followed only while it stays in the folder: one that leads to a file
// elsewhere is neither listed nor read.
TEST_F(CmdRig, RigFileLinksDoNotLeadOutOfTheFolder) {
    const std::string outside = tmp.path + "/elsewhere";
    mkdir(outside.c_str(), 0755);
    ASSERT_TRUE(test_write_file(outside + "/private.ini", kKeyer));
    mkdir((tmp.path + "/rigs").c_str(), 0755);
    ASSERT_EQ(symlink((outside + "/private.ini").c_str(), (tmp.path + "/rigs/leak.ini").c_str()), 0);
    ASSERT_EQ(symlink("keyer.ini", (tmp.path + "/rigs/alias.ini").c_str()), 0);
    start_with({{"keyer.ini", kKeyer}});
    const std::string list = cmd("\"command\":\"list_rigs\"");
    EXPECT_NE(list.find("{\"type\":\"rig_list\",\"count\":2,"), std::string::npos) << list;
    EXPECT_NE(list.find("\"rig_file\":\"alias.ini\""), std::string::npos) << list;
    EXPECT_EQ(list.find("leak.ini"), std::string::npos) << list;
    EXPECT_EQ(list.find("elsewhere"), std::string::npos) << list;
    EXPECT_EQ(cmd("\"command\":\"get_rig_file\",\"ini\":\"leak.ini\""),
              "{\"type\":\"error\",\"error\":\"That rig file was not found.\"}");
    EXPECT_NE(cmd("\"command\":\"get_rig_file\",\"ini\":\"alias.ini\"").find("\"rig_usable\":true"), std::string::npos);
    // The rig folders and the files' paths are this computer's: a technician sees them, an
    // operator the files by name only.
    split_roles();
    auto oper = session(STATION_PAIR_PASSWORD), tech = session(COMMAND_STATION_TECH_PASSWORD);
    const std::string named = oper->cmd("\"command\":\"list_rigs\"");
    EXPECT_NE(named.find("\"rig_file\":\"keyer.ini\""), std::string::npos) << named;
    EXPECT_EQ(named.find(tmp.path), std::string::npos) << named;
    EXPECT_NE(tech->cmd("\"command\":\"list_rigs\"").find("\"rig_dir\":\"" + tmp.path), std::string::npos);
}

TEST_F(CmdRig, RigFilesListedDescribedAndChosen) {
    SocatPair pty;
    ASSERT_TRUE(pty.start()) << pty.socat.output();
    start_with({{"scripted.ini", scripted()}, {"broken.ini", kBroken}, {"keyer.ini", kKeyer}},
               {{"rig_device", "/dev/ttyZEVRA_ABSENT7"}});
    const std::string list = cmd("\"command\":\"list_rigs\"");
    EXPECT_NE(list.find("{\"type\":\"rig_list\",\"count\":3,"), std::string::npos) << list;
    EXPECT_NE(list.find("\"rig_file\":\"broken.ini\",\"rig_name\":\"broken\""), std::string::npos) << list;
    for (const char *part : {"\"rig_origin\":\"station\",\"rig_usable\":false,\"rig_error\":\"UNSUPPORTED\","
                             "\"rig_unsupported\":\"its CAT port is a closed protocol\","
                             "\"rig_unsupported_fix\":\"key it by a line\"",
                             "\"rig_file\":\"keyer.ini\"", "\"rig_keying\":\"dtr\",\"rig_cat_keying\":\"\""})
        EXPECT_NE(list.find(part), std::string::npos) << part << "\n" << list;

    const std::string info = cmd("\"command\":\"get_rig_file\",\"ini\":\"scripted.ini\"");
    for (const char *part : {"{\"type\":\"rig_file_info\",\"rig_file\":\"scripted.ini\"", "\"rig_usable\":true",
                             "\"cat_ptt_on_hex\":\"54583B\"", "\"cat_power_read\":true",
                             "\"pl_key\":\"power_set\"", "\"pl_shape\":\"(PC...;)\"", "\"pl_key\":\"power_min\"",
                             "\"interfaces\":[", "\"cat_modes\":\""})
        EXPECT_NE(info.find(part), std::string::npos) << part << "\n" << info;
    EXPECT_NE(cmd("\"command\":\"get_rig_file\",\"ini\":\"broken.ini\"").find("\"rig_usable\":false"), std::string::npos);
    for (const char *name : {"../rigs/scripted.ini", "/etc/passwd", ".hidden.ini", "rigs\\\\scripted.ini", "nothere.ini"})
        EXPECT_EQ(cmd(std::string("\"command\":\"get_rig_file\",\"ini\":\"") + name + "\""),
                  "{\"type\":\"error\",\"error\":\"That rig file was not found.\"}")
            << name;

    const std::string ports = cmd("\"command\":\"list_serial_ports\"");
    EXPECT_NE(ports.find("\"port_path\":\"/dev/ttyZEVRA_ABSENT7\",\"port_device\":\"ttyZEVRA_ABSENT7\""), std::string::npos)
        << ports;
    EXPECT_NE(ports.find("\"port_usage\":\"configured\",\"port_found\":false"), std::string::npos) << ports;

    const std::string refused = cmd("\"command\":\"set_rig\",\"kind\":\"omnirig\",\"device\":\"" + pty.port +
                                    "\",\"ini\":\"broken.ini\"");
    EXPECT_EQ(refused,
              "{\"type\":\"error\",\"error\":\"set_rig: Zevra cannot use this radio (broken.ini): its CAT port is a closed "
              "protocol (previous rig kept)\",\"error_reason\":\"UNSUPPORTED\",\"rig_unsupported\":\"its CAT port is a "
              "closed protocol\"}");
    EXPECT_EQ(setting("rig_kind"), std::vector<std::string>{});
    ASSERT_TRUE(wait_output("set_rig_failed")) << z.output();
    // A rig file outside the rig folders is never read, by path or by climbing out of a folder.
    for (const std::string &ini : {std::string("/etc/passwd"), tmp.path + "/rigs/../zevra.db"}) {
        const std::string r = cmd("\"command\":\"set_rig\",\"kind\":\"omnirig\",\"device\":\"" + pty.port +
                                  "\",\"ini\":\"" + ini + "\"");
        EXPECT_NE(r.find("\"error_reason\":\"INI_NOT_FOUND\""), std::string::npos) << ini << " -> " << r;
    }
    EXPECT_EQ(setting("rig_kind"), std::vector<std::string>{});

    const std::string keyer = cmd("\"command\":\"set_rig\",\"kind\":\"omnirig\",\"device\":\"" + pty.port +
                                  "\",\"ini\":\"keyer.ini\"");
    EXPECT_NE(keyer.find("{\"type\":\"rig_set\",\"backend\":\"ptt-serial\",\"key_tier\":\"line\""), std::string::npos)
        << keyer << z.output();
    EXPECT_EQ(setting("rig_kind"), std::vector<std::string>{"ptt-serial"});
    EXPECT_EQ(setting("rig_ptt_line"), std::vector<std::string>{"2"});
    EXPECT_EQ(setting("rig_ini"), std::vector<std::string>{"keyer.ini"});
    EXPECT_EQ(setting("rig_device"), std::vector<std::string>{pty.port});
    // The port in use now.
    const std::string now = cmd("\"command\":\"list_serial_ports\"");
    EXPECT_NE(now.find("\"port_usage\":\"in_use\""), std::string::npos) << now;
}

// A radio that answers after 3 s: set_rig answers when the open is done, a second set_rig meanwhile
// is busy and another client's help is answered at once.
TEST_F(CmdRig, SlowRadioDoesNotHoldTheControlThread) {
    // The open's reads give up sooner: it still takes seconds at every speed.
    const TestEnv env{"ZEVRA_RIG_READ_MS", "200"};
    ScriptedRadio radio;
    ASSERT_TRUE(radio.start(ZEVRA_BIN_DIR, {"--delay", "3000"})) << radio.output();
    start_with({{"scripted.ini", scripted()}});
    auto other = session();
    op.c->send_command("{\"command\":\"set_rig\",\"kind\":\"omnirig\",\"device\":\"" + radio.port +
                       "\",\"ini\":\"scripted.ini\",\"req_id\":41,\"client_id\":" + std::to_string(op.id) + "}");
    EXPECT_NE(other->cmd("\"command\":\"set_rig\",\"kind\":\"dummy\"")
                  .find("\"error\":\"The radio control is busy; try again in a moment.\",\"code\":\"busy\""),
              std::string::npos);
    EXPECT_NE(other->cmd("\"command\":\"help\"").find("\"type\":\"help\""), std::string::npos);
    ControlMessage m;
    std::string answer;
    while (answer.empty() && op.c->receive(&m, test_wait_ms(120000)))
        if (m.type == CTRL_TYPE_RESP) answer = m.text;
    EXPECT_NE(answer.find("\"req_id\":41"), std::string::npos) << answer;
    EXPECT_TRUE(answer.find("\"type\":\"rig_set\"") != std::string::npos ||
                answer.find("\"error_reason\":") != std::string::npos)
        << answer;
}

// With a MeshCore link on a port, that port is refused to the rig under another name of the same
// device; kind none takes it (it opens nothing).
TEST_F(CmdRig, MeshCorePortIsNotTheRigsPort) {
    SocatPair pty;
    ASSERT_TRUE(pty.start()) << pty.socat.output();
    char real[PATH_MAX];
    ASSERT_NE(realpath(pty.port.c_str(), real), nullptr);
    start_with({}, {{"meshcore_port", pty.port}});
    ASSERT_TRUE(wait_output("meshcore_port_open")) << z.output();
    const std::string refused = cmd(std::string("\"command\":\"set_rig\",\"kind\":\"ptt-serial\",\"ptt_line\":1,\"device\":\"") +
                                    real + "\"");
    EXPECT_EQ(refused, std::string("{\"type\":\"error\",\"error\":\"set_rig: ") + real +
                           " is the MeshCore radio's port. Choose the radio's own port, or turn the MeshCore link off "
                           "first (previous rig kept)\"}");
    EXPECT_EQ(setting("rig_kind"), std::vector<std::string>{});
    EXPECT_NE(cmd(std::string("\"command\":\"set_rig\",\"kind\":\"none\",\"device\":\"") + real + "\"")
                  .find("\"type\":\"rig_set\""),
              std::string::npos);
    const std::string ports = cmd("\"command\":\"list_serial_ports\"");
    EXPECT_NE(ports.find("\"port_usage\":\"meshcore\""), std::string::npos) << ports;
}

// Each command is answered for its role and refused a role below.
TEST_F(CmdRig, Roles) {
    start_with({});
    check_roles({
        {"\"command\":\"set_rig\",\"kind\":\"none\"", 2},
        {"\"command\":\"set_rig_poll\",\"poll_ms\":0", 2},
        {"\"command\":\"set_cat_wire_log\",\"record_cat\":false", 2},
        {"\"command\":\"press_rig_control\",\"id\":\"tune\"", 2},
        {"\"command\":\"get_rig\"", 1},
        {"\"command\":\"rig_status\"", 1},
        {"\"command\":\"list_rigs\"", 1},
        {"\"command\":\"get_rig_file\",\"ini\":\"x.ini\"", 1},
        {"\"command\":\"list_serial_ports\"", 1},
        {"\"command\":\"radio_self_test\"", 1},
        {"\"command\":\"radio_self_test_cancel\"", 1},
        {"\"command\":\"key_test\"", 1},
        {"\"command\":\"radio_self_test_readings\",\"readings\":\"\"", 1},
        {"\"command\":\"get_radio_self_test\"", 1},
        {"\"command\":\"get_rig_settings\"", 1},
        {"\"command\":\"rig_settings_consent\",\"answer\":\"ask\"", 1},
        {"\"command\":\"set_rig_auto_retune\",\"auto_retune\":false", 1},
        {"\"command\":\"rig_settings_apply\"", 1},
        {"\"command\":\"rig_settings_restore\"", 1},
        {"\"command\":\"set_rig_freq\",\"hz\":7074000", 1},
        {"\"command\":\"set_rig_mode\",\"mode\":\"usb\"", 1},
        {"\"command\":\"set_rig_power\",\"watts\":5", 1},
        {"\"command\":\"get_rig_controls\"", 1},
        {"\"command\":\"set_rig_control\",\"id\":\"x\"", 1},
        {"\"command\":\"stop_rig_control\"", 1},
        {"\"command\":\"set_rig_stated_freq\",\"hz\":0", 1},
        {"\"command\":\"get_band_table\"", 1},
        {"\"command\":\"rig_cat_profile\"", 1},
        {"\"command\":\"get_rig_cat_profile\"", 1},
        {"\"command\":\"rig_cat_profile_mail\"", 1},
    });
}

// The FZevra profile follows the rig when the operator chose so: the test rig put in FM mode moves
// the station to FZevra and back in USB; without a radio that reads its dial, a stated FM frequency
// does the same.
TEST_F(CmdRig, FzevraFollowsTheRig) {
    start_with({}, {{"rig_kind", "dummy"}, {"fzevra_from_rig", "1"}});
    op.subscribe("fzevra");
    EXPECT_NE(cmd("\"command\":\"set_rig_mode\",\"mode\":\"fm\"").find("Sent to the radio"), std::string::npos);
    ASSERT_TRUE(op.wait_event({"{\"type\":\"event\",\"stream\":\"fzevra\",\"enabled\":true,\"from_rig\":true}"},
                              test_wait_ms(20000)))
        << op.all_seen() << z.output();
    EXPECT_NE(cmd("\"command\":\"set_rig_mode\",\"mode\":\"usb\"").find("Sent to the radio"), std::string::npos);
    ASSERT_TRUE(op.wait_event({"\"stream\":\"fzevra\",\"enabled\":false,\"from_rig\":true"}, test_wait_ms(20000)))
        << op.all_seen();
    ASSERT_TRUE(wait_output("channel_access_profile", 2)) << z.output();
    EXPECT_NE(z.output().find("source=rig"), std::string::npos) << z.output();
}

TEST_F(CmdRig, FzevraFollowsAStatedFrequency) {
    start_with({}, {{"fzevra_from_rig", "1"}});
    op.subscribe("fzevra");
    EXPECT_NE(cmd("\"command\":\"set_rig_stated_freq\",\"hz\":146520000").find("Taken"), std::string::npos);
    ASSERT_TRUE(op.wait_event({"\"stream\":\"fzevra\",\"enabled\":true,\"from_rig\":true"}, test_wait_ms(20000)))
        << op.all_seen() << z.output();
    ASSERT_TRUE(wait_output("source=stated_frequency")) << z.output();
}

// A CAT profile of the scripted radio: taken, a second start refused while it runs, its progress
// and end on the rig_cat_profile stream, and its report written in the data folder, where
// get_rig_cat_profile points.
TEST_F(CmdRig, CatProfileRunsAndWritesItsReport) {
    const TestEnv env{"ZEVRA_RIG_PROFILE_LISTEN_MS", "200"};  // the listening step is not what this tests
    ScriptedRadio radio;
    ASSERT_NO_FATAL_FAILURE(start_with_scripted(radio));
    op.subscribe("rig_cat_profile");
    const std::string taken = cmd("\"command\":\"rig_cat_profile\"");
    EXPECT_NE(taken.find("\"type\":\"rig_cat_profile\",\"key_test\":false"), std::string::npos) << taken;
    EXPECT_NE(taken.find("it writes nothing and does not key the radio"), std::string::npos) << taken;
    EXPECT_NE(cmd("\"command\":\"rig_cat_profile\"").find("\"code\":\"cat_profile_busy\""), std::string::npos);
    // While it runs the operator's writes wait for it.
    ASSERT_TRUE(op.wait_event({"\"stream\":\"rig_cat_profile\"", "\"profile_state\":\"running\""}, test_wait_ms(30000)))
        << z.output();
    const std::string freq = cmd("\"command\":\"set_rig_freq\",\"hz\":14074000");
    EXPECT_NE(freq.find("\"error\":\"Not changed: the CAT profile is running. Try again when it has finished.\","
                        "\"code\":\"refused\""),
              std::string::npos)
        << freq;
    ASSERT_TRUE(op.wait_event({"\"stream\":\"rig_cat_profile\"", "\"profile_state\":\"done\"", "\"report_path\":\"" + tmp.path},
                              test_wait_ms(120000)))
        << z.output();
    const std::string view = cmd("\"command\":\"get_rig_cat_profile\"");
    EXPECT_NE(view.find("\"profile_state\":\"done\""), std::string::npos) << view;
    const size_t at = view.find("\"report_path\":\"");
    ASSERT_NE(at, std::string::npos) << view;
    const std::string path = view.substr(at + 15, view.find('"', at + 15) - at - 15);
    EXPECT_NE(path.find("/cat_profile_"), std::string::npos) << path;
    EXPECT_NE(test_read_file(path).find("scripted"), std::string::npos) << path;
    // A report attaches it: by mail as its text, and a development build's report under its title.
    const std::string name = path.substr(path.rfind('/') + 1);
    std::string p =
        cmd("\"command\":\"submit_feedback\",\"text\":\"\",\"send_by\":\"mail\",\"attach_cat_profile\":true");
    EXPECT_NE(p.find("\"note_ok\":true,\"cat_bytes\":"), std::string::npos) << p;
    EXPECT_GT(json_get_int64(p.c_str(), "cat_bytes", 0), 0) << p;
    EXPECT_NE(p.find("{\"part_id\":\"cat_profile\",\"offered\":true,\"ticked\":true,"), std::string::npos)
        << p;
    EXPECT_NE(p.find("The CAT profile report " + name + " as text ("), std::string::npos) << p;
    p = cmd("\"command\":\"submit_feedback\",\"text\":\"\",\"attach_cat_profile\":true");
    EXPECT_NE(p.find("{\"part_id\":\"cat_profile\",\"offered\":true,\"ticked\":true,"), std::string::npos)
        << p;
    EXPECT_NE(p.find("=== Rig test: the CAT profile report ===\\nreport file: " + name + "\\n"),
              std::string::npos)
        << p;
    // Nothing that sets the radio went out.
    EXPECT_EQ(radio.joined().find("TX1;"), std::string::npos) << radio.joined();
}

// The key test with the test rig: taken once the inhibit is lifted, armed for one second, keyed
// with no audio and ended as aired, as the controls answer's tune fields show; stop_rig_control
// leaves a key test alone, and a second one goes as the first.
TEST_F(CmdRig, KeyTestKeysTheTestRig) {
    start_with({}, {{"rig_kind", "dummy"}});
    ASSERT_NO_FATAL_FAILURE(lift_inhibit());
    const std::string taken = cmd("\"command\":\"key_test\"");
    EXPECT_EQ(taken, "{\"type\":\"key_test\",\"key_test_ms\":1000,\"message\":\"Key test taken: the station keys the "
                     "radio with no audio as soon as the air is clear\"}");
    ASSERT_TRUE(wait_output("key_test_pressed why=none key_tier=cat-writeonly")) << z.output();
    ASSERT_TRUE(wait_output("tune_armed secs=1")) << z.output();
    EXPECT_NE(cmd("\"command\":\"stop_rig_control\"").find("Nothing to stop."), std::string::npos);
    ASSERT_TRUE(wait_output("key_test_submitted")) << z.output();
    ASSERT_TRUE(wait_output("tune_on_air")) << z.output();
    ASSERT_TRUE(wait_output("tune_ended end=finished why=none aired=true")) << z.output();
    const std::string controls = cmd("\"command\":\"get_rig_controls\"");
    for (const char *part : {"\"tune_kind\":\"key_test\"", "\"tune_state\":\"off\"", "\"tune_end\":\"the tune ran its length\""})
        EXPECT_NE(controls.find(part), std::string::npos) << part << "\n" << controls;
    // Another one goes again: nothing of the first is left over.
    EXPECT_NE(cmd("\"command\":\"key_test\"").find("\"type\":\"key_test\""), std::string::npos);
    ASSERT_TRUE(wait_output("tune_ended end=finished why=none aired=true", 2)) << z.output();
}

// The manual self test without a radio control: the sweep airs, the operator's readings give the
// verdict, which is stored in the settings and on the radio_self_test stream; readings for tones
// that were not played are ignored.
TEST_F(CmdRig, ManualSelfTestTakesTheReadings) {
    // The phone's media volume at half: the stored result carries it and its note.
    const std::string volume = tmp.path + "/volume";
    ASSERT_TRUE(test_write_file(volume, "5 10 0 0\n"));
    setenv("ZEVRA_PHONE_VOLUME_FILE", volume.c_str(), 1);
    struct Unset {
        ~Unset() { unsetenv("ZEVRA_PHONE_VOLUME_FILE"); }
    } unset;
    start_with({});
    op.subscribe("radio_self_test");
    ASSERT_NO_FATAL_FAILURE(lift_inhibit());
    for (const char *list : {"40 500", "300 300.2", "300x"})
        EXPECT_NE(cmd(std::string("\"command\":\"radio_self_test\",\"tone_list\":\"") + list + "\"")
                      .find("\"code\":\"bad_tone_list\""),
                  std::string::npos)
            << list;
    const std::string taken = cmd("\"command\":\"radio_self_test\",\"tone_list\":\"500 1000, 2000\"");
    EXPECT_EQ(taken, "{\"type\":\"radio_self_test\",\"variant\":\"manual\",\"power_step\":false,\"tones\":3,"
                     "\"message\":\"Self test taken: watch the radio's ALC or power meter for each tone; you enter the "
                     "readings afterwards\"}");
    ASSERT_TRUE(wait_output("selftest_armed tones=3 variant=manual power_step=false lower_power=false tone_ms=1500 gap_ms=1500"))
        << z.output();
    EXPECT_NE(cmd("\"command\":\"radio_self_test\"").find("\"code\":\"selftest_busy\""), std::string::npos);
    ASSERT_TRUE(op.wait_event({"\"stream\":\"radio_self_test\"", "\"state\":\"on_air\"", "\"tone_hz\":1000"},
                              test_wait_ms(60000)))
        << op.all_seen() << z.output();
    ASSERT_TRUE(op.wait_event({"\"stream\":\"radio_self_test\"", "\"state\":\"awaiting_readings\"",
                               "\"end_text\":\"Enter the reading you saw for each tone (leave one empty to skip it).\""},
                              test_wait_ms(60000)))
        << op.all_seen() << z.output();
    EXPECT_NE(cmd("\"command\":\"radio_self_test_readings\",\"readings\":\"500:80, 1000=82; 2000:79, 3000:1\"")
                  .find("Readings taken"),
              std::string::npos);
    ASSERT_TRUE(wait_output("selftest_result verdict=")) << z.output();
    ASSERT_TRUE(op.wait_event({"\"stream\":\"radio_self_test\"", "\"state\":\"off\"", "\"result\":{"}, test_wait_ms(20000)))
        << op.all_seen();
    const std::vector<std::string> stored = setting("radio_self_test");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].front(), '{') << stored[0];
    EXPECT_NE(
        stored[0].find("\"phone_volume_pct\":50,\"phone_volume_note\":\"The phone's media volume is at 50%; "
                       "Zevra's transmit level assumes full volume.\""),
        std::string::npos)
        << stored[0];
    const std::string now = cmd("\"command\":\"get_radio_self_test\"");
    for (const char *part : {"{\"type\":\"radio_self_test_status\",", "\"variant\":\"manual\"", "\"end\":\"done\"",
                             "\"result\":{"})
        EXPECT_NE(now.find(part), std::string::npos) << part << "\n" << now;
    // A second set of readings finds nobody waiting.
    EXPECT_NE(cmd("\"command\":\"radio_self_test_readings\",\"readings\":\"500:1\"").find("\"code\":\"no_test_waiting\""),
              std::string::npos);
}

// The metered self test with the test rig, whose meters follow the tone being played: the power
// lowered first and put back after, at most four reads a tone at fixed points of it, and the verdict
// from them; a cancel of an idle test is harmless.
TEST_F(CmdRig, MeteredSelfTestReadsTheTestRig) {
    start_with({}, {{"rig_kind", "dummy"}});
    ASSERT_NO_FATAL_FAILURE(lift_inhibit());
    const std::string taken = cmd("\"command\":\"radio_self_test\",\"tone_list\":\"500 1000 2000\",\"lower_power\":true");
    for (const char *part : {"\"variant\":\"metered\",\"power_step\":true,\"tones\":3",
                             "the station turns the radio to its lowest power"})
        ASSERT_NE(taken.find(part), std::string::npos) << part << "\n" << taken;
    ASSERT_TRUE(wait_output("selftest_armed tones=3 variant=metered power_step=true lower_power=true")) << z.output();
    ASSERT_TRUE(wait_output("selftest_power_asked step=asked")) << z.output();
    ASSERT_TRUE(wait_output("selftest_power step=ok")) << z.output();
    ASSERT_TRUE(wait_output("selftest_result verdict=", 1, 90000)) << z.output();
    ASSERT_TRUE(wait_output("selftest_restore why=answered ok=true")) << z.output();
    const std::string out = z.output();
    size_t reads = 0;
    for (size_t at = out.find("selftest_reading "); at != std::string::npos; at = out.find("selftest_reading ", at + 1))
        reads++;
    EXPECT_GE(reads, 3u) << out;
    EXPECT_LE(reads, 12u) << out;
    const std::string now = cmd("\"command\":\"get_radio_self_test\"");
    for (const char *part : {"\"variant\":\"metered\"", "\"end\":\"done\"", "\"result\":{", "\"tone_ms\":1000,\"gap_ms\":0"})
        EXPECT_NE(now.find(part), std::string::npos) << part << "\n" << now;
    EXPECT_NE(cmd("\"command\":\"radio_self_test_cancel\"").find("Self test cancel taken"), std::string::npos);
}

// The radio's own antenna tuner pressed through its rig file: a first press stopped while it waits
// for clear air never starts; a second one is sent to the radio, watched while it transmits, and
// stopped with the file's stop command.
TEST_F(CmdRig, RigTunerPressedAndStopped) {
    ScriptedRadio radio;
    ASSERT_NO_FATAL_FAILURE(start_with_scripted(radio));
    ASSERT_NO_FATAL_FAILURE(lift_inhibit());
    const std::string press = "\"command\":\"press_rig_control\",\"id\":\"tune\"";
    const std::string taken = "{\"type\":\"press_rig_control\",\"message\":\"Taken: the radio is told to start as soon as the "
                              "air is clear, and Zevra watches it.\"}";
    EXPECT_EQ(cmd(press), taken);
    ASSERT_TRUE(wait_output("tune_armed secs=15")) << z.output();
    // The operator's write refusals come first: a tune is running.
    EXPECT_EQ(cmd(press), "{\"type\":\"error\",\"error\":\"Not changed: Tune or the radio self test is running. Try again "
                          "when it has finished.\",\"code\":\"refused\"}");
    EXPECT_EQ(cmd("\"command\":\"stop_rig_control\""), "{\"type\":\"stop_rig_control\",\"message\":\"Stop taken.\"}");
    ASSERT_TRUE(wait_output("tune_ended end=stopped why=none aired=false burst=0")) << z.output();
    EXPECT_EQ(z.output().find("rig_tune_submitted"), std::string::npos) << z.output();

    EXPECT_EQ(cmd(press), taken);
    ASSERT_TRUE(wait_output("rig_tune_submitted control=tune value=1")) << z.output();
    ASSERT_TRUE(wait_output("tune_on_air")) << z.output();
    EXPECT_EQ(cmd("\"command\":\"stop_rig_control\""), "{\"type\":\"stop_rig_control\",\"message\":\"Stop taken.\"}");
    ASSERT_TRUE(wait_output("rig_tune_stop_asked")) << z.output();
    ASSERT_TRUE(wait_output("tune_ended end=stopped why=none aired=true", 1, 60000)) << z.output();
    ASSERT_TRUE(wait_output("rig_tune_release_listen")) << z.output();
    const std::string heard = radio.joined();
    EXPECT_NE(heard.find("AC111;"), std::string::npos) << heard;
    EXPECT_NE(heard.find("AC110;"), std::string::npos) << heard;
    EXPECT_EQ(cmd("\"command\":\"stop_rig_control\""), "{\"type\":\"stop_rig_control\",\"message\":\"Nothing to stop.\"}");
}

// A metered self test whose radio is changed while the sweep is on the air: the readings of part
// of a sweep judge nothing, so no verdict is stored and the end says why; readings sent when no
// manual test waits for them are refused.
TEST_F(CmdRig, SelfTestCutShortGivesNoVerdict) {
    ScriptedRadio radio;
    ASSERT_NO_FATAL_FAILURE(start_with_scripted(radio));
    op.subscribe("radio_self_test");
    ASSERT_NO_FATAL_FAILURE(lift_inhibit());
    const std::string taken =
        cmd("\"command\":\"radio_self_test\",\"tone_list\":\"500 1000 1500 2000 2500 2800\",\"lower_power\":true");
    ASSERT_NE(taken.find("\"variant\":\"metered\""), std::string::npos) << taken;
    ASSERT_TRUE(op.wait_event({"\"stream\":\"radio_self_test\"", "\"state\":\"on_air\"", "\"tone_hz\":1000"},
                              test_wait_ms(60000)))
        << op.all_seen() << z.output();
    const std::string set = cmd("\"command\":\"set_rig\",\"kind\":\"dummy\"");
    ASSERT_NE(set.find("\"type\":\"rig_set\""), std::string::npos) << set;
    const std::string why = "the radio stopped transmitting before the sweep ended, so there is no verdict: test again";
    ASSERT_TRUE(wait_output("tune_ended end=cut_short why=none aired=true")) << z.output();
    ASSERT_TRUE(wait_output("selftest_ended end=canceled aired=true text=\"" + why + "\"")) << z.output();
    ASSERT_TRUE(op.wait_event({"\"stream\":\"radio_self_test\"", "\"state\":\"off\"", "\"end\":\"canceled\""},
                              test_wait_ms(20000)))
        << op.all_seen();
    const std::string now = cmd("\"command\":\"get_radio_self_test\"");
    EXPECT_NE(now.find("\"end_text\":\"" + why + "\""), std::string::npos) << now;
    EXPECT_EQ(now.find("\"result\""), std::string::npos) << now;
    EXPECT_EQ(z.output().find("selftest_result"), std::string::npos) << z.output();
    EXPECT_TRUE(setting("radio_self_test").empty() || setting("radio_self_test")[0].empty());
    EXPECT_EQ(cmd("\"command\":\"radio_self_test_readings\",\"readings\":\"500:80\""),
              "{\"type\":\"error\",\"error\":\"No self test is waiting for readings: the readings are for the "
              "manual test, once its tones have aired.\",\"code\":\"no_test_waiting\"}");
}

// A key test the radio does not take (its transmit flag never shows while the test lasts): the
// transmission is cut, and the test says so rather than that it ran. Nothing has aired when the
// cut comes at once; a slow machine may have sent some of the tone while the key was unconfirmed.
TEST_F(CmdRig, KeyTestTheRadioDidNotTakeEndsNotAired) {
    ScriptedRadio radio;
    ASSERT_TRUE(radio.start(ZEVRA_BIN_DIR, {"--late-tx-flag", "60000"})) << radio.output();
    start_with({{"scripted.ini", scripted()}});
    const std::string set =
        cmd("\"command\":\"set_rig\",\"kind\":\"omnirig\",\"device\":\"" + radio.port + "\",\"ini\":\"scripted.ini\"");
    ASSERT_NE(set.find("\"type\":\"rig_set\""), std::string::npos) << set << z.output();
    ASSERT_NO_FATAL_FAILURE(lift_inhibit());
    EXPECT_NE(cmd("\"command\":\"key_test\"").find("\"type\":\"key_test\""), std::string::npos);
    ASSERT_TRUE(wait_output("key_test_submitted")) << z.output();
    ASSERT_TRUE(wait_output("tune_ended ")) << z.output();
    const std::string out = z.output();
    const std::string ended = out.substr(out.find("tune_ended "), out.find('\n', out.find("tune_ended ")) - out.find("tune_ended "));
    const bool none_aired = ended.find("end=not_aired why=none aired=false") != std::string::npos;
    EXPECT_TRUE(none_aired || ended.find("end=cut_short why=none aired=true") != std::string::npos) << ended;
    EXPECT_TRUE(radio.wait_command("TX;")) << radio.joined();
    const std::string controls = cmd("\"command\":\"get_rig_controls\"");
    const std::string end_text = none_aired ? "\"tune_end\":\"the radio did not transmit\""
                                            : "\"tune_end\":\"the radio stopped transmitting before the end\"";
    for (const std::string &part : {std::string("\"tune_kind\":\"key_test\""), std::string("\"tune_state\":\"off\""), end_text})
        EXPECT_NE(controls.find(part), std::string::npos) << part << "\n" << controls;
}

// The operator's writes to the scripted radio answer with what was done: a frequency its rig file
// does not cover is refused with the file's ranges (nothing reaches the radio), a power its rig
// file's command cannot carry leaves a note that nothing was sent, and a WWV check's first
// answer says the radio can be tuned by CAT.
TEST_F(CmdRig, OperatorWritesSayWhatWasDone) {
    ScriptedRadio radio;
    ASSERT_NO_FATAL_FAILURE(start_with_scripted(radio));
    op.subscribe("rig");
    // The radio's settings read first (writes wait for them).
    ASSERT_TRUE(wait_output("rig_settings_withheld why=ask")) << z.output();
    const std::string refused = "{\"type\":\"error\",\"error\":\"Not changed: this rig file covers only 1.8 to 30 MHz, 50 "
                                "to 54 MHz, so nothing was sent.\",\"code\":\"refused\"}";
    run_cases(op, {
        {"\"command\":\"set_rig_freq\",\"hz\":40000000", {refused}},
        {"\"command\":\"set_rig_freq\",\"hz\":1799999", {refused}},
        {"\"command\":\"set_rig_freq\",\"hz\":54000001", {refused}},
        {"\"command\":\"set_rig_freq\",\"hz\":50000000",
         {"{\"type\":\"set_rig_freq\",\"message\":\"Sent to the radio; the dial read back shows where it is.\"}"}},
        {"\"command\":\"set_rig_power\",\"watts\":12.5", {"{\"type\":\"set_rig_power\""}},
    });
    ASSERT_TRUE(op.wait_event({"\"stream\":\"rig\"",
                               "\"rig_write_note\":\"Not changed: the rig file's power command cannot carry 12.5 W; "
                               "nothing was sent.\""},
                              test_wait_ms(20000)))
        << op.all_seen() << z.output();
    ASSERT_TRUE(radio.wait_command("FA00050000000;")) << radio.joined();
    const std::string heard = radio.joined();
    for (const char *never : {"FA00040000000;", "FA00001799999;", "FA00054000001;", "PC012"})
        EXPECT_EQ(heard.find(never), std::string::npos) << never << "\n" << heard;
    EXPECT_EQ(heard.find("PC0"), std::string::npos) << "no power write: " << heard;

    // The radio's dial read, the WWV check can tune it by CAT, and its first answer says so.
    ASSERT_TRUE(op.wait_event({"\"stream\":\"rig\"", "\"dial_source\":\"radio\""}, test_wait_ms(20000)))
        << op.all_seen();
    const std::string first = cmd("\"command\":\"wwv_check\"");
    EXPECT_NE(first.find("\"running\":true,\"cat\":true"), std::string::npos) << first;
    cmd("\"command\":\"wwv_check\",\"action\":\"cancel\"");
    ASSERT_TRUE(wait_output("wwv_check_end", 1, 60000)) << z.output();
}
