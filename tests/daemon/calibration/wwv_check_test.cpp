// The WWV check on a real rig thread with the test radio and a settings store in memory: the status
// JSON, the time hand-off and the operator's year, the start refusals, the procedure by hand with
// synthesised WWV fed through the receive tap, a CAT check whose dial moves, the inhibit rules, and
// the recovery after a restart (by CAT, twice in a row, and by hand).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "common/json.h"
#include "common/platform.h"
#include "daemon/rig/freq_cal.h"
#include "daemon/calibration/wwv_check.h"
#include "daemon/calibration/wwv_check_state.h"
#include "daemon/calibration/wwv_frame.h"
#include "daemon/calibration/wwv_plan.h"
#include "daemon/calibration/wwv_tap.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_dummy.h"
#include "daemon/rig/rig_thread.h"
#include "tests/support/log_events.h"
#include "tests/support/test_env.h"
#include "tests/support/test_time.h"
#include "tests/support/wwv_synth.h"

namespace {

// The station settings the check keeps.
std::mutex g_store_lock;
// Shared by the test and whichever thread runs the check, so the helpers below take g_store_lock
// around it. An empty value counts as absent: store_read() refuses it and stored() gives "" for a
// missing key, so a test can't tell an erased key from one that was not written.
std::map<std::string, std::string> g_store;

// Copies the value into the caller's buffer. A value longer than size - 1 characters is cut short
// by snprintf and the read still reports true, so a caller sees a shortened text, not a failure.
bool store_read(void *, const char *key, char *buf, size_t size) {
    std::lock_guard<std::mutex> hold(g_store_lock);
    auto it = g_store.find(key);
    if (it == g_store.end() || it->second.empty()) return false;
    std::snprintf(buf, size, "%s", it->second.c_str());
    return true;
}
// Null text erases: the key stays in the map with an empty value, which store_read() then reports
// as not found.
void store_write(void *, const char *key, const char *text) {
    std::lock_guard<std::mutex> hold(g_store_lock);
    g_store[key] = text ? text : "";
}
// Returns a copy made under the lock, so the caller can go on using the text while the check
// rewrites the key.
std::string stored(const char *key) {
    std::lock_guard<std::mutex> hold(g_store_lock);
    auto it = g_store.find(key);
    return it == g_store.end() ? "" : it->second;
}

// The loop's inhibit as the check sees it: on at once when asked.
std::atomic<int> g_phase{0};
std::atomic<int> g_inhibit_on_posts{0}, g_inhibit_off_posts{0}, g_quiet_releases{0};
// Goes straight to its final phase, with no step in between: 2 is the inhibit on, 0 is off. The
// tests compare g_phase with these two values. The last argument is ignored, and 0 reports that
// the request was accepted.
int post_inhibit(event_loop *, bool on, bool) {
    (on ? g_inhibit_on_posts : g_inhibit_off_posts).fetch_add(1);
    g_phase.store(on ? 2 : 0);
    return 0;
}
int inhibit_phase(event_loop *) { return g_phase.load(); }
void quiet_release(event_loop *) { g_quiet_releases.fetch_add(1); }
const wwv_check_loop_ops LOOP_OPS = {.post_inhibit = post_inhibit, .inhibit_phase = inhibit_phase,
                                     .quiet_release = quiet_release};
// A token that is not null, since wwv_check_start() refuses a null loop. It points at no object:
// the three functions in LOOP_OPS ignore their event_loop argument, and one that read through it
// would touch address 1.
event_loop *const LOOP = reinterpret_cast<event_loop *>(0x1);

// A fresh copy per call. Two calls in a row can see different states while a check runs, so a test
// that compares several fields of one moment keeps a single copy.
wwv_check_status status_now() {
    wwv_check_status s;
    wwv_check_status_copy(&s);
    return s;
}

// True once cond holds, polled every 10 ms; the limit only ends a wait that has already failed.
template <class Cond>
bool wait_until(Cond cond, int limit_ms = 60000) {
    // The steady clock keeps the limit right even if the wall clock is stepped during the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(limit_ms));
    while (std::chrono::steady_clock::now() < until) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the deadline: a condition that came true during the final 10 ms sleep
    // still counts.
    return cond();
}

// Waits until the status satisfies done.
template <class Done>
bool wait_status(Done done) {
    return wait_until([&done] { return done(status_now()); });
}

// The test radio was set to hz (by anyone): its own log says so.
bool radio_was_set(uint64_t hz) {
    // Searches the whole captured log, so an earlier set to the same frequency matches too. The
    // caller below uses a different frequency per case, 9999050 and 9999051, so the first case
    // can't satisfy the second.
    for (const std::string &e : log_events_named("rig_dummy_set_freq"))
        if (log_event_int(e, "hz") == int64_t(hz)) return true;
    return false;
}

// Feeds noise to the receive tap from a second thread until it goes (joined on every way out).
struct NoiseFeeder {
    std::atomic<bool> feeding{true};
    std::thread thread;
    // Plays the first 512 samples of one synthesised block again and again, one call per 40 ms.
    // The synthesis runs once, before the loop, so it doesn't delay the later feeds.
    NoiseFeeder() {
        thread = std::thread([this] {
            wwv_synth_config cfg;
            cfg.seconds = 1.0;
            const std::vector<float> noise = wwv_synth_noise(cfg);
            while (feeding.load()) {
                wwv_tap_rx(noise.data(), 512, false);
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
    }
    // The flag has to drop before the join, or the loop would run on and the join would not
    // return. As a local of the test body, the feeder is gone before TearDown() uninstalls the
    // tap.
    ~NoiseFeeder() {
        feeding.store(false);
        thread.join();
    }
};

// Both conditions are needed. The state can read done while the check still counts as running, and
// a test that started its next case in that gap would be refused with "A WWV check is already
// running."
bool wait_ended() {
    return wait_status([](const wwv_check_status &s) { return s.state == WWV_STATE_DONE && !wwv_check_running(); });
}

// The status function yields the members without their outer braces, in a buffer the caller must
// free with delete[]. The braces are added here so the JSON helpers get a whole object; a null
// result becomes an empty string.
std::string json_now() {
    char *j = wwv_check_status_json();
    std::string s = j ? std::string("{") + j + "}" : "";
    delete[] j;
    return s;
}

// The check, the store and the inhibit phase are globals that outlive a test, so SetUp() puts them
// back to a known start. The rig pointers stay null unless a test calls start_rig(); passing a
// null rig thread to the check is how the tests stand for a radio without CAT.
struct Check : ::testing::Test {
    // The dial the check sets is read back in a status turn, one every other poll; the test radio
    // settles at once.
    TestEnv env{{"ZEVRA_RIG_STATUS_EVERY_POLLS", "2"}, {"ZEVRA_WWV_SETTLE_MS", "100"}};
    rig_control *rig = nullptr;
    rig_backend *b = nullptr;
    rig_thread *t = nullptr;

    void SetUp() override {
        log_events_start();
        wwv_check_test_reset();
        {
            std::lock_guard<std::mutex> hold(g_store_lock);
            g_store.clear();
        }
        g_phase.store(0);
        g_inhibit_on_posts.store(0);
        g_inhibit_off_posts.store(0);
        g_quiet_releases.store(0);
        wwv_check_set_loop_ops(&LOOP_OPS);
        wwv_check_set_store(store_read, store_write, nullptr);
    }
    void start_rig() {
        rig_config c;
        c.kind = RIG_KIND_DUMMY;
        rig = rig_control_open(&c);
        ASSERT_NE(rig, nullptr);
        b = rig_control_backend_for_test(rig);
        t = rig_thread_create_poll(rig, 50);
        ASSERT_NE(t, nullptr);
    }
    // The rig thread goes last, because a check may have been started with t: the check is reset
    // and the tap removed while t still exists. Tests without a rig leave t null and skip that
    // step.
    void TearDown() override {
        wwv_check_test_reset();
        wwv_tap_uninstall();
        if (t) rig_thread_destroy(t);
    }
    // The rig thread's latest reading, not the radio's own state. It lags a new setting until the
    // next status turn, which is why the tests wait with wait_dial() after posting a frequency.
    uint64_t dial() {
        rig_snapshot s{};
        rig_thread_snapshot(t, &s);
        return s.freq_hz;
    }
    bool wait_dial(uint64_t hz) {
        return wait_until([&] { return dial() == hz; });
    }
};

// ---- Status JSON -----------------------------------------------------------------------------

TEST_F(Check, StatusJsonEscapesTextAndShowsAnEndlessMarginAs999) {
    wwv_check_status st;
    st.kind = WWV_KIND_HOURLY;
    st.margin = INFINITY;
    // The text holds quotes and a backslash, and the message below a tab and a line break. Both
    // are read back through the JSON parser and must come out unchanged, which fails if one of
    // these characters isn't escaped.
    std::snprintf(st.bands, sizeof st.bands, "10 MHz \"heard\"\\");
    wwv_say(&st, WWV_STATE_LISTENING, "tab\there\nline");
    const std::string j = json_now();
    ASSERT_FALSE(j.empty());
    EXPECT_NE(j.find("\"state\":\"listening\",\"running\":false,\"cat\":false"), std::string::npos) << j;
    char *msg = json_get_string(j.c_str(), "message");
    ASSERT_NE(msg, nullptr);
    EXPECT_STREQ(msg, "tab\there\nline");
    std::free(msg);
    char *bands = json_get_string(j.c_str(), "bands");
    ASSERT_NE(bands, nullptr);
    EXPECT_STREQ(bands, "10 MHz \"heard\"\\");
    std::free(bands);
    // A raw control character is not allowed inside a JSON string, so the tab may appear in its
    // escaped form alone.
    EXPECT_EQ(j.find('\t'), std::string::npos);
    // JSON has no number for infinity; 999.0 is what a reader gets for an endless margin.
    EXPECT_NE(j.find("\"margin\":999.0"), std::string::npos) << j;
    EXPECT_NE(j.find("\"kind\":\"hourly\""), std::string::npos);
    EXPECT_NE(j.find("\"carrier\":false"), std::string::npos);
    EXPECT_EQ(j.find("\"utc_now_ms\""), std::string::npos);  // not confirmed
    EXPECT_EQ(j.back(), '}');
    // The character before the closing brace must not be a comma. Optional members such as
    // utc_now_ms are left out here, and a separator left behind by one would make the object
    // invalid.
    EXPECT_NE(j[j.size() - 2], ',');
}

TEST_F(Check, StatusJsonCarriesTheConfirmedTimeCarrierAndPoints) {
    wwv_check_status st;
    st.confirmed = 1;
    st.wwv_minus_station_ms = 2500.0;
    st.year = 2026;
    st.doy = 348;
    st.hour = 5;
    st.minute = 17;
    st.carrier = 1;
    st.err_hz = 2.0;
    st.ppm = 2.0;
    st.point_count = 2;
    st.point_carrier_hz[0] = 10e6;
    st.point_high_hz[0] = 5.0;
    st.point_carrier_hz[1] = 5e6;
    st.point_high_hz[1] = 2.5;
    st.station = 2;
    wwv_say(&st, WWV_STATE_LISTENING, "x");
    const std::string j = json_now();
    const int64_t utc = json_get_int64(j.c_str(), "utc_now_ms", 0);
    // A positive offset means WWV is ahead of the station: with the wall clock at 10,000 ms the
    // JSON should say 12,500 ms. The tolerance of 1000 ms covers the time that passes between
    // building the JSON and reading the clock here.
    EXPECT_NEAR(double(utc - platform_wall_ms()), 2500.0, 1000.0);
    EXPECT_EQ(json_get_int(j.c_str(), "doy", 0), 348);
    EXPECT_NE(j.find("\"station\":\"WWVH\""), std::string::npos);
    EXPECT_NE(j.find("\"ppm_ok\":false"), std::string::npos) << j;
    EXPECT_NE(j.find("\"points\":[{\"carrier_hz\":10000000,\"high_hz\":5.000,\"snr_db\":0.0},{\"carrier_hz\":5000000"),
              std::string::npos)
        << j;
}

// ---- Hand-offs and the operator's year ----------------------------------------------------------

// A confirmed time as a check leaves it, heard with the build's year.
void heard(int year, int doy) {
    wwv_check_status st;
    st.confirmed = 1;
    st.year_from_build = 1;
    st.year = year;
    st.doy = doy;
    st.hour = 12;
    st.time_needs_year = 1;
    wwv_publish(st);
    wwv_status_lock hold;
    g_wwv.time_heard = true;
    g_wwv.heard_year = year;
    // The heard time is noon of the given day, paired with the monotonic clock at the moment of
    // hearing. The pair is what allows the time to be carried forward later: a time taken 200 ms
    // after this should read noon plus 200 ms.
    g_wwv.heard_wall_ms = wwv_unix_of(year, doy, 12, 0, 0) * 1000;
    g_wwv.heard_mono_ms = wwv_now_ms();
}

TEST_F(Check, OperatorYearRefusalsInTheirOrder) {
    struct Case {
        const char *name;
        int64_t year;
        int doy;
        bool heard;
        const char *refusal;
    } cases[] = {
        {"nothing heard", 2026, 100, false, "No time has been heard."},
        {"year too low", 1999, 100, true, "The year must be from 2000 to 2099."},
        {"year too high", 2100, 100, true, "The year must be from 2000 to 2099."},
        {"no year given", 0, 100, true, "The year must be from 2000 to 2099."},
        {"day 366 not in 2025", 2025, 366, true, "That day is not in that year."},
        {"the heard year itself", 2024, 366, true, nullptr},
    };
    for (const Case &c : cases) {
        wwv_check_test_reset();
        // The year heard is 2024, a leap year, so day 366 exists in it. Moving that day to 2025
        // has to be refused, while keeping 2024 is accepted.
        if (c.heard) heard(2024, c.doy);
        const char *r = wwv_check_set_time_year(c.year);
        if (c.refusal) {
            ASSERT_NE(r, nullptr) << c.name;
            EXPECT_STREQ(r, c.refusal) << c.name;
            // A refused year must leave nothing to hand over, or the station's clock could be set
            // from a date the operator's entry did not settle.
            EXPECT_FALSE(wwv_check_take_time(nullptr, nullptr)) << c.name;
        } else {
            EXPECT_EQ(r, nullptr) << c.name;
        }
    }
    // With the heard year the correction is 0: the time goes over unchanged (carried to now).
    int64_t wall = 0, unc = 0;
    // Takes the time left by the last row of the table, the accepted one, as no reset follows the
    // loop. A row added after it would change what is taken here.
    ASSERT_TRUE(wwv_check_take_time(&wall, &unc));
    EXPECT_NEAR(double(wall), double(wwv_unix_of(2024, 366, 12, 0, 0) * 1000), 1000.0);
    EXPECT_EQ(unc, 50);
    EXPECT_FALSE(wwv_check_take_time(&wall, &unc));  // taken once
}

TEST_F(Check, AnotherYearMovesTheTimeByWholeYears) {
    // 2026 and 2027 are both common years, so day 100 is the same calendar date in each, and the
    // time must move by 365 days, or 31,536,000 s.
    heard(2026, 100);
    ASSERT_EQ(wwv_check_set_time_year(2027), nullptr);
    int64_t wall = 0;
    ASSERT_TRUE(wwv_check_take_time(&wall, nullptr));
    EXPECT_NEAR(double(wall), double(wwv_unix_of(2027, 100, 12, 0, 0) * 1000), 1000.0);
    const wwv_check_status s = status_now();
    EXPECT_EQ(s.year, 2027);
    EXPECT_EQ(s.time_needs_year, 0);
    // The loop's answer: the shown offset is what remains after the step.
    const double before = s.wwv_minus_station_ms;
    // Reports a successful step of 1000 ms. The station's clock has come that much closer to WWV,
    // so the shown offset must shrink by the same 1000 ms.
    wwv_check_note_time_set(true, 1000);
    EXPECT_NEAR(status_now().wwv_minus_station_ms, before - 1000.0, 1e-6);
    EXPECT_EQ(status_now().time_set_ok, 1);
}

TEST_F(Check, InhibitPressesCountOnlyWhileTheRadioIsAway) {
    EXPECT_FALSE(wwv_check_lift_after_return());
    wwv_check_note_inhibit_press();
    EXPECT_FALSE(g_wwv.inhibit_pressed.load());
    g_wwv.away.store(true);
    wwv_check_note_inhibit_press();
    EXPECT_TRUE(g_wwv.inhibit_pressed.load());
    // The later request wins: asking to lift the inhibit after the return clears the press noted
    // just before. Without that, the press would keep the inhibit on against the operator's last
    // wish.
    EXPECT_TRUE(wwv_check_lift_after_return());
    EXPECT_FALSE(g_wwv.inhibit_pressed.load());
    EXPECT_TRUE(g_wwv.lift_after.load());
    EXPECT_EQ(log_events_named("wwv_check_lift_after_return").size(), 1u);
    g_wwv.away.store(false);
}

// ---- Start refusals ------------------------------------------------------------------------------

TEST_F(Check, StartRefusalsInTheirOrder) {
    EXPECT_STREQ(wwv_check_start(nullptr, nullptr, WWV_KIND_CHECK, 0),
                 "The station is not ready yet. Try again in a moment.");
    g_wwv.away.store(true);
    EXPECT_STREQ(wwv_check_start(LOOP, nullptr, WWV_KIND_CHECK, 0), "The radio is not back from the last WWV check yet.");
    EXPECT_FALSE(wwv_check_running());  // released again
    g_wwv.away.store(false);
    // The flags are raised directly, with no check thread behind them. Each has to be lowered
    // again before the next step, or its own refusal would show up in place of the one expected
    // there.
    g_wwv.running.store(true);
    EXPECT_STREQ(wwv_check_start(LOOP, nullptr, WWV_KIND_CHECK, 0), "A WWV check is already running.");
    g_wwv.running.store(false);
    g_wwv.stopping.store(true);
    EXPECT_STREQ(wwv_check_start(LOOP, nullptr, WWV_KIND_CHECK, 0), "The station is stopping.");
    g_wwv.stopping.store(false);
}

// ---- The procedure -------------------------------------------------------------------------------

TEST_F(Check, ScheduledKindsWithoutCatEndAtOnceAndNeverTune) {
    for (int kind : {WWV_KIND_HOURLY, WWV_KIND_START}) {
        wwv_check_test_reset();
        g_phase.store(0);
        // A null return means the start was accepted. The lack of CAT is thus not a start refusal:
        // it shows up afterwards in the status, as end "radio" with its message.
        ASSERT_EQ(wwv_check_start(LOOP, nullptr, kind, 0), nullptr);
        ASSERT_TRUE(wait_ended()) << kind;
        const wwv_check_status s = status_now();
        EXPECT_STREQ(s.end, "radio");
        EXPECT_STREQ(s.message, "Zevra cannot tune this radio by CAT now, so the scheduled WWV check did not run.");
        EXPECT_EQ(stored("wwv_check_away"), "");  // nothing was taken away
        EXPECT_EQ(g_phase.load(), 0) << "the inhibit the check set is lifted";
        EXPECT_FALSE(wwv_check_away());
    }
    EXPECT_TRUE(log_events_named("wwv_check_tune_failed").empty());
}

TEST_F(Check, ByHandWithSynthesisedWwvSetsTheTimeAndWaitsForTheRadioBack) {
    ASSERT_EQ(wwv_check_start(LOOP, nullptr, WWV_KIND_CHECK, 0), nullptr);
    ASSERT_TRUE(wait_status([](const wwv_check_status &s) { return s.state == WWV_STATE_TUNE_BY_HAND; }));
    EXPECT_STREQ(status_now().message,
                 "Tune the radio to 9,999.000 kHz in USB (1 kHz below WWV's 10 MHz), then press \"I have tuned it\".");
    EXPECT_TRUE(wwv_check_off_band());
    EXPECT_NE(stored("wwv_check_away"), "");
    EXPECT_EQ(g_phase.load(), 2);
    wwv_check_tuned();
    // The audio may be fed only once the check listens. The procedure moves on from the tuning
    // prompt by wwv_check_tuned(), so this state is the sign that the press was taken up.
    ASSERT_TRUE(wait_status([](const wwv_check_status &s) { return s.state == WWV_STATE_LISTENING; }));

    // 70 s of WWV whose time runs 3 s ahead of the station's clock, handed over in one block: the
    // tap dates its first sample 70 s before the block's arrival.
    constexpr double SECONDS = 70.0, AHEAD_S = 3.0;
    wwv_synth_config cfg;
    cfg.seconds = SECONDS;
    cfg.snr_db = 30.0;
    // The extra second makes up for the time the synthesis is expected to take. It needn't be
    // exact, as the expected offset is worked out afterwards from the real arrival.
    cfg.utc_start = double(platform_wall_ms()) / 1000.0 - SECONDS + AHEAD_S + 1.0;
    const std::vector<float> audio = wwv_synth(cfg);
    wwv_tap_rx(audio.data(), audio.size(), false);
    const double arrived_s = double(platform_wall_ms()) / 1000.0;
    // The 70 s cancel out, leaving 4 s less the time from setting utc_start to the arrival. If
    // synthesis and feed took 0.8 s, WWV is expected 3200 ms ahead. Using the nominal 3 s here
    // would make the test depend on the machine's speed.
    const double expect_ms = (cfg.utc_start - (arrived_s - SECONDS)) * 1000.0;

    ASSERT_TRUE(wait_status([](const wwv_check_status &s) { return s.state == WWV_STATE_RETURN_BY_HAND; }));
    wwv_check_status s = status_now();
    EXPECT_EQ(s.confirmed, 1);
    EXPECT_EQ(s.station, 1);
    EXPECT_NEAR(s.wwv_minus_station_ms, expect_ms, 150.0);
    EXPECT_STREQ(s.bands, "10 MHz heard");
    EXPECT_STREQ(s.message, "Tune the radio back to your frequency, then press \"The radio is back\".");
    int64_t wall = 0, unc = 0;
    ASSERT_TRUE(wwv_check_take_time(&wall, &unc));
    // The time handed over is carried to the moment of taking, so its distance from the wall clock
    // now must again be the measured offset.
    EXPECT_NEAR(double(wall - platform_wall_ms()), expect_ms, 200.0);
    EXPECT_EQ(unc, 50);
    EXPECT_EQ(g_phase.load(), 2) << "the inhibit stays until the radio is back";

    wwv_check_back();
    ASSERT_TRUE(wait_ended());
    s = status_now();
    EXPECT_STREQ(s.end, "done");
    EXPECT_STREQ(s.message, "Done: the time from WWV. Transmit Inhibit lifted.");
    EXPECT_EQ(g_phase.load(), 0);
    EXPECT_FALSE(wwv_check_away());
    EXPECT_FALSE(wwv_check_off_band());
    EXPECT_EQ(stored("wwv_check_away"), "");
    EXPECT_EQ(log_events_named("wwv_check_end").size(), 1u);
}

TEST_F(Check, InhibitRuleAfterTheCheck) {
    // Canceled while waiting to be tuned by hand: the inhibit the station had before stays unless
    // the operator asked to lift it; an inhibit press keeps it in every case.
    struct Case {
        const char *name;
        bool inhibited_before, press, lift;
        int phase_after;
        const char *message;
    } cases[] = {
        {"free before", false, false, false, 0, "Stopped; the radio is back. Transmit Inhibit lifted."},
        {"inhibited before", true, false, false, 2, "Stopped; the radio is back."},
        {"inhibited, lift asked", true, false, true, 0, "Stopped; the radio is back. Transmit Inhibit lifted, as you asked."},
        {"free, inhibit pressed", false, true, false, 2, "Stopped; the radio is back."},
    };
    for (const Case &c : cases) {
        wwv_check_test_reset();
        // Set after the reset and before the start, so that the check finds the station in this
        // phase and can tell later whether the inhibit was there before it.
        g_phase.store(c.inhibited_before ? 2 : 0);
        ASSERT_EQ(wwv_check_start(LOOP, nullptr, WWV_KIND_CHECK, 0), nullptr) << c.name;
        ASSERT_TRUE(wait_status([](const wwv_check_status &s) { return s.state == WWV_STATE_TUNE_BY_HAND; }))
            << c.name;
        // Sent only after the tuning prompt is up, when the radio counts as away. A press made
        // earlier would be ignored, as the press test above shows.
        if (c.press) wwv_check_note_inhibit_press();
        if (c.lift) wwv_check_lift_after_return();  // also stops the check
        else wwv_check_cancel();
        // Stopping does not end a check by hand at once: the operator has the radio on WWV and
        // must first confirm that it is back.
        ASSERT_TRUE(wait_status([](const wwv_check_status &s) { return s.state == WWV_STATE_RETURN_BY_HAND; }))
            << c.name;
        wwv_check_back();
        ASSERT_TRUE(wait_ended()) << c.name;
        EXPECT_STREQ(status_now().end, "canceled") << c.name;
        EXPECT_STREQ(status_now().message, c.message) << c.name;
        EXPECT_EQ(g_phase.load(), c.phase_after) << c.name;
    }
}

TEST_F(Check, ACatCheckStopsWhenTheDialMovesMoreThan50Hz) {
    start_rig();
    ASSERT_EQ(rig_thread_post_set_freq(t, 7074000), 0);
    ASSERT_TRUE(wait_dial(7074000));
    ASSERT_EQ(rig_thread_post_set_mode(t, RIG_MODE_USB, 0), 0);
    // Noise on the audio keeps the listen going.
    NoiseFeeder noise;
    struct Case {
        uint64_t off_hz;
        const char *end;
    } cases[] = {{50, "canceled"}, {51, "dial_moved"}};
    // The two sides of the limit. At 9,999,050 Hz the check must go on, so the test itself cancels
    // it; at 9,999,051 Hz it must end by itself as "dial_moved". In both cases the radio has to
    // return to 7,074,000 Hz.
    for (const Case &c : cases) {
        wwv_check_test_reset();
        ASSERT_EQ(wwv_check_start(LOOP, t, WWV_KIND_CHECK, 0), nullptr);
        ASSERT_TRUE(wait_status([](const wwv_check_status &s) { return s.state == WWV_STATE_LISTENING; }));
        EXPECT_EQ(dial(), 9999000u);
        EXPECT_TRUE(status_now().cat);
        EXPECT_NE(stored("wwv_check_away").find("back_hz=7074000"), std::string::npos) << stored("wwv_check_away");
        // The radio moves by itself (the rig thread's own set, not the check's). Moved 51 Hz, the
        // check may put it back before the dial is read here: the radio's own log says it moved.
        ASSERT_EQ(rig_thread_post_set_freq(t, 9999000 + c.off_hz), 0);
        ASSERT_TRUE(wait_until([&] { return radio_was_set(9999000 + c.off_hz); })) << c.off_hz;
        if (std::strcmp(c.end, "canceled") == 0) {
            // Within 50 Hz the check keeps listening through several reads of the moved dial.
            ASSERT_TRUE(wait_dial(9999000 + c.off_hz));
            // Gives the check up to 100 x 10 ms, about a second, to react wrongly to the moved
            // dial. The loop leaves early if the state changes, and the expectation after it then
            // reports the failure.
            for (int i = 0; i < 100 && status_now().state == WWV_STATE_LISTENING; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(status_now().state, WWV_STATE_LISTENING) << c.off_hz;
            wwv_check_cancel();
        }
        ASSERT_TRUE(wait_ended()) << c.off_hz;
        EXPECT_STREQ(status_now().end, c.end) << c.off_hz;
        EXPECT_EQ(dial(), 7074000u) << "the radio is back by CAT";
        EXPECT_EQ(stored("wwv_check_away"), "");
    }
}

// Plays WWV as the radio hears it on whatever WWV dial the check listens to: 70 s on a time-code
// band, 10 s on a carrier, with the radio's modelled error.
struct WwvOnTheDial {
    double radio_ppm;
    std::atomic<bool> on{true};
    std::thread thread;
    explicit WwvOnTheDial(double ppm) : radio_ppm(ppm) {
        thread = std::thread([this] {
            uint64_t fed_dial = 0;
            int fed_state = -1;
            while (on.load()) {
                const wwv_check_status s = status_now();
                // One block per listen. A new dial triggers a feed, and so does entering the
                // listening state again on the same dial, since fed_state follows the state on
                // each pass. Without this memory the loop would pour in another block every 5 ms.
                if (s.state == WWV_STATE_LISTENING && (s.dial_hz != fed_dial || fed_state != WWV_STATE_LISTENING)) {
                    wwv_synth_config cfg;
                    // The dial sits 1 kHz below the carrier in USB: a dial of 9,999,000 Hz stands
                    // for the 10 MHz carrier.
                    cfg.carrier_hz = double(s.dial_hz) + 1000.0;
                    cfg.radio_ppm = radio_ppm;
                    cfg.snr_db = 40.0;
                    // The long block goes to 10 MHz while no band result has been noted yet. Later
                    // listens, such as 5 and 15 MHz, measure a carrier, for which 10 s are enough
                    // here.
                    cfg.seconds = s.carrier_hz == 10e6 && s.bands[0] == '\0' ? 70.0 : 10.0;
                    cfg.utc_start = double(platform_wall_ms()) / 1000.0 - cfg.seconds;
                    const std::vector<float> audio = wwv_synth(cfg);
                    wwv_tap_rx(audio.data(), audio.size(), false);
                    fed_dial = s.dial_hz;
                }
                fed_state = s.state;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~WwvOnTheDial() {
        on.store(false);
        thread.join();
    }
};

TEST_F(Check, ACatCheckFitsTheCalibrationFromThreeCarriers) {
    start_rig();
    ASSERT_EQ(rig_thread_post_set_freq(t, 7074000), 0);
    ASSERT_TRUE(wait_dial(7074000));
    ASSERT_EQ(rig_thread_post_set_mode(t, RIG_MODE_LSB, 0), 0);
    // An error of 0.5 ppm amounts to 2.5 Hz at 5 MHz, 5 Hz at 10 MHz and 7.5 Hz at 15 MHz. The
    // three points lie on one line, so the fit below must find 0.5 again. The player idles until
    // the check listens.
    WwvOnTheDial wwv(0.5);
    ASSERT_EQ(wwv_check_start(LOOP, t, WWV_KIND_CHECK, 0), nullptr);
    ASSERT_TRUE(wait_ended());
    const wwv_check_status s = status_now();
    EXPECT_STREQ(s.end, "done");
    EXPECT_STREQ(s.bands, "10 MHz heard; 5 MHz carrier measured; 15 MHz carrier measured");
    EXPECT_EQ(s.point_count, 3);
    EXPECT_EQ(s.confirmed, 1);
    EXPECT_STREQ(s.message, "Done: the time from WWV; this station is now frequency-corrected. Transmit Inhibit lifted.");
    freq_cal cal{};
    rig_thread_freq_cal(t, &cal);
    ASSERT_EQ(cal.on, 1);
    EXPECT_NEAR(cal.ppm, 0.5, 0.01);
    freq_cal kept{};
    ASSERT_TRUE(freq_cal_parse(stored("freq_cal").c_str(), &kept)) << stored("freq_cal");
    // The stored text must give the same correction as the one in use, apart from the rounding of
    // its printed digits, so that a restart would not change the station's calibration.
    EXPECT_NEAR(kept.ppm, cal.ppm, 1e-4);
    EXPECT_EQ(log_events_named("freq_cal_set").size(), 1u);
    // Back on the station's frequency and mode.
    rig_snapshot snap{};
    rig_thread_snapshot(t, &snap);
    // Not compared exactly, unlike in the test above: the correction is now on, and 0.5 ppm of
    // 7,074,000 Hz is about 3.5 Hz.
    EXPECT_NEAR(double(snap.freq_hz), 7074000.0, 10.0);
    // The station began in LSB while WWV is heard in USB, so this shows that the mode was put back
    // as well as the frequency.
    EXPECT_EQ(snap.mode, uint32_t(RIG_MODE_LSB));
    EXPECT_GT(wwv_check_best_carrier_hz(), 0.0);
}

// ---- Recovery after a restart ---------------------------------------------------------------------

// An away record as a check leaves it: 7074 kHz, just written, on this boot.
std::string away_text(bool cat, bool hand) {
    wwv_away_record rec;
    rec.back_hz = 7074000;
    std::snprintf(rec.mode, sizeof rec.mode, "usb");
    // Adds the time and the boot to the record. The flags after it select the recovery path: with
    // cat set and hand clear, and a rig thread at hand, the radio goes back by CAT; the other
    // pairs used below wait for the operator.
    wwv_away_stamp(&rec);
    rec.cat = cat;
    rec.hand = hand;
    char text[192];
    wwv_plan_away_format(rec, text, sizeof text);
    return text;
}

TEST_F(Check, RecoveryPutsTheRadioBackByCatAndSaysWhenItHappensTwice) {
    start_rig();
    char boot[40];
    if (!platform_boot_id(boot, sizeof boot)) GTEST_SKIP() << "no boot identifier on this system";
    for (int round = 1; round <= 2; round++) {
        // Stands for the restart: the check's state is reset, but the test doesn't clear g_store.
        // The "wwv_check_resumed" mark left by round 1 is therefore still there in round 2, which
        // is why again is expected to be false first and true the second time.
        wwv_check_test_reset();
        ASSERT_EQ(rig_thread_post_set_freq(t, 9999000), 0);
        ASSERT_TRUE(wait_dial(9999000));
        store_write(nullptr, "wwv_check_away", away_text(true, false).c_str());
        wwv_check_recover(LOOP, t);
        EXPECT_TRUE(wwv_check_away());
        EXPECT_EQ(g_phase.load(), 2);
        ASSERT_TRUE(wait_ended()) << round;
        EXPECT_EQ(dial(), 7074000u);
        EXPECT_EQ(stored("wwv_check_away"), "");
        EXPECT_EQ(stored("wwv_check_resumed"), "1");
        EXPECT_NE(std::string(status_now().message).find("Zevra put it back by CAT"), std::string::npos);
        bool again = false;
        int64_t elapsed = -1;
        ASSERT_TRUE(wwv_check_take_resumed(&again, &elapsed)) << round;
        EXPECT_EQ(again, round == 2);
        EXPECT_GE(elapsed, 0);
        EXPECT_FALSE(wwv_check_away());
    }
    const auto logs = log_events_named("wwv_check_recover");
    // The log is not cleared between rounds, so both recoveries are in it, one event each.
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(log_event_text(logs[0], "decision"), "cat");
}

TEST_F(Check, RecoveryByHandWaitsForTheOperator) {
    struct Case {
        const char *name;
        std::string record;
        const char *reason;
    } cases[] = {
        {"tuned by hand", away_text(false, false), "."},
        {"already handed over", away_text(true, true), ". Zevra had already asked for it to be tuned back by hand."},
        {"unreadable", "garbage", ". Tune it back to your frequency"},
    };
    for (const Case &c : cases) {
        wwv_check_test_reset();
        g_phase.store(0);
        store_write(nullptr, "wwv_check_away", c.record.c_str());
        // With no rig thread there is no way back by CAT, whatever the record says. Even a record
        // that can't be read must lead to the operator's prompt, since it still means that a check
        // had taken the radio away.
        wwv_check_recover(LOOP, nullptr);
        ASSERT_TRUE(wait_status([](const wwv_check_status &s) { return s.state == WWV_STATE_RETURN_BY_HAND; }))
            << c.name;
        const std::string m = status_now().message;
        EXPECT_NE(m.find(std::string("may still be on WWV") + c.reason), std::string::npos) << c.name << ": " << m;
        // Events pile up over the cases, so the newest one is the event of this case.
        EXPECT_EQ(log_event_text(log_events_named("wwv_check_recover").back(), "decision"), "operator") << c.name;
        EXPECT_EQ(g_phase.load(), 2);
        EXPECT_STRNE(stored("wwv_check_away").c_str(), "") << "kept until the radio is back";
        wwv_check_back();
        ASSERT_TRUE(wait_ended()) << c.name;
        EXPECT_EQ(log_event_text(log_events_named("wwv_check_end").back(), "end"), "recovered");
        EXPECT_EQ(stored("wwv_check_away"), "");
        // The phase was 0 before the recovery, which raised the inhibit itself; once the operator
        // confirms the return, it has to come down again.
        EXPECT_EQ(g_phase.load(), 0) << c.name;
        EXPECT_FALSE(wwv_check_away());
    }
}

// Stopping the station must not be taken for the radio being back. The wait ends, but the record
// stays in the store, so the next start can ask the operator again.
TEST_F(Check, ShutdownEndsARecoveryThatWaits) {
    store_write(nullptr, "wwv_check_away", away_text(false, false).c_str());
    wwv_check_recover(LOOP, nullptr);
    ASSERT_TRUE(wait_status([](const wwv_check_status &s) { return s.state == WWV_STATE_RETURN_BY_HAND; }));
    wwv_check_shutdown();  // joins: a hang here fails the test by its time-out
    EXPECT_FALSE(wwv_check_running());
    EXPECT_TRUE(wwv_check_away()) << "the record and the away flag stay for the next start";
    EXPECT_NE(stored("wwv_check_away"), "");
}

}  // namespace
