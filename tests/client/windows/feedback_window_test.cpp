// The report window's work against the scripted daemon on the replaced clock: no preview while
// the operator types, one half a second after the last key with the note, the choices and the
// route; Send repeats it with "confirm" and the sizes the preview showed and empties the note
// once the station took it; a route that cannot send holds Send back; a CAT profile report needs
// no note.
#include <string>

#include "client/actions/act_release.h"
#include "client/models/nav_model.h"
#include "client/models/release_model.h"
#include "client/windows/feedback_window.h"
#include "tests/client/actions/action_fixture.h"

namespace {

class FeedbackWindow : public ActionTest {
protected:
    void SetUp() override {
        ActionTest::SetUp();
        feedback_window_reset(cs);
        t0 = client_clock_now();
    }
    void TearDown() override {
        feedback_window_reset(cs);
        ActionTest::TearDown();
    }
    // One frame at t ms past the start with the note as typed so far; the preview asked in it, if any.
    std::string frame(int64_t t, const char *note) {
        feedback_set_note(cs, note);
        feedback_frame(cs, t0 + t);
        const std::string cmd = next(200);
        EXPECT_TRUE(cmd.empty() || fake_command_name(cmd) == "submit_feedback") << cmd;
        return cmd;
    }
    // The station's preview of what it would send, by a route that can send or not.
    void previewed(const std::string &cmd, bool route_sends) {
        reply(cmd, "{\"type\":\"feedback_preview\",\"bytes\":" + std::to_string(feedback_note(cs).size()) +
                       ",\"cat_bytes\":0,\"attach_bytes\":900}");
        cs->release->fb_preview_ready = true;
        cs->release->fb_route_sends = route_sends;
    }
    int64_t t0 = 0;
};

}  // namespace

TEST_F(FeedbackWindow, TypingAsksNoPreviewUntilItRestsHalfASecond) {
    EXPECT_EQ(frame(0, ""), "");
    std::string note;
    for (int i = 0; i < 12; i++) {
        note += "abc "[i % 4];
        EXPECT_EQ(frame(600 + 300 * i, note.c_str()), "") << "while typing, at key " << i;
    }
    const int64_t last = 600 + 300 * 11;
    EXPECT_EQ(frame(last + 499, note.c_str()), "");
    const std::string preview = frame(last + 500, note.c_str());
    ASSERT_FALSE(preview.empty());
    EXPECT_EQ(sent_args(preview),
              "{\"text\":\"" + note +
                  "\",\"attach_journal\":true,\"attach_audio\":true,\"attach_self_test\":true,"
                  "\"attach_cat_profile\":false,\"send_by\":\"telemetry\",\"attach_daemon_log\":true,"
                  "\"attach_device_info\":true}");
    previewed(preview, true);
    // Nothing changed: no second preview; a tick changes the choices and one follows.
    EXPECT_EQ(frame(last + 3000, note.c_str()), "");
    cs->release->send_by_mail = true;
    EXPECT_EQ(frame(last + 3100, note.c_str()), "");
    const std::string by_mail = frame(last + 3600, note.c_str());
    EXPECT_NE(sent_args(by_mail).find("\"send_by\":\"mail\""), std::string::npos) << by_mail;
}

TEST_F(FeedbackWindow, SendRepeatsThePreviewAndEmptiesTheNote) {
    frame(0, "the rig stopped keying");
    const std::string preview = frame(500, "the rig stopped keying");
    ASSERT_FALSE(preview.empty());
    previewed(preview, true);
    ASSERT_TRUE(feedback_send_enabled(cs));
    feedback_send(cs);
    const std::string send = next_named("submit_feedback");
    EXPECT_NE(sent_args(send).find("{\"text\":\"the rig stopped keying\",\"attach_journal\":true,"),
              std::string::npos);
    EXPECT_NE(sent_args(send).find(",\"expect_bytes\":22,\"expect_cat_bytes\":0,\"expect_attach_bytes\":900,\"confirm\":true}"),
              std::string::npos)
        << send;
    EXPECT_FALSE(feedback_send_enabled(cs)) << "one send at a time";
    reply(send, "{\"type\":\"feedback_saved\",\"snapshot\":4,\"bytes\":22}");
    cs->release->fb_saved = true;  // what the model makes of that answer
    feedback_frame(cs, t0 + 1000);
    EXPECT_EQ(feedback_note(cs), "");
    // The emptied note is previewed in turn, half a second later.
    EXPECT_EQ(frame(1100, ""), "");
    EXPECT_NE(sent_args(frame(1600, "")).find("{\"text\":\"\","), std::string::npos);
}

TEST_F(FeedbackWindow, TheRouteAndTheCatProfileDecideSend) {
    frame(0, "");
    EXPECT_FALSE(feedback_send_enabled(cs)) << "no note, no CAT profile";
    cs->release->attach_cat_profile = true;
    EXPECT_TRUE(feedback_send_enabled(cs)) << "no preview yet: the route is not known to fail";
    EXPECT_EQ(frame(600, ""), "") << "the tick rests first";
    const std::string preview = frame(1100, "");
    ASSERT_FALSE(preview.empty());
    EXPECT_NE(sent_args(preview).find("\"attach_cat_profile\":true"), std::string::npos);
    previewed(preview, false);
    EXPECT_FALSE(feedback_send_enabled(cs)) << "the route cannot send";
    feedback_send(cs);
    EXPECT_EQ(next(300), "");
    cs->release->fb_route_sends = true;
    EXPECT_TRUE(feedback_send_enabled(cs)) << "an empty note with only the CAT profile report";
    EXPECT_STREQ(fb_part_name("cat_profile"), "Rig test: CAT profile report");
    EXPECT_STREQ(fb_part_name("snapshot"), "Station snapshot");
    EXPECT_STREQ(fb_part_name("whatever"), "Station snapshot");
}

TEST_F(FeedbackWindow, TheNavigationPresetsTheCatProfileAndTheMailRoute) {
    nav_model_focus(cs->nav, "feedback", -1, "cat");
    feedback_frame(cs, t0);
    EXPECT_TRUE(cs->release->attach_cat_profile);
    EXPECT_FALSE(cs->release->send_by_mail);
    EXPECT_TRUE(cs->release->attach_journal) << "the choices were set up first";
    nav_model_focus(cs->nav, "feedback", -1, "mail");
    feedback_frame(cs, t0 + 10);
    EXPECT_TRUE(cs->release->send_by_mail);
    EXPECT_STREQ(cs->nav->focus.window, "") << "the window took what it was to show";
}
