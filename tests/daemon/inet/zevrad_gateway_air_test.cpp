// Real zevrad on the hub's frames air with the sample clock: gateway N0GGG reaches our own mail
// server over https, N0AAA has no internet. A learns from G's presence token whether G is a mail
// gateway it can use.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <string>
#include <vector>

#include "common/base64.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/msg_integrity.h"
#include "common/payloads/payload_mail.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/daemon/inet/gateway_mail.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/msv_oracle_run.h"
#include "tests/support/test_time.h"

namespace {

struct GatewayAir {
    InetFake fake;
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator g, a;
    std::vector<std::string> env;  // more environment for both stations

    bool start() {
        InetFakeOptions fo;
        fo.tls = true;
        fo.mail = true;
        if (!fake.start(ZEVRA_SOURCE_DIR, fo)) return false;
        AirHubOptions o;
        o.nodes = 2;
        o.air = "frames";
        o.callsigns = {"N0GGG", "N0AAA"};
        o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
        o.env = {"ZEVRA_CA_BUNDLE=" + fake.ca_path()};
        o.env.insert(o.env.end(), env.begin(), env.end());
        if (!run.start(o)) return false;
        return g.sign_in(run.ports[0]) && a.sign_in(run.ports[1]);
    }
    // G gets the mail server's address with both gateway roles on, and registers.
    bool register_gateway() {
        if (g.cmd("\"command\":\"set_mailserver\",\"url\":\"" + fake.url() + "/\",\"enabled\":true")
                .find("\"ok\":true") == std::string::npos)
            return false;
        // The registration is logged just before the configuration holding it is reloaded: a
        // beacon sent in between would not show the gateway yet.
        return g.cmd("\"command\":\"mailserver_register\"").find("register_started") != std::string::npos &&
               wait(1, "mailserver_registered", 60000) && wait(1, "registered=true callsign=", 60000);
    }
    bool wait(int n, const std::string &text, int ms) {
        return run.nodes[size_t(n - 1)]->wait_for_output(text, test_wait_ms(ms));
    }
    // G volunteers the waiting mail to a station it hears, once a window. A beacons, and G spends
    // that volunteer on A's empty mailbox: it is not made again within the window.
    bool volunteer_spent_on_empty_mailbox() {
        return a.cmd("\"command\":\"beacon_now\"").find("Beacon-now accepted") != std::string::npos &&
               wait(1, "mail_volunteer_scheduled dest=N0AAA", 120000) &&
               wait(1, "mail_volunteer_no_mail dest=N0AAA", 60000);
    }
    // The n-th (1-based) time node at logged text.
    bool wait_count(int node, const std::string &text, size_t n, int ms) {
        return run.wait_timeline(
            [&](const std::vector<AirTimelineEntry> &) { return count_of(node, text) >= n; }, test_wait_ms(ms));
    }
    size_t count_of(int node, const std::string &text) const {
        const std::string out = run.nodes[size_t(node - 1)]->output();
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) n++;
        return n;
    }
    // A's gateway mark for G ("" without a row).
    std::string caps_of_g() const {
        for (const std::string &row :
             station_db_query(station_db_path(run, 2), "SELECT caps_inet FROM stations WHERE callsign = 'N0GGG'"))
            return row;
        return "";
    }
    // G beacons once and A records the beacon; true once A's row for G carries the mark want.
    bool beacon_heard_by_a(const std::string &want) {
        const size_t before = count_of(2, "rx_station_recorded cs=N0GGG");
        if (g.cmd("\"command\":\"beacon_now\"").find("Beacon-now accepted") == std::string::npos) return false;
        if (!wait_count(2, "rx_station_recorded cs=N0GGG", before + 1, 90000)) return false;
        // The mark is stored just after the station is recorded.
        return run.wait_timeline([&](const std::vector<AirTimelineEntry> &) { return caps_of_g() == want; },
                                 test_wait_ms(10000));
    }
    // True once both stations have heard each other and sent the beacons they owe before a quiet
    // of minutes: a beacon keyed at the instant the other station keys hides each from the other.
    bool beacons_settled() {
        return run.wait_timeline(
            [&](const std::vector<AirTimelineEntry> &) {
                return station_beacons_settled(run.nodes[0]->output(), {"N0AAA"}) &&
                       station_beacons_settled(run.nodes[1]->output(), {"N0GGG"});
            },
            test_wait_ms(120000));
    }
    std::string all() const {
        std::string s = run.hub.output();
        for (size_t n = 0; n < run.nodes.size(); n++) s += "---- node " + std::to_string(n + 1) + "\n" + run.nodes[n]->output();
        return s;
    }
};

