// Heard distress calls reach the mail server: the SOS mail when a call is first heard, and for a
// deposited incident the acknowledgement and all-clear follow-ups, on a real loop with our fake
// mail server on 127.0.0.1 behind the station's real mail gateway and internet worker.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/secret_box.h"
#include "daemon/emergency/el_emergency_answers.h"
#include "daemon/emergency/emergency_relay_frame.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/payload_mail.h"
#include "daemon/inet/fetcher.h"
#include "daemon/inet/inet_worker.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/loop/event_loop.h"
#include "tests/daemon/emergency/distress_station.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/test_time.h"

namespace {

// One SOS mail as the server received it.
struct sos_mail {
    std::string subject, body;
    std::vector<std::string> to;
};

// Adds a fake mail server process, an internet worker and a mail gateway to the distress station.
// SetUp leaves the gateway unconnected to the loop: each test calls event_loop_set_mail itself, so
// that it can also hear a call before that.
class DistressMail : public DistressStation {
protected:
    void SetUp() override {
        DistressStation::SetUp();
        fetcher_global_init();
        // Set before the gateway is created, and kept in this test's own temporary directory.
        // TearDown resets the path so that later tests don't point into a directory that is gone.
        secret_box_set_key_path((keys.path + "/secret.key").c_str());
        InetFakeOptions o;
        o.mail = true;
        ASSERT_TRUE(fake.start(ZEVRA_SOURCE_DIR, o)) << fake.child.errors();
        // The address comes from the running fake, so the setting can't be written before the
        // server has started, and it has to be in place before the gateway is created.
        ASSERT_TRUE(station_manager_setting_set(sm, "mailserver.url", fake.url().c_str()));
        worker = inet_worker_create();
        ASSERT_NE(worker, nullptr);
        // The callbacks capture nothing, since they have to convert to plain function pointers;
        // the fixture reaches them through the context argument of mailgw_create.
        static const mailgw_sink sink = {
            .publish = nullptr,
            .notify = [](void *ctx, const char *code,
                         const char *text) { static_cast<DistressMail *>(ctx)->note(code, text); },
            .fetched = nullptr,
        };
        gw = mailgw_create(
            sm, worker, [](void *) { return "K1ABC"; }, &sink, this);
        ASSERT_NE(gw, nullptr);
        mailgw_init(gw);
        ASSERT_TRUE(mailgw_register_async(gw, nullptr));
        // Registration finishes in the background. This polls every 10 ms for the time
        // test_wait_ms allows and goes on as soon as the gateway is online.
        for (int i = 0; i < test_wait_ms(20000) / 10 && !mailgw_online(gw); i++) platform_sleep_us(10000);
        ASSERT_TRUE(mailgw_online(gw));
    }
    // Taken down from the outside in: the loop lets go of the gateway, the worker goes before the
    // gateway that was given it, and the base class comes last because the loop and the station
    // manager the gateway was built on are its own.
    void TearDown() override {
        event_loop_set_mail(loop, nullptr);
        inet_worker_destroy(worker);
        mailgw_destroy(gw);
        secret_box_set_key_path(nullptr);
        DistressStation::TearDown();
    }
    // The gateway's notices arrive here. The list is shared with the waiting test, so both sides
    // take the lock.
    void note(const char *code, const char *text) {
        std::lock_guard<std::mutex> hold(lock);
        notes.push_back(std::string(code) + " " + text);
    }
    // Waits for one notice, matched whole as code, space and text. Returns false when the time
    // runs out.
    bool noted(const std::string &want) {
        for (int i = 0; i < test_wait_ms(20000) / 10; i++) {
            {
                // Held for the search and released before the sleep, otherwise note() could not
                // add the notice being waited for.
                std::lock_guard<std::mutex> hold(lock);
                for (const std::string &n : notes)
                    if (n == want) return true;
            }
            platform_sleep_us(10000);
        }
        return false;
    }
    // The SOS mails the server has received so far, oldest first; waits until there are n.
    std::vector<sos_mail> deposits(size_t n) {
        std::vector<sos_mail> out;
        for (int i = 0; i < test_wait_ms(20000) / 10; i++) {
            // Every pass reads the complete request log again, so the list is emptied first or
            // earlier mails would appear twice. When the time runs out the caller gets what there
            // is, which is why the tests check the size before indexing.
            out.clear();
            for (const std::string &r : fake.requests()) {
                // The body is a JSON text inside the log line: its quotes are escaped.
                const std::string key = "blob_b64\\\":\\\"";
                const size_t at = r.find(key);
                if (r.find("sos_deposit") == std::string::npos || at == std::string::npos) continue;
                const size_t from = at + key.size();
                // Base64 contains neither a backslash nor a quote, so the next escaped quote is
                // the end of the value.
                const std::string b64 = r.substr(from, r.find("\\\"", from) - from);
                // More than enough room, as four base64 characters decode to at most three bytes.
                std::vector<uint8_t> blob(b64.size());
                const int64_t len = base64_decode(b64.data(), b64.size(), blob.data(), blob.size());
                payload_mail_record m{};
                if (len <= 0 || payload_mail_decode(blob.data(), size_t(len), &m) != 0) continue;
                // Copied into strings, so the result doesn't depend on the blob, which ends with
                // this pass of the loop.
                sos_mail s{std::string(m.subject ? m.subject : "", m.subject_len),
                           std::string(reinterpret_cast<const char *>(m.body), m.body_len),
                           {}};
                for (int k = 0; k < m.to_count; k++) {
                    char call[16] = "";
                    callsign_decompress(m.to[k], call, sizeof call);
                    s.to.push_back(call);
                }
                out.push_back(s);
            }
            if (out.size() >= n) break;
            platform_sleep_us(10000);
        }
        return out;
    }
    // Hands frames over as relayed traffic, with the relaying station named as sender, whereas
    // hear() takes a burst from the air. Frames lie 11 bytes apart, so frame 2 starts at byte 22.
    // The loop has to be pumped before the effects can be checked.
    void relay_frames(const uint8_t *frames, int count, const char *sender) {
        for (int i = 0; i < count; i++) emergency_relay_rx(loop, frames + 11 * i, sender, platform_time_ms());
        pump();
    }

