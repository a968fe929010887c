// Roster requests and copies, owner instructions, recall and the net report on a loop (not
// running; handlers called directly, a fake transmitter that takes every chain). W1AW is member 3
// of net EVENING, run by K7NC (1) with N0BBB as 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "daemon/air/air_record.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/net_frame.h"
#include "common/payloads/payload_mail.h"
#include "common/mqueue.h"
#include "common/platform.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/loop/loop_message.h"
#include "daemon/nets/net_instruct.h"
#include "daemon/nets/net_ops.h"
#include "daemon/nets/net_orders.h"
#include "daemon/nets/net_report.h"
#include "daemon/nets/net_roster_req.h"
#include "daemon/nets/net_rollcall.h"
#include "daemon/nets/net_seat.h"
#include "daemon/nets/net_owner.h"
#include "daemon/nets/net_roll.h"
#include "daemon/nets/net_roster_copy.h"
#include "daemon/nets/net_state.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/stations.h"
#include "daemon/tx/transmitter.h"
#include "daemon/nets/nets.h"
#include "daemon/loop/loop_seams.h"
#include "tests/daemon/loop/rx_fixture.h"
#include "tests/daemon/nets/test_nets.h"

namespace {

struct TakeAll {
    int submits = 0;
};

class NetOwnerLoop : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        air_set_tx_inhibit(loop, false, "launch");
        air_record_of(loop)->inhibit.release_ms = 0;
        el_transmitter_ops ops{};
        ops.tx_pending = [](transmitter *) { return false; };
        ops.submit = [](transmitter *t, const tx_submit_request *) {
            reinterpret_cast<TakeAll *>(t)->submits++;
            return 0;
        };
        event_loop_set_transmitter_ops(loop, &ops);
        event_loop_set_transmitter(loop, reinterpret_cast<transmitter *>(&tx));
        reset_net();
    }
    void reset_net() {
        nets_attach(loop, nullptr);
        ns.evening();
        std::strcpy(ns->owner, "K7NC");
        ns->edition = 4;
        ns->last_edition = 4;
        nets_attach(loop, ns.rec);
    }
    void TearDown() override {
        nets_attach(loop, nullptr);
        RxLoopTest::TearDown();
    }
    // W1AW holds the seat of the net K7OWN owns.
    void seated_for_owner() {
        ns->seat_standing = NET_SEAT_HOLDING;
        std::strcpy(ns->nc_callsign, "W1AW");
        std::strcpy(ns->owner, "K7OWN");
        ns->acting = 1;
        ns->seat_delegated = 1;
    }
    // W1AW owns the net and K7NC runs it.
    void owner_off_seat() { std::strcpy(ns->owner, "W1AW"); }
    void roster_req(const char *asker, uint8_t number, uint8_t hash_check, uint64_t heard) {
        ::net_roster_req rec{};
        ASSERT_TRUE(callsign_compress(asker, rec.callsign));
        rec.hash_check = hash_check;
        rec.for_number = number;
        uint8_t f[11];
        ASSERT_EQ(pack_net_roster_req(&rec, f), 0);
        net_rx_frame(nets_of(loop), f, asker, 1, heard);
    }
    void instruct(const char *from, uint8_t kind, uint8_t number, uint8_t value, uint8_t hash_check) {
        ::net_instruct rec{};
        ASSERT_TRUE(callsign_compress(from, rec.callsign));
        rec.hash_check = hash_check;
        rec.kind = kind;
        rec.number = number;
        rec.value = value;
        uint8_t f[11];
        ASSERT_EQ(pack_net_instruct(&rec, f), 0);
        net_rx_frame(nets_of(loop), f, from, 1, 70000);
    }
    void roster_frame(const char *from, const char *cs, uint8_t number, uint8_t flags, uint8_t edition) {
        ::net_roster rec{};
        ASSERT_TRUE(callsign_compress(cs, rec.callsign));
        rec.edition = edition;
        rec.hash_check = tag();
        rec.number = number;
        rec.flags = flags;
        uint8_t f[11];
        ASSERT_EQ(pack_net_roster(&rec, f), 0);
        net_rx_frame(nets_of(loop), f, from, 1, 70000);
    }
    void join(const char *cs, uint64_t heard) {
        ::net_join rec{};
        ASSERT_TRUE(callsign_compress(cs, rec.callsign));
        rec.word = net_hash(ns->net_packed);
        uint8_t f[11];
        ASSERT_EQ(pack_net_join(&rec, f), 0);
        net_rx_frame(nets_of(loop), f, cs, 1, heard);
    }
    // A join frame as heard from sender: for the joiner itself, or passed along for it.
    void join_from(const char *sender, const char *joiner, bool passed, uint8_t asked, uint64_t heard) {
        ::net_join rec{};
        ASSERT_TRUE(callsign_compress(joiner, rec.callsign));
        rec.on_behalf = passed ? 1 : 0;
        rec.word = net_hash(ns->net_packed) ^ (uint32_t(asked) << 25);
        uint8_t f[11];
        ASSERT_EQ(pack_net_join(&rec, f), 0);
        net_rx_frame(nets_of(loop), f, sender, 1, heard);
    }
    uint8_t tag() const { return net_tag(net_hash(ns->net_packed)); }
    std::string last(const char *needle) const {
        const auto l = lines_since_start(needle);
        return l.empty() ? std::string() : l.back();
    }
    TakeAll tx;
    TestNets ns;
};

TEST_F(NetOwnerLoop, ARosterRequestArmsTheAnswerSlotByPlace) {
    net_roster_put(ns.get(), "K9NEW", 4, 0);
    roster_req("K9NEW", 3, tag(), 10000);  // names the own number: 300 ms
    EXPECT_TRUE(ns->roster_ask.ans_armed);
    EXPECT_EQ(ns->roster_ask.ans_due_ms, 10300u);
    EXPECT_NE(last("net_roster_ans_slot").find("place=0 wait_ms=300"), std::string::npos)
        << last("net_roster_ans_slot");

    ns->roster_ask = {};
    roster_req("K9NEW", 0, tag(), 10000);  // anyone: K7NC and N0BBB are below, no SNR for the asker
    ASSERT_TRUE(ns->roster_ask.ans_armed);
    const uint64_t wait = ns->roster_ask.ans_due_ms - 10000;
    EXPECT_GE(wait, 10u * 3000 + 300);
    EXPECT_LT(wait, 10u * 3000 + 300 + 750);
    EXPECT_NE(last("rx_net_roster_req").find("on_roster=true for_us=true"), std::string::npos);

    ns->roster_ask = {};
    roster_req("K9NEW", 2, tag(), 10000);               // for member 2
    roster_req("K5OUT", 0, tag(), 10000);               // not on the roster
    roster_req("K9NEW", 0, uint8_t(tag() ^ 1), 10000);  // another net
    EXPECT_FALSE(ns->roster_ask.ans_armed);

    // Another member heard sending to the asker first: the slot stands down.
    roster_req("K9NEW", 3, tag(), 10000);
    net_on_directed_heard(nets_of(loop), "K5OUT", "K9NEW");  // not a member: nothing
    EXPECT_TRUE(ns->roster_ask.ans_armed);
    net_on_directed_heard(nets_of(loop), "N0BBB", "K9NEW");
    EXPECT_FALSE(ns->roster_ask.ans_armed);
    EXPECT_NE(last("net_roster_ans_ceded").find("asker=K9NEW to=N0BBB"), std::string::npos);
}

TEST_F(NetOwnerLoop, ARequestIsSentThreeTimesThenGivenUp) {
    net_roster_request(nets_of(loop), 0, 1000);
    ASSERT_TRUE(ns->roster_req_wanted);
    uint64_t now = 1000;
    for (int i = 1; i <= 3; i++) {
        net_tick_roster_req(nets_of(loop), now);
        EXPECT_EQ(ns->roster_ask.tries, i);
        const uint64_t wait = ns->roster_ask.next_ms - now;
        EXPECT_EQ(wait, 90000ull << (i - 1));
        net_tick_roster_req(nets_of(loop), now + wait - 1);
        EXPECT_EQ(ns->roster_ask.tries, i);
        now += wait;
    }
    net_tick_roster_req(nets_of(loop), now);
    EXPECT_FALSE(ns->roster_req_wanted);
    EXPECT_EQ(lines_since_start("tx_net_roster_req").size(), 3u);
    EXPECT_EQ(lines_since_start("net_roster_req_unanswered").size(), 1u);

    ns->seat_standing = NET_SEAT_HOLDING;
    net_roster_request(nets_of(loop), 0, now);
    EXPECT_FALSE(ns->roster_req_wanted);
    EXPECT_NE(last("net_roster_req_refused").find("why=net_control"), std::string::npos);
}

