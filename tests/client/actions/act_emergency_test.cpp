// Distress calls and the transmit switch against the scripted daemon: a refusal while inhibited
// leads, once the operator agrees, to lifting the inhibit and the identical request again; texts
// of a request that cannot be built or queued; the hard inhibit's question.
#include <gtest/gtest.h>

#include "client/actions/act_emergency.h"
#include "tests/client/actions/action_fixture.h"
#include "tests/support/fake_daemon.h"

namespace {

using Emergency = ActionTest;

const char *const kBody =
    "{\"call_kind\":1,\"environment\":2,\"nature\":3,\"severity\":1,\"detail\":\"two aboard, \\\"taking water\\\"\"}";

TEST_F(Emergency, AnInhibitedStationAsksThenLiftsAndSendsTheSameRequest) {
    ASSERT_TRUE(act_send_emergency(cs, kBody, 1));
    const std::string first = next();
    ASSERT_EQ(fake_command_name(first), "send_emergency");
    EXPECT_EQ(sent_args(first), kBody);
    reply(first, "{\"type\":\"error\",\"error\":\"Transmit is inhibited\",\"code\":\"emergency_refused_inhibit\"}");
    EXPECT_EQ(steps_named("cs_emergency_send_replied"), 1);
    EXPECT_EQ(steps_named("cs_emergency_inhibit_refused"), 1);
    EXPECT_TRUE(g_seen_toasts.empty());  // the model's question, no toast of its own

    // The operator agrees to lift the inhibit.
    ASSERT_EQ(act_emergency_lift_inhibit_then_send(cs), 0);
    const std::string lift = next();
    ASSERT_EQ(fake_command_name(lift), "set_tx_inhibit");
    EXPECT_EQ(sent_args(lift), "{\"inhibit\":false}");
    reply(lift, "{\"type\":\"ok\"}");
    EXPECT_EQ(steps_named("cs_emergency_inhibit_lifted"), 1);
    const std::string again = next();
    ASSERT_EQ(fake_command_name(again), "send_emergency");
    EXPECT_EQ(sent_args(again), sent_args(first));
    reply(again, "{\"type\":\"ok\",\"incident_seq\":4}");
    EXPECT_TRUE(g_seen_toasts.empty());
}

TEST_F(Emergency, EveryOtherFailureTellsTheOperator) {
    // Not built, then not queued (the link is gone).
    EXPECT_FALSE(act_send_emergency(cs, nullptr, 1));
    EXPECT_FALSE(act_acknowledge_emergency(cs, nullptr, 1));
    ASSERT_EQ(g_seen_toasts.size(), 2u);
    EXPECT_EQ(g_seen_toasts[0].kind, "emerg_not_sent");
    EXPECT_EQ(g_seen_toasts[0].text, "Emergency NOT sent: the request could not be built.");
    EXPECT_EQ(g_seen_toasts[0].tag, "emergency:declare");
    EXPECT_EQ(g_seen_toasts[0].level, TOAST_ERROR);
    EXPECT_EQ(g_seen_toasts[1].text, "Acknowledgment NOT sent: the request could not be built.");
    EXPECT_EQ(g_seen_toasts[1].tag, "emergency:heard");

    // A refusal of another kind: the model hears it and the operator sees it.
    ASSERT_TRUE(act_send_emergency(cs, kBody, 1));
    reply(next(), "{\"type\":\"error\",\"error\":\"Already armed\",\"code\":\"emergency_refused_real_armed\"}");
    EXPECT_EQ(steps_named("cs_emergency_send_refused_real_armed"), 1);
    ASSERT_EQ(g_seen_toasts.size(), 3u);
    EXPECT_EQ(g_seen_toasts[2].kind, "emerg_not_sent");
    EXPECT_EQ(g_seen_toasts[2].text, "Already armed");

    // An all-clear refused while inhibited is held by the model; a resend of it is an all-clear.
    ASSERT_TRUE(act_send_all_clear(cs));
    const std::string clear = next();
    EXPECT_EQ(sent_args(clear), "{}");
    reply(clear, "{\"type\":\"error\",\"error\":\"inhibited\",\"code\":\"emergency_refused_inhibit\"}");
    EXPECT_EQ(steps_named("cs_emergency_hold_refused_all_clear"), 1);
    ASSERT_TRUE(act_emergency_resend(cs));
    const std::string resent = next();
    EXPECT_EQ(fake_command_name(resent), "send_all_clear");
    reply(resent, "{\"type\":\"error\",\"error\":\"inhibited\",\"code\":\"emergency_refused_inhibit\"}");
    EXPECT_EQ(steps_named("cs_emergency_hold_refused_all_clear"), 2);

    // A full queue takes nothing more.
    int queued = 0;
    while (act_get_emergency_stations(cs) == 0 && queued < 1000) queued++;
    EXPECT_LT(queued, 1000);
    EXPECT_FALSE(act_send_emergency(cs, kBody, 1));
    EXPECT_EQ(g_seen_toasts.back().text, "Emergency NOT sent: the request could not be queued.");
}

TEST_F(Emergency, TheHardSwitchAsksAndInhibitingAnywayHoldsTheCall) {
    EXPECT_EQ(act_tx_switch_press(cs, 7), -1);
    ASSERT_EQ(act_tx_switch_press(cs, 3), 0);
    const std::string hard = next();
    EXPECT_EQ(sent_args(hard), "{\"inhibit\":true,\"hard\":true}");
    reply(hard, "{\"type\":\"error\",\"error\":\"An emergency is on the air\",\"what\":\"the distress call\","
                "\"code\":\"emergency_inhibit_needs_confirm\"}");
    EXPECT_EQ(steps_named("cs_emergency_inhibit_on_asked_for_hard"), 1);
    ASSERT_EQ(act_emergency_inhibit_anyway(cs), 0);
    EXPECT_EQ(sent_args(next()), "{\"inhibit\":true,\"hold_sos\":true,\"hard\":true}");
}

}  // namespace