    TestTempDir keys{"zevra-sosmail"};
    InetFake fake;
    // Null until SetUp gets that far. GoogleTest runs TearDown even after a fatal failure in
    // SetUp, so TearDown can meet them like this.
    inet_worker *worker = nullptr;
    mail_gateway *gw = nullptr;
    std::mutex lock;
    std::vector<std::string> notes;
};

// The line by which the mails about one incident can be matched. The check code has four
// upper-case hex digits with leading zeros: 42 and 0x0A3F give "number 42, check code 0A3F".
std::string reference(uint8_t seq, uint16_t crc16) {
    char text[96];
    std::snprintf(text, sizeof text, "Reference for this incident: number %u, check code %04X.", unsigned(seq),
                  unsigned(crc16));
    return text;
}

TEST_F(DistressMail, AHeardCallIsMailedAndItsAcknowledgementAndAllClearFollow) {
    // A call heard while the mail server is not yet known is never mailed, nor are its follow-ups.
    const built_burst early = make_call(43, EMERG_KIND_REAL, "N0QQQ");
    // Heard before the loop has a gateway; the next line connects it. The order is the point of
    // this part.
    hear(early, 500000);
    event_loop_set_mail(loop, gw);
    uint8_t f[EMERG_BURST_BYTES];
    int n = 0;
    ASSERT_GE(emergency_relay_ack_build_frames(43, early.crc16, "", EMERG_KIND_REAL, f, sizeof f, &n), 0);
    relay_frames(f, n, "N0BBB");
    EXPECT_TRUE(ev_seen("emergency_acknowledged", {{"seq", "43"}}));
    // The acknowledgement itself was processed, as the event above shows, but it schedules no mail
    // because its incident was never deposited.
    EXPECT_EQ(ev_count("emerg_sos_deposit_scheduled"), 0u);

    const built_burst b = make_call(42, EMERG_KIND_REAL);
    hear(b, 1000000);
    // Fatal, because without a scheduled deposit the wait below would run to its full time for
    // nothing.
    ASSERT_TRUE(ev_seen("emerg_sos_deposit_scheduled", {{"seq", "42"}}));
    std::vector<sos_mail> got = deposits(1);
    ASSERT_EQ(got.size(), 1u) << ev_last("emerg_sos_deposit_failed");
    // rfind with position 0 can match only at the start, so comparing it with 0 tests for a
    // prefix. The same form is used throughout these tests.
    EXPECT_EQ(got[0].subject.rfind("SOS ", 0), 0u) << got[0].subject;
    EXPECT_EQ(got[0].body.rfind("EMERGENCY INCIDENT heard on the Zevra emergency channel.\n\nidentity: N0AAA\n", 0), 0u)
        << got[0].body;
    EXPECT_NE(got[0].body.find("detail: LEG BROKEN\n"), std::string::npos) << got[0].body;
    EXPECT_NE(got[0].body.find(reference(42, b.crc16)), std::string::npos) << got[0].body;
    // A reply to all reaches the station in distress.
    EXPECT_EQ(got[0].to, (std::vector<std::string>{"SOS", "N0AAA"}));
    // The notice doesn't come by way of the server's request log, so it is waited for separately.
    EXPECT_TRUE(noted("emerg_sos_deposited Heard distress call passed to the mailserver for dispatch."));

    // The acknowledgement follow-up goes once per station, with the contact made printable.
    ASSERT_GE(emergency_relay_ack_build_frames(42, b.crc16, "SAR\x01 TEAM", EMERG_KIND_REAL, f, sizeof f, &n), 0);
    relay_frames(f, n, "N0BBB");
    EXPECT_TRUE(ev_seen("emerg_sos_ack_followup", {{"seq", "42"}}));
    got = deposits(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].subject, "ACKNOWLEDGED " + got[0].subject);
    EXPECT_EQ(got[1].body.rfind("The incident below was ACKNOWLEDGED on the air \xE2\x80\x94 a station has\n", 0), 0u)
        << got[1].body;
    // The control byte in the contact arrives as a question mark, so text from the air can't put
    // unprintable characters into a mail.
    EXPECT_NE(got[1].body.find("acknowledged by: N0BBB\npoint of contact: SAR? TEAM\n"), std::string::npos)
        << got[1].body;
    uint8_t a[EMERG_BURST_BYTES];
    int an = 0;
    // The same station acknowledges again, this time in a burst of its own and not through the
    // relay path. It is still the same acknowledgement as far as the mail is concerned.
    ASSERT_GE(emergency_build_ack_burst(42, b.crc16, "N0BBB", "SAR TEAM", 85, EMERG_KIND_REAL, a, sizeof a, &an), 0);
    built_burst again;
    std::memcpy(again.f, a, size_t(an) * EMERG_FRAME_BYTES);
    again.count = an;
    hear(again, 2000000);
    EXPECT_EQ(ev_count("emergency_acknowledged"), 3u);  // 43 once, 42 twice
    // The events count every acknowledgement heard, the follow-up mails only the first from N0BBB.
    EXPECT_EQ(ev_count("emerg_sos_ack_followup"), 1u);

