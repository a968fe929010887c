// Real daemons of one station forming a cluster over UDP on 127.0.0.1: a join approved with the
// same fingerprint on both screens, members seeing each other live, a third joining through the
// second and learning the first, chat lines riding the pings, a password changed on one member
// reaching the others, liveness notices when a member stops and comes back, and a restarted member
// still in its cluster with its key material sealed at rest, and a link one member hears published
// by the others with that member.
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/cluster/cluster_join.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace cluster_join_test {

namespace {

const int kWait = test_wait_ms(30000);

TEST(ClusterJoin, TwoMembersThenAThirdThroughTheSecond) {
    ClusterMember a, b, c;
    ASSERT_TRUE(a.start()) << a.z.output();
    ASSERT_TRUE(b.start()) << b.z.output();
    b.op.subscribe("seats");
    b.op.subscribe("notifications");

    join_and_approve(a, b, "member-A");
    std::string bs;
    ASSERT_TRUE(b.wait_status({"\"in_cluster\":true"}, kWait, &bs)) << bs;
    const std::string ida = a.member_id(), idb = b.member_id();
    ASSERT_EQ(ida.size(), 16u);
    ASSERT_EQ(idb.size(), 16u);
    EXPECT_TRUE(wait_live(a, idb, kWait)) << a.status();
    EXPECT_TRUE(wait_live(b, ida, kWait)) << b.status();

    // The events of both sides, in order.
    ASSERT_TRUE(a.wait_log({"cluster_joined", "mailkey_leased=false"}, kWait)) << a.z.output();
    EXPECT_LT(a.log_at("cluster_join_begin"), a.log_at("cluster_join_pending"));
    EXPECT_LT(a.log_at("cluster_join_pending"), a.log_at("cluster_joined"));
    EXPECT_LT(b.log_at("cluster_enroll_request"), b.log_at("cluster_founded"));
    EXPECT_LT(b.log_at("cluster_founded"), b.log_at("cluster_enroll_approved"));
    EXPECT_EQ(b.log_count({"cluster_founded"}), 1u);

    // A station chat line written on A reaches B's seats stream once, by the pings.
    const std::string sent = a.cmd("\"command\":\"send_station_chat\",\"text\":\"line from A\"");
    ASSERT_NE(sent.find("station_chat_sent"), std::string::npos) << sent;
    ASSERT_TRUE(b.op.wait_event({"station_chat_line", "line from A"}, kWait)) << b.op.all_seen();
    // Every later ping carries the line again: once a second line has come, the first is still single.
    a.cmd("\"command\":\"send_station_chat\",\"text\":\"second from A\"");
    ASSERT_TRUE(b.op.wait_event({"station_chat_line", "second from A"}, kWait)) << b.op.all_seen();
    EXPECT_EQ(b.op.count({"station_chat_line", "line from A"}), 1u) << b.op.all_seen();

    // A new operator password set on A reaches B, where it signs in.
    const std::string pw = a.cmd("\"command\":\"set_password\",\"role\":\"operator\",\"password\":\"new-pass-9\"");
    ASSERT_NE(pw.find("password_updated"), std::string::npos) << pw;
    ASSERT_TRUE(b.wait_log({"cluster_setting_applied", "key=password"}, kWait)) << b.z.output();
    StationOperator fresh;
    EXPECT_TRUE(fresh.sign_in(b.port, "new-pass-9")) << fresh.sign_in_reply;

    // C joins through B, learns A by gossip and the journal, and gets the password set before it.
    ASSERT_TRUE(c.start()) << c.z.output();
    join_and_approve(c, b, "member-C");
    EXPECT_TRUE(wait_live(c, ida, kWait)) << c.status();
    EXPECT_TRUE(wait_live(a, c.member_id(), kWait)) << a.status();
    ASSERT_TRUE(c.wait_log({"cluster_setting_applied", "key=password"}, kWait)) << c.z.output();

    // Key material is sealed at rest.
    for (ClusterMember *m : {&a, &b, &c}) {
        EXPECT_EQ(setting_of(m->db(), "cluster.privkey").rfind("sealed:", 0), 0u);
        EXPECT_EQ(setting_of(m->db(), "cluster.secret").rfind("sealed:", 0), 0u);
    }

    // A stops: B raises the loss once; A back: B raises the return, and A is still in the cluster
    // under the same id.
    const size_t before = b.op.seen.size();
    const int code = a.z.stop();
    EXPECT_EQ(code, 0) << a.z.output();
    ASSERT_TRUE(b.op.wait_event_after(before, {"cluster_member_lost", "'member-A' cannot be reached"}, kWait))
        << b.op.all_seen();
    ASSERT_TRUE(a.start()) << a.z.output();
    ASSERT_TRUE(b.op.wait_event_after(before, {"cluster_member_back", "'member-A' can be reached again"}, kWait))
        << b.op.all_seen();
    EXPECT_EQ(b.op.count({"cluster_member_lost"}, before), 1u) << b.op.all_seen();
    EXPECT_EQ(b.op.count({"\"severity\":\"warning\"", "\"disposition\":\"advisory\"", "cluster_member_lost"}, before), 1u)
        << b.op.all_seen();
    std::string as;
    EXPECT_TRUE(a.wait_status({"\"in_cluster\":true", "\"member_id\":\"" + ida + "\""}, kWait, &as)) << as;
    // The first cycle after a start raises nothing on A.
    EXPECT_EQ(a.log_count({"cluster_member_"}), 0u) << a.z.output();
}

// The approver's mail key is lent to joiners without one; a joiner with its own keeps it; leaving
// purges a leased key, the member rows and the journal but keeps the identity; a member that
// reaches nobody past its lease horizon purges the leased key.
TEST(ClusterJoin, MailKeyLease) {
    ClusterMember b, c, d, a;
    auto seed_key = [](ClusterMember &m, const char *key) {
        station_manager *sm = station_manager_create(m.db().c_str(), 0);
        ASSERT_NE(sm, nullptr);
        station_manager_setting_set(sm, "mailserver.mailkey", key);
        station_manager_setting_set(sm, "mailserver.key_id", "7");
        station_manager_destroy(sm);
    };
    seed_key(b, "KEY-OF-B");
    seed_key(d, "KEY-OF-D");
    a.env.push_back("ZEVRA_CLUSTER_LEASE_MS=1");
    for (ClusterMember *m : {&b, &c, &d, &a}) ASSERT_TRUE(m->start()) << m->z.output();

    join_and_approve(c, b, "member-C");
    ASSERT_TRUE(c.wait_log({"cluster_joined", "mailkey_leased=true"}, kWait)) << c.z.output();
    EXPECT_EQ(setting_of(c.db(), "mailserver.mailkey"), "KEY-OF-B");
    EXPECT_EQ(setting_of(c.db(), "mailserver.key_id"), "7");
    EXPECT_EQ(setting_of(c.db(), "cluster.mailkey_leased"), "1");
    EXPECT_NE(c.status().find("\"mailkey_leased\":true"), std::string::npos);

    join_and_approve(d, b, "member-D");
    ASSERT_TRUE(d.wait_log({"cluster_joined", "mailkey_leased=false"}, kWait)) << d.z.output();
    EXPECT_EQ(setting_of(d.db(), "mailserver.mailkey"), "KEY-OF-D");

    // C leaves: the leased key goes, and the member rows and journal with it; the identity stays.
    const std::string idc = c.member_id();
    ASSERT_GT(count_rows(c.db(), "cluster_journal"), 0);
    const std::string left = c.cmd("\"command\":\"cluster_leave\"");
    EXPECT_NE(left.find("\"type\":\"cluster_left\""), std::string::npos) << left;
    EXPECT_NE(left.find("left the cluster (a leased mailkey was purged)"), std::string::npos) << left;
    EXPECT_TRUE(c.wait_log({"cluster_mailkey_purged", "cluster_leave"}, kWait)) << c.z.output();
    EXPECT_EQ(setting_of(c.db(), "mailserver.mailkey"), "");
    EXPECT_EQ(setting_of(c.db(), "cluster.mailkey_leased"), "0");
    EXPECT_EQ(count_rows(c.db(), "cluster_members"), 0);
    EXPECT_EQ(count_rows(c.db(), "cluster_journal"), 0);
    std::string cs;
    EXPECT_TRUE(c.wait_status({"\"in_cluster\":false", "\"member_id\":\"" + idc + "\""}, kWait, &cs)) << cs;

    // A leases with a horizon of 1 ms: with the others stopped, its key is purged.
    join_and_approve(a, b, "member-A");
    ASSERT_TRUE(a.wait_log({"cluster_joined", "mailkey_leased=true"}, kWait)) << a.z.output();
    b.stop();
    d.stop();
    ASSERT_TRUE(a.wait_log({"cluster_mailkey_purged", "cluster unreachable past lease horizon"}, kWait))
        << a.z.output();
    EXPECT_EQ(setting_of(a.db(), "mailserver.mailkey"), "");
    EXPECT_EQ(setting_of(a.db(), "mailserver.key_id"), "");
    EXPECT_EQ(setting_of(a.db(), "cluster.mailkey_leased"), "0");
    // D kept its own key throughout.
    EXPECT_EQ(setting_of(d.db(), "mailserver.mailkey"), "KEY-OF-D");
}


TEST(ClusterJoin, ALinkOneMemberHearsIsPublishedByTheOthersWithItsMember) {
    ClusterMember a, b;
    ASSERT_TRUE(a.start()) << a.z.output();
    ASSERT_TRUE(b.start()) << b.z.output();
    b.op.subscribe("links");
    join_and_approve(a, b, "member-A");
    const std::string ida = a.member_id();
    ASSERT_TRUE(wait_live(b, ida, kWait)) << b.status();
    ASSERT_TRUE(journal_entry_into(a.db(), ida, "link",
                                   "{\"rep\":\"N0REP\",\"sub\":\"N0SUB\",\"strong\":true,\"snr\":-7,\"age\":12}"));
    ASSERT_TRUE(b.op.wait_event({"\"stream\":\"links\"", "\"reporter\":\"N0REP\"", "\"subject\":\"N0SUB\"",
                                 "\"snr_db\":-7", "\"via_member\":\"" + ida + "\""},
                                kWait))
        << b.op.all_seen();
}

}  // namespace

}  // namespace cluster_join_test
