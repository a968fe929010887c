// The configuration commands in a real zevrad over UDP: the roll-up of a fresh station, each
// setter's answer, refusals, settings and log lines, the roll-up published on "config" to a second
// client after every change, the FZevra and keying objects on their streams, the own row on
// "stations", what survives a restart (never the inhibit), and the role of every command.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "daemon/stationdb/station_settings.h"
#include "daemon/stationdb/stations.h"
#include "tests/daemon/core/command_station.h"

namespace {

// Changes a running daemon's configuration through one client and follows the effects in four
// places: the reply, the log, the events a second client receives, and the database once the
// daemon has stopped. The fixture adds that second client and a mark that separates events already
// accounted for from new ones. Tests that check events begin with start_watched, the others with
// the plain start. Tables given to run_cases run against one daemon, so what an early case sets is
// still in force for later ones. Stored values are read only after z.stop, and a second start in
// the same test works on the same database.
class CmdConfig : public CommandStation {
protected:
    // Starts the daemon with a second client watching the streams.
    void start_watched(const std::function<void(station_manager *)> &seed = nullptr, std::vector<std::string> extra = {}) {
        // The daemon has to be up before the second client can open its session, and the
        // subscriptions must be in place before the test changes anything, or the events of the
        // first change could be missed.
        start(seed, extra);
        watcher = session();
        for (const char *s : {"config", "fzevra", "keying", "stations"}) watcher->subscribe(s);
    }

    // The roll-up event that follows a request, checked for its parts.
    void expect_rollup(const std::vector<std::string> &parts) {
        // The stream name is added to the wanted parts, so an event from fzevra, keying or
        // stations that happens to contain the same text does not count.
        std::vector<std::string> all = {"\"type\":\"event\",\"stream\":\"config\""};
        all.insert(all.end(), parts.begin(), parts.end());
        // Only events after the mark are considered. Without it, a roll-up from an earlier change
        // that already contained the wanted text would satisfy the check.
        EXPECT_TRUE(watcher->wait_event_after(mark, all, test_wait_ms(20000))) << watcher->all_seen();
        // The mark jumps past everything received so far, not just past the matching event. Call
        // this once after each change and before the next request: if two changes came first, the
        // first call could skip the second roll-up and the next call would wait until its time ran
        // out.
        mark = watcher->seen.size();
    }

