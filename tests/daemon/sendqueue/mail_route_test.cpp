// Mail routing of own sends: the mail server first for an addressee not heard lately, the gateway
// pick over heard gateways and their link estimates, and the limit of three gateway attempts, with
// a real station database, transmitter and the begin step.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "daemon/frames/payload_kind.h"
#include "daemon/sendqueue/mail_route.h"
#include "daemon/sendqueue/send_queue.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/stations.h"
#include "daemon/tx/transmitter.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"

namespace {

struct mail_world {
    bool online = false;
    int deposits = 0;
    std::string deposit_to;
};

class MailRouteTest : public SendqTest {
protected:
    void SetUp() override {
        SendqTest::SetUp();
        ASSERT_TRUE(attach_transmitter(true));
        sendq_mail_ops ops{};
        ops.ctx = &mw;
        ops.mailserver_online = [](void *c) { return static_cast<mail_world *>(c)->online; };
        ops.own_mail_deposit = [](void *c, uint32_t, const uint8_t *, size_t, const char *to, int32_t, uint32_t,
                                  int) {
            auto *m = static_cast<mail_world *>(c);
            if (!m->online) return false;
            m->deposits++;
            m->deposit_to = to;
            return true;
        };
        sendq_set_mail_ops(sq, &ops);
    }
    // A gateway heard now; snr_db NAN: heard without a measurement.
    void gateway(const char *call, float snr_db) {
        const bool has = snr_db == snr_db;
        ASSERT_NE(station_manager_update(sm, call, nullptr, has ? snr_db : 0.0f, has), nullptr);
        ASSERT_TRUE(station_manager_set_caps_inet(sm, call, true, platform_wall_ms() / 1000));
    }

    mail_world mw;
};

TEST_F(MailRouteTest, MailServerFirstForAnAddresseeNotHeardLately) {
    struct row {
        uint64_t heard_ago_ms;
        bool deferred;
    } rows[] = {{300000, true}, {60000, false}};
    mw.online = true;
    for (const row &r : rows) {
        log_events_clear();
        statuses.clear();
        ASSERT_NE(station_manager_update(sm, "K1ABC", nullptr, 9.0f, true), nullptr);
        advance_ms(r.heard_ago_ms);
        const int64_t id = submit("K1ABC", "a short mail", PAYLOAD_KIND_MAIL, false);
        ASSERT_GT(id, 0);
        pump();
        std::string error;
        if (r.deferred) {
            EXPECT_TRUE(ev_seen("tx_mail_cms_first", {{"to", "K1ABC"}, {"reason", "addressee_not_heard_lately"}}));
            EXPECT_EQ(row_state(id, &error), OUTBOX_DEFERRED);
            EXPECT_EQ(error, "cms deposit in flight: addressee not heard lately - depositing at the CMS");
            EXPECT_TRUE(status_seen(uint64_t(id), "deferred", "addressee not heard lately - depositing at the CMS"));
            EXPECT_EQ(ev_count("tx_keying"), 0u);
        } else {
            EXPECT_EQ(ev_count("tx_mail_cms_first"), 0u);
            EXPECT_TRUE(ev_seen("tx_keying", {{"to", "K1ABC"}}));
        }
        loop->mac_state.store(MAC_STATE_IDLE);
    }
    EXPECT_EQ(mw.deposits, 1);
}

TEST_F(MailRouteTest, GatewayPickNeverTakesAWeakGatewayButTakesAnUnmeasuredOne) {
    gateway("W1WEAK", 2.0f);
    gateway("W2BAD", -5.0f);
    char out[11] = "";
    EXPECT_EQ(mail_gw_pick(sq, "K1ABC", nullptr, 0, 7, out), 0);
    EXPECT_TRUE(ev_seen("tx_mode_mail_gateway_pick", {{"too_weak", "2"}, {"gateway", ""}}));
    gateway("W3NEW", NAN);
    ASSERT_EQ(mail_gw_pick(sq, "K1ABC", nullptr, 0, 7, out), 1);
    EXPECT_STREQ(out, "W3NEW");
    EXPECT_TRUE(ev_seen("tx_mode_mail_gateway_pick", {{"gateway", "W3NEW"}, {"measured", "false"}}));
    // A measured gateway above the floor wins over the unmeasured one.
    gateway("W4GOOD", 6.0f);
    ASSERT_EQ(mail_gw_pick(sq, "K1ABC", nullptr, 0, 7, out), 1);
    EXPECT_STREQ(out, "W4GOOD");
}

TEST_F(MailRouteTest, TheThirdGatewayAttemptIsTheLast) {
    for (const char *g : {"W1GWA", "W2GWB", "W3GWC", "W4GWD"}) gateway(g, NAN);
    const std::string body = "mail with no direct path";
    send_request *send =
        csr_new("K9FAR", reinterpret_cast<const uint8_t *>(body.data()), body.size(), PAYLOAD_KIND_MAIL, 0, 5, 999);
    ASSERT_NE(send, nullptr);
    std::set<std::string> tried;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(mail_route_unsupported(sq, send, send_request_body(send), true, 0, body.size()),
                  int(MAIL_UNSUP_REWALK))
            << i;
        tried.insert(send->dst_call);
        EXPECT_TRUE(ev_seen("tx_mode_directed_mail_gateway_handoff", {{"gateway", send->dst_call}}));
    }
    EXPECT_EQ(tried.size(), 3u);  // a new gateway each time
    EXPECT_EQ(mail_route_unsupported(sq, send, send_request_body(send), true, 0, body.size()), int(MAIL_UNSUP_FAIL));
    send_request_free(send);
}

