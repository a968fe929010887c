// The composer pane's behaviour against the scripted daemon, which logs each command: the size
// estimate follows length changes on the replaced clock, a mail to nobody asks before it goes to
// everyone, Send, Save Draft, closing with unsaved text (connected or not), the Via choice kept
// for the next mail and the full attachment list.
#include <string>

#include "client/actions/act_compose.h"
#include "client/windows/compose_pane.h"
#include "client/models/compose_model.h"
#include "client/models/friends_model.h"
#include "client/models/stations_model.h"
#include "client/models/map_objects_model.h"
#include "client/windows/mail_window.h"
#include "tests/client/actions/action_fixture.h"

namespace {

// Each test gets a new pane on top of the client state that ActionTest sets up. Tests edit the
// compose model directly, call the pane's or the actions' functions, then read what reached the
// scripted daemon and which toasts appeared. Answers matter as well as commands, because some
// effects are checked only once reply() has been given.
class ComposePane : public ActionTest {
protected:
    compose_pane_state *pane = nullptr;
    void SetUp() override {
        ActionTest::SetUp();
        pane = compose_pane_make();
        ASSERT_NE(pane, nullptr);
        mail_window_reset(cs);
    }
    void TearDown() override {
        compose_pane_free(pane);
        ActionTest::TearDown();
    }
    // One frame of the composer in which the operator's edit happens.
    template <typename F> void frame(F edit) {
        // The edit must fall between these two calls to count as the operator's. Text written
        // before compose_model_track() is taken as an outside change and does not make the mail
        // unsaved.
        compose_model_track(cs->compose);
        edit();
        compose_model_frame_end(cs->compose);
    }
    std::string take(const std::string &name) {
        // An empty result means that no such command came; only a command that did come is
        // answered.
        const std::string cmd = next_named(name);
        if (!cmd.empty()) reply(cmd, "{\"type\":\"ok\"}");
        return cmd;
    }
    int commands_named(const std::string &name, int ms) {
        int n = 0;
        // The wait applies to each next() call, not to the whole loop, which ends at the first
        // empty result. Every command is answered and consumed, whatever its name, so this also
        // clears leftovers before a later check for silence.
        for (std::string c = next(ms); !c.empty(); c = next(ms)) {
            n += fake_command_name(c) == name;
            reply(c, "{\"type\":\"ok\"}");
        }
        return n;
    }
    bool toasted(const std::string &text) const {
        // The whole text must match, not a part of it.
        for (const SeenToast &t : g_seen_toasts)
            if (t.text == text) return true;
        return false;
    }
};

}  // namespace

TEST_F(ComposePane, EstimateFollowsLengthChangesAfterTheyRest) {
    // Ticks are given their time as an argument, so the resting period is tested without waiting
    // for it.
    const int64_t t0 = client_clock_now();
    act_compose_estimate_tick(cs, t0);
    // The limit is strict: exactly 800 ms after the first tick is still too early, and 801 is
    // enough.
    act_compose_estimate_tick(cs, t0 + 800);
    EXPECT_EQ(commands_named("estimate_mail", 200), 0) << "not before 0.8 s have passed";
    act_compose_estimate_tick(cs, t0 + 801);
    EXPECT_EQ(commands_named("estimate_mail", 300), 1) << "an empty composer is estimated once";

    std::strcpy(cs->compose->to, "N0BBB");
    // The new length is noticed by this tick, so the rest is counted from t0 + 1000: 500 ms have
    // passed at t0 + 1500, and 801 at t0 + 1801. The tick at t0 + 5000 finds the same lengths and
    // asks for nothing more.
    act_compose_estimate_tick(cs, t0 + 1000);
    act_compose_estimate_tick(cs, t0 + 1500);
    EXPECT_EQ(commands_named("estimate_mail", 200), 0);
    act_compose_estimate_tick(cs, t0 + 1801);
    act_compose_estimate_tick(cs, t0 + 5000);
    EXPECT_EQ(commands_named("estimate_mail", 300), 1) << "one estimate after the length changed";

    std::strcpy(cs->compose->to, "N0BBC");  // a letter over another: every length kept
    act_compose_estimate_tick(cs, t0 + 6000);
    // Three seconds after the previous tick, so a rest still running cannot be the reason for the
    // silence.
    act_compose_estimate_tick(cs, t0 + 9000);
    EXPECT_EQ(commands_named("estimate_mail", 300), 0);
}