TEST(ZevradGatewayAir, ThePresenceTokenShowsAGatewayOnlyWhileItReachesTheMailServer) {
    GatewayAir t;
    ASSERT_TRUE(t.start()) << t.fake.child.errors() << t.all();
    // Not registered yet: no gateway mark.
    EXPECT_TRUE(t.beacon_heard_by_a("0")) << t.caps_of_g() << t.all();
    ASSERT_TRUE(t.register_gateway()) << t.all();
    EXPECT_TRUE(t.beacon_heard_by_a("1")) << t.caps_of_g() << t.all();
    const std::string listed = t.a.cmd("\"command\":\"get_stations\"");
    EXPECT_NE(listed.find("\"callsign\":\"N0GGG\""), std::string::npos) << listed;
    EXPECT_NE(listed.find("\"caps_inet\":true"), std::string::npos) << listed;
    // The mail server goes away: the next check loses contact and the mark goes with it.
    t.fake.child.stop();
    EXPECT_NE(t.g.cmd("\"command\":\"mailserver_check\"").find("check_started"), std::string::npos);
    ASSERT_TRUE(t.wait(1, "mailserver_contact_failed", 60000)) << t.all();
    EXPECT_TRUE(t.beacon_heard_by_a("0")) << t.caps_of_g() << t.all();
}



TEST(ZevradGatewayAir, AMailToEveryoneHeardByTheGatewayIsDepositedAndTaken) {
    GatewayAir t;
    ASSERT_TRUE(t.start()) << t.fake.child.errors() << t.all();
    ASSERT_TRUE(t.register_gateway()) << t.all();
    // A trusts a TAKEN only from a station it heard as a gateway.
    ASSERT_TRUE(t.beacon_heard_by_a("1")) << t.caps_of_g() << t.all();
    t.a.subscribe("notifications");
    const std::string body = station_letters(120, 7);
    const std::string sent = t.a.cmd("\"command\":\"send_mail\",\"dst\":\"\",\"to\":[\"W1XYZ\"],"
                                     "\"subject\":\"for the net\",\"body\":\"" + body + "\"");
    ASSERT_NE(sent.find("mail_queued"), std::string::npos) << sent;
    ASSERT_TRUE(t.wait(1, "mail_custody_scheduled orig=N0AAA", 120000)) << t.all();
    ASSERT_TRUE(t.wait(1, "mail_custody_taken orig=N0AAA", 60000)) << t.all();
    ASSERT_TRUE(t.wait(1, "tx_mail_taken", 60000)) << t.all();
    EXPECT_NE(station_output_line(t.run.nodes[0]->output(), {"tx_mail_taken", "status=0"}), std::string::npos)
        << t.all();
    bool deposited = false;
    for (const std::string &line : t.fake.requests())
        deposited = deposited || (line.find("mail_deposit") != std::string::npos &&
                                  line.find("N0AAA") != std::string::npos);
    EXPECT_TRUE(deposited) << "the fake heard no deposit from A's mail";
    ASSERT_TRUE(t.wait(2, "mail_pickup_deposited", 60000)) << t.all();
    EXPECT_TRUE(t.a.wait_event({"Mail deposited at the mailserver by N0GGG"}, test_wait_ms(20000))) << t.a.all_seen();
}

// No gateway is there when A's mail to everyone airs: at the window's end the row is deferred, and
// once G reaches the mail server and its presence is heard, A sends the mail again and G takes it.
TEST(ZevradGatewayAir, AMailNobodyTookIsDeferredAndRetriedWhenAGatewayIsHeard) {
    GatewayAir t;
    t.env = {"ZEVRA_MAIL_PICKUP_WINDOW_MS=20000", "ZEVRA_MAIL_PICKUP_RETRY_BASE_MS=1000"};
    ASSERT_TRUE(t.start()) << t.fake.child.errors() << t.all();
    // The mail goes on a quiet air: neither G's beacon nor its TAKEN may fall on a beacon of A's.
    ASSERT_TRUE(t.beacons_settled()) << t.all();
    t.a.subscribe("tx_status");
    t.a.subscribe("notifications");
    const std::string sent = t.a.cmd(
        "\"command\":\"send_mail\",\"dst\":\"\",\"to\":[\"W1XYZ\"],"
        "\"subject\":\"anyone\",\"body\":\"" +
        station_letters(90, 5) + "\"");
    ASSERT_NE(sent.find("mail_queued"), std::string::npos) << sent;
    ASSERT_TRUE(t.wait(2, "mail_pickup_deferred", 120000)) << t.all();
    EXPECT_TRUE(t.a.wait_event({"\"tx_status\"", "\"deferred\"", "no pickup: waiting for a gateway"},
                               test_wait_ms(20000)))
        << t.a.all_seen();
    ASSERT_TRUE(t.register_gateway()) << t.all();
    ASSERT_TRUE(t.beacon_heard_by_a("1")) << t.caps_of_g() << t.all();
    ASSERT_TRUE(t.wait(2, "mail_pickup_retry ", 120000)) << t.all();
    EXPECT_TRUE(t.a.wait_event({"\"pending\"", "gateway heard; retrying pickup"}, test_wait_ms(20000)))
        << t.a.all_seen();
    ASSERT_TRUE(t.wait(2, "mail_pickup_deposited", 120000)) << t.all();
    EXPECT_NE(station_output_line(t.run.nodes[1]->output(), {"mail_pickup_deposited", "after_lapse=true"}),
              std::string::npos)
        << t.all();
    EXPECT_TRUE(t.a.wait_event({"Mail deposited at the mailserver by N0GGG"}, test_wait_ms(20000)))
        << t.a.all_seen();
    EXPECT_EQ(t.count_of(2, "mail_pickup_deferred"), 1u) << t.all();
}