    // Set by start_watched alone. It stays null in tests that use the plain start, so
    // expect_rollup must not be called there.
    std::unique_ptr<StationOperator> watcher;
    // An index into the watcher's list of received events. It begins at 0, so the first
    // expect_rollup of a test looks at everything received since the subscription.
    size_t mark = 0;
};

TEST_F(CmdConfig, AFreshStationAnswersItsDefaults) {
    start();
    const std::string c = cmd("\"command\":\"get_config\"");
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the reply begins with exactly this text. That fixes the order of the fields as well as their
    // values, and a field added in this stretch fails the test. The fields between this prefix and
    // the ending checked next are left open.
    EXPECT_EQ(c.rfind("{\"type\":\"config\",\"callsign\":\"N0AAA\",\"grid\":\"AA00aa\",\"relay_policy\":3,"
                      "\"relay_policy_name\":\"allow_bulk\",\"relay_policy_description\":\"Full relay, including bulk "
                      "data and mail courier duty (the right setting for almost every station).\","
                      "\"operator_present\":true,\"clip_recording\":false,\"udp_port\":" +
                          std::to_string(port) + ",\"tx_inhibited\":true,\"tx_inhibit_pending\":false,"
                          "\"emergency_autorelay\":true,\"presence_grid_chars\":6,\"aprs_beacon_interval_s\":0,"
                          "\"gps_enabled\":false,\"gps_host\":\"127.0.0.1\",\"gps_port\":2947,\"gps_fix\":false,"
                          "\"emergency_beacon_active\":false,",
                      0),
              0u)
        << c;
    // The closing brace is part of the text, so these must remain the last fields of the reply.
    EXPECT_TRUE(has(c, "\"emergency_beacon_call_kind\":\"none\",\"emergency_all_clear_available\":false,"
                       "\"emergency_last_call_kind\":\"none\"}"))
        << c;
    const std::string p = cmd("\"command\":\"get_relay_policy\"");
    EXPECT_TRUE(has(p, "{\"type\":\"relay_policy\",\"relay_policy\":3,\"relay_policy_name\":\"allow_bulk\","
                       "\"description\":\"Full relay,"))
        << p;
    // The list of choices is checked only by its first token and one more, so further policies or
    // new wording for the others would not fail here.
    EXPECT_TRUE(has(p, "\"valid_policies\":[{\"token\":\"listen_only\",\"description\":\"Never transmit;")) << p;
    EXPECT_TRUE(has(p, "{\"token\":\"announce_only\",")) << p;
    EXPECT_EQ(z.stop(), 0);
}

TEST_F(CmdConfig, AStoredPolicyOutsideTheFourReadsUnknown) {
    // The value is seeded directly because set_relay_policy accepts only known tokens. Both
    // readers must pass the stored 7 through unchanged and call it unknown, rather than fail or
    // quietly show a default.
    start([](station_manager *sm) { station_manager_setting_set(sm, "relay_policy", "7"); });
    EXPECT_TRUE(has(cmd("\"command\":\"get_config\""),
                    "\"relay_policy\":7,\"relay_policy_name\":\"unknown\",\"relay_policy_description\":\"unknown\""));
    EXPECT_TRUE(has(cmd("\"command\":\"get_relay_policy\""),
                    "\"relay_policy\":7,\"relay_policy_name\":\"unknown\",\"description\":\"unknown\""));
}

// A grid given at start is kept in the form set_grid stores, whatever case it was typed in.
TEST_F(CmdConfig, AGridGivenAtStartTakesTheStoredForm) {
    // The first letter pair becomes upper case, the second lower case, and the digits stay:
    // em10AA99 turns into EM10aa99.
    start(nullptr, {"--grid", "em10AA99"});
    EXPECT_TRUE(has(cmd("\"command\":\"get_config\""), "\"grid\":\"EM10aa99\"")) << cmd("\"command\":\"get_config\"");
    EXPECT_EQ(z.stop(), 0);
}

// With a radio, the roll-up says what the automatic FM choice goes by (the radio's mode once read)
// and whether the choice follows the radio.
TEST_F(CmdConfig, TheFmChoiceNamesItsBasisAndFollowsTheRadioWhenAsked) {
    start([](station_manager *sm) { station_manager_setting_set(sm, "rig_kind", "dummy"); });
    std::string c;
    // The radio's mode is read some time after the start, so the answer is polled up to 200 times
    // with 50 ms between tries, about 10 seconds plus the requests. Running out of tries is no
    // failure in itself; the check after the loop judges the last answer.
    for (int i = 0; i < 200; i++) {
        c = cmd("\"command\":\"get_fzevra_config\"");
        if (has(c, "\"auto_basis\":\"mode\"")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The dummy radio's bands are not FM ones: by default the choice stays the operator's.
    EXPECT_TRUE(has(c, "\"from_rig\":false,\"rig_mode_available\":true,\"auto_basis\":\"mode\"")) << c;
    EXPECT_TRUE(has(cmd("\"command\":\"set_fzevra_config\",\"from_rig\":true"),
                    "\"from_rig\":true,\"rig_mode_available\":true,\"auto_basis\":\"mode\""))
        << z.output();
    // The log still says enabled=false: following this radio does not switch the FM profile on,
    // because its mode is not an FM one.
    EXPECT_TRUE(wait_output("cmd_set_fzevra_config enabled=false from_rig=true")) << z.output();
}

TEST_F(CmdConfig, CallsignAndGridReachTheLoopAndTheClients) {
    start_watched();
    EXPECT_EQ(cmd("\"command\":\"set_callsign\",\"callsign\":\"ab1cd\""),
              "{\"type\":\"callsign_updated\",\"callsign\":\"AB1CD\"}");
    // Two log lines are awaited for one command. The first tells that the setting was taken, the
    // second that the running loop uses the new identity. The second carries callsign and grid
    // together, although only one of them changed.
    EXPECT_TRUE(wait_output("config_callsign_set cs=AB1CD")) << z.output();
    EXPECT_TRUE(wait_output("operator_id_synced callsign=AB1CD grid=AA00aa")) << z.output();
    expect_rollup({"\"callsign\":\"AB1CD\""});
    EXPECT_EQ(cmd("\"command\":\"set_grid\",\"grid\":\"em10AA\""), "{\"type\":\"grid_updated\",\"grid\":\"EM10aa\"}");
    EXPECT_TRUE(wait_output("config_grid_set grid=EM10aa source=operator")) << z.output();
    // The callsign is expected again along with the new grid, which shows that a roll-up carries
    // the whole configuration and that the second change did not undo the first.
    expect_rollup({"\"callsign\":\"AB1CD\",\"grid\":\"EM10aa\""});
    // An 8-character locator is kept whole, in the record and in the loop.
    EXPECT_EQ(cmd("\"command\":\"set_grid\",\"grid\":\"em10aa55\""), "{\"type\":\"grid_updated\",\"grid\":\"EM10aa55\"}");
    EXPECT_TRUE(wait_output("operator_id_synced callsign=AB1CD grid=EM10aa55")) << z.output();
    EXPECT_TRUE(has(cmd("\"command\":\"get_config\""), "\"callsign\":\"AB1CD\",\"grid\":\"EM10aa55\""));

    // The refusals are compared word for word, because these are the sentences the operator gets
    // to read.
    const std::string bad_cs = "That is not a valid callsign. Use 3 to 9 letters and digits, with at least one of each.";
    const std::string bad_grid = "That is not a valid grid square. Use 2, 4, 6 or 8 characters, for example EM10aa.";
    // An empty value and an absent one are refused differently: the first by a message naming the
    // parameter, the second with the code missing_required. ABCDEF fails for having no digit and
    // 12345 for having no letter. EM1 and EM10aa5 have an odd length, and ZZ10aa has a good length
    // but letters beyond R, the last one a grid field may use.
    run_cases(op, {
                      {"\"command\":\"set_callsign\",\"callsign\":\"\"", {"Missing required parameter: callsign"}},
                      {"\"command\":\"set_callsign\",\"callsign\":\"ABCDEF\"", {bad_cs}},
                      {"\"command\":\"set_callsign\",\"callsign\":\"12345\"", {bad_cs}},
                      {"\"command\":\"set_callsign\",\"callsign\":\"K1/\\\"x\"", {bad_cs}},
                      {"\"command\":\"set_callsign\"", {"\"code\":\"missing_required\""}},
                      {"\"command\":\"set_grid\",\"grid\":\"\"", {"Missing required parameter: grid"}},
                      {"\"command\":\"set_grid\",\"grid\":\"EM1\"", {bad_grid}},
                      {"\"command\":\"set_grid\",\"grid\":\"ZZ10aa\"", {bad_grid}},
                      {"\"command\":\"set_grid\",\"grid\":\"EM10aa5\"", {bad_grid}},
                  });
    // After nine refusals the last good values must still be in force. The reads after the stop
    // check the same for the database.
    EXPECT_TRUE(has(cmd("\"command\":\"get_config\""), "\"callsign\":\"AB1CD\",\"grid\":\"EM10aa55\""));
    EXPECT_EQ(z.stop(), 0);
    EXPECT_EQ(stored_setting("callsign"), "AB1CD");
    EXPECT_EQ(stored_setting("grid"), "EM10aa55");
}

TEST_F(CmdConfig, SettingsArePublishedAndSurviveARestartButTheInhibitDoesNot) {
    start_watched();
    // The policy sent as the token relay_off comes back as the number 1 with its name. The two
    // refused requests after it must leave that value alone, since it is checked again after the
    // restart.
    run_cases(op, {
                      {"\"command\":\"set_relay_policy\",\"policy\":\"relay_off\"",
                       {"{\"type\":\"relay_policy_updated\",\"relay_policy\":1,\"relay_policy_name\":\"relay_off\","
                        "\"description\":\"Transmit our own traffic, but never carry anyone else's"}},
                      // The dispatcher checks the token list first.
                      {"\"command\":\"set_relay_policy\",\"policy\":\"everything\"", {"\"type\":\"error\"", "\"code\":"}},
                      {"\"command\":\"set_relay_policy\"", {"\"code\":\"missing_required\""}},
                  });
    EXPECT_TRUE(wait_output("config_relay_policy_set policy=1 name=relay_off")) << z.output();
    expect_rollup({"\"relay_policy\":1,\"relay_policy_name\":\"relay_off\""});

    // Only 4 and 6 are valid, so 5 is refused although it lies between them. The refused request
    // comes first, and the roll-up awaited below is the one for 4.
    run_cases(op, {
                      {"\"command\":\"set_presence_grid_chars\",\"chars\":5",
                       {"Send either the 6-character grid (about 5 by 9 km) or the 4-character grid (about 111 by "
                        "222 km)."}},
                      {"\"command\":\"set_presence_grid_chars\",\"chars\":4",
                       {"{\"type\":\"presence_grid_chars_set\",\"chars\":4}"}},
                  });
    EXPECT_TRUE(wait_output("config_presence_grid_chars_set src=command chars=4")) << z.output();
    expect_rollup({"\"presence_grid_chars\":4"});

    EXPECT_EQ(cmd("\"command\":\"set_operator_presence\",\"present\":false"),
              "{\"type\":\"operator_presence_updated\",\"present\":false}");
    expect_rollup({"\"operator_present\":false"});

    // A fresh station starts inhibited, so lifting the inhibit is a real change and the roll-up
    // with false cannot be a leftover from the start.
    EXPECT_EQ(cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":false"),
              "{\"type\":\"tx_inhibit_updated\",\"tx_inhibited\":false,\"hard\":false}");
    EXPECT_TRUE(wait_output("emergency_decision row=EMR-17 command=set_tx_inhibit outcome=admitted reason=set"))
        << z.output();
    expect_rollup({"\"tx_inhibited\":false"});
    EXPECT_EQ(cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":true,\"hard\":true"),
              "{\"type\":\"tx_inhibit_updated\",\"tx_inhibited\":true,\"hard\":true}");
    expect_rollup({"\"tx_inhibited\":true"});
    // One plain request with inhibit false also lifts a hard inhibit, and the answer shows hard
    // back at false. This step also prepares the restart: the daemon must stop with the inhibit
    // off, or finding it on afterwards would prove nothing.
    EXPECT_EQ(cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":false"),
              "{\"type\":\"tx_inhibit_updated\",\"tx_inhibited\":false,\"hard\":false}");
    // The value must be a JSON boolean. The text yes is refused with a code and not read as true.
    EXPECT_TRUE(has(cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":\"yes\""), "\"code\":"));
    EXPECT_EQ(z.stop(), 0);

    // Runs on the database the first daemon left behind, without seeding anything. The watcher
    // belonged to the stopped daemon and is not used from here on.
    start();
    const std::string c = cmd("\"command\":\"get_config\"");
    EXPECT_TRUE(has(c, "\"relay_policy\":1,\"relay_policy_name\":\"relay_off\"")) << c;
    EXPECT_TRUE(has(c, "\"operator_present\":false,")) << c;
    // The last value before the stop was false, so true can only come from the new start. The
    // other three settings keep what was set.
    EXPECT_TRUE(has(c, "\"tx_inhibited\":true,")) << c;
    EXPECT_TRUE(has(c, "\"presence_grid_chars\":4,")) << c;
}

