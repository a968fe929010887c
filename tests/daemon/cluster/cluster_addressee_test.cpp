// A call is good only at the member it was sent to: three real members on 127.0.0.1, B reaching A
// through a relay that keeps what it carries, and every call B sent to A passed on at once,
// unchanged, to C. C refuses it and says why; the command does not run there and the chat line
// is not taken twice.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/control_datagram.h"
#include "tests/daemon/cluster/cluster_join.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/udp_relay.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace cluster_addressee_test {

namespace {

const int kWait = test_wait_ms(30000);

// Points a running member's row of another member at a port of this machine (the member reads
// its rows afresh for every call).
bool point_member_at(const std::string &db, const std::string &member_id, uint16_t port) {
    sqlite3 *h = nullptr;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) return false;
    sqlite3_busy_timeout(h, 10000);
    sqlite3_stmt *st = nullptr;
    bool ok =
        sqlite3_prepare_v2(h, "UPDATE cluster_members SET host='127.0.0.1', port=?1 WHERE member_id=?2;", -1,
                           &st, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_int(st, 1, port);
        sqlite3_bind_text(st, 2, member_id.c_str(), -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE && sqlite3_changes(h) == 1;
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return ok;
}

// The newest call of that verb the relay carried towards the member ("" while none).
std::string carried_call(UdpRelay &relay, const std::string &verb) {
    std::string found;
    for (const RelayDatagram &d : relay.snapshot())
        if (d.to_daemon && d.type == CTRL_TYPE_CMD &&
            d.body.find("\"command\":\"" + verb + "\"") != std::string::npos)
            found = d.body;
    return found;
}

// Sends a call as it was carried, byte for byte, to a member's control port; its answer.
std::string pass_on(uint16_t port, const std::string &call) {
    ControlClient c(port);
    c.send_command(call);
    ControlMessage m;
    return c.receive(&m, test_wait_ms(10000)) ? m.text : "";
}

TEST(ClusterAddressee, ACallPassedOnToAnotherMemberIsRefusedThere) {
    // Pings far apart: after each member's first ping cycle (half a second after it joins) nothing
    // rewrites B's row of A behind the test. That cycle may still run when the test points the row
    // at the relay (a pong or a pull gives A's own address back), so a call that went around the
    // relay is made again after pointing the row anew.
    ClusterMember b, a, c;
    for (ClusterMember *m : {&b, &a, &c}) {
        m->env = {"ZEVRA_CLUSTER_PING_MS=600000", "ZEVRA_CLUSTER_JOIN_POLL_MS=100"};
        ASSERT_TRUE(m->start()) << m->z.output();
    }
    join_and_approve(a, b, "member-A");
    join_and_approve(c, b, "member-C");
    if (HasFatalFailure()) return;
    const std::string ida = a.member_id(), idb = b.member_id(), idc = c.member_id();
    ASSERT_TRUE(wait_live(b, ida, kWait)) << b.status();
    ASSERT_TRUE(wait_live(b, idc, kWait)) << b.status();
    ASSERT_TRUE(wait_live(c, idb, kWait)) << c.status();
    for (ClusterMember *m : {&a, &c})
        ASSERT_NE(m->cmd("\"command\":\"get_config\"").find("\"tx_inhibited\":true"), std::string::npos);
    c.op.subscribe("seats");
    a.op.subscribe("seats");
    UdpRelay relay(a.port);

    // An administrator on B lifts A's transmit inhibit; the call goes through the relay.
    std::string proxied, answer;
    for (int attempt = 0; attempt < 3 && proxied.empty(); attempt++) {
        ASSERT_TRUE(point_member_at(b.db(), ida, relay.port));
        answer = b.cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":false,\"member\":\"" + ida + "\"");
        proxied = carried_call(relay, "cluster_proxy");
    }
    ASSERT_FALSE(proxied.empty()) << b.z.output();
    EXPECT_NE(answer.find("\"type\":\"tx_inhibit_updated\""), std::string::npos) << answer;
    EXPECT_NE(a.cmd("\"command\":\"get_config\"").find("\"tx_inhibited\":false"), std::string::npos);

    // The same call passed on to C: refused there, and C still may not transmit.
    const std::string refused = pass_on(c.port, proxied);
    EXPECT_NE(refused.find("\"error\":\"cluster_proxy: this call is addressed to another member\","
                           "\"code\":\"cluster_misaddressed\""),
              std::string::npos)
        << refused;
    EXPECT_TRUE(
        c.wait_log({"cluster_call_misaddressed", "verb=cluster_proxy", "from=" + idb, "to=" + ida}, kWait))
        << c.z.output();
    EXPECT_EQ(c.log_count({"cluster_proxy_preauth_exec"}), 0u) << c.z.output();
    EXPECT_NE(c.cmd("\"command\":\"get_config\"").find("\"tx_inhibited\":true"), std::string::npos);

    // A station chat line typed on B: C has it once from B, and once more from B's call to A. A
    // line that reached A around the relay is typed again, in other words.
    std::string chat, typed;
    for (int attempt = 0; attempt < 3 && chat.empty(); attempt++) {
        typed = "typed on B, line " + std::to_string(attempt + 1);
        ASSERT_TRUE(point_member_at(b.db(), ida, relay.port));
        const size_t before = relay.snapshot().size();
        const std::string sent = b.cmd("\"command\":\"send_station_chat\",\"text\":\"" + typed + "\"");
        ASSERT_NE(sent.find("station_chat_sent"), std::string::npos) << sent;
        // A has the line once the call reached it, and the relay logs what it carries first.
        ASSERT_TRUE(a.op.wait_event({"station_chat_line", typed}, kWait)) << a.op.all_seen() << b.z.output();
        if (relay.snapshot().size() > before) chat = carried_call(relay, "cluster_chat");
        if (chat.find(typed) == std::string::npos) chat.clear();
    }
    ASSERT_FALSE(chat.empty()) << b.z.output();
    ASSERT_TRUE(c.op.wait_event({"station_chat_line", typed}, kWait)) << c.op.all_seen();
    const std::string chat_refused = pass_on(c.port, chat);
    EXPECT_NE(chat_refused.find("\"code\":\"cluster_misaddressed\""), std::string::npos) << chat_refused;
    EXPECT_TRUE(
        c.wait_log({"cluster_call_misaddressed", "verb=cluster_chat", "from=" + idb, "to=" + ida}, kWait))
        << c.z.output();
    EXPECT_EQ(c.op.count({"station_chat_line", typed}), 1u) << c.op.all_seen();
}

}  // namespace

}  // namespace cluster_addressee_test