// A station without internet asks over the air; the gateway checks its mailbox at the mail
// server, says how much waits, and brings each mail when asked, telling the server once A has it.
TEST(ZevradGatewayAir, AStationWithoutInternetAsksTheGatewayAndItsMailArrives) {
    GatewayAir t;
    // The volunteer spent below stands for the whole run, however long the air runs.
    t.env = {"ZEVRA_MAIL_VOLUNTEER_WINDOW_MS=2147483647"};
    ASSERT_TRUE(t.start()) << t.fake.child.errors() << t.all();
    const std::string first = station_letters(70, 11), second = station_letters(140, 12);
    ASSERT_TRUE(t.register_gateway()) << t.all();
    ASSERT_TRUE(t.beacon_heard_by_a("1")) << t.caps_of_g() << t.all();  // A's first beacon is past
    // A volunteer made with the mail waiting would bring it before the query is answered.
    ASSERT_TRUE(t.volunteer_spent_on_empty_mailbox()) << t.all();
    ASSERT_TRUE(t.fake.mail_state(two_mails_for_a_state(first, second)));
    ASSERT_TRUE(t.beacons_settled()) << t.all();
    for (const char *stream : {"mailserver", "mail", "notifications"}) t.a.subscribe(stream);
    const std::string asked = t.a.cmd("\"command\":\"mail_check_ota\"");
    EXPECT_NE(asked.find("\"result\":\"qry_keyed\""), std::string::npos) << asked;
    EXPECT_NE(asked.find("\"cooldown_s\":60"), std::string::npos) << asked;
    const std::string again = t.a.cmd("\"command\":\"mail_check_ota\"");
    EXPECT_NE(again.find("mail_check_ota: asked "), std::string::npos) << again;
    EXPECT_NE(again.find(" s ago; wait 60 s. A gateway that hears your next announce"), std::string::npos)
        << again;

    ASSERT_TRUE(t.wait(1, "tx_mail_avail dest=N0AAA unread=2", 120000)) << t.all();
    ASSERT_TRUE(t.wait(2, "rx_mail_avail gateway=N0GGG unread=2", 120000)) << t.all();
    EXPECT_TRUE(
        t.a.wait_event({"mail_avail_ota", "\"gateway\":\"N0GGG\"", "\"unread\":2"}, test_wait_ms(20000)))
        << t.a.all_seen() << t.all();
    ASSERT_TRUE(t.wait(2, "tx_mail_get gateway=N0GGG", 60000)) << t.all();
    ASSERT_TRUE(t.wait(1, "mail_deliver_begin dest=N0AAA", 60000)) << t.all();
    // Both mails arrive with their bytes, the newest first, and the server hears of each.
    EXPECT_TRUE(
        t.a.wait_event({"mail_received", "\"body_b64\":\"" + b64_of(second) + "\""}, test_wait_ms(180000)))
        << t.all();
    EXPECT_TRUE(
        t.a.wait_event({"mail_received", "\"body_b64\":\"" + b64_of(first) + "\""}, test_wait_ms(180000)))
        << t.all();
    ASSERT_TRUE(t.wait(1, "mail_deliver_done dest=N0AAA", 120000)) << t.all();
    EXPECT_EQ(t.count_of(1, "mail_delivered_attested dest=N0AAA"), 2u) << t.all();
    EXPECT_EQ(t.count_of(1, "mail_deliver_begin dest=N0AAA"), 2u) << t.all();
    const std::vector<std::string> told = t.fake.delivered();
    EXPECT_EQ(told, (std::vector<std::string>{"N0AAA 22", "N0AAA 21"}));
}

