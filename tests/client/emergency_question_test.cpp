// The operator's own distress call through the real models and actions against the scripted
// daemon: the exact send body, the inhibit question opened by the station's refusal, yes lifting
// the inhibit and sending the identical request again, no sending nothing, a failed lift told in
// words, two sends where the first is refused, and the question's texts for each thing it asks
// about.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "client/actions/act_emergency.h"
#include "client/models/emergency_model.h"
#include "client/models/emergency_send.h"
#include "client/models/models.h"
#include "common/text.h"
#include "tests/client/actions/action_fixture.h"
#include "tests/support/fake_daemon.h"

namespace {

// The actions with the real models hearing their steps.
class EmergencyQuestion : public ActionTest {
protected:
    // Points into cs, which the base fixture holds, so nothing here frees it. It stays null until
    // SetUp has registered the models.
    cs_emergency *m = nullptr;
    void SetUp() override {
        ActionTest::SetUp();
        cr_reset();
        // A failed assertion returns from SetUp and gtest then skips the test body, so no test
        // runs with m still null.
        ASSERT_TRUE(client_models_register());
        m = cs->emergency;
        // These values come back in the body that the first EmergencyQuestion test expects:
        // position choice 1 goes out as position_source 2, environment 1, nature 3 and uncertainty
        // 2 as they are. Severity, pob_class and mobility are not set here, and the expected body
        // has no such keys.
        m->form.position_choice = 1;
        m->form.entered_lat = 39.74;
        m->form.entered_lon = -75.55;
        m->form.environment = 1;
        m->form.nature = 3;
        m->form.position_uncertainty = 2;
        m->form.drill_choice = true;
        text_copy(m->form.identity, sizeof m->form.identity, "N0AAA");
        // The inner quotes make the tests cover JSON escaping on the way from the form to the
        // wire.
        text_copy(m->form.detail, sizeof m->form.detail, "boat \"Sea\" taking water");
    }
    static constexpr const char *kRefused =
        "{\"type\":\"error\",\"error\":\"Transmit is inhibited\",\"code\":\"emergency_refused_inhibit\"}";
    // A drill sent and refused because the station is inhibited: the question is open.
    std::string send_refused() {
        // Checked with EXPECT because ASSERT needs a function returning void, and this one hands
        // the sent command back so that a caller can compare it with the resend.
        EXPECT_EQ(act_emergency_send_form(cs, false), 1);
        const std::string sent = next_named("send_emergency");
        reply(sent, kRefused);
        EXPECT_TRUE(cs_emergency_inhibit_asking(m));
        return sent;
    }
};

// Feeds cs_emergency_send_body directly, without a form or a daemon, and compares whole strings,
// so the order of the keys and the six decimals of the position count too.
TEST(EmergencyBody, TheSendBodyAsATable) {
    struct Case {
        int kind;
        // In the order of the call: environment, nature, severity, pob_class, mobility,
        // position_source, position_uncertainty. A code of -1 leaves its key out, while 0 is a
        // real value and is sent, as pob_class 0 in the first row shows.
        int codes[7];
        const char *identity, *detail;
        double lat, lon;
        const char *body;
    };
    // The second and third rows each have one coordinate that is NAN, and that drops both lat and
    // lon: half a position is not sent. Identity and detail are kept even when null, as empty
    // strings. Kind 2 is a drill, 1 a real call, and 9, which is neither, becomes "unset".
    const Case cases[] = {
        {.kind = 2, .codes = {1, 3, 2, 0, 1, 2, 4}, .identity = "N0AAA", .detail = "two aboard", .lat = 39.74,
         .lon = -75.55,
         .body = "{\"call_kind\":\"drill\",\"lat\":39.740000,\"lon\":-75.550000,\"environment\":1,\"nature\":3,"
                 "\"severity\":2,\"pob_class\":0,\"mobility\":1,\"position_source\":2,\"position_uncertainty\":4,"
                 "\"identity\":\"N0AAA\",\"detail\":\"two aboard\"}"},
        {.kind = 1, .codes = {-1, 3, -1, -1, -1, 0, -1}, .identity = "a\"b\\c", .detail = nullptr, .lat = NAN,
         .lon = 10,
         .body = "{\"call_kind\":\"real\",\"nature\":3,\"position_source\":0,\"identity\":\"a\\\"b\\\\c\",\"detail\":\"\"}"},
        {.kind = 9, .codes = {-1, -1, -1, -1, -1, -1, -1}, .identity = nullptr, .detail = "x", .lat = 1, .lon = NAN,
         .body = "{\"call_kind\":\"unset\",\"identity\":\"\",\"detail\":\"x\"}"},
    };
    for (const Case &k : cases) {
        char buf[EMERGENCY_BODY_MAX];
        const int n = cs_emergency_send_body(buf, sizeof buf, k.kind, k.codes[0], k.codes[1], k.codes[2], k.codes[3],
                                             k.codes[4], k.codes[5], k.codes[6], k.identity, k.detail, k.lat, k.lon);
        EXPECT_STREQ(buf, k.body);
        EXPECT_EQ(n, int(std::string(k.body).size()));
        // One byte short: refused, and nothing half-written is left.
        std::string small(size_t(n), 'z');
        // The length returned leaves out the closing zero, so a buffer of n bytes is too small by
        // that zero: the third body has 48 characters and needs 49 bytes. The 'z' filling shows
        // that the refusal itself empties the buffer.
        EXPECT_EQ(cs_emergency_send_body(small.data(), small.size(), k.kind, k.codes[0], k.codes[1], k.codes[2],
                                         k.codes[3], k.codes[4], k.codes[5], k.codes[6], k.identity, k.detail, k.lat,
                                         k.lon),
                  -1);
        EXPECT_STREQ(small.c_str(), "");
    }
    char ack[128];
    // The acknowledgement names the call by its sequence number and checksum, both written as
    // plain decimal numbers.
    EXPECT_GT(cs_emergency_ack_body(ack, sizeof ack, 1, 7, 4660, "ch 16"), 0);
    EXPECT_STREQ(ack, "{\"call_kind\":\"real\",\"incident_seq\":7,\"crc16\":4660,\"contact\":\"ch 16\"}");
}

// Follows the whole yes path: send, refusal, question, lift, the station's ok, the same send
// again, ok.
TEST_F(EmergencyQuestion, YesLiftsTheInhibitAndSendsTheIdenticalCallAgain) {
    const std::string sent = send_refused();
    EXPECT_EQ(sent_args(sent),
              "{\"call_kind\":\"drill\",\"lat\":39.740000,\"lon\":-75.550000,\"environment\":1,\"nature\":3,"
              "\"position_source\":2,\"position_uncertainty\":2,\"identity\":\"N0AAA\",\"detail\":\"boat \\\"Sea\\\" "
              "taking water\"}");
    // Here waiting tells what the question is about: 0 is a distress call, 1 an all-clear.
    EXPECT_EQ(m->waiting, 0);
    const emergency_ask_texts t = cs_emergency_ask_text(m);
    EXPECT_STREQ(t.title, "Station is inhibited");
    EXPECT_STREQ(t.confirm, "Disable inhibit and transmit");
    EXPECT_FALSE(m->own_active);  // nothing outstanding any more: the display as before
    EXPECT_TRUE(g_seen_toasts.empty());

    ASSERT_EQ(act_emergency_answer(cs, true), 0);
    // The lift has to go first and be answered with ok: a resend while the inhibit still stood
    // would be refused again.
    const std::string lift = next_named("set_tx_inhibit");
    EXPECT_EQ(sent_args(lift), "{\"inhibit\":false}");
    reply(lift, "{\"type\":\"ok\"}");
    const std::string again = next_named("send_emergency");
    // The form still holds a drill, so a resend that differed in call_kind could put a real call
    // on the air. Comparing the full arguments rules that out.
    EXPECT_EQ(sent_args(again), sent_args(sent));
    EXPECT_TRUE(m->own_active);
    EXPECT_EQ(m->own_kind, 2);
    reply(again, "{\"type\":\"ok\",\"incident_seq\":4}");
    // The refused send and the accepted one have both been taken off the count, so no answer is
    // still awaited.
    EXPECT_EQ(m->sends_outstanding, 0);
    EXPECT_TRUE(g_seen_toasts.empty());
}

TEST_F(EmergencyQuestion, NoSendsNothingAndAFailedLiftIsToldWithItsReason) {
    send_refused();
    ASSERT_EQ(act_emergency_answer(cs, false), 0);
    EXPECT_FALSE(cs_emergency_inhibit_asking(m));
    ASSERT_EQ(g_seen_toasts.size(), 1u);
    EXPECT_EQ(g_seen_toasts[0].text, "Distress call not sent: the station is inhibited.");
    EXPECT_EQ(g_seen_toasts[0].kind, "emerg_not_sent");
    EXPECT_TRUE(m->form.drill_choice);  // the drill that was not sent is still chosen
    // The empty result means that no command reached the daemon: after a no there is neither a
    // lift nor a send.
    EXPECT_EQ(next(300), "");
    // A later answer changes nothing: the question is closed.
    EXPECT_EQ(act_emergency_answer(cs, true), 0);
    EXPECT_EQ(next(300), "");

    struct Case {
        const char *answer;
        const char *toast;
    };
    // The station's reason is quoted in brackets, and an empty one is replaced by words so that
    // the toast does not end in "()".
    const Case cases[] = {
        {.answer = "{\"type\":\"error\",\"error\":\"rig busy\"}",
         .toast = "Distress call NOT sent: the inhibit could not be lifted (rig busy)."},
        {.answer = "{\"type\":\"error\",\"error\":\"\"}",
         .toast = "Distress call NOT sent: the inhibit could not be lifted (no reason given)."},
    };
    for (const Case &k : cases) {
        // Toasts pile up across the rounds. Without this the check for a new one could pass on the
        // toast of an earlier round.
        g_seen_toasts.clear();
        // A failed lift closes the question, so each round has to send and be refused anew to open
        // it.
        send_refused();
        ASSERT_EQ(act_emergency_answer(cs, true), 0);
        reply(next_named("set_tx_inhibit"), k.answer);
        EXPECT_FALSE(cs_emergency_inhibit_asking(m));
        ASSERT_FALSE(g_seen_toasts.empty());
        EXPECT_EQ(g_seen_toasts.back().text, k.toast);
        EXPECT_EQ(next(300), "");  // nothing transmits
    }
}

TEST_F(EmergencyQuestion, TwoSendsTheFirstRefusedKeepTheCallShowingUntilTheSecondAnswer) {
    EXPECT_EQ(act_emergency_send_form(cs, false), 1);
    const std::string first = next_named("send_emergency");
    // The result is 2 because the first send has no answer yet. The call may stop showing when the
    // count is back at 0, not at the first refusal: 2, then 1 with the call still shown, then 0.
    EXPECT_EQ(act_emergency_send_form(cs, true), 2);
    reply(first, kRefused);
    EXPECT_TRUE(cs_emergency_inhibit_asking(m));
    EXPECT_TRUE(m->own_active);  // the second is still on its way
    const std::string second = next_named("send_emergency");
    reply(second, kRefused);
    EXPECT_FALSE(m->own_active);  // the last refused: the saved state returns
    EXPECT_EQ(m->sends_outstanding, 0);
}

TEST_F(EmergencyQuestion, ARefusedAllClearShowsTheCallAsItWasAndAsksAboutTheAllClear) {
    // Set by hand as if a real call were on the air, which gives the refused all-clear a state to
    // return to.
    m->own_active = true;
    m->own_kind = 1;
    ASSERT_TRUE(act_emergency_all_clear(cs));
    // The display drops the call as soon as the all-clear is asked for, before the station
    // answers, so a refusal has to bring back both the flag and the kind.
    EXPECT_FALSE(m->own_active);
    reply(next_named("send_all_clear"), kRefused);
    EXPECT_TRUE(m->own_active);
    EXPECT_EQ(m->own_kind, 1);
    ASSERT_TRUE(cs_emergency_inhibit_asking(m));
    EXPECT_EQ(m->waiting, 1);
    EXPECT_STREQ(cs_emergency_ask_text(m).note, "Your all-clear has not been sent yet.");
    // A distress call refused meanwhile is only told: the question stays about the all-clear.
    ASSERT_EQ(act_emergency_send_form(cs, true), 1);
    reply(next_named("send_emergency"), kRefused);
    EXPECT_EQ(m->waiting, 1);
    ASSERT_FALSE(g_seen_toasts.empty());
    EXPECT_EQ(g_seen_toasts.back().text, "Distress call not sent: the station is inhibited.");
    // Yes lifts the inhibit and the all-clear goes again (the request kept is the all-clear's).
    ASSERT_EQ(act_emergency_answer(cs, true), 0);
    reply(next_named("set_tx_inhibit"), "{\"type\":\"ok\"}");
    const std::string again = next_named("send_all_clear");
    ASSERT_FALSE(again.empty());
    // The resent all-clear takes the call off the display again, just as the first one did.
    EXPECT_FALSE(m->own_active);
    reply(again, "{\"type\":\"ok\"}");
    act_emergency_cancel(cs);
    EXPECT_EQ(fake_command_name(next_named("cancel_emergency")), "cancel_emergency");
}

TEST_F(EmergencyQuestion, TheQuestionsTexts) {
    struct Case {
        // In these rows what makes a difference for waiting 3 alone, where 0 is a repeating
        // distress call and 1 an all-clear being sent.
        int waiting, what;
        const char *title, *confirm, *cancel;
    };
    const Case cases[] = {
        {.waiting = 1, .what = 0, .title = "Station is inhibited", .confirm = "Disable inhibit and transmit",
         .cancel = "Cancel"},
        {.waiting = 3, .what = 0, .title = "Distress call is repeating", .confirm = "Inhibit anyway",
         .cancel = "Do not inhibit"},
        {.waiting = 3, .what = 1, .title = "All-clear is being sent", .confirm = "Inhibit anyway",
         .cancel = "Do not inhibit"},
        {.waiting = 4, .what = 0, .title = "Distress call is waiting", .confirm = "Disable inhibit and transmit",
         .cancel = "Cancel"},
    };
    for (const Case &k : cases) {
        // The texts depend on the model's fields alone, so they are set directly and no question
        // has to be opened through the station.
        m->waiting = k.waiting;
        m->what = k.what;
        const emergency_ask_texts t = cs_emergency_ask_text(m);
        EXPECT_STREQ(t.title, k.title);
        EXPECT_STREQ(t.confirm, k.confirm);
        EXPECT_STREQ(t.cancel, k.cancel);
    }
    // The station's own words replace the question about an inhibit asked while a call goes out.
    text_copy(m->station_text, sizeof m->station_text, "Inhibit the repeating call?");
    m->waiting = 3;
    EXPECT_STREQ(cs_emergency_ask_text(m).question, "Inhibit the repeating call?");

    // A held call found after connecting asks once per link; yes lifts, and nothing is resent.
    m->station_text[0] = '\0';
    // With the old words and state cleared, the question below comes from
    // cs_emergency_config_seen. The waiting value is still 3 from above, so the 4 expected there
    // shows that the call set it.
    m->question_state = 0;
    m->own_active = true;
    cs_emergency_config_seen(m, true, true);
    EXPECT_TRUE(cs_emergency_inhibit_asking(m));
    EXPECT_EQ(m->waiting, 4);
    ASSERT_EQ(act_emergency_answer(cs, true), 0);
    reply(next_named("set_tx_inhibit"), "{\"type\":\"ok\"}");
    EXPECT_EQ(next(300), "");
    // The same configuration seen again on the same link stays quiet, since the operator has
    // already answered. Losing the connection forgets that, and the next sight of it asks anew.
    cs_emergency_config_seen(m, true, true);
    EXPECT_FALSE(cs_emergency_inhibit_asking(m));
    cs_emergency_connection_lost(m);
    cs_emergency_config_seen(m, true, true);
    EXPECT_TRUE(cs_emergency_inhibit_asking(m));
}

TEST_F(EmergencyQuestion, UnsendableCharactersAreListedOnce) {
    char buf[64];
    text_copy(m->text_charset, sizeof m->text_charset, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ");
    text_copy(m->form.identity, sizeof m->form.identity, "Jos\xC3\xA9 Jos\xC3\xA9 n0aaa");
    text_copy(m->form.detail, sizeof m->form.detail, "ok!");
    // The two are the accented letter, which is two bytes but counts once though it stands in the
    // name twice, and the "!" of the detail. Lower-case letters pass although the set lists
    // capitals only.
    EXPECT_EQ(cs_emergency_form_unsendable(m, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "\xC3\xA9 !");
    EXPECT_EQ(cs_emergency_unsendable("ABCDEFGHIJKLMNOPQRSTUVWXYZ ", "Jos\xC3\xA9 Jos\xC3\xA9", "", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "\xC3\xA9");
    // With no character set known nothing can be called unsendable. The buffer still held the
    // letter from the call before, so the empty string shows that it is cleared even when the
    // count is 0.
    EXPECT_EQ(cs_emergency_unsendable(nullptr, "x", "y", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
}

}  // namespace
