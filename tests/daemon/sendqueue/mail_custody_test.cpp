// Custody of mail heard on the air and the TAKEN answers: the rank among gateways as a table, and
// on a real loop and send queue with a real mail gateway and internet worker against our fake mail
// server on 127.0.0.1: repeated TAKENs, the considered custody of a requested mail, the station's
// own mail coming back, and the TAKEN answer's hold and lane.
#include "daemon/loop/loop_handlers.h"
#include "daemon/sendqueue/mail_custody.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/secret_box.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/payload_kind.h"
#include "common/payloads/payload_mail.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/inet/fetcher.h"
#include "daemon/inet/inet_worker.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/loop/loop_cluster.h"
#include "daemon/loop/mail_taken.h"
#include "daemon/receiver/receiver_internal.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/mail_route.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/outbox_handoff.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/stationdb/stations.h"
#include "tests/daemon/sendqueue/forwarding_member.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/test_time.h"

namespace {

TEST(MailCustodyRank, TheWaitAndPlaceFollowTheGatewaysHeardAndTheUnansweredStreak) {
    struct Case {
        int gateways;
        uint8_t streak;
        uint32_t range;  // 0: no draw, place 0
    } cases[] = {
        {0, 0, 0}, {3, 0, 0}, {4, 0, 5},   {5, 0, 6},  {9, 0, 10},
        {9, 1, 6}, {9, 3, 6}, {20, 0, 21}, {20, 2, 6}, {20, 31, 6},
    };
    for (const Case &c : cases) {
        for (uint16_t crc = 1; crc < 400; crc += 7) {
            const sendq_custody_draw d = sendq_custody_rank(crc, 0x1234567u, c.gateways, c.streak, 0);
            EXPECT_EQ(d.range, c.range) << c.gateways << "/" << int(c.streak);
            if (c.range == 0) {
                EXPECT_EQ(d.place, 0);
                EXPECT_TRUE(d.wait_ms == 3000 || d.wait_ms == 3500 || d.wait_ms == 4000) << d.wait_ms;
                continue;
            }
            ASSERT_GE(d.place, 1);
            ASSERT_LE(uint32_t(d.place), c.range);
            // Places 1-2 rank 0, 3-4 rank 1, 5-6 rank 3; further down is silent.
            const int32_t want = d.place <= 2 ? 0 : d.place <= 4 ? 1 : d.place <= 6 ? 3 : -1;
            EXPECT_EQ(d.rank, want) << d.place;
            if (want >= 0) {
                EXPECT_GE(d.wait_ms, 3000u + 2000u * uint64_t(want));
                EXPECT_LT(d.wait_ms, 3400u + 2000u * uint64_t(want));
            }
        }
    }
    // A repeated request draws again: the count before it moves the place.
    bool moved = false;
    for (uint16_t crc = 1; crc < 50 && !moved; crc++)
        moved = sendq_custody_rank(crc, 99, 9, 0, 0).place != sendq_custody_rank(crc, 99, 9, 0, 1).place;
    EXPECT_TRUE(moved);
}

class MailCustody : public SendqTest {
protected:
    void SetUp() override {
        SendqTest::SetUp();
        ASSERT_TRUE(rx_sessions_attach(loop));
        air_busy(false);
        fetcher_global_init();
        secret_box_set_key_path((keys.path + "/secret.key").c_str());
        InetFakeOptions o;
        o.mail = true;
        ASSERT_TRUE(fake.start(ZEVRA_SOURCE_DIR, o)) << fake.child.errors();
        ASSERT_TRUE(station_manager_setting_set(sm, "mailserver.url", fake.url().c_str()));
        ASSERT_TRUE(station_manager_setting_set(sm, "mailserver.deposit_overheard", "1"));
        worker = inet_worker_create();
        ASSERT_NE(worker, nullptr);
        static const mailgw_sink sink = {.publish = nullptr, .notify = nullptr, .fetched = nullptr};
        gw = mailgw_create(
            sm, worker, [](void *) { return "N0CALL"; }, &sink, this);
        ASSERT_NE(gw, nullptr);
        mailgw_init(gw);
        ASSERT_TRUE(mailgw_register_async(gw, nullptr));
        for (int i = 0; i < test_wait_ms(20000) / 10 && !mailgw_online(gw); i++) platform_sleep_us(10000);
        ASSERT_TRUE(mailgw_online(gw));
        event_loop_set_mail(loop, gw);
        ASSERT_TRUE(attach_transmitter());
        el_transmitter_ops t{};
        t.tx_pending = transmitter_tx_pending;
        t.submit = transmitter_submit;
        t.last_submit_seq = transmitter_last_submit_seq;
        event_loop_set_transmitter_ops(loop, &t);
        event_loop_set_relay_policy(loop, 3);
        air_inhibit_set_phase(loop, 0);
        // A receiver nobody feeds: the test says when it has sensed a frame.
        receiver_config c{};
        c.sample_rate = 12000.0f;
        rx = receiver_create(&c);
        ASSERT_NE(rx, nullptr);
        event_loop_set_receiver(loop, rx);
        log_events_clear();
    }
    void TearDown() override {
        if (rx) {
            event_loop_set_receiver(loop, nullptr);
            receiver_destroy(rx);
            rx = nullptr;
        }
        event_loop_set_mail(loop, nullptr);
        if (worker) inet_worker_destroy(worker);
        if (gw) mailgw_destroy(gw);
        secret_box_set_key_path(nullptr);
        rx_sessions_detach(loop);
        SendqTest::TearDown();
    }

