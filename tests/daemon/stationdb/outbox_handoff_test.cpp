/*
 * Checks how outbox items are handed between members and how each side learns the outcome. An item
 * can be adopted from another member, transferred or ceded to one, mirrored back when finished,
 * reclaimed, or held in escrow elsewhere. Tests for mail copies, broadcast pickups and the uplink
 * queue follow. Rows are added through the manager, and their columns are then read by raw SQL so
 * that the stored state itself is checked.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/arena.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/outbox_handoff.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/daemon/stationdb/stationdb_fixture.h"
#include "tests/daemon/stationdb/stationdb_test_util.h"

namespace {

const uint8_t kBody[] = {'m', 'a', 'i', 'l'};

// Items returned by the selection calls keep their strings in this arena, which lives for one
// test.
class HandoffTest : public StationDbTest {
protected:
    void TearDown() override {
        arena_destroy(a);
        StationDbTest::TearDown();
    }
    // Defaults to mail for a single station, the kind that escrow and pickups select on. It does
    // not check the id, so a failed insert shows up in the test's later checks.
    int64_t add(int32_t state, int32_t kind = OUTBOX_KIND_MAIL, const char *dst = "K1ABC") {
        return station_manager_outbox_add(sm, nullptr, dst, 0, kBody, sizeof kBody, state, kind);
    }
    long long col(const char *c, int64_t id) {
        return raw->scalar(
            ("SELECT " + std::string(c) + " FROM outbox WHERE id=" + std::to_string(id)).c_str());
    }
    // The text goes straight into the SELECT list, so a joined expression works as well as a
    // column name. One comparison can then cover several columns.
    std::string text(const char *c, int64_t id) {
        return raw->text(
            ("SELECT " + std::string(c) + " FROM outbox WHERE id=" + std::to_string(id)).c_str());
    }
    arena *a = arena_create(0);
};

// The pair of origin member and origin id identifies an adopted item. Offering m2 and 17 again
// returns the first row's id with inserted set to 0, even though the destination differs, so a
// repeated offer cannot send the item twice. An empty member or an id of 0 cannot form a pair and
// is refused.
TEST_F(HandoffTest, AdoptInsertsOncePerOriginPair) {
    int inserted = -1;
    int64_t id = station_manager_outbox_adopt_insert(sm, "", nullptr, 0, kBody, sizeof kBody, 4, 0, "m2", 17,
                                                     &inserted);
    ASSERT_GT(id, 0);
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(col("state", id), OUTBOX_PENDING);
    EXPECT_EQ(text("dst", id), "");
    EXPECT_EQ(
        station_manager_outbox_adopt_insert(sm, "", "X", 0, kBody, sizeof kBody, 4, 0, "m2", 17, &inserted),
        id);
    EXPECT_EQ(inserted, 0);
    EXPECT_EQ(station_manager_outbox_count(sm, -1), 1);
    EXPECT_EQ(
        station_manager_outbox_adopt_insert(sm, "", "X", 0, kBody, sizeof kBody, 4, 0, "", 17, &inserted),
        -1);
    EXPECT_EQ(
        station_manager_outbox_adopt_insert(sm, "", "X", 0, kBody, sizeof kBody, 4, 0, "m2", 0, &inserted),
        -1);
}

TEST_F(HandoffTest, TransferCedeMirrorAndReclaim) {
    int64_t pending = add(OUTBOX_PENDING);
    // A pending item cannot be marked as transferred, yet it can be ceded, which is for an item
    // that another member has already adopted. A deferred item can be transferred directly, as
    // below.
    EXPECT_FALSE(station_manager_outbox_mark_transferred(sm, pending, "m2", "busy"));
    LogTap tap;
    EXPECT_TRUE(station_manager_outbox_cede(sm, pending, "m2", "adopted while away"));
    EXPECT_EQ(col("state", pending), OUTBOX_TRANSFERRED);
    EXPECT_EQ(text("xfer_member", pending), "m2");
    EXPECT_EQ(tap.lines("outbox_state ").size(), 1u);
    EXPECT_FALSE(station_manager_outbox_cede(sm, pending, "", "x"));

    int64_t deferred = add(OUTBOX_DEFERRED);
    EXPECT_TRUE(station_manager_outbox_mark_transferred(sm, deferred, "m3", "handed on"));
    // The other member's outcome is copied onto the local row, which is possible only while that
    // row is in the transferred state. The member's name stays as a record of who delivered.
    EXPECT_TRUE(station_manager_outbox_mirror_result(sm, deferred, OUTBOX_SENT, "delivered by m3"));
    EXPECT_EQ(col("state", deferred), OUTBOX_SENT);
    EXPECT_EQ(text("xfer_member", deferred), "m3");

    // A second tap, so that only events from the reclaim are counted and not those of the
    // transfers above.
    LogTap tap2;
    EXPECT_EQ(station_manager_outbox_reclaim_transferred(sm, "m9"), 0);
    // Only the ceded row still waits on m2; the other went to m3 and is already sent. The
    // reclaimed row returns to state 5 with the member cleared, so a late result for it is refused
    // below.
    EXPECT_EQ(station_manager_outbox_reclaim_transferred(sm, "m2"), 1);
    EXPECT_EQ(text("state || '|' || xfer_member || '|' || error", pending),
              "5||transfer target departed; requeued");
    EXPECT_FALSE(station_manager_outbox_mirror_result(sm, pending, OUTBOX_SENT, nullptr))
        << "no longer transferred";
    auto ev = tap2.lines("outbox_state ");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_NE(ev[0].find("state=5 name=deferred"), std::string::npos) << ev[0];
}

TEST_F(HandoffTest, LapsedTransfersComeBackWithTheirMember) {
    int64_t old_item = add(OUTBOX_DEFERRED), new_item = add(OUTBOX_DEFERRED);
    ASSERT_TRUE(station_manager_outbox_mark_transferred(sm, old_item, "m2", nullptr));
    ASSERT_TRUE(station_manager_outbox_mark_transferred(sm, new_item, "m2", nullptr));
    // Backdates one row below the cutoff of 1000, while the other keeps its real creation time far
    // above it. Only the first comes back, and unlike a reclaim after a departure it keeps the
    // member's name.
    ASSERT_TRUE(raw->exec(("UPDATE outbox SET created_ms=100 WHERE id=" + std::to_string(old_item)).c_str()));
    EXPECT_EQ(station_manager_outbox_reclaim_transferred_lapsed(sm, 1000), 1);
    EXPECT_EQ(col("state", old_item), OUTBOX_DEFERRED);
    EXPECT_EQ(text("xfer_member", old_item), "m2");
    EXPECT_EQ(col("state", new_item), OUTBOX_TRANSFERRED);
}

TEST_F(HandoffTest, MirroringSelectsFinishedAdoptedItems) {
    outbox_item it;
    EXPECT_EQ(station_manager_outbox_next_unmirrored(sm, a, &it), 0);
    int inserted;
    int64_t adopted =
        station_manager_outbox_adopt_insert(sm, nullptr, "K1ABC", 0, kBody, 4, 4, 0, "m2", 5, &inserted);
    // Finished but without an origin member, so there is nobody to report it to and it must not be
    // selected.
    add(OUTBOX_SENT);  // local
    EXPECT_EQ(station_manager_outbox_next_unmirrored(sm, a, &it), 0) << "still pending";
    // Deposited counts as finished for mirroring. Marking the item as mirrored then takes it out
    // of the selection, so it is reported once.
    ASSERT_TRUE(station_manager_outbox_set_state(sm, adopted, OUTBOX_DEPOSITED, nullptr));
    ASSERT_EQ(station_manager_outbox_next_unmirrored(sm, a, &it), 1);
    EXPECT_EQ(it.id, adopted);
    EXPECT_STREQ(it.origin_member, "m2");
    EXPECT_TRUE(station_manager_outbox_set_mirrored(sm, adopted));
    EXPECT_EQ(station_manager_outbox_next_unmirrored(sm, a, &it), 0);
}

TEST_F(HandoffTest, EscrowOfferReleaseAndRetry) {
    outbox_item it;
    int64_t mail = add(OUTBOX_PENDING);
    // A text item is never offered for escrow, so the selection below must return the mail item.
    add(OUTBOX_PENDING, OUTBOX_KIND_TEXT);
    ASSERT_EQ(station_manager_outbox_next_unescrowed_mail(sm, a, &it), 1);
    EXPECT_EQ(it.id, mail);
    LogTap tap;
    ASSERT_TRUE(station_manager_outbox_set_escrow(sm, mail, "m4"));
    auto ev = tap.lines("outbox_flag ");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_NE(ev[0].find("flag=escrow value=m4"), std::string::npos) << ev[0];
    EXPECT_EQ(station_manager_outbox_next_unescrowed_mail(sm, a, &it), 0);
    // Null is refused, while an empty string clears the member and puts the item back among those
    // to be offered.
    EXPECT_FALSE(station_manager_outbox_set_escrow(sm, mail, nullptr));
    ASSERT_TRUE(station_manager_outbox_set_escrow(sm, mail, ""));
    EXPECT_EQ(station_manager_outbox_next_unescrowed_mail(sm, a, &it), 1) << "a failed offer is made again";
    ASSERT_TRUE(station_manager_outbox_set_escrow(sm, mail, "m4"));

    int64_t id = 0;
    char member[17];
    EXPECT_EQ(station_manager_outbox_next_escrow_release(sm, &id, member), 0) << "still pending";
    // The escrow holder is told to let go only once the item is finished; while it was pending,
    // the copy was still needed.
    ASSERT_TRUE(station_manager_outbox_set_state(sm, mail, OUTBOX_SENT, nullptr));
    ASSERT_EQ(station_manager_outbox_next_escrow_release(sm, &id, member), 1);
    EXPECT_EQ(id, mail);
    EXPECT_STREQ(member, "m4");
    ASSERT_TRUE(station_manager_outbox_set_escrow_released(sm, mail));
    EXPECT_EQ(station_manager_outbox_next_escrow_release(sm, &id, member), 0);
    // Setting the member again undoes the released mark, which is how a release that did not get
    // through is queued once more.
    ASSERT_TRUE(station_manager_outbox_set_escrow(sm, mail, "m4"));
    EXPECT_EQ(station_manager_outbox_next_escrow_release(sm, &id, member), 1)
        << "a failed release is tried again";
}

TEST_F(HandoffTest, CmsCopyAndPickups) {
    int64_t id = add(OUTBOX_SENT);
    // An item with no copy noted reads as 0. Once the state is CMS_COPY_LEFT, which is 2, the sent
    // item is selected for closing that copy.
    EXPECT_EQ(station_manager_outbox_get_cms_copy(sm, id), 0);
    int64_t found = 0;
    char dst[16];
    EXPECT_FALSE(station_manager_outbox_next_cms_copy_close(sm, &found, dst));
    ASSERT_TRUE(station_manager_outbox_set_cms_copy(sm, id, CMS_COPY_LEFT));
    EXPECT_EQ(station_manager_outbox_get_cms_copy(sm, id), 2);
    ASSERT_TRUE(station_manager_outbox_next_cms_copy_close(sm, &found, dst));
    EXPECT_EQ(found, id);
    EXPECT_STREQ(dst, "K1ABC");
    EXPECT_FALSE(station_manager_outbox_set_cms_copy(sm, 9999, 1));

    add(OUTBOX_DEFERRED, OUTBOX_KIND_MAIL, "K1ABC");  // to one station: not a pickup
    int64_t cq = add(OUTBOX_DEFERRED, OUTBOX_KIND_MAIL, "0CQCQCQ");
    int64_t created = -1;
    // Finds the oldest deferred broadcast item created after the given time and reports when it
    // was created. Passing that time back continues the walk; at the end it returns 0 and sets the
    // time to 0. The second call can pass created both ways because the argument is copied before
    // the call.
    EXPECT_EQ(station_manager_outbox_deferred_pickup_oldest(sm, OUTBOX_KIND_MAIL, 0, &created), cq);
    EXPECT_GT(created, 0);
    EXPECT_EQ(station_manager_outbox_deferred_pickup_oldest(sm, OUTBOX_KIND_MAIL, created, &created), 0);
    EXPECT_EQ(created, 0);
    // Three rows share this body: id, id + 1 and the broadcast at id + 2. With the newest marked
    // as a pickup delivery, the payload search must fall back to id + 1.
    ASSERT_TRUE(station_manager_outbox_mark_pickup_delivery(sm, cq));
    EXPECT_EQ(station_manager_outbox_find_payload(sm, kBody, sizeof kBody), id + 1)
        << "pickup deliveries are skipped";
}

TEST_F(HandoffTest, UplinkQueue) {
    uplink_pending p{};
    uint8_t buf[8];
    EXPECT_EQ(station_manager_uplink_next_pending(sm, &p, buf, sizeof buf), 0);
    // Ten bytes against a buffer of eight, so the first read fails with -1. The item stays
    // pending, and the larger buffer then receives it whole.
    int64_t id = station_manager_uplink_enqueue(sm, 3, 42, (const uint8_t *)"0123456789", 10);
    ASSERT_GT(id, 0);
    EXPECT_EQ(station_manager_uplink_enqueue(sm, 3, 42, nullptr, 1), -1);
    EXPECT_EQ(station_manager_uplink_next_pending(sm, &p, buf, sizeof buf), -1) << "too big for the buffer";
    uint8_t big[16];
    ASSERT_EQ(station_manager_uplink_next_pending(sm, &p, big, sizeof big), 10);
    EXPECT_EQ(p.id, id);
    EXPECT_EQ(p.ref_id, 42);
    // Moving the item to state 1 counts an attempt and takes it out of the pending selection.
    ASSERT_TRUE(station_manager_uplink_set_state(sm, id, 1));
    EXPECT_EQ(raw->scalar("SELECT attempts FROM uplink_outbox"), 1);
    EXPECT_EQ(station_manager_uplink_next_pending(sm, &p, big, sizeof big), 0);
}

}  // namespace