// The gateway carries the server's mail for its author: its delivery names the author and the
// mail's CRC in a relay-for frame, so A files the mail as DL1XYZ's, not as the gateway's own.
TEST(ZevradGatewayAir, AServersMailArrivesAsItsAuthors) {
    GatewayAir t;
    ASSERT_TRUE(t.start()) << t.fake.child.errors() << t.all();
    const std::string body = station_letters(80, 31);
    const std::string blob_b64 = mail_for_a_b64("from afar", body);
    uint8_t blob[1024], author[6], to[6];
    const int64_t n = base64_decode(blob_b64.data(), blob_b64.size(), blob, sizeof blob);
    ASSERT_GT(n, 0);
    ASSERT_TRUE(callsign_compress("DL1XYZ", author) && callsign_compress("N0AAA", to));
    const uint16_t crc = msg_integrity_crc(author, msg_integrity_addressee(false, to), blob, size_t(n));
    ASSERT_TRUE(t.fake.mail_state(R"({"mail": [{"id": 61, "sender": "DL1XYZ", "subject": "from afar", "crc16": )" +
                                  std::to_string(crc) + R"(, "box": "N0AAA", "blob_b64": ")" + blob_b64 + R"("}]})"));
    ASSERT_TRUE(t.register_gateway()) << t.all();
    ASSERT_TRUE(t.beacon_heard_by_a("1")) << t.caps_of_g() << t.all();
    t.a.subscribe("mail");
    ASSERT_NE(t.a.cmd("\"command\":\"mail_check_ota\"").find("qry_keyed"), std::string::npos);
    ASSERT_TRUE(t.wait(1, "mail_deliver_begin dest=N0AAA orig=DL1XYZ server_id=61", 180000)) << t.all();
    EXPECT_TRUE(t.a.wait_event({"mail_received", "\"from\":\"DL1XYZ\"", "\"body_b64\":\"" + b64_of(body) + "\""},
                               test_wait_ms(180000)))
        << t.all();
    EXPECT_NE(station_output_line(t.run.nodes[1]->output(), {"rx_relay_for", "relay=N0GGG", "orig=DL1XYZ"}),
              std::string::npos)
        << t.all();
    EXPECT_NE(station_output_line(t.run.nodes[1]->output(), {"rx_relay_attributed", "orig=DL1XYZ", "via=N0GGG"}),
              std::string::npos)
        << t.all();
    ASSERT_TRUE(t.wait(1, "mail_delivered_attested dest=N0AAA server_id=61 ok=true", 120000)) << t.all();
}

// A station's presence alone brings its waiting mail; without mail nothing is aired.
TEST(ZevradGatewayAir, TheGatewayVolunteersMailToAStationItHears) {
    GatewayAir t;
    t.env = {"ZEVRA_MAIL_VOLUNTEER_WINDOW_MS=1000"};  // the second presence is not waited for
    ASSERT_TRUE(t.start()) << t.fake.child.errors() << t.all();
    ASSERT_TRUE(t.register_gateway()) << t.all();
    // No mail waits: the volunteer check finds none and airs nothing.
    ASSERT_NE(t.a.cmd("\"command\":\"beacon_now\"").find("Beacon-now accepted"), std::string::npos);
    ASSERT_TRUE(t.wait(1, "mail_volunteer_scheduled dest=N0AAA", 90000)) << t.all();
    ASSERT_TRUE(t.wait(1, "mail_volunteer_no_mail dest=N0AAA", 60000)) << t.all();
    EXPECT_EQ(t.count_of(1, "tx_mail_avail"), 0u) << t.all();
    // Mail comes in; the next presence is answered and the mail brought.
    const std::string body = station_letters(90, 21);
    ASSERT_TRUE(
        t.fake.mail_state(R"({"mail": [{"id": 31, "sender": "DL1XYZ", "subject": "hello", "box": "N0AAA", )"
                          R"("blob_b64": ")" +
                          mail_for_a_b64("hello", body) + R"("}]})"));
    t.a.subscribe("mail");
    ASSERT_NE(t.a.cmd("\"command\":\"beacon_now\"").find("Beacon-now accepted"), std::string::npos);
    ASSERT_TRUE(t.wait_count(1, "mail_volunteer_scheduled dest=N0AAA", 2, 90000)) << t.all();
    ASSERT_TRUE(t.wait(1, "tx_mail_avail dest=N0AAA unread=1", 60000)) << t.all();
    ASSERT_TRUE(t.wait(2, "mail_volunteer_accepted gateway=N0GGG", 60000)) << t.all();
    EXPECT_TRUE(
        t.a.wait_event({"mail_received", "\"body_b64\":\"" + b64_of(body) + "\""}, test_wait_ms(180000)))
        << t.all();
    ASSERT_TRUE(t.wait(1, "mail_deliver_done dest=N0AAA", 120000)) << t.all();
    EXPECT_EQ(t.fake.delivered(), (std::vector<std::string>{"N0AAA 31"}));
}

