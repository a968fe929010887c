// A chat line the station cannot queue, as the operator meets it: the real zevra-client under the
// test's own X server, opened on the chat with N0BBB, signed in to a real zevrad on 127.0.0.1 whose
// send queue is full (sixteen lines held by the transmit inhibit). The line typed and sent with
// Enter is refused, the Chat says why, and the line is not lost: it is back in the typing field,
// and once the queue has room Enter sends it, and the station keeps it once.
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "common/base64.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace chat_refused_road_test {

namespace {

using client_road::wait_for;

// How many times the station's outbox holds the text in a line's body (Base64 of the text).
int outbox_holds(StationOperator &op, const std::string &text) {
    std::string b64(base64_encoded_size(text.size()), '\0');
    b64.resize(size_t(base64_encode(text.data(), text.size(), b64.data(), b64.size())));
    const std::string r = op.cmd(R"("command":"get_outbox","include_body":true,"limit":100)");
    int n = 0;
    for (size_t at = r.find(b64); at != std::string::npos; at = r.find(b64, at + 1)) n++;
    return n;
}

}  // namespace

TEST(ChatRefusedRoad, ALineTheFullSendQueueRefusesIsToldAndKeptToSendAgain) {
    TestTempDir sdir("zevra-chat-refused-station"), dir("zevra-chat-refused-client");
    const uint16_t port = test_free_udp_port();
    ZevradChild station;
    ASSERT_TRUE(station.start_with(ZEVRA_BIN_DIR "/zevrad", sdir.path + "/d",
                                   {"--port", std::to_string(port), "--local-only", "--ws", "0", "--password",
                                    STATION_PAIR_PASSWORD, "--audio", "null", "--callsign", "N0AAA"}));
    StationOperator op;
    ASSERT_TRUE(op.sign_in(port)) << station.output();
    // The station listens only: its sixteen places in the send queue fill with held lines.
    for (int i = 0; i < 16; i++)
        ASSERT_NE(
            op.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"held " + std::to_string(i) + "\"")
                .find("\"type\":\"send\""),
            std::string::npos)
            << i;
    ASSERT_NE(op.cmd(R"("command":"send","dst":"N0BBB","message":"one more")").find("send_queue_full"),
              std::string::npos);

    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    const std::string log = dir.path + "/texts.log";
    TestChild client;
    ASSERT_TRUE(client_road::start_client(
        &client, dir, x.name(),
        {"--host", "127.0.0.1", "--port", std::to_string(port), "--password", STATION_PAIR_PASSWORD, "--solo",
         "--nav", "chat:N0BBB", "--text-log", log}));
    auto texts = [&] {
        std::string t = test_read_file(log);
        for (char &c : t)
            if (c == '\n') c = ' ';
        return t;
    };
    auto xdo = [&](const std::vector<std::string> &args) {
        return client_road::xdo(x.name(), dir.path, args);
    };
    // Enter in the Chat, pressed again each few seconds until done holds; false after a minute.
    auto press_until = [&](const std::function<bool()> &done) {
        for (int k = 0; k < 12 && !done(); k++) {
            if (!xdo({"windowfocus", "--sync", "%1", "key", "Return"})) return false;
            if (wait_for(done, 5000)) return true;
        }
        return done();
    };
    ASSERT_TRUE(wait_for([&] { return client_road::log_has(log, "Chat with N0BBB"); }, 60000))
        << client.errors();
    ASSERT_TRUE(wait_for([&] { return client_road::log_has(log, "held 15"); }, 60000)) << test_read_file(log);
    ASSERT_TRUE(xdo({"windowfocus", "--sync", "%1", "type", "--delay", "40", "line seventeen"}));
    ASSERT_TRUE(wait_for([&] { return client_road::log_has(log, "line seventeen"); }, 30000))
        << test_read_file(log);
    const std::string refused =
        "Not sent: the station refused it (The send queue is full: 16 messages are waiting. Send it again "
        "once one "
        "has gone out.).";
    // Enter is pressed again until the line has gone to the station (until the client is signed in
    // the Chat keeps it in the field).
    ASSERT_TRUE(press_until([&] { return texts().find(refused) != std::string::npos; }))
        << test_read_file(log) << client.errors();
    EXPECT_EQ(outbox_holds(op, "line seventeen"), 0);

    // The queue has room again: Enter sends the line still in the field (pressed again while the
    // Chat asks to wait a moment after the lines sent before), and the station keeps it once.
    ASSERT_NE(op.cmd(R"("command":"clear_send_queue")").find("\"type\""), std::string::npos);
    EXPECT_TRUE(press_until([&] { return outbox_holds(op, "line seventeen") > 0; }))
        << op.cmd(R"("command":"get_outbox","include_body":true)") << "\n"
        << client.errors();
    EXPECT_EQ(outbox_holds(op, "line seventeen"), 1);
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
    station.signal(SIGTERM);
    EXPECT_EQ(station.wait_exit(test_wait_ms(30000)), 0);
}

}  // namespace chat_refused_road_test