    // A mail from N0AAA to `to`, encoded and decoded again (the record points into the blob).
    struct mail {
        std::vector<uint8_t> blob;
        payload_mail_record rec{};
    };
    static mail mail_to(const char *to, const char *subject) {
        mail m;
        payload_mail_record r{};
        r.version = 2;
        r.date_s = 1765850000;
        if (to) {
            r.to_count = 1;
            EXPECT_TRUE(callsign_compress(to, r.to[0]));
        }
        r.flags = MAIL_F_SUBJECT;
        r.subject = subject;
        r.subject_len = std::strlen(subject);
        static const uint8_t body[] = "Water at the school is safe again.";
        r.body = body;
        r.body_len = sizeof body - 1;
        m.blob.resize(1024);
        const int n = payload_mail_encode(&r, m.blob.data(), m.blob.size());
        EXPECT_GT(n, 0);
        m.blob.resize(size_t(n > 0 ? n : 0));
        EXPECT_EQ(payload_mail_decode(m.blob.data(), m.blob.size(), &m.rec), 0);
        return m;
    }
    static uint8_t *packed(const char *cs) {
        static uint8_t p[6];
        EXPECT_TRUE(callsign_compress(cs, p));
        return p;
    }
    // Waits for the n-th event of that name (written by the internet worker).
    static bool wait_event(const char *event, size_t n = 1) {
        for (int i = 0; i < test_wait_ms(20000) / 10; i++) {
            if (ev_count(event) >= n) return true;
            platform_sleep_us(10000);
        }
        return false;
    }
    // The mail tick's custody step, then what it posted.
    void tick() {
        sendq_mail_custody_tick(loop, platform_time_ms());
        pump();
    }
    size_t deposits() const {
        size_t n = 0;
        for (const std::string &r : fake.requests())
            if (r.find("mail_deposit") != std::string::npos) n++;
        return n;
    }
    sendq_custody &custody() { return sq->mail.custody; }
    static std::string hex4(uint16_t v) {
        char t[8];
        std::snprintf(t, sizeof t, "0x%04x", v);
        return t;
    }
    int armed_reanswers() {
        int n = 0;
        for (const sendq_taken_reanswer &s : custody().reanswers) n += s.used ? 1 : 0;
        return n;
    }

