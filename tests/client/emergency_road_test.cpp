// A distress drill between two real stations on the air hub: the form typed in A's client goes
// out through A's station and comes back in B's client as an incident of kind drill, shown by the
// light at the drill level; the real client on B, under an X server, lights its tray as drill and
// counts the call on the Emergency window's Heard tab. B acknowledges it, and the real client on A
// tells its operator which station did and the words it gave.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "client/actions/act_emergency.h"
#include "client/client_app.h"
#include "client/core/act_connect.h"
#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/emergency_incidents.h"
#include "client/models/emergency_model.h"
#include "common/text.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/support/client_driver.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace {

double drill_now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

client_app *drill_app(uint16_t port) {
    client_app *app = client_app_create();
    if (!app) return nullptr;
    text_copy(app->cs->host, sizeof app->cs->host, "127.0.0.1");
    app->cs->port = port;
    text_copy(app->cs->password, sizeof app->cs->password, STATION_PAIR_PASSWORD);
    return app;
}

TEST(EmergencyRoad, ADrillFromOneClientIsAnIncidentInTheOther) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, AirHubOptions{}, a, b)) << run.hub.output() << station_pair_output(run);
    TestTempDir dir("zevra-drill");
    setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
    setenv("ZEVRA_DATA_DIR", (dir.path + "/data").c_str(), 1);
    cr_reset();
    client_app_set_wake(client_wake_cb);
    client_app *pa = drill_app(run.ports[0]), *pb = drill_app(run.ports[1]);
    ASSERT_TRUE(pa && pb);
    client_state *ca = pa->cs, *cb = pb->cs;
    act_connect(ca);
    act_connect(cb);
    auto frame = [&] {
        for (client_app *p : {pa, pb}) {
            update_model(p);
            client_app_timers(p, drill_now_s());
        }
    };
    ASSERT_TRUE(client_tick_until(frame, [&] {
        return pa->subs_installed && pb->subs_installed && !zevra_client_work_pending(ca->link) &&
               !zevra_client_work_pending(cb->link);
    }, test_wait_ms(60000))) << ca->auth_message << " / " << cb->auth_message;

    // Each operator has the real client open, under one X server (a window each): B's on the
    // Heard tab, A's, the caller's, on the Declare tab.
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    TestTempDir home("zevra-drill-client"), caller_home("zevra-drill-caller");
    const std::string log = home.path + "/text.log", caller_log = caller_home.path + "/text.log";
    TestChild client, caller;
    auto open_client = [&](TestChild &c, const TestTempDir &folder, uint16_t port, const char *nav,
                           const std::string &text_log) {
        TestChildOptions o;
        o.env = client_road::env_of(folder, x.name());
        o.split_stderr = true;
        return c.start(ZEVRA_BIN_DIR "/zevra-client",
                       {"--desktop", "--host", "127.0.0.1", "--port", std::to_string(port), "--password",
                        STATION_PAIR_PASSWORD, "--nav", nav, "--text-log", text_log},
                       folder.path, o);
    };
    ASSERT_TRUE(open_client(client, home, run.ports[1], "emergency:heard", log));
    ASSERT_TRUE(open_client(caller, caller_home, run.ports[0], "emergency:declare", caller_log));
    ASSERT_TRUE(client_tick_until(
        frame,
        [&] {
            return client_road::log_has(log, "No emergencies heard.") &&
                   client_road::log_has_line(log, "N0BBB");
        },
        test_wait_ms(60000)))
        << test_read_file(log) << client.errors();
    ASSERT_TRUE(client_tick_until(
        frame,
        [&] {
            return client_road::log_has_line(caller_log, "N0AAA") &&
                   client_road::log_has(caller_log, "SEND DISTRESS");
        },
        test_wait_ms(60000)))
        << test_read_file(caller_log) << caller.errors();

    cs_emergency_form &f = ca->emergency->form;
    f.drill_choice = true;
    f.position_choice = 1;
    f.entered_lat = 39.74;
    f.entered_lon = -75.55;
    f.nature = 3;
    text_copy(f.identity, sizeof f.identity, "N0AAA");
    text_copy(f.detail, sizeof f.detail, "exercise");
    ASSERT_EQ(act_emergency_send_form(ca, false), 1);
    EXPECT_TRUE(ca->emergency->own_active);
    EXPECT_EQ(ca->emergency->own_kind, 2);

    auto drill_heard = [&] {
        for (int i = 0; i < cb->emergency->incident_count; i++)
            if (cb->emergency->incidents[i].kind == 2) return true;
        return false;
    };
    ASSERT_TRUE(client_tick_until(frame, drill_heard, test_wait_ms(120000))) << station_pair_output(run);
    EXPECT_EQ(ca->emergency->sends_outstanding, 0);
    int n = 0;
    EXPECT_EQ(emergency_incidents_light(cb->emergency, &n), 1);
    EXPECT_EQ(n, 1);
    char light[200];
    emergency_incidents_light_text(cb->emergency, light, sizeof light);
    EXPECT_NE(std::string(light).find("(1 drill call open)"), std::string::npos) << light;
    // The real client on B lights its tray as drill and counts the call on the Heard tab.
    EXPECT_TRUE(client_tick_until(
        frame, [&] { return client_road::log_has_line(log, "DRILL"); }, test_wait_ms(30000)))
        << test_read_file(log);
    EXPECT_TRUE(client_tick_until(
        frame, [&] { return client_road::log_has_line(log, "Heard (1)"); }, test_wait_ms(30000)))
        << test_read_file(log);

    // B acknowledges it with its words; the caller reads who did and what they said.
    const cs_emergency_incident *heard = nullptr;
    for (int i = 0; i < cb->emergency->incident_count; i++)
        if (cb->emergency->incidents[i].kind == 2) heard = &cb->emergency->incidents[i];
    ASSERT_NE(heard, nullptr);
    // A caller on the air does not hear the chain that names the acknowledging station, and the
    // free air runs on while a slow machine draws: B acknowledges as it hears a pass of the call
    // end, with A listening until its next pass.
    const std::string seq = "seq=" + std::to_string(heard->seq) + " ";
    const std::string out_b = run.nodes[1]->output();
    const size_t first = station_output_line(out_b, {"emerg_frame_gate_pass", seq});
    ASSERT_NE(first, std::string::npos) << out_b;
    const std::string last = "idx=" + std::to_string(int(station_line_number(out_b, first, "count")) - 1);
    ASSERT_TRUE(client_tick_until(
        frame,
        [&] {
            return station_output_line(run.nodes[1]->output(), {"emerg_frame_gate_pass", last, seq}, out_b.size()) !=
                   std::string::npos;
        },
        test_wait_ms(120000)))
        << station_pair_output(run);
    const std::string ack = "{\"incident_seq\":" + std::to_string(heard->seq) +
                            ",\"crc16\":" + std::to_string(heard->crc16) +
                            ",\"call_kind\":\"drill\",\"contact\":\"County EOC 555-0100\"}";
    ASSERT_TRUE(act_acknowledge_emergency(cb, ack.c_str(), 2));
    EXPECT_TRUE(client_tick_until(
        frame, [&] { return client_road::log_has(caller_log, "ACKNOWLEDGED by N0BBB at"); },
        test_wait_ms(120000)))
        << test_read_file(caller_log) << station_pair_output(run);
    // The acknowledger's words may be drawn a frame after the acknowledgment line.
    EXPECT_TRUE(client_tick_until(
        frame, [&] { return client_road::log_has(caller_log, "Their words (agency / case / phone): County EOC 555-0100"); },
        test_wait_ms(30000)))
        << test_read_file(caller_log);
    for (TestChild *c : {&client, &caller}) {
        c->signal(SIGTERM);
        EXPECT_EQ(c->wait_exit(test_wait_ms(30000)), 0) << c->errors();
    }
    client_app_destroy(pa);
    client_app_destroy(pb);
    cr_reset();
}

}  // namespace
