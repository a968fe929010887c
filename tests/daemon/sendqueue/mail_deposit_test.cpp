// Mail handed to the mail server: the own mail deposited before airing (or put back on the air
// when the first deposit fails), the copy of a net mail deposited and closed once delivered, a
// close matched by its CRC-16, and a folder move mirrored. A real loop and send queue on the
// sample clock, the station's real mail gateway and internet worker, our fake mail server on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/log.h"
#include "common/secret_box.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/crypto_keyring.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/frames/net_frame.h"
#include "common/payloads/payload_mail.h"
#include "common/payloads/payload_mailctl.h"
#include "daemon/nets/net_state.h"
#include "daemon/relay/relay_state.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/inet/fetcher.h"
#include "daemon/inet/inet_worker.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/sendqueue/mail_control.h"
#include "daemon/sendqueue/mail_deposit.h"
#include "daemon/sendqueue/mail_pickup.h"
#include "daemon/sendqueue/mail_route.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/outbox_handoff.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/test_time.h"
#include "tests/daemon/nets/test_nets.h"

namespace {

class MailDepositLoop : public SendqTest {
protected:
    void SetUp() override {
        SendqTest::SetUp();
        fetcher_global_init();
        secret_box_set_key_path((keys.path + "/secret.key").c_str());
        InetFakeOptions o;
        o.mail = true;
        ASSERT_TRUE(fake.start(ZEVRA_SOURCE_DIR, o)) << fake.child.errors();
        ASSERT_TRUE(station_manager_setting_set(sm, "mailserver.url", fake.url().c_str()));
        worker = inet_worker_create();
        ASSERT_NE(worker, nullptr);
        gw = mailgw_create(
            sm, worker, [](void *) { return "N0CALL"; }, nullptr, nullptr);
        ASSERT_NE(gw, nullptr);
        mailgw_init(gw);
        ASSERT_TRUE(mailgw_register_async(gw, nullptr));
        for (int i = 0; i < test_wait_ms(20000) / 10 && !mailgw_online(gw); i++) platform_sleep_us(10000);
        ASSERT_TRUE(mailgw_online(gw));
        // The registration's job ends with the sign-in codes: wait for the worker to be past it.
        static std::atomic<bool> idle;
        idle = false;
        ASSERT_TRUE(inet_worker_post(
            worker, [](void *) { idle = true; }, nullptr, nullptr));
        for (int i = 0; i < test_wait_ms(20000) / 5 && !idle; i++) platform_sleep_us(5000);
        ASSERT_TRUE(idle);
        event_loop_set_mail(loop, gw);
    }
    void TearDown() override {
        event_loop_set_mail(loop, nullptr);
        inet_worker_destroy(worker);
        mailgw_destroy(gw);
        secret_box_set_key_path(nullptr);
        SendqTest::TearDown();
    }
    // Waits (bounded) until the n-th event with that word and fields is logged by a job.
    bool wait_event(const char *event, std::initializer_list<std::pair<const char *, std::string>> fields,
                    size_t n = 1) {
        for (int i = 0; i < test_wait_ms(20000) / 5; i++) {
            size_t seen = 0;
            for (const std::string &json : log_events_named(event)) {
                bool all = true;
                for (const auto &f : fields) all = all && log_event_field(json, f.first) == f.second;
                seen += all;
            }
            if (seen >= n) return true;
            platform_sleep_us(5000);
        }
        return false;
    }
    // The mail server's requests of one command, oldest first.
    std::vector<std::string> requests_of(const std::string &command) const {
        std::vector<std::string> out;
        for (const std::string &r : fake.requests())
            if (r.find("\\\"command\\\":\\\"" + command + "\\\"") != std::string::npos) out.push_back(r);
        return out;
    }
    int64_t own_mail(const char *dst, const std::string &text) {
        return station_manager_outbox_add(sm, nullptr, dst, 0, reinterpret_cast<const uint8_t *>(text.data()),
                                          text.size(), OUTBOX_PENDING, PAYLOAD_KIND_MAIL);
    }
    static std::string hex4(uint16_t v) {
        char t[8];
        std::snprintf(t, sizeof t, "0x%04x", v);
        return t;
    }
    uint16_t crc_of(const std::string &text) {
        uint16_t crc = 0;
        EXPECT_TRUE(
            sendq_deposit_crc("N0CALL", reinterpret_cast<const uint8_t *>(text.data()), text.size(), &crc));
        return crc;
    }