    // An all clear heard through a relay says so: it proves no sender.
    uint8_t c[EMERG_FRAME_BYTES];
    // The clear frame carries the number, check code and kind of the incident and no callsign. The
    // mail can therefore name just the station it came through.
    ASSERT_EQ(emergency_relay_clear_build_frame(42, b.crc16, EMERG_KIND_REAL, c), 0);
    relay_frames(c, 1, "N0CCC");
    EXPECT_TRUE(ev_seen("emerg_sos_clear_followup", {{"seq", "42"}}));
    got = deposits(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].subject, "ALL CLEAR " + got[0].subject);
    EXPECT_NE(got[2].body.find("Heard on the air (via N0CCC), not from the station itself. If the call is heard"),
              std::string::npos)
        << got[2].body;
    // The two wordings exclude each other: a relayed all clear must not read as if the distressed
    // station had said it.
    EXPECT_EQ(got[2].body.find("Said by the station itself"), std::string::npos) << got[2].body;
    // Follow-ups are scheduled through the same event as the first mail: the call, the
    // acknowledgement and the all clear make three. Incident 43 and the repeated acknowledgement
    // add nothing.
    EXPECT_EQ(ev_count("emerg_sos_deposit_scheduled"), 3u);
    EXPECT_TRUE(ev_seen("emerg_sos_deposited", {{"seq", "42"}, {"new", "2"}}));
}

