// The main road of applet messages: two real stations on the simulated air (the hub and the
// sample clock), a client core signed in to each with the client's models, and the applets
// registered as the program registers them. The applet sends through A's client as
// "send_applet"; the payload crosses the air, comes back on B's "messages" stream as kind 16, and
// the messages model hands it to "demo" with the sender's callsign. One host in this process
// serves both clients, so A's "demo" and B's "demo" are the same applet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/applets/libs/applet_libs.h"
#include "client/applets/window/applet_windows.h"
#include "client/core/client_cmd.h"
#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/desktop/vdesktop.h"
#include "client/models/models.h"
#include "common/base64.h"
#include "common/payloads/payload_applet.h"
#include "common/text.h"
#include "tests/client/applets/applet_fixture.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/client_driver.h"
#include "tests/support/test_time.h"

namespace applet_air_test {

std::vector<std::string> g_b_events;
client_state *g_cb = nullptr;

void on_messages(client_state *cs, const char *, const char *event) {
    if (cs == g_cb) g_b_events.push_back(event);
}

const cr_row k_rows[] = {
    {.stream = "messages", .type = "event", .on_event = on_messages, .answer = nullptr, .on_answer = nullptr},
};

client_state *client_for(uint16_t port, const char *callsign) {
    client_state *cs = client_state_create();
    if (!cs) return nullptr;
    if (!client_models_create(cs)) {
        client_state_destroy(cs);
        return nullptr;
    }
    zevra_client_set_wake_cb(cs->link, client_wake_cb);
    cs->port = port;
    text_copy(cs->password, sizeof cs->password, STATION_PAIR_PASSWORD);
    text_copy(cs->station_callsign, sizeof cs->station_callsign, callsign);
    return cs;
}

TEST(AppletAir, AMessageCrossesTheAirToTheSameAppletAtTheOtherStation) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, AirHubOptions{}, a, b)) << run.hub.output() << station_pair_output(run);
    cr_reset();
    ASSERT_TRUE(client_models_register());
    ASSERT_TRUE(applet_zevra_routes_register());
    ASSERT_TRUE(cr_register("air test", k_rows));
    client_state *ca = client_for(run.ports[0], "N0AAA");
    g_cb = client_for(run.ports[1], "N0BBB");
    client_state *cb = g_cb;
    ASSERT_TRUE(ca && cb);

    AppletTree t;
    AppletTree::put(t.shipped, "demo",
                    std::string(kEvalMain) +
                        "function applet.receive(from, msg)\n"
                        "  print('got ' .. from .. ' ' .. #msg.body .. ' ' .. util.crc32(msg.body) .. ' ' ..\n"
                        "        tostring(msg.version_ok) .. ' ' .. (#msg.body < 10 and msg.body or ''))\n"
                        "end\n");
    applet_zevra_reset();
    applet_zevra_set_station(ca);
    // The program's registration, which gives the messages model its applet sink; then the tree's
    // own applets in place of the shipped ones.
    static vdesktop desk;
    vdesktop_init(&desk);
    applets_setup setup{"/nonexistent", t.data.c_str(), test_clock};
    applets_register_all(&desk, &setup);
    host_over(t);
    applet_rec *demo = applet_find("demo");
    ASSERT_NE(demo, nullptr);
    ASSERT_TRUE(applet_start(demo)) << applet_error(demo);

    auto tick_all = [&] {
        client_state_tick(ca);
        client_state_tick(cb);
        host_frame(0.05);
    };
    zevra_client_connect(ca->link, ca->host, ca->port, ca->password, ca->client_name);
    zevra_client_connect(cb->link, cb->host, cb->port, cb->password, cb->client_name);
    ASSERT_TRUE(client_tick_until(tick_all, [&] { return ca->link_state == ZC_CONNECTED && cb->link_state == ZC_CONNECTED; },
                                  test_wait_ms(30000)))
        << ca->auth_message << " / " << cb->auth_message;
    for (client_state *cs : {ca, cb}) act_install_event_subs(cs);
    int pending = 2;
    for (client_state *cs : {ca, cb})
        zevra_client_call(cs->link, "get_status", nullptr, [](const char *, const char *, void *u) { --*static_cast<int *>(u); },
                          &pending);
    ASSERT_TRUE(client_tick_until(tick_all, [&] { return pending == 0; }, test_wait_ms(30000)));

    // The payload of {body = "hi", version = false} from "demo": its id, no flags, the body.
    EXPECT_EQ(applet_eval(demo, "applet.send('N0BBB', {body = 'hi', version = false})"), "true");
    auto got_line = [&](const std::string &want) { return std::string(applet_log(demo)).find(want) != std::string::npos; };
    ASSERT_TRUE(client_tick_until(tick_all, [&] { return got_line("got N0AAA 2 "); }, test_wait_ms(60000)))
        << applet_log(demo) << station_pair_output(run);
    EXPECT_TRUE(got_line("got N0AAA 2 3633523372 nil hi")) << applet_log(demo);
    EXPECT_NE(station_output_line(run.nodes[0]->output(), {"cmd_send_applet", "to=N0BBB", "len=7", "b64_len=12"}),
              std::string::npos)
        << run.nodes[0]->output();
    bool seen_payload = false;
    for (const std::string &e : g_b_events)
        seen_payload = seen_payload || (e.find("\"kind\":16") != std::string::npos && e.find("\"sender\":\"N0AAA\"") != std::string::npos &&
                                        e.find("\"body_b64\":\"NjX9rgBoaQ==\"") != std::string::npos);
    EXPECT_TRUE(seen_payload);

    // The largest body arrives whole (a second later: one send a second).
    g_test_now += 1.5;
    EXPECT_EQ(applet_eval(demo, "applet.send('N0BBB', {body = string.rep('0123456789', 6000)})"), "true");
    const std::string crc = applet_eval(demo, "util.crc32(string.rep('0123456789', 6000))");
    ASSERT_TRUE(client_tick_until(tick_all, [&] { return got_line("got N0AAA 60000 "); }, test_wait_ms(240000)))
        << applet_log(demo) << station_pair_output(run);
    EXPECT_TRUE(got_line("got N0AAA 60000 " + crc + " true ")) << applet_log(demo);

    applet_host_shutdown();
    applets_reset();
    applet_zevra_reset();
    applet_zevra_set_station(nullptr);
    for (client_state *cs : {ca, cb}) {
        client_models_destroy(cs);
        client_state_destroy(cs);
    }
    g_cb = nullptr;
    cr_reset();
}

}  // namespace applet_air_test
