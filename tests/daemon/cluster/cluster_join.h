// Forming a cluster of real members in a test: a join approved with the fingerprints of both
// screens checked, and waiting until a member sees another live. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include "tests/daemon/cluster/cluster_member.h"

// Joins j through approver a and approves it there; the fingerprints both screens show must agree.
inline void join_and_approve(ClusterMember &j, ClusterMember &a, const std::string &label) {
    const int kWait = test_wait_ms(30000);
    const std::string started = j.join(a.port, label);
    ASSERT_NE(started.find("\"type\":\"cluster_join_started\""), std::string::npos) << started;
    ASSERT_NE(started.find("enrollment request underway"), std::string::npos) << started;
    std::string js, as;
    ASSERT_TRUE(j.wait_status({"\"status\":\"waiting_approval\""}, kWait, &js)) << js;
    ASSERT_TRUE(a.wait_status({"\"pending\":[{"}, kWait, &as)) << as;
    const std::string fp = cluster_joining_fingerprint(js);
    EXPECT_EQ(fp.size(), 24u) << js;
    EXPECT_EQ(fp, cluster_pending_fingerprint(as)) << js << "\n" << as;
    const int64_t rid = cluster_pending_id(as);
    ASSERT_GT(rid, 0) << as;
    const std::string ok = a.cmd("\"command\":\"cluster_approve\",\"request_id\":" + std::to_string(rid));
    ASSERT_NE(ok.find("\"type\":\"cluster_approved\""), std::string::npos) << ok;
    ASSERT_TRUE(j.wait_status({"\"status\":\"joined\"", "\"in_cluster\":true"}, kWait, &js)) << js << j.z.output();
}

// The status shows the member with that id live (not itself).
inline bool sees_live(ClusterMember &m, const std::string &id) {
    const std::string s = m.status();
    const size_t at = s.find("\"member_id\":\"" + id + "\"", s.find("\"members\":"));
    if (at == std::string::npos) return false;
    const size_t end = s.find('}', at);
    return s.substr(at, end - at).find("\"live\":true") != std::string::npos;
}

inline bool wait_live(ClusterMember &m, const std::string &id, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!sees_live(m, id)) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}