    TestTempDir keys{"zevra-deposit"};
    InetFake fake;
    inet_worker *worker = nullptr;
    mail_gateway *gw = nullptr;
};

// The begin step of an own mail to a station not heard lately hands it to the mail server with
// the facts the station itself gathers; the deposit settles the row.
TEST_F(MailDepositLoop, AnOwnMailForAStationNotHeardIsDepositedInsteadOfAired) {
    const std::string text = "a mail for someone far away";
    const int64_t id = own_mail("K1ABC", text);
    ASSERT_GT(id, 0);
    send_request *send = csr_new("K1ABC", reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                                 PAYLOAD_KIND_MAIL, 0, 0, uint32_t(id));
    ASSERT_NE(send, nullptr);
    const mail_facts f = mail_facts_of(sq, send);
    EXPECT_TRUE(f.server_online);
    ASSERT_EQ(mail_checks_before_envelope(sq, send, send_request_body(send), f), int(MAIL_CHECK_ENDED));
    EXPECT_TRUE(ev_seen("mail_cms_fallback_scheduled",
                        {{"tx_id", std::to_string(id)}, {"crc16", hex4(crc_of(text))}}));
    ASSERT_TRUE(wait_event("mail_cms_fallback_deposited", {{"tx_id", std::to_string(id)}, {"new", "1"}}));
    std::string error;
    EXPECT_EQ(row_state(id, &error), OUTBOX_DEPOSITED);
    EXPECT_EQ(error, "cms fallback: deposited for pickup");
    const auto deposits = requests_of("mail_deposit");
    ASSERT_EQ(deposits.size(), 1u);
    EXPECT_NE(deposits[0].find("\\\"sender\\\":\\\"N0CALL\\\""), std::string::npos) << deposits[0];
    EXPECT_EQ(ev_count("tx_keying"), 0u);
}

// A refused deposit: on the first try the mail goes back on the air once (and is not offered to
// the server first again); on a later try the row fails. Nothing is lost either way.
TEST_F(MailDepositLoop, ARefusedDepositAirsTheMailOnceOrFailsItsRow) {
    ASSERT_TRUE(attach_transmitter());
    ASSERT_TRUE(fake.mail_state(R"({"fault": {"status": 403}})"));
    struct Case {
        const char *dst;
        bool first;
        int32_t state;
        const char *text;
        const char *aired_to;  // "": not put back on the air
    } cases[] = {
        {"K1ABC", true, OUTBOX_PENDING, "mailserver deposit failed - sending over the air", "K1ABC"},
        {"", true, OUTBOX_PENDING, "mailserver deposit failed - sending over the air", "0CQCQCQ"},
        {"K1ABC", false, OUTBOX_FAILED, "cms fallback deposit failed", ""},
    };
    size_t failed = 0;
    for (const Case &c : cases) {
        const std::string text = std::string("mail to ") + (c.dst[0] ? c.dst : "everyone");
        const int64_t id = own_mail(c.dst, text);
        ASSERT_TRUE(sendq_own_mail_deposit(loop, id, reinterpret_cast<const uint8_t *>(text.data()),
                                           text.size(), c.dst, 0, PAYLOAD_KIND_MAIL, c.first));
        ASSERT_TRUE(wait_event("mail_cms_fallback_failed", {}, ++failed)) << c.dst;
        if (c.aired_to[0]) {
            ASSERT_TRUE(wait_event("mail_cms_first_failed_airing",
                                   {{"tx_id", std::to_string(id)}, {"to", c.aired_to}}));
        }
        std::string error;
        EXPECT_EQ(row_state(id, &error), c.state) << c.dst << c.first;
        EXPECT_EQ(error, c.text);
        EXPECT_EQ(sendq_cms_first_failed(loop, id), c.first);
        if (c.first) {
            EXPECT_TRUE(status_seen(uint64_t(id), "pending", c.text));
        }
        // Back in the send queue: its facts no longer offer it to the server first, so it airs.
        const size_t keyed = ev_count("tx_keying");
        pump();
        advance_ms(5000);  // past the release draw
        run_pass();
        EXPECT_EQ(ev_seen("tx_send_queued", {{"id", std::to_string(id)}}), c.first) << c.dst;
        if (c.dst[0]) {
            EXPECT_EQ(ev_count("tx_keying") > keyed, c.first) << c.dst;
        }
        EXPECT_EQ(ev_count("tx_mail_cms_first"), 0u);
        event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
    }
    // The mail server is still reached: a refusal is contact.
    EXPECT_TRUE(mailgw_online(gw));
    EXPECT_EQ(ev_count("mail_cms_first_failed_airing"), 2u);
}

// The ring of first failures keeps the last eight: the oldest is replaced by the ninth.
TEST_F(MailDepositLoop, TheFirstFailureIsForgottenAfterEightMore) {
    ASSERT_TRUE(fake.mail_state(R"({"fault": {"status": 403}})"));
    const std::string text = "mail";
    std::vector<int64_t> ids;
    for (int i = 0; i < 9; i++) {
        ids.push_back(own_mail("K1ABC", text + std::to_string(i)));
        ASSERT_TRUE(sendq_own_mail_deposit(loop, ids.back(), reinterpret_cast<const uint8_t *>(text.data()),
                                           text.size(), "K1ABC", 0, PAYLOAD_KIND_MAIL, true));
        ASSERT_TRUE(wait_event("mail_cms_first_failed_airing", {{"tx_id", std::to_string(ids.back())}}));
        EXPECT_EQ(sendq_cms_first_failed(loop, ids[0]), i < 8) << i;
        pump();
    }
    for (size_t i = 1; i < ids.size(); i++) EXPECT_TRUE(sendq_cms_first_failed(loop, ids[i])) << i;
}

// Offline: nothing is posted, and the caller airs the mail instead.
TEST_F(MailDepositLoop, WithoutTheMailServerNothingIsTakenAndNothingIsAsked) {
    event_loop_set_mail(loop, nullptr);
    const std::string text = "x";
    const auto *b = reinterpret_cast<const uint8_t *>(text.data());
    EXPECT_FALSE(sendq_own_mail_deposit(loop, 5, b, 1, "K1ABC", 0, PAYLOAD_KIND_MAIL, true));
    EXPECT_FALSE(sendq_in_net_copy_deposit(loop, 5, b, 1));
    EXPECT_FALSE(sendq_mailbox_copy_close(loop, "K1ABC", "N0CALL", 1, 0, "net_control"));
    EXPECT_FALSE(sendq_mail_overheard_delivery(loop, "N0CALL", "K1ABC", 1, 0));
    EXPECT_FALSE(sendq_mirror_move(loop, 1, "archive"));
    event_loop_set_mail(loop, gw);
    EXPECT_FALSE(sendq_own_mail_deposit(loop, 5, b, 0, "K1ABC", 0, PAYLOAD_KIND_MAIL, true));  // empty mail
    // Online without a sender or addressee: nothing to close, and the answer is "online".
    EXPECT_TRUE(sendq_mail_overheard_delivery(loop, "", "K1ABC", 1, 0));
    EXPECT_TRUE(sendq_mail_overheard_delivery(loop, "N0ZZZ", "", 1, 0));
    for (const char *command : {"mail_deposit", "mail_check", "mail_move"})
        EXPECT_TRUE(requests_of(command).empty()) << command;
    EXPECT_EQ(ev_count("mail_cms_fallback_scheduled"), 0u);
}

// The copy of a net mail: deposited (copy state 2); once the row is sent, the sweep closes it at
// the server, one row each 5000 ms, marking the row first so it is never taken twice.
TEST_F(MailDepositLoop, TheCopyOfANetMailIsClosedAtTheServerOnceTheMailWasSent) {
    const std::string first = "net mail one", second = "net mail two";
    const int64_t a = own_mail("K1ABC", first), b = own_mail("K2ABC", second);
    ASSERT_TRUE(
        sendq_in_net_copy_deposit(loop, a, reinterpret_cast<const uint8_t *>(first.data()), first.size()));
    ASSERT_TRUE(
        sendq_in_net_copy_deposit(loop, b, reinterpret_cast<const uint8_t *>(second.data()), second.size()));
    ASSERT_TRUE(wait_event("mail_in_net_copy_deposited",
                           {{"tx_id", std::to_string(a)}, {"crc16", hex4(crc_of(first))}}));
    ASSERT_TRUE(wait_event("mail_in_net_copy_deposited", {{"tx_id", std::to_string(b)}}));
    EXPECT_EQ(station_manager_outbox_get_cms_copy(sm, a), 2);
    // The server files each copy in its addressee's mailbox.
    char state[400];
    std::snprintf(state, sizeof state,
                  R"({"mail": [{"id": 31, "sender": "N0CALL", "crc16": %u, "box": "K1ABC"},)"
                  R"( {"id": 32, "sender": "N0CALL", "crc16": %u, "box": "K2ABC"}]})",
                  unsigned(crc_of(first)), unsigned(crc_of(second)));
    ASSERT_TRUE(fake.mail_state(state));

    // Not yet sent: nothing to close.
    sendq_in_net_copy_sweep(sq, platform_time_ms());
    EXPECT_EQ(station_manager_outbox_get_cms_copy(sm, a), 2);
    ASSERT_TRUE(station_manager_outbox_set_state(sm, a, OUTBOX_SENT, nullptr));
    ASSERT_TRUE(station_manager_outbox_set_state(sm, b, OUTBOX_SENT, nullptr));
    advance_ms(SENDQ_COPY_SWEEP_MS);
    sendq_mail_pickup_tick(sq, platform_time_ms());  // the sweep is the tick's first step
    EXPECT_EQ(station_manager_outbox_get_cms_copy(sm, a), 3);
    EXPECT_EQ(station_manager_outbox_get_cms_copy(sm, b), 2);  // one row a run
    ASSERT_TRUE(wait_event("mail_in_net_copy_closed", {{"tx_id", std::to_string(a)},
                                                       {"to", "K1ABC"},
                                                       {"orig", "N0CALL"},
                                                       {"found", "true"},
                                                       {"closed", "true"},
                                                       {"why", "in_net_copy"}}));
    advance_ms(SENDQ_COPY_SWEEP_MS - 1);
    sendq_in_net_copy_sweep(sq, platform_time_ms());
    EXPECT_EQ(station_manager_outbox_get_cms_copy(sm, b), 2);
    advance_ms(1);
    sendq_in_net_copy_sweep(sq, platform_time_ms());
    EXPECT_EQ(station_manager_outbox_get_cms_copy(sm, b), 3);
    ASSERT_TRUE(wait_event("mail_in_net_copy_closed", {{"tx_id", std::to_string(b)}, {"closed", "true"}}));
    const auto delivered = fake.delivered();
    EXPECT_EQ(delivered, (std::vector<std::string>{"K1ABC 31", "K2ABC 32"}));
    // Both closed: later sweeps find nothing.
    advance_ms(SENDQ_COPY_SWEEP_MS);
    sendq_in_net_copy_sweep(sq, platform_time_ms());
    EXPECT_EQ(ev_count("mail_in_net_copy_closed"), 2u);
}

// Which row of the addressee's mailbox a close takes: same sender and CRC-16, or the alternative
// CRC-16 when one is given; a row without an id is found but cannot be closed.
TEST_F(MailDepositLoop, ACloseTakesTheRowOfItsSenderAndCrcOrItsAlternative) {
    ASSERT_TRUE(fake.mail_state(R"({"mail": [)"
                                R"({"id": 0, "sender": "N0AAA", "crc16": 4369, "box": "K1ABC"},)"
                                R"({"id": 7, "sender": "N0AAA", "crc16": 8738, "box": "K1ABC"},)"
                                R"({"id": 8, "sender": "N0AAA", "crc16": 0, "box": "K1ABC"},)"
                                R"({"id": 9, "sender": "N0AAA", "crc16": 13107, "box": "K1ABC"}]})"));
    struct Case {
        const char *orig;
        uint16_t crc, alt;
        const char *found, *closed;
        const char *delivered;  // the server's mark, "" none
    } cases[] = {
        {"N0BBB", 0x2222, 0, "false", "false", ""},            // another sender's mail
        {"N0AAA", 0x4444, 0, "false", "false", ""},            // no alternative: the row with CRC 0 is not it
        {"N0AAA", 0x1111, 0, "false", "false", ""},            // matched, but the row has no id
        {"N0AAA", 0x5555, 0x3333, "true", "true", "K1ABC 9"},  // the alternative CRC
        {"N0AAA", 0x2222, 0x9999, "true", "true", "K1ABC 7"},  // the CRC itself
    };
    size_t n = 0, marked = 0;
    for (const Case &c : cases) {
        ASSERT_TRUE(sendq_mailbox_copy_close(loop, "K1ABC", c.orig, c.crc, c.alt, "net_control"));
        ASSERT_TRUE(wait_event("mail_in_net_copy_closed", {}, ++n));
        const std::string got = log_events_named("mail_in_net_copy_closed").back();
        EXPECT_EQ(log_event_field(got, "listed"), "true");
        EXPECT_EQ(log_event_field(got, "found"), c.found) << hex4(c.crc);
        EXPECT_EQ(log_event_field(got, "closed"), c.closed) << hex4(c.crc);
        EXPECT_EQ(log_event_field(got, "tx_id"), "0");
        EXPECT_EQ(log_event_field(got, "why"), "net_control");
        if (c.delivered[0]) {
            const auto d = fake.delivered();
            ASSERT_EQ(d.size(), ++marked);
            EXPECT_EQ(d.back(), c.delivered);
        }
    }
    // An overheard delivery closes through the same job with its own reason.
    ASSERT_TRUE(sendq_mail_overheard_delivery(loop, "N0AAA", "K1ABC", 0x7777, 0));
    EXPECT_TRUE(wait_event("mail_in_net_copy_closed", {{"why", "overheard_delivery"}, {"found", "false"}}));
}

// A stored mail filed in a folder: the server's copy, named by the SHA-256 of the payload, is
// moved too; a refusal is logged quietly.
TEST_F(MailDepositLoop, AFolderMoveIsMirroredAtTheServer) {
    log_set_level(LOG_SINK_PUBLISH, LOG_DEBUG);
    payload_mail_record m{};
    m.version = 2;
    callsign_compress("N0CALL", m.to[m.to_count++]);
    const std::string body = "to be filed";
    m.body = reinterpret_cast<const uint8_t *>(body.data());
    m.body_len = uint32_t(body.size());
    uint8_t out[256];
    const int len = payload_mail_encode(&m, out, sizeof out);
    ASSERT_GT(len, 0);
    const int64_t id = station_manager_mail_insert(sm, &m, "K1ABC", "N0CALL", 0x42, out, size_t(len), 1000, 3,
                                                   nullptr, -1, nullptr);
    ASSERT_GT(id, 0);
    uint8_t digest[32];
    ASSERT_EQ(crypto_sha256(out, size_t(len), digest), 0);
    char hash[65];
    for (int i = 0; i < 32; i++) std::snprintf(hash + 2 * i, 3, "%02x", digest[i]);

    struct Case {
        const char *state;
        const char *ok, *level;
    } cases[] = {{"{}", "true", "info"}, {R"({"fault": {"status": 403}})", "false", "debug"}};
    size_t n = 0;
    for (const Case &c : cases) {
        ASSERT_TRUE(fake.mail_state(c.state));
        ASSERT_TRUE(sendq_mirror_move(loop, id, "archive"));
        ASSERT_TRUE(wait_event("mail_move_mirrored", {}, ++n));
        const std::string got = log_events_named("mail_move_mirrored").back();
        EXPECT_EQ(log_event_field(got, "folder"), "archive");
        EXPECT_EQ(log_event_field(got, "ok"), c.ok);
        EXPECT_EQ(log_event_field(got, "level"), c.level);
    }
    const auto moves = requests_of("mail_move");
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_NE(moves[0].find(hash), std::string::npos) << moves[0];
    EXPECT_FALSE(sendq_mirror_move(loop, id + 100, "archive"));  // no such mail
}

// The net control's notice that it delivered a mail from the server's copy closes that copy; the
// same notice from another station closes nothing.
TEST_F(MailDepositLoop, ANetControlsDeliveryNoticeClosesTheServersCopy) {
    TestNets net;
    net_state_init(net.get());
    ASSERT_TRUE(net_name_pack("EVENING", &net->net_packed));
    std::strcpy(net->net_name, "EVENING");
    std::strcpy(net->nc_callsign, "K7NC");
    nets_attach(loop, net.rec);
    ASSERT_TRUE(
        fake.mail_state(R"({"mail": [{"id": 44, "sender": "DL1XYZ", "crc16": 4660, "box": "N0BBB"}]})"));
    uint8_t a[6], b[6], out[32];
    ASSERT_TRUE(callsign_compress("DL1XYZ", a) && callsign_compress("N0BBB", b));
    const int len = payload_mailctl_encode_delivered(a, 0x1234, b, out, sizeof out);
    ASSERT_GT(len, 0);
    sendq_mailctl_rx(loop, "N0XYZ", out, size_t(len));
    EXPECT_TRUE(ev_seen("rx_mailctl_delivered_dropped", {{"from", "N0XYZ"}, {"why", "not_net_control"}}));
    sendq_mailctl_rx(loop, "K7NC", out, size_t(len));
    ASSERT_TRUE(wait_event("mail_in_net_copy_closed", {{"to", "N0BBB"},
                                                       {"orig", "DL1XYZ"},
                                                       {"found", "true"},
                                                       {"closed", "true"},
                                                       {"why", "net_control"}}));
    EXPECT_EQ(fake.delivered(), std::vector<std::string>{"N0BBB 44"});
    EXPECT_EQ(requests_of("mail_check").size(), 1u);  // nothing asked for the other notice
    EXPECT_EQ(ev_count("mail_in_net_copy_closed"), 1u);
    nets_attach(loop, nullptr);
}

// Ten minutes without an answer: the own mail is no longer offered to the server (the station
// airs it), while a mail the operator sends through the server is still tried.
TEST_F(MailDepositLoop, AfterTenSilentMinutesOnlyADirectSendIsStillTried) {
    const std::string text = "mail";
    const auto *b = reinterpret_cast<const uint8_t *>(text.data());
    advance_ms(599000);
    EXPECT_TRUE(mailgw_online(gw));
    advance_ms(1000);
    ASSERT_FALSE(mailgw_online(gw));
    const int64_t own = own_mail("K1ABC", text);
    EXPECT_FALSE(sendq_own_mail_deposit(loop, own, b, text.size(), "K1ABC", 0, PAYLOAD_KIND_MAIL, true));
    EXPECT_FALSE(sendq_in_net_copy_deposit(loop, own, b, text.size()));
    send_request *send = csr_new("K1ABC", b, text.size(), PAYLOAD_KIND_MAIL, 0, 0, uint32_t(own));
    ASSERT_NE(send, nullptr);
    const mail_facts f = mail_facts_of(sq, send);
    EXPECT_FALSE(f.server_online);
    EXPECT_EQ(f.own_deposit, nullptr);
    send_request_free(send);

    const int64_t direct = own_mail("CMS", text);
    ASSERT_TRUE(sendq_mail_inet_send(loop, direct, b, text.size()));
    ASSERT_TRUE(wait_event("mail_inet_sent", {{"tx_id", std::to_string(direct)}}));
    EXPECT_EQ(row_state(direct), OUTBOX_DEPOSITED);
    EXPECT_TRUE(mailgw_online(gw));  // the answer brings the server back
    EXPECT_EQ(ev_count("mail_cms_fallback_scheduled"), 0u);
}

// While the own relay search's hand-off send is in flight the mail is the relay's to carry: it is
// neither offered to the mail server first nor counted as a mail for the server in the mode walk.
TEST_F(MailDepositLoop, WhileARelayHandOffIsInFlightTheOwnMailIsNotOfferedToTheServer) {
    const std::string text = "a mail the relay carries";
    for (const bool handoff : {true, false}) {
        log_events_clear();
        relay_search &search = relay()->search;
        search.active = handoff;
        search.handoff_in_flight = handoff;
        const int64_t id = own_mail("K1ABC", text);
        ASSERT_GT(id, 0);
        send_request *send = csr_new("K1ABC", reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                                     PAYLOAD_KIND_MAIL, 0, 0, uint32_t(id));
        ASSERT_NE(send, nullptr);
        const mail_facts f = mail_facts_of(sq, send);
        EXPECT_EQ(f.handoff_in_flight, handoff);
        EXPECT_EQ(mail_route_fact(sq, 7, send, true), handoff ? 0 : 1) << "mail_first";
        const int got = mail_checks_before_envelope(sq, send, send_request_body(send), f);
        EXPECT_EQ(got, handoff ? int(MAIL_CHECK_GO) : int(MAIL_CHECK_ENDED)) << handoff;
        EXPECT_EQ(ev_count("mail_cms_fallback_scheduled"), handoff ? 0u : 1u) << handoff;
        if (got == MAIL_CHECK_GO) send_request_free(send);
    }
    relay()->search = relay_search{};
}

// A mail the station delivers from the mail server asks the addressee by name before it goes (it
// may hold the mail already); the relay's hand-off and sends outside the delivery slots do not.
TEST_F(MailDepositLoop, ADeliveryFromTheServerAsksTheAddresseeByNameFirst) {
    const std::string text = "a mail from the server";
    const int64_t id = own_mail("K1ABC", text);
    ASSERT_GT(id, 0);
    constexpr uint32_t k_tag = SENDQ_DELIVERY_TAG | 7;
    sendq_custody_delivery &slot = sq->mail.pickup.deliveries[2];
    relay_search &search = relay()->search;
    struct Case {
        const char *name;
        uint32_t tag;
        bool slot_used;
        uint32_t ask_kind;
        bool handoff;  // the send is the relay search's hand-off awaiting its acknowledgement
        bool asks;
        const char *carry;
    } cases[] = {
        {"delivery slot", k_tag, true, 1, false, true, "delivery"},
        {"in long-burst chunks", k_tag, true, 2, false, true, "delivery"},
        {"slot freed", k_tag, false, 1, false, false, nullptr},
        {"a mail list, no slot", 0x4D500001, true, 1, false, false, nullptr},
        {"never asks", k_tag, true, 0, false, false, nullptr},
        {"the relay's hand-off", k_tag, true, 1, true, false, nullptr},
    };
    for (const Case &c : cases) {
        log_events_clear();
        slot = sendq_custody_delivery{};
        slot.used = c.slot_used;
        slot.tag = k_tag;
        text_copy(slot.target, sizeof slot.target, "K1ABC", 10);
        slot.tx_id = id;
        search.active = search.handoff_in_flight = c.handoff;
        search.handoff_mark = 41;
        send_request *send = csr_new("K1ABC", reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                                     PAYLOAD_KIND_MAIL, 0, c.tag, uint32_t(id));
        ASSERT_NE(send, nullptr);
        send->handoff_serial = c.handoff ? 41 : 0;
        EXPECT_EQ(sendq_send_asks_named(sq, send, c.ask_kind, 0x1234, 0, "K1ABC"), c.asks) << c.name;
        if (c.carry)
            EXPECT_TRUE(ev_seen("tx_ask_named_owed", {{"carry", c.carry}, {"why", "carried"}})) << c.name;
        else
            EXPECT_EQ(ev_count("tx_ask_named_owed"), 0u) << c.name;
        send_request_free(send);
    }
    slot = sendq_custody_delivery{};
    search = relay_search{};
}

}  // namespace
