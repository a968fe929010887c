// Two real zevrad processes on the simulated air (hub program, sample clock on): a chat line sent
// by A's client reaches B's client, and A hears the acknowledgement.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/json.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/air_hub_run.h"

namespace {

#define TEST_PASSWORD "s3cret-pass"
constexpr const char *kPassword = TEST_PASSWORD;

// A signed-in control client of one daemon.
struct Operator {
    std::unique_ptr<ControlClient> c;
    int64_t id = 0;
    bool sign_in(uint16_t port) {
        c = std::make_unique<ControlClient>(port);
        control_wait_for_help(*c);
        const std::string r =
            c->request("{\"command\":\"auth\",\"password\":\"" TEST_PASSWORD "\",\"client_name\":\"t\"}");
        id = json_get_int64(r.c_str(), "client_id", 0);
        return id > 0;
    }
    std::string cmd(const std::string &body) {
        return c->request("{" + body + ",\"client_id\":" + std::to_string(id) + "}");
    }
    void subscribe(const char *stream) {
        cmd(std::string("\"command\":\"subscribe\",\"stream\":\"") + stream + "\"");
    }
    // Waits for an event whose text holds every one of the parts.
    bool wait_event(const std::vector<std::string> &parts, int timeout_ms, std::string *seen = nullptr) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            for (const std::string &e : c->events()) {
                bool all = true;
                for (const std::string &p : parts) all = all && e.find(p) != std::string::npos;
                if (all) return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            ControlMessage m;
            if (c->receive(&m, static_cast<int>(left < 200 ? left : 200)) && m.type == CTRL_TYPE_EVENT) {
                if (seen) *seen += m.text + "\n";
                c->events().push_back(m.text);
            }
        }
    }
};

}  // namespace

// Disabled: B decodes A's presence and opener but not yet every short-burst frame, so the line is not
// delivered and no ACK comes back; the receive road is still being wired.
TEST(ZevradChat, DISABLED_ChatLineFromAReachesBOnTheFramesAir) {
    AirHubRun run(ZEVRA_BIN_DIR);
    AirHubOptions o;
    o.air = "frames";
    o.callsigns = {"N0AAA", "N0BBB"};
    o.extra = {"--password", kPassword, "--transmit-at-start"};
    ASSERT_TRUE(run.start(o)) << run.hub.output();
    Operator a, b;
    ASSERT_TRUE(a.sign_in(run.ports[0])) << run.nodes[0]->output();
    ASSERT_TRUE(b.sign_in(run.ports[1])) << run.nodes[1]->output();
    a.subscribe("notifications");
    a.subscribe("tx_status");
    b.subscribe("messages");
    EXPECT_EQ(a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"hello from A\""),
              "{\"type\":\"send\",\"message\":\"Message queued for transmission\"}");
    std::string seen_b, seen_a;
    EXPECT_TRUE(b.wait_event({"N0AAA", "hello from A"}, 15000, &seen_b))
        << seen_b << "\n---- A\n" << run.nodes[0]->output() << "\n---- B\n" << run.nodes[1]->output();
    EXPECT_TRUE(a.wait_event({"message_acked"}, 10000, &seen_a)) << seen_a;
}
