// The main road's last hop inside the client: two real stations on the simulated audio air (the
// hub and the sample clock), the program's model step signed in to each. A's operator sends a
// chat line to N0BBB: A's messages show it on top at once, it binds to the outbox row that carries
// it, and that row's words follow it to delivery; B's messages hold the line from N0AAA. Headless
// clients against each station count what their models took.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/client_app.h"
#include "client/core/act_connect.h"
#include "client/core/act_operate.h"
#include "client/core/client_routes.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/messages_model.h"
#include "client/models/outbox_model.h"
#include "client/models/outbox_words.h"
#include "common/json.h"
#include "common/text.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/client_driver.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace {

const char *const kRoadClient = ZEVRA_BIN_DIR "/zevra-client";

double road_now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

client_app *road_app(uint16_t port) {
    client_app *app = client_app_create();
    if (!app) return nullptr;
    client_state *cs = app->cs;
    text_copy(cs->host, sizeof cs->host, "127.0.0.1");
    cs->port = port;
    text_copy(cs->password, sizeof cs->password, STATION_PAIR_PASSWORD);
    return app;
}

// The headless program's status line against one station.
std::string road_headless_line(const std::string &dir, uint16_t port) {
    TestChildOptions o;
    o.env = {"XDG_CONFIG_HOME=" + dir + "/config", "ZEVRA_DATA_DIR=" + dir + "/data", "DISPLAY=", "WAYLAND_DISPLAY="};
    o.split_stderr = true;
    TestChild c;
    if (!c.start(kRoadClient, {"--headless", "30", "--host", "127.0.0.1", "--port", std::to_string(port), "--password",
                           STATION_PAIR_PASSWORD},
                 dir, o))
        return "";
    if (c.wait_exit(test_wait_ms(60000)) != 0) return "";
    return c.output();
}

TEST(TrafficRoad, AChatLineIsShownBoundToldInWordsAndReceived) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, AirHubOptions{}, a, b)) << run.hub.output() << station_pair_output(run);
    TestTempDir dir("zevra-road");
    setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
    setenv("ZEVRA_DATA_DIR", (dir.path + "/data").c_str(), 1);
    cr_reset();
    client_app_set_wake(client_wake_cb);
    client_app *pa = road_app(run.ports[0]), *pb = road_app(run.ports[1]);
    ASSERT_TRUE(pa && pb);
    client_state *ca = pa->cs, *cb = pb->cs;
    act_connect(ca);
    act_connect(cb);
    auto frame = [&] {
        for (client_app *p : {pa, pb}) {
            update_model(p);
            client_app_timers(p, road_now_s());
        }
    };
    // Signed in, the first frame's refresh sent and answered on both.
    ASSERT_TRUE(client_tick_until(frame, [&] {
        return pa->subs_installed && pb->subs_installed && !zevra_client_work_pending(ca->link) &&
               !zevra_client_work_pending(cb->link);
    }, test_wait_ms(60000))) << ca->auth_message << " / " << cb->auth_message;
    // A's callsign, as the station's configuration says it.
    std::string config;
    zevra_client_call(ca->link, "get_config", nullptr,
                      [](const char *answer, const char *, void *u) { *static_cast<std::string *>(u) = answer ? answer : "-"; },
                      &config);
    ASSERT_TRUE(client_tick_until(frame, [&] { return !config.empty(); }, test_wait_ms(30000)));
    const std::string callsign = station_json_text(config, "callsign");
    ASSERT_EQ(callsign, "N0AAA") << config;
    text_copy(ca->station_callsign, sizeof ca->station_callsign, callsign.c_str());

    ASSERT_EQ(act_send_chat(ca, "N0BBB", "hello from A"), 0);
    // On top at once, before any answer.
    ASSERT_GE(ca->messages->count, 1);
    const cs_message_row &line = ca->messages->rows[0];
    EXPECT_TRUE(line.mine);
    EXPECT_STREQ(line.sender, "N0AAA");
    EXPECT_STREQ(line.receiver, "N0BBB");
    EXPECT_STREQ(line.body, "hello from A");
    EXPECT_TRUE(line.bind_pending);

    // The own line's words, each change in order, until delivered; B's line from A.
    std::vector<std::string> words;
    int64_t bound_id = 0;
    auto own_words = [&] {
        for (int i = 0; i < ca->messages->count; i++) {
            const cs_message_row &r = ca->messages->rows[i];
            if (!r.mine || std::strcmp(r.body, "hello from A") != 0 || r.bind_pending) continue;
            bound_id = r.id;
            const cs_outbox_row *row = outbox_model_row_of(ca, r.mine, r.bind_pending, r.id);
            if (!row) return;
            char w[64];
            csq_state_words(*row, w, sizeof w);
            if (words.empty() || words.back() != w) words.push_back(w);
        }
    };
    auto received = [&] {
        int n = 0;
        for (int i = 0; i < cb->messages->count; i++) {
            const cs_message_row &r = cb->messages->rows[i];
            n += !r.mine && std::strcmp(r.sender, "N0AAA") == 0 && std::strcmp(r.body, "hello from A") == 0;
        }
        return n;
    };
    EXPECT_TRUE(client_tick_until([&] { frame(); own_words(); }, [&] {
        return !words.empty() && words.back() == "Delivered to N0BBB" && received() == 1;
    }, test_wait_ms(90000))) << testing::PrintToString(words) << station_pair_output(run);
    ASSERT_GT(bound_id, 0);
    const cs_outbox_row *row = outbox_model_row_of(ca, true, false, bound_id);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->kind, "TEXT");
    EXPECT_STREQ(row->dst, "N0BBB");
    // "Waiting its turn", then "On the air now", then delivered, whatever else came between. The
    // line binds after the next outbox list, asked at most once a second while the sample clock runs
    // the station's time fast, so on a busy machine the row may already be on the air by then.
    auto at = [&](const char *want) { return size_t(std::find(words.begin(), words.end(), want) - words.begin()); };
    const size_t waiting = at("Waiting its turn"), on_air = at("On the air now"), done = at("Delivered to N0BBB");
    const std::string seen = testing::PrintToString(words);
    EXPECT_LT(on_air, words.size()) << seen;
    EXPECT_LT(done, words.size()) << seen;
    EXPECT_LT(on_air, done) << seen;
    if (waiting < words.size()) {
        EXPECT_LT(waiting, on_air) << seen;
    }
    EXPECT_EQ(received(), 1);

    client_app_destroy(pa);
    client_app_destroy(pb);
    client_app_set_wake(nullptr);
    cr_reset();
    client_seams_install(nullptr);

    // Headless clients count what their models took from each station.
    const std::string line_b = road_headless_line(dir.path, run.ports[1]);
    EXPECT_EQ(json_get_int(line_b.c_str(), "messages", -1), 1) << line_b;
    const std::string line_a = road_headless_line(dir.path, run.ports[0]);
    EXPECT_EQ(json_get_int(line_a.c_str(), "outbox", -1), 1) << line_a;
}

}  // namespace
