// Release, telemetry, report and internet-source actions against the scripted daemon: the
// release poll's period by what shows, the update notice once per connection, a report sent
// exactly as its preview showed, and the argument forms of the internet commands.
#include <gtest/gtest.h>

#include "client/actions/act_release.h"
#include "client/models/nav_model.h"
#include "client/models/release_model.h"
#include "common/text.h"
#include "tests/client/actions/action_fixture.h"

namespace {

using Release = ActionTest;

// Names of the commands the tick sends, each answered with answer_for(name).
std::vector<std::string> tick_sends(client_state *cs, ActionTest *t, bool about,
                                    const std::function<std::string(const std::string &)> &answer_for) {
    // Each command is answered before the next is awaited, since the link sends one at a time;
    // without the answer the list would end after the first name. The loop ends when the link
    // stays quiet for the whole wait, so the names are complete and in sending order.
    std::vector<std::string> names;
    act_release_tick(cs, about);
    for (;;) {
        const std::string cmd = t->next(150);
        if (cmd.empty()) return names;
        names.push_back(fake_command_name(cmd));
        t->reply(cmd, answer_for(names.back()));
    }
}

TEST_F(Release, ThePollFollowsWhatShowsAndTheNoticeComesOnce) {
    std::string status = "{\"type\":\"release_status\",\"update_available\":true,\"newest_version\":\"1.4.0\"}";
    // status is captured by reference, so giving it a new value in the loop below changes what
    // later polls are answered.
    auto answers = [&](const std::string &name) { return name == "get_release_status" ? status : "{\"type\":\"ok\"}"; };
    // The first tick fetches everything once. The tick right after it finds nothing due and sends
    // nothing.
    EXPECT_EQ(tick_sends(cs, this, false, answers),
              (std::vector<std::string>{"get_prerelease_notice", "get_field_telemetry_status", "get_audio_health",
                                        "get_release_status"}));
    EXPECT_TRUE(tick_sends(cs, this, false, answers).empty());
    // Counts over all toasts seen so far, so this test must not clear the list between its steps.
    auto notices = [] {
        int n = 0;
        for (const SeenToast &t : g_seen_toasts) n += t.kind == "release_new";
        return n;
    };
    EXPECT_EQ(notices(), 1);
    EXPECT_EQ(g_seen_toasts.back().text, "A newer Zevra release 1.4.0 is out. Open About this build and press Update now.");
    EXPECT_EQ(g_seen_toasts.back().tag, "about");

    struct Case {
        bool about;
        const char *phase;
        int64_t period_ms;
    };
    // The period is 300000 with the window closed, 15000 with it open, and 2000 during a download
    // or an installation, whether the window is open or not.
    for (const Case c : {Case{false, "", 300000}, Case{true, "", 15000}, Case{false, "downloading", 2000},
                         Case{true, "installing", 2000}}) {
        // The phase is put in the model and in the coming answer as well; otherwise the first poll
        // would set it back and the period with it.
        text_copy(cs->release->update_phase, sizeof cs->release->update_phase, c.phase);
        status = std::string("{\"type\":\"release_status\",\"update_available\":true,\"update_phase\":\"") + c.phase + "\"}";
        // The last poll lies back in time (the link's own clock stays, so it sees no silence).
        cs->release->last_poll_ms = client_clock_now() - (c.period_ms - 1);
        EXPECT_TRUE(tick_sends(cs, this, c.about, answers).empty()) << c.period_ms;
        // Both sides of the limit are tried. For 300000 the poll is first 299999 old and nothing
        // goes out; moved back by one it is exactly 300000 old and is due.
        cs->release->last_poll_ms--;
        EXPECT_EQ(tick_sends(cs, this, c.about, answers),
                  (std::vector<std::string>{"get_release_status", "get_audio_health"}))
            << c.period_ms;
    }
    EXPECT_EQ(notices(), 1);  // however often the status says so

    // A new blocking reason asks at once; a started check makes the next tick ask.
    text_copy(cs->release->blocking_reasons[0], sizeof cs->release->blocking_reasons[0], "no_radio");
    // The count rises from 0 to 1, which is what makes the reason new. The telemetry status is
    // asked for along with the release status this time.
    cs->release->blocking_reason_count = 1;
    EXPECT_EQ(tick_sends(cs, this, false, answers),
              (std::vector<std::string>{"get_release_status", "get_audio_health", "get_field_telemetry_status"}));
    act_release_check_now(cs);
    reply(next_named("release_check_now"), "{\"type\":\"release_check_queued\"}");
    EXPECT_EQ(g_seen_toasts.back().text, "Update check started");
    // The period has not passed since the poll just above, so it is the started check that makes
    // this tick ask. The blocking reason is still there but no longer new, so the telemetry status
    // is not asked for again.
    EXPECT_EQ(tick_sends(cs, this, false, answers), (std::vector<std::string>{"get_release_status", "get_audio_health"}));
}

// Each refusal is tried before the case that is granted, because a granted notice is used up for
// the connection and would hide the reason of a later refusal.
TEST_F(Release, TheNoticeOpensOncePerConnectionWhileItAsks) {
    auto answers = [](const std::string &name) {
        return name == "get_field_telemetry_status"
                   ? std::string("{\"type\":\"telemetry_status\",\"telemetry_state\":\"on\",\"notice_acknowledged\":false}")
                   : std::string("{\"type\":\"ok\"}");
    };
    EXPECT_FALSE(act_release_take_notice(cs)) << "no telemetry state yet";
    // The notice depends on the telemetry state, and this tick is what fetches it: its answer says
    // that the notice is not acknowledged yet.
    tick_sends(cs, this, false, answers);
    ASSERT_TRUE(release_notice_needs_answer(cs->release));
    nav_model_open(cs->nav, "messages");
    EXPECT_FALSE(act_release_take_notice(cs)) << "another window waits to open first";
    // Reports the waiting window as opened, which clears the way for the notice.
    nav_model_opened(cs->nav);
    EXPECT_TRUE(act_release_take_notice(cs));
    EXPECT_FALSE(act_release_take_notice(cs)) << "once per connection";
    // A new connection asks again.
    cs->link_state = ZC_DISCONNECTED;
    // The link has to be seen as down before it comes back, or the client could not tell a new
    // connection from the old one.
    act_release_tick(cs, false);
    EXPECT_FALSE(act_release_take_notice(cs)) << "not while disconnected";
    cs->link_state = ZC_CONNECTED;
    // No status was fetched since the link came back; the unacknowledged state from before is
    // enough to show the notice.
    EXPECT_TRUE(act_release_take_notice(cs));
}

// The report goes out in two steps with the same command. The preview returns the sizes of what
// would be sent, and the confirmed command repeats them, so the daemon can refuse a report that
// has changed in between.
TEST_F(Release, AConfirmedReportIsTheOneThePreviewShowed) {
    act_report_dialog_open(cs, true, false);
    EXPECT_TRUE(cs->release->attach_journal);
    EXPECT_TRUE(cs->release->attach_cat_profile);
    act_feedback_preview(cs, "radio \"stops\"\tsending");
    const std::string preview = next_named("submit_feedback");
    // The quotes and the tab of the typed text must be escaped, or they would break the argument
    // text. The preview carries no confirm member.
    EXPECT_EQ(sent_args(preview),
              "{\"text\":\"radio \\\"stops\\\"\\tsending\",\"attach_journal\":true,\"attach_audio\":true,"
              "\"attach_self_test\":true,\"attach_cat_profile\":true,\"send_by\":\"telemetry\",\"attach_daemon_log\":true,"
              "\"attach_device_info\":true}");
    reply(preview, "{\"type\":\"feedback_preview\",\"bytes\":20,\"cat_bytes\":3100}");
    act_feedback_send(cs, "radio \"stops\"\tsending");
    const std::string send = next_named("submit_feedback");
    // Both sizes are taken from the preview's answer, 20 and 3100, and go in front of confirm at
    // the end of the arguments.
    EXPECT_NE(sent_args(send).find(",\"expect_bytes\":20,\"expect_cat_bytes\":3100,\"confirm\":true}"), std::string::npos)
        << send;
    EXPECT_TRUE(cs->release->sending);
    reply(send, "{\"type\":\"error\",\"error\":\"the report is not the one that was shown; ask for the preview again\"}");
    // A refusal must end the sending state too, so that the operator can ask for a new preview,
    // and the daemon's words are kept as the reason.
    EXPECT_FALSE(cs->release->sending);
    EXPECT_STREQ(cs->release->error, "the report is not the one that was shown; ask for the preview again");
}

TEST_F(Release, InternetAndTelemetryArguments) {
    struct Case {
        std::function<int()> act;
        const char *command, *args;
    };
    // Values that mean "no change" are left out: -1 for a switch, 0 for a freshness, a null or
    // empty text. A missing mode is the exception and goes out as "tracked". Query ids are sent as
    // strings, and the internet switches as 0 or 1 where telemetry uses true and false.
    const Case cases[] = {
        {.act = [&] { return act_set_field_telemetry(cs, -1, -1); }, .command = "set_field_telemetry", .args = "{}"},
        {.act = [&] { return act_set_field_telemetry(cs, 0, 1); },
         .command = "set_field_telemetry",
         .args = "{\"enabled\":false,\"acknowledge_notice\":true}"},
        {.act = [&] { return act_remove_inet_query(cs, 12); }, .command = "remove_inet_query", .args = "{\"id\":\"12\"}"},
        {.act = [&] { return act_refresh_inet_query(cs, 9); }, .command = "refresh_inet_query", .args = "{\"id\":\"9\"}"},
        {.act = [&] { return act_set_inet_query(cs, 3, "", 0, 1); },
         .command = "set_inet_query",
         .args = "{\"id\":\"3\",\"enabled\":1}"},
        {.act = [&] { return act_add_inet_query(cs, "noaa", "{\"zone\":\"x\"}", nullptr, "wx", 600, nullptr); },
         .command = "add_inet_query",
         .args = "{\"source_id\":\"noaa\",\"mode\":\"tracked\",\"params_json\":{\"zone\":\"x\"},\"label\":\"wx\","
                 "\"freshness_max_s\":600}"},
        {.act = [&] { return act_set_source(cs, "noaa", nullptr, 60, 0); },
         .command = "set_inet_source",
         .args = "{\"source_id\":\"noaa\",\"refresh_s\":60,\"enabled\":0}"},
    };
    for (const Case &c : cases) {
        // The lambdas hold references to the test's state and run here, one at a time, so each
        // command can be answered before the next is made.
        EXPECT_EQ(c.act(), 0);
        const std::string cmd = next_named(c.command);
        EXPECT_EQ(sent_args(cmd), c.args);
        reply(cmd, "{\"type\":\"ok\"}");
    }
    // Query id 0 and an empty source id name nothing and are refused before anything is sent.
    EXPECT_EQ(act_remove_inet_query(cs, 0), -1);
    EXPECT_EQ(act_get_source_data(cs, "", nullptr), -1);

    // Typed parameters go out only as one whole JSON object: text that would add members of its
    // own, or anything but an object, sends nothing and names the field.
    struct Refused {
        std::function<int(const char *)> act;
        const char *field;
    };
    // Each entry puts the tried text in one argument and valid values in the others, so a refusal
    // can be pinned to the named field. The local source takes three such texts, and each is tried
    // by itself.
    const Refused refused[] = {
        {[&](const char *p) { return act_add_inet_query(cs, "noaa", p, "tracked", "", 0, "inet"); }, "params_json"},
        {[&](const char *p) { return act_refresh_source(cs, "noaa", p); }, "params_json"},
        {[&](const char *p) { return act_set_source(cs, "noaa", p, -1, 1); }, "params_json"},
        {[&](const char *p) { return act_get_source_data(cs, "noaa", p); }, "params_json"},
        {[&](const char *p) { return act_add_local_source(cs, "me", "Mine", "wx", "http://x/", "{}", nullptr, p, 60); },
         "params_json"},
        {[&](const char *p) { return act_add_local_source(cs, "me", "Mine", "wx", "http://x/", p, nullptr, "{}", 60); },
         "extractor_json"},
        {[&](const char *p) { return act_add_local_source(cs, "me", "Mine", "wx", "http://x/", "{}", p, "{}", 60); },
         "headers_json"},
    };
    for (const Refused &r : refused)
        for (const char *bad : {"{},\"transport\":\"ota\"", "[1]", "\"x\"", "{\"a\":", "7"}) {
            // The first text would close the object and add a transport member of its own if it
            // were pasted in. The others are an array, a string, an object cut short and a number.
            EXPECT_EQ(r.act(bad), -1) << bad;
            EXPECT_EQ(g_seen_toasts.back().text, std::string(r.field) + " is not one JSON object; nothing was sent.");
            EXPECT_EQ(g_seen_toasts.back().level, TOAST_ERROR);
        }
    // One wait covers all 35 refusals, seven calls with five texts each: a single command slipping
    // through would show up here.
    EXPECT_TRUE(next(150).empty());
    // The counterpart: a leading space and nested values are still one object and are accepted.
    EXPECT_EQ(act_add_inet_query(cs, "noaa", " {\"a\":[1,{\"b\":null}]}", "one_off", "", 0, "ota"), 0);
    const std::string added = next_named("add_inet_query");
    reply(added, "{\"type\":\"ok\"}");
    // The parameters go out exactly as typed, with the space after the colon. The empty label and
    // the freshness of 0 are left out.
    EXPECT_EQ(sent_args(added),
              "{\"source_id\":\"noaa\",\"mode\":\"one_off\",\"params_json\": {\"a\":[1,{\"b\":null}]},"
              "\"transport\":\"ota\"}");

    // Telemetry turned off is answered with a warning.
    act_set_field_telemetry(cs, 0, -1);
    // The answer here is a telemetry status and not a plain ok, and its state "off" goes with the
    // warning expected below.
    reply(next_named("set_field_telemetry"), "{\"type\":\"telemetry_status\",\"telemetry_state\":\"off\"}");
    EXPECT_EQ(g_seen_toasts.back().text, "Telemetry is off: problem reports from this station will go unanswered.");
    EXPECT_EQ(g_seen_toasts.back().level, TOAST_WARNING);
}

}  // namespace