// Asked for the details, the gateway lists the waiting mail instead of inviting the GET.
TEST(ZevradGatewayAir, ADetailedQueryBringsTheListOfWaitingMail) {
    GatewayAir t;
    // The volunteer spent below stands for the whole run, however long the air runs.
    t.env = {"ZEVRA_MAIL_VOLUNTEER_WINDOW_MS=2147483647"};
    ASSERT_TRUE(t.start()) << t.fake.child.errors() << t.all();
    ASSERT_TRUE(t.register_gateway()) << t.all();
    // A volunteer made with the mail waiting would bring it, and one keyed with the query would
    // hide each from the other.
    ASSERT_TRUE(t.volunteer_spent_on_empty_mailbox()) << t.all();
    ASSERT_TRUE(t.fake.mail_state(R"({"mail": [{"id": 41, "sender": "DL1XYZ", "subject": "net report", )"
                                  R"("crc16": 4660, "box": "N0AAA", "blob_b64": ")" +
                                  mail_for_a_b64("net report", station_letters(300, 4)) + R"("}]})"));
    // The query goes into a quiet air: a beacon A still owes G, keyed while G answers, would hide
    // the answer from A.
    ASSERT_TRUE(t.beacons_settled()) << t.all();
    t.a.subscribe("mailserver");
    const std::string asked = t.a.cmd("\"command\":\"mail_check_ota\",\"detail\":true");
    ASSERT_NE(asked.find("qry_keyed"), std::string::npos) << asked;
    ASSERT_TRUE(t.wait(1, "tx_mail_list dest=N0AAA n=1 page=0 pages=1", 120000)) << t.all();
    EXPECT_TRUE(t.a.wait_event({"mail_list_ota", "\"gateway\":\"N0GGG\"", "\"from\":\"DL1XYZ\"",
                                "\"crc16\":4660", "\"subject\":\"net report\""},
                               test_wait_ms(120000)))
        << t.all();
    EXPECT_TRUE(t.wait(2, "mail_avail_detail_pending gateway=N0GGG", 20000)) << t.all();
    EXPECT_EQ(t.count_of(2, "tx_mail_get"), 0u) << t.all();
}

// A asks for its mail and its operator asks for a beacon as the query goes out: the beacon waits
// while the query does, until G's answer is heard or, with nobody answering, the query's time is
// up; then it goes.
TEST(ZevradGatewayAir, ABeaconAskedForWhileAQueryWaitsGoesAfterTheAnswer) {
    struct Case {
        const char *name;
        bool serving;
    } cases[] = {{"answered", true}, {"unanswered", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GatewayAir t;
        t.env = {"ZEVRA_MAIL_VOLUNTEER_WINDOW_MS=2147483647"};
        ASSERT_TRUE(t.start()) << t.fake.child.errors() << t.all();
        if (c.serving) {
            ASSERT_TRUE(t.register_gateway()) << t.all();
            ASSERT_TRUE(t.volunteer_spent_on_empty_mailbox()) << t.all();
            ASSERT_TRUE(t.fake.mail_state(R"({"mail": [{"id": 42, "sender": "DL1XYZ", "subject": "held", )"
                                          R"("crc16": 4661, "box": "N0AAA", "blob_b64": ")" +
                                          mail_for_a_b64("held", station_letters(200, 5)) + R"("}]})"));
        }
        ASSERT_TRUE(t.beacons_settled()) << t.all();
        const size_t hub_from = t.run.hub.output().size();
        ASSERT_TRUE(t.run.hold_on({"2:tx_mail_qry"})) << t.run.hub.output();
        const std::string asked_reply = t.a.cmd("\"command\":\"mail_check_ota\",\"detail\":true");
        ASSERT_NE(asked_reply.find("qry_keyed"), std::string::npos) << asked_reply;
        ASSERT_TRUE(t.run.wait_held(hub_from, test_wait_ms(120000))) << t.all();
        const auto out_a = [&] { return t.run.nodes[1]->output(); };
        const size_t asked = station_output_line(out_a(), {"tx_mail_qry"});
        ASSERT_NE(asked, std::string::npos) << t.all();
        ASSERT_NE(t.a.cmd("\"command\":\"beacon_now\"").find("Beacon-now accepted"), std::string::npos);
        ASSERT_TRUE(t.run.go());
        ASSERT_TRUE(t.run.wait_timeline(
            [&](const std::vector<AirTimelineEntry> &) {
                return out_a().find("beacon_now_sent", asked) != std::string::npos;
            },
            test_wait_ms(180000)))
            << t.all();
        const std::string a = out_a();
        const size_t sent = a.find("beacon_now_sent", asked);
        const size_t held_over = station_output_line(a, {"beacon_hold_release_draw", "why=answer_wait"}, asked);
        if (c.serving) {
            const size_t answer = station_output_line(a, {"mail_avail_detail_pending", "gateway=N0GGG"}, asked);
            ASSERT_NE(answer, std::string::npos) << "A never heard G's answer\n" << t.all();
            EXPECT_GT(sent, answer) << t.all();
            EXPECT_EQ(a.find("mail_qry_unanswered", asked), std::string::npos) << t.all();
        } else {
            ASSERT_NE(held_over, std::string::npos) << t.all();
            EXPECT_GT(sent, held_over) << t.all();
            EXPECT_NE(a.find("mail_qry_unanswered", asked), std::string::npos) << t.all();
        }
    }
}

// The fake's log line of A's registration through G.
std::string register_line_for_a(const InetFake &fake) {
    for (const std::string &line : fake.requests())
        if (line.find(R"(\"command\":\"register\")") != std::string::npos &&
            line.find(R"(\"callsign\":\"N0AAA\")") != std::string::npos)
            return line;
    return "";
}

