#include "daemon/sendqueue/mail_control.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon/frames/callsign.h"
#include "common/payloads/payload_mailctl.h"
#include "daemon/inet/msc_config.h"
#include "daemon/inet/msv_auth.h"
#include "daemon/sendqueue/mail_route.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"

namespace {

TEST(MailControl, AFailedProxiedRegistrationIsAnsweredWithTheStatusOfItsCause) {
    struct Case {
        int http;
        uint8_t status;
    } cases[] = {{409, 2}, {-1, 3}, {404, 3}, {502, 3}, {503, 3}, {400, 1}, {403, 1}, {500, 1}, {401, 1}};
    for (const Case &c : cases) EXPECT_EQ(sendq_register_status_of(c.http), c.status) << c.http;
}

TEST(MailControl, ARefusedRegistrationNamesTheGatewayInItsText) {
    struct Case {
        uint8_t status;
        const char *start;
    } cases[] = {
        {2,
         "Through N0GGG, the mail server refused this station's key: the mailbox already belongs to a "
         "different "
         "station key. The request is kept: the mailbox's owner can approve it in the mail portal (Key "
         "requests), "
         "then ask again."},
        {3, "N0GGG could not reach a mail server, so nothing was registered."},
        {1, "Through N0GGG, the mail server did not accept this station's key."},
        {7, "Through N0GGG, the mail server did not accept this station's key."},
        {0,
         "N0GGG passed on the mail server's answer, but this station could not derive or keep its mailbox "
         "key"},
    };
    for (const Case &c : cases) {
        char text[320];
        sendq_register_refusal_text(c.status, "N0GGG", text, sizeof text);
        EXPECT_EQ(std::string(text).rfind(c.start, 0), 0u) << int(c.status) << ": " << text;
    }
}

// A registration answer is taken only from a gateway asked lately, and never over a working
// registration.
TEST(MailControl, ARegistrationAnswerIsTakenOnlyFromAGatewayAskedLately) {
    auto c = std::make_unique<sendq_mailctl>();
    const uint64_t t0 = 1000000;
    sendq_register_asked(c.get(), "N0GGG", t0);
    struct Case {
        const char *gateway;
        uint64_t at;
        bool online;
        bool ok;
        const char *why;
    } cases[] = {
        {"N0GGG", t0 + 1000, false, true, ""},
        {"n0ggg", t0 + SENDQ_REG_WINDOW_MS - 1, false, true, ""},
        {"N0GGG", t0 + SENDQ_REG_WINDOW_MS, false, false, "not_asked"},
        {"N0HHH", t0 + 1000, false, false, "not_asked"},
        {"", t0 + 1000, false, false, "not_asked"},
        {"N0GGG", t0 + 1000, true, false, "registered_online"},
    };
    for (const Case &k : cases) {
        const char *why = "?";
        EXPECT_EQ(sendq_registered_acceptable(c.get(), k.gateway, k.at, k.online, &why), k.ok)
            << k.gateway << k.at;
        EXPECT_STREQ(why, k.why) << k.gateway << k.at;
    }
    // Asking four other gateways since pushes the first one out.
    for (const char *gw : {"N0AA1", "N0AA2", "N0AA3", "N0AA4"}) sendq_register_asked(c.get(), gw, t0 + 5);
    EXPECT_FALSE(sendq_registered_acceptable(c.get(), "N0GGG", t0 + 1000, false, nullptr));
    EXPECT_TRUE(sendq_registered_acceptable(c.get(), "N0AA4", t0 + 1000, false, nullptr));
}

TEST(MailControl, AGatewayRegistersEachAskerOnceInTenMinutes) {
    auto c = std::make_unique<sendq_mailctl>();
    const uint64_t t0 = 5000000;
    EXPECT_TRUE(sendq_register_proxy_allowed(c.get(), "N0AAA", t0));
    EXPECT_FALSE(sendq_register_proxy_allowed(c.get(), "N0AAA", t0 + SENDQ_REG_WINDOW_MS - 1));
    EXPECT_TRUE(sendq_register_proxy_allowed(c.get(), "N0BBB", t0 + 10));
    EXPECT_TRUE(sendq_register_proxy_allowed(c.get(), "N0AAA", t0 + SENDQ_REG_WINDOW_MS));
    // A full table forgets the askers noted longest ago.
    for (int i = 0; i < SENDQ_REG_PROXIED; i++)
        EXPECT_TRUE(sendq_register_proxy_allowed(c.get(), ("N1X" + std::to_string(10 + i)).c_str(),
                                                 t0 + SENDQ_REG_WINDOW_MS + 100 + i));
    // N0AAA (noted 200 ms before) was forgotten to make room; the recent ones are still held back.
    EXPECT_TRUE(sendq_register_proxy_allowed(c.get(), "N0AAA", t0 + SENDQ_REG_WINDOW_MS + 200));
    EXPECT_FALSE(sendq_register_proxy_allowed(c.get(), "N1X25", t0 + SENDQ_REG_WINDOW_MS + 200));
}

TEST(MailControl, TheStoredWaitReadsBackOrCountsAsNotWaiting) {
    struct Case {
        const char *text;
        int64_t want;
    } cases[] = {
        {"", 0}, {nullptr, 0}, {"0", 0}, {"-5", 0}, {"abc", 0}, {"12x", 0}, {"1765850000000", 1765850000000},
        {"7", 7}};
    for (const Case &c : cases)
        EXPECT_EQ(sendq_register_wait_parse(c.text), c.want) << (c.text ? c.text : "null");
}

// The receiver and the wait on a real loop and send queue (sample clock, a station database).
class MailControlLoop : public SendqTest {
protected:
    std::string setting(const char *key) {
        std::string v;
        station_manager_setting_get_text(sm, key, &v);
        return v;
    }
    void registered(const char *gateway, uint8_t status, uint32_t key_id, const uint8_t *server_pub) {
        uint8_t out[80];
        const int len = payload_mailctl_encode_registered(status, key_id, server_pub, out, sizeof out);
        ASSERT_GT(len, 0);
        sendq_mailctl_rx(loop, gateway, out, size_t(len));
    }
};

TEST_F(MailControlLoop, WithNoGatewayHeardTheStationWaitsAndTheWaitOutlivesARestart) {
    char gw[11] = "x";
    EXPECT_EQ(sendq_register_ask(loop, gw), 1);
    EXPECT_STREQ(gw, "");
    const int64_t since = sendq_register_waiting_since(loop);
    ASSERT_GT(since, 0);
    EXPECT_EQ(setting("mailserver.register_wait_ms"), std::to_string(since));
    EXPECT_TRUE(ev_seen("mail_register_wait", {{"since_ms", std::to_string(since)}}));
    // Asking again keeps the first time.
    advance_ms(5000);
    EXPECT_EQ(sendq_register_ask(loop, gw), 1);
    EXPECT_EQ(sendq_register_waiting_since(loop), since);
    // A presence without the gateway mark, or the station's own, does not end the wait.
    sendq_register_wait_heard(loop, "N0PLN", false);
    sendq_register_wait_heard(loop, "N0CALL", true);
    EXPECT_EQ(sendq_register_waiting_since(loop), since);
    EXPECT_EQ(ev_count("tx_mailctl_register"), 0u);
    // Loaded again as after a restart: still waiting, and said so.
    sq->mail.ctl.register_wait_since = 0;
    sendq_register_wait_load(loop);
    EXPECT_EQ(sendq_register_waiting_since(loop), since);
    EXPECT_TRUE(ev_seen("mail_register_wait_resumed", {{"since_ms", std::to_string(since)}}));
    // The operator ends it; a second cancel finds nothing.
    EXPECT_TRUE(sendq_register_wait_cancel(loop, "operator"));
    EXPECT_EQ(sendq_register_waiting_since(loop), 0);
    EXPECT_EQ(setting("mailserver.register_wait_ms"), "0");
    EXPECT_TRUE(ev_seen("mail_register_wait_ended", {{"why", "operator"}}));
    const size_t ended = ev_count("mail_register_wait_ended");
    EXPECT_FALSE(sendq_register_wait_cancel(loop, "operator"));
    EXPECT_EQ(ev_count("mail_register_wait_ended"), ended);
}

TEST_F(MailControlLoop, ARegistrationAnswerFromAGatewayNeverAskedIsDropped) {
    uint8_t spriv[32], spub[65];
    ASSERT_TRUE(msv_auth_keypair_generate(spriv, spub));
    registered("N0GGG", 0, 7, spub);
    EXPECT_TRUE(ev_seen("rx_mailctl_registered_dropped", {{"gateway", "N0GGG"}, {"why", "not_asked"}}));
    EXPECT_EQ(setting("mailserver.mailkey"), "");
    EXPECT_EQ(ev_count("mailserver_registered_ota"), 0u);
}

// The answer of a gateway asked: refused, nothing is kept; accepted, the mail key is derived and
// kept sealed with its id and mailbox.
TEST_F(MailControlLoop, TheAskedGatewaysAnswerKeepsTheMailKeyOrNothing) {
    ASSERT_TRUE(attach_transmitter());
    // The gateway was asked (the request is queued to it).
    ASSERT_TRUE(sendq_mailctl_register_send(loop, "N0GGG"));
    EXPECT_TRUE(ev_seen("tx_mailctl_register", {{"gateway", "N0GGG"}}));
    uint8_t spriv[32], spub[65];
    ASSERT_TRUE(msv_auth_keypair_generate(spriv, spub));
    registered("N0GGG", 2, 0, nullptr);
    EXPECT_TRUE(ev_seen("rx_mailctl_registered", {{"gateway", "N0GGG"}, {"ok", "false"}}));
    EXPECT_EQ(setting("mailserver.mailkey"), "");
    EXPECT_EQ(ev_count("mailserver_registered_ota"), 0u);

    // Waiting for a gateway ends with the registration.
    sq->mail.ctl.register_wait_since = 12345;
    registered("N0GGG", 0, 42, spub);
    ASSERT_TRUE(ev_seen("mailserver_registered_ota", {{"via", "N0GGG"}, {"key_id", "42"}, {"auth", "pki"}}));
    EXPECT_EQ(setting("mailserver.key_id"), "42");
    EXPECT_EQ(setting("mailserver.mailbox"), "N0CALL");
    const std::string stored = setting("mailserver.mailkey");
    EXPECT_EQ(stored.rfind("sealed:", 0), 0u) << stored;
    EXPECT_TRUE(ev_seen("mail_register_wait_ended", {{"why", "registered"}}));
    // The key kept is the one the server derives from the station's public key.
    uint8_t priv[32], pub[65], want[32];
    ASSERT_TRUE(msc_identity(sm, priv, pub));
    ASSERT_TRUE(msc_derive_mailkey(spriv, pub, "N0CALL", 42, want));
    std::vector<uint8_t> got;
    ASSERT_TRUE(msc_secret_get(sm, "mailserver.mailkey", &got));
    EXPECT_EQ(got, std::vector<uint8_t>(want, want + 32));
}

TEST_F(MailControlLoop, UnknownAndMalformedPayloadsAreToldApart) {
    struct Case {
        std::vector<uint8_t> payload;
        const char *event;
    } cases[] = {
        {{0x0A, 1, 2, 3}, "rx_mailctl_unknown_op"},
        {{0x00}, "rx_mailctl_unknown_op"},
        {{MAILCTL_QRY, 1}, "rx_mailctl_unknown_op"},  // too short to be a query
        {{MAILCTL_REGISTER, 0x04, 1, 2}, "rx_mailctl_register_bad"},
        {{MAILCTL_MAIL_LIST}, "rx_mail_list_bad"},
    };
    for (const Case &c : cases) {
        const size_t before = ev_count(c.event);
        sendq_mailctl_rx(loop, "N0XYZ", c.payload.data(), c.payload.size());
        EXPECT_EQ(ev_count(c.event), before + 1) << c.event << " " << int(c.payload[0]);
    }
    // A delivery notice from a station that is not our net control closes nothing.
    uint8_t a[6], b[6], out[32];
    ASSERT_TRUE(callsign_compress("DL1XYZ", a) && callsign_compress("N0BBB", b));
    const int len = payload_mailctl_encode_delivered(a, 0x1234, b, out, sizeof out);
    ASSERT_GT(len, 0);
    sendq_mailctl_rx(loop, "N0XYZ", out, size_t(len));
    EXPECT_TRUE(ev_seen("rx_mailctl_delivered", {{"to", "N0BBB"}, {"sender", "DL1XYZ"}}));
    EXPECT_TRUE(ev_seen("rx_mailctl_delivered_dropped", {{"from", "N0XYZ"}, {"why", "not_net_control"}}));
}

}  // namespace