TEST_F(NetOwnerLoop, RosterCopiesAreCheckedBeforeTheyAreTaken) {
    auto other = std::make_unique<net_state>();
    net_state_init(other.get());
    other->net_packed = ns->net_packed;
    other->edition = 4;
    std::strcpy(other->owner, "K7NC");
    net_roster_put(other.get(), "K7NC", 1, 0);
    net_roster_put(other.get(), "N0BBB", 2, 0);
    net_roster_put(other.get(), "K9NEW", 4, 0);
    std::vector<uint8_t> b(NET_ROSTER_COPY_MAX);
    b.resize(net_roster_copy_build(other.get(), b.data(), b.size()));
    std::vector<uint8_t> foreign = b;
    foreign[6] ^= 1;

    net_on_roster_copy(nets_of(loop), "N0BBB", b.data(), 20);
    EXPECT_NE(last("net_roster_copy_ignored").find("why=malformed"), std::string::npos);
    net_on_roster_copy(nets_of(loop), "N0BBB", foreign.data(), foreign.size());
    EXPECT_NE(last("net_roster_copy_ignored").find("why=other_net"), std::string::npos);
    net_on_roster_copy(nets_of(loop), "K5OUT", b.data(), b.size());
    EXPECT_NE(last("net_roster_copy_ignored").find("why=not_a_member"), std::string::npos);
    EXPECT_EQ(net_roster_find(ns.get(), "K9NEW"), nullptr);

    ns->roster_req_wanted = 1;
    net_on_roster_copy(nets_of(loop), "N0BBB", b.data(), b.size());
    EXPECT_FALSE(ns->roster_req_wanted);
    ASSERT_NE(net_roster_find(ns.get(), "K9NEW"), nullptr);
    EXPECT_NE(last("net_roster_copy_received").find("rows=3 added=1 changed=0 have=4"), std::string::npos)
        << last("net_roster_copy_received");
    ASSERT_FALSE(cap.notices.empty());
    EXPECT_EQ(cap.notices.back(), "net_roster_copy|0|Net EVENING: roster copy from N0BBB (3 members, 1 new)");

    seated_for_owner();
    net_on_roster_copy(nets_of(loop), "N0BBB", b.data(), b.size());
    EXPECT_NE(last("net_roster_copy_ignored").find("why=we_are_net_control"), std::string::npos);
}

TEST_F(NetOwnerLoop, TheNetControlObeysOnlyItsOwner) {
    seated_for_owner();
    instruct("N0BBB", NET_INSTRUCT_REMOVE, 2, 0, tag());
    EXPECT_NE(
        last("rx_net_instruct").find("from=N0BBB kind=remove number=2 value=0 obeyed=false why=not_owner"),
        std::string::npos)
        << last("rx_net_instruct");
    EXPECT_FALSE(net_roster_find(ns.get(), "N0BBB")->flags & NET_ROW_LEFT);

    instruct("K7OWN", NET_INSTRUCT_REMOVE, 2, 0, uint8_t(tag() ^ 1));  // another net: not even logged
    EXPECT_EQ(lines_since_start("rx_net_instruct").size(), 1u);

    instruct("K7OWN", NET_INSTRUCT_REMOVE, 2, 0, tag());
    EXPECT_TRUE(net_roster_find(ns.get(), "N0BBB")->flags & NET_ROW_LEFT);
    EXPECT_EQ(ns->edition, 5);
    EXPECT_NE(last("net_member_removed").find("cs=N0BBB"), std::string::npos);
    EXPECT_NE(last("rx_net_instruct").find("obeyed=true"), std::string::npos);
    EXPECT_EQ(ns->seat.reanchor_at_ms, 73000u);

    instruct("K7OWN", NET_INSTRUCT_REMOVE, 9, 0, tag());  // nobody numbered 9
    EXPECT_NE(last("rx_net_instruct").find("obeyed=false why=cannot"), std::string::npos);
    instruct("K7OWN", NET_INSTRUCT_ALTERNATE, 1, 3, tag());  // K7NC as alternate 3
    EXPECT_NE(last("rx_net_instruct").find("kind=alternate number=1 value=3 obeyed=true"), std::string::npos)
        << last("rx_net_instruct");
    instruct("K7OWN", NET_INSTRUCT_PERIOD, 0, 15, tag());
    EXPECT_EQ(ns->cycle_period_s, 600u);
    instruct("K7OWN", NET_INSTRUCT_LEVEL, 0, 1, tag());
    EXPECT_TRUE(ns->safety_critical);
    instruct("K7OWN", NET_INSTRUCT_CLOSE, 0, 0, tag());
    EXPECT_TRUE(ns->seat.close_req);
    EXPECT_TRUE(ns->seat.close_net);
    EXPECT_EQ(ns->seat.goodbye_deadline_ms, 85000u);
}

TEST_F(NetOwnerLoop, TheOwnersInstructionIsRefusedSentAndDone) {
    owner_off_seat();
    ASSERT_TRUE(net_owner_off_seat(nets_of(loop)));
    net_owner_instruct(nets_of(loop), NET_INSTRUCT_REMOVE, "W1AW", 0, 1000);
    EXPECT_NE(last("net_instruct_refused").find("kind=remove cs=W1AW why=not_member"), std::string::npos);
    net_owner_instruct(nets_of(loop), NET_INSTRUCT_REMOVE, "K5OUT", 0, 1000);
    EXPECT_NE(last("net_instruct_refused").find("cs=K5OUT why=not_member"), std::string::npos);
    EXPECT_FALSE(ns->instruct.pending);

    net_op_request req{};
    req.op = NET_OP_REMOVE;
    std::strcpy(req.callsign, "N0BBB");
    net_op(nets_of(loop), &req, 1000);
    ASSERT_TRUE(ns->instruct.pending);
    EXPECT_EQ(ns->instruct.number, 2);
    EXPECT_NE(last("net_instruct_wanted").find("kind=remove cs=N0BBB number=2 value=0 to=K7NC"),
              std::string::npos);

    req.op = NET_OP_PERIOD;
    req.period_s = 600;
    net_op(nets_of(loop), &req, 1000);
    EXPECT_NE(last("net_instruct_refused").find("kind=period cs=\"\" why=busy"), std::string::npos)
        << last("net_instruct_refused");
    ASSERT_FALSE(cap.notices.empty());
    EXPECT_EQ(
        cap.notices.back(),
        "net_instruct_refused|1|Net EVENING: your last instruction is still on its way to net control; try "
        "again when it is done.");

    net_tick_instruct(nets_of(loop), 2000);
    EXPECT_EQ(ns->instruct.tries, 1);
    EXPECT_STREQ(ns->instruct.sent_to, "K7NC");
    EXPECT_NE(last("tx_net_instruct").find("kind=remove number=2 value=0 try=1"), std::string::npos);
    // The next send waits a cycle and a draw of 6 slots of 1.5 s.
    EXPECT_GE(ns->instruct.next_ms, 2000u + 300000);
    EXPECT_LT(ns->instruct.next_ms, 2000u + 300000 + 9000);
    net_tick_instruct(nets_of(loop), 3000);
    EXPECT_EQ(ns->instruct.tries, 1);

    net_roster_find(ns.get(), "N0BBB")->flags |= NET_ROW_LEFT;  // the net control's roster says so
    net_tick_instruct(nets_of(loop), 4000);
    EXPECT_FALSE(ns->instruct.pending);
    EXPECT_NE(last("net_instruct_done").find("kind=remove tries=1"), std::string::npos);

    // A period goes as its code.
    net_op(nets_of(loop), &req, 5000);
    EXPECT_EQ(ns->instruct.kind, NET_INSTRUCT_PERIOD);
    EXPECT_EQ(ns->instruct.value, 15);
}

