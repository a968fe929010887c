/*
 * Tests the periodic sweep over mail that has aired but that nobody confirmed taking, and the
 * cluster housekeeping done in the same sweep. When its pickup window closes, mail to everyone
 * goes from sent to deferred; a heard gateway then arms a nudge, and a later sweep puts due rows
 * back to pending and posts sends addressed to that gateway. The loop and station store are real,
 * while a scripted table stands in for the cluster and records what it is asked. Settling time,
 * backoff and housekeeping all run on the clock, so the tests alternate advance_ms() with sweep(),
 * and the order of these calls matters.
 */
#include "daemon/sendqueue/pickup_sweep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/env_settings.h"
#include "common/text.h"
#include "daemon/air/beacons.h"
#include "daemon/loop/loop_cluster.h"
#include "daemon/air/nav_book.h"
#include "daemon/air/pacing.h"
#include "daemon/sendqueue/message_lifetime.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/rules/beacon_convergence.h"
#include "daemon/stationdb/cluster_journal.h"
#include "daemon/stationdb/cluster_members.h"
#include "daemon/stationdb/outbox_handoff.h"
#include "daemon/stationdb/stations.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"

namespace {

// The reason stored on a row when its window closes. The deferred() helper writes the same text,
// so rows made by hand look like those the sweep leaves.
constexpr const char *k_no_pickup = "no pickup: waiting for a gateway";
constexpr const char *k_retrying = "gateway heard; retrying pickup";

// The wait doubles with each try and stops growing at 32 times the base. With 60 s, one try waits
// 60 s, three wait 240 s, six wait 1920 s, and forty still wait 1920 s. A row never tried is due
// at once. The other limits are checked at the exact millisecond and one before it.
TEST(PickupSweep, ARetriedRowWaitsLongerAfterEachTry) {
    constexpr uint64_t base = 60000;
    struct Case {
        int32_t attempts;
        int64_t since_update;
        bool due;
    } cases[] = {
        {0, 0, true},          {1, base - 1, false},      {1, base, true},      {3, 4 * base - 1, false},
        {3, 4 * base, true},   {6, 32 * base - 1, false}, {6, 32 * base, true}, {40, 32 * base - 1, false},
        {40, 32 * base, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sendq_pickup_retry_due(c.attempts, 1000000, 1000000 + c.since_update, base), c.due)
            << c.attempts << " tries, " << c.since_update << " ms";
}

TEST(PickupSweep, MailToEveryoneIsAnEmptyOrBroadcastDestination) {
    EXPECT_TRUE(sendq_pickup_to_everyone(nullptr));
    EXPECT_TRUE(sendq_pickup_to_everyone(""));
    EXPECT_TRUE(sendq_pickup_to_everyone("0CQCQCQ"));
    EXPECT_FALSE(sendq_pickup_to_everyone("N0ABC"));
    // A leading zero alone does not make a broadcast: "0CQCQCQ" counts as everyone, this one does
    // not.
    EXPECT_FALSE(sendq_pickup_to_everyone("0TNET"));
}

// What the scripted cluster row was asked to do.
struct cluster_calls {
    // Clearing this makes member_id report no membership while the table stays attached.
    bool active = true;
    std::string self = "M1";
    // The first three hold "member/row id" entries; adopted holds bare member ids.
    std::vector<std::string> sent, escrowed, released, adopted;
};

// A member table of the loop's cluster table form; outside a cluster it has no member id.
const el_cluster_ops k_scripted_cluster = {
    .backhaul_send = nullptr,
    .backhaul_take = nullptr,
    .backhaul_requeue_front = nullptr,
    .member_id =
        [](void *c, char out[17]) {
            const cluster_calls *calls = static_cast<cluster_calls *>(c);
            // The buffer takes 16 characters and a terminator. Outside a cluster it is set to an
            // empty string, so the caller never reads stale bytes.
            text_copy(out, 17, calls->active ? calls->self.c_str() : "");
            return calls->active;
        },
    .obx_send =
        [](void *c, const char *member, int64_t oid, const char *, const char *, int32_t, int32_t, int64_t,
           const uint8_t *, size_t) {
            static_cast<cluster_calls *>(c)->sent.push_back(std::string(member) + "/" + std::to_string(oid));
        },
    .obx_escrow =
        [](void *c, const char *holder, int64_t oid, const char *, const char *, int32_t, int32_t, int64_t,
           const uint8_t *, size_t) {
            static_cast<cluster_calls *>(c)->escrowed.push_back(std::string(holder) + "/" +
                                                                std::to_string(oid));
        },
    .release_send =
        [](void *c, const char *holder, int64_t oid) {
            static_cast<cluster_calls *>(c)->released.push_back(std::string(holder) + "/" +
                                                                std::to_string(oid));
        },
    .adopt_departed =
        [](void *c, const char *member) {
            static_cast<cluster_calls *>(c)->adopted.push_back(member);
            // A fixed answer, whatever the member; it comes back as the row count in the adoption
            // event.
            return 2;
        },
    .dep_send = nullptr,
    .cms_call = nullptr,
};

class PickupSweepLoop : public SendqTest {
protected:
    void TearDown() override {
        // The loop holds a pointer to calls, a member of this fixture, so the table is detached
        // before the base class takes the loop down.
        event_loop_set_cluster_ops(loop, nullptr, nullptr);
        SendqTest::TearDown();
    }
    void join_cluster() { event_loop_set_cluster_ops(loop, &k_scripted_cluster, &calls); }
    uint64_t now() { return platform_time_ms(); }
    // The sweep takes two clocks, the one that deadlines and backoff in these tests run on and the
    // wall clock.
    void sweep() { sendq_mail_pickup_sweep(sq, now(), platform_wall_ms()); }

    // An own mail to everyone that has aired and waits for its pickup.
    int64_t aired_to_everyone(const char *dst, const std::string &body) {
        const int64_t id =
            station_manager_outbox_add(sm, nullptr, dst, 0, reinterpret_cast<const uint8_t *>(body.data()),
                                       body.size(), OUTBOX_PENDING, OUTBOX_KIND_MAIL);
        // The row goes through airing on its way to sent, as a real transmission would, so its
        // count of tries is 1 and not 0.
        station_manager_outbox_set_state(sm, id, OUTBOX_AIRING, nullptr);
        station_manager_outbox_set_state(sm, id, OUTBOX_SENT, nullptr);
        return id;
    }
    // Registers a wait by hand in the first free slot, with a deadline one full window from now.
    // The broadcast flag decides whether the row is deferred when that deadline passes.
    void wait_pickup(int64_t id, bool broadcast) {
        for (sendq_recent_mail &m : sq->recent_mails)
            if (!m.in_use) {
                // The values are positional and follow the field order of sendq_recent_mail;
                // reordering that struct changes their meaning here.
                m = sendq_recent_mail{1, uint8_t(broadcast), 0x1234, uint64_t(id),
                                      now() + sendq_pickup_window_ms()};
                return;
            }
        FAIL() << "no free pickup wait";
    }
    // A deferred mail to everyone that aired tries times.
    int64_t deferred(int tries = 1, const char *dst = "", const std::string &body = "a mail to anyone") {
        const int64_t id =
            station_manager_outbox_add(sm, nullptr, dst, 0, reinterpret_cast<const uint8_t *>(body.data()),
                                       body.size(), OUTBOX_PENDING, OUTBOX_KIND_MAIL);
        // Each move to airing counts as one try, which is how tries sets the backoff: 3 gives a
        // wait of four times the base.
        for (int i = 0; i < tries; ++i) station_manager_outbox_set_state(sm, id, OUTBOX_AIRING, nullptr);
        station_manager_outbox_set_state(sm, id, OUTBOX_DEFERRED, k_no_pickup);
        return id;
    }
    // Makes the station known, marks it as having internet access and then reports it as heard,
    // which arms the nudge. The capability time is in seconds, hence the division by 1000.
    void hear_gateway(const char *gw = "N0GGG") {
        station_manager_update(sm, gw, "FN42", 3.0f, true);
        station_manager_set_caps_inet(sm, gw, true, platform_wall_ms() / 1000);
        sendq_pickup_gateway_heard(loop, now());
    }
    // The destinations of the sends the retry posted to the loop.
    std::vector<std::string> posted() {
        std::vector<std::string> to;
        loop_message msg;
        while (mqueue_recv_timeout(event_loop_get_main_queue(loop), &msg, 0) == 0) {
            if (msg.type == LOOP_MSG_CLIENT_SEND)
                to.push_back(static_cast<send_request *>(msg.payload)->dst_call);
            dispatch(&msg);
        }
        return to;
    }
    // Counts over the whole test, since nothing here clears the statuses; a repeated report of the
    // same state shows up as 2.
    size_t statuses_of(int64_t id, const char *state) {
        size_t n = 0;
        for (const auto &s : statuses) n += s.id == uint64_t(id) && s.state == state;
        return n;
    }

    cluster_calls calls;
};

TEST_F(PickupSweepLoop, AMailNobodyTookIsDeferredOnceWhenItsWindowCloses) {
    const int64_t open = aired_to_everyone("", "to everyone");
    const int64_t cq = aired_to_everyone("0CQCQCQ", "to everyone again");
    const int64_t settled = aired_to_everyone("", "taken already");
    // Its wait is still registered below, but the row has moved on. The sweep must look at the
    // row's present state and leave it deposited.
    station_manager_outbox_set_state(sm, settled, OUTBOX_DEPOSITED, nullptr);
    const int64_t directed = aired_to_everyone("N0DST", "to one station");
    wait_pickup(open, true);
    wait_pickup(cq, true);
    wait_pickup(settled, true);
    // Not flagged as broadcast, so this row stays sent although its window closes with the others.
    wait_pickup(directed, false);
    // One second before the windows close; the next step of 2000 ms goes one second past.
    advance_ms(sendq_pickup_window_ms() - 1000);
    sweep();
    EXPECT_EQ(ev_count("mail_pickup_deferred"), 0u);
    advance_ms(2000);
    sweep();
    // Nothing may happen on this second pass: the counts below stay at one report for each row.
    sweep();
    std::string error;
    for (int64_t id : {open, cq}) {
        EXPECT_EQ(row_state(id, &error), OUTBOX_DEFERRED);
        EXPECT_EQ(error, k_no_pickup);
        EXPECT_EQ(statuses_of(id, "deferred"), 1u);
    }
    EXPECT_EQ(ev_count("mail_pickup_deferred"), 2u);
    EXPECT_EQ(row_state(settled), OUTBOX_DEPOSITED);
    EXPECT_EQ(row_state(directed), OUTBOX_SENT);
    // Slots are freed for the settled and the directed mail as well, or waits that can no longer
    // change anything would fill the table.
    for (const sendq_recent_mail &m : sq->recent_mails) EXPECT_FALSE(m.in_use);
}

TEST_F(PickupSweepLoop, AHeardGatewayBringsTheDeferredMailBackWhenTheLanesAreFree) {
    const int64_t id = deferred(1, "0CQCQCQ");
    // One try means a wait of one base, so from here the backoff no longer holds the row and each
    // refusal below has another cause.
    advance_ms(env_settings_get().mail_pickup_retry_base_ms);
    hear_gateway();
    // Keeps lane 1 busy for 10 s. The sweeps run at 0, 3 and 11 s: the first is too early, the
    // second finds the lane busy, and by the third the lane is free but the pacing gate is shut.
    nav_apply_announce(air_nav(loop), 1, now() + 10000);
    sweep();  // before the settling time
    advance_ms(3000);
    sweep();  // lane 1 still busy
    shut_pacing(true);
    advance_ms(8000);
    sweep();  // the pacing gate shut
    EXPECT_EQ(row_state(id), OUTBOX_DEFERRED);
    EXPECT_EQ(ev_count("mail_pickup_retry"), 0u);
    shut_pacing(false);
    sweep();
    EXPECT_EQ(row_state(id), OUTBOX_PENDING);
    EXPECT_TRUE(status_seen(uint64_t(id), "pending", k_retrying));
    EXPECT_TRUE(ev_seen("mail_pickup_retry", {{"tx_id", std::to_string(id)}, {"via", "0CQCQCQ"}}));
    // The retry is addressed to the gateway that was heard, while the event still names the
    // destination of the mail.
    EXPECT_EQ(posted(), std::vector<std::string>{"N0GGG"});
    // Zero means no nudge is waiting; a successful retry uses it up.
    EXPECT_EQ(sq->pickup_sweep.gateway_heard_ms, 0u);
}

TEST_F(PickupSweepLoop, WithoutAGatewayHeardTheRowsOnlyWait) {
    const int64_t id = deferred(1);
    // The row is due from here on, so the missing gateway is the one thing that keeps it back.
    advance_ms(env_settings_get().mail_pickup_retry_base_ms);
    sweep();
    advance_ms(5000);
    sweep();
    EXPECT_EQ(row_state(id), OUTBOX_DEFERRED);
    EXPECT_TRUE(posted().empty());
}

TEST_F(PickupSweepLoop, ARowBackingOffHoldsTheNudgeOnceAndIsTriedWhenDue) {
    // Three tries give a wait of four bases, 240 s, counted from the last update of the row.
    const int64_t id = deferred(3);
    hear_gateway();
    advance_ms(2500);
    sweep();
    advance_ms(1000);
    sweep();
    // Both sweeps find the nudge and no due row, but the hold is logged once, not at each pass.
    EXPECT_EQ(ev_count("mail_pickup_nudge_held"), 1u);
    EXPECT_TRUE(ev_seen("mail_pickup_nudge_held", {{"gateway", "N0GGG"}}));
    EXPECT_NE(sq->pickup_sweep.gateway_heard_ms, 0u);  // kept for the next sweep
    EXPECT_EQ(row_state(id), OUTBOX_DEFERRED);
    // The total is now 2500 + 1000 + 234000 = 237500 ms, which is 2500 ms short. The 3000 ms
    // further down bring it to 240500 and make the row due.
    advance_ms(4 * env_settings_get().mail_pickup_retry_base_ms - 6000);
    sweep();
    EXPECT_EQ(row_state(id), OUTBOX_DEFERRED);  // just short of 240 s after its last update
    hear_gateway();
    advance_ms(3000);
    sweep();
    EXPECT_EQ(row_state(id), OUTBOX_PENDING);
    EXPECT_EQ(ev_count("mail_pickup_nudge_held"), 1u);
}

TEST_F(PickupSweepLoop, EightRowsGoInOneSweepAndTheNinthWaitsForTheNextGateway) {
    std::vector<int64_t> ids;
    // Rows are made in order, and the checks rely on the first eight being taken before the ninth.
    for (int i = 0; i < 9; ++i) ids.push_back(deferred(1, "", "mail " + std::to_string(i)));
    advance_ms(env_settings_get().mail_pickup_retry_base_ms);
    hear_gateway();
    advance_ms(2500);
    sweep();
    EXPECT_TRUE(ev_seen("mail_pickup_retry_batch", {{"rows", "8"}}));
    // One send for each row of the batch, all to the same gateway.
    EXPECT_EQ(posted(), std::vector<std::string>(8, "N0GGG"));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(row_state(ids[i]), OUTBOX_PENDING) << i;
    EXPECT_EQ(row_state(ids[8]), OUTBOX_DEFERRED);
    // Time alone does not release the ninth row: the first batch used up the nudge, so a gateway
    // must be heard again.
    advance_ms(5000);
    sweep();
    EXPECT_EQ(row_state(ids[8]), OUTBOX_DEFERRED);
    hear_gateway();
    advance_ms(2500);
    sweep();
    EXPECT_EQ(row_state(ids[8]), OUTBOX_PENDING);
}

TEST_F(PickupSweepLoop, DepartedMembersAreReclaimedAndAdoptedOncePerHousekeeping) {
    join_cluster();
    const int64_t wall = station_manager_cluster_now_ms();
    cluster_member_record gone{};
    text_copy(gone.member_id, sizeof gone.member_id, "M2");
    // One millisecond beyond the departure limit, so M2 counts as gone while M3, seen just now,
    // does not.
    gone.last_seen_ms = wall - sendq_cluster_depart_ms() - 1;
    cluster_member_record fresh{};
    text_copy(fresh.member_id, sizeof fresh.member_id, "M3");
    fresh.last_seen_ms = wall;
    for (auto *m : {&gone, &fresh}) ASSERT_TRUE(station_manager_cluster_upsert(sm, m, wall - 1000000));
    ASSERT_TRUE(station_manager_cluster_seen(sm, "M2", gone.last_seen_ms));
    ASSERT_TRUE(station_manager_cluster_seen(sm, "M3", fresh.last_seen_ms));
    const int64_t handed = deferred(1, "N0DST");
    // Marks the row as in the care of M2, so that M2's departure gives the sweep something to take
    // back.
    ASSERT_TRUE(station_manager_outbox_mark_transferred(sm, handed, "M2", "gateway member"));
    sweep();
    // Falls within the same housekeeping interval, so M2 must not be adopted a second time.
    sweep();
    EXPECT_EQ(calls.adopted, std::vector<std::string>{"M2"});
    EXPECT_TRUE(ev_seen("mail_obx_reclaimed", {{"member", "M2"}, {"rows", "1"}}));
    // The 2 is the scripted answer of adopt_departed, whereas the 1 in the event before is the row
    // really taken back from the store.
    EXPECT_TRUE(ev_seen("mail_obx_adopted_departed", {{"member", "M2"}, {"rows", "2"}}));
    EXPECT_EQ(row_state(handed), OUTBOX_DEFERRED);  // back to this daemon's own waiting mail
    // Opens the next housekeeping round. M2 is still listed and is adopted again, but its row has
    // already come back, so no second reclaim is logged.
    advance_ms(30000);
    sweep();
    EXPECT_EQ(calls.adopted.size(), 2u);
    EXPECT_EQ(ev_count("mail_obx_reclaimed"), 1u);  // nothing more to requeue
}

TEST_F(PickupSweepLoop, AGatewayMemberHoldsEscrowCopiesUntilTheRowsEnd) {
    join_cluster();
    const int64_t wall = station_manager_cluster_now_ms();
    cluster_member_record gw{};
    text_copy(gw.member_id, sizeof gw.member_id, "M3");
    gw.last_seen_ms = wall;
    ASSERT_TRUE(station_manager_cluster_upsert(sm, &gw, wall - 1000));
    ASSERT_TRUE(station_manager_cluster_seen(sm, "M3", wall));
    // The gateway flag is what makes M3 a holder for copies of waiting mail.
    ASSERT_TRUE(station_manager_cluster_set_gw(sm, "M3", 1));
    const std::string body = "waiting to air";
    const int64_t id =
        station_manager_outbox_add(sm, nullptr, "N0DST", 0, reinterpret_cast<const uint8_t *>(body.data()),
                                   body.size(), OUTBOX_PENDING, OUTBOX_KIND_MAIL);
    sweep();
    EXPECT_EQ(calls.escrowed, std::vector<std::string>{"M3/" + std::to_string(id)});
    EXPECT_TRUE(ev_seen("mail_obx_escrow_offered", {{"holder", "M3"}, {"tx_id", std::to_string(id)}}));
    // Ends the row's wait, so the next round must release the copy and not offer another.
    station_manager_outbox_set_state(sm, id, OUTBOX_SENT, nullptr);
    advance_ms(30000);
    sweep();
    EXPECT_EQ(calls.escrowed.size(), 1u);
    EXPECT_EQ(calls.released, std::vector<std::string>{"M3/" + std::to_string(id)});
    advance_ms(30000);
    sweep();
    // A released copy is forgotten; a further round does not ask M3 again.
    EXPECT_EQ(calls.released.size(), 1u);
}

TEST_F(PickupSweepLoop, WithoutAMailServerAWaitingMailIsHandedToAGatewayMember) {
    join_cluster();
    const int64_t wall = station_manager_cluster_now_ms();
    cluster_member_record gw{};
    text_copy(gw.member_id, sizeof gw.member_id, "M3");
    ASSERT_TRUE(station_manager_cluster_upsert(sm, &gw, wall - 1000));
    // The record above leaves last_seen_ms at zero, so this call is what makes M3 count as
    // present.
    ASSERT_TRUE(station_manager_cluster_seen(sm, "M3", wall));
    ASSERT_TRUE(station_manager_cluster_set_gw(sm, "M3", 1));
    const int64_t id = deferred(1);
    hear_gateway();
    advance_ms(2500);
    sweep();
    // Repeating the sweep at once must not hand the mail over twice.
    sweep();
    EXPECT_EQ(calls.sent, std::vector<std::string>{"M3/" + std::to_string(id)});
    EXPECT_EQ(row_state(id), OUTBOX_DEFERRED);  // the member acts, not this daemon
    EXPECT_EQ(ev_count("mail_pickup_retry"), 0u);
    advance_ms(30000);
    // Refreshes M3 after the 30 s, so that it still counts as present when the next round looks
    // for a member.
    station_manager_cluster_seen(sm, "M3", station_manager_cluster_now_ms());
    sweep();
    // The row is still deferred, so the next round hands it over again.
    EXPECT_EQ(calls.sent.size(), 2u);
}

TEST_F(PickupSweepLoop, ResultsOfHandedMailAreJournaledOnce) {
    join_cluster();
    station_manager_journal_set_origin(sm, "M1");
    const std::string body = "from another member";
    int inserted = 0;
    // Takes in a mail that M2 owns under its own row id 77. The local id is a different number,
    // and both are needed later: the local one to follow the row, M2's to report the result.
    const int64_t id = station_manager_outbox_adopt_insert(
        sm, "c1", "N0DST", 0, reinterpret_cast<const uint8_t *>(body.data()), body.size(), OUTBOX_KIND_MAIL,
        platform_wall_ms(), "M2", 77, &inserted);
    ASSERT_GT(id, 0);
    sweep();
    EXPECT_EQ(ev_count("mail_obx_result_journaled"), 0u);  // not finished yet
    station_manager_outbox_set_state(sm, id, OUTBOX_SENT, nullptr);
    sweep();
    // The result has been written by now, so this pass must add nothing.
    sweep();
    EXPECT_EQ(ev_count("mail_obx_result_journaled"), 1u);
    // The result names the owner and the owner's row id, not the local one, so that M2 can match
    // it to its own mail.
    EXPECT_TRUE(ev_seen("mail_obx_result_journaled", {{"om", "M2"}, {"oid", "77"}, {"st", "3"}}));
}

TEST_F(PickupSweepLoop, WithoutAClusterNoMemberIsAdoptedOrGivenCopies) {
    // Set before the sweep, so the table is attached but gives no member id.
    calls.active = false;
    join_cluster();
    const int64_t wall = station_manager_cluster_now_ms();
    cluster_member_record m{};
    text_copy(m.member_id, sizeof m.member_id, "M2");
    ASSERT_TRUE(station_manager_cluster_upsert(sm, &m, wall - 1000000));
    // M2 is long unseen and, with the next line, a gateway too. It would qualify for adoption and
    // for copies, so the empty lists can only come from the missing membership.
    ASSERT_TRUE(station_manager_cluster_seen(sm, "M2", wall - sendq_cluster_depart_ms() - 1));
    ASSERT_TRUE(station_manager_cluster_set_gw(sm, "M2", 1));
    deferred(1);
    sweep();
    EXPECT_TRUE(calls.adopted.empty());
    EXPECT_TRUE(calls.escrowed.empty());
    EXPECT_TRUE(calls.sent.empty());
}

// A pickup older than one lifetime is reported stale, unless the channel was contended within a
// lifetime and a gateway is near: then its lifetime is frozen (once) instead.
TEST_F(PickupSweepLoop, AStalePickupIsFrozenWhileTheChannelIsContendedAndAGatewayIsNear) {
    enum contention { NONE, BACKING_OFF, NOTED_WITHIN_A_LIFETIME, NOTED_LONG_AGO };
    const struct {
        contention c;
        bool frozen;
    } cases[] = {{NONE, false}, {BACKING_OFF, true}, {NOTED_WITHIN_A_LIFETIME, true}, {NOTED_LONG_AGO, false}};
    for (const auto &k : cases) {
        SCOPED_TRACE(int(k.c));
        log_events_clear();
        // Each case starts with a fresh sweep and fresh pacing, or contention and nudges from the
        // case before would decide this one.
        sq->pickup_sweep = sendq_pickup_sweep{};
        tx_pacing_init(air_pacing(loop));
        const int64_t id = deferred(1);
        const uint64_t life = message_lifetime_deferred_ms(loop, 0);
        ASSERT_GE(life, 900000u);
        // Noted before the clock moves, so at the sweep it is one second older than a lifetime and
        // no longer protects the mail.
        if (k.c == NOTED_LONG_AGO) tx_pacing_note_contention(air_pacing(loop), now());
        advance_ms(life + 1000);
        // Heard after the long wait, so that the gateway is near at the time of the sweep in all
        // four cases.
        hear_gateway();
        if (k.c == BACKING_OFF) tx_pacing_note_contention(air_pacing(loop), now());
        if (k.c == NOTED_WITHIN_A_LIFETIME || k.c == NOTED_LONG_AGO) {
            if (k.c == NOTED_WITHIN_A_LIFETIME) tx_pacing_note_contention(air_pacing(loop), now());
            // Takes away the active backoff and hold but leaves the time of the contention, which
            // must be enough for the freeze by itself.
            air_pacing(loop)->backoff_ms = 0;  // decayed, but noted
            air_pacing(loop)->hold_until_ms = 0;
        }
        sweep();
        // The second pass shows that a frozen lifetime is not frozen, or logged, again.
        sweep();
        EXPECT_EQ(ev_count("mail_pickup_lifetime_frozen"), k.frozen ? 1u : 0u);
        EXPECT_EQ(ev_count("mail_pickup_stale") > 0, !k.frozen);
        if (k.frozen) {
            EXPECT_TRUE(
                ev_seen("mail_pickup_lifetime_frozen", {{"tx_id", std::to_string(id)}, {"gateway", "N0GGG"}}));
        }
        // Finishes the row, so the sweep in the next case does not pick it up as well.
        station_manager_outbox_set_state(sm, id, OUTBOX_FAILED, nullptr);
    }
}

// A deferred message lives at least the station's contact horizon, which grows as the beacon
// convergence slows down; a class-1 message keeps its four hours.
TEST_F(PickupSweepLoop, ADeferredLifetimeIsAtLeastTheContactHorizon) {
    // The figures below hold for the built-in lifetime, so the test stops if the environment sets
    // one.
    ASSERT_FALSE(env_settings_get().msg_lifetime_given);
    beacon_convergence conv{};
    convergence_init(&conv, now(), nullptr, nullptr);
    // The loop keeps using this local object, so it has to be detached again before the test
    // returns.
    air_set_convergence(loop, &conv);
    for (uint32_t scale : {1u, 2u, 6u}) {
        convergence_set_idle_scale(&conv, scale, now());
        // Widened to 64 bits before the multiplication, so a long horizon in seconds cannot
        // overflow when turned into milliseconds.
        const uint64_t horizon_ms = uint64_t(convergence_contact_horizon_s(&conv)) * 1000;
        EXPECT_EQ(message_lifetime_deferred_ms(loop, 0), std::max<uint64_t>(900000, horizon_ms)) << scale;
        // Without this the check above could pass on the 900000 ms floor alone; it proves the
        // horizon is the larger value at every scale.
        EXPECT_GT(message_lifetime_deferred_ms(loop, 0), 900000u) << scale;
        // 4 x 3600 x 1000 ms, unaffected by the scale.
        EXPECT_EQ(message_lifetime_deferred_ms(loop, 1), 14400000u) << scale;
    }
    air_set_convergence(loop, nullptr);
    // With no convergence attached there is no horizon, and the floor of 15 minutes remains.
    EXPECT_EQ(message_lifetime_deferred_ms(loop, 0), 900000u);
}

}  // namespace
