// The CAT profile run by the rig thread over the scripted radio: a start shows at once and is taken
// only once, the run is published and announced once when it ends, operator changes are refused
// meanwhile, a key test is served by the station keying the radio (and timed from the key
// service's own reads), a refused key test is skipped, and an operator cancel, a rig change, a port
// lost for more than 20 s and a radio without a rig file each end the run.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "daemon/rig/rig_files.h"
#include "daemon/rig/rig_profile.h"
#include "tests/daemon/rig/rig_fixture.h"
#include "tests/support/log_events.h"
#include "tests/support/scripted_radio_run.h"
#include "tests/support/test_env.h"

namespace {

// What the profile hook saw: counts per event, the header at the end, and an action the test runs
// on each key-test ask (on the rig thread: it must only post).
struct ProfileHook {
    std::mutex lock;
    std::condition_variable cv;
    int progress = 0, ended = 0;
    int asks_seen = 0;  // the profile's key_asks at the last key-wanted call
    int key_wanted_calls = 0;
    rig_profile_header at_end{};
    std::function<void(int asks)> on_key_wanted;

    static void hook(void *u, int event, rig_profile *p) {
        auto *h = static_cast<ProfileHook *>(u);
        std::function<void(int)> act;
        int asks = 0;
        {
            std::lock_guard<std::mutex> hold(h->lock);
            if (event == RIG_PROFILE_PROGRESS) h->progress++;
            if (event == RIG_PROFILE_ENDED) {
                h->ended++;
                h->at_end = *p;
            }
            if (event == RIG_PROFILE_KEY_WANTED) {
                h->key_wanted_calls++;
                if (p->key_asks != h->asks_seen) {
                    h->asks_seen = p->key_asks;
                    act = h->on_key_wanted;
                    asks = p->key_asks;
                }
            }
        }
        h->cv.notify_all();
        if (act) act(asks);
    }
    bool wait_ended(int n = 1, int ms = 90000) {
        std::unique_lock<std::mutex> hold(lock);
        return cv.wait_for(hold, std::chrono::milliseconds(ms), [&] { return ended >= n; });
    }
    int ended_count() {
        std::lock_guard<std::mutex> hold(lock);
        return ended;
    }
};

// Keys the radio for one second, as the station does for a key test, on a thread of its own.
struct Keyer {
    std::mutex lock;
    std::condition_variable cv;
    int wanted = 0, done = 0;
    bool stop = false;
    std::thread worker;

    void start(rig_thread *t) {
        worker = std::thread([this, t] {
            std::unique_lock<std::mutex> hold(lock);
            for (;;) {
                cv.wait(hold, [&] { return stop || wanted > done; });
                if (stop) return;
                hold.unlock();
                rig_thread_post_key(t, true);
                std::this_thread::sleep_for(std::chrono::seconds(1));  // the key test's one second
                rig_thread_post_key(t, false);
                hold.lock();
                done++;
            }
        });
    }
    void key() {
        {
            std::lock_guard<std::mutex> hold(lock);
            wanted++;
        }
        cv.notify_all();
    }
    ~Keyer() {
        {
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
        }
        cv.notify_all();
        if (worker.joinable()) worker.join();
    }
};

const rig_profile_step *find_step(const rig_profile &p, int kind, int index = 0) {
    for (int i = 0; i < p.profile_steps; i++)
        if (p.steps[i].kind == kind && p.steps[i].index == index) return &p.steps[i];
    return nullptr;
}

// The rig thread over the scripted radio, with the profile hook installed.
class RigProfileService : public ::testing::Test {
protected:
    TestEnv env{"ZEVRA_RIG_PROFILE_LISTEN_MS", "200"};  // the listening step is not what these test
    TestTempDir rigs{"zevra-profile-rigs"};
    ScriptedRadio radio;
    rig_thread *t = nullptr;
    ProfileHook hook;
    // The whole last profile, copied by the hook at its end.
    std::unique_ptr<rig_profile> last = std::make_unique<rig_profile>();

