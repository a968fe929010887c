// What the cluster commands and the enrolment verb refuse, on real daemons: a denied join, another
// callsign, too many pending requests (from one address, and in all), a bad target, a station
// without a callsign, an operator's session, and leaving outside a cluster (which still clears a
// stuck join).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

    // The enrolment verb: the same member again renews its entry with the same key and is
    // refused with another. (How many one address may hold: EnrolmentRequestsPerAddress.)
    ControlClient raw(b.port);
    ASSERT_TRUE(b.wait_status({"\"pending\":[]"}, kWait, &bs))
        << bs;  // denied and mismatched are not pending
    const std::string key0 = fresh_pubkey();
    std::string first = enroll(raw, "00000000000000a0", key0);
    ASSERT_NE(first.find("cluster_enroll_pending"), std::string::npos) << first;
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

// Unauthenticated requests cannot hold the table: one address keeps two pending at most, and
// with the table full a new request takes the place of the oldest undecided request of the
// address holding the most (the oldest of all when each holds one); the administrators see how
// many gave way.
TEST(ClusterRefusal, EnrolmentRequestsPerAddress) {
    ClusterMember b;
    ASSERT_TRUE(b.start()) << b.z.output();
    std::vector<std::unique_ptr<ControlClient>> from;  // from[i] speaks from 127.0.0.(i + 2)
    for (int i = 0; i < 10; i++)
        from.push_back(
            std::make_unique<ControlClient>(b.port, 1 << 20, ("127.0.0." + std::to_string(i + 2)).c_str()));
    std::map<std::string, int64_t> rid;  // member id -> request id
    auto ask = [&](int src, const std::string &member) {
        const std::string r = enroll(*from[size_t(src)], member, fresh_pubkey());
        if (r.find("cluster_enroll_pending") != std::string::npos)
            rid[member] = json_get_int64(r.c_str(), "request_id", 0);
        return r;
    };
    auto poll = [&](const std::string &member) {
        return from[0]->request(
            "{\"command\":\"cluster_enroll_poll\",\"request_id\":" + std::to_string(rid[member]) + "}",
            test_wait_ms(10000));
    };
    // Each step: the address, the member, what the answer holds and which member's request went.
    struct Step {
        int src;
        const char *member;
        const char *want;
        const char *displaced;
    };
    const Step steps[] = {
        {0, "00000000000002a1", "cluster_enroll_pending", nullptr},
        {0, "00000000000002a2", "cluster_enroll_pending", nullptr},
        {0, "00000000000002a3", "too many pending requests from this address", nullptr},
        {1, "00000000000003a1", "cluster_enroll_pending", nullptr},
        {1, "00000000000003a2", "cluster_enroll_pending", nullptr},
        {2, "00000000000004a1", "cluster_enroll_pending", nullptr},
        {2, "00000000000004a2", "cluster_enroll_pending", nullptr},
        {3, "00000000000005a1", "cluster_enroll_pending", nullptr},
        {3, "00000000000005a2", "cluster_enroll_pending", nullptr},  // the table is full
        {4, "00000000000006a1", "cluster_enroll_pending", "00000000000002a1"},
        {5, "00000000000007a1", "cluster_enroll_pending", "00000000000003a1"},
        {6, "00000000000008a1", "cluster_enroll_pending", "00000000000004a1"},
        {0, "00000000000002a4", "cluster_enroll_pending", "00000000000005a1"},  // .5 holds the most
        {7, "00000000000009a1", "cluster_enroll_pending", "00000000000002a2"},  // .2 holds two again
        {8, "0000000000000aa1", "cluster_enroll_pending", "00000000000003a2"},  // each holds one: the oldest
    };
    size_t displaced_lines = 0;
    for (const Step &st : steps) {
        const std::string r = ask(st.src, st.member);
        ASSERT_NE(r.find(st.want), std::string::npos) << st.member << ": " << r;
        if (!st.displaced) continue;
        EXPECT_NE(poll(st.displaced).find("\"status\":\"unknown\""), std::string::npos) << st.displaced;
        EXPECT_TRUE(
            b.wait_log({"cluster_enroll_displaced", "by=127.0.0." + std::to_string(st.src + 2)}, kWait))
            << b.z.output();
        displaced_lines++;
    }
    EXPECT_EQ(b.log_count({"cluster_enroll_displaced"}), displaced_lines);
    // The requests that stayed are still pending, and the administrator sees eight.
    for (const char *kept : {"00000000000002a4", "00000000000004a2", "00000000000005a2", "00000000000006a1",
                             "00000000000007a1", "00000000000008a1", "00000000000009a1", "0000000000000aa1"})
        EXPECT_NE(poll(kept).find("\"status\":\"pending\""), std::string::npos) << kept;
    std::string s = b.status();
    EXPECT_NE(s.find("\"pending_dropped\":6"), std::string::npos) << s;
    EXPECT_TRUE(b.wait_log({"cluster_enroll_displaced", "dropped=6"}, kWait)) << b.z.output();
    size_t n = 0;
    for (size_t at = s.find("\"request_id\":"); at != std::string::npos;
         at = s.find("\"request_id\":", at + 1))
        n++;
    EXPECT_EQ(n, 8u) << s;
}

