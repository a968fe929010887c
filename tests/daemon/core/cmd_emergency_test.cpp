// The emergency commands in a real zevrad over UDP, through the distress channel of its event
// loop: a drill and a real call are armed on the HF plan (the answer's timing, the stored incident
// number, the admission logged), a drill may not replace a real call, the inhibit asks for
// confirmation while the own call repeats, the call is stopped and cleared, another station's
// call is acknowledged, the automatic relay is switched, and the FZevra plan answers its own
// timing and cuts long texts.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/core/command_station.h"

namespace {

using CmdEmergency = CommandStation;

// The steps share one running station and build on each other: nothing armed, drill armed, inhibit
// on and off, real call, cancel, all clear, shutdown. Moving a step changes what the later ones
// meet, since the refusals depend on which call is armed at that moment.
TEST_F(CmdEmergency, TheOwnCallIsArmedGuardedStoppedAndCleared) {
    start(nullptr, {"--transmit-at-start"});
    // This has to come before any call is armed. Once a call has existed, send_all_clear is
    // accepted even after that call was stopped, as the end of this test shows.
    EXPECT_EQ(cmd("\"command\":\"send_all_clear\""),
              "{\"type\":\"error\",\"error\":\"This station has no distress call of its own to clear.\"}");
    EXPECT_TRUE(wait_output("emergency_decision row=EMR-6 command=send_all_clear outcome=refused reason=no_own_call"))
        << z.output();

    // 250 is not accepted as an environment code, yet the call is still armed: the answer lists
    // the field under fields_defaulted instead of refusing the request.
    const std::string drill = cmd("\"command\":\"send_emergency\",\"call_kind\":\"drill\",\"identity\":\"N0AAA\","
                                  "\"detail\":\"TEST\",\"lat\":45.5,\"lon\":-122.25,\"environment\":250");
    ASSERT_TRUE(has(drill, "{\"type\":\"emergency_armed\",\"call_kind\":\"drill\",\"frame_count\":")) << drill;
    // The frame count is read from the answer rather than fixed here, so the timing check below
    // follows it: 3 frames would have to give an estimate of 29760 ms.
    const int64_t frames = number_after(drill, "frame_count");
    EXPECT_TRUE(has(drill, "\"fields_defaulted\":\"environment\"")) << drill;
    EXPECT_TRUE(has(drill, "\"detail_truncated\":false,\"estimated_time_ms\":" + std::to_string(frames * 9920) +
                               ",\"repeating\":true,\"fm\":false,\"repeat_min_s\":75,\"repeat_max_s\":90}"))
        << drill;
    // Kept to check the arming line in the log and, later, that the real call takes the next
    // number.
    const int64_t seq = number_after(drill, "incident_seq");
    EXPECT_TRUE(wait_output("emergency_decision row=EMR-5 command=send_emergency outcome=admitted reason=sent"))
        << z.output();
    EXPECT_TRUE(wait_output("sos_beacon_armed seq=" + std::to_string(seq))) << z.output();

    // While the own call repeats, inhibit asks first; hold_sos confirms.
    const std::string confirm = cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":true");
    EXPECT_EQ(confirm,
              "{\"type\":\"error\",\"error\":\"A distress call is repeating. Inhibit stops it from going out. Inhibit "
              "anyway?\",\"code\":\"emergency_inhibit_needs_confirm\",\"what\":\"sos\"}");
    EXPECT_TRUE(wait_output("inhibit_refused_sos_armed")) << z.output();
    // The same request with hold_sos passes where the bare one was refused. The call is not
    // cancelled by this, only kept from going out.
    EXPECT_TRUE(has(cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":true,\"hold_sos\":true"), "\"tx_inhibited\":true"));
    // Inhibited, nothing distress-related goes out.
    EXPECT_TRUE(has(cmd("\"command\":\"send_all_clear\""), "\"code\":\"emergency_refused_inhibit\""));
    EXPECT_TRUE(has(cmd("\"command\":\"send_emergency\",\"call_kind\":\"real\""), "\"code\":\"emergency_refused_inhibit\""));
    // The inhibit has to be lifted here, or the real call below would be refused like the one just
    // above.
    EXPECT_TRUE(has(cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":false"), "\"tx_inhibited\":false"));

    // A real call replaces the drill; a drill may not replace the real one.
    const std::string real = cmd("\"command\":\"send_emergency\",\"call_kind\":\"real\"");
    ASSERT_TRUE(has(real, "\"call_kind\":\"real\"")) << real;
    const int64_t real_seq = number_after(real, "incident_seq");
    // Incident numbers run from 0 to 127 and wrap, so a drill with 127 is followed by a real call
    // with 0. The send_emergency refused under the inhibit came in between and must not have used
    // up a number.
    EXPECT_EQ(real_seq, (seq + 1) % 128);
    // The loop arms the real call before the drill is asked for.
    EXPECT_TRUE(wait_output("sos_beacon_armed seq=" + std::to_string(real_seq))) << z.output();
    EXPECT_TRUE(has(cmd("\"command\":\"send_emergency\",\"call_kind\":\"drill\""),
                    "\"code\":\"emergency_refused_real_armed\""));
    // A request without call_kind is refused outright; the station assumes neither a drill nor a
    // real call.
    EXPECT_TRUE(has(cmd("\"command\":\"send_emergency\""), "Emergency NOT sent: the request does not say whether"));
    EXPECT_TRUE(has(cmd("\"command\":\"get_config\""),
                    "\"emergency_beacon_active\":true,\"emergency_beacon_held\":false,"));
    EXPECT_TRUE(has(cmd("\"command\":\"get_config\""), "\"emergency_beacon_call_kind\":\"real\","
                                                       "\"emergency_all_clear_available\":true,"
                                                       "\"emergency_last_call_kind\":\"real\"}"));

    // The first cancel names the incident it stopped. The second one below is no error, but says
    // was_armed false and carries no incident number.
    EXPECT_EQ(cmd("\"command\":\"cancel_emergency\""),
              "{\"type\":\"emergency_canceled\",\"was_armed\":true,\"incident_seq\":" + std::to_string(real_seq) + "}");
    // The answer to a cancel and the loop's own log line are separate events, so the test waits
    // for the loop before it cancels again and expects nothing armed.
    EXPECT_TRUE(wait_output("sos_beacon_dearmed seq=" + std::to_string(real_seq))) << z.output();
    EXPECT_EQ(cmd("\"command\":\"cancel_emergency\""), "{\"type\":\"emergency_canceled\",\"was_armed\":false}");
    // The call is already stopped, hence was_armed false, but the all clear still carries the kind
    // and incident number of that call.
    const std::string clear = cmd("\"command\":\"send_all_clear\"");
    EXPECT_TRUE(has(clear, "{\"type\":\"all_clear_queued\",\"call_kind\":\"real\",\"was_armed\":false,\"incident_seq\":" +
                               std::to_string(real_seq) + ",\"crc16\":"))
        << clear;
    EXPECT_TRUE(has(clear, "\"passes\":3}")) << clear;
    // While the all clear repeats, inhibit asks first too.
    EXPECT_TRUE(wait_output("sos_all_clear_started")) << z.output();
    EXPECT_EQ(cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":true"),
              "{\"type\":\"error\",\"error\":\"Your all-clear is being sent. Inhibit stops it from going out. Inhibit "
              "anyway?\",\"code\":\"emergency_inhibit_needs_confirm\",\"what\":\"all_clear\"}") << z.output();
    // The station is shut down before its stored setting is read. The number still equals the real
    // call's, so neither the refused drill nor the all clear advanced it.
    EXPECT_EQ(z.stop(), 0);
    EXPECT_EQ(stored_setting("emerg_last_seq"), std::to_string(real_seq));
}

