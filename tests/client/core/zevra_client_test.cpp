// The client's link session against a scripted daemon on 127.0.0.1, on the replaced clock: the
// texts it sends, answer matching, the queue's limit, time-outs, keep-alives, the resume on a new
// transport, giving up, a lost session, and shared subscriptions.
#include "client/core/zevra_client.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

#include "common/control_datagram.h"
#include "tests/support/client_driver.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_time.h"

namespace {

struct Outcome {
    int calls = 0;
    std::string answer, err;
    bool null_answer = false;
};

void record(const char *answer, const char *err, void *user) {
    Outcome *o = static_cast<Outcome *>(user);
    o->calls++;
    o->answer = answer ? answer : "";
    o->null_answer = answer == nullptr;
    o->err = err ? err : "";
}

class Session : public ::testing::Test {
protected:
    FakeDaemon fake;
    zevra_client *c = nullptr;

    void SetUp() override {
        client_clock_install();
        c = zevra_client_create();
        ASSERT_NE(c, nullptr);
        zevra_client_set_wake_cb(c, client_wake_cb);
    }
    void TearDown() override { zevra_client_destroy(c); }

    void tick() { zevra_client_tick(c); }
    bool tick_until(const std::function<bool()> &done) {
        return client_tick_until([&] { tick(); }, done, test_wait_ms(10000));
    }
    // The next command the client sends (after one tick); "" on silence.
    std::string next(int ms = test_wait_ms(5000)) {
        tick();
        std::string cmd;
        return fake.next_command(&cmd, ms) ? cmd : "";
    }
    // Signs in as client 7.
    void sign_in() {
        ASSERT_EQ(zevra_client_connect(c, "127.0.0.1", fake.port, "pw\"x", "tester"), 0);
        EXPECT_EQ(zevra_client_state(c), ZC_AUTHENTICATING);
        std::string auth;
        ASSERT_TRUE(fake.next_command(&auth, test_wait_ms(5000)));
        EXPECT_EQ(auth, "{\"command\":\"auth\",\"req_id\":" + std::to_string(fake_req_id(auth)) +
                            ",\"password\":\"pw\\\"x\",\"client_name\":\"tester\"}");
        fake.answer(auth, "{\"type\":\"auth\",\"client_id\":7,\"role\":\"admin\",\"posture\":\"solo\"}");
        ASSERT_TRUE(tick_until([&] { return zevra_client_state(c) == ZC_CONNECTED; }));
        EXPECT_EQ(zevra_client_session_id(c), 7u);
        EXPECT_STREQ(zevra_client_posture(c), "solo");
    }
    // Answers the command cmd and ticks until its callback ran.
    void answer(const std::string &cmd, const std::string &text, const Outcome &o) {
        const int before = o.calls;
        fake.answer(cmd, text);
        ASSERT_TRUE(tick_until([&] { return o.calls > before; }));
    }
};

TEST_F(Session, CommandsGoOneAtATimeAndAnswersMatchByRequestId) {
    sign_in();
    Outcome a, b;
    ASSERT_EQ(zevra_client_call(c, "subscribe", "{\"stream\":\"mail\"}", record, &a), 0);
    ASSERT_EQ(zevra_client_call(c, "get_status", "{}", record, &b), 0);
    const std::string first = next();
    const int64_t rid = fake_req_id(first);
    EXPECT_EQ(first, "{\"command\":\"subscribe\",\"client_id\":7,\"req_id\":" + std::to_string(rid) +
                         ",\"stream\":\"mail\"}");
    // Nothing more goes out while it waits.
    EXPECT_EQ(next(200), "");
    // An answer for an older request is stale and dropped; the command keeps waiting.
    fake.send(CTRL_TYPE_RESP, "{\"type\":\"ok\",\"req_id\":" + std::to_string(rid - 1) + "}");
    fake.send(CTRL_TYPE_EVENT, "{\"stream\":\"none\"}");
    ASSERT_TRUE(tick_until([&] { return !zevra_client_work_pending(c); }));
    EXPECT_EQ(a.calls, 0);
    answer(first, "{\"type\":\"subscribed\"}", a);
    EXPECT_EQ(a.err, "");
    EXPECT_EQ(a.answer.find("\"req_id\":" + std::to_string(rid)), 1u);
    // An answer without req_id belongs to the command in flight; an error is a refusal.
    const std::string second = next();
    EXPECT_EQ(second, "{\"command\":\"get_status\",\"client_id\":7,\"req_id\":" + std::to_string(rid + 1) + "}");
    fake.send(CTRL_TYPE_RESP, "{\"type\":\"error\",\"error\":\"no such thing\",\"code\":\"x\"}");
    ASSERT_TRUE(tick_until([&] { return b.calls == 1; }));
    EXPECT_EQ(b.err, "no such thing");
    EXPECT_FALSE(b.null_answer);
}

TEST_F(Session, TheFullQueueRefusesWithALineAndAnUnansweredCommandTimesOut) {
    sign_in();
    std::vector<Outcome> outs(512);
    for (int i = 0; i < 511; i++) ASSERT_EQ(zevra_client_call(c, "get_links", nullptr, record, &outs[i]), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(zevra_client_call(c, "get_net", nullptr, record, &outs[511]), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[zevra] command queue full (511): refused 'get_net'\n");
    EXPECT_EQ(zevra_client_call(nullptr, "x", nullptr, nullptr, nullptr), -1);
    const std::string first = next();
    ASSERT_NE(first, "");
    client_clock_step(5000);
    tick();
    EXPECT_EQ(outs[0].calls, 0);
    client_clock_step(1);
    tick();
    EXPECT_EQ(outs[0].calls, 1);
    EXPECT_EQ(outs[0].err, "timeout");
    EXPECT_TRUE(outs[0].null_answer);
    zevra_client_disconnect(c);
    for (int i = 1; i < 511; i++) EXPECT_EQ(outs[i].err, "disconnected");
    EXPECT_EQ(outs[511].calls, 0);
}

TEST_F(Session, SilenceBringsAKeepAliveThenAResumeOnANewTransport) {
    sign_in();
    const uint16_t first_port = zevra_client_local_port(c);
    client_clock_step(4000);
    EXPECT_EQ(next(200), "");
    // Over 4,000 ms of silence: the keep-alive "get_config" goes out, without arguments.
    client_clock_step(3000);
    const std::string ka = next();
    EXPECT_EQ(ka, "{\"command\":\"get_config\",\"client_id\":7,\"req_id\":" + std::to_string(fake_req_id(ka)) + "}");
    Outcome st;
    ASSERT_EQ(zevra_client_call(c, "get_status", nullptr, record, &st), 0);
    // 12,001 ms of silence with the keep-alive 5,001 ms old: the link is dead.
    client_clock_step(5000);
    tick();
    EXPECT_FALSE(zevra_client_resuming(c, nullptr));
    client_clock_step(1);
    testing::internal::CaptureStderr();
    tick();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[zevra] link to the station dropped; resuming the session"), std::string::npos) << log;
    int64_t elapsed = -1;
    EXPECT_TRUE(zevra_client_resuming(c, &elapsed));
    EXPECT_EQ(elapsed, 0);
    // The probe goes out from a new source port.
    std::string probe;
    ASSERT_TRUE(fake.next_command(&probe, test_wait_ms(5000)));
    EXPECT_EQ(fake_command_name(probe), "get_status");
    EXPECT_NE(probe.find("\"client_id\":7,"), std::string::npos) << probe;
    EXPECT_NE(fake.log.back().from_port, first_port);
    EXPECT_EQ(st.calls, 0);  // the queued get_status waits behind the resume
    // The probe is not answered: the next transport comes once its time-out has passed and the
    // first attempt's delay (375 to 625 ms) too.
    client_clock_step(5001);
    tick();
    tick();
    ASSERT_TRUE(fake.next_command(&probe, test_wait_ms(5000)));
    EXPECT_EQ(fake_command_name(probe), "get_status");
    // Answered: resumed with the same session, and the waiting get_status goes first with a new id.
    testing::internal::CaptureStderr();
    fake.answer(probe, "{\"type\":\"status\"}");
    ASSERT_TRUE(tick_until([&] { return !zevra_client_resuming(c, nullptr); }));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[zevra] session resumed after 2 new transport(s)"),
              std::string::npos);
    EXPECT_TRUE(zevra_client_take_resumed(c));
    EXPECT_FALSE(zevra_client_take_resumed(c));
    EXPECT_EQ(zevra_client_session_id(c), 7u);
    const std::string again = next();
    EXPECT_EQ(fake_command_name(again), "get_status");
    EXPECT_GT(fake_req_id(again), fake_req_id(probe));
    answer(again, "{\"type\":\"status\"}", st);
    EXPECT_EQ(st.err, "");
}

TEST_F(Session, ACommandInFlightWhenThePeerDiesIsSettledByKind) {
    struct Case {
        const char *name;
        const char *err;  // null: sent again first after the resume
    };
    const Case cases[] = {
        {.name = "get_status", .err = nullptr},
        {.name = "send",
         .err = "The link to the station dropped while this was on its way, so it may or may not have reached the "
                "station. Check before doing it again."},
        {.name = "send_emergency",
         .err = "The link to the station dropped while this was on its way. The emergency window shows what the "
                "station is doing now."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(fake.reopen());
        sign_in();
        fake.close_port();  // the command goes to a refused port: the peer is dead
        Outcome o;
        ASSERT_EQ(zevra_client_call(c, k.name, "{}", record, &o), 0);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(tick_until([&] { return zevra_client_resuming(c, nullptr); }));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(o.calls, k.err ? 1 : 0);
        if (k.err) {
            EXPECT_EQ(o.err, k.err);
        }
        ASSERT_TRUE(fake.reopen());
        std::string probe;
        for (int i = 0; i < 20 && probe.empty(); i++) {
            client_clock_step(1000);
            probe = next(100);
        }
        ASSERT_EQ(fake_command_name(probe), "get_status");
        testing::internal::CaptureStderr();
        fake.answer(probe, "{\"type\":\"status\"}");
        ASSERT_TRUE(tick_until([&] { return !zevra_client_resuming(c, nullptr); }));
        testing::internal::GetCapturedStderr();
        if (!k.err) {
            const std::string again = next();
            EXPECT_EQ(fake_command_name(again), k.name);
            answer(again, "{\"type\":\"status\"}", o);
            EXPECT_EQ(o.err, "");
        }
        zevra_client_disconnect(c);
    }
}

TEST_F(Session, AResumeGivesUpAfterSixtySecondsAndFailsEverything) {
    sign_in();
    Outcome q;
    fake.close_port();  // every send is refused: the peer is dead
    ASSERT_TRUE(tick_until([&] {
        zevra_client_call(c, "get_links", nullptr, nullptr, nullptr);
        return zevra_client_resuming(c, nullptr);
    }));
    ASSERT_EQ(zevra_client_call(c, "get_net", nullptr, record, &q), 0);
    client_clock_step(60000);
    tick();
    EXPECT_EQ(zevra_client_state(c), ZC_CONNECTED);
    client_clock_step(1);
    testing::internal::CaptureStderr();
    tick();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[zevra] the link stayed down; signing in again"),
              std::string::npos);
    EXPECT_EQ(zevra_client_state(c), ZC_TIMED_OUT);
    EXPECT_EQ(zevra_client_session_id(c), 0u);
    EXPECT_EQ(q.err, "timeout");
}

TEST_F(Session, ALostSessionFailsTheQueueWithTheCode) {
    struct Case {
        const char *code;
        bool lost;
    };
    const Case cases[] = {{"account_revoked", true}, {"accounts_required", true}, {"unauthorized", true},
                          {"insufficient_role", false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.code);
        sign_in();
        Outcome a, b;
        zevra_client_call(c, "get_links", nullptr, record, &a);
        zevra_client_call(c, "get_net", nullptr, record, &b);
        const std::string cmd = next();
        answer(cmd, std::string("{\"type\":\"error\",\"error\":\"go away\",\"code\":\"") + k.code + "\"}", a);
        EXPECT_EQ(a.err, "go away");
        if (k.lost) {
            EXPECT_EQ(zevra_client_state(c), ZC_AUTH_FAILED);
            EXPECT_TRUE(zevra_client_auth_lost_session(c));
            EXPECT_STREQ(zevra_client_auth_code(c), k.code);
            EXPECT_EQ(b.err, std::string(k.code) + ": go away");
        } else {
            EXPECT_EQ(zevra_client_state(c), ZC_CONNECTED);
            EXPECT_EQ(b.calls, 0);
        }
        zevra_client_disconnect(c);
    }
}

void ignore_event(const char *, const char *, void *) {}

TEST_F(Session, SharedSubscriptionsAskTheDaemonOnce) {
    sign_in();
    std::vector<std::string> events;
    auto keep = [](const char *, const char *e, void *u) { static_cast<std::vector<std::string> *>(u)->push_back(e); };
    const uint32_t a = zevra_client_subscribe(c, "mail", keep, &events);
    const uint32_t b = zevra_client_subscribe(c, "mail", keep, &events);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, a);
    EXPECT_EQ(zevra_client_subscribe(c, "", ignore_event, nullptr), 0u);
    const std::string sub = next();
    EXPECT_EQ(fake_command_name(sub), "subscribe");
    fake.answer(sub, "{\"type\":\"subscribed\"}");
    fake.send(CTRL_TYPE_EVENT, "{\"stream\":\"mail\",\"n\":1}");
    ASSERT_TRUE(tick_until([&] { return events.size() == 2; }));  // each subscriber gets it
    EXPECT_EQ(next(200), "");  // the second subscriber asked nothing
    zevra_client_unsubscribe(c, a);
    EXPECT_EQ(next(200), "");
    EXPECT_TRUE(zevra_client_is_subscribed(c, "mail"));
    zevra_client_unsubscribe(c, b);
    const std::string unsub = next();
    EXPECT_EQ(unsub, "{\"command\":\"unsubscribe\",\"client_id\":7,\"req_id\":" + std::to_string(fake_req_id(unsub)) +
                         ",\"stream\":\"mail\"}");
    EXPECT_FALSE(zevra_client_is_subscribed(c, "mail"));
}

TEST(LinkDecisions, LivenessAndResumeDelays) {
    struct Case {
        int64_t now, rx, ka, unanswered;
        bool in_flight;
        int want;
    };
    const Case cases[] = {
        {.now = 4000, .rx = 0, .ka = 0, .unanswered = 0, .in_flight = false, .want = ZL_NOTHING},
        {.now = 4001, .rx = 0, .ka = 0, .unanswered = 0, .in_flight = false, .want = ZL_KEEPALIVE},
        {.now = 4001, .rx = 0, .ka = 0, .unanswered = 0, .in_flight = true, .want = ZL_NOTHING},
        {.now = 12001, .rx = 0, .ka = 7000, .unanswered = 0, .in_flight = false, .want = ZL_DEAD},
        {.now = 12001, .rx = 0, .ka = 7001, .unanswered = 0, .in_flight = true, .want = ZL_NOTHING},
        {.now = 12001, .rx = 0, .ka = 0, .unanswered = 0, .in_flight = false, .want = ZL_KEEPALIVE},
    };
    for (const Case &k : cases)
        EXPECT_EQ(zevra_liveness_decide(k.now, k.rx, k.ka, k.unanswered, k.in_flight, false), k.want) << k.now << " " << k.ka;
    const int64_t lo[] = {375, 375, 750, 1500, 3000, 3000}, hi[] = {625, 625, 1250, 2500, 5000, 5000};
    for (int attempt = 0; attempt <= 5; attempt++) {
        EXPECT_EQ(zevra_resume_delay_ms(attempt, 0), lo[attempt]);
        EXPECT_EQ(zevra_resume_delay_ms(attempt, static_cast<uint32_t>(hi[attempt] - lo[attempt])), hi[attempt]);
    }
    size_t n = 0;
    const char *const *list = zevra_cmd_repeatable_list(&n);
    EXPECT_EQ(n, 91u);
    for (size_t i = 1; i < n; i++) EXPECT_LT(std::string(list[i - 1]), std::string(list[i]));
    EXPECT_TRUE(zevra_cmd_safe_to_repeat("unsubscribe"));
    EXPECT_FALSE(zevra_cmd_safe_to_repeat("send"));
    EXPECT_TRUE(zevra_cmd_is_emergency("send_emergency"));
}

// A callback run by the sign-out at destruction that queues a follow-up: the follow-up ends with
// "disconnected" too, instead of being dropped with its user record.
struct Chain {
    zevra_client *link;
    std::vector<std::string> errs;
};
void chain_cb(const char *, const char *err, void *user) {
    Chain *c = static_cast<Chain *>(user);
    c->errs.push_back(err ? err : "");
    if (c->errs.size() == 1) zevra_client_call(c->link, "get_outbox", nullptr, chain_cb, c);
}

TEST(LinkLife, FollowUpsQueuedWhileDestroyingStillEnd) {
    Chain chain;
    chain.link = zevra_client_create();
    ASSERT_EQ(zevra_client_call(chain.link, "delete_outbox", "{\"id\":1}", chain_cb, &chain), 0);
    zevra_client_destroy(chain.link);
    EXPECT_EQ(chain.errs, (std::vector<std::string>{"disconnected", "disconnected"}));
}

}  // namespace

