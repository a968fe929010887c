// The main road through the chat window: two real stations on the simulated air (the hub and the
// sample clock). The real client under an X server of the test's own, signed in to A and started
// on "chat:N0BBB", opens the chat applet's window; a line typed there with xdotool and Enter leaves
// A for N0BBB and a client core signed in to B receives it from N0AAA; a line B's core sends to
// N0AAA is drawn in A's chat window (the text log holds it), and A's own line is marked as
// acknowledged. A line heard while A's client is closed is there, with the earlier lines, when
// the chat opens again; one heard while the Chat window is not open counts in the tray and is
// told in a notification.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/client_app.h"
#include "client/core/act_connect.h"
#include "client/core/act_operate.h"
#include "client/core/client_routes.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/models/messages_model.h"
#include "client/models/outbox_model.h"
#include "common/text.h"
#include "tests/client/xvfb.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/client_driver.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/client/client_road.h"

namespace chat_road_test {

namespace {

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

using client_road::log_has;
using client_road::log_has_line;

}  // namespace

TEST(ChatRoad, ALineTypedInTheChatAppletCrossesTheAirAndTheAnswerIsDrawnThere) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    ASSERT_TRUE(station_pair_start(run, AirHubOptions{}, a, b)) << run.hub.output() << station_pair_output(run);
    TestTempDir dir("zevra-chat-road");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    std::filesystem::create_directories(dir.path + "/config/zevra");
    std::ofstream(dir.path + "/config/zevra/display.cfg") << "shading=flat\n";
    const std::string log = dir.path + "/texts.log";

    // A client core on each station: B's takes the line in, A's shows what A sends.
    setenv("XDG_CONFIG_HOME", (dir.path + "/core-config").c_str(), 1);
    setenv("ZEVRA_DATA_DIR", (dir.path + "/core-data").c_str(), 1);
    cr_reset();
    client_app_set_wake(client_wake_cb);
    client_app *pa = client_app_create(), *pb = client_app_create();
    ASSERT_TRUE(pa && pb);
    for (int i = 0; i < 2; i++) {
        client_state *cs = (i == 0 ? pa : pb)->cs;
        text_copy(cs->host, sizeof cs->host, "127.0.0.1");
        cs->port = run.ports[i];
        text_copy(cs->password, sizeof cs->password, STATION_PAIR_PASSWORD);
        act_connect(cs);
    }
    auto frame = [&] {
        for (client_app *p : {pa, pb}) {
            update_model(p);
            client_app_timers(p, now_s());
        }
    };
    ASSERT_TRUE(client_tick_until(frame, [&] { return pa->subs_installed && pb->subs_installed; }, test_wait_ms(60000)));

