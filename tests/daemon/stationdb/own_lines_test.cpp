/*
 * Checks that the message row of a line we sent follows the outbox item that carries it. send()
 * creates the item and its line, then a test changes the item through outbox calls and reads the
 * effect from the notify callback, which SetUp points at the changes vector, or from the messages
 * table. Creating a line also fires the callback, so tests that count later changes clear the
 * vector first. The remaining tests cover the relay wait of a deferred line, the checks before a
 * line is stopped, and where the line's text is stored.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/arena.h"
#include "common/platform.h"
#include "daemon/stationdb/messages.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/own_lines.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/daemon/stationdb/stationdb_fixture.h"
#include "tests/daemon/stationdb/stationdb_test_util.h"

namespace {

// Two bytes with no terminating zero, so its length must always come from sizeof and readers must
// use body_len.
const uint8_t kLine[] = {'h', 'i'};

// Holds receiver and author as std::string copies, so a test can read them after the callback has
// returned without relying on the change's pointers. A null pointer becomes an empty string.
struct seen_change {
    bool is_new;
    int32_t state, tries, end, wait_kind;
    int64_t wait_deadline_ms;
    std::string receiver, author;
};

class OwnLinesTest : public StationDbTest {
protected:
    void SetUp() override {
        // The base SetUp runs first because the callback is registered on sm.
        StationDbTest::SetUp();
        station_manager_set_own_line_notify(
            sm,
            [](void *u, const own_line_change *c) {
                // The lambda captures nothing and reaches the vector through u, the &changes
                // passed at registration.
                static_cast<std::vector<seen_change> *>(u)->push_back(
                    {c->is_new, c->own_state, c->own_tries, c->own_end, c->wait_kind, c->wait_deadline_ms,
                     c->receiver ? c->receiver : "", c->author ? c->author : ""});
            },
            &changes);
    }
    // An outbox chat line and its own line; returns the outbox id, the line id in *line.
    int64_t send(const char *to, int32_t state, int64_t *line, const char *author = nullptr) {
        // The item is added first because the line is recorded with its id; that link is what lets
        // later outbox calls find the line.
        int64_t id =
            station_manager_outbox_add(sm, nullptr, to, 0, kLine, sizeof kLine, state, OUTBOX_KIND_TEXT);
        // EXPECT rather than ASSERT, since googletest's fatal assertions need a function that
        // returns void.
        EXPECT_GT(id, 0);
        *line = station_manager_record_own_line(sm, "N0ME", to, kLine, sizeof kLine, OUTBOX_KIND_TEXT, id,
                                                author);
        EXPECT_GT(*line, 0);
        return id;
    }
    std::vector<seen_change> changes;
};

TEST_F(OwnLinesTest, LineFollowsItsItem) {
    int64_t line;
    int64_t id = send("K1ABC", OUTBOX_PENDING, &line, "alice");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].is_new);
    EXPECT_EQ(changes[0].state, 1);
    EXPECT_EQ(changes[0].tries, 0);
    EXPECT_EQ(changes[0].author, "alice");

    ASSERT_TRUE(station_manager_outbox_set_state(sm, id, OUTBOX_AIRING, nullptr));
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_FALSE(changes[1].is_new);
    EXPECT_EQ(changes[1].state, 2);
    EXPECT_EQ(changes[1].tries, 1);
    EXPECT_EQ(changes[1].end, 0);
    EXPECT_EQ(changes[1].receiver, "K1ABC");
    // Packs both columns into one number: state 2 and one try give 2*10+1 = 21, so the row agrees
    // with the callback.
    EXPECT_EQ(
        raw->scalar(("SELECT own_state*10+own_tries FROM messages WHERE id=" + std::to_string(line)).c_str()),
        21);

    // Airing again counts an attempt: a change. A repeated sent with no new attempt: one callback.
    ASSERT_TRUE(station_manager_outbox_set_state(sm, id, OUTBOX_SENT, nullptr));
    ASSERT_TRUE(station_manager_outbox_set_state(sm, id, OUTBOX_SENT, nullptr));
    // The three are the new line, the airing and the first sent; the second sent adds none.
    EXPECT_EQ(changes.size(), 3u);
}

TEST_F(OwnLinesTest, EndingsFromCancelRecoveryAndDelete) {
    // Each state appears with two error texts and two different ends, so the end depends on the
    // text as well as the state. Changing one of these strings where it is written would change
    // how the line ends.
    struct {
        int32_t state;
        const char *error;
        int32_t end;
    } cases[] = {
        {OUTBOX_FAILED, "operator-canceled", 1},
        {OUTBOX_FAILED, "no route", 0},
        {OUTBOX_DRAFT, "crashed-during-airing-recovered-to-draft", 2},
        {OUTBOX_DRAFT, "unaired-on-restart-recovered-to-draft", 0},
    };
    for (auto c : cases) {
        int64_t line;
        int64_t id = send("K1ABC", OUTBOX_AIRING, &line);
        changes.clear();
        ASSERT_TRUE(station_manager_outbox_set_state(sm, id, c.state, c.error));
        ASSERT_EQ(changes.size(), 1u) << c.error;
        EXPECT_EQ(changes[0].end, c.end) << c.error;
    }

    // The start-up recovery of an airing item ends its line with 2.
    int64_t line;
    send("K1ABC", OUTBOX_AIRING, &line);
    changes.clear();
    // Recovery takes no id, so the count of one relies on the loop having moved its own airing
    // items to failed or draft.
    station_manager_outbox_recover_airing_to_draft(sm);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].end, 2);

    // Deleting a pending item stops its line; a sent one only goes.
    int64_t pending = send("K1ABC", OUTBOX_PENDING, &line);
    changes.clear();
    ASSERT_TRUE(station_manager_outbox_delete(sm, pending));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].end, 1);
    EXPECT_EQ(raw->scalar(("SELECT own_gone FROM messages WHERE id=" + std::to_string(line)).c_str()), 1);
    int64_t sent = send("K1ABC", OUTBOX_SENT, &line);
    changes.clear();
    // The row is still marked own_gone, but a line already sent has no ending to report, so no
    // callback fires.
    ASSERT_TRUE(station_manager_outbox_delete(sm, sent));
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(raw->scalar(("SELECT own_gone FROM messages WHERE id=" + std::to_string(line)).c_str()), 1);
}

TEST_F(OwnLinesTest, DeferredLineReportsItsRelayWait) {
    int64_t line;
    int64_t id = send("K1ABC", OUTBOX_AIRING, &line);
    int64_t deadline_mono = (int64_t)platform_time_ms() + 60000;
    // The relay wait is entered before the item turns deferred, so that the change sent by
    // set_state can already carry its kind and deadline.
    ASSERT_GT(station_manager_relay_pending_seek_ex(sm, 5, "K1ABC", id, deadline_mono, 0, false, 0, 0, false),
              0);
    changes.clear();
    ASSERT_TRUE(station_manager_outbox_set_state(sm, id, OUTBOX_DEFERRED, "seeking a relay"));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].wait_kind, OWN_WAIT_CARRIER_ANY);
    // The wait is stored on the monotonic clock but reported in wall time, by adding the
    // difference between the clocks. With a monotonic time of 1000 and a wall time of 500000, the
    // deadline 61000 becomes 560000. The 50 ms margin covers the clocks being read at different
    // moments.
    int64_t expect_wall = deadline_mono + (platform_wall_ms() - (int64_t)platform_time_ms());
    EXPECT_NEAR((double)changes[0].wait_deadline_ms, (double)expect_wall, 50.0);

    own_line_wait w;
    ASSERT_TRUE(station_manager_own_line_wait(sm, id, &w));
    EXPECT_STREQ(w.error, "seeking a relay");
    EXPECT_NEAR((double)station_manager_own_line_kept_until(sm, id), (double)expect_wall, 50.0);
    ASSERT_GT(station_manager_relay_pending_defer(sm, 5, "W5REL", "K1ABC", id, deadline_mono + 1000, 0, false,
                                                  0, 0),
              0);
    // With a defer entry added for the same item, the lookup reports that one and its peer instead
    // of the search for any carrier.
    ASSERT_TRUE(station_manager_own_line_wait(sm, id, &w));
    EXPECT_EQ(w.wait_kind, OWN_WAIT_DEFERRED);
    EXPECT_STREQ(w.peer, "W5REL");
    EXPECT_FALSE(station_manager_own_line_wait(sm, 0, &w));
    EXPECT_FALSE(station_manager_own_line_wait(nullptr, id, &w));
    // A failed lookup must leave wait_kind at 0, so w does not keep the wait found before.
    EXPECT_EQ(w.wait_kind, 0);
}

TEST_F(OwnLinesTest, StopCheckRefusalsInOrder) {
    int64_t line_bcast, line_direct, line_other, line_sent, line_distress;
    int64_t bcast = send("0CQCQCQ", OUTBOX_PENDING, &line_bcast, "alice");
    send("K1ABC", OUTBOX_AIRING, &line_direct);
    send("", OUTBOX_DEFERRED, &line_other, "bob");
    send("0CQCQCQ", OUTBOX_SENT, &line_sent);
    send("0CQCQCQ", OUTBOX_PENDING, &line_distress);
    // send() cannot mark a line as an emergency, so the flag is set directly in the messages row.
    ASSERT_TRUE(
        raw->exec(("UPDATE messages SET is_emergency=1 WHERE id=" + std::to_string(line_distress)).c_str()));
    // A relay item and a cluster item, each with its line.
    int64_t line_relay, line_cluster, line_gone, line_changed;
    int64_t relay = send("0CQCQCQ", OUTBOX_PENDING, &line_relay);
    ASSERT_TRUE(station_manager_outbox_set_relay(sm, relay));
    int64_t cluster = send("0CQCQCQ", OUTBOX_PENDING, &line_cluster);
    ASSERT_TRUE(
        raw->exec(("UPDATE outbox SET origin_member='m2' WHERE id=" + std::to_string(cluster)).c_str()));
    int64_t gone = send("0CQCQCQ", OUTBOX_DRAFT, &line_gone);
    ASSERT_TRUE(station_manager_outbox_delete(sm, gone));
    int64_t changed = send("0CQCQCQ", OUTBOX_PENDING, &line_changed);
    const uint8_t other[] = {0};
    // The item still exists, but its body is no longer the line's text, so stopping it would stop
    // something else. The check answers as it does for a deleted item.
    ASSERT_TRUE(station_manager_outbox_edit(sm, changed, nullptr, other, sizeof other));

    // Rows run from an unknown line to the wrong operator. The line_bcast rows with an empty dest
    // get as far as the operator check, so an empty dest matches a line to 0CQCQCQ. A line with an
    // author is also refused when no account is given.
    struct {
        station_manager *m;
        int64_t line;
        const char *dest, *account, *refusal;
    } cases[] = {
        {nullptr, line_bcast, nullptr, "alice", "no such line of ours"},
        {sm, 0, nullptr, "alice", "no such line of ours"},
        {sm, 99999, nullptr, "alice", "no such line of ours"},
        {sm, line_distress, nullptr, nullptr, "only a chat line can be stopped this way"},
        {sm, line_gone, nullptr, nullptr, "it is no longer being sent"},
        {sm, line_changed, nullptr, nullptr, "it is no longer being sent"},
        {sm, line_relay, nullptr, nullptr, "only a chat line of this station can be stopped this way"},
        {sm, line_cluster, nullptr, nullptr, "only a chat line of this station can be stopped this way"},
        {sm, line_direct, "0CQCQCQ", nullptr, "that line is to another station"},
        {sm, line_sent, "", nullptr, "it is no longer being sent"},
        {sm, line_bcast, "", "bob", "another operator sent that line"},
        {sm, line_bcast, "", nullptr, "another operator sent that line"},
    };
    for (auto c : cases) {
        // Starts at -5 so that a refusal which never writes the output is caught; it must be set
        // to 0.
        int64_t out = -5;
        const char *r = station_manager_own_line_stop_check(c.m, c.line, c.dest, c.account, &out);
        ASSERT_NE(r, nullptr) << c.refusal;
        EXPECT_STREQ(r, c.refusal);
        EXPECT_EQ(out, 0);
    }
    int64_t out = 0;
    // A null result means the line may be stopped, and out is then the outbox id to act on.
    // Account and callsign compare without regard to case, and a line sent to "" matches 0CQCQCQ.
    // Pending, airing and deferred items all pass.
    EXPECT_EQ(station_manager_own_line_stop_check(sm, line_bcast, nullptr, "ALICE", &out), nullptr);
    EXPECT_EQ(out, bcast);
    EXPECT_EQ(station_manager_own_line_stop_check(sm, line_direct, "k1abc", nullptr, &out), nullptr);
    EXPECT_EQ(station_manager_own_line_stop_check(sm, line_other, "0CQCQCQ", "Bob", &out), nullptr);
}

// A line's text is stored once: the message row borrows its item's body, and takes its own copy
// before the item's body changes or the item is deleted; readers see the text all along.
TEST_F(OwnLinesTest, TextIsStoredOnceAndKeptWhenTheItemChangesOrGoes) {
    int64_t first_line, second_line;
    const int64_t first = send("K1ABC", OUTBOX_PENDING, &first_line);
    const int64_t second = send("K1ABC", OUTBOX_DRAFT, &second_line);
    // A NULL body means the row still borrows its item's text, so the reads below can get "hi"
    // only from the outbox.
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM messages WHERE mine=1 AND body IS NOT NULL"), 0);
    arena *a = arena_create(4096);
    message_record m{};
    ASSERT_EQ(station_manager_get_message_by_id(sm, first_line, a, &m), 1);
    ASSERT_EQ(m.body_len, int32_t(sizeof kLine));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(m.body), size_t(m.body_len)), "hi");

    const uint8_t edited[] = {'y', 'o', '!'};
    ASSERT_TRUE(station_manager_outbox_edit(sm, first, nullptr, edited, sizeof edited));
    ASSERT_TRUE(station_manager_outbox_delete(sm, second));
    // One copy was made by the edit and one by the deletion. Without them the first line would
    // read "yo!" and the second would have no text.
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM messages WHERE mine=1 AND body IS NOT NULL"), 2);
    for (int64_t line : {first_line, second_line}) {
        // Cleared on each pass so that the first line's body cannot stand in for the second's.
        m = message_record{};
        ASSERT_EQ(station_manager_get_message_by_id(sm, line, a, &m), 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(m.body), size_t(m.body_len)), "hi") << line;
    }
    arena_destroy(a);
}

}  // namespace