TEST_F(NetOwnerLoop, AnUnansweredInstructionTellsTheOperator) {
    owner_off_seat();
    net_owner_instruct(nets_of(loop), NET_INSTRUCT_LEVEL, nullptr, 1, 0);
    uint64_t now = 1000;
    for (int i = 0; i < 3; i++) {
        net_tick_instruct(nets_of(loop), now);
        now = ns->instruct.next_ms;
    }
    EXPECT_EQ(ns->instruct.tries, 3);
    net_tick_instruct(nets_of(loop), now);
    EXPECT_FALSE(ns->instruct.pending);
    EXPECT_NE(last("net_instruct_unanswered").find("kind=level tries=3"), std::string::npos);
    EXPECT_EQ(
        cap.notices.back(),
        "net_instruct_unanswered|1|Net EVENING: net control K7NC did not act on your request to change the "
        "net's level");

    // A report's sends used up: it waits for the mail, and a new instruction replaces it.
    net_report_request(nets_of(loop), now);
    ASSERT_TRUE(ns->instruct.pending);
    for (int i = 0; i < 4; i++) {
        net_tick_instruct(nets_of(loop), now);
        now = ns->instruct.next_ms > now ? ns->instruct.next_ms : now;
    }
    EXPECT_TRUE(ns->instruct.sends_done);
    EXPECT_TRUE(ns->instruct.pending);
    net_report_heard(nets_of(loop), "K5OUT", true);  // not the net control: still waiting
    EXPECT_FALSE(ns->instruct.report_heard);
    net_report_heard(nets_of(loop), "K7NC", false);  // not a report
    EXPECT_FALSE(ns->instruct.report_heard);
    net_owner_instruct(nets_of(loop), NET_INSTRUCT_LEVEL, nullptr, 0, now);
    EXPECT_NE(last("net_instruct_replaced").find("kind=report by=level"), std::string::npos);

    // The asked report arriving ends a report instruction.
    ns->instruct = net_instruct_state{};
    net_report_request(nets_of(loop), now);
    net_report_heard(nets_of(loop), "K7NC", true);
    net_tick_instruct(nets_of(loop), now);
    EXPECT_FALSE(ns->instruct.pending);
    EXPECT_NE(last("net_instruct_done").find("kind=report tries=0"), std::string::npos);
}

// A net report fetched from the mail server reaches the loop as a posted sender, cut to 15
// characters, and ends the report wait as one heard on the air does.
TEST_F(NetOwnerLoop, AReportFromTheMailServerEndsTheReportWait) {
    owner_off_seat();
    const auto deliver = [&](const char *sender) {
        ASSERT_EQ(net_post_report_sender(loop, sender), 0);
        loop_message msg{};
        ASSERT_EQ(mqueue_recv_timeout(event_loop_get_main_queue(loop), &msg, 1000), 0);
        ASSERT_EQ(msg.type, uint32_t(LOOP_MSG_NET_HEARD));
        ASSERT_EQ(msg.arg, 16u);
        EXPECT_EQ(strnlen(static_cast<const char *>(msg.payload), 16), std::min<size_t>(strlen(sender), 15));
        EXPECT_TRUE(event_loop_call_handler(loop, &msg));
        EXPECT_EQ(msg.payload, nullptr);
    };
    EXPECT_EQ(net_post_report_sender(loop, ""), -1);
    EXPECT_EQ(net_post_report_sender(loop, nullptr), -1);

    net_report_request(nets_of(loop), 1000);
    ASSERT_TRUE(ns->instruct.pending);
    deliver("K5OUT");  // not the net control
    EXPECT_FALSE(ns->instruct.report_heard);
    deliver("K7NCK7NCK7NCK7NCK7NC");  // cut to 15 characters: still not the net control
    EXPECT_FALSE(ns->instruct.report_heard);
    deliver("K7NC");
    EXPECT_TRUE(ns->instruct.report_heard);
    net_tick_instruct(nets_of(loop), 1000);
    EXPECT_FALSE(ns->instruct.pending);
    EXPECT_NE(last("net_instruct_done").find("kind=report"), std::string::npos);
}

// Orders handed by a member end the roster request that asked for them, even once it has been
// sent (else it would go on asking for orders the station holds); one that also asked for the
// roster goes on for the roster alone.
TEST_F(NetOwnerLoop, OrdersTakenEndTheRequestThatAskedForThem) {
    const uint8_t payload[] = {1, 2, 3, 4};
    payload_mail_record mail{};
    mail.flags = MAIL_F_SUBJECT;
    mail.subject = "S";
    mail.subject_len = 1;
    struct Row {
        uint8_t want;
        uint8_t sent;
        uint8_t wanted_after;
        uint8_t want_after;
    };
    const Row rows[] = {{2, 1, 0, 2}, {2, 0, 0, 2}, {1, 1, 1, 0}, {1, 0, 1, 0}, {0, 1, 1, 0}};
    for (const Row &r : rows) {
        ns->orders_tag = 0;
        ns->roster_req_wanted = 1;
        ns->traffic.roster_req_want = r.want;
        ns->traffic.roster_req_sent = r.sent;
        net_orders_stored(nets_of(loop), "N0BBB", &mail, payload, sizeof payload, 7, 1000);
        EXPECT_NE(ns->orders_tag, 0) << int(r.want) << "/" << int(r.sent);
        EXPECT_EQ(ns->roster_req_wanted, r.wanted_after) << int(r.want) << "/" << int(r.sent);
        EXPECT_EQ(ns->traffic.roster_req_want, r.want_after) << int(r.want) << "/" << int(r.sent);
    }
    EXPECT_NE(last("net_orders_taken").find("how=handed"), std::string::npos);
}

// The net control drops a member silent for the silence time (7200 s by default) unless the
// station heard it here meanwhile; it looks at most once a cycle, and a drop raises the edition.
TEST_F(NetOwnerLoop, TheNetControlDropsASilentMemberOncePerCycle) {
    ns->seat_standing = NET_SEAT_HOLDING;
    std::strcpy(ns->nc_callsign, "W1AW");
    const int64_t now_s = platform_wall_ms() / 1000;
    for (int i = 0; i < ns->roster_count; i++) ns->roster[i].listed_at_s = now_s - 8000;
    net_tick_nc_silence(nets_of(loop), 1000);
    EXPECT_TRUE(net_roster_find(ns.get(), "N0BBB")->flags & NET_ROW_LEFT);
    EXPECT_FALSE(net_roster_find(ns.get(), "K7NC")->flags & NET_ROW_LEFT);  // the owner
    EXPECT_FALSE(net_roster_find(ns.get(), "W1AW")->flags & NET_ROW_LEFT);  // its own row
    EXPECT_EQ(ns->edition, 5);
    EXPECT_NE(last("net_member_dropped").find("cs=N0BBB number=2 silent_s=7200"), std::string::npos);

    net_roster_find(ns.get(), "N0BBB")->flags = 0;
    net_tick_nc_silence(nets_of(loop), 2000);  // the same cycle: not looked at again
    EXPECT_FALSE(net_roster_find(ns.get(), "N0BBB")->flags & NET_ROW_LEFT);
    station_manager_update(sm, "N0BBB", nullptr, 0.0f, false);  // heard here lately
    net_tick_nc_silence(nets_of(loop), 1000 + uint64_t(ncv_cycle_s(nets_of(loop))) * 1000);
    EXPECT_FALSE(net_roster_find(ns.get(), "N0BBB")->flags & NET_ROW_LEFT);
    EXPECT_EQ(ns->edition, 5);
}

TEST_F(NetOwnerLoop, RecallTakesTheSeatBackOrSaysWhyNot) {
    net_owner_recall(nets_of(loop), 1000);  // K7NC owns it
    EXPECT_EQ(cap.notices.back(), "net_recall_refused|1|Net EVENING: only its owner K7NC can recall it.");
    ns->owner[0] = '\0';
    net_owner_recall(nets_of(loop), 1000);
    EXPECT_EQ(cap.notices.back(),
              "net_recall_refused|1|Net EVENING: only its owner (not known yet) can recall it.");

    owner_off_seat();
    net_owner_recall(nets_of(loop), 1000);
    EXPECT_NE(last("net_owner_recalls").find("from=K7NC was_candidate=false"), std::string::npos);
    EXPECT_EQ(ns->seat_standing, NET_SEAT_CLAIMING);
    EXPECT_EQ(ns->claim_due_ms, 1000u);
    EXPECT_TRUE(ns->seat.recalling);
    EXPECT_STREQ(ns->followed_nc, "W1AW");

    ns->seat_standing = NET_SEAT_HOLDING;
    net_owner_recall(nets_of(loop), 1000);
    EXPECT_EQ(cap.notices.back(), "net_recall_refused|1|Net EVENING: your station already runs the net.");

    net_report_request(nets_of(loop), 1000);  // the owner runs its own net: nobody to ask
    EXPECT_NE(last("net_instruct_refused").find("kind=report cs=\"\" why=seated"), std::string::npos);
    std::strcpy(ns->owner, "K7OWN");
    net_report_request(nets_of(loop), 1000);
    EXPECT_NE(last("net_instruct_refused").find("why=not_owner"), std::string::npos);
    EXPECT_FALSE(ns->instruct.pending);

    ns->net_packed = 0;
    net_owner_recall(nets_of(loop), 1000);
    EXPECT_EQ(cap.notices.back(),
              "net_recall_refused|1|Recall: your station is in no net, so there is nothing to take back.");
}

