// The control interface inside a real zevrad, over real UDP on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/json.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace zevrad_control_test {

namespace {

const std::string kZevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";

// zevrad on the port with the database file db_name in dir (and --password when given, and
// --no-telemetry when asked).
void start(ZevradChild &z, const std::string &dir, uint16_t port, const std::string &db_name,
           const char *password = nullptr, bool no_telemetry = false) {
    std::vector<std::string> extra = {"--db", dir + "/" + db_name, "--audio", "null"};  // no VOX notice
    if (password) extra.insert(extra.end(), {"--password", password});
    if (no_telemetry) extra.push_back("--no-telemetry");
    z.start(kZevrad, dir, port, extra);
}

class ZevradControl : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    TestTempDir tmp{"zevra-zevrad"};
    std::string dir = tmp.path;
};

}  // namespace

TEST_F(ZevradControl, SignInSubscribeAndNoticeOnAFreshStation) {
    const uint16_t port = test_free_udp_port();
    ZevradChild z;
    start(z, dir, port, "zevra.db", "s3cret-pass", true);  // the callsign notice alone
    ControlClient c(port);
    const std::string help = control_wait_for_help(c);
    ASSERT_EQ(help.rfind("{\"req_id\":1,\"type\":\"help\"", 0), 0u) << z.output();
    std::string r =
        c.request("{\"command\":\"auth\",\"password\":\"s3cret-pass\",\"client_name\":\"t\"}", 5000);
    const int64_t id = json_get_int64(r.c_str(), "client_id", 0);
    ASSERT_GT(id, 0) << r;
    c.send_command("{\"command\":\"subscribe\",\"client_id\":" + std::to_string(id) +
                   ",\"stream\":\"notifications\"}");
    ControlMessage m;
    ASSERT_TRUE(c.receive(&m));
    EXPECT_EQ(m.type, CTRL_TYPE_EVENT);
    EXPECT_NE(m.text.find("\"code\":\"callsign_missing\""), std::string::npos) << m.text;
    ASSERT_TRUE(c.receive(&m));
    EXPECT_EQ(m.text, "{\"type\":\"subscribed\",\"stream\":\"notifications\",\"newly_added\":true}");
    r = c.request("{\"command\":\"logout\",\"client_id\":" + std::to_string(id) + "}");
    EXPECT_EQ(r, "{\"type\":\"logout_ok\",\"client_id\":" + std::to_string(id) + "}");
    EXPECT_EQ(z.stop(), 0);
    // The command-line password is stored only as a verifier.
    for (const char *suffix : {"", "-wal"}) {
        const std::string bytes = test_read_file(dir + "/zevra.db" + suffix);
        EXPECT_EQ(bytes.find("s3cret-pass"), std::string::npos) << suffix;
    }
}

TEST_F(ZevradControl, TakenPortFailsTheBind) {
    const uint16_t port = test_free_udp_port();
    ZevradChild first, second;
    start(first, dir, port, "a.db");
    ControlClient c(port);
    ASSERT_FALSE(control_wait_for_help(c).empty()) << first.output();
    start(second, dir, port, "b.db");
    const std::string want = "Failed to bind UDP port " + std::to_string(port) + ": Address already in use";
    bool seen = false;
    for (int i = 0; i < 100 && !seen; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        seen = second.output().find(want) != std::string::npos;
    }
    EXPECT_TRUE(seen) << second.output();
    // The first daemon still answers.
    EXPECT_FALSE(c.request("{\"command\":\"help\"}").empty());
}

}  // namespace zevrad_control_test