TEST_F(CmdConfig, FzevraAndKeyingSettingsAreCheckedStoredAndPublished) {
    start_watched();
    const std::string no_field =
        "set_fzevra_config: no known field present (enabled | from_rig | ofdm_capable | repeater | repeater_lead_ms; "
        "vox moved to set_keying_config)";
    // The order counts, as each case works on the state left by the one before. A lead time of
    // 5000 is accepted but cut to 2000, while -5 is treated as if the field were not there, so
    // that request ends with the same answer as an empty one. The last case sends only from_rig
    // false and must still find enabled true from the case before.
    run_cases(op, {
                      {"\"command\":\"set_fzevra_config\",\"repeater_lead_ms\":5000",
                       {"{\"type\":\"fzevra_config_set\",\"enabled\":false,\"from_rig\":false,\"rig_mode_available\":"
                        "false,\"auto_basis\":\"\",\"ofdm_capable\":false,\"repeater\":false,\"repeater_lead_ms\":2000}"}},
                      {"\"command\":\"set_fzevra_config\",\"repeater_lead_ms\":-5", {no_field}},
                      {"\"command\":\"set_fzevra_config\"", {no_field}},
                      {"\"command\":\"set_fzevra_config\",\"enabled\":true,\"repeater\":true,\"ofdm_capable\":true",
                       {"\"enabled\":true,\"from_rig\":false", "\"ofdm_capable\":true,\"repeater\":true"}},
                      // Leaving the rig's choice keeps the profile now active as the hand choice.
                      {"\"command\":\"set_fzevra_config\",\"from_rig\":false", {"\"enabled\":true,\"from_rig\":false"}},
                  });
    // This line stems from the first case, when the repeater was still off, and shows the lead
    // time after the cut.
    EXPECT_TRUE(wait_output("fm_channel repeater=false repeater_lead_ms=2000 source=operator")) << z.output();
    EXPECT_TRUE(wait_output("fm_class ofdm_capable=true source=operator")) << z.output();
    EXPECT_TRUE(wait_output("cmd_set_fzevra_config enabled=true from_rig=false profile_fm=true")) << z.output();
    // No mark is needed: FM is off on a fresh station, so an event with enabled true can only come
    // from the change made above.
    EXPECT_TRUE(watcher->wait_event({"\"type\":\"event\",\"stream\":\"fzevra\",\"enabled\":true"}, test_wait_ms(20000)));
    EXPECT_TRUE(has(cmd("\"command\":\"get_fzevra_config\""), "{\"type\":\"fzevra_config\",\"enabled\":true,"));

    const std::string no_keying = "set_keying_config: no known field present (vox | vox_leader_ms | from_rig | keying_interface)";
    // The quotes inside the message appear here with a backslash, because the reply is compared as
    // raw JSON text, in which they are escaped.
    const std::string iface = "keying_interface is an interface file name (for example \\\"SignaLink USB\\\"), not a "
                              "path, or empty for none.";
    // Unlike the repeater lead time, a VOX lead time out of range is refused and not cut: 2001 and
    // -1 both fail. The first case also asks for vox true, and the later get_keying_config must
    // still answer false and 800, so it has to stay ahead of the valid change. Interface names
    // fail on a slash, on a backslash (the four in the source arrive as one) and at 64 characters.
    run_cases(op, {
                      // Nothing is written when one member is refused.
                      {"\"command\":\"set_keying_config\",\"vox\":true,\"vox_leader_ms\":2001",
                       {"The VOX lead time must be between 0 and 2000 ms."}},
                      {"\"command\":\"set_keying_config\",\"vox_leader_ms\":-1",
                       {"The VOX lead time must be between 0 and 2000 ms."}},
                      {"\"command\":\"set_keying_config\",\"keying_interface\":\"../etc/x\"", {iface}},
                      {"\"command\":\"set_keying_config\",\"keying_interface\":\"a\\\\b\"", {iface}},
                      {"\"command\":\"set_keying_config\",\"keying_interface\":\"" + std::string(64, 'k') + "\"", {iface}},
                      {"\"command\":\"set_keying_config\"", {no_keying}},
                      {"\"command\":\"get_keying_config\"", {"{\"type\":\"keying_config\",\"vox\":false,\"vox_leader_ms\":800,"}},
                      {"\"command\":\"set_keying_config\",\"vox\":true,\"vox_leader_ms\":600,\"keying_interface\":"
                       "\"SignaLink USB\"",
                       {"{\"type\":\"keying_config_set\",\"vox\":true,\"vox_leader_ms\":600,\"from_rig\":false,",
                        "\"keying_interface\":\"SignaLink USB\",\"audio_keyed\":false}"}},
                  });
    EXPECT_TRUE(wait_output("cmd_set_keying_config vox=true vox_leader_ms=600")) << z.output();
    EXPECT_TRUE(watcher->wait_event({"\"stream\":\"keying\",\"vox\":true,\"vox_leader_ms\":600"}, test_wait_ms(20000)));
    EXPECT_EQ(z.stop(), 0);
    // The stored lead time is the cut value 2000, not the 5000 that was sent. Switches are stored
    // as the texts 1 and 0.
    EXPECT_EQ(stored_setting("fm_repeater_lead_ms"), "2000");
    EXPECT_EQ(stored_setting("fzevra_enabled"), "1");
    EXPECT_EQ(stored_setting("fzevra_from_rig"), "0");
    EXPECT_EQ(stored_setting("vox_leader_ms"), "600");
    EXPECT_EQ(stored_setting("keying_interface"), "SignaLink USB");
}

