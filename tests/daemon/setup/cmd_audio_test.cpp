// The audio commands over UDP against a real zevrad on a temporary data folder: the checks of each
// command on the null device, the levels stored per device and radio and kept over a restart, the
// audio_levels stream, the capture channel choice, and a swap to the test PCMs of an ALSA
// configuration (file PCMs) that reopens the audio thread and is kept over a restart.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/daemon/core/command_station.h"

namespace {

// Gives each test a daemon with its own settings: environment variables and stored settings are
// prepared first, start() launches the daemon, and audio_started() holds the test until the audio
// thread is up. Requests then go out through cmd() or op, and their effects are checked in the
// JSON answer, the event streams, the daemon's log and the settings database. The database is read
// after z.stop(), once the daemon has ended. Tests that need a sound card call alsa_test_pcms()
// before start(), since the daemon learns of that configuration from its environment.
class CmdAudio : public CommandStation {
protected:
    // The variables belong to the test process, which outlives a single test, so one left set
    // would reach the daemon of the next test. Clearing a variable that was never set does
    // nothing.
    void TearDown() override {
        unsetenv("ZEVRA_ALSA_CONF");
        unsetenv("ZEVRA_PHONE_VOLUME_FILE");
    }
    // Test PCMs: a playback file and a silent capture, named in a configuration the daemon reads.
    void alsa_test_pcms() {
        // The playback PCM writes what it is given to out.raw and passes it to ALSA's null device,
        // and the capture PCM is a null device, so neither needs hardware. Tests select them by
        // the names zevra_out and zevra_in.
        const std::string conf = tmp.path + "/test.conf", out = tmp.path + "/out.raw";
        ASSERT_TRUE(test_write_file(conf, "pcm.zevra_out { type file slave.pcm \"null\" file \"" + out +
                                              "\" format \"raw\" }\npcm.zevra_in { type null }\n"));
        // Has to happen before start(): a running process does not see later changes to its
        // parent's environment.
        setenv("ZEVRA_ALSA_CONF", conf.c_str(), 1);
    }
    // Shared body of the two LevelsKept tests; radio decides whether a rig file is stored before
    // the daemon starts.
    void levels_kept(bool radio);
    // The second start passes no setup callback, so whatever the new daemon loads was stored
    // during the first run. The exit status is checked so that a crash at shutdown does not pass
    // for a restart.
    void restart() {
        EXPECT_EQ(z.stop(), 0);
        start();
        audio_started();
    }
    // Commands are answered from the start; the audio thread comes a moment later.
    void audio_started() { ASSERT_TRUE(wait_output("Audio device watch started")) << z.output(); }
};

const std::string kSwapRefused = "\"type\":\"error\"";

}  // namespace