// Forged requests from many addresses cannot lock a real member out: sixteen addresses send ten
// requests each, and a real daemon's join from another address still waits for the
// administrator, who approves it.
TEST(ClusterRefusal, ForgedRequestsFromManyAddressesDoNotLockOutAJoin) {
    ClusterMember b, a;
    ASSERT_TRUE(b.start()) << b.z.output();
    ASSERT_TRUE(a.start()) << a.z.output();
    int pending = 0, busy = 0;
    for (int src = 0; src < 16; src++) {
        ControlClient from(b.port, 1 << 20, ("127.0.0." + std::to_string(src + 2)).c_str());
        for (int k = 0; k < 10; k++) {
            char member[17];
            std::snprintf(member, sizeof member, "%08x%08x", 0xf0000000u + unsigned(src), unsigned(k));
            const std::string r = enroll(from, member, fresh_pubkey());
            if (r.find("cluster_enroll_pending") != std::string::npos) pending++;
            else if (r.find("\"code\":\"cluster_busy\"") != std::string::npos) busy++;
            else ADD_FAILURE() << r;
        }
    }
    EXPECT_EQ(pending, 32);  // two from each address
    EXPECT_EQ(busy, 128);
    std::string bs;
    ASSERT_TRUE(b.wait_status({"\"pending_dropped\":24"}, kWait, &bs)) << bs;

    // The real join (from 127.0.0.1) takes a place and waits; the administrator finds it by its
    // address and approves it.
    ASSERT_NE(a.join(b.port).find("cluster_join_started"), std::string::npos);
    std::string as;
    ASSERT_TRUE(a.wait_status({"\"status\":\"waiting_approval\""}, kWait, &as)) << as;
    ASSERT_TRUE(b.wait_status({"\"host\":\"127.0.0.1\""}, kWait, &bs)) << bs;
    EXPECT_NE(bs.find("\"pending_dropped\":25"), std::string::npos) << bs;
    const size_t at = bs.rfind("\"request_id\":", bs.find("\"host\":\"127.0.0.1\""));
    ASSERT_NE(at, std::string::npos) << bs;
    const int64_t rid = std::strtoll(bs.c_str() + at + 13, nullptr, 10);
    EXPECT_NE(b.cmd("\"command\":\"cluster_approve\",\"request_id\":" + std::to_string(rid)).find("cluster_approved"),
              std::string::npos);
    EXPECT_TRUE(a.wait_status({"\"status\":\"joined\"", "\"in_cluster\":true"}, kWait, &as)) << as;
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
