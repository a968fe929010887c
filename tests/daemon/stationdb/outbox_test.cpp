/*
 * Tests the outbox: adding, listing, editing and deleting items, moving them between states,
 * bundles of items that follow a head item, recovery after a crash, and send ticks. Most tests add
 * rows through the manager, act on one, and then check the stored columns by raw SQL and the event
 * lines caught by a LogTap. The events matter as much as the rows, since a change that fails must
 * not be announced. The last test kills a writing process to check that reported commits are
 * really on disk.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/arena.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/frames/msg_time.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/own_lines.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/daemon/stationdb/stationdb_fixture.h"
#include "tests/daemon/stationdb/stationdb_test_util.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace outbox_test {

namespace {

const uint8_t kBody[] = {'h', 'e', 'l', 'l', 'o'};

class OutboxTest : public StationDbTest {
protected:
    // Rows can start in any state, and starting one as airing does not count as an attempt. Tests
    // that count attempts depend on that zero.
    int64_t add(int32_t state, const char *dst = "K1ABC", int32_t kind = OUTBOX_KIND_TEXT) {
        int64_t id = station_manager_outbox_add(sm, nullptr, dst, 0, kBody, sizeof kBody, state, kind);
        EXPECT_GT(id, 0);
        return id;
    }
    long long col(const char *column, int64_t id) {
        return raw->scalar(
            ("SELECT " + std::string(column) + " FROM outbox WHERE id=" + std::to_string(id)).c_str());
    }
    // Accepts an SQL expression as well as a column name, which the recovery test uses to compare
    // state and error together.
    std::string text(const char *column, int64_t id) {
        return raw->text(
            ("SELECT " + std::string(column) + " FROM outbox WHERE id=" + std::to_string(id)).c_str());
    }
};

TEST_F(OutboxTest, AddStoresRowAndRefusesEmptyBody) {
    // An empty client id is stored as NULL while a null destination becomes an empty string, the
    // form a broadcast takes. A new row has tick -1, meaning none yet.
    int64_t id = station_manager_outbox_add(sm, "", nullptr, 3, kBody, sizeof kBody, OUTBOX_PENDING, 4);
    ASSERT_GT(id, 0);
    EXPECT_EQ(raw->scalar("SELECT client_msg_id IS NULL FROM outbox"), 1);
    EXPECT_EQ(text("dst", id), "");
    EXPECT_EQ(col("cap_rate", id), 3);
    EXPECT_EQ(col("tick", id), -1);
    // A zero length, a null body and a null manager are each refused with -1.
    EXPECT_EQ(station_manager_outbox_add(sm, "c1", "K1ABC", 0, kBody, 0, 1, 1), -1);
    EXPECT_EQ(station_manager_outbox_add(sm, "c1", "K1ABC", 0, nullptr, 5, 1, 1), -1);
    EXPECT_EQ(station_manager_outbox_add(nullptr, "c1", "K1ABC", 0, kBody, 5, 1, 1), -1);
}

TEST_F(OutboxTest, GetAndListFillItems) {
    arena *a = arena_create(0);
    int64_t first = station_manager_outbox_add(sm, "cid-1", "K1ABC", 2, kBody, sizeof kBody, OUTBOX_DRAFT, 1);
    // Seven pending and seven draft rows join the first draft, which gives the counts of 15 and 7
    // below.
    for (int i = 0; i < 14; ++i) add(i % 2 ? OUTBOX_PENDING : OUTBOX_DRAFT);
    outbox_item it;
    ASSERT_EQ(station_manager_outbox_get(sm, first, a, &it), 1);
    EXPECT_STREQ(it.client_msg_id, "cid-1");
    EXPECT_STREQ(it.dst, "K1ABC");
    ASSERT_EQ(it.body_len, 5);
    EXPECT_EQ(std::memcmp(it.body, kBody, 5), 0);
    // An item that never had an error gives a null pointer and not an empty string, so callers
    // must test for null.
    EXPECT_EQ(it.error, nullptr);
    EXPECT_EQ(it.tick, -1);
    EXPECT_EQ(station_manager_outbox_get(sm, 9999, a, &it), 0);
    // The strings and the body are placed in the arena, so a call without one fails with -1 even
    // though the row exists.
    EXPECT_EQ(station_manager_outbox_get(sm, first, nullptr, &it), -1);

    outbox_item items[10];
    // The array's size bounds the result, so 10 of the 15 rows come back, newest first.
    ASSERT_EQ(station_manager_outbox_list(sm, -1, 0, a, items, 10), 10);
    EXPECT_GT(items[0].id, items[1].id);
    EXPECT_EQ(station_manager_outbox_list(sm, OUTBOX_PENDING, 3, a, items, 10), 3);
    EXPECT_EQ(items[2].state, OUTBOX_PENDING);
    EXPECT_EQ(station_manager_outbox_count(sm, -1), 15);
    EXPECT_EQ(station_manager_outbox_count(sm, OUTBOX_PENDING), 7);
    EXPECT_TRUE(station_manager_outbox_exists(sm, first));
    EXPECT_FALSE(station_manager_outbox_exists(sm, 0));
    arena_destroy(a);
}

// Entering the airing state counts an attempt even when the item is airing already, because it
// stands for another transmission. Each of the two changes logs its own event.
TEST_F(OutboxTest, AiringTwiceCountsTwoAttemptsAndTwoEvents) {
    int64_t id = add(OUTBOX_PENDING);
    LogTap tap;
    ASSERT_TRUE(station_manager_outbox_set_state(sm, id, OUTBOX_AIRING, nullptr));
    ASSERT_TRUE(station_manager_outbox_set_state(sm, id, OUTBOX_AIRING, ""));
    EXPECT_EQ(col("attempts", id), 2);
    auto ev = tap.lines("outbox_state ");
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_NE(ev[0].find("id=" + std::to_string(id) + " state=2 name=airing"), std::string::npos) << ev[0];
    EXPECT_NE(ev[0].find("pkind=1"), std::string::npos) << ev[0];
    // An unknown id changes no row, so the call returns false and the number of events stays at 2.
    EXPECT_FALSE(station_manager_outbox_set_state(sm, 9999, OUTBOX_SENT, nullptr));
    EXPECT_EQ(tap.lines("outbox_state ").size(), 2u);
}

// Custody tells who holds a sent item and whether it was delivered. Repeating the same state and
// error keeps it, so a duplicate report does no harm. A different error means a new outcome, and
// the station, its role and the delivered mark are all cleared.
TEST_F(OutboxTest, CustodyKeptOnlyForTheSameStateAndError) {
    int64_t id = add(OUTBOX_AIRING);
    ASSERT_TRUE(station_manager_outbox_set_state(sm, id, OUTBOX_SENT, "acked"));
    ASSERT_TRUE(station_manager_outbox_set_custody(sm, id, 1, "W2XYZ", "relay"));
    ASSERT_TRUE(station_manager_outbox_set_state(sm, id, OUTBOX_SENT, "acked"));
    EXPECT_EQ(text("via", id), "W2XYZ");
    EXPECT_EQ(col("delivered", id), 1);
    ASSERT_TRUE(station_manager_outbox_set_state(sm, id, OUTBOX_SENT, "reported"));
    EXPECT_EQ(text("via", id), "");
    EXPECT_EQ(text("via_role", id), "");
    EXPECT_EQ(col("delivered", id), 0);
}

TEST_F(OutboxTest, BundleCascadeMovesOpenMembersAfterTheHead) {
    int64_t head = add(OUTBOX_AIRING);
    int64_t pending = add(OUTBOX_PENDING), airing = add(OUTBOX_AIRING), deferred = add(OUTBOX_DEFERRED);
    // These two must not move: one member is already finished, and the other item was never tied
    // to the head.
    int64_t sent = add(OUTBOX_SENT), loose = add(OUTBOX_PENDING);
    for (int64_t m : {pending, airing, deferred, sent})
        ASSERT_TRUE(station_manager_outbox_set_bundle_of(sm, m, head));
    ASSERT_TRUE(station_manager_outbox_set_custody(sm, deferred, 1, "W2XYZ", "gateway"));
    LogTap tap;
    // The head's new state and error spread to its open members, and custody noted on a member
    // goes as well. Members were not sent on their own, so they get no attempt.
    ASSERT_TRUE(station_manager_outbox_set_state(sm, head, OUTBOX_FAILED, "no route"));
    for (int64_t m : {pending, airing, deferred}) {
        EXPECT_EQ(col("state", m), OUTBOX_FAILED) << m;
        EXPECT_EQ(text("error", m), "no route");
        EXPECT_EQ(col("attempts", m), 0) << "members get no attempt";
    }
    EXPECT_EQ(text("via", deferred), "");
    EXPECT_EQ(col("state", sent), OUTBOX_SENT);
    EXPECT_EQ(col("state", loose), OUTBOX_PENDING);
    auto ev = tap.lines("outbox_state ");
    // One event for the head and one for each of the three members moved. The head comes first, so
    // a reader of the log sees the cause before its effects.
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_NE(ev[0].find("id=" + std::to_string(head) + " "), std::string::npos) << "head first: " << ev[0];

    // Going back to pending or draft moves no member.
    int64_t head2 = add(OUTBOX_DEFERRED), member2 = add(OUTBOX_DEFERRED);
    ASSERT_TRUE(station_manager_outbox_set_bundle_of(sm, member2, head2));
    ASSERT_TRUE(station_manager_outbox_set_state(sm, head2, OUTBOX_PENDING, nullptr));
    EXPECT_EQ(col("state", member2), OUTBOX_DEFERRED);
}

TEST_F(OutboxTest, FailedMemberUpdateUndoesTheHeadWithoutEvents) {
    int64_t head = add(OUTBOX_AIRING), member = add(OUTBOX_PENDING);
    ASSERT_TRUE(station_manager_outbox_set_bundle_of(sm, member, head));
    // The trigger fires only for rows that have a head, so the head's own update would succeed by
    // itself. Finding the head still airing with no attempt shows that head and members change in
    // one transaction, and no event may be logged for a change that was undone.
    ASSERT_TRUE(
        raw->exec("CREATE TRIGGER no_member_change BEFORE UPDATE OF state ON outbox "
                  "WHEN OLD.bundle_of <> 0 BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    LogTap tap;
    EXPECT_FALSE(station_manager_outbox_set_state(sm, head, OUTBOX_SENT, "done"));
    EXPECT_EQ(col("state", head), OUTBOX_AIRING);
    EXPECT_EQ(col("attempts", head), 0);
    EXPECT_EQ(col("state", member), OUTBOX_PENDING);
    EXPECT_TRUE(tap.lines("outbox_state ").empty());
}

TEST_F(OutboxTest, DeleteRefusesAiringAndDropsRelayRows) {
    int64_t airing = add(OUTBOX_AIRING), deferred = add(OUTBOX_DEFERRED);
    LogTap tap;
    // An airing item cannot be deleted, and the refusal logs nothing.
    EXPECT_FALSE(station_manager_outbox_delete(sm, airing));
    EXPECT_TRUE(tap.lines("outbox_deleted ").empty());
    // Two relay entries refer to the deferred item, one waiting on a station and one seeking a
    // route. The third is held for other traffic and has no outbox item. Deleting the item removes
    // the first two with it, so none is left pointing at a missing row.
    ASSERT_GT(station_manager_relay_pending_defer(sm, 77, "W2XYZ", "K1ABC", deferred, 60000, 0, false, 0, 0),
              0);
    ASSERT_GT(station_manager_relay_pending_seek_ex(sm, 78, "K1ABC", deferred, 60000, 0, false, 0, 0, false),
              0);
    ASSERT_GT(station_manager_relay_pending_hold(sm, 79, "W3AAA", 1, 60000), 0);
    ASSERT_TRUE(station_manager_outbox_delete(sm, deferred));
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM relay_pending"), 1) << "only the held row stays";
    auto ev = tap.lines("outbox_deleted ");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_NE(ev[0].find("name=deferred"), std::string::npos) << ev[0];
    EXPECT_FALSE(station_manager_outbox_delete(sm, deferred));
}

TEST_F(OutboxTest, EditOnlyWhileDraftOrPending) {
    const uint8_t other[] = {'b', 'y', 'e'};
    int64_t draft = add(OUTBOX_DRAFT), sent = add(OUTBOX_SENT);
    EXPECT_TRUE(station_manager_outbox_edit(sm, draft, "W9ZZZ", other, sizeof other));
    EXPECT_EQ(text("dst", draft), "W9ZZZ");
    EXPECT_EQ(text("body", draft), "bye");
    // Null for the destination or the body means leave it as it is. The call still succeeds,
    // because the item may be edited.
    EXPECT_TRUE(station_manager_outbox_edit(sm, draft, nullptr, nullptr, 0));
    EXPECT_EQ(text("dst", draft), "W9ZZZ");
    EXPECT_FALSE(station_manager_outbox_edit(sm, sent, "W9ZZZ", nullptr, 0));
}

TEST_F(OutboxTest, FlagsAndAiredCrc) {
    int64_t id = add(OUTBOX_PENDING);
    LogTap tap;
    // Flag events report the row after the change, so the line already shows attempts=1.
    ASSERT_TRUE(station_manager_outbox_bump_attempts(sm, id));
    ASSERT_TRUE(station_manager_outbox_set_relay(sm, id));
    auto ev = tap.lines("outbox_flag ");
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_NE(ev[0].find("flag=attempt value=1 dst=K1ABC pkind=1 name=pending attempts=1"), std::string::npos)
        << ev[0];
    EXPECT_NE(ev[1].find("flag=relay value=1"), std::string::npos) << ev[1];
    EXPECT_FALSE(station_manager_outbox_bump_attempts(sm, 9999));

    EXPECT_EQ(station_manager_outbox_aired_crc16(sm, id), -1);
    // Any 16-bit CRC is accepted, and -1 stands for none. The row ends at 65535, the last accepted
    // value, which shows that the refused 65536 left it alone.
    struct {
        int32_t crc;
        bool ok;
    } cases[] = {{-2, false}, {-1, true}, {0, true}, {65535, true}, {65536, false}};
    for (auto c : cases) EXPECT_EQ(station_manager_outbox_note_aired(sm, id, c.crc), c.ok) << c.crc;
    EXPECT_EQ(station_manager_outbox_aired_crc16(sm, id), 65535);
    EXPECT_FALSE(station_manager_outbox_note_aired(sm, 0, 5));
}

TEST_F(OutboxTest, PayloadAndSentToQueries) {
    // Three rows share one body: a sent item, a relayed one and a draft, with ids rising by one.
    // The payload search skips the relayed row but takes any state, so it returns the draft at
    // local + 2.
    int64_t local = add(OUTBOX_SENT, "k1abc");
    int64_t relay = add(OUTBOX_SENT, "K1ABC");
    ASSERT_TRUE(station_manager_outbox_set_relay(sm, relay));
    add(OUTBOX_DRAFT, "K1ABC");
    EXPECT_EQ(station_manager_outbox_find_payload(sm, kBody, sizeof kBody), local + 2)
        << "newest local match";
    const uint8_t none[] = {'x'};
    EXPECT_EQ(station_manager_outbox_find_payload(sm, none, 1), 0);
    std::vector<int64_t> seen;
    // The search by station ignores case, so "k1abc" matches. The relayed row is not this
    // station's own and the draft was never sent, which leaves one result.
    int n = station_manager_outbox_sent_to(
        sm, "K1ABC", 0,
        [](void *u, int64_t id, int32_t, const uint8_t *, int32_t len, int64_t) {
            EXPECT_EQ(len, 5);
            static_cast<std::vector<int64_t> *>(u)->push_back(id);
        },
        &seen);
    EXPECT_EQ(n, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], local);
}

TEST_F(OutboxTest, AiringStaleListSkipsRelayRowsMembersAndBroadcasts) {
    // Only the first row should be listed. The member follows its head, the waiting row has a
    // relay entry that looks after it, and the row with an empty destination has nobody to answer
    // for it.
    int64_t stale = add(OUTBOX_AIRING), member = add(OUTBOX_AIRING), waiting = add(OUTBOX_AIRING);
    add(OUTBOX_AIRING, "");
    ASSERT_TRUE(station_manager_outbox_set_bundle_of(sm, member, stale));
    ASSERT_GT(station_manager_relay_pending_defer(sm, 5, "W2XYZ", "K1ABC", waiting, 1000, 0, false, 0, 0), 0);
    outbox_stale_entry out[8];
    // The cutoff lies a second ahead, so rows added just now already count as old. With a cutoff
    // of 0 no row can be old enough.
    ASSERT_EQ(station_manager_outbox_list_airing_stale(sm, platform_wall_ms() + 1000, out, 8), 1);
    EXPECT_EQ(out[0].id, stale);
    EXPECT_STREQ(out[0].dst, "K1ABC");
    EXPECT_EQ(station_manager_outbox_list_airing_stale(sm, 0, out, 8), 0);
}

TEST_F(OutboxTest, NoteReachedSetsDeliveredOrCustodian) {
    int64_t head = add(OUTBOX_SENT, "K1ABC");
    int64_t to_gw = add(OUTBOX_SENT, "W2GW");
    int64_t bcast = add(OUTBOX_SENT, "0CQCQCQ");
    int64_t unsent = add(OUTBOX_PENDING, "K1ABC");
    for (int64_t m : {to_gw, bcast, unsent}) ASSERT_TRUE(station_manager_outbox_set_bundle_of(sm, m, head));
    // The station reached is k1abc, and W5REL is the way it was reached. The head is addressed to
    // that station, so it is delivered by way of W5REL. The member for W2GW is only in k1abc's
    // hands, so k1abc becomes its custodian with the role gateway. The pending member is left out,
    // which makes the count 3.
    EXPECT_EQ(station_manager_outbox_note_reached(sm, head, "k1abc", "gateway", "W5REL", "relay"), 3);
    EXPECT_EQ(col("delivered", head), 1);
    EXPECT_EQ(text("via", head), "W5REL");
    EXPECT_EQ(text("via_role", head), "relay");
    EXPECT_EQ(col("delivered", to_gw), 0);
    EXPECT_EQ(text("via", to_gw), "k1abc");
    EXPECT_EQ(text("via_role", to_gw), "gateway");
    EXPECT_EQ(col("delivered", bcast), 0) << "a broadcast has no addressee to reach";
    EXPECT_EQ(text("via", unsent), "");
    // Without a station named, only a sent item alone is marked delivered.
    EXPECT_EQ(station_manager_outbox_note_reached(sm, to_gw, "", nullptr, "W5REL", "relay"), 1);
    EXPECT_EQ(col("delivered", to_gw), 1);
    EXPECT_EQ(station_manager_outbox_note_reached(sm, unsent, nullptr, nullptr, "W5REL", "relay"), 0);
}

TEST_F(OutboxTest, NoteReachedConsidersAtMost64Members) {
    int64_t head = add(OUTBOX_SENT, "K1ABC");
    for (int i = 0; i < 70; ++i)
        ASSERT_TRUE(station_manager_outbox_set_bundle_of(sm, add(OUTBOX_SENT), head));
    // At most 64 of the 70 members are considered, and the head comes on top, giving 65.
    EXPECT_EQ(station_manager_outbox_note_reached(sm, head, "K1ABC", "gateway", "", "relay"), 65);
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM outbox WHERE delivered=1"), 65);
}

TEST_F(OutboxTest, RecoveryMovesAiringPendingAndDepositsToDraft) {
    int64_t pending = add(OUTBOX_PENDING), airing = add(OUTBOX_AIRING), sent = add(OUTBOX_SENT);
    int64_t deposit = add(OUTBOX_DEFERRED), bcast_deposit = add(OUTBOX_DEFERRED, "0CQCQCQ");
    // Both deferred rows get the deposit text, but only the one addressed to a station is
    // recovered. The broadcast stays deferred.
    ASSERT_TRUE(raw->exec("UPDATE outbox SET error='cms deposit in flight (gw)' WHERE state=5"));
    LogTap tap;
    // Pending rows go back to draft as well, so nothing is sent after a restart unless it is
    // queued again. Each of the three cases leaves its own reason in the error column.
    station_manager_outbox_recover_at_start(sm);
    EXPECT_EQ(text("state || '|' || error", airing), "0|crashed-during-airing-recovered-to-draft");
    EXPECT_EQ(text("state || '|' || error", pending), "0|unaired-on-restart-recovered-to-draft");
    EXPECT_EQ(text("state || '|' || error", deposit), "0|mailserver-deposit-interrupted-recovered-to-draft");
    EXPECT_EQ(col("state", sent), OUTBOX_SENT);
    EXPECT_EQ(col("state", bcast_deposit), OUTBOX_DEFERRED);
    EXPECT_EQ(tap.lines("outbox_state ").size(), 3u);
    EXPECT_EQ(tap.lines("Outbox recovery: 2 AIRING row(s) moved to DRAFT").size(), 1u);
    EXPECT_EQ(
        tap.lines("Outbox recovery: 1 row(s) with an interrupted mailserver deposit moved to DRAFT").size(),
        1u);

    // Recovery must be repeatable: the moved rows are now drafts with new error texts, so a second
    // run finds nothing and logs no event.
    LogTap again;
    EXPECT_EQ(station_manager_outbox_recover_airing_to_draft(sm), 0);
    EXPECT_EQ(station_manager_outbox_recover_deposit_in_flight_to_draft(sm), 0);
    EXPECT_TRUE(again.lines("outbox_state ").empty());
}

TEST_F(OutboxTest, TicksAndTheSendTickStore) {
    int64_t id = add(OUTBOX_PENDING);
    EXPECT_EQ(station_manager_outbox_tick_get(sm, id), -1);
    // Values from 0 to 256 are accepted. The row keeps 256 at the end because 257 is refused
    // without changing it.
    struct {
        int tick;
        bool ok;
    } cases[] = {{-1, false}, {0, true}, {255, true}, {256, true}, {257, false}};
    for (auto c : cases) EXPECT_EQ(station_manager_outbox_tick_put(sm, id, c.tick), c.ok) << c.tick;
    EXPECT_EQ(station_manager_outbox_tick_get(sm, id), 256);

    uint64_t last = 0;
    EXPECT_FALSE(station_manager_tick_last_get(sm, &last));
    // Too large for a signed 32-bit number, so it shows that the last tick is kept at full width,
    // as decimal text in the settings.
    ASSERT_TRUE(station_manager_tick_set(sm, 0, 4000000000u));
    EXPECT_EQ(raw->text("SELECT value FROM settings WHERE key='msg_tick_last'"), "4000000000");
    EXPECT_EQ(col("tick", id), 256) << "id 0 stores only the setting";
    ASSERT_TRUE(station_manager_tick_last_get(sm, &last));
    EXPECT_EQ(last, 4000000000u);
    // The row receives only the low byte, 0x34 of 0x1234, while the setting keeps the whole value.
    ASSERT_TRUE(station_manager_tick_set(sm, id, 0x1234));
    EXPECT_EQ(col("tick", id), 0x34);

    // The codecs' store reaches the same rows.
    send_tick_store store = station_manager_send_tick_store(sm);
    EXPECT_EQ(store.outbox_tick_get(store.ctx, id), 0x34);
    EXPECT_TRUE(store.outbox_tick_put(store.ctx, id, 7));
    EXPECT_TRUE(store.tick_last_get(store.ctx, &last));
    EXPECT_EQ(last, 0x1234u);
    int64_t other = add(OUTBOX_PENDING);
    // Copies the tick 7 from the first item to the other, so both carry the same one.
    EXPECT_TRUE(send_tick_inherit(&store, id, other));
    EXPECT_EQ(col("tick", other), 7);
}

TEST_F(OutboxTest, StateNames) {
    // The index is the stored state number, so the order is part of the database format. Numbers
    // outside 0 to 9 give "unknown" and never a null pointer.
    const char *names[] = {"draft",    "pending", "airing",    "sent",        "failed",
                           "deferred", "expired", "deposited", "transferred", "held"};
    for (int i = 0; i < 10; ++i) EXPECT_STREQ(sm_outbox_state_name(i), names[i]);
    EXPECT_STREQ(sm_outbox_state_name(10), "unknown");
    EXPECT_STREQ(sm_outbox_state_name(-1), "unknown");
}

// Each result equals what the call gives when there is nothing to find or change, so callers
// without a database need no special case.
TEST_F(OutboxTest, NullManagerGivesNeutralResults) {
    EXPECT_FALSE(station_manager_outbox_set_state(nullptr, 1, 2, nullptr));
    EXPECT_EQ(station_manager_outbox_count(nullptr, -1), 0);
    EXPECT_EQ(station_manager_outbox_tick_get(nullptr, 1), -1);
    EXPECT_FALSE(station_manager_tick_set(nullptr, 1, 1));
    EXPECT_EQ(station_manager_outbox_recover_airing_to_draft(nullptr), 0);
    EXPECT_EQ(station_manager_outbox_note_reached(nullptr, 1, "K1ABC", "", "", ""), 0);
}

// A child process adds and changes outbox rows, reporting each commit on a pipe, and is killed
// with SIGKILL mid-way: every change it reported is in the file.
TEST_F(OutboxTest, EveryReportedCommitSurvivesSigkill) {
    // The manager is closed before the fork so that the child opens its own. Clearing the pointer
    // keeps an early return by a failed ASSERT from leaving it aimed at a destroyed object.
    station_manager_destroy(sm);
    sm = nullptr;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        station_manager *child = station_manager_create(path.c_str(), 0);
        // The child must leave through _exit, which runs neither the exit handlers copied from the
        // parent nor the rest of the tests. The code tells which step failed.
        if (!child) _exit(2);
        for (int i = 0;; ++i) {
            int64_t id = station_manager_outbox_add(child, nullptr, "K1ABC", 0, kBody, sizeof kBody, 1, 1);
            if (id <= 0 || !station_manager_outbox_set_state(child, id, OUTBOX_AIRING, nullptr)) _exit(3);
            int64_t report = id;
            // The id is written only after both changes have returned success, so an id read by
            // the parent stands for a finished commit.
            if (write(fds[1], &report, sizeof report) != (ssize_t)sizeof report) _exit(4);
        }
    }
    // With its own write end closed, the parent reads end of file if the child stops early, and
    // the ASSERT below fails instead of waiting forever.
    close(fds[1]);
    std::vector<int64_t> reported;
    // The child keeps writing while this loop reads, so the kill lands at an arbitrary point in
    // its work. Rows beyond the 200 reported may exist and are not checked.
    while (reported.size() < 200) {
        int64_t id;
        ASSERT_EQ(read(fds[0], &id, sizeof id), (ssize_t)sizeof id);
        reported.push_back(id);
    }
    kill(pid, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so the file has no other writer when it is opened
    // again.
    waitpid(pid, &status, 0);
    close(fds[0]);
    // Confirms that the signal ended the child and that it did not leave by itself through one of
    // its error codes.
    EXPECT_TRUE(WIFSIGNALED(status));

    sm = station_manager_create(path.c_str(), 0);
    ASSERT_NE(sm, nullptr);
    RawDb check(path);
    for (int64_t id : reported) {
        ASSERT_EQ(check.scalar(("SELECT state FROM outbox WHERE id=" + std::to_string(id)).c_str()),
                  OUTBOX_AIRING)
            << id;
        // Exactly one attempt shows that the second commit was kept too, and that opening the file
        // again did not repeat it.
        ASSERT_EQ(check.scalar(("SELECT attempts FROM outbox WHERE id=" + std::to_string(id)).c_str()), 1)
            << id;
    }
}

}  // namespace

}  // namespace outbox_test