// One daemon takes the whole table, so rows can affect what follows. The checks after the table
// rely on the capture channel accepted in it and on the refused requests having changed nothing.
TEST_F(CmdAudio, EachCommandOnTheNullDevice) {
    start();
    // Needed before the table because later answers describe the open device, such as audio_open
    // being true.
    audio_started();
    // Each row pairs a request with the parts expected in its answer. "LEFT" is refused and "left"
    // accepted, so channel names are matched by case. On the null device the accepted choice is
    // only recorded: reopened is false and the effective channel stays mix, in line with
    // capture_channel_supported being false.
    run_cases(op, {
        {"\"command\":\"get_audio_backends\"",
         {"{\"type\":\"audio_backends\",\"backends\":[\"null\",\"alsa\"]", "\"current\":\"null\"",
          "\"capture_channel\":\"auto\"", "\"capture_channel_supported\":false",
          "\"capture_channel_effective\":\"mix\"", "\"capture_channel_source\":\"default\""}},
        {"\"command\":\"get_audio_health\"", {"{\"type\":\"audio_health\",\"watching\":false,\"count\":0,\"verdicts\":[]}"}},
        {"\"command\":\"get_audio_devices\",\"backend\":\"auto\"", {"\"error\":\"get_audio_devices: unknown backend\""}},
        {"\"command\":\"get_audio_devices\",\"backend\":\"pipewire\"", {"get_audio_devices: unknown backend"}},
        {"\"command\":\"get_audio_devices\"", {"{\"type\":\"audio_devices\",\"backend\":\"null\"", "\"devices\":["}},
        // Every refusal carries a code; the names offered are the ones this daemon takes.
        {"\"command\":\"set_audio_backend\",\"backend\":\"\"",
         {"{\"type\":\"error\",\"error\":\"set_audio_backend: 'backend' required (null|alsa|auto)\",\"code\":"
          "\"missing_required\"}"}},
        {"\"command\":\"set_audio_backend\",\"backend\":\"pipewire\"",
         {"\"error\":\"set_audio_backend: unknown backend name\",\"code\":\"bad_enum_value\""}},
        {"\"command\":\"set_audio_backend\",\"backend\":\"wasapi\"",
         {"set_audio_backend: unknown backend name", "\"code\":\"bad_enum_value\""}},
        {"\"command\":\"set_audio_backend\",\"backend\":\"alsa\",\"loopback_addr\":\"127.0.0.1:9\"",
         {"set_audio_backend: 'loopback_addr' is only meaningful for backend=null", "\"code\":\"bad_param\""}},
        {"\"command\":\"set_audio_backend\",\"backend\":\"null\",\"capture_device\":\"hw:1\"",
         {"set_audio_backend: capture_device/playback_device are not used by backend=null", "\"code\":\"bad_param\""}},
        {"\"command\":\"set_audio_backend\",\"backend\":\"alsa\",\"playback_device\":\"ALSA Default\"",
         {"set_audio_backend: playback_device 'ALSA Default' not found for backend alsa", "\"code\":\"not_found\""}},
        {"\"command\":\"set_audio_capture_channel\",\"channel\":\"LEFT\"", {"\"code\":\"bad_enum_value\""}},
        {"\"command\":\"set_audio_capture_channel\",\"channel\":\"left\"",
         {"{\"type\":\"audio_capture_channel_set\",\"state\":\"in_force\",\"reopened\":false",
          "\"capture_channel\":\"left\"", "\"capture_channel_effective\":\"mix\"", "\"capture_channel_source\":\"default\""}},
        {"\"command\":\"set_audio_levels\"",
         {"set_audio_levels: give tx_level_db and/or rx_gain_db (numbers, dB)", "\"code\":\"missing_required\""}},
        {"\"command\":\"get_audio_hw_levels\"",
         {"{\"type\":\"audio_hw_levels\",\"hw_backend\":\"null\"",
          "\"hw_pb_reason\":\"The null audio backend has no sound card, so there are no card levels.\"",
          "\"hw_cap_controls\":[]"}},
        {"\"command\":\"set_audio_hw_level\",\"side\":\"capture\",\"id\":\"capture:Mic,0\"",
         {"set_audio_hw_level: give raw (the card's own steps), db, and/or on"}},
        {"\"command\":\"set_audio_hw_level\",\"side\":\"capture\",\"id\":\"capture:Mic,0\",\"raw\":3",
         {"\"code\":\"hw_level_refused\"", "the null audio backend has no sound card levels"}},
        {"\"command\":\"save_audio_hw_default\"",
         {"\"code\":\"hw_default_refused\"", "Nothing was saved: Zevra saves levels only for a USB sound card"}},
        {"\"command\":\"clear_audio_hw_default\"",
         {"\"error\":\"Nothing to take out: the open sound devices are not USB cards Zevra can recognize by their USB "
          "id.\",\"code\":\"hw_default_refused\""}},
        // A station starts with transmitting inhibited: the tune is refused with the loop's reason.
        {"\"command\":\"tune\",\"seconds\":10", {"\"error\":\"Tune refused: ", "\"code\":\"tune_refused\""}},
        {"\"command\":\"tune_stop\"", {"{\"type\":\"tune_stop\",\"message\":\"Tune stop taken\"}"}},
    });
    // Read after the table on purpose: the levels are still at 0.00 with source none because the
    // one set_audio_levels row gave no value, and the tune is off because the tune row was
    // refused.
    const std::string levels = cmd("\"command\":\"get_audio_levels\"");
    for (const char *part : {"{\"type\":\"audio_levels\",\"level_backend\":\"null\"", "\"audio_open\":true",
                             "\"tx_level_db\":0.00", "\"tx_level_from\":\"none\"", "\"tx_level_min_db\":-60.00",
                             "\"rx_gain_max_db\":20.00", "\"tune_state\":\"off\"", "\"tune_max_secs\":30",
                             "\"phone_volume_pct\":-1", "\"audio_iso_active\":false"})
        EXPECT_NE(levels.find(part), std::string::npos) << part << "\n" << levels;
    EXPECT_TRUE(wait_output("audio_capture_channel_chosen channel=left")) << z.output();
    EXPECT_TRUE(wait_output("audio_expect rig_ini=\"\" known=false")) << z.output();
    op.subscribe("audio_devices");
    // This wait also serves as the clock for the absence check below. A device cycle is 15 x 200
    // ms = 3 s, time enough for about 15 level events if that stream were sent without a
    // subscriber.
    EXPECT_TRUE(op.wait_event({"{\"type\":\"event\",\"stream\":\"audio_devices\",\"backend\":\"null\",\"count\":"},
                              test_wait_ms(20000)))
        << op.all_seen();
    // A device cycle (fifteen 200 ms steps) has passed: no client subscribes to the levels, none came.
    EXPECT_EQ(op.all_seen().find("\"stream\":\"audio_levels\""), std::string::npos) << op.all_seen();
    // The daemon is stopped before the settings are read, so they are what a next start would
    // find.
    EXPECT_EQ(z.stop(), 0);
    EXPECT_EQ(stored_setting("audio_capture_channel"), "left");
    EXPECT_EQ(stored_setting("audio_backend"), "null") << "a refused swap stores nothing";
}

