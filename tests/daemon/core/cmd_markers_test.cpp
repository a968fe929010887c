// The marker commands in a real zevrad over UDP: one set of markers per operator account (and one
// station-wide set for sessions without one), a change published to the account's other sessions
// only, the limit of keys per account, scopes, and the refusals with their codes.
#include <gtest/gtest.h>

#include <string>

#include "tests/daemon/core/command_station.h"

namespace {

class CmdMarkers : public CommandStation {
protected:
    // Two operator accounts, alpha and bravo (an administrator account comes first).
    void accounts() {
        ASSERT_TRUE(
            has(cmd("\"command\":\"account_set\",\"name\":\"chief\",\"password\":\"chief-pw-1\",\"role\":"
                    "\"administrator\""),
                "\"type\":\"account_updated\""));
        auto chief = session("chief-pw-1", "chief");
        for (const char *name : {"alpha", "bravo"})
            ASSERT_TRUE(has(chief->cmd(std::string("\"command\":\"account_set\",\"name\":\"") + name +
                                       "\",\"password\":\"" + name + "-pw-1\",\"role\":\"operator\""),
                            "\"type\":\"account_updated\""));
    }
    std::string set(StationOperator &who, const std::string &key, int64_t value) {
        return who.cmd("\"command\":\"set_marker\",\"key\":\"" + key +
                       "\",\"value\":" + std::to_string(value));
    }
};

}  // namespace

TEST_F(CmdMarkers, EachAccountKeepsItsOwnMarkersAndHearsItsOwnChanges) {
    start();
    accounts();
    auto a1 = session("alpha-pw-1", "alpha");
    auto a2 = session("alpha-pw-1", "alpha");
    auto b1 = session("bravo-pw-1", "bravo");
    for (auto *s : {a1.get(), a2.get(), b1.get()}) s->subscribe("markers");

    EXPECT_EQ(set(*a1, "chat:air:0CQCQCQ", 41),
              "{\"type\":\"marker\",\"key\":\"chat:air:0CQCQCQ\",\"value\":41,\"changed\":true}");
    EXPECT_EQ(set(*a1, "chat:air:0CQCQCQ", 41),
              "{\"type\":\"marker\",\"key\":\"chat:air:0CQCQCQ\",\"value\":41,\"changed\":false}");
    // The other session of alpha hears the change once; bravo hears nothing and keeps its own set.
    const std::string event =
        "{\"stream\":\"markers\",\"type\":\"marker\",\"key\":\"chat:air:0CQCQCQ\",\"value\":41}";
    EXPECT_TRUE(a2->wait_event({event}, test_wait_ms(30000))) << a2->all_seen();
    EXPECT_TRUE(has(set(*b1, "chat:air:0CQCQCQ", 7), "\"changed\":true"));
    EXPECT_TRUE(b1->wait_event({"\"stream\":\"markers\"", "\"value\":7"}, test_wait_ms(30000))) << b1->all_seen();
    EXPECT_EQ(b1->count({"\"value\":41"}), 0u) << b1->all_seen();
    // A lower value is stored: a marker may go back to unread. Its event reaches a2 after anything
    // published before it, so bravo's change would be there by now.
    EXPECT_TRUE(has(set(*a1, "chat:air:0CQCQCQ", 3), "\"changed\":true"));
    EXPECT_TRUE(a2->wait_event({"\"stream\":\"markers\"", "\"value\":3"}, test_wait_ms(30000))) << a2->all_seen();
    EXPECT_EQ(a2->count({"\"stream\":\"markers\""}), 2u) << a2->all_seen();
    set(*a1, "chat:dm:N0BBB", 9);
    set(*a1, "mail:inbox", 12);
    EXPECT_EQ(a2->cmd("\"command\":\"get_markers\",\"scope\":\"chat:\""),
              "{\"type\":\"markers\",\"scope\":\"chat:\",\"count\":2,\"markers\":{\"chat:air:0CQCQCQ\":3,"
              "\"chat:dm:N0BBB\":9}}");
    EXPECT_EQ(b1->cmd("\"command\":\"get_markers\""),
              "{\"type\":\"markers\",\"scope\":\"\",\"count\":1,\"markers\":{\"chat:air:0CQCQCQ\":7}}");
    // A session without an account (the guest lane) keeps the station-wide set.
    auto guest = session();
    EXPECT_EQ(guest->cmd("\"command\":\"get_markers\""),
              "{\"type\":\"markers\",\"scope\":\"\",\"count\":0,\"markers\":{}}");

    EXPECT_EQ(a1->cmd("\"command\":\"clear_markers\",\"scope\":\"nothing:\""),
              "{\"type\":\"markers_cleared\",\"scope\":\"nothing:\",\"count\":0}");
    EXPECT_EQ(a1->cmd("\"command\":\"clear_markers\",\"scope\":\"chat:\""),
              "{\"type\":\"markers_cleared\",\"scope\":\"chat:\",\"count\":2}");
    EXPECT_TRUE(a2->wait_event(
        {"{\"stream\":\"markers\",\"type\":\"markers_cleared\",\"scope\":\"chat:\",\"count\":2}"}, test_wait_ms(30000)))
        << a2->all_seen();
    EXPECT_EQ(a2->count({"markers_cleared"}), 1u) << a2->all_seen();
    EXPECT_TRUE(has(a1->cmd("\"command\":\"get_markers\""), "\"count\":1,\"markers\":{\"mail:inbox\":12}"));
    // bravo heard its own changes only: the fence is one more of them.
    set(*b1, "fence", 1);
    EXPECT_TRUE(b1->wait_event({"\"key\":\"fence\""}, test_wait_ms(30000))) << b1->all_seen();
    EXPECT_EQ(b1->count({"\"stream\":\"markers\""}), 2u) << b1->all_seen();
}