// A net member not heard lately: the copy is left at the mail server, a seek row asks the net to
// carry it (due at once), the row is deferred; sent again once the copy is there, it airs at once.
TEST_F(MailRouteTest, ANetMemberNotHeardLatelyGetsTheCopyLeftAndASeekRowThenAirsAgain) {
    struct net_world {
        int copies = 0;
    } nw;
    mw.online = true;
    sendq_mail_ops ops = sq->mail.ops;
    ops.addressee_in_net = [](void *, const char *, const char **why, const char **net) {
        *why = "member";
        *net = "EVENING";
        return true;
    };
    static net_world *g_nw;
    g_nw = &nw;
    ops.in_net_copy_deposit = [](void *, uint32_t, const uint8_t *, size_t) {
        g_nw->copies++;
        return true;
    };
    sendq_set_mail_ops(sq, &ops);
    const int64_t id = submit("K1ABC", "a mail for the net", PAYLOAD_KIND_MAIL, false);
    ASSERT_GT(id, 0);
    pump();
    ASSERT_TRUE(ev_seen("tx_mail_in_net_air", {{"to", "K1ABC"}, {"why", "member"}, {"net", "EVENING"}}))
        << ev_last("tx_mode_chosen");
    std::string error;
    EXPECT_EQ(row_state(id, &error), OUTBOX_DEFERRED);
    EXPECT_EQ(error, "copy left at the mailserver; asking the net to carry it over the air");
    EXPECT_EQ(nw.copies, 1);
    uint16_t crc = 0;
    ASSERT_TRUE(station_manager_relay_pending_seeking_for(sm, "K1ABC", &crc));
    EXPECT_EQ(log_event_field(ev_last("tx_mail_in_net_air"), "crc16"), [&] {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%04x", crc);
        return std::string(hex);
    }());
    EXPECT_EQ(ev_count("tx_keying"), 0u);

    // Sent again (the net did not carry it): the copy is there, so it goes on the air now.
    loop->mac_state.store(MAC_STATE_IDLE);
    const std::string body = "a mail for the net";
    ASSERT_EQ(event_loop_submit_outbox_pending(loop, id, "K1ABC", 0, reinterpret_cast<const uint8_t *>(body.data()),
                                               body.size(), PAYLOAD_KIND_MAIL),
              0);
    pump();
    for (int i = 0; i < 100 && ev_count("tx_mail_in_net_air_again") == 0; i++) {  // the release draw
        advance_ms(100);
        run_pass();
    }
    EXPECT_TRUE(ev_seen("tx_mail_in_net_air_again", {{"to", "K1ABC"}}));
    EXPECT_EQ(nw.copies, 1);
    EXPECT_EQ(mw.deposits, 0);
}

}  // namespace