// With a radio and transmitting allowed the tune is taken (its length clamped), a second press
// says one is in progress, the levels carry its state, and tune_stop ends it.
TEST_F(CmdAudio, TuneIsTakenReportedAndStopped) {
    // Both parts are needed for a tune to be taken: the callback stores the test rig before the
    // daemon starts, and the option lifts the inhibit that makes the same command fail in the null
    // device test.
    start([](station_manager *sm) { station_manager_setting_set(sm, "rig_kind", "dummy"); }, {"--transmit-at-start"});
    audio_started();
    ASSERT_TRUE(wait_output("tune_block why=none")) << z.output();  // the radio running, nothing in the way
    // Asks for more than the maximum: 45 is cut to 30, the value the levels report as
    // tune_max_secs, and the answer already shows the clamped length.
    const std::string taken = cmd("\"command\":\"tune\",\"seconds\":45");
    EXPECT_EQ(taken, "{\"type\":\"tune\",\"tune_secs\":30,\"hold_outbox\":false,\"message\":\"Tune taken: the "
                     "station identifies, then keys a steady tone as soon as the air is clear\"}")
        << z.output();
    std::string levels;
    // The answer comes when the tune is taken, before the reported state need have changed, so the
    // state is polled: up to 200 tries with 20 ms between them, at least 4 s. The last answer
    // stays in levels, so the check after the loop fails with that text if the state never left
    // off.
    for (int i = 0; i < 200; i++) {
        levels = cmd("\"command\":\"get_audio_levels\"");
        if (levels.find("\"tune_state\":\"off\"") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(levels.find("\"tune_state\":\"off\""), std::string::npos) << levels;
    EXPECT_NE(levels.find("\"tune_secs\":30"), std::string::npos) << levels;
    // The second press gives no length, yet the answer says 30 and not the default 20: it
    // describes the tune already running and starts nothing new.
    EXPECT_NE(cmd("\"command\":\"tune\"").find("\"tune_secs\":30,\"hold_outbox\":false,\"message\":\"A tune is already in progress\"}"),
              std::string::npos);
    // This only acknowledges the request; the loop below waits for the tune to be off.
    EXPECT_EQ(cmd("\"command\":\"tune_stop\""), "{\"type\":\"tune_stop\",\"message\":\"Tune stop taken\"}");
    for (int i = 0; i < 200; i++) {
        levels = cmd("\"command\":\"get_audio_levels\"");
        if (levels.find("\"tune_state\":\"off\"") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(levels.find("\"tune_state\":\"off\""), std::string::npos) << levels;
    // Once a tune has ended, a reason must be recorded. The test does not pin which one, only that
    // it is no longer none.
    EXPECT_EQ(levels.find("\"tune_end\":\"none\""), std::string::npos) << levels;
}

// The tune's length when none is given is the one its parameter help gives.
TEST_F(CmdAudio, TuneLengthByDefaultIsTheOneItsHelpGives) {
    // Same preparation as the tune test above, since the second half of this test needs a tune
    // that is accepted.
    start([](station_manager *sm) { station_manager_setting_set(sm, "rig_kind", "dummy"); }, {"--transmit-at-start"});
    audio_started();
    const std::string commands = cmd("\"command\":\"get_commands\"");
    // The description is searched in steps: the tune entry first, then its seconds parameter from
    // that offset, so a parameter of the same name in an earlier command is not picked up. The
    // asserts matter because substr throws when it is given npos as its start.
    const size_t tune = commands.find("{\"name\":\"tune\",");
    ASSERT_NE(tune, std::string::npos) << commands;
    const std::string seconds = "{\"name\":\"seconds\",\"type\":\"int\",";
    const size_t param = commands.find(seconds, tune);
    ASSERT_NE(param, std::string::npos) << commands.substr(tune, 2000);
    // The first closing brace after the parameter ends the slice, which keeps a default belonging
    // to a later parameter out of it. This holds while the parameter's description contains no
    // brace of its own.
    const size_t end = commands.find('}', param);
    EXPECT_NE(commands.substr(param, end - param).find("\"default\":\"20\""), std::string::npos)
        << commands.substr(param, end - param);
    ASSERT_TRUE(wait_output("tune_block why=none")) << z.output();
    const std::string taken = cmd("\"command\":\"tune\"");
    EXPECT_NE(taken.find("{\"type\":\"tune\",\"tune_secs\":20,"), std::string::npos) << taken;
    // The log line confirms that 20 s is also the length the tune was armed with, not just the
    // number in the answer.
    ASSERT_TRUE(wait_output("tune_armed secs=20")) << z.output();
    EXPECT_EQ(cmd("\"command\":\"tune_stop\""), "{\"type\":\"tune_stop\",\"message\":\"Tune stop taken\"}");
}

// The number beside each command is the role it needs: here reading takes role 1 and changing
// takes role 2. The set_audio_hw_level row cannot succeed on the null device, so what counts is
// whether the role is refused, not whether the command does its work.
TEST_F(CmdAudio, Roles) {
    start();
    check_roles({{"\"command\":\"get_audio_levels\"", 1},
                 {"\"command\":\"get_audio_backends\"", 1},
                 {"\"command\":\"get_audio_hw_levels\"", 1},
                 {"\"command\":\"set_audio_levels\",\"rx_gain_db\":1", 2},
                 {"\"command\":\"set_audio_backend\",\"backend\":\"null\"", 2},
                 {"\"command\":\"set_audio_capture_channel\",\"channel\":\"mix\"", 2},
                 {"\"command\":\"set_audio_hw_level\",\"side\":\"playback\",\"id\":\"x\",\"on\":true", 2}});
}

// Levels are clamped, stored per device and, with a radio chosen, per radio; the stream carries
// them at once and then every 200 ms; a restart loads them again.
void CmdAudio::levels_kept(bool radio) {
    // Expected source and radio name. The rig file is stored below with a folder, /x/MyRig.ini,
    // but the levels and their setting keys carry only MyRig.ini.
    const std::string from = radio ? "radio" : "device", tx_radio = radio ? "MyRig.ini" : "";
    // Runs before the daemon starts. Without a radio nothing is stored, so the levels can belong
    // only to the device.
    start([&](station_manager *sm) {
        if (!radio) return;
        ASSERT_TRUE(station_manager_setting_set(sm, "rig_kind", "omnirig"));
        ASSERT_TRUE(station_manager_setting_set(sm, "rig_ini", "/x/MyRig.ini"));
    });
    audio_started();
    op.subscribe("audio_levels");
    // Marks the place in the event list before the change, so that events already received with
    // the old levels cannot satisfy the wait below.
    const size_t before = op.seen.size();
    // Both values lie outside their limits: -75 is raised to the minimum of -60 and 25 is lowered
    // to the maximum of 20. The clamped numbers are what the answer, the stream and the database
    // must all show.
    const std::string set = cmd("\"command\":\"set_audio_levels\",\"tx_level_db\":-75,\"rx_gain_db\":25");
    for (const std::string &part : {std::string("{\"type\":\"audio_levels\""), std::string("\"tx_level_db\":-60.00"),
                                    std::string("\"rx_gain_db\":20.00"), "\"tx_level_from\":\"" + from + "\"",
                                    "\"tx_level_radio\":\"" + tx_radio + "\""})
        EXPECT_NE(set.find(part), std::string::npos) << part << "\n" << set;
    ASSERT_TRUE(op.wait_event_after(before, {"\"stream\":\"audio_levels\"", "\"tx_level_db\":-60.00"},
                                    test_wait_ms(20000), 3))
        << op.all_seen();
    EXPECT_TRUE(wait_output("audio_levels_set")) << z.output();
    restart();
    // Nothing has set a level since the restart, so these values can only have come from the
    // database. The source must also be the same as before, radio or device.
    const std::string loaded = cmd("\"command\":\"get_audio_levels\"");
    EXPECT_NE(loaded.find("\"tx_level_db\":-60.00"), std::string::npos) << loaded;
    EXPECT_NE(loaded.find("\"rx_gain_db\":20.00"), std::string::npos) << loaded;
    EXPECT_NE(loaded.find("\"tx_level_from\":\"" + from + "\""), std::string::npos) << loaded;
    EXPECT_TRUE(wait_output("audio_levels_loaded")) << z.output();
    EXPECT_EQ(z.stop(), 0);
    // The keys end in the backend and the device, here null/default. The device's own transmit
    // level is stored even when a radio is chosen, and the receive gain is expected under the
    // device key in both cases.
    EXPECT_EQ(stored_setting("audio_tx_level_db/null/default"), "-60.00");
    EXPECT_EQ(stored_setting("audio_rx_gain_db/null/default"), "20.00");
    // With a radio the transmit level has a second copy under the rig file's name, and a companion
    // entry records that it came from the slider. Without one, both lookups must find nothing.
    EXPECT_EQ(stored_setting("audio_tx_level_radio/MyRig.ini/null/default"), radio ? "-60.00" : "");
    EXPECT_EQ(stored_setting("audio_tx_level_radio_how/MyRig.ini/null/default"), radio ? "slider" : "");
}

TEST_F(CmdAudio, LevelsKeptForTheDevice) { levels_kept(false); }
TEST_F(CmdAudio, LevelsKeptForTheRadio) { levels_kept(true); }

// The held maxima cover the period up to a reset; the answer with the reset still shows them.
TEST_F(CmdAudio, ResetHoldAnswersBeforeItClears) {
    start();
    audio_started();
    // The reset travels with the read, so this answer must still carry the held peak. Only the
    // answer to the next request is expected to show the counters at 0.
    const std::string first = cmd("\"command\":\"get_audio_levels\",\"reset_hold\":true");
    EXPECT_NE(first.find("\"rx_hold_peak_dbfs\":"), std::string::npos) << first;
    const std::string next = cmd("\"command\":\"get_audio_levels\"");
    EXPECT_NE(next.find("\"rx_clips_held\":0"), std::string::npos) << next;
    EXPECT_NE(next.find("\"tx_over_held\":0"), std::string::npos) << next;
}

TEST_F(CmdAudio, PhoneVolumeInTheLevels) {
    const std::string file = tmp.path + "/volume.txt";
    // The first two numbers give the percentage: 7 of 15 is 46.7, reported as 47. Without this
    // file the levels show -1, as in the null device test.
    ASSERT_TRUE(test_write_file(file, "7 15 1 0\n"));
    // Set before start() so that the daemon inherits it; TearDown clears it again.
    setenv("ZEVRA_PHONE_VOLUME_FILE", file.c_str(), 1);
    start();
    audio_started();
    const std::string levels = cmd("\"command\":\"get_audio_levels\"");
    for (const char *part : {"\"phone_volume_pct\":47", "\"phone_volume_keep\":true",
                             "\"phone_volume_note\":\"The phone's media volume is at 47%; Zevra's transmit level assumes "
                             "full volume.\""})
        EXPECT_NE(levels.find(part), std::string::npos) << part << "\n" << levels;
}

// A swap to the test PCMs reopens the audio thread and stores the choice; a device that does not
// open leaves the previous one in use and nothing stored; a restart opens the stored choice.
TEST_F(CmdAudio, SwapToTheTestPcmsIsKept) {
    // Comes before start() so that the daemon can find the two PCM names when the swap asks for
    // them.
    alsa_test_pcms();
    start();
    audio_started();
    // Names no devices, while the test configuration defines only zevra_in and zevra_out. The open
    // fails, and the answer has to say which backend is still running.
    const std::string failed = cmd("\"command\":\"set_audio_backend\",\"backend\":\"alsa\"");
    EXPECT_NE(failed.find("\"code\":\"audio_open_failed\""), std::string::npos) << failed;
    EXPECT_NE(failed.find("Still using null."), std::string::npos) << failed;
    const std::string swapped =
        cmd("\"command\":\"set_audio_backend\",\"backend\":\"alsa\",\"capture_device\":\"zevra_in\",\"playback_device\":"
            "\"zevra_out\"");
    // The whole answer is compared, so an added or reordered field fails the test too.
    EXPECT_EQ(swapped,
              "{\"type\":\"audio_backend_set\",\"backend\":\"alsa\",\"capture_device\":\"zevra_in\",\"playback_device\":"
              "\"zevra_out\"}")
        << z.output();
    EXPECT_TRUE(wait_output("Audio backend swap complete: alsa (capture zevra_in, playback zevra_out)")) << z.output();
    const std::string backends = cmd("\"command\":\"get_audio_backends\"");
    EXPECT_NE(backends.find("\"current\":\"alsa\""), std::string::npos) << backends;
    // The same field is false on the null device: choosing a capture side has an effect only after
    // the swap.
    EXPECT_NE(backends.find("\"capture_channel_supported\":true"), std::string::npos) << backends;
    const std::string levels = cmd("\"command\":\"get_audio_levels\"");
    // Checks that the roles are not crossed: the playback device is the one transmitted to and the
    // capture device the one received from.
    EXPECT_NE(levels.find("\"level_backend\":\"alsa\",\"tx_device\":\"zevra_out\",\"rx_device\":\"zevra_in\""),
              std::string::npos)
        << levels;
    EXPECT_EQ(z.stop(), 0);
    // Backend and both device names have to be stored together for the next start to open the same
    // pair. The last two entries mark the pair as chosen by request and not picked automatically.
    EXPECT_EQ(stored_setting("audio_backend"), "alsa");
    EXPECT_EQ(stored_setting("audio_capture_device"), "zevra_in");
    EXPECT_EQ(stored_setting("audio_playback_device"), "zevra_out");
    EXPECT_EQ(stored_setting("audio_device_chosen"), "1");
    EXPECT_EQ(stored_setting("audio_device_auto"), "0");
    // CommandStation starts with --audio null, which would override the stored choice: start bare.
    port = test_free_udp_port();
    // Same folder and database as before but no audio option, so the backend has to come from the
    // stored settings. ZEVRA_ALSA_CONF is still set, and without it the stored PCM names would
    // mean nothing to the new process.
    ASSERT_TRUE(z.start(std::string(ZEVRA_BIN_DIR) + "/zevrad", tmp.path, port,
                        {"--db", db, "--password", STATION_PAIR_PASSWORD, "--callsign", "N0AAA"}));
    // The reason field tells this open apart from one made by a swap command.
    EXPECT_TRUE(wait_output("audio_device state=opened reason=start backend=alsa capture=zevra_in playback=zevra_out"))
        << z.output();
}

// On the sound card the side is applied: mix to a side reopens, one side to the other switches in
// place; the choice is stored and logged.
TEST_F(CmdAudio, CaptureChannelOnTheTestPcms) {
    alsa_test_pcms();
    start();
    audio_started();
    // The swap is a precondition: on the null device a new side is recorded but never applied, so
    // the table below would fail for the wrong reason.
    ASSERT_NE(cmd("\"command\":\"set_audio_backend\",\"backend\":\"alsa\",\"capture_device\":\"zevra_in\","
                  "\"playback_device\":\"zevra_out\"")
                  .find("audio_backend_set"),
              std::string::npos)
        << z.output();
    // The order counts, as each row starts from the side the one before left. Starting from mix,
    // the changes to right, to left and back to mix each expect a reopen, while asking for left a
    // second time finds it in force.
    run_cases(op, {
        {"\"command\":\"set_audio_capture_channel\",\"channel\":\"right\"",
         {"{\"type\":\"audio_capture_channel_set\",\"state\":\"applied\",\"reopened\":true",
          "\"capture_channel\":\"right\"", "\"capture_channel_effective\":\"right\"",
          "\"capture_channel_source\":\"operator\"", "\"capture_channel_asked\":\"right\""}},
        {"\"command\":\"set_audio_capture_channel\",\"channel\":\"left\"",
         {"\"state\":\"applied\",\"reopened\":true", "\"capture_channel_asked\":\"left\""}},
        {"\"command\":\"set_audio_capture_channel\",\"channel\":\"left\"", {"\"state\":\"in_force\""}},
        {"\"command\":\"set_audio_capture_channel\",\"channel\":\"mix\"",
         {"\"state\":\"applied\",\"reopened\":true", "\"capture_channel_asked\":\"mix\""}},
    });
    EXPECT_TRUE(wait_output("audio_capture_channel_chosen channel=mix")) << z.output();
    // The capture PCM goes away: the reopen for the new side fails, the choice stays saved and the
    // failure is logged with its retry.
    ASSERT_TRUE(test_write_file(tmp.path + "/test.conf", "pcm.zevra_out { type null }\n"));
    // The previous row left mix in use, so asking for right forces a reopen, and that reopen meets
    // a configuration without zevra_in.
    const std::string failed = cmd("\"command\":\"set_audio_capture_channel\",\"channel\":\"right\"");
    EXPECT_NE(failed.find("\"error\":\"set_audio_capture_channel: the choice is saved, but the sound device did not open "
                          "again with it: the sound device did not open: "),
              std::string::npos)
        << failed;
    EXPECT_NE(failed.find("\"code\":\"audio_open_failed\""), std::string::npos) << failed;
    EXPECT_TRUE(wait_output("audio_capture_channel_failed channel=right device=zevra_in retry_in_s=30")) << z.output();
    EXPECT_EQ(z.stop(), 0);
    // The choice outlives the failed open, so the stored side can differ from the one last
    // applied. The capture device also stays as it was, which leaves the retry something to open.
    EXPECT_EQ(stored_setting("audio_capture_channel"), "right");
    EXPECT_EQ(stored_setting("audio_capture_device"), "zevra_in") << "a failed reopen stores nothing new";
}

// A rig file in the station's own rig folder whose audio line names the card and the side: the
// expectation is logged when the radio is chosen and the capture channel reports the rig's side.
TEST_F(CmdAudio, RigFileExpectationAndItsChannel) {
    // The temporary folder is new for this test, so mkdir has to succeed; a folder that already
    // existed would be an error here. Folder and file must be in place before the daemon starts.
    ASSERT_EQ(mkdir((tmp.path + "/rigs").c_str(), 0755), 0);
    ASSERT_TRUE(test_write_file(
        tmp.path + "/rigs/Codec.ini",
        "[pmFreq]\nCommand=(FA00000000000;)\nValue=2|11|vfText|1|0\n;zevra: name=My Radio\n"
        ";zevra: interface=snd|audio|audio-in,audio-out|capture_channel=right|alsa=CODEC|Sound|"
        "manual|inferred\n"));
    // Only the bare file name is stored, so the daemon has to find the file in the rigs folder. No
    // rig kind is set: the audio expectation comes from the file alone.
    start([](station_manager *sm) { ASSERT_TRUE(station_manager_setting_set(sm, "rig_ini", "Codec.ini")); });
    audio_started();
    // Each value can be traced to the file: CODEC is its alsa field and My Radio its name line.
    // The audio line gives no USB ids, so vid and pid are logged as -1.
    EXPECT_TRUE(
        wait_output("audio_expect rig_ini=Codec.ini known=true vid=-1 pid=-1 alsa=CODEC source=\"My Radio\""))
        << z.output();
    // The rig's side is reported beside the channel in use and does not replace it: the file says
    // right, but on the null device the effective channel stays mix.
    const std::string backends = cmd("\"command\":\"get_audio_backends\"");
    for (const char *part :
         {"\"capture_channel_rig\":\"right\"", "\"capture_channel_rig_source\":\"My Radio\"",
          "\"capture_channel_effective\":\"mix\"", "\"capture_channel_card\":\"unknown\""})
        EXPECT_NE(backends.find(part), std::string::npos) << part << "\n" << backends;
}

// On the sound card a side change waits while the station transmits.
TEST_F(CmdAudio, CaptureChannelWaitsForTheTransmission) {
    alsa_test_pcms();
    // The test needs a station that may transmit as well as a sound card that supports sides,
    // hence the test rig and the start option on top of the PCMs.
    start([](station_manager *sm) { station_manager_setting_set(sm, "rig_kind", "dummy"); },
          {"--transmit-at-start"});
    audio_started();
    ASSERT_NE(cmd("\"command\":\"set_audio_backend\",\"backend\":\"alsa\",\"capture_device\":\"zevra_in\","
                  "\"playback_device\":\"zevra_out\"")
                  .find("audio_backend_set"),
              std::string::npos)
        << z.output();
    // Puts left in force before anything is sent, which gives the check at the end a known earlier
    // side to compare with.
    ASSERT_NE(
        cmd("\"command\":\"set_audio_capture_channel\",\"channel\":\"left\"").find("\"state\":\"applied\""),
        std::string::npos);
    op.subscribe("mac_state");
    // 900 letters keep the transmission on the air long enough for the next command to arrive
    // during it.
    const std::string text = station_letters(900, 62);
    ASSERT_NE(cmd("\"command\":\"send\",\"message\":\"" + text + "\"").find("queued"), std::string::npos);
    // An answer of queued does not mean that the station is transmitting yet. Without this wait
    // the side change could arrive before the transmission and be applied at once.
    ASSERT_TRUE(
        op.wait_event({"\"stream\":\"mac_state\"", "\"to\":\"TX_TRANSMISSION\""}, test_wait_ms(60000)))
        << op.all_seen() << z.output();
    const std::string waiting = cmd("\"command\":\"set_audio_capture_channel\",\"channel\":\"right\"");
    EXPECT_NE(
        waiting.find(
            "{\"type\":\"audio_capture_channel_set\",\"state\":\"waiting_transmission\",\"reopened\":false"),
        std::string::npos)
        << waiting;
    // The side asked of the device is still left although right was just requested: the new choice
    // is held back and the device is not touched while the line airs.
    EXPECT_NE(waiting.find("\"capture_channel_asked\":\"left\""), std::string::npos) << waiting;
}