TEST_F(ComposePane, AMailToNobodyAsksBeforeItGoesToEveryone) {
    // The To field stays empty, which is what raises the question.
    cs->compose->body = "hello all";
    compose_send_pressed(pane, cs);
    EXPECT_TRUE(pane->everyone_open);
    EXPECT_EQ(next(300), "");  // nothing is sent while asking
    compose_answer_everyone(pane, cs, false);  // "Back to the mail"
    EXPECT_FALSE(pane->everyone_open);
    EXPECT_TRUE(pane->focus_to);
    EXPECT_EQ(next(300), "");
    // The earlier refusal is not remembered: pressing Send asks again, and only the yes sends.
    compose_send_pressed(pane, cs);
    compose_answer_everyone(pane, cs, true);
    EXPECT_FALSE(take("send_mail").empty());

    // A new pane starts with no question open. TearDown frees whichever pane is current, so the
    // old one has to be freed here.
    compose_pane_free(pane);
    pane = compose_pane_make();
    // Naming everyone's address outright is a deliberate choice, so no question is asked.
    std::strcpy(cs->compose->to, "0CQCQCQ");
    cs->compose->body = "hello again";
    compose_send_pressed(pane, cs);
    EXPECT_FALSE(pane->everyone_open);
    EXPECT_FALSE(take("send_mail").empty());
}

TEST_F(ComposePane, SendThenTheLoadedDraftGoesAndTheOutboxIsAsked) {
    std::strcpy(cs->compose->to, "N0BBB");
    std::strcpy(cs->compose->subject, "Field day");
    cs->compose->body = "Meet at noon.";
    // A nonzero draft id stands for a mail loaded from Drafts; the same id must come back in
    // delete_outbox.
    cs->compose->draft_id = 9;
    compose_send_pressed(pane, cs);
    std::vector<std::string> names;
    std::string send;
    for (std::string c = next(300); !c.empty(); c = next(300)) {
        names.push_back(fake_command_name(c));
        if (names.back() == "send_mail") send = c;
        if (names.back() == "delete_outbox") {
            EXPECT_EQ(sent_args(c), "{\"id\":9}");
        }
        reply(c, "{\"type\":\"ok\"}");
    }
    // This has to stop the test, since the range below would run past the end of a shorter list.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
              (std::vector<std::string>{"send_mail", "delete_outbox", "get_outbox"}));
    // Further outbox refreshes may follow, but no second send or delete.
    for (size_t i = 3; i < names.size(); i++) EXPECT_EQ(names[i], "get_outbox");
    EXPECT_NE(send.find("\"subject\":\"Field day\""), std::string::npos) << send;
    EXPECT_TRUE(toasted("Mail queued: see Waiting to send."));
}

TEST_F(ComposePane, SaveDraftAndClosingWithUnsavedText) {
    // A frame without edits comes first, so the text of the next frame stands out as a change.
    frame([] {});
    frame([&] {
        std::strcpy(cs->compose->to, "N0BBB");
        cs->compose->body = "draft text";
    });
    EXPECT_TRUE(compose_model_unsaved(cs->compose));
    act_compose_save_draft(cs);
    // The mail stops counting as unsaved as soon as the save is asked for, before the daemon has
    // answered.
    EXPECT_FALSE(compose_model_unsaved(cs->compose));
    const std::string save = next_named("save_mail_draft");
    ASSERT_FALSE(save.empty());
    reply(save, "{\"type\":\"ok\",\"id\":12}");
    EXPECT_TRUE(toasted("Your mail was saved in Drafts."));
    // Clears the outbox refreshes so that they do not mix with the commands checked next.
    commands_named("get_outbox", 300);

    // Typed again, then the window closes: the text goes to Drafts without a question.
    frame([] {});
    frame([&] { cs->compose->body = "more text"; });
    EXPECT_TRUE(compose_model_unsaved(cs->compose));
    compose_close(pane, cs);
    EXPECT_FALSE(take("save_mail_draft").empty());
    commands_named("get_outbox", 300);

    // Something outside changed the composer (a reply filled it): nothing to save.
    frame([] {});
    // Written before the track call, unlike the edits made through frame(), so closing has nothing
    // to save.
    cs->compose->body = "filled by a reply";
    compose_model_track(cs->compose);
    compose_model_frame_end(cs->compose);
    EXPECT_FALSE(compose_model_unsaved(cs->compose));
    compose_close(pane, cs);
    EXPECT_EQ(next(300), "");
}

TEST_F(ComposePane, ClosingWhileDisconnectedKeepsTheText) {
    frame([] {});
    frame([&] {
        std::strcpy(cs->compose->to, "N0BBB");
        cs->compose->body = "not lost";
    });
    // The link drops after the typing, so there is unsaved text but no station to take it.
    cs->link_state = ZC_DISCONNECTED;
    compose_close(pane, cs);
    EXPECT_EQ(cs->compose->body, "not lost");
    EXPECT_TRUE(toasted("Not connected to the station: the mail you were writing is not saved yet. It stays in the "
                        "composer (Mail > Compose)."));
    // Still marked unsaved, so the text is not mistaken for a stored draft.
    EXPECT_TRUE(compose_model_unsaved(cs->compose));
}

