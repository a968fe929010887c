/*
 * Exercises the table of waiting relay messages through the station manager's functions: defer,
 * hold and seek_ex store rows of role 0, 1 and 2, and the take functions hand a row to the caller
 * and delete it. The current time is passed in as an argument, so waits of many seconds are tested
 * by adding to a clock value instead of sleeping. sm is the manager under test, while raw runs SQL
 * on the same database to count rows, age them, add stations or make a statement fail. Row times
 * passed to and read from the manager are monotonic milliseconds, but last_heard in the stations
 * table is wall clock seconds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/stations.h"
#include "tests/daemon/stationdb/stationdb_fixture.h"
#include "tests/daemon/stationdb/stationdb_test_util.h"

namespace {

class RelayPendingTest : public StationDbTest {
protected:
    int64_t mono() const { return (int64_t)platform_time_ms(); }
    // One hour ahead. Several tests take rows at mono() + 100000, which is still well before this,
    // so a row stored with far() is due there without being expired.
    int64_t far() const { return mono() + 3600000; }
};

// A route is one row per destination and relay pair, and recording it again raises its use count
// instead of adding a row. An empty destination is refused.
TEST_F(RelayPendingTest, RoutesCountUsesAndListAtMost500) {
    EXPECT_TRUE(station_manager_record_relay_route(sm, "K1ABC", "W5REL"));
    EXPECT_TRUE(station_manager_record_relay_route(sm, "K1ABC", "W5REL"));
    EXPECT_FALSE(station_manager_record_relay_route(sm, "", "W5REL"));
    EXPECT_TRUE(station_manager_has_relay_route(sm, "K1ABC", "W5REL"));
    EXPECT_FALSE(station_manager_has_relay_route(sm, "K1ABC", "W6REL"));
    relay_route_record r[2];
    ASSERT_EQ(station_manager_list_relay_routes(sm, r, 2), 1);
    EXPECT_EQ(r[0].uses, 2u);
    // With the route above this makes 521 rows, so the 500 returned below comes from the
    // function's own cap and not from the table or the 1000-entry buffer running out.
    for (int i = 0; i < 520; ++i)
        ASSERT_TRUE(station_manager_record_relay_route(sm, ("D" + std::to_string(i)).c_str(), "W5REL"));
    std::vector<relay_route_record> many(1000);
    EXPECT_EQ(station_manager_list_relay_routes(sm, many.data(), 1000), 500);
}

// Each role has its own idea of a duplicate, and storing one replaces the old row. The three
// blocks cover the deferred, held and seeking roles in turn.
TEST_F(RelayPendingTest, DuplicateRulesWhenStoring) {
    ASSERT_GT(station_manager_relay_pending_defer(sm, 7, "W5REL", "K1ABC", 1, far(), 0, false, 0, 0), 0);
    // The same message for the same destination through another relay replaces the first row, so
    // W6REL is found afterwards and W5REL is not.
    ASSERT_GT(station_manager_relay_pending_defer(sm, 7, "W6REL", "K1ABC", 1, far(), 0, false, 0, 0), 0);
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM relay_pending WHERE role=0"), 1);
    EXPECT_TRUE(station_manager_relay_pending_has_deferred(sm, 7, "W6REL"));
    EXPECT_FALSE(station_manager_relay_pending_has_deferred(sm, 7, "W5REL"));

    // Held rows are told apart by crc16 and requester together: N2REQ gets a row beside N1REQ,
    // while the second N1REQ call replaces the first. Three calls leave two rows.
    ASSERT_GT(station_manager_relay_pending_hold(sm, 8, "N1REQ", 3, far()), 0);
    ASSERT_GT(station_manager_relay_pending_hold(sm, 8, "N2REQ", 3, far()), 0);
    ASSERT_GT(station_manager_relay_pending_hold(sm, 8, "N1REQ", 4, far()), 0);
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM relay_pending WHERE role=1"), 2);
    char req[4][16];
    ASSERT_EQ(station_manager_relay_pending_held_requesters(sm, req, 4), 2);
    EXPECT_STREQ(req[0], "N1REQ");

    // For seeking rows crc16 alone decides: 9 for K2ABC replaces 9 for K1ABC although the
    // destinations differ.
    ASSERT_GT(station_manager_relay_pending_seek_ex(sm, 9, "K1ABC", 2, far(), 0, false, 0, 0, true), 0);
    ASSERT_GT(station_manager_relay_pending_seek_ex(sm, 9, "K2ABC", 2, far(), 0, false, 0, 0, false), 0);
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM relay_pending WHERE role=2"), 1);
    // A seek without a destination is refused with -1, and must be refused before anything is
    // replaced: the K2ABC row with the same crc16 is still found below.
    EXPECT_EQ(station_manager_relay_pending_seek_ex(sm, 9, "", 2, far(), 0, false, 0, 0, false), -1);
    uint16_t crc = 0;
    EXPECT_TRUE(station_manager_relay_pending_seeking_for(sm, "K2ABC", &crc));
    EXPECT_EQ(crc, 9);
}

TEST_F(RelayPendingTest, FailedInsertKeepsTheReplacedRows) {
    ASSERT_GT(station_manager_relay_pending_defer(sm, 7, "W5REL", "K1ABC", 1, far(), 0, false, 0, 0), 0);
    // RAISE(ABORT) undoes just the failing INSERT and leaves an open transaction open. The manager
    // therefore has to roll back the removal of the old row itself, or the W5REL row would be lost
    // along with the new one.
    ASSERT_TRUE(
        raw->exec("CREATE TRIGGER no_insert BEFORE INSERT ON relay_pending "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    EXPECT_EQ(station_manager_relay_pending_defer(sm, 7, "W6REL", "K1ABC", 1, far(), 0, false, 0, 0), -1);
    EXPECT_TRUE(station_manager_relay_pending_has_deferred(sm, 7, "W5REL"));
}

TEST_F(RelayPendingTest, TakeIsAtomicAndFailedDeleteTakesNothing) {
    ASSERT_GT(station_manager_relay_pending_seek_ex(sm, 9, "K1ABC", 2, far(), 0, false, 0, 0, false), 0);
    // With a null row pointer seeking_tx answers whether the row exists and leaves it in place.
    // With a pointer, as further down, it takes the row.
    EXPECT_TRUE(station_manager_relay_pending_seeking_tx(sm, 9, 2, nullptr)) << "a test only";
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM relay_pending"), 1);
    // The row is readable but cannot be deleted. The take has to report failure then, because a
    // caller that got the row while it stayed in the table would handle it again on the next take.
    ASSERT_TRUE(
        raw->exec("CREATE TRIGGER no_delete BEFORE DELETE ON relay_pending "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    relay_pending_row row{};
    EXPECT_FALSE(station_manager_relay_pending_take_seeking(sm, 9, "K1ABC", &row));
    ASSERT_TRUE(raw->exec("DROP TRIGGER no_delete;"));
    // The failed take left the row whole, so it can be taken now, and the next call with the same
    // ids finds nothing.
    ASSERT_TRUE(station_manager_relay_pending_seeking_tx(sm, 9, 2, &row));
    EXPECT_EQ(row.tx_id, 2);
    EXPECT_STREQ(row.dest_cs, "K1ABC");
    EXPECT_FALSE(station_manager_relay_pending_seeking_tx(sm, 9, 2, nullptr));
    // A tx_id of 0 matches no row here either.
    EXPECT_FALSE(station_manager_relay_pending_seeking_tx(sm, 9, 0, nullptr));
}

TEST_F(RelayPendingTest, TwoThreadsNeverTakeTheSameRow) {
    // Every row has its own crc16, so none replaces another, and a deadline 1 ms in the past, so
    // all 400 can be taken from the start.
    for (int i = 0; i < 400; ++i)
        ASSERT_GT(station_manager_relay_pending_hold(sm, (uint16_t)i, "N1REQ", 0, mono() - 1), 0);
    std::vector<int64_t> got[2];
    // Each thread appends to its own vector, so the results need no lock. Taking at most 3 rows
    // per call makes the two threads alternate over many calls, and a return of 0 or less ends the
    // loop.
    auto taker = [&](int k) {
        relay_pending_row rows[3];
        int n;
        while ((n = station_manager_relay_pending_take_expired(sm, mono(), rows, 3)) > 0)
            for (int i = 0; i < n; ++i) got[k].push_back(rows[i].id);
    };
    std::thread a(taker, 0), b(taker, 1);
    a.join();
    b.join();
    std::set<int64_t> all(got[0].begin(), got[0].end());
    all.insert(got[1].begin(), got[1].end());
    // Both checks are needed: the total alone would still be 400 if one row were taken twice and
    // another lost, and the count of distinct ids shows that this did not happen.
    EXPECT_EQ(got[0].size() + got[1].size(), 400u);
    EXPECT_EQ(all.size(), 400u);
}

TEST_F(RelayPendingTest, BackoffCapsAtFiveSteps) {
    // The row is stored with status 7, which the wait treats as the number of steps already made.
    ASSERT_GT(station_manager_relay_pending_seek_ex(sm, 1, "K1ABC", 3, far(), 7, false, 0, 0, false), 0);
    relay_pending_row row{};
    ASSERT_EQ(station_manager_list_relay_pending(sm, &row, 1), 1);
    int64_t created = row.created_ms;
    // The wait doubles with each step from the base of 1000 ms but stops at five doublings: 1000 *
    // 32 = 32000 ms after created_ms. Seven doublings would give 128000. One millisecond less is
    // too early, and exactly 32000 is due.
    EXPECT_FALSE(station_manager_relay_pending_take_seek(sm, created + 31999, 1000, created, &row));
    ASSERT_TRUE(station_manager_relay_pending_take_seek(sm, created + 32000, 1000, created, &row));
    // Taking a row does not advance its status; the 7 comes back as stored.
    EXPECT_EQ(row.status, 7);
}

TEST_F(RelayPendingTest, AHearingThatCountsMakesARowDueAtOnce) {
    ASSERT_GT(station_manager_relay_pending_seek_ex(sm, 1, "K1ABC", 3, far(), 0, false, 0, 0, false), 0);
    relay_pending_row row{};
    ASSERT_EQ(station_manager_list_relay_pending(sm, &row, 1), 1);
    int64_t now = mono();
    // The row is only moments old and its cool-down is 1000 ms, so it is not due by age.
    EXPECT_FALSE(station_manager_relay_pending_take_seek(sm, now, 1000, row.created_ms - 1, &row));
    // The mark writes now into heard_ms, and the same take with the same time then succeeds: a
    // marked row skips the rest of its cool-down.
    ASSERT_TRUE(station_manager_relay_pending_mark_due(sm, row.id, now));
    ASSERT_TRUE(station_manager_relay_pending_take_seek(sm, now, 1000, row.created_ms - 1, &row));
    EXPECT_EQ(row.heard_ms, now);
}

TEST_F(RelayPendingTest, SeekSkipListAndUnroutedOnly) {
    ASSERT_GT(station_manager_relay_pending_seek_ex(sm, 1, "AA1AA", 1, far(), 0, false, 0, 0, false), 0);
    ASSERT_GT(station_manager_relay_pending_seek_ex(sm, 2, "BB1BB", 2, far(), 0, false, 0, 0, false), 0);
    ASSERT_GT(station_manager_relay_pending_seek_ex(sm, 3, "CC1CC", 3, far(), 0, false, 0, 0, true), 0);
    const char skip[2][16] = {"AA1AA", "BB1BB"};
    // With a cool-down of 1 ms, 100 s ahead makes all three rows due, so only the filters decide
    // which one comes out.
    int64_t later = mono() + 100000;
    relay_pending_row row{};
    ASSERT_TRUE(station_manager_relay_pending_take_seek_skip(sm, later, 1, later, skip, 2, false, &row));
    EXPECT_STREQ(row.dest_cs, "CC1CC");
    // Both remaining rows are on the skip list, so nothing is taken even though they are due.
    EXPECT_FALSE(station_manager_relay_pending_take_seek_skip(sm, later, 1, later, skip, 2, false, &row));
    // The count bounds the list: with 1 only AA1AA is skipped, and BB1BB becomes available. A
    // seeking row has no relay yet, so its peer_cs is empty.
    ASSERT_TRUE(station_manager_relay_pending_take_seek_skip(sm, later, 1, later, skip, 1, true, &row));
    EXPECT_STREQ(row.dest_cs, "BB1BB");
    EXPECT_STREQ(row.peer_cs, "");
}

TEST_F(RelayPendingTest, DeferredRetryOrReaskByWhetherTheDestinationIsHeard) {
    // K1ABC is entered as heard this second, in group 1, the one a new manager starts with. K9FAR
    // gets no station row and so counts as not heard.
    ASSERT_TRUE(raw->exec(("INSERT INTO stations(callsign,last_heard,heard_group,dial_hz) VALUES('K1ABC'," +
                           std::to_string(platform_wall_ms() / 1000) + ",1,0)")
                              .c_str()));
    ASSERT_GT(station_manager_relay_pending_defer(sm, 1, "W5REL", "K1ABC", 11, far(), 0, false, 0, 0), 0);
    ASSERT_GT(station_manager_relay_pending_defer(sm, 2, "W5REL", "K9FAR", 12, far(), 0, false, 0, 0), 0);
    int64_t later = mono() + 100000;
    relay_pending_row row{};
    // The two functions share the deferred rows out between them: retry takes those whose
    // destination is heard here, reask those whose destination is not. Retry finds nothing more
    // while the K9FAR row is still waiting, which shows that it does not fall back to the other
    // kind.
    ASSERT_TRUE(station_manager_relay_pending_take_deferred_retry(sm, later, 1, later, 600, &row));
    EXPECT_EQ(row.tx_id, 11);
    EXPECT_FALSE(station_manager_relay_pending_take_deferred_retry(sm, later, 1, later, 600, &row));
    ASSERT_TRUE(station_manager_relay_pending_take_deferred_reask(sm, later, 1, later, 600, &row));
    EXPECT_EQ(row.tx_id, 12);
}

TEST_F(RelayPendingTest, DestHeardMarksOnlyRowsStillWaiting) {
    ASSERT_GT(station_manager_relay_pending_seek_ex(sm, 1, "K1ABC", 1, far(), 0, false, 0, 0, false), 0);
    // The true flag makes this the spent row, which a hearing of its destination must not wake.
    ASSERT_GT(station_manager_relay_pending_defer(sm, 2, "W5REL", "K1ABC", 2, far(), 0, true, 0, 0), 0);
    ASSERT_GT(station_manager_relay_pending_seek_ex(sm, 3, "K1ABC", 3, far(), 0, false, 0, 0, false), 0);
    // Moved back by 100 s, row 3 has outlived the 60 s cool-down used below and is due without any
    // mark.
    ASSERT_TRUE(raw->exec("UPDATE relay_pending SET created_ms=created_ms-100000 WHERE crc16=3"));
    int64_t now = mono();
    relay_pending_row rows[8];
    ASSERT_EQ(station_manager_relay_pending_dest_heard(sm, "K1ABC", now, 60000, rows, 8), 1)
        << "not the spent one nor the one already due";
    EXPECT_EQ(rows[0].crc16, 1);
    EXPECT_EQ(rows[0].heard_ms, now);
    EXPECT_EQ(station_manager_relay_pending_dest_heard(sm, "K1ABC", now, 60000, rows, 8), 0)
        << "already marked";
    relay_pending_row row{};
    // Rows 1 and 3 are both due at this point, one by its mark and the other by its age, and the
    // marked one comes out.
    ASSERT_TRUE(station_manager_relay_pending_take_seek(sm, now, 60000, now - 200000, &row));
    EXPECT_EQ(row.crc16, 1);
}

TEST_F(RelayPendingTest, CarrierHeardMarksFirstStepRowsToUnheardDestinations) {
    ASSERT_GT(station_manager_relay_pending_defer(sm, 1, "W5REL", "K9FAR", 1, far(), 0, false, 0, 0), 0);
    // Same relay and same unheard destination as the row above, but with status 1 instead of 0.
    // That alone keeps it from being marked.
    ASSERT_GT(station_manager_relay_pending_defer(sm, 2, "W5REL", "K9FAR", 2, far(), 1, false, 0, 0), 0);
    relay_pending_row rows[4];
    ASSERT_EQ(station_manager_relay_pending_carrier_heard(sm, "W5REL", mono(), 600, rows, 4), 1);
    EXPECT_EQ(rows[0].crc16, 1);
}

// A station that may relay is heard: own messages set aside for other addressees a while ago come
// due at once, not those set aside just now, not the candidate's own, not one whose addressee is
// heard here (it goes direct), and each once.
TEST_F(RelayPendingTest, ACandidateHeardMakesOwnMessagesSetAsideAWhileAgoDue) {
    ASSERT_GT(station_manager_relay_pending_seek_ex(sm, 1, "K9FAR", 1, far(), 0, false, 0, 0, false), 0);
    ASSERT_GT(station_manager_relay_pending_seek_ex(sm, 2, "K8FAR", 2, far(), 0, false, 0, 0, false), 0);
    ASSERT_GT(station_manager_relay_pending_seek_ex(sm, 3, "W5REL", 3, far(), 0, false, 0, 0, false), 0);
    ASSERT_GT(station_manager_relay_pending_seek_ex(sm, 4, "K7NEAR", 4, far(), 0, false, 0, 0, false), 0);
    // Thirty seconds is more than the 20000 ms minimum age passed below but less than the 60000 ms
    // cool-down of the last take. Rows 1, 3 and 4 thus pass the age test without being due by
    // themselves, and rows 3 and 4 drop out for their addressees alone.
    ASSERT_TRUE(raw->exec("UPDATE relay_pending SET created_ms=created_ms-30000 WHERE crc16 IN (1,3,4)"));
    ASSERT_NE(station_manager_update(sm, "K7NEAR", "", 3.0f, true), nullptr);
    const int64_t now = mono();
    relay_pending_row rows[8];
    ASSERT_EQ(station_manager_relay_pending_candidate_heard(sm, "W5REL", now, 20000, 600, rows, 8), 1);
    EXPECT_EQ(rows[0].crc16, 1);
    EXPECT_EQ(rows[0].heard_ms, now);
    EXPECT_EQ(station_manager_relay_pending_candidate_heard(sm, "W5REL", now, 20000, 600, rows, 8), 0)
        << "already due";
    relay_pending_row row{};
    // Row 1 is about 30 s old against a cool-down of 60 s, so it can only be taken because of its
    // mark.
    ASSERT_TRUE(station_manager_relay_pending_take_seek(sm, now, 60000, now - 200000, &row));
    EXPECT_EQ(row.crc16, 1);
}

TEST_F(RelayPendingTest, HeldRowsTakenByRequesterAndRearmed) {
    ASSERT_GT(station_manager_relay_pending_hold(sm, 1, "N1REQ", 5, far()), 0);
    ASSERT_GT(station_manager_relay_pending_hold(sm, 2, "N1REQ", 6, far()), 0);
    ASSERT_GT(station_manager_relay_pending_hold(sm, 3, "N2REQ", 6, far()), 0);
    relay_pending_row rows[4];
    // All rows of one requester leave in one call, in the order they were stored, and the N2REQ
    // row stays behind.
    ASSERT_EQ(station_manager_relay_pending_take_held_for(sm, "N1REQ", rows, 4), 2);
    EXPECT_EQ(rows[0].crc16, 1);
    EXPECT_EQ(rows[1].status, 6);
    rows[0].status = 9;
    // Rearm stores the row as the caller has changed it, here with status 9, under a new deadline.
    // created_ms stays the original one, so putting a row back does not make it look new.
    ASSERT_GT(station_manager_relay_pending_rearm(sm, &rows[0], far()), 0);
    relay_pending_row back{};
    ASSERT_EQ(station_manager_relay_pending_take_held_for(sm, "N1REQ", &back, 1), 1);
    EXPECT_EQ(back.status, 9);
    EXPECT_EQ(back.created_ms, rows[0].created_ms);
}

TEST_F(RelayPendingTest, ARowPutBackKeepsItsIdWhileItIsFree) {
    const int64_t id = station_manager_relay_pending_seek_ex(sm, 1, "K1ABC", 3, far(), 0, false, 0, 0, false);
    relay_pending_row row{};
    // Taking deletes the row, which frees its id for the rearm that follows.
    ASSERT_TRUE(station_manager_relay_pending_take_seeking(sm, 1, "K1ABC", &row));
    EXPECT_EQ(station_manager_relay_pending_rearm(sm, &row, far()), id);
    EXPECT_TRUE(station_manager_relay_pending_has_id(sm, id, RELAY_SEEKING));
    // has_id checks the role as well as the id, so an id kept from a row of one role does not
    // match as another.
    EXPECT_FALSE(station_manager_relay_pending_has_id(sm, id, RELAY_DEFERRED));
    // Put back twice, the copy replaces itself: one row, under the same id.
    EXPECT_EQ(station_manager_relay_pending_rearm(sm, &row, far()), id);
    relay_pending_row rows[4];
    EXPECT_EQ(station_manager_list_relay_pending(sm, rows, 4), 1);
    // Its id taken by another row (an older copy of a different message put back under it): a new id.
    relay_pending_row other = row;
    other.crc16 = 2;
    EXPECT_GT(station_manager_relay_pending_rearm(sm, &other, far()), id);
}

TEST_F(RelayPendingTest, TakesLimitedToOrLeavingOutAFewNamesOrIds) {
    for (int i = 0; i < 3; i++) {
        const std::string dest = "K" + std::to_string(i) + "ABC";
        ASSERT_GT(station_manager_relay_pending_seek_ex(sm, uint16_t(i + 1), dest.c_str(), 1, far(), 0, false, 0, 0,
                                                        false),
                  0);
    }
    const int64_t later = mono() + 100000;
    const char names[2][16] = {"K1ABC", "K2ABC"};
    relay_pending_row row{};
    EXPECT_FALSE(station_manager_relay_pending_take_seek_only(sm, later, 1, later, names, 0, false, &row))
        << "an empty only-list takes nothing";
    // names + 1 with a count of 1 passes just K2ABC, so the row for K0ABC, stored first and
    // equally due, is passed over.
    ASSERT_TRUE(station_manager_relay_pending_take_seek_only(sm, later, 1, later, names + 1, 1, false, &row));
    EXPECT_STREQ(row.dest_cs, "K2ABC");

    const int64_t d1 = station_manager_relay_pending_defer(sm, 7, "W5REL", "K7FAR", 11, far(), 0, false, 0, 0);
    const int64_t d2 = station_manager_relay_pending_defer(sm, 8, "W5REL", "K8FAR", 12, far(), 0, false, 0, 0);
    // The flag after the id count sets the meaning of the list: false leaves those ids out, true
    // takes nothing but them.
    ASSERT_TRUE(station_manager_relay_pending_take_deferred_filtered(sm, later, 1, later, 600, false, &d1, 1, false,
                                                                     &row));
    EXPECT_EQ(row.id, d2) << "d1 left out";
    EXPECT_FALSE(station_manager_relay_pending_take_deferred_filtered(sm, later, 1, later, 600, false, &d2, 1, true,
                                                                      &row))
        << "only d2, which is gone";
    ASSERT_TRUE(station_manager_relay_pending_take_deferred_filtered(sm, later, 1, later, 600, false, &d1, 1, true,
                                                                     &row));
    EXPECT_EQ(row.id, d1);
}

TEST_F(RelayPendingTest, SummaryCountsRolesDueRowsAndTheFirstDeadline) {
    relay_pending_summary sum{};
    ASSERT_TRUE(station_manager_relay_pending_summary(sm, mono(), 1000, mono(), &sum));
    EXPECT_EQ(sum.seeking + sum.deferred + sum.held, 0);
    // Soon lies before the time used for the first summary below. The row is past its deadline
    // there and still counts, because a summary only reads; expired rows leave through
    // take_expired.
    const int64_t soon = mono() + 5000;
    ASSERT_GT(station_manager_relay_pending_seek_ex(sm, 1, "K1ABC", 1, far(), 0, false, 0, 0, false), 0);
    ASSERT_GT(station_manager_relay_pending_defer(sm, 2, "W5REL", "K1ABC", 2, soon, 0, false, 0, 0), 0);
    // Storing a deferred row with an empty destination is allowed, unlike a seek.
    ASSERT_GT(station_manager_relay_pending_defer(sm, 3, "W5REL", "", 3, far(), 0, false, 0, 0), 0);
    ASSERT_GT(station_manager_relay_pending_hold(sm, 4, "N1REQ", 0, far()), 0);
    const int64_t later = mono() + 100000;
    ASSERT_TRUE(station_manager_relay_pending_summary(sm, later, 1, later, &sum));
    EXPECT_EQ(sum.seeking, 1);
    EXPECT_EQ(sum.deferred, 2);
    EXPECT_EQ(sum.held, 1);
    EXPECT_EQ(sum.seeking_due, 1);
    EXPECT_EQ(sum.deferred_due, 1) << "a deferred row without a destination is never taken";
    EXPECT_EQ(sum.first_deadline_ms, soon);
    // With a cool-down of 1000000 ms none of the fresh rows is due.
    ASSERT_TRUE(station_manager_relay_pending_summary(sm, mono(), 1000000, mono(), &sum));
    EXPECT_EQ(sum.seeking_due + sum.deferred_due, 0) << "within the cool-down";
}

TEST_F(RelayPendingTest, HeldRequestersHeardLately) {
    // N2REQ was heard now and N1REQ 600 s ago, outside the 120 s window asked for below. N3REQ has
    // no station row at all, so one requester of three remains.
    ASSERT_TRUE(raw->exec(("INSERT INTO stations(callsign,last_heard,heard_group,dial_hz) VALUES('N2REQ'," +
                           std::to_string(platform_wall_ms() / 1000) + ",1,0),('N1REQ'," +
                           std::to_string(platform_wall_ms() / 1000 - 600) + ",1,0)")
                              .c_str()));
    for (const char *r : {"N1REQ", "N2REQ", "N3REQ"}) ASSERT_GT(station_manager_relay_pending_hold(sm, 1, r, 0, far()), 0);
    char out[8][16];
    ASSERT_EQ(station_manager_relay_pending_held_requesters_heard(sm, 120, out, 8), 1);
    EXPECT_STREQ(out[0], "N2REQ");
}

// Rows keep their remaining life across a restart: the new run's clock offset is moved instead
// of waiting.
TEST_F(RelayPendingTest, DeadlineSurvivesARestart) {
    int64_t t0 = mono();
    ASSERT_GT(station_manager_relay_pending_hold(sm, 1, "N1REQ", 0, t0 + 60000), 0);
    // 30 s later a new run whose monotonic clock restarted near zero: its offset is larger by the
    // old monotonic time, less the new one.
    int64_t new_mono_now = 5000;
    int64_t old_offset = sm_relay_clock_offset_get(sm);
    // Stored time is monotonic time plus offset. The deadline is t0 + 60000 + old offset; less the
    // new offset it reads 60000 - 30000 + 5000 = 35000 on the new clock, which is new_mono_now +
    // 30000.
    sm_relay_clock_offset_set(sm, old_offset + (t0 + 30000) - new_mono_now);
    relay_pending_row row{};
    // At 34000 on the new clock the row still has a second to live. At 35000, exactly its
    // deadline, it counts as expired.
    EXPECT_EQ(station_manager_relay_pending_take_expired(sm, new_mono_now + 29000, &row, 1), 0);
    ASSERT_EQ(station_manager_relay_pending_take_expired(sm, new_mono_now + 30000, &row, 1), 1);
    EXPECT_EQ(row.deadline_ms, new_mono_now + 30000);
}

TEST_F(RelayPendingTest, DropOwnAndListCap) {
    ASSERT_GT(station_manager_relay_pending_defer(sm, 1, "W5REL", "K1ABC", 42, far(), 0, false, 0, 0), 0);
    ASSERT_GT(station_manager_relay_pending_seek_ex(sm, 2, "K1ABC", 42, far(), 0, false, 0, 0, false), 0);
    ASSERT_GT(station_manager_relay_pending_hold(sm, 3, "N1REQ", 0, far()), 0);
    // Deferred and seeking rows with tx_id 42 go together, whatever their crc16. Dropping 0
    // removes nothing, so the held row, stored without a tx_id, survives.
    EXPECT_EQ(station_manager_relay_pending_drop_own(sm, 42), 2);
    EXPECT_EQ(station_manager_relay_pending_drop_own(sm, 0), 0);
    // Distinct crc16 values keep these rows from replacing each other, so the table holds 521 and
    // the list stops at its cap of 500, newest id first.
    for (int i = 0; i < 520; ++i)
        ASSERT_GT(station_manager_relay_pending_hold(sm, (uint16_t)i, "N3", 0, far()), 0);
    std::vector<relay_pending_row> rows(1000);
    EXPECT_EQ(station_manager_list_relay_pending(sm, rows.data(), 1000), 500);
    EXPECT_GT(rows[0].id, rows[1].id);
}

}  // namespace