TEST_F(DistressMail, ADrillIsMailedAsPracticeAndADirectAllClearIsTheStationsOwnWord) {
    // Makes the server answer that the deposit was not new to it, which selects the notice ending
    // in "it already had it". It has to be set before the call is heard.
    ASSERT_TRUE(fake.mail_state(R"({"sos_new": 0})"));
    event_loop_set_mail(loop, gw);
    const built_burst b = make_call(44, EMERG_KIND_DRILL, "not a call");
    hear(b, 1000000);
    std::vector<sos_mail> got = deposits(1);
    ASSERT_EQ(got.size(), 1u);
    // The same warning opens both the subject and the body, so neither can be mistaken for a real
    // call when read alone.
    const std::string drill = "DRILL DRILL DRILL - NOT A REAL EMERGENCY: ";
    EXPECT_EQ(got[0].subject.rfind(drill + "SOS ", 0), 0u) << got[0].subject;
    EXPECT_EQ(got[0].body.rfind(drill + "Practice incident heard", 0), 0u) << got[0].body;
    // An identity that is no callsign leaves "SOS" the only addressee.
    EXPECT_EQ(got[0].to, (std::vector<std::string>{"SOS"}));
    EXPECT_TRUE(noted("emerg_sos_deposited Heard distress call passed to the mailserver for dispatch (it already had it)."));

    uint8_t f[EMERG_BURST_BYTES];
    int n = 0;
    // Built as a burst and passed to hear(), so it counts as coming straight from the station.
    // Sent through relay_frames it would get the other wording, as in the test before.
    ASSERT_EQ(emergency_build_clear_burst(44, b.crc16, EMERG_KIND_DRILL, f, sizeof f, &n), 0);
    built_burst clear;
    std::memcpy(clear.f, f, size_t(n) * EMERG_FRAME_BYTES);
    clear.count = n;
    hear(clear, 2000000);
    got = deposits(2);
    ASSERT_EQ(got.size(), 2u);
    // The drill warning stays in front and "ALL CLEAR" comes after it. For a real call the
    // follow-up word itself opens the subject.
    EXPECT_EQ(got[1].subject.rfind(drill + "ALL CLEAR SOS ", 0), 0u) << got[1].subject;
    EXPECT_EQ(got[1].body.rfind("DRILL DRILL DRILL - NOT A REAL EMERGENCY\n\nALL CLEAR: the station", 0), 0u)
        << got[1].body;
    EXPECT_NE(got[1].body.find("Said by the station itself on the air. If the call is heard again,\n"),
              std::string::npos)
        << got[1].body;
    EXPECT_NE(got[1].body.find(reference(44, b.crc16)), std::string::npos) << got[1].body;
}

// The first copy says real and the second says drill. The mail already sent can't be taken back,
// so a second one has to warn that the kind is in doubt; it claims neither the one nor the other.
TEST_F(DistressMail, CopiesThatDisagreeOnTheDrillFlagSendTheCallKindFollowUp) {
    event_loop_set_mail(loop, gw);
    const built_burst real = make_call(46, EMERG_KIND_REAL);
    hear(real, 1000000);
    // Waits until the first mail is at the server, so that the conflict concerns an incident
    // already deposited.
    ASSERT_EQ(deposits(1).size(), 1u);
    advance_ms(60000);
    hear(make_call(46, EMERG_KIND_DRILL), 1000000 + 12000 * 70);
    // Fatal for the same reason as above; on failure the last conflict event is printed, which
    // shows whether the disagreement was noticed at all.
    ASSERT_TRUE(ev_seen("emerg_sos_kind_followup", {{"seq", "46"}})) << ev_last("emerg_call_kind_conflict");
    const std::vector<sos_mail> got = deposits(2);
    ASSERT_EQ(got.size(), 2u);
    const std::string unconfirmed =
        "EMERGENCY STATUS UNCONFIRMED - CONFIRM WITH THE SENDING STATION BEFORE ACTING";
    EXPECT_EQ(got[1].subject.rfind(unconfirmed + ": SOS ", 0), 0u) << got[1].subject;
    EXPECT_EQ(
        got[1].body.rfind(unconfirmed + "\n\nCopies of the incident below heard on the air disagree", 0), 0u)
        << got[1].body;
    // The check code is that of the first copy, the one the earlier mail quoted, so the two mails
    // can be matched.
    EXPECT_NE(got[1].body.find(reference(46, real.crc16)), std::string::npos) << got[1].body;
}

}  // namespace