// The add-a-station code A makes from the mail key it got over the air is one the mail server
// accepts: the independent oracle computes it from the key the fake derived for N0AAA.
void expect_code_verifies_at_the_fake(GatewayAir &t) {
    const std::string made = t.a.cmd("\"command\":\"mailserver_add_station_code\"");
    char *got = json_get_string(made.c_str(), "code");
    const std::string code = got ? got : "";
    free(got);
    ASSERT_EQ(code.size(), 9u) << made;
    std::string key;
    for (const std::string &line : t.fake.mailkeys())
        if (line.rfind("N0AAA ", 0) == 0) key = line.substr(6);
    ASSERT_EQ(key.size(), 64u);
    const long minute = (long(std::time(nullptr)) - 1587340800L) / 60;
    std::vector<std::string> cases;
    for (long m = minute - 2; m <= minute + 1; m++)
        cases.push_back("code station " + key + " N0AAA " + std::to_string(m));
    const std::vector<std::string> codes = msv_oracle_run(ZEVRA_SOURCE_DIR, cases);
    ASSERT_EQ(codes.size(), cases.size());
    EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;
}

// A station without internet registers through the gateway it heard: the gateway forwards its key
// signed, "via" "rf_gateway", and A keeps the mail key the server's answer gives.
TEST(ZevradGatewayAir, AStationRegistersThroughTheGatewayItHeard) {
    GatewayAir t;
    ASSERT_TRUE(t.start()) << t.fake.child.errors() << t.all();
    ASSERT_TRUE(t.register_gateway()) << t.all();
    ASSERT_TRUE(t.beacon_heard_by_a("1")) << t.caps_of_g() << t.all();
    t.a.subscribe("mailserver");
    const std::string asked = t.a.cmd("\"command\":\"mailserver_register_ota\"");
    EXPECT_NE(asked.find(R"("result":"register_ota_sent")"), std::string::npos) << asked;
    EXPECT_NE(asked.find(R"("gateway":"N0GGG")"), std::string::npos) << asked;
    ASSERT_TRUE(t.wait(1, "rx_mailctl_register from=N0AAA", 120000)) << t.all();
    ASSERT_TRUE(t.wait(1, "mail_register_proxied for=N0AAA ok=true", 60000)) << t.all();
    ASSERT_TRUE(t.wait(2, "mailserver_registered_ota via=N0GGG", 120000)) << t.all();
    EXPECT_TRUE(t.a.wait_event(
        {"mailserver_register_result", R"("via":"radio")", R"("gateway":"N0GGG")", R"("ok":true)"},
        test_wait_ms(20000)))
        << t.a.all_seen();
    const std::string line = register_line_for_a(t.fake);
    EXPECT_NE(line.find(R"(\"via\":\"rf_gateway\")"), std::string::npos) << line;
    EXPECT_NE(line.find("X-Zevra-Mac"), std::string::npos) << line;  // signed by G
    const std::string status = t.a.cmd("\"command\":\"get_mailserver_status\"");
    EXPECT_NE(status.find(R"("registered":true)"), std::string::npos) << status;
    EXPECT_NE(status.find(R"("register_waiting":false)"), std::string::npos) << status;
    const std::vector<std::string> key = station_db_query(
        station_db_path(t.run, 2), "SELECT value FROM settings WHERE key = 'mailserver.mailkey'");
    ASSERT_EQ(key.size(), 1u);
    EXPECT_EQ(key[0].rfind("sealed:", 0), 0u) << key[0];
    expect_code_verifies_at_the_fake(t);
}

// With no gateway heard the station waits, over a restart, and asks the first gateway it hears.
TEST(ZevradGatewayAir, AStationWaitsForAGatewayToRegisterThrough) {
    GatewayAir t;
    ASSERT_TRUE(t.start()) << t.fake.child.errors() << t.all();
    const std::string asked = t.a.cmd("\"command\":\"mailserver_register_ota\"");
    EXPECT_NE(asked.find(R"("result":"register_ota_waiting")"), std::string::npos) << asked;
    EXPECT_NE(asked.find(R"("register_waiting":true)"), std::string::npos) << asked;
    std::string status = t.a.cmd("\"command\":\"get_mailserver_status\"");
    EXPECT_NE(status.find(R"("register_waiting":true)"), std::string::npos) << status;
    const std::string since = std::to_string(json_get_int64(status.c_str(), "register_waiting_since_ms", 0));
    ASSERT_NE(since, "0") << status;
    // The wait goes on after a restart.
    t.run.nodes[1]->stop(SIGTERM);
    ASSERT_TRUE(t.run.restart(2)) << t.all();
    ASSERT_TRUE(t.a.sign_in(t.run.ports[1])) << t.all();
    EXPECT_TRUE(t.wait(2, "mail_register_wait_resumed since_ms=" + since, 20000)) << t.all();
    status = t.a.cmd("\"command\":\"get_mailserver_status\"");
    EXPECT_NE(status.find(R"("register_waiting_since_ms":)" + since), std::string::npos) << status;
    // G becomes a gateway; its first presence heard brings the request.
    t.a.subscribe("mailserver");
    ASSERT_TRUE(t.register_gateway()) << t.all();
    ASSERT_NE(t.g.cmd("\"command\":\"beacon_now\"").find("Beacon-now accepted"), std::string::npos);
    ASSERT_TRUE(t.wait(2, "mail_register_ask gateway=N0GGG how=first_heard", 120000)) << t.all();
    EXPECT_TRUE(t.a.wait_event({"mailserver_register_waiting", R"("waiting":false)", R"("why":"asked")"},
                               test_wait_ms(20000)))
        << t.a.all_seen();
    ASSERT_TRUE(t.wait(2, "mailserver_registered_ota via=N0GGG", 120000)) << t.all();
    status = t.a.cmd("\"command\":\"get_mailserver_status\"");
    EXPECT_NE(status.find(R"("register_waiting":false)"), std::string::npos) << status;
    EXPECT_NE(status.find(R"("registered":true)"), std::string::npos) << status;
}