    TestTempDir keys{"zevra-custody-keys"};
    InetFake fake;
    inet_worker *worker = nullptr;
    receiver *rx = nullptr;
    // The air sensed: a frame detected, waiting to be decoded.
    void air_busy(bool on) {
        if (rx) rx->lanes[RX_LANE_BULK].pending.store(on);
    }
    mail_gateway *gw = nullptr;
};

TEST_F(MailCustody, AMailTakenLatelyIsAnsweredAgainOnlyAfterFifteenSecondsAndOnce) {
    const mail m = mail_to("N0BBB", "water");
    struct Case {
        uint64_t age_ms;
        bool slotted;
    } cases[] = {{10000, false}, {14999, false}, {15000, true}, {20000, true}};
    uint16_t crc = 0x2000;
    for (const Case &c : cases) {
        crc++;
        log_events_clear();
        el_taken_note(loop, packed("N0AAA"), crc, platform_time_ms() - c.age_ms);
        sendq_mail_custody_start(loop, &m.rec, "N0AAA", m.blob.data(), m.blob.size(), crc, false);
        EXPECT_EQ(ev_count("mail_taken_reanswer_slotted"), c.slotted ? 1u : 0u) << c.age_ms;
        EXPECT_EQ(ev_count("mail_custody_scheduled"), 0u) << "a mail taken already is not deposited again";
        // A third copy while the answer is armed changes nothing.
        sendq_mail_custody_start(loop, &m.rec, "N0AAA", m.blob.data(), m.blob.size(), crc, false);
        EXPECT_EQ(ev_count("mail_taken_reanswer_slotted"), c.slotted ? 1u : 0u) << c.age_ms;
    }
    ASSERT_EQ(armed_reanswers(), 2);
    // The first repeat of a notice draws with entropy 0, the next with 65536 (four slots here).
    EXPECT_TRUE(ev_seen("slot_draw", {{"entropy", "0x0"}, {"slots", "4"}, {"unit_ms", "1800"}}));
    // Nothing goes before the drawn time; all by the end of the last slot.
    tick();
    EXPECT_EQ(ev_count("mail_taken_reanswered"), 0u);
    advance_ms(4 * 2250 + 450 + 400 + 200);
    tick();
    EXPECT_EQ(ev_count("mail_taken_reanswered"), 2u);
    EXPECT_EQ(armed_reanswers(), 0);
    EXPECT_TRUE(ev_seen("tx_mail_taken", {{"status", "1"}, {"answer", "false"}}));
    EXPECT_EQ(ev_count("tx_mail_taken"), 2u);
}

TEST_F(MailCustody, AStationTurnedListenOnlyBeforeTheDueTimeAirsNoRepeatedTaken) {
    const mail m = mail_to("N0BBB", "water");
    el_taken_note(loop, packed("N0AAA"), 0x3001, platform_time_ms() - 20000);
    sendq_mail_custody_start(loop, &m.rec, "N0AAA", m.blob.data(), m.blob.size(), 0x3001, false);
    ASSERT_EQ(ev_count("mail_taken_reanswer_slotted"), 1u);
    event_loop_set_relay_policy(loop, 0);
    advance_ms(4 * 2250 + 450 + 400 + 200);
    tick();
    EXPECT_EQ(armed_reanswers(), 0) << "the slot is spent";
    EXPECT_EQ(ev_count("mail_taken_reanswered"), 0u);
    EXPECT_EQ(ev_count("tx_mail_taken"), 0u);
    // A busy channel at the due time draws the answer later instead of keying over it.
    event_loop_set_relay_policy(loop, 3);
    el_taken_note(loop, packed("N0AAA"), 0x3002, platform_time_ms() - 20000);
    sendq_mail_custody_start(loop, &m.rec, "N0AAA", m.blob.data(), m.blob.size(), 0x3002, false);
    advance_ms(4 * 2250 + 450 + 400 + 200);
    air_busy(true);
    tick();
    EXPECT_EQ(armed_reanswers(), 1);
    EXPECT_TRUE(ev_seen("slot_draw", {{"kind", "even"}, {"unit_ms", "450"}}));
    air_busy(false);
    advance_ms(4 * 450 + 250);
    tick();
    EXPECT_EQ(ev_count("mail_taken_reanswered"), 1u);
    EXPECT_EQ(ev_count("tx_mail_taken"), 1u);
}

TEST_F(MailCustody, AFifthMailNeedingARepeatedTakenFindsTheFourSlotsUsed) {
    const mail m = mail_to("N0BBB", "water");
    for (uint16_t crc = 0x4001; crc <= 0x4005; crc++) {
        el_taken_note(loop, packed("N0AAA"), crc, platform_time_ms() - 20000);
        sendq_mail_custody_start(loop, &m.rec, "N0AAA", m.blob.data(), m.blob.size(), crc, false);
    }
    EXPECT_EQ(ev_count("mail_taken_reanswer_slotted"), 4u);
    EXPECT_EQ(armed_reanswers(), SENDQ_TAKEN_REANSWERS);
    for (const sendq_taken_reanswer &s : custody().reanswers) EXPECT_NE(s.crc16, 0x4005);
}

TEST_F(MailCustody, TheStationsOwnMailComingBackIsDepositedInItsOwnNameOrLeftWhereTheServerHasIt) {
    const mail m = mail_to("N0BBB", "own");
    const std::string body(m.blob.begin(), m.blob.end());
    const int64_t id = submit("N0BBB", body, PAYLOAD_KIND_MAIL);
    ASSERT_GT(id, 0);
    // A copy the mail server has already: nothing to do.
    ASSERT_TRUE(station_manager_outbox_set_cms_copy(sm, id, 1));
    sendq_mail_custody_start(loop, &m.rec, "N0RLY", m.blob.data(), m.blob.size(), 0x5001, false);
    EXPECT_TRUE(ev_seen("mail_custody_own_copy_held", {{"via", "N0RLY"}}));
    EXPECT_EQ(ev_count("mail_custody_scheduled"), 0u);
    // Relayed under another name: deposited as this station's, and its row says so.
    ASSERT_TRUE(station_manager_outbox_set_cms_copy(sm, id, 0));
    sendq_mail_custody_start(loop, &m.rec, "N0RLY", m.blob.data(), m.blob.size(), 0x5001, false);
    EXPECT_TRUE(ev_seen("mail_custody_claim_self", {{"via", "N0RLY"}}));
    advance_ms(4000);
    ASSERT_TRUE(wait_event("mail_custody_taken"));
    bool claimed = false;
    for (const std::string &r : fake.requests())
        claimed = claimed || (r.find("mail_deposit") != std::string::npos &&
                              r.find(R"(sender\":\"N0CALL\")") != std::string::npos);
    EXPECT_TRUE(claimed) << fake.requests().back();
    std::string error;
    EXPECT_EQ(row_state(id, &error), 7);
    EXPECT_EQ(error, "own mail returned by courier: deposited at the CMS");
}

TEST_F(MailCustody, ACarriedMailIsDepositedAtOnceAndAlwaysAnnounced) {
    // The server has the mail in its addressee's box already (no new copy) or takes it as new.
    const mail m = mail_to("N0BBB", "carried");
    struct Case {
        bool carried;
        int fresh;
        const char *status;  // of the TAKEN aired, nullptr: none
    } cases[] = {{false, 0, nullptr}, {true, 0, "1"}, {true, 1, "0"}};
    uint16_t crc = 0x6000;
    for (const Case &c : cases) {
        crc++;
        log_events_clear();
        ASSERT_TRUE(
            fake.mail_state(R"({"deposited": ["N0BBB"], "deposit_new": )" + std::to_string(c.fresh) + "}"));
        const size_t before = deposits();
        if (c.carried) {
            sendq_mail_carry_deposit(loop, &m.rec, "N0AAA", m.blob.data(), m.blob.size(), crc);
            EXPECT_TRUE(ev_seen("mail_custody_scheduled", {{"jitter_ms", "0"}, {"silent", "false"}}));
        } else {
            sendq_mail_custody_start(loop, &m.rec, "N0AAA", m.blob.data(), m.blob.size(), crc, false);
            advance_ms(4000);
        }
        ASSERT_TRUE(wait_event(c.status ? "mail_custody_taken" : "mail_custody_notice_withheld"))
            << c.carried;
        EXPECT_EQ(deposits(), before + 1);
        pump();
        if (c.status) {
            EXPECT_TRUE(ev_seen("tx_mail_taken", {{"status", c.status}})) << ev_last("tx_mail_taken");
        } else {
            EXPECT_EQ(ev_count("tx_mail_taken"), 0u);
            EXPECT_TRUE(el_taken_find(loop, packed("N0AAA"), crc, nullptr)) << "noted without a notice";
        }
    }
}

TEST_F(MailCustody, ARequestedMailIsConsideredAndDepositedUnlessAnotherStationSettlesItFirst) {
    enum cession { NONE, SELECTED, ABORTED, RIVAL, ADDRESSEE };
    struct Case {
        cession what;
        const char *to;  // the cession logged, or null: deposited
    } cases[] = {{SELECTED, "selected_relay"},
                 {ABORTED, "sender_aborted"},
                 {RIVAL, "rival_taken"},
                 {ADDRESSEE, "addressee_heard"},
                 {NONE, nullptr}};
    uint16_t crc = 0x6000;
    for (const Case &c : cases) {
        crc++;
        log_events_clear();
        // A mail of its own for each case (the store folds a copy of one heard before).
        const mail m = mail_to("N0BBB", ("asked " + std::to_string(crc)).c_str());
        int folded = 0;
        ASSERT_GT(station_manager_mail_insert(sm, &m.rec, "N0AAA", "N0BBB", crc, m.blob.data(), m.blob.size(),
                                              platform_wall_ms(), 0, nullptr, -1, &folded),
                  0);
        // The addressee of the earlier case may be heard already; each case names its own.
        char dest[11];
        std::snprintf(dest, sizeof dest, "N%dBBB", int(crc - 0x6000));
        sendq_mail_request_heard(loop, "N0AAA", dest, crc, 1, 0);
        ASSERT_TRUE(ev_seen("mail_cms_custody_armed", {{"place", "0"}})) << crc;
        EXPECT_TRUE(sendq_mail_custody_armed_for(loop, "N0AAA", crc));
        EXPECT_FALSE(sendq_mail_custody_armed_for(loop, "N0AAA", uint16_t(crc + 1)));
        // One consideration at a time.
        sendq_mail_request_heard(loop, "N0AAA", dest, crc, 1, 0);
        EXPECT_EQ(ev_count("mail_cms_custody_armed"), 1u);
        const size_t deposits_before = deposits();
        advance_ms(100);
        switch (c.what) {
            case SELECTED:
                sendq_mail_select_heard(loop, crc);
                break;
            case ABORTED:
                sendq_mail_abort_heard(loop, "N0AAA", crc);
                break;
            case RIVAL:
                el_taken_note(loop, packed("N0AAA"), crc, platform_time_ms());
                break;
            case ADDRESSEE:
                ASSERT_NE(station_manager_update(sm, dest, nullptr, 0, false), nullptr);
                break;
            case NONE:
                break;
        }
        advance_ms(4100);
        tick();
        EXPECT_FALSE(custody().cms.active) << int(c.what);
        if (c.to) {
            EXPECT_TRUE(ev_seen("mail_cms_custody_ceded", {{"to", c.to}})) << c.to;
            EXPECT_EQ(ev_count("mail_custody_scheduled"), 0u) << c.to;
            continue;
        }
        EXPECT_TRUE(ev_seen("mail_cms_custody_considered", {{"orig", "N0AAA"}, {"dest", dest}}));
        ASSERT_TRUE(wait_event("mail_custody_taken"));
        EXPECT_EQ(deposits(), deposits_before + 1);
        pump();
        EXPECT_TRUE(ev_seen("tx_mail_taken", {{"answer", "true"}, {"place", "0"}}));
    }
}

TEST_F(MailCustody, ATakenAnswerWaitsOutAFrameHeardAndGoesOnALaneTheRequestDidNotUse) {
    auto answer = [&](uint16_t crc, int32_t place, int32_t lane_hint) {
        mail_taken t{.type = MAIL_TYPE_TAKEN, .courier = {}, .mail_crc = crc, .status = 0};
        std::memcpy(t.courier, packed("N0AAA"), 6);
        uint8_t frame[11] = {};
        EXPECT_EQ(pack_mail_taken(&t, frame), 0);
        sendq_mail_announce req{};
        text_copy(req.what, sizeof req.what, "taken", 5);
        std::memcpy(req.orig, t.courier, 6);
        req.crc16 = crc;
        req.answer = 1;
        req.place = place;
        req.lane_hint = lane_hint;
        req.since_ms = platform_time_ms();
        EXPECT_TRUE(sendq_mail_announce_submit(loop, frame, req));
        pump();
    };
    struct Case {
        int32_t place, lane_hint;
        const char *ch;
    } cases[] = {{1, 1, "ANNOUNCE_1"},
                 {2, 1, "ANNOUNCE_2"},
                 {3, 1, "ANNOUNCE_1"},
                 {1, 2, "ANNOUNCE_0"},
                 {2, 3, "ANNOUNCE_1"}};
    uint16_t crc = 0x7000;
    for (const Case &c : cases) {
        log_events_clear();
        answer(++crc, c.place, c.lane_hint);
        EXPECT_TRUE(ev_seen("tx_mail_taken", {{"ch", c.ch}}))
            << c.place << "/" << c.lane_hint << ": " << ev_last("tx_mail_taken");
    }
    // Two answers while a frame is heard: the first waits for its drawn slot, the second goes.
    log_events_clear();
    air_busy(true);
    answer(0x7101, 1, 1);
    answer(0x7102, 1, 1);
    EXPECT_EQ(ev_count("mail_cms_answer_wait"), 1u);
    EXPECT_EQ(ev_count("tx_mail_taken"), 1u);
    EXPECT_TRUE(ev_seen("tx_mail_taken", {{"crc16", "0x7102"}}));
    air_busy(false);
    advance_ms(12 * 450 + 250);
    tick();
    EXPECT_TRUE(ev_seen("tx_mail_taken", {{"crc16", "0x7101"}, {"answer", "true"}}));
}

// A requested mail this station cannot deposit itself goes to a gateway member of its cluster,
// which deposits it; the member's result is announced TAKEN, and a forward that gets no result
// lapses after its minute.
TEST_F(MailCustody, ARequestedMailThisStationCannotDepositGoesToAGatewayMemberOfTheCluster) {
    std::vector<std::string> forwards;
    event_loop_set_cluster_ops(loop, &k_forwarding_member, &forwards);
    uint16_t crc = 0x8000;
    // Arms a consideration for a new stored mail with the member heard from now.
    auto requested = [&](bool own_deposit) {
        crc++;
        log_events_clear();
        forwards.clear();
        const mail m = mail_to("N0BBB", ("member " + std::to_string(crc)).c_str());
        int folded = 0;
        ASSERT_GT(station_manager_mail_insert(sm, &m.rec, "N0AAA", "N0BBB", crc, m.blob.data(), m.blob.size(),
                                              platform_wall_ms(), 0, nullptr, -1, &folded),
                  0);
        ASSERT_TRUE(forwarding_gateway_member_seen(sm, station_manager_cluster_now_ms()));
        el_cluster_gateway_check_now(loop, platform_time_ms());
        ASSERT_TRUE(el_mailserver_cluster_gateway_ready(loop));
        event_loop_set_mail(loop, own_deposit ? gw : nullptr);
        char dest[11];
        std::snprintf(dest, sizeof dest, "N%dCCC", int(crc - 0x8000));
        sendq_mail_request_heard(loop, "N0AAA", dest, crc, 1, 0);
        ASSERT_TRUE(ev_seen("mail_cms_custody_armed", {{"dest", dest}})) << crc;
    };
    struct Case {
        const char *name;
        bool own_deposit;   // this station can deposit itself
        bool member_quiet;  // the member was last heard from more than 30 s ago
        bool forwarded;
    } cases[] = {{"own deposit first", true, false, false},
                 {"the member deposits", false, false, true},
                 {"the member went quiet", false, true, false}};
    for (const Case &c : cases) {
        requested(c.own_deposit);
        if (c.member_quiet) {  // last heard from 31 s ago on the members' clock
            ASSERT_TRUE(station_manager_cluster_clear(sm));
            ASSERT_TRUE(forwarding_gateway_member_seen(sm, station_manager_cluster_now_ms() - 31000));
        }
        advance_ms(4100);
        tick();
        EXPECT_EQ(forwards.size(), c.forwarded ? 1u : 0u) << c.name;
        EXPECT_EQ(ev_count("mail_cms_forward_armed"), c.forwarded ? 1u : 0u) << c.name;
        if (c.own_deposit) {
            EXPECT_TRUE(ev_seen("mail_cms_custody_considered", {{"orig", "N0AAA"}})) << c.name;
            ASSERT_TRUE(wait_event("mail_custody_taken")) << c.name;
        }
        if (!c.forwarded) {
            EXPECT_FALSE(custody().cms.active) << c.name;
            continue;
        }
        EXPECT_EQ(forwards[0], "M3/N0AAA/" + std::to_string(crc));
        EXPECT_TRUE(ev_seen("mail_cms_forward_armed", {{"member", "M3"}, {"orig", "N0AAA"}, {"why", ""}}));
        EXPECT_EQ(ev_count("mail_custody_scheduled"), 0u) << "nothing deposited here";
        // The forward holds the one consideration until its result.
        EXPECT_TRUE(custody().cms.active);
        sendq_mail_request_heard(loop, "N0AAA", "N9CCC", crc, 1, 0);
        EXPECT_EQ(ev_count("mail_cms_custody_armed"), 1u);
        EXPECT_FALSE(sendq_mail_dep_result_apply(loop, "", uint16_t(crc + 1), true, 1)) << "another mail";
        EXPECT_TRUE(sendq_mail_dep_result_apply(loop, "", crc, true, 1));
        EXPECT_TRUE(ev_seen("mail_cms_forward_taken", {{"orig", "N0AAA"}, {"new", "1"}}));
        EXPECT_FALSE(custody().cms.active);
        pump();
        EXPECT_TRUE(ev_seen("tx_mail_taken", {{"crc16", hex4(crc)}, {"status", "0"}}));
    }
    // No result within the minute of the cluster's clock: the forward lapses and the next request
    // is considered. The loop's own clock running ahead (a sample clock) does not end it.
    cluster_clock_shift cluster_clock;
    requested(false);
    advance_ms(4100);
    tick();
    ASSERT_EQ(forwards.size(), 1u);
    advance_ms(10 * SENDQ_CARRY_FORWARD_MS);
    tick();
    EXPECT_EQ(ev_count("mail_cms_forward_lapsed"), 0u);
    EXPECT_TRUE(custody().cms.active);
    cluster_clock.advance(SENDQ_CARRY_FORWARD_MS - 1000);
    tick();
    EXPECT_EQ(ev_count("mail_cms_forward_lapsed"), 0u);
    cluster_clock.advance(1000);
    tick();
    EXPECT_TRUE(ev_seen("mail_cms_forward_lapsed", {{"crc16", hex4(crc)}}));
    EXPECT_FALSE(custody().cms.active);
    EXPECT_FALSE(sendq_mail_dep_result_apply(loop, "", crc, true, 1)) << "too late";
    event_loop_set_mail(loop, gw);
    event_loop_set_cluster_ops(loop, nullptr, nullptr);
}

}  // namespace
