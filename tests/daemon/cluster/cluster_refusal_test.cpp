// What the cluster commands and the enrolment verb refuse, on real daemons: a denied join, another
// callsign, a ninth pending request, a bad target, a station without a callsign, an operator's
// session, and leaving outside a cluster (which still clears a stuck join).
#include "common/base64.h"
#include "daemon/cluster/cluster_auth.h"
#include "daemon/inet/msv_auth.h"
#include "tests/daemon/cluster/cluster_member.h"
#include "tests/daemon/core/command_station.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace cluster_refusal_test {

namespace {

const int kWait = test_wait_ms(30000);

std::string fresh_pubkey() {
    uint8_t priv[32], pub[65];
    EXPECT_TRUE(msv_auth_keypair_generate(priv, pub));
    char b64[92];
    base64_encode(pub, 65, b64, sizeof b64);
    return b64;
}

std::string enroll(ControlClient &c, const std::string &member_id, const std::string &pubkey,
                   const std::string &callsign = "N0AAA") {
    return c.request("{\"command\":\"cluster_enroll\",\"callsign\":\"" + callsign + "\",\"label\":\"x\",\"member_id\":\"" +
                         member_id + "\",\"pubkey\":\"" + pubkey + "\",\"port\":4000}",
                     test_wait_ms(10000));
}

TEST(ClusterRefusal, JoinRefusals) {
    ClusterMember b, a, other;
    other.callsign = "N0AAB";
    ASSERT_TRUE(b.start()) << b.z.output();
    ASSERT_TRUE(a.start()) << a.z.output();
    ASSERT_TRUE(other.start()) << other.z.output();

    // Denied.
    ASSERT_NE(a.join(b.port).find("cluster_join_started"), std::string::npos);
    std::string bs, as;
    ASSERT_TRUE(b.wait_status({"\"pending\":[{"}, kWait, &bs)) << bs;
    const int64_t rid = cluster_pending_id(bs);
    EXPECT_NE(b.cmd("\"command\":\"cluster_deny\",\"request_id\":" + std::to_string(rid)).find("cluster_denied"),
              std::string::npos);
    EXPECT_TRUE(a.wait_status({"\"status\":\"failed:denied\"", "\"in_cluster\":false"}, kWait, &as)) << as;
    // A decided request is not decided again.
    EXPECT_NE(b.cmd("\"command\":\"cluster_deny\",\"request_id\":" + std::to_string(rid)).find("cluster_unknown_request"),
              std::string::npos);
    EXPECT_NE(b.cmd("\"command\":\"cluster_approve\",\"request_id\":" + std::to_string(rid)).find("cluster_unknown_request"),
              std::string::npos);
    EXPECT_TRUE(b.wait_log({"cluster_enroll_denied"}, kWait));

    // Another callsign.
    ASSERT_NE(other.join(b.port).find("cluster_join_started"), std::string::npos);
    std::string os;
    EXPECT_TRUE(other.wait_status({"\"status\":\"failed:cluster_callsign_mismatch\""}, kWait, &os)) << os;
    EXPECT_TRUE(b.wait_log({"cluster_enroll_callsign_mismatch", "theirs=N0AAB"}, kWait)) << b.z.output();

    // The command's own refusals, each with the code as its error.
    const std::vector<CommandCase> cases = {
        {"\"command\":\"cluster_join\",\"host\":\"127.0.0.1\",\"port\":0",
         {"{\"type\":\"error\",\"error\":\"cluster_bad_target\",\"code\":\"cluster_bad_target\","
          "\"command\":\"cluster_join\""}},
        {"\"command\":\"cluster_join\",\"host\":\"127.0.0.1\",\"port\":65536", {"\"code\":\"cluster_bad_target\""}},
        {"\"command\":\"cluster_join\",\"host\":\"\",\"port\":5000", {"\"code\":\"cluster_bad_target\""}},
        {"\"command\":\"cluster_deny\",\"request_id\":12345", {"\"code\":\"cluster_unknown_request\""}},
        {"\"command\":\"cluster_approve\",\"request_id\":12345", {"\"code\":\"cluster_unknown_request\""}},
        {"\"command\":\"cluster_leave\"", {"\"error\":\"cluster_not_member\"", "\"command\":\"cluster_leave\""}},
        {"\"command\":\"cluster_chat\"", {"\"code\":\"cluster_not_member\""}},
    };
    for (const CommandCase &c : cases) {
        const std::string r = a.cmd(c.request);
        for (const std::string &want : c.expected) EXPECT_NE(r.find(want), std::string::npos) << c.request << "\n" << r;
    }

    // The enrolment verb: eight pending, the ninth refused; the same member again renews its entry
    // with the same key and is refused with another.
    ControlClient raw(b.port);
    ASSERT_TRUE(b.wait_status({"\"pending\":[]"}, kWait, &bs)) << bs;  // denied and mismatched are not pending
    // The denied entry is still held (the mismatch left none): seven more fill the table.
    const std::string key0 = fresh_pubkey();
    std::string first = enroll(raw, "00000000000000a0", key0);
    ASSERT_NE(first.find("cluster_enroll_pending"), std::string::npos) << first;
    for (int i = 1; i < 7; i++) {
        const std::string r = enroll(raw, "00000000000000a" + std::to_string(i), fresh_pubkey());
        ASSERT_NE(r.find("cluster_enroll_pending"), std::string::npos) << i << " " << r;
    }
    const std::string ninth = enroll(raw, "00000000000000b0", fresh_pubkey());
    EXPECT_NE(ninth.find("\"code\":\"cluster_busy\""), std::string::npos) << ninth;
    const std::string renewed = enroll(raw, "00000000000000a0", key0);
    ASSERT_NE(renewed.find("cluster_enroll_pending"), std::string::npos) << renewed;
    EXPECT_NE(json_get_int64(renewed.c_str(), "request_id", 0), json_get_int64(first.c_str(), "request_id", 0));
    EXPECT_NE(enroll(raw, "00000000000000a0", fresh_pubkey()).find("\"code\":\"cluster_busy\""), std::string::npos);
    // Malformed requests.
    EXPECT_NE(enroll(raw, "00000000000000c0", "AAAA").find("\"code\":\"cluster_bad_pubkey\""), std::string::npos);
    EXPECT_NE(raw.request("{\"command\":\"cluster_enroll\",\"callsign\":\"N0AAA\"}", test_wait_ms(10000))
                  .find("\"code\":\"cluster_bad_request\""),
              std::string::npos);
    // A peer verb outside a cluster.
    EXPECT_NE(raw.request("{\"command\":\"cluster_pull\",\"callsign\":\"N0AAA\",\"member_id\":\"x\",\"mac\":\"y\"}",
                          test_wait_ms(10000))
                  .find("\"code\":\"cluster_not_member\""),
              std::string::npos);
}

TEST(ClusterRefusal, NoCallsignOperatorRoleAndStuckJoin) {
    ClusterMember n;
    n.callsign = "N0CALL";
    ASSERT_TRUE(n.start()) << n.z.output();
    EXPECT_NE(n.join(5000).find("\"code\":\"cluster_no_callsign\""), std::string::npos);

    ClusterMember a;
    ASSERT_TRUE(a.start()) << a.z.output();
    // A join to a port where nothing answers stays active; leave answers not_member and clears it.
    const uint16_t silent = test_free_udp_port();
    ASSERT_NE(a.join(silent).find("cluster_join_started"), std::string::npos);
    EXPECT_NE(a.join(silent).find("\"code\":\"cluster_join_in_progress\""), std::string::npos);
    EXPECT_NE(a.cmd("\"command\":\"cluster_leave\"").find("\"code\":\"cluster_not_member\""), std::string::npos);
    std::string as;
    EXPECT_TRUE(a.wait_status({"\"active\":false"}, kWait, &as)) << as;
    EXPECT_NE(a.join(silent).find("cluster_join_started"), std::string::npos);

    // With the roles split, the station password signs in an operator: status only.
    for (const char *role : {"technician", "administrator"})
        ASSERT_NE(a.cmd(std::string("\"command\":\"set_password\",\"role\":\"") + role +
                        "\",\"password\":\"" + role + "-pass-1\"")
                      .find("password_updated"),
                  std::string::npos);
    StationOperator op;
    ASSERT_TRUE(op.sign_in(a.port));
    EXPECT_NE(op.cmd("\"command\":\"cluster_status\"").find("\"type\":\"cluster_status\""), std::string::npos);
    for (const char *c : {"\"command\":\"cluster_join\",\"host\":\"127.0.0.1\",\"port\":5000",
                          "\"command\":\"cluster_approve\",\"request_id\":1",
                          "\"command\":\"cluster_deny\",\"request_id\":1", "\"command\":\"cluster_leave\""})
        EXPECT_NE(op.cmd(c).find("insufficient_role"), std::string::npos) << c;
}

}  // namespace

}  // namespace cluster_refusal_test