    // The real client on A, opened on the chat with N0BBB.
    TestChild client;
    TestChildOptions o;
    o.env = {"DISPLAY=" + x.name(), "XDG_CONFIG_HOME=" + dir.path + "/config", "ZEVRA_DATA_DIR=" + dir.path + "/data",
             "HOME=" + dir.path};
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(run.ports[0]), "--password",
                              STATION_PAIR_PASSWORD, "--nav", "chat:N0BBB", "--text-log", log},
                             dir.path, o));
    auto wait_for = [&](const std::function<bool()> &done, int ms) {
        return client_tick_until(frame, done, test_wait_ms(ms));
    };
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Chat with N0BBB"); }, 30000)) << client.errors();
    // Signed in: the station lists the client's session.
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Running (from Zevra)"); }, 30000)) << client.errors();

    // The operator types a line and presses Enter; until the client is signed in the line stays
    // in the field, so Enter is pressed again until it leaves.
    auto xdo = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"search", "--name", "Zevra Client"});
        TestChild t;
        TestChildOptions to;
        to.env = {"DISPLAY=" + x.name()};
        if (!t.start("/usr/bin/xdotool", args, dir.path, to)) return false;
        return t.wait_exit(test_wait_ms(10000)) == 0;
    };
    ASSERT_TRUE(xdo({"windowfocus", "--sync", "%1"}));
    ASSERT_TRUE(xdo({"type", "hello from the applet"}));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "hello from the applet"); }, 30000)) << client.errors();
    auto sent = [&] { return client.errors().find("applet chat: sent a chat message to N0BBB") != std::string::npos; };
    ASSERT_TRUE(wait_for(
        [&] {
            if (!sent()) xdo({"key", "Return"});
            return sent();
        },
        60000))
        << client.errors();

    // B's core holds the line from N0AAA; A's outbox holds it for N0BBB.
    auto received = [&] {
        for (int i = 0; i < pb->cs->messages->count; i++) {
            const cs_message_row &r = pb->cs->messages->rows[i];
            if (!r.mine && std::strcmp(r.sender, "N0AAA") == 0 && std::strcmp(r.body, "hello from the applet") == 0)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(wait_for(received, 90000)) << station_pair_output(run);
    auto in_outbox = [&] {
        for (const cs_outbox_row &r : pa->cs->outbox->rows)
            if (std::strcmp(r.dst, "N0BBB") == 0 && std::strcmp(r.kind, "TEXT") == 0) return true;
        return false;
    };
    EXPECT_TRUE(wait_for(in_outbox, 30000));

    // B answers; the line is drawn in A's chat window, and A's own line says that B acknowledged it.
    ASSERT_EQ(act_send_chat(pb->cs, "N0AAA", "hello from B"), 0);
    EXPECT_TRUE(wait_for([&] { return log_has(log, "hello from B"); }, 90000))
        << client.errors() << station_pair_output(run);
    auto outbox_of = [](const client_app *p) {
        std::string t = "outbox seen by a client core on A:";
        for (const cs_outbox_row &r : p->cs->outbox->rows)
            t += " " + std::to_string(r.id) + "=" + r.state + (r.delivered ? "+delivered" : "");
        return t + "\n";
    };
    EXPECT_TRUE(wait_for([&] { return log_has_line(log, "acknowledged"); }, 90000))
        << test_read_file(log) << client.errors() << outbox_of(pa) << station_pair_output(run);

    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();

    // A line heard while A's client is closed is there when the chat opens again, after the lines
    // before it; the stream's events without a chat body never show as empty lines.
    ASSERT_EQ(act_send_chat(pb->cs, "N0AAA", "while you were away"), 0);
    auto heard_by_a = [&] {
        for (int i = 0; i < pa->cs->messages->count; i++)
            if (std::strcmp(pa->cs->messages->rows[i].body, "while you were away") == 0) return true;
        return false;
    };
    ASSERT_TRUE(wait_for(heard_by_a, 90000)) << station_pair_output(run);
    const std::string again = dir.path + "/texts-again.log";
    TestChild reopened;
    ASSERT_TRUE(reopened.start(ZEVRA_BIN_DIR "/zevra-client",
                               {"--host", "127.0.0.1", "--port", std::to_string(run.ports[0]), "--password",
                                STATION_PAIR_PASSWORD, "--nav", "chat:N0BBB", "--text-log", again},
                               dir.path, o));
    EXPECT_TRUE(wait_for([&] { return log_has(again, "while you were away"); }, 60000))
        << test_read_file(again) << reopened.errors();
    EXPECT_TRUE(log_has(again, "hello from B")) << test_read_file(again);
    EXPECT_FALSE(log_has(again, "<?>")) << test_read_file(again);
    reopened.signal(SIGTERM);
    EXPECT_EQ(reopened.wait_exit(test_wait_ms(30000)), 0) << reopened.errors();

    // With the Chat window not open (only Stations and Mail, maximised), a line heard is still
    // news: the tray's chat cell counts it and a notification tells who wrote it.
    const std::string away = dir.path + "/texts-away.log";
    TestChild other;
    ASSERT_TRUE(other.start(
        ZEVRA_BIN_DIR "/zevra-client",
        {"--host", "127.0.0.1", "--port", std::to_string(run.ports[0]), "--password", STATION_PAIR_PASSWORD,
         "--desktop", "--open", "stations", "--open", "messages", "--solo", "--text-log", away},
        dir.path, o));
    // The mail server's line answers a question asked after the station's chat lines: once it
    // shows, the record the applet counts from is in.
    ASSERT_TRUE(wait_for(
        [&] { return log_has_line(away, "N0AAA") && log_has(away, "Mail server: not set up"); }, 60000))
        << test_read_file(away) << other.errors();
    EXPECT_FALSE(log_has_line(away, "1 chat")) << test_read_file(away);
    ASSERT_EQ(act_send_chat(pb->cs, "N0AAA", "unread while the chat is shut"), 0);
    EXPECT_TRUE(wait_for([&] { return log_has_line(away, "1 chat"); }, 90000))
        << test_read_file(away) << other.errors() << station_pair_output(run);
    EXPECT_TRUE(wait_for([&] { return log_has(away, "Chat from N0BBB: unread"); }, 30000))
        << test_read_file(away);
    other.signal(SIGTERM);
    EXPECT_EQ(other.wait_exit(test_wait_ms(30000)), 0) << other.errors();
    client_app_destroy(pa);
    client_app_destroy(pb);
    client_app_set_wake(nullptr);
    cr_reset();
    client_seams_install(nullptr);
}

// The window-picture cache never keeps an applet's window: the applet decides every frame what
// it shows, so its blocks are drawn live.
TEST(ChatRoad, TheChatWindowIsNeverAPictureOfTheCache) {
    TestTempDir dir("zevra-chat-cache");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    std::filesystem::create_directories(dir.path + "/config/zevra");
    std::ofstream(dir.path + "/config/zevra/display.cfg") << "shading=flat\n";
    const std::string log = dir.path + "/texts.log";
    TestChild client;
    TestChildOptions o;
    o.env = {"DISPLAY=" + x.name(), "XDG_CONFIG_HOME=" + dir.path + "/config", "ZEVRA_DATA_DIR=" + dir.path + "/data",
             "HOME=" + dir.path};
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--no-connect", "--desktop", "--wcache", "--draw-stats", "--open", "lua-chat", "--text-log",
                              log},
                             dir.path, o));
    bool shown = false;
    for (int i = 0; i < test_wait_ms(30000) / 20 && !shown; i++) {
        shown = log_has(log, "Running (from Zevra)");
        if (!shown) usleep(20 * 1000);
    }
    ASSERT_TRUE(shown) << client.errors();
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
    // The cache's report at the end, on standard output.
    const std::string out = client.output();
    const size_t at = out.find("wcache:   lua-chat ");
    ASSERT_NE(at, std::string::npos) << out << client.errors();
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find("reused 0, drawn 0, kept 0, live "), std::string::npos) << line;
    EXPECT_EQ(line.find("live 0"), std::string::npos) << line;
}

}  // namespace chat_road_test
