// End to end through a real zevrad: browsers (raw WebSocket clients) sign in through the
// bridge, list the sessions, receive events of a subscription, and get an answer longer than
// one datagram as one message. Skipped, saying so, while zevrad does not answer `help`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/ws-bridge/bridge_harness.h"

namespace {

// Sends one command and returns the answer carrying req_id (events in between are skipped).
bool ask(bh::tcp_client& c, const std::string& json, int req_id, std::vector<uint8_t>* answer) {
  if (!c.send_msg(bh::datagram(1, (uint16_t)req_id, json))) return false;
  uint64_t end = bh::now_ms() + 5000;
  while (bh::now_ms() < end) {
    if (!c.recv_msg(answer, (int)(end - bh::now_ms()))) return false;
    if ((*answer)[0] == 2 && bh::json_int(*answer, "req_id") == req_id) return true;
  }
  return false;
}

long long sign_in(bh::tcp_client& c, const std::string& name, int req_id) {
  std::vector<uint8_t> a;
  if (!ask(c,
           std::string("{\"command\":\"auth\",\"password\":\"") + bh::kZevradPassword +
               "\",\"client_name\":\"" + name + "\",\"req_id\":" + std::to_string(req_id) + "}",
           req_id, &a))
    return -1;
  if (bh::json_text(a, "type") != "auth_ok") return -1;
  return bh::json_int(a, "client_id");
}

TEST(BridgeZevrad, SignInSessionsEventsAndLongAnswer) {
  std::string zevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";
  bh::zevrad_proc z;
  if (access(zevrad.c_str(), X_OK) != 0 || !z.launch() || !z.answers_help(5000))
    GTEST_SKIP() << "zevrad does not answer `help` over UDP in this build yet; the end-to-end "
                    "test through a real daemon needs its control interface";
  bh::bridge_proc b;
  ASSERT_TRUE(b.launch(z.port));
  bh::tcp_client one, two;
  ASSERT_TRUE(one.connect_to(b.port));
  ASSERT_TRUE(two.connect_to(b.port));
  ASSERT_TRUE(one.handshake());
  ASSERT_TRUE(two.handshake());

  long long id = sign_in(one, "browser-one", 1);
  ASSERT_GT(id, 0) << z.log();
  std::vector<uint8_t> a;
  ASSERT_TRUE(ask(one, "{\"command\":\"list_sessions\",\"client_id\":" + std::to_string(id) +
                           ",\"req_id\":2}",
                  2, &a));
  EXPECT_EQ(bh::json_text(a, "type"), "sessions");
  std::string body(a.begin() + 5, a.end());
  EXPECT_NE(body.find("\"client_name\":\"browser-one\""), std::string::npos) << body;

  ASSERT_TRUE(ask(one, "{\"command\":\"subscribe\",\"client_id\":" + std::to_string(id) +
                           ",\"stream\":\"log\",\"req_id\":3}",
                  3, &a));
  EXPECT_EQ(bh::json_text(a, "type"), "subscribed");
  // The second browser is a control client of its own: its sign-in is logged, and the log
  // line reaches the first browser as an event.
  long long id2 = sign_in(two, "browser-two", 1);
  ASSERT_GT(id2, 0);
  EXPECT_NE(id2, id);
  bool event = false;
  uint64_t end = bh::now_ms() + 5000;
  while (!event && bh::now_ms() < end) {
    if (!one.recv_msg(&a, (int)(end - bh::now_ms()))) break;
    event = a[0] == 3 && bh::json_text(a, "stream") == "log";
  }
  EXPECT_TRUE(event);

  // get_commands describes every command: longer than one datagram, it leaves the daemon in
  // fragments and arrives here whole.
  ASSERT_TRUE(ask(one, "{\"command\":\"get_commands\",\"client_id\":" + std::to_string(id) +
                           ",\"req_id\":4}",
                  4, &a));
  EXPECT_EQ(bh::json_text(a, "type"), "commands");
  EXPECT_GT(a.size(), 65507u);
  EXPECT_EQ(a[3], 0);  // a reassembled answer over 65,535 bytes carries length 0
  EXPECT_EQ(a[4], 0);
  EXPECT_EQ(a.back(), '}');
}

}  // namespace