TEST_F(NetOwnerLoop, TheReportGoesToTheOwnerNeverToItself) {
    ns->seat_standing = NET_SEAT_HOLDING;
    std::strcpy(ns->owner, "W1AW");
    EXPECT_FALSE(net_report_mail(nets_of(loop), "asked", 1000));
    EXPECT_NE(last("net_report_skipped").find("why=asked because=owner_is_us"), std::string::npos);

    seated_for_owner();
    EXPECT_TRUE(net_report_mail(nets_of(loop), "seated", 1000));
    const std::string mailed = last("net_report_mailed");
    EXPECT_NE(mailed.find("to=K7OWN why=seated"), std::string::npos) << mailed;
    EXPECT_NE(mailed.find("queued=true"), std::string::npos) << mailed;
    EXPECT_GT(ns->report.outbox_id, 0);
    // The first is still in the outbox: the next is skipped as in flight.
    EXPECT_TRUE(net_report_mail(nets_of(loop), "asked", 2000));
    EXPECT_NE(last("net_report_skipped").find("because=in_flight"), std::string::npos);

    // A roll result that changes holds a report while the last one is in flight; the same result
    // again does nothing.
    net_set heard{}, through{}, missing{};
    net_set_add(&heard, 2);
    net_report_roll(nets_of(loop), 1, heard, through, missing, 3000);
    EXPECT_TRUE(ns->report.roll_pending);
    EXPECT_EQ(lines_since_start("net_report_held").size(), 1u);
    net_report_roll(nets_of(loop), 2, heard, through, missing, 4000);
    EXPECT_EQ(lines_since_start("net_report_held").size(), 1u);
    EXPECT_EQ(ns->report.last_roll_seq, 2);
}

}  // namespace

namespace {

TEST_F(NetOwnerLoop, AHandOffOfTwentyGoesInChainsOfFifteenAndFiveFiveSecondsApart) {
    for (int i = 0; i < 20; i++) {
        char cs[16];
        std::snprintf(cs, sizeof cs, "K%uHO", unsigned(i) % 100u);
        net_roster_put(ns.get(), cs, uint8_t(10 + i), 0);
    }
    std::strcpy(ns->followed_nc, "K7NC");
    // Everyone but the own row and the new net control, K7NC.
    EXPECT_EQ(net_handoff_arm(nets_of(loop), "K7NC", false, 1000), 21);
    ns->handoff.count = 20;  // N0BBB aside: twenty to hand
    std::memmove(&ns->handoff.entry[0], &ns->handoff.entry[1], sizeof ns->handoff.entry[0] * 20);
    ns->handoff.skip_listed = 0;
    const int before = tx.submits;
    net_tick_handoff(nets_of(loop), 1000);
    EXPECT_EQ(tx.submits, before + 1);
    EXPECT_NE(last("tx_net_roster_handed").find("to=K7NC members=15 of=20 frames=16"), std::string::npos)
        << last("tx_net_roster_handed");
    net_tick_handoff(nets_of(loop), 5999);
    EXPECT_EQ(tx.submits, before + 1);
    net_tick_handoff(nets_of(loop), 6000);
    EXPECT_EQ(tx.submits, before + 2);
    EXPECT_NE(last("tx_net_roster_handed").find("members=5 of=20 frames=6"), std::string::npos);
    EXPECT_EQ(lines_since_start("net_roster_handed cs=").size(), 20u);
    EXPECT_EQ(lines_since_start("net_handoff_done").size(), 1u);
    ASSERT_GT(ns->handoff.ack_due_ms, 6000u + 300000);

    // The new net control lists all but two: those are handed again, then given up on.
    for (int i = 2; i < 20; i++) net_handoff_listed(nets_of(loop), ns->handoff.entry[i].callsign);
    net_tick_handoff(nets_of(loop), ns->handoff.ack_due_ms);
    EXPECT_NE(last("net_admin_resent").find("op=handoff net=EVENING n=1 members=2"), std::string::npos);
    EXPECT_EQ(ns->handoff.count, 2);
    net_tick_handoff(nets_of(loop), ns->handoff.next_ms);
    EXPECT_EQ(tx.submits, before + 3);
    net_tick_handoff(nets_of(loop), ns->handoff.ack_due_ms);
    net_tick_handoff(nets_of(loop), ns->handoff.next_ms);
    net_tick_handoff(nets_of(loop), ns->handoff.ack_due_ms);
    EXPECT_NE(last("net_admin_gave_up").find("op=handoff net=EVENING resends=2 members=2"),
              std::string::npos);
    EXPECT_EQ(ns->handoff.count, 0);
    EXPECT_EQ(
        cap.notices.back(),
        "net_admin_unacked|1|Net EVENING: net control K7NC has not listed 2 of the members you handed over");
}

}  // namespace

