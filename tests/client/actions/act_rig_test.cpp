// Radio and rig set-up actions against the scripted daemon: the rig's faults told once on the
// change into them, the audio device list marked stale when the radio changes, the argument
// forms of set_rig, consent and tune, and the rig-file update notices asked once a session and
// every 300 s.
#include <gtest/gtest.h>

#include "client/actions/act_rig.h"
#include "client/models/audio_model.h"
#include "client/models/rig_model.h"
#include "tests/client/actions/action_fixture.h"

namespace {

using Rig = ActionTest;

// Adds 1 for each toast whose kind matches by content, whatever its text or level. The list is
// cleared only in SetUp, so within one test the result is a running total and not the count since
// the last step.
int errors_of(const char *kind) {
    int n = 0;
    for (const SeenToast &t : g_seen_toasts) n += t.kind == kind;
    return n;
}

// One client goes through all the rows in order, and each row builds on the state and toasts the
// earlier ones left. Adding, removing or moving a row therefore changes the totals expected in
// every row after it.
TEST_F(Rig, FaultsAreToldOnlyOnTheChangeIntoThem) {
    struct Step {
        const char *state;
        int lost, silent, swr;  // station errors so far
        bool stale;             // the audio device list is to be asked again
        // Rows that leave this out keep the clock where it is, so only the rows about the SWR
        // episode let time pass.
        int64_t step_ms = 0;    // the client clock moves this far first
    };
    // A fault missing from a state counts as cleared: the bare {} ends both faults. The device
    // list is expected to go stale when device_lost or cat_silent changes, and swr_high alone
    // leaves it as it was. For the SWR episode, step 9 is clear, step 10 is 29 s later and step 11
    // is high again with the total still 1. Step 12 starts a new clear spell, step 13 is 30 s into
    // it, and step 14 brings the total to 2.
    const Step steps[] = {
        // The first state after connecting already reports the device gone: nothing told.
        {.state = "{\"backend\":\"hamlib\",\"rig_kind\":\"hamlib\",\"rig_device\":\"/dev/ttyUSB0\",\"device_lost\":true}",
         .lost = 0, .silent = 0, .swr = 0, .stale = true},
        {.state = "{\"device_lost\":false}", .lost = 0, .silent = 0, .swr = 0, .stale = true},
        {.state = "{\"device_lost\":false}", .lost = 0, .silent = 0, .swr = 0, .stale = false},
        // Both faults at once: only the device.
        {.state = "{\"device_lost\":true,\"cat_silent\":true}", .lost = 1, .silent = 0, .swr = 0, .stale = true},
        {.state = "{\"device_lost\":true,\"cat_silent\":true}", .lost = 1, .silent = 0, .swr = 0, .stale = false},
        {.state = "{}", .lost = 1, .silent = 0, .swr = 0, .stale = true},
        {.state = "{\"cat_silent\":true}", .lost = 1, .silent = 1, .swr = 0, .stale = true},
        {.state = "{\"swr_high\":true,\"cat_silent\":true}", .lost = 1, .silent = 1, .swr = 1, .stale = false},
        {.state = "{\"swr_high\":true,\"cat_silent\":true}", .lost = 1, .silent = 1, .swr = 1, .stale = false},
        // A high SWR episode ends only after 30 s clear: 29 s clear and high again is the same one.
        {.state = "{\"cat_silent\":true}", .lost = 1, .silent = 1, .swr = 1, .stale = false},
        {.state = "{\"cat_silent\":true}", .lost = 1, .silent = 1, .swr = 1, .stale = false, .step_ms = 29000},
        {.state = "{\"swr_high\":true,\"cat_silent\":true}", .lost = 1, .silent = 1, .swr = 1, .stale = false},
        {.state = "{\"cat_silent\":true}", .lost = 1, .silent = 1, .swr = 1, .stale = false},
        {.state = "{\"cat_silent\":true}", .lost = 1, .silent = 1, .swr = 1, .stale = false, .step_ms = 30000},
        {.state = "{\"swr_high\":true,\"cat_silent\":true}", .lost = 1, .silent = 1, .swr = 2, .stale = false},
    };
    int i = 0;
    for (const Step &s : steps) {
        // The clock moves before the state is applied, so step_ms is the time between the previous
        // state and this one.
        client_clock_step(s.step_ms);
        // Lowered by hand before each state, so that a true afterwards can only come from this
        // call. Without it the flag raised at step 0 would still be up at step 2, which expects
        // false.
        cs->audio->devices_stale = false;
        act_apply_rig_state(cs, s.state);
        int lost = 0, silent = 0;
        // Recounted from the whole list at each step, as the rows hold totals. Both faults share
        // the kind radio_lost and are told apart only by their exact text, so a changed wording
        // counts as neither and fails the totals below.
        for (const SeenToast &t : g_seen_toasts) {
            if (t.kind != "radio_lost") continue;
            EXPECT_EQ(t.tag, "settings:rig");
            EXPECT_EQ(t.level, TOAST_ERROR);
            lost += t.text == "The radio's serial port has gone (DEVICE LOST): check its USB cable and power.";
            silent += t.text == "The radio stopped answering over CAT: check that it is on and its CAT speed.";
        }
        EXPECT_EQ(lost, s.lost) << "step " << i;
        EXPECT_EQ(silent, s.silent) << "step " << i;
        EXPECT_EQ(errors_of("radio_swr"), s.swr) << "step " << i;
        EXPECT_EQ(cs->audio->devices_stale, s.stale) << "step " << i;
        i++;
    }
    // Only the first state named the device, and the later ones without it must not wipe it.
    EXPECT_STREQ(cs->rig->device, "/dev/ttyUSB0");
    EXPECT_EQ(cs->rig->poll_else_ms, 100);  // absent: 100
}

TEST_F(Rig, AnswersThroughTheLinkAndTheirArguments) {
    // next() takes the very next command, whatever its name, so this question has to come before
    // anything else the test sends.
    ASSERT_TRUE(act_get_rig(cs));
    reply(next(), "{\"type\":\"rig\",\"backend\":\"dummy\",\"rig_kind\":\"dummy\",\"freq_hz\":14070000,\"keyed\":true}");
    EXPECT_EQ(cs->rig->freq_hz, 14070000);
    EXPECT_STREQ(cs->rig->kind, "dummy");

    struct Case {
        std::function<void()> act;
        const char *command, *args;
    };
    // Each row shows how an argument is put into the daemon's form. Tune lengths of 0 and -5 both
    // become 20 while 7 goes through, and hold_outbox is sent only when true. The unknown answer
    // "maybe" becomes "ask", and a null policy becomes allow_bulk. The last two numbers of set_rig
    // turn into words, 1 into low and 2 into high, while ptt_line stays a number.
    const Case cases[] = {
        {.act = [&] { act_tune(cs, 0, false); }, .command = "tune", .args = "{\"seconds\":20}"},
        {.act = [&] { act_tune(cs, -5, true); }, .command = "tune", .args = "{\"seconds\":20,\"hold_outbox\":true}"},
        {.act = [&] { act_tune(cs, 7, false); }, .command = "tune", .args = "{\"seconds\":7}"},
        {.act = [&] { act_rig_settings_consent(cs, "maybe"); },
         .command = "rig_settings_consent",
         .args = "{\"answer\":\"ask\",\"group\":\"settings\"}"},
        {.act = [&] { act_rig_settings_consent_group(cs, "setup", "never"); },
         .command = "rig_settings_consent",
         .args = "{\"answer\":\"never\",\"group\":\"setup\"}"},
        {.act = [&] { act_set_rig(cs, "hamlib", "/dev/ttyUSB0", "ic7300.ini", 19200, 1, 0, "", 1, 2); },
         .command = "set_rig",
         .args = "{\"kind\":\"hamlib\",\"device\":\"/dev/ttyUSB0\",\"ini\":\"ic7300.ini\",\"baud\":19200,\"ptt_line\":1,"
                 "\"ptt_invert\":0,\"ptt_device\":\"\",\"serial_dtr\":\"low\",\"serial_rts\":\"high\"}"},
        {.act = [&] { act_set_relay_policy(cs, nullptr); }, .command = "set_relay_policy", .args = "{\"policy\":\"allow_bulk\"}"},
    };
    for (const Case &c : cases) {
        c.act();
        const std::string cmd = next_named(c.command);
        // next_named gives "" when nothing arrives, so this check tells a command that was not
        // sent from one sent with the wrong arguments.
        EXPECT_EQ(fake_command_name(cmd), c.command);
        // Compared as text: the order of the members and the way numbers are written count too.
        EXPECT_EQ(sent_args(cmd), c.args);
        reply(cmd, "{\"type\":\"ok\"}");
    }
    EXPECT_EQ(act_set_rig(cs, "", "", "", 0, 0, 0, "", 0, 0), 0u);  // no kind: nothing sent
    EXPECT_FALSE(act_get_rig_file(cs, ""));

    // A refused set_rig says so; a refused tune tells why.
    act_set_rig(cs, "hamlib", "", "", 0, 0, 0, "", 0, 0);
    reply(next_named("set_rig"), "{\"type\":\"error\",\"error\":\"no such rig\"}");
    // The daemon's reason follows a fixed opening here, while the tune refusal below is shown word
    // for word. back() is used because earlier toasts stay in the list.
    EXPECT_EQ(g_seen_toasts.back().text, "The radio setting was not accepted: no such rig");
    act_tune(cs, 3, false);
    reply(next_named("tune"), "{\"type\":\"error\",\"error\":\"The transmitter is inhibited\"}");
    EXPECT_EQ(g_seen_toasts.back().text, "The transmitter is inhibited");
    EXPECT_EQ(g_seen_toasts.back().tag, "settings:rig");
}

// Both start and set_year get the same kind of answer, and both must reach the step cs_wwv_parse,
// which the fixture replaces with a recorder.
TEST_F(Rig, EveryWwvCheckAnswerIsTheCheckStatus) {
    const char *status = "{\"type\":\"wwv_check\",\"state\":\"listening\",\"running\":true}";
    act_wwv_check(cs, "start");
    reply(next_named("wwv_check"), status);
    act_wwv_set_year(cs, 2028);
    const std::string year = next_named("wwv_check");
    EXPECT_EQ(sent_args(year), "{\"action\":\"set_year\",\"year\":2028}");
    reply(year, status);
    // Stops the test here if the steps are missing, because back() on an empty list is undefined.
    ASSERT_EQ(steps_named("cs_wwv_parse"), 2);
    EXPECT_NE(g_seen_steps.back().answer.find("\"state\":\"listening\""), std::string::npos);
    // A refusal is a toast that leads to the Time window, and no status.
    act_wwv_check_on(cs, "hourly", true);
    reply(next_named("wwv_check"), "{\"type\":\"error\",\"error\":\"no rig\"}");
    EXPECT_EQ(steps_named("cs_wwv_parse"), 2);
    EXPECT_EQ(g_seen_toasts.back().text, "no rig");
    EXPECT_EQ(g_seen_toasts.back().tag, "time");
    EXPECT_EQ(g_seen_toasts.back().level, TOAST_ERROR);
}

// The time is passed in as seconds, so the test picks it freely and never steps the client clock.
TEST_F(Rig, RigFileUpdatesAreAskedEachSessionAndEveryFiveMinutes) {
    act_rig_updates_frame(cs, 1000);
    const std::string ask = next_named("list_rig_updates");
    ASSERT_FALSE(ask.empty());
    EXPECT_EQ(sent_args(ask), "{\"auto_refresh\":true}");
    reply(ask, "{\"type\":\"rig_updates\",\"rig_history\":[],\"rigs\":[{\"rig_in_use\":true,"
               "\"rig_status\":\"available\",\"rig_name\":\"IC-7300\",\"rig_new_version\":4}]}");
    // The note is built from the entry in use: its rig_name and its rig_new_version, here 4.
    EXPECT_STREQ(rig_model_update_note(cs->rig), "A newer rig file for IC-7300 is listed (version 4): Updates has it.");
    // 299 s after the first question, one second short of the interval; 1300 below is exactly 300
    // s and must ask.
    act_rig_updates_frame(cs, 1299);
    // Expected silence costs the full wait, hence 200 ms and not the default 3000.
    EXPECT_EQ(next(200), "") << "not again within 300 s";
    act_rig_updates_frame(cs, 1300);
    const std::string again = next_named("list_rig_updates");
    ASSERT_FALSE(again.empty());
    // A refusal changes nothing that was read.
    reply(again, "{\"type\":\"error\",\"error\":\"unknown command\"}");
    EXPECT_STREQ(rig_model_update_note(cs->rig), "A newer rig file for IC-7300 is listed (version 4): Updates has it.");
    // A new session asks at once.
    cs->session_id++;
    // Only 1 s after the last question, so nothing but the changed session number can bring this
    // one about.
    act_rig_updates_frame(cs, 1301);
    EXPECT_FALSE(next_named("list_rig_updates").empty());
}

}  // namespace
