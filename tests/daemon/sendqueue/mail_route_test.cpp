// Mail routing of own sends: the mail server first for an addressee not heard lately, the gateway
// pick over heard gateways and their link estimates, and the limit of three gateway attempts, with
// a real station database, transmitter and the begin step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "daemon/frames/net_frame.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/nets/net_state.h"
#include "daemon/sendqueue/mail_route.h"
#include "daemon/air/send_submit.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/stations.h"
#include "daemon/tx/transmitter.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"
#include "tests/daemon/nets/test_nets.h"

namespace {

class MailRouteTest : public SendqTest {
protected:
    void SetUp() override {
        SendqTest::SetUp();
        ASSERT_TRUE(attach_transmitter());
    }
    // A gateway heard now; snr_db NAN: heard without a measurement.
    void gateway(const char *call, float snr_db) {
        const bool has = snr_db == snr_db;
        ASSERT_NE(station_manager_update(sm, call, nullptr, has ? snr_db : 0.0f, has), nullptr);
        ASSERT_TRUE(station_manager_set_caps_inet(sm, call, true, platform_wall_ms() / 1000));
    }
    // An own mail with its outbox row, as the begin step holds it.
    send_request *mail_send(const char *dst, const std::string &body, int64_t id = 0) {
        const auto *p = reinterpret_cast<const uint8_t *>(body.data());
        if (id <= 0) id = station_manager_outbox_add(sm, nullptr, dst, 0, p, body.size(), OUTBOX_PENDING,
                                                     PAYLOAD_KIND_MAIL);
        return id > 0 ? csr_new(dst, p, body.size(), PAYLOAD_KIND_MAIL, 0, 0, uint32_t(id)) : nullptr;
    }
    // The checks before the envelope with the mail roles' answers; the send is freed either way.
    int check(send_request *send, const mail_facts &f) {
        const int rc = mail_checks_before_envelope(sq, send, send_request_body(send), f);
        if (rc == MAIL_CHECK_GO) send_request_free(send);
        return rc;
    }
};

// The mail server online and taking the deposit (and, where asked, the copy left for the net).
bool takes(event_loop *, const send_request *, const uint8_t *) { return true; }
constexpr mail_facts k_server_takes{.server_online = true, .own_deposit = takes};

TEST_F(MailRouteTest, MailServerFirstForAnAddresseeNotHeardLately) {
    struct row {
        uint64_t heard_ago_ms;
        bool deferred;
    } rows[] = {{300000, true}, {60000, false}};
    int deposits = 0;
    for (const row &r : rows) {
        log_events_clear();
        statuses.clear();
        ASSERT_NE(station_manager_update(sm, "K1ABC", nullptr, 9.0f, true), nullptr);
        advance_ms(r.heard_ago_ms);
        send_request *send = mail_send("K1ABC", "a short mail");
        ASSERT_NE(send, nullptr);
        const int64_t id = send->id;
        const int rc = check(send, k_server_takes);
        if (rc == MAIL_CHECK_ENDED) deposits++;
        std::string error;
        if (r.deferred) {
            EXPECT_TRUE(ev_seen("tx_mail_cms_first", {{"to", "K1ABC"}, {"reason", "addressee_not_heard_lately"}}));
            EXPECT_EQ(row_state(id, &error), OUTBOX_DEFERRED);
            EXPECT_EQ(error, "cms deposit in flight: addressee not heard lately - depositing at the CMS");
            EXPECT_TRUE(status_seen(uint64_t(id), "deferred", "addressee not heard lately - depositing at the CMS"));
            EXPECT_EQ(ev_count("tx_keying"), 0u);
        } else {
            EXPECT_EQ(rc, int(MAIL_CHECK_GO));
            EXPECT_EQ(ev_count("tx_mail_cms_first"), 0u);
            // The begin step goes on and airs it.
            ASSERT_GT(submit("K1ABC", "a short mail", PAYLOAD_KIND_MAIL, false), 0);
            pump();
            EXPECT_TRUE(ev_seen("tx_keying", {{"to", "K1ABC"}}));
        }
        event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
    }
    EXPECT_EQ(deposits, 1);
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
    mail_facts f = k_server_takes;
    f.in_net = true;
    f.in_net_why = "member";
    f.net = "EVENING";
    f.copy_deposit = takes;
    send_request *send = mail_send("K1ABC", "a mail for the net");
    ASSERT_NE(send, nullptr);
    const int64_t id = send->id;
    int copies = 0;
    if (check(send, f) == MAIL_CHECK_ENDED) copies++;
    ASSERT_TRUE(ev_seen("tx_mail_in_net_air", {{"to", "K1ABC"}, {"why", "member"}, {"net", "EVENING"}}));
    std::string error;
    EXPECT_EQ(row_state(id, &error), OUTBOX_DEFERRED);
    EXPECT_EQ(error, "copy left at the mailserver; asking the net to carry it over the air");
    EXPECT_EQ(copies, 1);
    uint16_t crc = 0;
    ASSERT_TRUE(station_manager_relay_pending_seeking_for(sm, "K1ABC", &crc));
    EXPECT_EQ(log_event_field(ev_last("tx_mail_in_net_air"), "crc16"), [&] {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%04x", crc);
        return std::string(hex);
    }());
    EXPECT_EQ(ev_count("tx_keying"), 0u);

    // Sent again (the net did not carry it): the copy is there, so it goes on the air now.
    send = mail_send("K1ABC", "a mail for the net", id);
    ASSERT_NE(send, nullptr);
    const int rc = check(send, f);
    if (rc == MAIL_CHECK_ENDED) copies++;
    EXPECT_EQ(rc, int(MAIL_CHECK_GO));
    EXPECT_TRUE(ev_seen("tx_mail_in_net_air_again", {{"to", "K1ABC"}}));
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(ev_count("tx_mail_cms_first"), 0u);  // no deposit of its own
}

// The station's net answers whether the addressee belongs to it: a roster member, not one who
// left, not the station itself, and any station while the net is safety-critical.
TEST_F(MailRouteTest, TheStationsNetSaysWhetherTheAddresseeIsInIt) {
    TestNets net;
    net_state_init(net.get());
    ASSERT_TRUE(net_name_pack("EVENING", &net->net_packed));
    std::strcpy(net->net_name, "EVENING");
    std::strcpy(net->nc_callsign, "K7NC");
    net->own_number = 2;
    net_roster_put(net.get(), "K1ABC", 3, 0);
    net_roster_put(net.get(), "K2LFT", 4, NET_ROW_LEFT);
    struct Case {
        const char *dst;
        bool safety_critical, in_net;
        const char *why;
    } cases[] = {
        {"K1ABC", false, true, "roster"},  {"K7NC", false, true, "roster"},
        {"K2LFT", false, false, nullptr},  {"K9ZZZ", false, false, nullptr},
        {"K9ZZZ", true, true, "safety_critical_net"},
    };
    for (const Case &c : cases) {
        net->safety_critical = c.safety_critical;
        nets_attach(loop, net.rec);
        send_request *send = mail_send(c.dst, "a mail");
        ASSERT_NE(send, nullptr);
        const mail_facts f = mail_facts_of(sq, send);
        EXPECT_EQ(f.in_net, c.in_net) << c.dst;
        if (c.in_net) {
            EXPECT_STREQ(f.in_net_why, c.why) << c.dst;
            EXPECT_STREQ(f.net, "EVENING");
        }
        send_request_free(send);
    }
    nets_attach(loop, nullptr);
    send_request *send = mail_send("K1ABC", "a mail");
    EXPECT_FALSE(mail_facts_of(sq, send).in_net);
    send_request_free(send);
}

}  // namespace