TEST_F(CmdMarkers, TheKeyAfterTheLastIsRefusedAndBadKeysHaveTheirCode) {
    start();
    for (int i = 0; i < 1024; i++)
        ASSERT_TRUE(has(set(op, "k" + std::to_string(i), i), "\"changed\":true")) << i;
    EXPECT_EQ(set(op, "k1024", 1),
              "{\"type\":\"error\",\"error\":\"This account already keeps 1024 markers, the most there can "
              "be. Reuse "
              "a key it already has.\",\"code\":\"markers_full\"}");
    EXPECT_TRUE(has(set(op, "k5", 500), "\"changed\":true"));  // a key it has still takes a new value
    const std::string key97(97, 'x');
    const char *bad_key = "\"code\":\"bad_marker_key\"";
    run_cases(
        op,
        {
            {"\"command\":\"set_marker\",\"key\":\"" + key97 + "\",\"value\":1",
             {"set_marker: 'key' must be 1 to 96 printable characters, without a quote or a backslash",
              bad_key}},
            {"\"command\":\"set_marker\",\"key\":\"a\\\"b\",\"value\":1", {bad_key}},
            {"\"command\":\"set_marker\",\"key\":\"\",\"value\":1", {bad_key}},
            {"\"command\":\"set_marker\",\"key\":\"ok\",\"value\":\"many\"", {"\"code\":\"wrong_type\""}},
            {"\"command\":\"set_marker\",\"key\":\"ok\"", {"\"code\":\"missing_required\""}},
            {"\"command\":\"get_markers\",\"scope\":\"" + key97 + "\"",
             {"get_markers: 'scope' must be up to 96 printable characters, without a quote or a backslash",
              bad_key}},
            {"\"command\":\"clear_markers\",\"scope\":\"\"",
             {"clear_markers: 'scope' must be 1 to 96 printable characters, without a quote or a "
              "backslash",
              bad_key}},
            {"\"command\":\"get_markers\",\"scope\":\"k102\"",
             {"\"count\":5,\"markers\":{\"k102\":102,\"k1020\":1020,"}},
        });
    EXPECT_TRUE(has(without_session("\"command\":\"get_markers\""), "\"code\":\"unauthorized\""));
}

TEST_F(CmdMarkers, EveryCommandKeepsItsRole) {
    start();
    check_roles({
        {"\"command\":\"set_marker\",\"key\":\"k\",\"value\":1", 1},
        {"\"command\":\"get_markers\"", 1},
        {"\"command\":\"clear_markers\",\"scope\":\"k\"", 1},
    });
}