TEST_F(CmdConfig, TheOwnRowTakesPositionStatusAndTelemetry) {
    start_watched();
    // The refused values sit at or just past the limits: course 360 where 359 is the last, speed
    // 256 after 255, temperature 128 after 127. Only the first position is valid, so it is the one
    // that must be in the database at the end.
    run_cases(op, {
                      {"\"command\":\"set_position\",\"lat\":45.5,\"lon\":-122.25,\"alt_m\":30",
                       {"{\"type\":\"position_updated\",\"lat\":45.500000,\"lon\":-122.250000,\"alt_m\":30}"}},
                      {"\"command\":\"set_position\",\"lat\":91,\"lon\":0",
                       {"Latitude must be between -90 and 90 and longitude between -180 and 180."}},
                      {"\"command\":\"set_position\",\"lat\":0,\"lon\":-180.5",
                       {"Latitude must be between -90 and 90 and longitude between -180 and 180."}},
                      {"\"command\":\"set_position\",\"lat\":1,\"lon\":1,\"alt_m\":40000",
                       {"set_position: alt_m must be -32768..32767 m, course_deg 0..359 and speed_kph 0..255."}},
                      {"\"command\":\"set_position\",\"lat\":1,\"lon\":1,\"course_deg\":360",
                       {"set_position: alt_m must be"}},
                      {"\"command\":\"set_position\",\"lat\":1,\"lon\":1,\"speed_kph\":256", {"set_position: alt_m must be"}},
                      {"\"command\":\"set_position\",\"lat\":1", {"\"code\":\"missing_required\""}},
                      {"\"command\":\"set_telemetry\",\"battery_pct\":15",
                       {"{\"type\":\"telemetry_updated\",\"message\":\"Local telemetry recorded\"}"}},
                      {"\"command\":\"set_telemetry\",\"temperature_c\":128",
                       {"set_telemetry: temperature_c must be -128..127"}},
                      {"\"command\":\"set_telemetry\"",
                       {"set_telemetry: provide at least one of battery_pct / temperature_c / signal_bars"}},
                      {"\"command\":\"set_status\",\"status\":\"monitoring 40m\"",
                       {"{\"type\":\"status_updated\",\"status\":\"monitoring 40m\"}"}},
                  });
    EXPECT_TRUE(wait_output("config_position_set lat=45.500000 lon=-122.250000 alt_m=30")) << z.output();
    // Only the battery was sent. The log prints 0 for the missing temperature and 255 for the
    // missing signal bars, so those two numbers here are not readings.
    EXPECT_TRUE(wait_output("config_telemetry_set battery_pct=15 temperature_c=0 signal_bars=255")) << z.output();
    EXPECT_TRUE(watcher->wait_event({"\"stream\":\"stations\"", "\"callsign\":\"N0AAA\""}, test_wait_ms(20000)))
        << watcher->all_seen();
    // A status of 63 bytes is kept whole; one byte more is refused and the status stays as it was.
    const std::string full_status = std::string(61, 'a') + "\xc3\xa9";
    EXPECT_EQ(cmd("\"command\":\"set_status\",\"status\":\"" + full_status + "\""),
              "{\"type\":\"status_updated\",\"status\":\"" + full_status + "\"}");
    EXPECT_EQ(cmd("\"command\":\"set_status\",\"status\":\"" + full_status + "b\""),
              "{\"type\":\"error\",\"error\":\"The status is longer than the station keeps (63 bytes); the "
              "status is "
              "unchanged.\",\"code\":\"too_long\"}");
    // A battery of 150 keeps the stored value; only the signal bars change.
    EXPECT_TRUE(has(cmd("\"command\":\"set_telemetry\",\"battery_pct\":150,\"signal_bars\":3"), "telemetry_updated"));
    EXPECT_EQ(z.stop(), 0);
    // The row is read straight from the database, after the daemon has stopped and can no longer
    // change it.
    station_manager *sm = station_manager_create(db.c_str(), 0);
    ASSERT_NE(sm, nullptr);
    // The record is reached through a pointer obtained from the manager, so all reads come before
    // station_manager_destroy.
    const station_record *own = station_manager_get(sm, "N0AAA");
    ASSERT_NE(own, nullptr);
    EXPECT_NEAR(own->pos.lat, 45.5, 1e-6);
    EXPECT_EQ(own->pos.alt_m, 30);
    EXPECT_EQ(own->pos.pos_source, 2);
    // Still the 15 from the first telemetry request: the later 150 was ignored, while the signal
    // bars sent with it were stored. At 15 percent the row is also flagged as low on battery.
    EXPECT_EQ(own->batt_pct, 15);
    EXPECT_EQ(own->signal_bars, 3);
    EXPECT_TRUE(own->low_battery);
    // The 63-byte text has replaced the earlier status, and the refused longer one has left no
    // trace, not even a shortened copy.
    EXPECT_STREQ(own->status, (std::string(61, 'a') + "\xc3\xa9").c_str());
    station_manager_destroy(sm);
}