TEST_F(CmdEmergency, AcknowledgementsAutorelayAndCodes) {
    start(nullptr, {"--transmit-at-start"});
    // A second session subscribes before the automatic relay is switched, so that the resulting
    // config event, awaited further down, can reach it.
    auto watcher = session();
    watcher->subscribe("config");
    const std::string ids = "acknowledge_emergency: 'incident_seq' (0-127) and 'crc16' (0-65535) required";
    // 128 and 65536 are each one past the top of their range. For the kind, "conflict" is accepted
    // as well as "real", while an unknown word is refused with its own text.
    run_cases(op, {
                      {"\"command\":\"acknowledge_emergency\",\"incident_seq\":128,\"crc16\":1,\"call_kind\":\"real\"",
                       {ids}},
                      {"\"command\":\"acknowledge_emergency\",\"incident_seq\":5,\"crc16\":65536,\"call_kind\":\"real\"",
                       {ids}},
                      {"\"command\":\"acknowledge_emergency\",\"incident_seq\":5,\"crc16\":1,\"call_kind\":\"maybe\"",
                       {"Acknowledgment NOT sent: the request does not say whether the call is real"}},
                      {"\"command\":\"acknowledge_emergency\",\"incident_seq\":5,\"crc16\":4660,\"call_kind\":\"conflict\"",
                       {"{\"type\":\"emergency_ack_queued\",\"incident_seq\":5,\"crc16\":4660}"}},
                      {"\"command\":\"set_emergency_autorelay\",\"enabled\":false",
                       {"{\"type\":\"emergency_autorelay_set\",\"enabled\":false}"}},
                  });
    // The log writes the CRC in hexadecimal: the 4660 sent above is 0x1234.
    EXPECT_TRUE(wait_output("cmd_acknowledge_emergency seq=5 crc16=0x1234")) << z.output();
    // An armed acknowledgement is an own emergency transmission: inhibit asks first, then holds it.
    EXPECT_TRUE(has(cmd("\"command\":\"acknowledge_emergency\",\"incident_seq\":6,\"crc16\":8738,\"call_kind\":\"real\""),
                    "\"type\":\"emergency_ack_queued\""));
    // The queued answer comes before the loop has armed the acknowledgement. Without this wait the
    // inhibit request could arrive too early to be asked for confirmation.
    EXPECT_TRUE(wait_output("emerg_ack_ch0_armed seq=6")) << z.output();
    EXPECT_EQ(cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":true"),
              "{\"type\":\"error\",\"error\":\"Your acknowledgment of a distress call is armed. Inhibit stops it from "
              "going out. Inhibit anyway?\",\"code\":\"emergency_inhibit_needs_confirm\",\"what\":\"ack\"}");
    EXPECT_TRUE(has(cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":true,\"hold_sos\":true"), "\"tx_inhibited\":true"));
    EXPECT_TRUE(has(cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":false"), "\"tx_inhibited\":false"));
    EXPECT_TRUE(watcher->wait_event({"\"stream\":\"config\"", "\"emergency_autorelay\":false"}, test_wait_ms(20000)));
    const std::string codes = cmd("\"command\":\"get_emergency_codes\"");
    // A search with rfind from position 0 matches only at the very start, so 0 means the answer
    // begins with this text.
    EXPECT_EQ(codes.rfind("{\"type\":\"emergency_codes\",\"environment\":[{\"code\":0,\"key\":", 0), 0u) << codes;
    for (const char *member : {"\"nature\":[", "\"severity\":[", "\"pob_class\":[", "\"mobility\":[",
                               "\"position_source\":[", "\"position_uncertainty\":["})
        EXPECT_TRUE(has(codes, member)) << member;
    EXPECT_TRUE(has(codes, "\"text_charset\":\" 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.,-/?:+#\"}")) << codes;
    EXPECT_EQ(z.stop(), 0);
    // The switch is stored as text, "0" for off, and is read back after the station has stopped.
    EXPECT_EQ(stored_setting("emergency_autorelay"), "0");
}