TEST_F(ComposePane, ViaInternetStaysForTheNextMail) {
    compose_model_set_via(cs->compose, COMPOSE_VIA_INTERNET);
    compose_model_track(cs->compose);
    std::strcpy(cs->compose->to, "N0BBB");
    cs->compose->body = "by the internet";
    EXPECT_NE(compose_build_mail_json(cs).find("\"transport\":\"inet\""), std::string::npos);
    act_compose_send_now(cs);
    const std::string send = next_named("send_mail");
    // The composer is checked for emptiness after this answer.
    reply(send, "{\"type\":\"ok\"}");
    EXPECT_TRUE(cs->compose->body.empty()) << "the sent mail left the composer";
    compose_model_track(cs->compose);  // the next frame, the next mail
    std::strcpy(cs->compose->to, "N0CCC");
    cs->compose->body = "next";
    // Emptying the composer clears the text but leaves the Via choice.
    EXPECT_NE(compose_build_mail_json(cs).find("\"transport\":\"inet\""), std::string::npos);
}

TEST_F(ComposePane, TheSeventeenthAttachmentIsRefused) {
    cs->map_objects->count = 0;
    act_compose_from_map(cs);
    EXPECT_TRUE(toasted("No map objects to attach"));
    // With one object on the map, the refusal below can only come from the 16 files already
    // attached.
    cs->map_objects->count = 1;
    for (int i = 0; i < 16; i++) cs->compose->attachments.push_back("/tmp/a" + std::to_string(i));
    act_compose_from_map(cs);
    EXPECT_TRUE(toasted("Attachment list is full"));
    EXPECT_EQ(cs->compose->attachments.size(), 16u);
}

TEST_F(ComposePane, DiscardAsksOnlyWithContent) {
    compose_discard_pressed(pane, cs);
    EXPECT_FALSE(pane->discard_open);
    // No address, subject or text: a file alone is content enough to ask.
    cs->compose->attachments.push_back("/tmp/only-a-file");
    compose_discard_pressed(pane, cs);
    EXPECT_TRUE(pane->discard_open);
    compose_answer_discard(pane, cs, false);
    EXPECT_EQ(cs->compose->attachments.size(), 1u);
    compose_discard_pressed(pane, cs);
    compose_answer_discard(pane, cs, true);
    EXPECT_TRUE(cs->compose->attachments.empty());
    EXPECT_TRUE(toasted("The mail was discarded."));
}

TEST_F(ComposePane, SuggestionsFromFriendsThenHeardStations) {
    for (const char *f : {"N0FRI", "K1ABC"}) {
        cs_friend row;
        std::strcpy(row.callsign, f);
        cs->friends->rows.push_back(row);
    }
    // Covers a friend heard in lower case, an empty callsign and a repeated station. With K1ABC
    // that leaves nine different callsigns for eight places, so N0A6 drops out.
    const char *heard[] = {"n0fri", "N0HRD", "", "N0HRD", "N0A1", "N0A2", "N0A3", "N0A4", "N0A5", "N0A6"};
    cs->stations->count = 0;
    for (const char *h : heard) std::strcpy(cs->stations->rows[cs->stations->count++].callsign, h);

    char out[8][16];
    int n = compose_suggestions(cs, "", out, 8);
    ASSERT_EQ(n, 8);  // a ninth is never offered
    std::vector<std::string> got(out, out + n);
    EXPECT_EQ(got, (std::vector<std::string>{"N0FRI", "K1ABC", "N0HRD", "N0A1", "N0A2", "N0A3", "N0A4", "N0A5"}))
        << "a friend once even when heard, a station heard twice once, no empty callsign";
    // Only the token after the last separator is matched, here "n0h", and letter case is ignored.
    n = compose_suggestions(cs, "K1ABC, n0h", out, 8);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(out[0], "N0HRD");
    // Both tokens begin with a friend's callsign but run on past it. The callsign must begin with
    // the whole token, so neither matches.
    EXPECT_EQ(compose_suggestions(cs, "N0FRIXXXXXXXXXXXXXXX", out, 8), 0);
    EXPECT_EQ(compose_suggestions(cs, "n0fri0123456789", out, 8), 0);
    struct starts {
        const char *line;
        size_t at;
    };
    // The start is the offset just past the last separator and any spaces: in "N0A, N0" the comma
    // is at 3 and the token at 5. A trailing space gives the line's length, 8, meaning an empty
    // token.
    for (const starts &s : {starts{"", 0}, starts{"N0A", 0}, starts{"N0A, N0", 5}, starts{"N0A;N0B", 4},
                            starts{"N0A\tN0B", 4}, starts{"N0A N0B ", 8}})
        EXPECT_EQ(compose_last_token_start(s.line), s.at) << s.line;

    char line[128] = "K1ABC, n0h";
    // The typed "n0h" is replaced from offset 7, and a comma and space are added, ready for the
    // next address.
    compose_take_suggestion(line, sizeof line, "N0HRD");
    EXPECT_STREQ(line, "K1ABC, N0HRD, ");
    // The full result, "AB, N0HRD, ", has 11 characters and would fill these 12 bytes exactly with
    // its terminator.
    char small[12] = "AB, n0";
    compose_take_suggestion(small, sizeof small, "N0HRD");
    EXPECT_LT(std::strlen(small), sizeof small);
}