// A mailbox that belongs to another key: the gateway answers status 2 and A is told how to go on.
TEST(ZevradGatewayAir, ARegistrationRefusedForAnotherKeyIsExplained) {
    GatewayAir t;
    ASSERT_TRUE(t.start()) << t.fake.child.errors() << t.all();
    ASSERT_TRUE(t.register_gateway()) << t.all();
    ASSERT_TRUE(t.fake.mail_state(R"({"register_fault": {"status": 409}})"));
    t.a.subscribe("mailserver");
    struct Case {
        const char *args;
        const char *answer;
    } refusals[] = {
        {",\"gateway\":\"not a call\"", "The gateway is not a valid callsign."},
        {",\"cancel\":true", R"("result":"register_ota_not_waiting")"},
    };
    for (const Case &c : refusals) {
        const std::string got = t.a.cmd("\"command\":\"mailserver_register_ota\"" + std::string(c.args));
        EXPECT_NE(got.find(c.answer), std::string::npos) << c.args << ": " << got;
    }
    const std::string asked = t.a.cmd("\"command\":\"mailserver_register_ota\",\"gateway\":\"N0GGG\"");
    EXPECT_NE(asked.find(R"("result":"register_ota_sent")"), std::string::npos) << asked;
    ASSERT_TRUE(t.wait(1, "mail_register_proxy_refused for=N0AAA status=2", 120000)) << t.all();
    EXPECT_TRUE(
        t.a.wait_event({"mailserver_register_result", R"("ok":false)",
                        "Through N0GGG, the mail server refused this station's key: the mailbox already "
                        "belongs to a different station key."},
                       test_wait_ms(120000)))
        << t.all();
    const std::string status = t.a.cmd("\"command\":\"get_mailserver_status\"");
    EXPECT_NE(status.find(R"("registered":false)"), std::string::npos) << status;
}

// One mail of the list, named by its sender and CRC-16, is brought alone.
TEST(ZevradGatewayAir, FetchingOneListedMailBringsThatMailOnly) {
    GatewayAir t;
    ASSERT_TRUE(t.start()) << t.fake.child.errors() << t.all();
    ASSERT_TRUE(t.register_gateway()) << t.all();
    // A volunteer would bring the other mail too; spent first, it is not made again while the one
    // mail asked for comes.
    ASSERT_TRUE(t.volunteer_spent_on_empty_mailbox()) << t.all();
    const std::string first = station_letters(80, 5), second = station_letters(90, 6);
    ASSERT_TRUE(t.fake.mail_state(
        R"({"mail": [{"id": 51, "sender": "DL1XYZ", "subject": "one", "crc16": 4369, "box": "N0AAA", "blob_b64": ")" +
        mail_for_a_b64("one", first) +
        R"("}, {"id": 52, "sender": "DL1XYZ", "subject": "two", "crc16": 8738, "box": "N0AAA", "blob_b64": ")" +
        mail_for_a_b64("two", second) + R"("}]})"));
    t.a.subscribe("mail");
    const std::string bad = t.a.cmd(
        "\"command\":\"mail_fetch_ota\",\"gateway\":\"N0GGG\",\"sender\":\"DL1XYZ\","
        "\"crc16\":65536");
    EXPECT_NE(bad.find("mail_fetch_ota: 'gateway' + 'sender' (callsigns) + 'crc16' (0..65535) required"),
              std::string::npos)
        << bad;
    const std::string asked =
        t.a.cmd("\"command\":\"mail_fetch_ota\",\"gateway\":\"N0GGG\",\"sender\":\"DL1XYZ\",\"crc16\":4369");
    EXPECT_NE(asked.find(R"("result":"fetch_queued")"), std::string::npos) << asked;
    ASSERT_TRUE(t.wait(1, "rx_mailctl_get_one from=N0AAA sender=DL1XYZ", 120000)) << t.all();
    EXPECT_TRUE(
        t.a.wait_event({"mail_received", "\"body_b64\":\"" + b64_of(first) + "\""}, test_wait_ms(180000)))
        << t.all();
    ASSERT_TRUE(t.wait(1, "mail_delivered_attested dest=N0AAA server_id=51 ok=true", 120000)) << t.all();
    EXPECT_EQ(t.count_of(1, "mail_deliver_begin dest=N0AAA"), 1u) << t.all();
    EXPECT_EQ(t.fake.delivered(), (std::vector<std::string>{"N0AAA 51"}));
}