namespace {

// While the window draws at its own pace, an answer equal to the last one to the same reading
// command wakes the UI only to let the link work (the answer still reaches its handler): no frame
// is owed for it. A changed answer, a command that is not a reading, or an unpaced window still
// owe their frame. A status new in the station's time alone owes none while a frame comes each
// second anyway (a clock on the screen), since the client runs that time on by itself; waiting
// for an event, or with any other change, it owes its frame.
TEST_F(Session, AnAnswerEqualToTheLastOwesNoFrameWhilePaced) {
    sign_in();
    auto levels = [](double rms, int seq) {
        char t[160];
        std::snprintf(t, sizeof t, "{\"type\":\"audio_levels\",\"rx_rms_dbfs\":%.1f,\"rx_peak_dbfs\":%.1f,\"rx_seq\":%d}",
                      rms, rms + 10 - seq, seq);
        return std::string(t);
    };
    auto status = [](long long time_ms, int heard) {
        char t[160];
        std::snprintf(
            t, sizeof t,
            "{\"type\":\"status\",\"station_time_ms\":%lld,\"heard_total\":%d,\"mac_state\":\"IDLE\"}",
            time_ms, heard);
        return std::string(t);
    };
    // The UI's wait rates: paced, a frame each second, waiting for an event.
    constexpr double paced = 30, each_second = 1, waiting = 0;
    struct Step {
        const char *name, *command;
        std::string answer;
        double pace;
        bool owed;
    };
    const Step steps[] = {
        {"the first levels", "get_audio_levels", levels(-40.0, 1), paced, true},
        {"the same levels, counters and peak moved", "get_audio_levels", levels(-40.0, 2), paced, false},
        {"the average 1 dB off", "get_audio_levels", levels(-41.0, 3), paced, false},
        {"the average 3 dB off", "get_audio_levels", levels(-43.0, 4), paced, true},
        {"the same levels, a frame each second", "get_audio_levels", levels(-43.0, 5), each_second, true},
        {"the same levels, waiting", "get_audio_levels", levels(-43.0, 6), waiting, true},
        {"a status", "rig_status", "{\"type\":\"rig_status\",\"keyed\":false}", paced, true},
        {"the same status", "rig_status", "{\"type\":\"rig_status\",\"keyed\":false}", paced, false},
        {"the status changed", "rig_status", "{\"type\":\"rig_status\",\"keyed\":true}", paced, true},
        {"the station's status", "get_status", status(1798505121621, 0), each_second, true},
        {"its time moved, a frame each second", "get_status", status(1798505123622, 0), each_second, false},
        {"its time moved, paced", "get_status", status(1798505125623, 0), paced, false},
        {"its time moved, waiting", "get_status", status(1798505127624, 0), waiting, true},
        {"a station heard", "get_status", status(1798505129625, 1), each_second, true},
        {"a status without the station's time", "get_status",
         "{\"type\":\"status\",\"heard_total\":1,\"mac_state\":\"IDLE\"}", each_second, true},
        {"a setting", "set_audio_levels", "{\"type\":\"ok\"}", paced, true},
        {"the same setting again", "set_audio_levels", "{\"type\":\"ok\"}", paced, true},
    };
    for (const Step &s : steps) {
        zevra_client_set_pace(c, s.pace);
        Outcome o;
        ASSERT_EQ(zevra_client_call(c, s.command, nullptr, record, &o), 0);
        const std::string cmd = next();
        ASSERT_NE(cmd.find(s.command), std::string::npos) << s.name << ": " << cmd;
        const uint64_t wakes = client_wake_count();
        fake.answer(cmd, s.answer);
        ASSERT_TRUE(client_tick_until([] {}, [&] { return client_wake_count() > wakes; }, test_wait_ms(10000))) << s.name;
        EXPECT_TRUE(zevra_client_work_pending(c)) << s.name;
        EXPECT_EQ(zevra_client_frame_owed(c), s.owed) << s.name;
        ASSERT_TRUE(tick_until([&] { return o.calls == 1; })) << s.name;
        EXPECT_EQ(o.err, "") << s.name;
        EXPECT_NE(o.answer.find(s.answer.substr(1)), std::string::npos) << s.name << ": " << o.answer;
        EXPECT_FALSE(zevra_client_frame_owed(c)) << s.name;
    }
}

}  // namespace