TEST_F(CmdEmergency, TheFzevraPlanAnswersItsOwnTiming) {
    start(nullptr, {"--transmit-at-start"});
    // The plan is switched before the call is armed, because the answer's timing depends on it:
    // passes 5 to 10 s apart here, against 75 to 90 s in the HF test above.
    ASSERT_TRUE(has(cmd("\"command\":\"set_fzevra_config\",\"enabled\":true"), "\"enabled\":true"));
    // 40 letters are more than the text_max of 26 in the answer, so the text is cut and flagged,
    // and the call is armed anyway.
    const std::string armed = cmd("\"command\":\"send_emergency\",\"call_kind\":\"drill\",\"detail\":\"" +
                                  std::string(40, 'A') + "\"");
    EXPECT_TRUE(has(armed, "\"detail_truncated\":true,\"estimated_time_ms\":350,\"repeating\":true,\"fm\":true,"
                           "\"repeat_min_s\":5,\"repeat_max_s\":10,\"burst_passes\":8,\"text_max\":26}"))
        << armed;
    EXPECT_TRUE(wait_output("emerg_fm_text_clipped")) << z.output();
}

// Killed while its own call repeats and started plainly again, the station resumes the call and
// holds it under the launch inhibit: a client that connects afterwards is told, as a blocking
// notice saying what lifts it, which clears once the inhibit is lifted and the call goes out.
TEST_F(CmdEmergency, AResumedCallHeldAtLaunchIsToldToClientsThatConnectLater) {
    // The first run may transmit from the start, so the call really goes out. Waiting for the
    // keyed burst first gives the check for no sos_beacon_held line its meaning: by then a hold
    // would have had its chance to appear.
    start(nullptr, {"--transmit-at-start"});
    const std::string real = cmd("\"command\":\"send_emergency\",\"call_kind\":\"real\"");
    ASSERT_TRUE(has(real, "\"type\":\"emergency_armed\"")) << real;
    const std::string seq = "seq=" + std::to_string(number_after(real, "incident_seq"));
    ASSERT_TRUE(wait_output("sos_beacon_armed " + seq)) << z.output();
    ASSERT_TRUE(wait_output("tx_burst_keyed ch=EMERGENCY")) << z.output();
    EXPECT_EQ(z.output().find("sos_beacon_held"), std::string::npos) << z.output();
    // SIGKILL leaves the station no chance to save anything on the way out, so the resumed call
    // can only come from what was stored while it ran.
    z.stop(SIGKILL);

    // Without --transmit-at-start this run begins inhibited, which is what holds the resumed call.
    start();
    ASSERT_TRUE(wait_output("sos_beacon_held " + seq)) << z.output();
    ASSERT_TRUE(wait_output("why=inhibit")) << z.output();
    // The session is opened only after the hold was logged. The notice therefore has to be given
    // to a client that was not there when the hold began.
    const auto late = session();
    late->subscribe("notifications");
    const std::string text = "Your distress call is held: transmitting is inhibited. Turn Transmit Inhibit off to send "
                             "it; or stop the call.";
    ASSERT_TRUE(late->wait_event({"\"disposition\":\"blocking\"", "\"code\":\"sos_beacon_held\"",
                                  "\"message\":\"" + text + "\"", "\"state\":\"raised\""},
                                 test_wait_ms(20000)))
        << late->all_seen() << z.output();
    // Lifting the inhibit needs no hold_sos; only switching it on over an own call does. The same
    // session must then see the notice cleared.
    EXPECT_TRUE(has(cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":false"), "\"tx_inhibited\":false"));
    ASSERT_TRUE(late->wait_event({"\"code\":\"sos_beacon_held\"", "\"state\":\"cleared\""}, test_wait_ms(20000)))
        << late->all_seen() << z.output();
    ASSERT_TRUE(wait_output("sos_beacon_hold_lifted " + seq)) << z.output();
}

// The number beside each command is the lowest role that may use it, from 1 for an operator to 3
// for an administrator. Sending, stopping, clearing and acknowledging a call are open to an
// operator; switching the automatic relay needs role 2.
TEST_F(CmdEmergency, EveryCommandKeepsItsRole) {
    start();
    check_roles({
        {"\"command\":\"get_emergency_codes\"", 1},
        {"\"command\":\"cancel_emergency\"", 1},
        {"\"command\":\"send_all_clear\"", 1},
        {"\"command\":\"acknowledge_emergency\",\"incident_seq\":1,\"crc16\":2,\"call_kind\":\"real\"", 1},
        {"\"command\":\"set_emergency_autorelay\",\"enabled\":true", 2},
        {"\"command\":\"send_emergency\",\"call_kind\":\"drill\"", 1},
    });
}

}  // namespace