// A station without internet asks a gateway for the mailing-list topics.
TEST(ZevradGatewayAir, TheTopicsListComesOverTheAir) {
    GatewayAir t;
    ASSERT_TRUE(t.start()) << t.fake.child.errors() << t.all();
    ASSERT_TRUE(t.fake.mail_state(R"({"topics": [{"topic": "nets", "subscribers": 12}, )"
                                  R"({"topic": "contests", "subscribers": 300}]})"));
    ASSERT_TRUE(t.register_gateway()) << t.all();
    t.a.subscribe("mailserver");
    const std::string refused = t.a.cmd("\"command\":\"mail_topics\"");
    EXPECT_NE(refused.find("no gateway callsign was given"), std::string::npos) << refused;
    const std::string asked = t.a.cmd("\"command\":\"mail_topics\",\"gateway\":\"N0GGG\"");
    EXPECT_NE(asked.find(R"("via":"ota")"), std::string::npos) << asked;
    ASSERT_TRUE(t.wait(1, "tx_mailctl_topics_r dest=N0AAA n=2", 120000)) << t.all();
    EXPECT_TRUE(
        t.a.wait_event({"mail_topics", R"("source":"ota")", R"("gateway":"N0GGG")",
                        R"({"topic":"nets","subscribers":12})", R"({"topic":"contests","subscribers":255})"},
                       test_wait_ms(120000)))
        << t.all();
}

// A query nobody answered goes, with relay_check on, to a gateway heard lately as mail control; the
// gateway answers the same way and brings the mail.
TEST(ZevradGatewayAir, AnUnansweredQueryIsAskedOfAGatewayByMailControl) {
    GatewayAir t;
    ASSERT_TRUE(t.start()) << t.fake.child.errors() << t.all();
    const std::string body = station_letters(60, 9);
    ASSERT_TRUE(t.fake.mail_state(R"({"mail": [{"id": 61, "sender": "DL1XYZ", "subject": "ctl", "box": "N0AAA", )"
                                  R"("blob_b64": ")" +
                                  mail_for_a_b64("ctl", body) + R"("}]})"));
    // G deposits but does not serve yet, so the query announce goes unanswered.
    ASSERT_NE(t.g.cmd("\"command\":\"set_mailserver\",\"url\":\"" + t.fake.url() +
                      "/\",\"deposit_overheard\":true,\"serve_heard\":false")
                  .find("\"ok\":true"),
              std::string::npos);
    ASSERT_NE(t.g.cmd("\"command\":\"mailserver_register\"").find("register_started"), std::string::npos);
    ASSERT_TRUE(t.wait(1, "mailserver_registered", 60000)) << t.all();
    ASSERT_TRUE(t.wait(1, "registered=true callsign=", 60000)) << t.all();
    ASSERT_NE(t.a.cmd("\"command\":\"set_mailserver\",\"relay_check\":true").find("\"ok\":true"),
              std::string::npos);
    ASSERT_TRUE(t.beacon_heard_by_a("1")) << t.caps_of_g() << t.all();
    for (const char *stream : {"mailserver", "mail"}) t.a.subscribe(stream);
    ASSERT_NE(t.a.cmd("\"command\":\"mail_check_ota\"").find("qry_keyed"), std::string::npos);
    ASSERT_TRUE(t.wait(2, "mail_qry_relayed gateway=N0GGG", 120000)) << t.all();
    // The query takes an exchange on the air to arrive; G serves by then.
    ASSERT_NE(t.g.cmd("\"command\":\"set_mailserver\",\"serve_heard\":true").find("\"ok\":true"),
              std::string::npos);
    ASSERT_TRUE(t.wait(1, "rx_mailctl_qry from=N0AAA", 120000)) << t.all();
    ASSERT_TRUE(t.wait(1, "tx_mailctl_avail dest=N0AAA unread=1", 60000)) << t.all();
    EXPECT_TRUE(t.a.wait_event({"mail_avail_ota", R"("gateway":"N0GGG")", R"("unread":1)"}, test_wait_ms(120000)))
        << t.all();
    EXPECT_TRUE(
        t.a.wait_event({"mail_received", "\"body_b64\":\"" + b64_of(body) + "\""}, test_wait_ms(180000)))
        << t.all();
    ASSERT_TRUE(t.wait(1, "mail_deliver_done dest=N0AAA", 120000)) << t.all();
    EXPECT_EQ(t.fake.delivered(), (std::vector<std::string>{"N0AAA 61"}));
}

}  // namespace