    void SetUp() override {
        log_events_start();
        const std::string fixture = test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR));
        ASSERT_TRUE(test_write_file(rigs.path + "/scripted.ini", fixture));
        const char *dirs[] = {rigs.path.c_str()};
        rig_files_set_dirs(dirs, 1);
    }
    void TearDown() override {
        rig_thread_destroy(t);
        radio.stop();
        rig_files_set_dirs(nullptr, 0);
    }
    void open(const std::vector<std::string> &args = {}) {
        ASSERT_TRUE(radio.start(ZEVRA_BIN_DIR, args)) << radio.output();
        t = scripted_rig_thread(radio.port);
        ASSERT_NE(t, nullptr);
        rig_thread_set_profile_hook(t, whole_hook, this);
    }
    static void whole_hook(void *u, int event, rig_profile *p) {
        auto *self = static_cast<RigProfileService *>(u);
        if (event == RIG_PROFILE_ENDED) *self->last = *p;
        ProfileHook::hook(&self->hook, event, p);
    }
    std::string port_name;  // the scripted radio's port, kept for a restart on the same name
    void run_until_port_lost(Station &s, rig_config &c, rig_profile_header *h);
    rig_profile_header view() {
        rig_profile_header h{};
        rig_thread_profile_view(t, &h);
        return h;
    }
    // Waits (real time) until the view satisfies ok.
    template <class F>
    bool view_until(F ok, int ms = 60000) {
        for (int i = 0; i < ms / 5; i++) {
            if (ok(view())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

TEST_F(RigProfileService, ARunIsTakenOncePublishedAndAnnouncedAtItsEnd) {
    open();
    ASSERT_TRUE(radio.wait_command("FV;", 1, 20000)) << radio.joined();  // the connect's reads are done
    const size_t sent_before = radio.commands().size();
    ASSERT_TRUE(rig_thread_post_profile_start(t, false));
    // Seen as running at once, with the key test as asked; a second start is refused.
    const rig_profile_header first = view();
    EXPECT_EQ(first.profile_state, RIG_PROFILE_RUNNING);
    EXPECT_FALSE(first.key_test);
    EXPECT_FALSE(rig_thread_post_profile_start(t, true));

    // An operator change while it runs is refused and sends nothing.
    ASSERT_TRUE(view_until([](const rig_profile_header &h) { return h.profile_steps > 0; }));
    rig_thread_post_set_freq(t, 14075000);
    rig_snapshot snap{};
    for (int i = 0; i < 4000 && snap.result_count == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        rig_thread_snapshot(t, &snap);
    }
    EXPECT_STREQ(snap.result_text, "Not changed: the CAT profile is running. Try again when it has finished.");

    ASSERT_TRUE(hook.wait_ended()) << radio.joined();
    EXPECT_EQ(hook.at_end.profile_state, RIG_PROFILE_DONE);
    EXPECT_STREQ(hook.at_end.rig_file, "scripted.ini");
    EXPECT_EQ(hook.at_end.counts[RIG_VERDICT_PENDING], 0);
    EXPECT_GT(hook.at_end.counts[RIG_VERDICT_OK], 10);
    EXPECT_EQ(hook.at_end.n_problems, 0) << hook.at_end.problems[0];
    EXPECT_EQ(find_step(*last, RIG_STEP_KEY_UP_TEST)->verdict, RIG_VERDICT_SKIPPED);
    // The view follows the end; the run is announced once, and a new start is taken again.
    ASSERT_TRUE(view_until([](const rig_profile_header &h) { return h.profile_state == RIG_PROFILE_DONE; }));
    EXPECT_GT(hook.progress, 2);
    EXPECT_EQ(log_events_named("rig_cat_profile_started").size(), 1u);
    EXPECT_EQ(log_events_named("rig_cat_profile_done").size(), 1u);
    const auto commands = radio.commands();
    for (size_t i = sent_before; i < commands.size(); i++)
        for (const char *write : {"FA0", "MD", "PC0", "TX", "RX", "EX0640", "SH00", "AC"})
            EXPECT_NE(commands[i].text.rfind(write, 0), 0u) << commands[i].text;
    EXPECT_EQ(hook.ended_count(), 1);
    EXPECT_TRUE(rig_thread_post_profile_start(t, false));
    ASSERT_TRUE(hook.wait_ended(2));
}

TEST_F(RigProfileService, AKeyTestTimesALateTransmitFlagAndARefusalSkipsTheSecond) {
    // The flag rises well after the station's 60 ms, however late a loaded machine lets it read.
    open({"--late-tx-flag", "200"});
    Keyer keyer;
    keyer.start(t);
    // The station keys for the first ask and refuses the second.
    hook.on_key_wanted = [&](int asks) {
        if (asks == 1)
            keyer.key();
        else
            rig_thread_post_profile_key_refused(t, "the channel is busy");
    };
    ASSERT_TRUE(rig_thread_post_profile_start(t, true));
    ASSERT_TRUE(hook.wait_ended()) << radio.joined();
    const rig_profile &p = *last;
    EXPECT_EQ(p.profile_state, RIG_PROFILE_DONE);
    EXPECT_EQ(p.key_asks, 2);

    // The key service kept reading after its 60 ms and saw the flag rise at 200 ms or later.
    const rig_profile_key_record &up = p.key_records[0][0], &down = p.key_records[0][1];
    EXPECT_TRUE(up.seen && up.command_sent && up.readback);
    EXPECT_FALSE(up.as_asked);
    EXPECT_GE(p.txflag_ms[0], 200);
    EXPECT_LT(p.txflag_ms[0], 500);
    EXPECT_TRUE(down.seen && down.command_sent && down.as_asked);
    const rig_profile_step *t1 = find_step(p, RIG_STEP_KEY_UP_TEST, 0);
    EXPECT_EQ(t1->verdict, RIG_VERDICT_MISMATCH);
    EXPECT_STREQ(t1->note, "Zevra calls this key-up refused: the radio did not read transmitting within 60 ms (the "
                           "later reads were made for this profile only)");
    const rig_profile_step *t2 = find_step(p, RIG_STEP_KEY_UP_TEST, 1);
    EXPECT_EQ(t2->verdict, RIG_VERDICT_SKIPPED);
    EXPECT_STREQ(t2->note, "the station would not key: the channel is busy");
    EXPECT_EQ(p.txflag_ms[1], -1);
    EXPECT_TRUE(p.txflag_late);
    EXPECT_EQ(find_step(p, RIG_STEP_TXFLAG_TIMING)->verdict, RIG_VERDICT_MISMATCH);
    // The radio was keyed once: one key-up and one unkey.
    EXPECT_EQ(radio.count("TX;"), 1u);
    EXPECT_EQ(radio.count("RX;"), 1u);
    std::lock_guard<std::mutex> hold(hook.lock);
    hook.on_key_wanted = nullptr;
}

TEST_F(RigProfileService, AnOperatorCancelAndARigChangeEndTheRun) {
    struct Case {
        const char *reason;  // null: the rig is changed instead
        const char *why;
    } cases[] = {{"", "canceled by the operator"},
                 {"the operator closed the window", "the operator closed the window"},
                 {nullptr, "the rig was changed (set_rig)"}};
    open();
    for (const Case &c : cases) {  // one radio; the rig change comes last
        SCOPED_TRACE(c.why);
        log_events_clear();
        const int ended = hook.ended_count();
        ASSERT_TRUE(rig_thread_post_profile_start(t, false));
        ASSERT_TRUE(view_until([](const rig_profile_header &h) { return h.next_step > 3; }));
        if (c.reason) {
            rig_thread_post_profile_cancel(t, c.reason);
        } else {
            rig_config dummy;
            dummy.kind = RIG_KIND_DUMMY;
            ASSERT_EQ(rig_thread_reconfigure(t, &dummy), 0);
        }
        ASSERT_TRUE(hook.wait_ended(ended + 1));
        EXPECT_EQ(hook.at_end.profile_state, RIG_PROFILE_CANCELED);
        EXPECT_STREQ(hook.at_end.why_ended, c.why);
        EXPECT_GT(hook.at_end.counts[RIG_VERDICT_SKIPPED], 0);
        const rig_profile_step &left = last->steps[last->profile_steps - 1];
        EXPECT_EQ(left.verdict, RIG_VERDICT_SKIPPED);
        EXPECT_EQ(std::string(left.note), std::string("not done: ") + c.why);
        EXPECT_EQ(log_events_named("rig_cat_profile_canceled").size(), 1u);
        ASSERT_TRUE(view_until([](const rig_profile_header &h) { return h.profile_state == RIG_PROFILE_CANCELED; }));
        EXPECT_EQ(hook.ended_count(), ended + 1);
    }
}

// A profile on the thread's stepped clock over the scripted radio, a few steps in when the radio
// goes away; back when the thread has seen its port lost.
void RigProfileService::run_until_port_lost(Station &s, rig_config &c, rig_profile_header *h) {
    ASSERT_TRUE(radio.start(ZEVRA_BIN_DIR)) << radio.output();
    port_name = radio.port;
    c.kind = RIG_KIND_OMNIRIG;
    c.device = port_name.c_str();
    c.ini = "scripted.ini";
    c.baud = 9600;
    rig_control *rig = rig_control_open_ex(&c, nullptr);
    ASSERT_NE(rig, nullptr);
    s.start(rig, 250);
    rig_thread_set_recovery_config(s.t, &c);
    rig_thread_set_profile_hook(s.t, whole_hook, this);
    ASSERT_TRUE(rig_thread_post_profile_start(s.t, false));
    for (int i = 0; i < 100 && h->next_step < 4; i++) {
        ASSERT_TRUE(s.clk.run_for(200));
        rig_thread_profile_view(s.t, h);
    }
    ASSERT_GE(h->next_step, 4);
    radio.stop();
    for (int i = 0; i < 100 && !s.snap().device_lost; i++) ASSERT_TRUE(s.clk.run_for(100));
    ASSERT_TRUE(s.snap().device_lost);
}

// On the thread's stepped clock: the radio's port goes away under a running profile, which waits
// for it and gives up after 20 s.
TEST_F(RigProfileService, APortLostForMoreThanTwentySecondsCancelsTheRun) {
    rig_config c;
    Station s;
    rig_profile_header h{};
    run_until_port_lost(s, c, &h);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(s.clk.run_for(19000));
    rig_thread_profile_view(s.t, &h);
    EXPECT_EQ(h.profile_state, RIG_PROFILE_RUNNING) << "it waits for the radio";
    EXPECT_EQ(hook.ended_count(), 0);
    ASSERT_TRUE(s.clk.run_for(1500));
    ASSERT_TRUE(hook.wait_ended(1, 10000));
    EXPECT_EQ(hook.at_end.profile_state, RIG_PROFILE_CANCELED);
    EXPECT_STREQ(hook.at_end.why_ended, "the radio's port was lost");
}

// On the thread's stepped clock: a port lost for about 15 s and back does not end the run, which
// goes on where it stopped once the radio answers again.
TEST_F(RigProfileService, APortBackWithinTwentySecondsKeepsTheRun) {
    rig_config c;
    Station s;
    rig_profile_header h{};
    run_until_port_lost(s, c, &h);
    if (HasFatalFailure()) return;
    rig_thread_profile_view(s.t, &h);
    const int stopped_at = h.next_step;
    ASSERT_TRUE(s.clk.run_for(15000));
    rig_thread_profile_view(s.t, &h);
    EXPECT_EQ(h.profile_state, RIG_PROFILE_RUNNING);
    EXPECT_EQ(h.next_step, stopped_at) << "no step is made without the radio";

    ASSERT_TRUE(radio.start(ZEVRA_BIN_DIR, {}, port_name)) << radio.output();
    for (int i = 0; i < 200 && s.snap().device_lost; i++) ASSERT_TRUE(s.clk.run_for(100));
    ASSERT_FALSE(s.snap().device_lost) << radio.output();
    // Past the 20 s the lost port would have been given: the run is still going, and ends done.
    for (int i = 0; i < 600 && hook.ended_count() == 0; i++) ASSERT_TRUE(s.clk.run_for(200));
    ASSERT_TRUE(hook.wait_ended(1, 10000)) << radio.joined();
    EXPECT_EQ(hook.at_end.profile_state, RIG_PROFILE_DONE) << hook.at_end.why_ended;
    EXPECT_STRNE(hook.at_end.why_ended, "the radio's port was lost");
    EXPECT_EQ(hook.at_end.counts[RIG_VERDICT_PENDING], 0);
    // Steps made while the port was going could fail; every step after the loss was made with the
    // radio back.
    int made_after = 0;
    for (int i = stopped_at; i < last->profile_steps; i++) {
        const rig_profile_step &st = last->steps[i];
        EXPECT_NE(st.verdict, RIG_VERDICT_TIMEOUT) << i << " " << st.note;
        EXPECT_NE(st.verdict, RIG_VERDICT_NOT_SENT) << i << " " << st.note;
        made_after += st.verdict == RIG_VERDICT_OK;
    }
    EXPECT_GT(made_after, 0);
}

TEST(RigProfileServiceNoFile, ARadioWithoutARigFileEndsAtOnceAndMayStartAgain) {
    log_events_start();
    Station s;
    s.start_dummy();
    ProfileHook hook;
    rig_thread_set_profile_hook(s.t, ProfileHook::hook, &hook);
    EXPECT_FALSE(rig_thread_post_profile_start(nullptr, false));
    for (int run = 1; run <= 2; run++) {
        ASSERT_TRUE(rig_thread_post_profile_start(s.t, true));
        ASSERT_TRUE(s.clk.run_for(300));
        ASSERT_TRUE(hook.wait_ended(run, 5000));
        EXPECT_EQ(hook.at_end.profile_state, RIG_PROFILE_DONE);
        EXPECT_STREQ(hook.at_end.why_ended, "this radio has no rig file: there is nothing to profile");
        EXPECT_EQ(hook.at_end.profile_steps, 0);
        rig_profile_header h{};
        rig_thread_profile_view(s.t, &h);
        EXPECT_EQ(h.profile_state, RIG_PROFILE_DONE);
    }
    EXPECT_EQ(hook.ended_count(), 2);
    rig_profile_header none{};
    none.profile_state = 3;
    rig_thread_profile_view(nullptr, &none);
    EXPECT_EQ(none.profile_state, RIG_PROFILE_IDLE);
}

}  // namespace