TEST_F(CmdConfig, WithoutACallsignTheOwnRowWaits) {
    // The callsign N0CALL counts as having none, so a start with it puts the station in the state
    // of one not yet set up.
    start(nullptr, {"--callsign", "N0CALL"});
    // All three requests have valid values, so the missing callsign is the only ground for
    // refusal, and each must give the same sentence.
    for (const char *request : {"\"command\":\"set_position\",\"lat\":1,\"lon\":2",
                                "\"command\":\"set_status\",\"status\":\"x\"",
                                "\"command\":\"set_telemetry\",\"battery_pct\":50"})
        EXPECT_TRUE(has(cmd(request), "\"error\":\"Set your callsign first (Settings).\"")) << request;
    // Setting the callsign lifts the notice that none is set.
    EXPECT_TRUE(has(cmd("\"command\":\"set_callsign\",\"callsign\":\"K1ABC\""), "\"callsign\":\"K1ABC\""));
    // The position refused a moment ago is now accepted, without a restart in between.
    EXPECT_TRUE(has(cmd("\"command\":\"set_position\",\"lat\":1,\"lon\":2"), "position_updated"));
}

TEST_F(CmdConfig, EveryCommandKeepsItsRole) {
    start();
    // Readers carry 1 and setters 2, with one exception: set_tx_inhibit is a setter with 1. Many
    // of the values sent, such as the callsign, the grid, the policy and the inhibit, repeat a
    // fresh station's defaults, so a request that gets through changes little for those after it.
    check_roles({
        {"\"command\":\"set_callsign\",\"callsign\":\"N0AAA\"", 2},
        {"\"command\":\"set_grid\",\"grid\":\"AA00aa\"", 2},
        {"\"command\":\"get_config\"", 1},
        {"\"command\":\"set_relay_policy\",\"policy\":\"allow_bulk\"", 2},
        {"\"command\":\"set_tx_inhibit\",\"inhibit\":true", 1},
        {"\"command\":\"get_relay_policy\"", 1},
        {"\"command\":\"set_fzevra_config\",\"ofdm_capable\":false", 2},
        {"\"command\":\"get_fzevra_config\"", 1},
        {"\"command\":\"set_keying_config\",\"from_rig\":false", 2},
        {"\"command\":\"get_keying_config\"", 1},
        {"\"command\":\"set_presence_grid_chars\",\"chars\":6", 2},
        {"\"command\":\"set_operator_presence\",\"present\":true", 2},
        {"\"command\":\"set_position\",\"lat\":1,\"lon\":2", 2},
        {"\"command\":\"set_telemetry\",\"signal_bars\":2", 2},
        {"\"command\":\"set_status\",\"status\":\"x\"", 2},
    });
}

}  // namespace