namespace {

TEST_F(NetOwnerLoop, AMemberBehindARelayAsksItForTheMissingRowsOnce) {
    ns->roster_top = 5;  // the net control numbers up to 5; three rows are held
    std::strcpy(ns->nc_through, "N0BBB");
    net_tick_roster_edge(nets_of(loop));
    EXPECT_FALSE(ns->roster_req_wanted);  // a casual net of another owner: nothing asked
    ns->safety_critical = 1;
    net_tick_roster_edge(nets_of(loop));
    ASSERT_TRUE(ns->roster_req_wanted);
    EXPECT_EQ(ns->roster_ask.number, 2);
    EXPECT_NE(last("net_roster_req_wanted").find("you=2 why=edge"), std::string::npos);
    ns->roster_req_wanted = 0;
    net_tick_roster_edge(nets_of(loop));  // the same relay is not asked again
    EXPECT_FALSE(ns->roster_req_wanted);
}

// What a roster frame about the own number does: another station given it, the own row listed
// left with a confirmed or a provisional number, and an old edition passed on by a relay.
TEST_F(NetOwnerLoop, ARosterFrameDecidesTheOwnNumber) {
    struct Case {
        const char *name;
        bool provisional;
        const char *from;
        const char *cs;
        uint8_t flags;
        uint8_t edition;
        const char *event;   // logged once
        const char *absent;  // never logged
        uint8_t number;      // the own number afterwards
        const char *notice;  // "" for none
    };
    const Case cases[] = {
        {"another station given the own number", false, "K7NC", "N0XYZ", 0, 5,
         "net_provisional_rejoin net=EVENING number=0 why=number_taken", "net_unlisted", 0, ""},
        {"listed left with a confirmed number", false, "K7NC", "W1AW", NET_ROW_LEFT, 5,
         "net_unlisted net=EVENING number=3 by=K7NC", "net_provisional_rejoin", 0,
         "net_unlisted|1|Net EVENING: net control has taken you off the roster"},
        {"listed left with a provisional number", true, "K7NC", "W1AW", NET_ROW_LEFT, 5,
         "net_provisional_dropped net=EVENING number=3 by=K7NC", "net_unlisted", 0, ""},
        {"named alternate 2", false, "K7NC", "W1AW", 2 << 3, 5,
         "net_alternate_named net=EVENING rank=2 by=K7NC via=roster", "net_unlisted", 3, ""},
        {"an old edition passed on", false, "N0REL", "N0XYZ", 0, 12,
         "rx_net_roster_old cs=N0XYZ edition=12 held=4", "net_roster_clash", 3, ""},
    };
    for (const Case &c : cases) {
        reset_net();
        std::strcpy(ns->last_edition_nc, "K7NC");
        std::strcpy(ns->followed_nc, "N0REL");
        ns->own_number_provisional = c.provisional;
        const size_t before = lines_since_start(c.event).size(), absent = lines_since_start(c.absent).size();
        cap.notices.clear();
        roster_frame(c.from, c.cs, 3, c.flags, c.edition);
        EXPECT_EQ(lines_since_start(c.event).size(), before + 1) << c.name;
        EXPECT_EQ(lines_since_start(c.absent).size(), absent) << c.name;
        EXPECT_EQ(ns->own_number, c.number) << c.name;
        const std::string notices = cap.notices.empty() ? "" : cap.notices.back();
        EXPECT_EQ(notices, c.notice) << c.name;
    }
    // A provisional number listed left is asked for again.
    EXPECT_EQ(lines_since_start("net_provisional_rejoin net=EVENING number=0 why=listed_gone").size(), 1u);
}

// The net control owes relists to members asking to join: four queued at most, one per member,
// once a cycle unless the listing was new, served one a tick, and dropped when a heartbeat
// carried the row first.
TEST_F(NetOwnerLoop, RelistsAreQueuedFourAtMostAndServedOnceACycle) {
    seated_for_owner();
    const auto count = [this](const char *needle) { return lines_since_start(needle).size(); };
    join("N0BBB", 100000);
    join("N0BBB", 100200);  // asked twice: one relist
    join("K7NC", 100300);
    join("N0DDD", 100400);  // new: listed as 4
    join("N0EEE", 100500);  // new: listed as 5
    join("N0FFF", 100600);  // listed as 6, but four relists are due already
    EXPECT_EQ(count("net_relist_armed net=EVENING cs=N0BBB"), 1u);
    EXPECT_EQ(count("net_relist_armed"), 4u);
    EXPECT_EQ(count("net_relist_held net=EVENING cs=N0FFF why=four_already_due"), 1u);
    EXPECT_EQ(count("net_join_listed net=EVENING cs=N0FFF number=6"), 1u);
    const std::vector<std::string> draws = lines_since_start("slot_draw");
    ASSERT_FALSE(draws.empty());
    EXPECT_NE(draws.back().find("tag=0x6e726c73"), std::string::npos) << draws.back();
    EXPECT_NE(draws.back().find("unit_ms=300"), std::string::npos) << draws.back();

    // A heartbeat carrying K7NC's row makes its relist needless.
    const int k7nc = int(net_roster_find(ns.get(), "K7NC") - ns->roster);
    net_roster_carried(nets_of(loop), &k7nc, 1);
    EXPECT_EQ(count("net_relist_dropped net=EVENING cs=K7NC why=anchor_carried"), 1u);

    // Every relist is due within 300 ms plus two 300 ms slots; one goes a tick.
    const size_t submits = size_t(tx.submits);
    net_tick(nets_of(loop), 102000);
    EXPECT_EQ(count("tx_net_relist"), 1u);
    for (uint64_t now = 102001; now < 102010; now++) net_tick(nets_of(loop), now);
    EXPECT_EQ(count("tx_net_relist"), 3u);
    EXPECT_EQ(size_t(tx.submits), submits + 3);
    for (const char *cs : {"cs=N0BBB number=2", "cs=N0DDD number=4", "cs=N0EEE number=5"})
        EXPECT_EQ(count((std::string("tx_net_relist net=EVENING ") + cs).c_str()), 1u) << cs;

    // Within the cycle N0BBB was answered already; a new listing's relist did not count.
    join("N0BBB", 110000);
    join("N0DDD", 110000);
    EXPECT_EQ(count("net_relist_held net=EVENING cs=N0BBB why=answered_this_cycle"), 1u);
    EXPECT_EQ(count("net_relist_armed net=EVENING cs=N0DDD"), 2u);
    // A relist waiting for the transmitter says so once, and goes when it is free.
    el_transmitter_ops ops = el_transmitter_ops_of(loop);
    ops.tx_pending = [](transmitter *) { return true; };
    event_loop_set_transmitter_ops(loop, &ops);
    for (uint64_t now = 112000; now < 112010; now++) net_tick(nets_of(loop), now);
    EXPECT_EQ(count("net_frame_held what=quick_answer cs=N0DDD"), 1u);
    EXPECT_EQ(count("tx_net_relist"), 3u);
    ops.tx_pending = [](transmitter *) { return false; };
    event_loop_set_transmitter_ops(loop, &ops);
    net_tick(nets_of(loop), 112010);
    EXPECT_EQ(count("tx_net_relist net=EVENING cs=N0DDD"), 2u);
    // Off the seat, nothing owed is sent.
    join("N0EEE", 113000);
    ns->seat_standing = NET_SEAT_NONE;
    for (uint64_t now = 115000; now < 115010; now++) net_tick(nets_of(loop), now);
    EXPECT_EQ(count("tx_net_relist"), 4u);
}

// Removing a member: only the net control, never itself or a stranger, and a member already gone
// changes nothing.
TEST_F(NetOwnerLoop, RemovingAMemberMarksItLeftOnce) {
    struct Case {
        const char *name;
        bool seated;
        const char *cs;
        bool done;
        bool newly_left;
    };
    const Case cases[] = {
        {"not net control", false, "N0BBB", false, false},     {"itself", true, "W1AW", false, false},
        {"not on the roster", true, "N0XYZ", false, false},    {"a live member", true, "N0BBB", true, true},
        {"a member already left", true, "N0LFT", true, false},
    };
    for (const Case &c : cases) {
        reset_net();
        net_roster_put(ns.get(), "N0LFT", 4, NET_ROW_LEFT);
        if (c.seated) seated_for_owner();
        const size_t removed = lines_since_start("net_member_removed").size();
        EXPECT_EQ(net_nc_remove(nets_of(loop), c.cs), c.done) << c.name;
        EXPECT_EQ(lines_since_start("net_member_removed").size(), removed + (c.newly_left ? 1 : 0)) << c.name;
        EXPECT_EQ(ns->edition, c.newly_left ? 5 : 4) << c.name;
        const net_roster_row *row = net_roster_find(ns.get(), c.cs);
        if (c.newly_left) {
            ASSERT_NE(row, nullptr) << c.name;
            EXPECT_TRUE(row->flags & NET_ROW_LEFT) << c.name;
            EXPECT_GT(row->ride, 0) << c.name;
        }
    }
}

// Close, remove and roll that reach the loop where the station may not carry them out (the seat
// gone since the command looked, no net, a callsign off the roster, the owner naming a
// non-member) each tell the operator why, and change nothing.
TEST_F(NetOwnerLoop, AnOperationTheStationWillNotCarryOutIsRefusedWithANotice) {
    struct Case {
        const char *name;
        uint32_t op;
        const char *cs;
        int state;  // 0 member, 1 no net, 2 seated, 3 owner off the seat
        const char *notice;
    };
    const Case cases[] = {
        {"member closes", NET_OP_CLOSE, "", 0,
         "net_close_refused|1|Net EVENING: only net control can close the net; your station does not hold "
         "the "
         "seat."},
        {"member removes", NET_OP_REMOVE, "N0BBB", 0,
         "net_remove_refused|1|Net EVENING: only net control can remove a member; your station does not hold "
         "the seat."},
        {"member calls the roll", NET_OP_ROLL, "", 0,
         "net_roll_refused|1|Net EVENING: only net control can call the roll; your station does not hold the "
         "seat."},
        {"roll with no net", NET_OP_ROLL, "", 1,
         "net_roll_refused|1|Your station is in no net, so it cannot call the roll."},
        {"close with no net", NET_OP_CLOSE, "", 1,
         "net_close_refused|1|Your station is in no net, so it cannot close the net."},
        {"net control removes a stranger", NET_OP_REMOVE, "N0XYZ", 2,
         "net_remove_refused|1|Net EVENING: N0XYZ is not a member net control can remove."},
        {"the owner off the seat names a stranger", NET_OP_REMOVE, "N0XYZ", 3,
         "net_instruct_refused|1|Net EVENING: N0XYZ is not a member, so net control was not asked to remove "
         "a "
         "member."},
    };
    for (const Case &c : cases) {
        reset_net();
        if (c.state == 1) net_forget(ns.get(), "test");
        if (c.state == 2) seated_for_owner();
        if (c.state == 3) owner_off_seat();
        const uint8_t edition = ns->edition;
        cap.notices.clear();
        net_op_request req{};
        req.op = c.op;
        std::strcpy(req.callsign, c.cs);
        net_op(nets_of(loop), &req, 1000);
        ASSERT_EQ(cap.notices.size(), 1u) << c.name;
        EXPECT_EQ(cap.notices.back(), c.notice) << c.name;
        EXPECT_EQ(ns->edition, edition) << c.name;
        EXPECT_FALSE(ns->roll_wanted) << c.name;
        EXPECT_FALSE(ns->seat.close_req) << c.name;
        EXPECT_FALSE(ns->instruct.pending) << c.name;
    }
}

// The other net commands the loop refuses after the control client was told "queued" (hand-over,
// bulletin, settings, alternate, roster request, report) tell the operator why, with the code of the
// log line, and change nothing.
TEST_F(NetOwnerLoop, EveryRefusedNetCommandTellsTheOperatorWhy) {
    enum State {
        member,
        no_net,
        seated,
        seated_no_rights,
        owner_seated,
        owner_closing,
        unnumbered,
        asking,
        nc_airing
    };
    struct Case {
        const char *name;
        uint32_t op;
        State state;
        const char *cs;
        uint8_t small_arg;
        size_t text_len;
        const char *notice;
        const char *log;  // the log line's code and why
    };
    const std::string b201(201, 'b');
    const Case cases[] = {
        {"member hands over", NET_OP_DELEGATE, member, "N0BBB", 0, 0,
         "net_delegate_refused|1|Net EVENING: only its owner K7NC can hand net control over.",
         "net_delegate_refused cs=N0BBB why=not_owner"},
        {"hand over with no net", NET_OP_DELEGATE, no_net, "N0BBB", 0, 0,
         "net_delegate_refused|1|Your station is in no net, so it cannot hand net control over.",
         "net_delegate_refused cs=N0BBB why=not_owner"},
        {"acting net control hands over", NET_OP_DELEGATE, seated, "N0BBB", 0, 0,
         "net_delegate_refused|1|Net EVENING: only its owner K7OWN can hand net control over.",
         "net_delegate_refused cs=N0BBB why=not_owner"},
        {"owner hands over to a stranger", NET_OP_DELEGATE, owner_seated, "N0XYZ", 0, 0,
         "net_delegate_refused|1|Net EVENING: N0XYZ is not a member, so net control cannot be handed to it.",
         "net_delegate_refused cs=N0XYZ why=not_member"},
        {"owner hands over while leaving", NET_OP_DELEGATE, owner_closing, "N0BBB", 0, 0,
         "net_delegate_refused|1|Net EVENING: your station is already leaving the seat, so it cannot hand "
         "net control to N0BBB.",
         "net_delegate_refused cs=N0BBB why=leaving"},
        {"bulletin without a number", NET_OP_BULLETIN, unnumbered, "", 0, 5,
         "net_bulletin_refused|1|Net EVENING: your station has no member number yet, so it cannot ask for a "
         "bulletin.",
         "net_bulletin_refused net=EVENING why=not_a_member"},
        {"bulletin while the last ask is out", NET_OP_BULLETIN, asking, "", 0, 5,
         "net_bulletin_refused|1|Net EVENING: your last bulletin is still on its way to net control, so this "
         "one was not sent; send it again when that one is done.",
         "net_bulletin_refused net=EVENING why=busy"},
        {"member's bulletin too long to ask", NET_OP_BULLETIN, member, "", 0, 201,
         "net_bulletin_refused|1|Net EVENING: the bulletin has 201 characters, more than the 200 one may "
         "carry, so nothing was sent.",
         "net_bulletin_refused net=EVENING why=busy"},
        {"net control's empty bulletin", NET_OP_BULLETIN, seated, "", 0, 0,
         "net_bulletin_refused|1|Net EVENING: the bulletin is empty, so nothing was sent.",
         "net_bulletin_refused net=EVENING why=empty"},
        {"net control's bulletin while one airs", NET_OP_BULLETIN, nc_airing, "", 0, 5,
         "net_bulletin_busy|1|Net EVENING: your last bulletin is still going round the net, so this one was "
         "not sent; send it again when that one is done.",
         "net_bulletin_busy net=EVENING from=W1AW origin=W1AW"},
        {"member sets the period", NET_OP_PERIOD, member, "", 0, 0,
         "net_period_refused|1|Net EVENING: only net control can set the net's cycle period; your station "
         "does not hold the seat.",
         "net_period_refused why=not_owner"},
        {"seat without rights sets the period", NET_OP_PERIOD, seated_no_rights, "", 0, 0,
         "net_period_refused|1|Net EVENING: your station holds the seat without the rights of the net's "
         "owner K7OWN, so it cannot set the net's cycle period.",
         "net_period_refused why=not_owner"},
        {"type with no net", NET_OP_SET_TYPE, no_net, "", 0, 0,
         "net_type_refused|1|Your station is in no net, so it cannot set the net's type.",
         "net_type_refused why=not_owner"},
        {"member sets the type", NET_OP_SET_TYPE, member, "", 0, 0,
         "net_type_refused|1|Net EVENING: only net control can set the net's type; your station does not "
         "hold the seat.",
         "net_type_refused why=not_owner"},
        {"member names an alternate", NET_OP_ALTERNATE, member, "N0BBB", 1, 0,
         "net_alternate_refused|1|Net EVENING: only net control can name an alternate; your station does not "
         "hold the seat.",
         "net_alternate_refused cs=N0BBB rank=1 why=not_owner"},
        {"alternate rank out of range", NET_OP_ALTERNATE, seated, "N0BBB", 5, 0,
         "net_alternate_refused|1|Net EVENING: alternate rank 5 is not 1 to 3 (or 0 for none).",
         "net_alternate_refused cs=N0BBB rank=5 why=bad_rank"},
        {"alternate not a member", NET_OP_ALTERNATE, seated, "N0XYZ", 1, 0,
         "net_alternate_refused|1|Net EVENING: N0XYZ is not another member of the net, so it cannot be an "
         "alternate.",
         "net_alternate_refused cs=N0XYZ rank=1 why=not_member"},
        {"roster request with no net", NET_OP_ROSTER_REQUEST, no_net, "", 0, 0,
         "net_roster_req_refused|1|Your station is in no net, so it cannot ask for the roster.",
         "net_roster_req_refused why=no_net"},
        {"net control asks for the roster", NET_OP_ROSTER_REQUEST, seated, "", 0, 0,
         "net_roster_req_refused|1|Net EVENING: your station is net control and keeps the roster itself; "
         "there is nobody to ask.",
         "net_roster_req_refused why=net_control"},
        {"member asks for a report", NET_OP_REPORT, member, "", 0, 0,
         "net_instruct_refused|1|Net EVENING: only its owner K7NC can ask net control for a report.",
         "net_instruct_refused kind=report cs=\"\" why=not_owner"},
        {"report with no net", NET_OP_REPORT, no_net, "", 0, 0,
         "net_instruct_refused|1|Your station is in no net, so it cannot ask for a net report.",
         "net_instruct_refused kind=report cs=\"\" why=not_owner"},
        {"owner on the seat asks for a report", NET_OP_REPORT, owner_seated, "", 0, 0,
         "net_instruct_refused|1|Net EVENING: your station runs the net itself, so there is no net control "
         "to ask for a report.",
         "net_instruct_refused kind=report cs=\"\" why=seated"},
    };
    for (const Case &c : cases) {
        reset_net();
        switch (c.state) {
            case no_net:
                net_forget(ns.get(), "test");
                break;
            case seated:
                seated_for_owner();
                break;
            case seated_no_rights:
                seated_for_owner();
                ns->acting = ns->seat_delegated = 0;
                break;
            case owner_closing:
                ns->seat.close_req = 1;
                [[fallthrough]];
            case owner_seated:
                owner_off_seat();
                ns->seat_standing = NET_SEAT_HOLDING;
                std::strcpy(ns->nc_callsign, "W1AW");
                break;
            case unnumbered:
                ns->own_number = 0;
                break;
            case asking:
                ns->traffic.bulletin_ask.active = 1;
                break;
            case nc_airing:
                seated_for_owner();
                ns->traffic.bulletin_active = 1;
                break;
            case member:
                break;
        }
        const net_state before = *ns;
        const size_t logged_before = logged(c.log);
        cap.notices.clear();
        net_op_request req{};
        req.op = c.op;
        std::strcpy(req.callsign, c.cs);
        req.small_arg = c.small_arg;
        req.period_s = 300;
        req.flag = 1;
        std::memcpy(req.text, b201.data(), c.text_len);
        req.text_len = uint16_t(c.text_len);
        net_op(nets_of(loop), &req, 1000);
        EXPECT_EQ(cap.notices.size(), 1u) << c.name;
        EXPECT_EQ(cap.notices.empty() ? std::string() : cap.notices.back(), c.notice) << c.name;
        EXPECT_EQ(logged(c.log), logged_before + 1) << c.name;
        EXPECT_EQ(ns->edition, before.edition) << c.name;
        EXPECT_EQ(ns->period_s, before.period_s) << c.name;
        EXPECT_EQ(ns->safety_critical, before.safety_critical) << c.name;
        EXPECT_EQ(ns->seat.close_req, before.seat.close_req) << c.name;
        EXPECT_EQ(ns->delegated, before.delegated) << c.name;
        EXPECT_EQ(ns->roster_req_wanted, before.roster_req_wanted) << c.name;
        EXPECT_EQ(ns->traffic.bulletin_ask.active, before.traffic.bulletin_ask.active) << c.name;
        EXPECT_FALSE(ns->instruct.pending) << c.name;
    }
}

// A member holds a direct join from a station not live on the roster and passes it along when
// the net control has not listed it in time; others' pass-alongs, its own join and joins heard
// without a number or on the seat are not held.
TEST_F(NetOwnerLoop, AJoinTheNetControlMayNotHaveHeardIsPassedAlong) {
    struct Case {
        const char *name;
        const char *sender;
        const char *joiner;
        bool passed;
        uint8_t own_number;
        bool seated;
        bool held;
    };
    const Case cases[] = {
        {"a stranger joining", "N0NEW", "N0NEW", false, 3, false, true},
        {"a member listed left", "N0LFT", "N0LFT", false, 3, false, true},
        {"a live member", "N0BBB", "N0BBB", false, 3, false, false},
        {"passed along by another member", "N0BBB", "N0NEW", true, 3, false, false},
        {"heard without a number", "N0NEW", "N0NEW", false, 0, false, false},
        {"heard on the seat", "N0NEW", "N0NEW", false, 3, true, false},
    };
    const uint64_t cycle = uint64_t(ncv_cycle_s(nets_of(loop))) * 1000;
    for (const Case &c : cases) {
        reset_net();
        net_roster_put(ns.get(), "N0LFT", 4, NET_ROW_LEFT);
        net_roster_find(ns.get(), "N0LFT")->source = NET_SOURCE_CHECKIN;
        ns->own_number = c.own_number;
        if (c.seated) seated_for_owner();
        const size_t held = lines_since_start("net_join_held ").size();
        join_from(c.sender, c.joiner, c.passed, 7, 100000);
        EXPECT_EQ(lines_since_start("net_join_held ").size(), held + (c.held ? 1 : 0)) << c.name;
        EXPECT_EQ(ns->pass_along[0].callsign[0] != '\0', c.held) << c.name;
        if (!c.held) continue;
        EXPECT_STREQ(ns->pass_along[0].callsign, c.joiner) << c.name;
        EXPECT_EQ(ns->pass_along[0].asked, 7) << c.name;
        EXPECT_EQ(ns->pass_along[0].due_ms, 100000 + 3 * 1500 + cycle) << c.name;
        // The member's own leave gave the left row: the net control's listing must win over it.
        if (std::strcmp(c.joiner, "N0LFT") == 0) {
            EXPECT_EQ(net_roster_find(ns.get(), "N0LFT")->source, NET_SOURCE_COPY);
        }
    }
}

// Held joins: a second hearing waits for the answer, four are held at most, one is passed along a
// tick once due, a joiner the net control listed meanwhile is not passed along, and a roster frame
// listing a joiner frees its slot at once.
TEST_F(NetOwnerLoop, HeldJoinsArePassedAlongOnceDueOneATick) {
    const auto count = [this](const char *needle) { return lines_since_start(needle).size(); };
    const uint64_t cycle = uint64_t(ncv_cycle_s(nets_of(loop))) * 1000;
    ns->safety_critical = 1;  // a member relays for those it passed along
    join_from("N0NEW", "N0NEW", false, 0, 100000);
    join_from("N0NEW", "N0NEW", false, 9, 100000 + cycle);  // heard again late: due 17.5 s on
    EXPECT_EQ(ns->pass_along[0].due_ms, 100000 + cycle + 3 * 1500 + 13000);
    EXPECT_EQ(ns->pass_along[0].asked, 9);
    EXPECT_EQ(count("net_join_held_for_answer cs=N0NEW in_ms=17500"), 1u);
    join_from("N0NEW", "N0NEW", false, 9, 100000 + cycle + 1000);
    EXPECT_EQ(ns->pass_along[0].due_ms, 100000 + cycle + 1000 + 3 * 1500 + 13000);
    for (const char *cs : {"N0DDD", "N0EEE", "N0FFF", "N0GGG"}) join_from(cs, cs, false, 0, 100000);
    EXPECT_EQ(count("net_join_held "), 4u);  // N0GGG finds no free slot
    for (const net_pass_slot &s : ns->pass_along) EXPECT_STRNE(s.callsign, "N0GGG");

    // N0DDD is listed by a heartbeat's roster frame: its slot goes.
    roster_frame("K7NC", "N0DDD", 4, 0, 5);
    for (const net_pass_slot &s : ns->pass_along) EXPECT_STRNE(s.callsign, "N0DDD");
    // N0EEE is listed by a copy: still held, but not passed along once due.
    net_roster_put(ns.get(), "N0EEE", 5, 0);

    const size_t submits = size_t(tx.submits);
    net_tick(nets_of(loop), 100000 + cycle);  // nothing due yet
    EXPECT_EQ(count("tx_net_join_passed_along"), 0u);
    const uint64_t due = 100000 + 3 * 1500 + cycle;
    net_tick(nets_of(loop), due);
    net_tick(nets_of(loop), due + 1);
    EXPECT_EQ(count("tx_net_join_passed_along"), 1u);
    EXPECT_EQ(count("tx_net_join_passed_along cs=N0FFF asked=0"), 1u);
    EXPECT_EQ(count("net_edge_taken net=EVENING cs=N0FFF why=join"), 1u);
    for (uint64_t now = due + cycle; now < due + cycle + 5; now++) net_tick(nets_of(loop), now);
    EXPECT_EQ(count("tx_net_join_passed_along cs=N0NEW asked=9"), 1u);
    EXPECT_EQ(count("tx_net_join_passed_along"), 2u);
    EXPECT_EQ(size_t(tx.submits), submits + 2);
    for (const net_pass_slot &s : ns->pass_along) EXPECT_EQ(s.callsign[0], '\0');
}

// The station's own join: heard back directly it changes nothing; passed on by another member,
// the next own try waits a cycle from then (never earlier than it was). The seat machine hears
// a join the followed net control sent.
TEST_F(NetOwnerLoop, OurJoinPassedOnPutsOurNextTryOffACycle) {
    struct Case {
        const char *name;
        const char *sender;
        bool passed;
        uint64_t due_before;
        uint64_t due_after;
        bool noted;
    };
    const uint64_t cycle = uint64_t(ncv_cycle_s(nets_of(loop))) * 1000;
    const Case cases[] = {
        {"our own join heard back", "W1AW", false, 5000, 5000, false},
        {"passed on by a member", "N0BBB", true, 5000, 100000 + cycle, true},
        {"passed on, our try already later", "N0BBB", true, 200000 + cycle, 200000 + cycle, true},
    };
    for (const Case &c : cases) {
        reset_net();
        ns->join_packed = ns->net_packed;
        std::strcpy(ns->join_name, "EVENING");
        ns->join_due_ms = c.due_before;
        const size_t noted = lines_since_start("net_join_asked_for_us net=EVENING by=N0BBB").size();
        join_from(c.sender, "W1AW", c.passed, 3, 100000);
        EXPECT_EQ(ns->join_due_ms, c.due_after) << c.name;
        EXPECT_EQ(lines_since_start("net_join_asked_for_us net=EVENING by=N0BBB").size(),
                  noted + (c.noted ? 1 : 0))
            << c.name;
        for (const net_pass_slot &s : ns->pass_along) EXPECT_EQ(s.callsign[0], '\0') << c.name;
    }
    std::strcpy(ns->followed_nc, "K7NC");
    const size_t nc_joined = lines_since_start("ev=nc_joined").size();
    join_from("K7NC", "K7NC", false, 0, 110000);
    join_from("N0NEW", "N0NEW", false, 0, 110000);  // not the net control
    EXPECT_EQ(lines_since_start("ev=nc_joined").size(), nc_joined + 1);
}

// The station's own join and leave held by a busy transmitter say so once, and go when it is free.
TEST_F(NetOwnerLoop, OwnJoinAndLeaveWaitForTheLineAndSaySo) {
    struct Case {
        const char *what;
        const char *sent;
    };
    const Case cases[] = {{"join", "tx_net_join net=EVENING try=1"},
                          {"leave", "tx_net_leave net=EVENING number=3"}};
    for (const Case &c : cases) {
        reset_net();
        if (std::strcmp(c.what, "join") == 0) {
            ns->own_number = 0;
            ns->join_packed = ns->net_packed;
            std::strcpy(ns->join_name, "EVENING");
        } else {
            ns->leave_wanted = 1;
        }
        el_transmitter_ops ops = el_transmitter_ops_of(loop);
        ops.tx_pending = [](transmitter *) { return true; };
        event_loop_set_transmitter_ops(loop, &ops);
        const std::string held = std::string("net_frame_held what=") + c.what;
        const size_t before = lines_since_start(held.c_str()).size(), sent = lines_since_start(c.sent).size();
        for (uint64_t now = 200000; now < 200010; now++) net_tick(nets_of(loop), now);
        EXPECT_EQ(lines_since_start(held.c_str()).size(), before + 1) << c.what;
        EXPECT_EQ(lines_since_start(c.sent).size(), sent) << c.what;
        ops.tx_pending = [](transmitter *) { return false; };
        event_loop_set_transmitter_ops(loop, &ops);
        net_tick(nets_of(loop), 200010);
        EXPECT_EQ(lines_since_start(c.sent).size(), sent + 1) << c.what;
        const std::string ended = std::string("net_frame_held_end what=") + c.what;
        EXPECT_EQ(lines_since_start(ended.c_str()).size(), before + 1) << c.what;
    }
}

// Listing the own row: the number the station held before it passed the seat on comes back firm
// even from an acting net control, and an open close note of the net ends unless the net control
// is acting.
TEST_F(NetOwnerLoop, BeingListedEndsTheCloseNoteAndTakesBackAPassedNumber) {
    struct Case {
        const char *name;
        bool acting;
        uint8_t passed_number, passed_provisional;
        uint8_t listed;
        bool provisional;
        bool note_ended;
    };
    const Case cases[] = {
        {"a new number from the owner", false, 0, 0, 6, false, true},
        {"a new number from an acting net control", true, 0, 0, 6, true, false},
        {"the passed number back from an acting net control", true, 6, 0, 6, false, false},
        {"a passed provisional number back", true, 6, 1, 6, true, false},
        {"another number than the passed one", true, 5, 0, 6, true, false},
    };
    for (const Case &c : cases) {
        reset_net();
        ns->acting = c.acting;
        ns->passed_number = c.passed_number;
        ns->passed_provisional = c.passed_provisional;
        ns->close_note_packed = ns->net_packed;
        const size_t ended = lines_since_start("net_close_note_ended from=K7NC why=listed").size();
        roster_frame("K7NC", "W1AW", c.listed, 0, 5);
        EXPECT_EQ(ns->own_number, c.listed) << c.name;
        EXPECT_EQ(ns->own_number_provisional != 0, c.provisional) << c.name;
        EXPECT_EQ(lines_since_start("net_close_note_ended from=K7NC why=listed").size(),
                  ended + (c.note_ended ? 1 : 0))
            << c.name;
        EXPECT_EQ(ns->close_note_packed == 0, c.note_ended) << c.name;
    }
}

// The owner mark on the net control's roster frames follows who owns the net, not the flags kept.
TEST_F(NetOwnerLoop, HeartbeatRosterFramesMarkOnlyTheOwner) {
    struct Case {
        const char *name;
        const char *owner;
        bool acting;
        const char *marked;  // "" for none
    };
    const Case cases[] = {
        {"running its own net", "W1AW", false, "W1AW"},
        {"acting for the owner", "K7NC", true, "K7NC"},
        {"no owner known, not acting", "", false, "W1AW"},
        {"no owner known, acting", "", true, ""},
    };
    for (const Case &c : cases) {
        reset_net();
        ns->seat_standing = NET_SEAT_HOLDING;
        std::strcpy(ns->nc_callsign, "W1AW");
        std::strcpy(ns->owner, c.owner);
        ns->acting = c.acting;
        net_roster_find(ns.get(), "N0BBB")->flags = NET_ROW_OWNER_MARK;  // a stale mark kept
        uint8_t frames[3][11];
        int rows[3];
        ASSERT_EQ(net_roster_frames(nets_of(loop), frames, 3, rows), 3) << c.name;
        std::string marked;
        for (const auto &f : frames) {
            ::net_roster rec{};
            ASSERT_EQ(unpack_net_roster(f, &rec), 0) << c.name;
            char cs[16] = "";
            ASSERT_TRUE(callsign_decompress(rec.callsign, cs, sizeof cs));
            if (rec.flags & NET_ROW_OWNER_MARK) marked += cs;
        }
        EXPECT_EQ(marked, c.marked) << c.name;
    }
}

// After a poor roll the operator is told once which member hears more, again only when the roll
// went well in between.
TEST_F(NetOwnerLoop, APoorRollNamesTheBetterPlacedMemberOnce) {
    seated_for_owner();
    net_roster_put(ns.get(), "N0DDD", 4, 0);
    net_roster_put(ns.get(), "N0EEE", 5, 0);
    const int64_t now_s = platform_wall_ms() / 1000;
    for (const char *subject : {"K7NC", "N0DDD", "N0EEE"})
        ASSERT_EQ(station_manager_record_link(sm, "N0BBB", subject, true, 3, 0, false, now_s, nullptr), 0);
    net_set called{}, direct{}, through{}, missing{};
    for (uint8_t n : {1, 2, 4, 5}) net_set_add(&called, n);
    net_set_add(&direct, 2);
    net_set_add(&through, 1);
    for (uint8_t n : {4, 5}) net_set_add(&missing, n);
    const auto seat_poor = [this] {
        return std::count_if(cap.notices.begin(), cap.notices.end(),
                             [](const std::string &n) { return n.rfind("net_seat_poor|", 0) == 0; });
    };
    net_reach_report(nets_of(loop), called, missing, direct, through);
    ASSERT_EQ(seat_poor(), 1);
    EXPECT_EQ(
        cap.notices.back(),
        "net_seat_poor|1|Net EVENING: at the last roll call you heard 1 of 4 members yourself (1 more on "
        "another member's word, 2 not at all). N0BBB reports hearing 3 members; you hear 0. The net may run "
        "better from there.");
    EXPECT_NE(last("net_roll_reach")
                  .find("called=4 direct=1 through=1 missing=2 we_hear=0 best=N0BBB best_hears=3 "
                        "advise=true"),
              std::string::npos)
        << last("net_roll_reach");
    net_reach_report(nets_of(loop), called, missing, direct, through);
    EXPECT_EQ(seat_poor(), 1);
    net_reach_report(nets_of(loop), called, net_set{}, called, net_set{});  // everyone heard directly
    EXPECT_NE(last("net_roll_reach").find("advise=false"), std::string::npos) << last("net_roll_reach");
    net_reach_report(nets_of(loop), called, missing, direct, through);
    EXPECT_EQ(seat_poor(), 2);
}

// The seat's holder counts a member heard when its presence or a frame addressed to the holder
// comes from a member that signed this term, or from the owner that handed the seat over: the
// owner steers from off the seat and checks in to no roll, and a stand-in that counted it absent
// resigned alone while the owner's recall was still on its way.
TEST_F(NetOwnerLoop, TheOwnerIsAMemberHeardByTheSeatItHandedOver) {
    struct Case {
        const char *who;
        bool delegated, is_signed, addressed, counts;
    };
    const Case cases[] = {
        {"K7NC", true, false, false, true},    // the owner's presence, seat handed over
        {"K7NC", true, false, true, true},     // the owner's frame to the holder
        {"K7NC", false, false, false, false},  // a seat of the holder's own: the owner signs as any
        {"N0BBB", true, false, false, false},  // a member that did not sign this term
        {"N0BBB", true, true, false, true},    // one that did
        {"N0BBB", false, true, true, true},    // one that did, to a seat of the holder's own
        {"N0CCC", true, false, true, false},   // no member of the net
    };
    for (const Case &c : cases) {
        reset_net();
        ns->seat_standing = NET_SEAT_HOLDING;
        std::strcpy(ns->nc_callsign, "W1AW");
        ns->term = 2;
        ns->acting = c.delegated ? 1 : 0;
        ns->seat_delegated = c.delegated ? 1 : 0;
        if (c.is_signed) net_roster_find(ns.get(), c.who)->signed_term = uint8_t(ns->term + 1);
        ns->seat.member_heard_ms = 1000;
        if (c.addressed) {
            ncv_follower_heard(nets_of(loop), c.who, 50000);
        } else {
            ncv_on_presence(nets_of(loop), c.who, 50000);
        }
        EXPECT_EQ(ns->seat.member_heard_ms, c.counts ? 50000u : 1000u)
            << c.who << " delegated=" << c.delegated << " signed=" << c.is_signed
            << " addressed=" << c.addressed;
    }
}

}  // namespace
