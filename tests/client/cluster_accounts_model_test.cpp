// The cluster and accounts models against the scripted daemon: a cluster state keeps 16 members
// and 8 join requests, whether it comes as an answer or as a stream event; member statuses asked
// through the real command stay across cluster states and the least recently stored gives way to
// a 17th; refusals read "<code>: <message>"; a member without a label shows 8 characters of its
// id; the accounts list refused for the role shows the message and sets the flag.
#include <gtest/gtest.h>

#include "client/core/act_connect.h"
#include "client/models/accounts_model.h"
#include "client/models/cluster_model.h"
#include "common/control_datagram.h"
#include "tests/client/actions/action_fixture.h"

namespace {

// Runs the model tests over the scripted daemon of ActionTest: an action queues a command, the
// test answers it with JSON, and the test then reads what the models keep under cs.
class ClusterAccounts : public ActionTest {
protected:
    // The routes are emptied before the models register, so rows left by an earlier test can't
    // answer here. A failed assertion in SetUp makes gtest skip the test's body.
    void SetUp() override {
        ActionTest::SetUp();
        cr_reset();
        ASSERT_TRUE(client_models_register());
    }
    // The action runs while the caller's arguments are evaluated, so its command is already on its
    // way when this takes it by name. The tests read the models right after, so the reply must
    // have been taken in by the time this returns.
    void answer(int rc, const char *command, const std::string &text) {
        ASSERT_EQ(rc, 0);
        const std::string cmd = next_named(command);
        ASSERT_EQ(fake_command_name(cmd), command);
        reply(cmd, text);
    }
    void member_status(const std::string &id, const std::string &text) {
        ASSERT_EQ(act_cluster_member_status(cs, id.c_str()), 0);
        const std::string cmd = next_named("get_status");
        // The closing quote is part of the search, so a command for "m16" can't pass as one for
        // "m1". The ids used here are shorter than 16 characters, so the cut leaves them whole.
        ASSERT_NE(cmd.find("\"member\":\"" + id.substr(0, 16) + "\""), std::string::npos) << cmd;
        reply(cmd, text);
    }
};

// One body serves as the answer and as the stream event; the type is what differs between them.
std::string cluster_state(int members, int pending, const char *type = "cluster_status") {
    std::string s = std::string("{\"type\":\"") + type +
                    "\",\"label\":\"Home\",\"member_id\":\"aaaa0000bbbb1111\",\"in_cluster\":true,"
                    "\"joining\":{\"active\":true,\"port\":8490,\"target\":\"10.0.0.2\",\"status\":\"waiting\"},"
                    "\"lease\":{\"mailkey_leased\":true,\"expires_ms\":99},\"pending\":[";
    // Request ids count from 1 and callsigns from 0, so the eighth request is id 8 with N0P7.
    for (int i = 0; i < pending; i++)
        s += std::string(i ? "," : "") + "{\"request_id\":" + std::to_string(i + 1) + ",\"callsign\":\"N0P" +
             std::to_string(i) + "\"}";
    // Three times the requests listed: for 10 requests it says 30, while a client counting its own
    // cut would get 10 - 8 = 2. The test can so tell the station's figure from a local count.
    s += "],\"pending_dropped\":" + std::to_string(pending * 3) + ",\"members\":[";
    for (int i = 0; i < members; i++)
        s += std::string(i ? "," : "") + "{\"member_id\":\"m" + std::to_string(i) + "\",\"label\":\"L" +
             std::to_string(i) + "\",\"port\":8488,\"live\":true}";
    return s + "]}";
}

TEST_F(ClusterAccounts, AClusterStateKeepsSixteenMembersAndEightRequests) {
    // Both lists are longer than the model keeps: 20 members against 16, 10 requests against 8.
    answer(act_cluster_status(cs), "cluster_status", cluster_state(20, 10));
    // This pointer is read again after the stream event, so the model has to refill the same
    // object and not put a new one in its place.
    const cs_cluster *c = cs->cluster;
    EXPECT_TRUE(c->valid && c->in_cluster && c->joining && c->mailkey_leased);
    EXPECT_EQ(c->members.size(), 16u);
    EXPECT_EQ(c->pending.size(), 8u);
    // The first entries are the ones kept, in the order sent: the last slot holds m15, not m19.
    EXPECT_STREQ(c->members[15].member_id, "m15");
    EXPECT_EQ(c->pending[7].request_id, 8);
    EXPECT_EQ(c->pending_dropped, 30);  // how many requests gave way unseen
    EXPECT_EQ(c->join_port, 8490);
    EXPECT_STREQ(c->join_status, "waiting");
    EXPECT_EQ(c->lease_expires_ms, 99);

    // The stream's cluster state replaces the view whole.
    client_state_install_event_handlers(cs);
    // The event waits until the link has no work left from installing the handlers.
    tick_until([&] { return !zevra_client_work_pending(cs->link); });
    std::string ev = cluster_state(2, 0, "cluster_state");
    // Position 1 is just after the opening brace, so the event begins
    // {"stream":"cluster","type":"cluster_state".
    ev.insert(1, "\"stream\":\"cluster\",");
    fake.send(CTRL_TYPE_EVENT, ev);
    EXPECT_TRUE(tick_until([&] { return c->members.size() == 2; }));
    // An empty list in the event empties the model's list; the eight earlier requests don't
    // linger.
    EXPECT_TRUE(c->pending.empty());
    EXPECT_EQ(c->pending_dropped, 0);
}

TEST_F(ClusterAccounts, MemberStatusesStayAndTheLeastRecentGivesWay) {
    // Sixteen ids fill the store exactly, with m0 the oldest and m15 the newest.
    for (int i = 0; i < 16; i++)
        member_status("m" + std::to_string(i),
                      "{\"type\":\"status\",\"callsign\":\"N0M" + std::to_string(i) + "\",\"heard_total\":" +
                          std::to_string(i) + "}");
    const cs_cluster *c = cs->cluster;
    ASSERT_EQ(c->statuses.size(), 16u);
    // m0 is asked again, so m1 is now the least recently stored.
    member_status("m0", "{\"type\":\"status\",\"frames_rx\":5}");
    // This state lists m0 to m2 alone, yet the statuses of m3 to m15 must survive it: they don't
    // depend on the member list.
    answer(act_cluster_status(cs), "cluster_status", cluster_state(3, 0));
    ASSERT_EQ(c->statuses.size(), 16u);
    member_status("m16", "{\"type\":\"status\",\"callsign\":\"N0NEW\"}");
    ASSERT_EQ(c->statuses.size(), 16u);
    bool m0 = false, m1 = false, m16 = false;
    // Entries are looked up by id, since their order in the store is not part of what is tested.
    for (const cs_member_status &s : c->statuses) {
        // Two answers are merged here: frames_rx 5 is from the second, and callsign N0M0 from the
        // first, as the second names no callsign.
        m0 = m0 || (std::string(s.member_id) == "m0" && s.frames_rx == 5 && std::string(s.callsign) == "N0M0");
        m1 = m1 || std::string(s.member_id) == "m1";
        m16 = m16 || (std::string(s.member_id) == "m16" && s.ok);
    }
    EXPECT_TRUE(m0);  // absent texts keep the old ones
    EXPECT_FALSE(m1);
    EXPECT_TRUE(m16);

    struct Case {
        const char *answer, *error;
    } cases[] = {
        {"{\"type\":\"error\",\"code\":\"member_unreachable\",\"error\":\"no route\"}", "member_unreachable: no route"},
        {"{\"type\":\"error\",\"code\":\"member_unreachable\"}", "member_unreachable: (no error message)"},
        {"{\"type\":\"error\",\"error\":\"gone\"}", "gone"},
    };
    // m2 still has its entry from the first loop, because m1 was the one to give way. A refusal is
    // written into that entry, turning ok off.
    for (const Case &k : cases) {
        member_status("m2", k.answer);
        for (const cs_member_status &s : c->statuses)
            if (std::string(s.member_id) == "m2") {
                EXPECT_FALSE(s.ok);
                EXPECT_EQ(std::string(s.error), k.error);
            }
    }
}

TEST_F(ClusterAccounts, AMemberWithoutALabelShowsEightCharactersOfItsId) {
    answer(act_cluster_status(cs), "cluster_status",
           "{\"type\":\"cluster_status\",\"members\":[{\"member_id\":\"abc\",\"label\":\"Annex\"},"
           "{\"member_id\":\"0123456789abcdef\",\"label\":\"\"}]}");
    EXPECT_EQ(cluster_member_label(cs->cluster, "abc"), "Annex");
    // The member is known but its label is empty, so the start of the id stands in; an empty id
    // gives an empty text.
    EXPECT_EQ(cluster_member_label(cs->cluster, "0123456789abcdef"), "01234567");
    EXPECT_EQ(cluster_member_label(cs->cluster, "0123456789abcdefghij"), "01234567");
    EXPECT_EQ(cluster_member_label(cs->cluster, ""), "");
}

TEST_F(ClusterAccounts, AccountsAndSessionsTakeAnswersAndRefusals) {
    answer(act_account_list(cs), "account_list",
           "{\"type\":\"accounts\",\"posture\":\"org\",\"accounts\":[{\"name\":\"ann\",\"role\":\"administrator\"},"
           "{\"name\":\"bob\",\"role\":\"operator\",\"enabled\":false}]}");
    const cs_accounts *a = cs->accounts;
    EXPECT_TRUE(a->loaded);
    // The answer says nothing of guest access, so a missing field reads as true.
    EXPECT_TRUE(a->guest_access);
    EXPECT_STREQ(a->posture, "org");
    // The result is an index into the accounts, or -1 for none. Case counts, so "Bob" is not
    // "bob".
    EXPECT_EQ(accounts_find(a, "bob"), 1);
    EXPECT_EQ(accounts_find(a, "Bob"), -1);
    EXPECT_FALSE(a->accounts[1].enabled);
    // Two long role names are shortened, "operator" passes unchanged, and an empty role becomes
    // "?".
    EXPECT_STREQ(accounts_role_short(a->accounts[0].role), "admin");
    EXPECT_STREQ(accounts_role_short("technician"), "tech");
    EXPECT_STREQ(accounts_role_short("operator"), "operator");
    EXPECT_STREQ(accounts_role_short(""), "?");

    struct Case {
        const char *answer, *refusal;
        bool role;
    } cases[] = {
        {"{\"type\":\"error\",\"code\":\"insufficient_role\",\"error\":\"Administrators only.\"}", "Administrators only.",
         true},
        {"{\"type\":\"error\",\"code\":\"busy\",\"error\":\"Try later.\"}", "busy: Try later.", false},
        {"{\"type\":\"error\",\"code\":\"busy\"}", "busy: (no error message)", false},
    };
    // The first refusal must also clear the two accounts loaded above. The second must turn the
    // role flag off again, so the flag follows the latest answer.
    for (const Case &k : cases) {
        answer(act_account_list(cs), "account_list", k.answer);
        EXPECT_EQ(a->refusal, k.refusal);
        EXPECT_EQ(a->insufficient_role, k.role) << k.answer;
        EXPECT_FALSE(a->loaded);
        EXPECT_TRUE(a->accounts.empty());
    }

    std::string sessions = "{\"type\":\"sessions\",\"sessions\":[";
    // Forty sessions are sent and 32 kept; ids count from 1, so slot 31 holds client 32.
    for (int i = 0; i < 40; i++)
        sessions += std::string(i ? "," : "") + "{\"client_id\":" + std::to_string(i + 1) + ",\"guest\":true}";
    answer(act_list_sessions(cs), "list_sessions", sessions + "]}");
    EXPECT_TRUE(a->sessions_loaded);
    EXPECT_EQ(a->sessions.size(), 32u);
    EXPECT_EQ(a->sessions[31].client_id, 32);
    // The sessions keep a refusal text of their own, apart from the accounts' one, and the code is
    // likewise left out when the role is the reason.
    answer(act_list_sessions(cs), "list_sessions", "{\"type\":\"error\",\"code\":\"insufficient_role\",\"error\":\"No.\"}");
    EXPECT_FALSE(a->sessions_loaded);
    EXPECT_EQ(a->sessions_refusal, "No.");
}

}  // namespace
