// The station clock watch against the scripted daemon, with the project's web server stand-in as
// the internet time source (https on 127.0.0.1, its Date header scripted, trusted through
// CURL_CA_BUNDLE): the automatic set and its repeats, a station with a time source of its own, a
// hung check stopped, one check a minute, and a refused set that stays silent.
#include "client/models/station_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "client/core/act_connect.h"
#include "client/core/act_operate.h"
#include "client/core/client_routes.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/core/zevra_proto.h"
#include "client/models/models.h"
#include "common/json.h"
#include "tests/support/client_driver.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/project_fake_run.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace station_clock_test {
namespace {

struct Toast {
    std::string kind, tag, text;
};
std::vector<Toast> g_toasts;

void on_notify(client_state *, const char *kind, int, const char *tag, const char *text) {
    g_toasts.push_back({kind ? kind : "", tag ? tag : "", text ? text : ""});
}

int toasts_of(const std::string &kind) {
    int n = 0;
    for (const Toast &t : g_toasts) n += t.kind == kind;
    return n;
}

// An HTTP date for now on this computer's clock.
std::string http_now() {
    const time_t t = time(nullptr);
    struct tm g {};
    gmtime_r(&t, &g);
    char buf[64];
    strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &g);
    return buf;
}

class StationClock : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-clock"};
    FakeDaemon fake;
    ProjectFake web;
    client_state *cs = nullptr;

    void SetUp() override {
        setenv("ZEVRA_DATA_DIR", (dir.path + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
        ASSERT_TRUE(web.start(ZEVRA_SOURCE_DIR)) << web.child.errors();
        setenv("CURL_CA_BUNDLE", web.ca_path().c_str(), 1);
        station_clock_set_check(nullptr, web.url("/").c_str());
        nt_reset();
        client_clock_install();
        client_seams s{};
        s.notify_toast = on_notify;
        client_seams_install(nullptr);  // the test's own table replaces any other
        client_seams_install(&s);
        g_toasts.clear();
        cr_reset();
        ASSERT_TRUE(client_models_register());
        cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        ASSERT_TRUE(client_models_create(cs));
        zevra_client_set_wake_cb(cs->link, client_wake_cb);
        cs->port = fake.port;
        act_connect(cs);
        std::string auth;
        ASSERT_TRUE(fake.next_command(&auth, test_wait_ms(5000)));
        fake.answer(auth, "{\"type\":\"auth\",\"client_id\":5}");
        ASSERT_TRUE(until([&] { return cs->link_state == ZC_CONNECTED; }));
    }
    void TearDown() override {
        nt_reset();
        client_models_destroy(cs);
        client_state_destroy(cs);
        client_seams_install(nullptr);
        cr_reset();
        station_clock_set_check(nullptr, nullptr);
        unsetenv("CURL_CA_BUNDLE");
    }
    double ui() const { return double(zevra_link_now_ms()) / 1000.0; }
    void frame() {
        client_state_tick(cs);
        station_time_tick(cs, ui());
    }
    bool until(const std::function<bool()> &done, int ms = 20000) {
        return client_tick_until([&] { frame(); }, done, test_wait_ms(ms));
    }
    // A get_status answered with the station's clock ahead_ms ahead of this computer's.
    void status(int64_t ahead_ms, bool own_source) {
        ASSERT_EQ(act_get_status(cs), 0);
        const std::string cmd = next_command();
        ASSERT_EQ(fake_command_name(cmd), "get_status");
        const int64_t now = nt_device_ms();
        const uint64_t wakes = client_wake_count();
        fake.answer(cmd, "{\"type\":\"status\",\"station_time_ms\":" + std::to_string(now + ahead_ms) +
                             ",\"time_own_source\":" + (own_source ? "true" : "false") + ",\"time_set_by\":\"none\"}");
        ASSERT_TRUE(until([&] { return client_wake_count() > wakes && cs->clock->known; }));
    }
    // The next command the daemon receives while the frames run, but for the link's own asks of
    // the configuration (answered and passed over); "" on silence.
    std::string next_command(int ms = 20000) {
        std::string cmd;
        while (until([&] { return fake.next_command(&cmd, 0); }, ms)) {
            if (fake_command_name(cmd) != "get_config") return cmd;
            fake.answer(cmd, "{\"type\":\"config\"}");
        }
        return "";
    }
    void answer(const std::string &cmd, const std::string &text) {
        const uint64_t wakes = client_wake_count();
        fake.answer(cmd, text);
        until([&] { return client_wake_count() > wakes && !cs->clock->set_pending; });
    }
};

TEST_F(StationClock, AStationAheadWithoutItsOwnSourceIsSetFromThisDeviceThenEveryTenMinutes) {
    ASSERT_TRUE(web.answers("{\"default\":{\"status\":200,\"date\":\"" + http_now() + "\"}}"));
    frame();  // the watch meets the session
    status(5500, false);
    const std::string set = next_command();
    ASSERT_EQ(fake_command_name(set), "set_station_time") << set;
    EXPECT_NE(set.find("\"time_source\":\"internet\""), std::string::npos) << set;
    EXPECT_NE(set.find("\"by_operator\":false"), std::string::npos) << set;
    EXPECT_EQ(web.requests().size(), 1u);
    EXPECT_NE(web.requests()[0].find("\"method\": \"HEAD\""), std::string::npos) << web.requests()[0];
    answer(set, "{\"type\":\"ok\",\"step_ms\":5000}");
    ASSERT_EQ(toasts_of("action_done"), 1);
    EXPECT_EQ(g_toasts.back().text, "The station's clock was 5 seconds off; set from this device.");
    EXPECT_EQ(toasts_of("clock_disagree"), 0);
    EXPECT_FALSE(cs->clock->disagree);

    client_clock_step(600000);
    const std::string again = next_command();
    ASSERT_EQ(fake_command_name(again), "set_station_time") << again;
    EXPECT_NE(again.find("\"by_operator\":false"), std::string::npos);
    answer(again, "{\"type\":\"ok\",\"step_ms\":0}");
    EXPECT_EQ(toasts_of("action_done"), 1);  // the repeats are silent
    EXPECT_EQ(toasts_of("clock_disagree"), 0);
}

// With the check turned off (--no-time-check) the client reaches no web server, and its own clock,
// unchecked, sets nothing by itself: a station 5.5 s ahead is told to the operator, as one whose
// time this computer cannot vouch for.
TEST_F(StationClock, WithTheCheckOffNoRequestLeavesAndTheDifferenceIsAsked) {
    ASSERT_TRUE(web.answers("{\"default\":{\"status\":200,\"date\":\"" + http_now() + "\"}}"));
    nt_set_off(true);
    frame();
    status(5500, false);
    ASSERT_TRUE(until([&] { return toasts_of("clock_disagree") == 1; }));
    EXPECT_TRUE(cs->clock->disagree);
    EXPECT_FALSE(nt_busy());
    status(5500, false);  // the next command is the next status: no set
    EXPECT_TRUE(web.requests().empty()) << web.requests()[0];
    nt_set_off(false);
}

TEST_F(StationClock, AStationWithItsOwnSourceIsNotSetAndTheDisagreementIsToldOnce) {
    frame();
    status(5500, true);
    ASSERT_TRUE(until([&] { return toasts_of("clock_disagree") == 1; }));
    EXPECT_EQ(g_toasts.back().text, "The station's clock and this computer's differ by 5 seconds.");
    EXPECT_EQ(g_toasts.back().tag, "station_clock");
    EXPECT_TRUE(cs->clock->dialog_open);
    EXPECT_TRUE(cs->clock->disagree);
    for (int i = 0; i < 5; i++) frame();
    EXPECT_EQ(toasts_of("clock_disagree"), 1);
    // The next command the daemon sees is the next status, no set.
    status(5500, true);
    EXPECT_TRUE(web.requests().empty());  // no internet check either
}

// "Leave it" at 45 s: the same station coming back 100 s off asks nothing; 106 s off, beyond the
// minute the note allows, it asks again.
TEST_F(StationClock, ALeftDifferenceIsNotAskedAgainWithinAMinuteOfIt) {
    frame();
    status(45000, true);
    ASSERT_TRUE(until([&] { return toasts_of("clock_disagree") == 1; }));
    station_time_leave_it(cs, 45000);
    const struct {
        int64_t ahead_ms;
        int toasts;
    } rows[] = {{100000, 1}, {106000, 2}};
    for (const auto &r : rows) {
        act_disconnect(cs);
        ASSERT_TRUE(until([&] { return cs->link_state != ZC_CONNECTED; }));
        act_connect(cs);
        std::string auth;
        ASSERT_TRUE(until([&] { return fake.next_command(&auth, 0) && fake_command_name(auth) == "auth"; }));
        fake.answer(auth, "{\"type\":\"auth\",\"client_id\":6}");
        ASSERT_TRUE(until([&] { return cs->link_state == ZC_CONNECTED; }));
        frame();
        status(r.ahead_ms, true);
        for (int i = 0; i < 5; i++) frame();
        if (r.toasts > 1) {
            ASSERT_TRUE(until([&] { return toasts_of("clock_disagree") == r.toasts; }));
        }
        EXPECT_EQ(toasts_of("clock_disagree"), r.toasts) << r.ahead_ms;
        EXPECT_EQ(cs->clock->dialog_open, r.toasts > 1) << r.ahead_ms;
    }
}

// The clock dialog's "Set the station to this computer's time" and a typed time each send
// set_station_time, marked as the operator's.
TEST_F(StationClock, TheOperatorSetsTheStationFromThisComputerOrATypedTime) {
    frame();
    status(45000, true);
    station_time_set_now(cs, ui());
    const int64_t before = nt_device_ms();
    std::string set = next_command();
    ASSERT_EQ(fake_command_name(set), "set_station_time") << set;
    EXPECT_NE(set.find("\"by_operator\":true"), std::string::npos) << set;
    EXPECT_NE(set.find("\"time_source\":\"device\""), std::string::npos) << set;
    EXPECT_LE(std::llabs(json_get_int64(set.c_str(), "unix_ms", 0) - before), 5000) << set;
    answer(set, "{\"type\":\"ok\"}");
    station_time_set_entered(cs, 1790000000000LL);
    set = next_command();
    ASSERT_EQ(fake_command_name(set), "set_station_time") << set;
    EXPECT_NE(set.find("\"unix_ms\":1790000000000"), std::string::npos) << set;
    EXPECT_NE(set.find("\"time_source\":\"operator\""), std::string::npos) << set;
}

TEST_F(StationClock, AHungCheckIsStoppedAfterTwentySecondsAndOneStartsAMinute) {
    ASSERT_TRUE(web.answers("{\"default\":{\"status\":200,\"delay_s\":30}}"));
    nt_request(ui(), 0);
    ASSERT_TRUE(nt_busy());
    ASSERT_TRUE(web.wait_requests(1, test_wait_ms(10000)));
    client_clock_step(19000);
    frame();
    EXPECT_TRUE(nt_busy());
    client_clock_step(2000);
    frame();
    EXPECT_FALSE(nt_busy());  // stopped: no result
    EXPECT_FALSE(nt_checked(ui(), 1800, nullptr, nullptr));
    // A second frame wanting a check within the minute starts nothing.
    nt_request(ui(), 0);
    EXPECT_FALSE(nt_busy());
    ASSERT_TRUE(web.answers("{\"default\":{\"status\":200,\"date\":\"" + http_now() + "\"}}"));
    client_clock_step(40000);
    nt_request(ui(), 0);
    ASSERT_TRUE(nt_busy());
    ASSERT_TRUE(until([] { return !nt_busy(); }));
    int64_t offset = 0, unc = 0;
    ASSERT_TRUE(nt_checked(ui(), 1800, &offset, &unc));
    EXPECT_GE(unc, 500);
    EXPECT_LT(offset > 0 ? offset : -offset, 3000 + unc);
    EXPECT_EQ(web.requests().size(), 2u);
}

TEST_F(StationClock, ARefusalForTheRoleIsSilentAndEndsTheAutomaticSets) {
    ASSERT_TRUE(web.answers("{\"default\":{\"status\":200,\"date\":\"" + http_now() + "\"}}"));
    frame();
    status(5500, false);
    const std::string set = next_command();
    ASSERT_EQ(fake_command_name(set), "set_station_time") << set;
    answer(set, "{\"type\":\"error\",\"error\":\"Needs a technician\",\"code\":\"insufficient_role\"}");
    EXPECT_TRUE(cs->clock->auto_failed);
    EXPECT_STREQ(cs->clock->status_text, "Needs a technician");
    EXPECT_EQ(toasts_of("action_problem"), 0);
    // Ten minutes on, still no set: the disagreement is told instead.
    client_clock_step(600000);
    status(5500, false);
    ASSERT_TRUE(until([&] { return toasts_of("clock_disagree") == 1; }));
    status(5500, false);  // the next command is the status again, no set
}

}  // namespace
}  // namespace station_clock_test
