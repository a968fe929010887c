// A mail keeps its author over every hop: real zevrad on the hub's frames air with the sample
// clock, and our own mail server where a path needs it. Each row takes a mail written by one
// station to its reader by another road (the internet, a gateway fetching it over the air, net
// control holding and delivering it, a courier, a relay the long mail is handed to) and the
// reader must see the author, not the station that brought it: in the notice, the mail event,
// the mail list and the mail itself, and in the stored row.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/daemon/inet/gateway_mail.h"
#include "tests/support/inet_fake_run.h"
#include "tests/support/test_time.h"

namespace {

struct HopAir {
    InetFake fake;
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator ops[3];

    bool start(const std::vector<std::string> &callsigns, const std::vector<std::string> &links,
               const std::vector<std::string> &env, bool mail_server, bool held = false) {
        AirHubOptions o;
        o.seed = held ? 1 : 0;
        o.held = held;
        if (mail_server) {
            InetFakeOptions fo;
            fo.tls = true;
            fo.mail = true;
            if (!fake.start(ZEVRA_SOURCE_DIR, fo)) return false;
            o.env = {"ZEVRA_CA_BUNDLE=" + fake.ca_path()};
        }
        o.nodes = int(callsigns.size());
        o.air = "frames";
        o.callsigns = callsigns;
        o.links = links;
        o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
        o.env.insert(o.env.end(), env.begin(), env.end());
        if (!run.start(o)) return false;
        for (size_t i = 0; i < callsigns.size(); i++)
            if (!ops[i].sign_in(run.ports[i])) return false;
        return true;
    }
    StationOperator &op(int n) { return ops[n - 1]; }
    std::string out(int n) const { return run.nodes[size_t(n - 1)]->output(); }
    // Waits for a line of node n holding every part (at or after position from); its position or npos.
    size_t wait_line(int n, const std::vector<std::string> &parts, int ms, size_t from = 0) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(ms));
        for (;;) {
            const size_t at = station_output_line(out(n), parts, from);
            if (at != std::string::npos || std::chrono::steady_clock::now() > end) return at;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The same, with every operator asking its station for its status each second meanwhile: on
    // the free-paced air a long wait can outlast a silent session, whose commands and events stop.
    size_t wait_line_active(int n, const std::vector<std::string> &parts, int ms, size_t from = 0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(ms));
        for (;;) {
            for (size_t i = 0; i < run.ports.size() && i < std::size(ops); i++)
                ops[i].cmd("\"command\":\"get_status\"");
            const size_t at = wait_line(n, parts, 1000, from);
            if (at != std::string::npos || std::chrono::steady_clock::now() > end) return at;
        }
    }
    // Node n registers with the mail server.
    bool register_station(int n) {
        if (op(n).cmd("\"command\":\"set_mailserver\",\"url\":\"" + fake.url() + "/\",\"enabled\":true")
                .find("\"ok\":true") == std::string::npos)
            return false;
        return op(n).cmd("\"command\":\"mailserver_register\"").find("register_started") != std::string::npos &&
               wait_line(n, {"mailserver_registered"}, 60000) != std::string::npos &&
               wait_line(n, {"registered=true callsign="}, 60000) != std::string::npos;
    }
    // Node n writes a mail to the reader and sends it by internet; the bytes the mail server got
    // (Base64), or "".
    std::string written_by_internet(int n, const std::string &to, const std::string &subject,
                                    const std::string &body) {
        const std::string sent = op(n).cmd("\"command\":\"send_mail\",\"dst\":\"" + to + "\",\"to\":[\"" + to +
                                           "\"],\"subject\":\"" + subject + "\",\"body\":\"" + body +
                                           "\",\"transport\":\"inet\"");
        if (sent.find("\"transport\":\"inet\"") == std::string::npos ||
            wait_line(n, {"mail_inet_sent"}, 60000) == std::string::npos)
            return "";
        for (const std::string &line : fake.requests()) {
            char *request = json_get_string(line.c_str(), "body");
            std::string blob;
            if (request && std::string(request).find("\"mail_send\"") != std::string::npos) {
                char *b64 = json_get_string(request, "blob_b64");
                blob = b64 ? b64 : "";
                std::free(b64);
            }
            std::free(request);
            if (!blob.empty()) return blob;
        }
        return "";
    }
    // The mail server keeps one mail for N0AAA from sender (no CRC, as a server that keeps none).
    bool server_holds(const std::string &sender, const std::string &subject, const std::string &blob_b64) {
        return fake.mail_state(R"({"mail": [{"id": 71, "sender": ")" + sender + R"(", "subject": ")" + subject +
                               R"(", "box": "N0AAA", "blob_b64": ")" + blob_b64 + R"("}]})");
    }
    std::string all() const {
        std::string s = run.hub.output();
        for (size_t n = 0; n < run.nodes.size(); n++)
            s += "---- node " + std::to_string(n + 1) + "\n" + run.nodes[n]->output();
        return s;
    }
};

struct HopRow {
    const char *name;
    std::vector<std::string> callsigns;
    std::vector<std::string> links;
    std::vector<std::string> env;
    bool mail_server;
    int reader;           // the node that reads the mail
    const char *author;   // who wrote it
    const char *named;    // the author the mail itself names ("" when none)
    bool carried;         // another station brought it over the air
    void (*deliver)(HopAir &t, const std::string &subject);
    // Seeded draws and the air held until the road's first send (its deliver lets it go).
    bool held = false;
};

// The reader fetches its own mail from the mail server: B wrote it.
void by_internet(HopAir &t, const std::string &subject) {
    ASSERT_TRUE(t.register_station(1) && t.register_station(2)) << t.all();
    const std::string blob = t.written_by_internet(2, "N0AAA", subject, station_letters(90, 41));
    ASSERT_FALSE(blob.empty()) << t.all();
    ASSERT_TRUE(t.server_holds("N0BBB", subject, blob));
    ASSERT_NE(t.op(1).cmd("\"command\":\"mailserver_check\"").find("check_started"), std::string::npos);
}

// Gateway G fetches A's mail from the mail server and brings it over the air. A hears G's beacon
// first, so that it knows G for a gateway.
void gateway_brings(HopAir &t) {
    ASSERT_TRUE(t.register_station(1)) << t.all();
    ASSERT_NE(t.op(1).cmd("\"command\":\"beacon_now\"").find("Beacon-now accepted"), std::string::npos);
    ASSERT_NE(t.wait_line(2, {"rx_station_recorded cs=N0GGG"}, 90000), std::string::npos) << t.all();
    ASSERT_NE(t.op(2).cmd("\"command\":\"mail_check_ota\"").find("qry_keyed"), std::string::npos);
    ASSERT_NE(t.wait_line(1, {"mail_deliver_begin", "dest=N0AAA", "server_id=71"}, 180000), std::string::npos)
        << t.all();
}

// B, off the air, wrote the mail and sent it by internet.
void by_gateway(HopAir &t, const std::string &subject) {
    ASSERT_TRUE(t.register_station(3)) << t.all();
    const std::string blob = t.written_by_internet(3, "N0AAA", subject, station_letters(90, 42));
    ASSERT_FALSE(blob.empty()) << t.all();
    ASSERT_TRUE(t.server_holds("N0BBB", subject, blob));
    gateway_brings(t);
}

// Mail from the internet at large, which names no author.
void by_gateway_from_afar(HopAir &t, const std::string &subject) {
    ASSERT_TRUE(t.server_holds("DL1XYZ", subject, mail_for_a_b64(subject, station_letters(90, 43))));
    gateway_brings(t);
}

// A opens net TEST as its control, B and C join; C drops off the air, B writes to it, A holds the
// mail and delivers it once C answers a roll call again.
void by_net_control(HopAir &t, const std::string &subject) {
    t.op(1).cmd("\"command\":\"net_open\",\"name\":\"test\"");
    for (int n : {2, 3}) ASSERT_NE(t.wait_line(n, {"ncv_adopt"}, 120000), std::string::npos) << t.all();
    t.op(2).cmd("\"command\":\"net_join\",\"name\":\"test\"");
    ASSERT_NE(t.wait_line(2, {"net_listed"}, 180000), std::string::npos) << t.all();
    t.op(3).cmd("\"command\":\"net_join\",\"name\":\"test\"");
    ASSERT_NE(t.wait_line(3, {"net_listed", "number=3"}, 180000), std::string::npos) << t.all();
    for (const char *link : {"1:3:off", "3:1:off", "2:3:off", "3:2:off"}) ASSERT_TRUE(t.run.set_link(link));
    // Five heartbeats of a 30 s cycle: C is over two minutes unheard.
    size_t from = t.out(1).size();
    for (int beat = 0; beat < 5; beat++) {
        from = t.wait_line(1, {"tx_heartbeat", "net=TEST"}, 120000, from);
        ASSERT_NE(from, std::string::npos) << t.all();
        from++;
    }
    const std::string sent = t.op(2).cmd("\"command\":\"send_mail\",\"dst\":\"N0CCC\",\"to\":[\"N0CCC\"],"
                                         "\"subject\":\"" + subject + "\",\"body\":\"for C via the net\"");
    ASSERT_NE(sent.find("mail_queued"), std::string::npos) << sent;
    ASSERT_NE(t.wait_line(1, {"mail_held", "orig=N0BBB", "dest=N0CCC", "said=true"}, 600000), std::string::npos)
        << t.all();
    for (const char *link : {"1:3:0", "3:1:0", "2:3:0", "3:2:0"}) ASSERT_TRUE(t.run.set_link(link));
    const size_t back = t.out(1).size();
    t.op(1).cmd("\"command\":\"net_roll\"");
    ASSERT_NE(t.wait_line(1, {"mail_held_delivered", "dest=N0CCC", "orig=N0BBB"}, 600000, back),
              std::string::npos)
        << t.all();
}

// A cannot hear G; B hears both, keeps A's mail to everyone for G and hands it to G itself. The
// mail is sent on a held air: sent at any moment, it could meet G's first beacon at B, where A
// cannot hear G to wait for it.
void by_courier(HopAir &t, const std::string &subject) {
    const std::string sent = t.op(2).cmd("\"command\":\"send_mail\",\"dst\":\"\",\"to\":[\"N0GGG\"],"
                                         "\"subject\":\"" + subject + "\",\"body\":\"" +
                                         station_letters(100, 44) + "\"");
    ASSERT_NE(sent.find("mail_queued"), std::string::npos) << sent;
    ASSERT_TRUE(t.run.go()) << t.run.hub.output();
    ASSERT_NE(t.wait_line(3, {"mail_courier_armed", "orig=N0AAA", "dest=N0GGG"}, 120000), std::string::npos)
        << t.all();
    const size_t before = t.out(3).size();
    ASSERT_NE(t.op(1).cmd("\"command\":\"beacon_now\"").find("Beacon-now accepted"), std::string::npos);
    ASSERT_NE(t.wait_line(3, {"rx_station_recorded cs=N0GGG"}, 90000, before), std::string::npos) << t.all();
    ASSERT_NE(t.wait_line(3, {"mail_courier_delivered_direct", "dest=N0GGG"}, 300000), std::string::npos)
        << t.all();
}

// A cannot hear D; V hears both. A's long mail to D gets no answer, V offers to carry it without
// having its body, A hands the body to V and V carries it on to D.
void by_relay_handoff(HopAir &t, const std::string &subject) {
    t.op(2).subscribe("log");
    t.op(3).subscribe("log");
    ASSERT_TRUE(t.op(2).wait_event({"rx_heard", "cs=N0DDD"}, test_wait_ms(60000)) &&
                t.op(3).wait_event({"rx_heard", "cs=N0VVV"}, test_wait_ms(60000)))
        << t.all();
    // D calls CQ so that V hears it; asked again when the call went unheard: A cannot hear D, and
    // a beacon A keys at that moment covers D's call at V.
    bool heard = false;
    for (int attempt = 0; attempt < 3 && !heard; attempt++) {
        const size_t from = t.out(2).size();
        const std::string queued = t.op(3).cmd("\"command\":\"send\",\"message\":\"qrv\"");
        ASSERT_NE(queued.find("Message queued for transmission"), std::string::npos) << queued;
        heard = t.wait_line_active(2, {"rx_message_delivered", "from=N0DDD"}, 45000, from) != std::string::npos;
    }
    ASSERT_TRUE(heard) << t.all();
    const std::string sent = t.op(1).cmd("\"command\":\"send_mail\",\"dst\":\"N0DDD\",\"to\":[\"N0DDD\"],"
                                         "\"subject\":\"" + subject + "\",\"body\":\"" +
                                         station_letters(1200, 45) + "\"");
    ASSERT_NE(sent.find("mail_queued"), std::string::npos) << sent;
    ASSERT_NE(t.wait_line_active(1, {"relay_handoff_send", "relay=N0VVV", "dest=N0DDD"}, 600000), std::string::npos)
        << t.all();
    ASSERT_NE(t.wait_line_active(2, {"relay_handoff_received", "from=N0AAA", "dest=N0DDD"}, 300000), std::string::npos)
        << t.all();
    // V's carry names A in its relay-for frame, and D credits the long mail to A from it.
    ASSERT_NE(t.wait_line_active(3, {"rx_mail_delivered"}, 300000), std::string::npos) << t.all();
    EXPECT_NE(station_output_line(t.out(3), {"rx_relay_attributed", "orig=N0AAA", "via=N0VVV", "to=N0DDD"}),
              std::string::npos)
        << t.out(3);
}

const HopRow kRows[] = {
    {.name = "internet",
     .callsigns = {"N0AAA", "N0BBB"},
     .links = {},
     .env = {},
     .mail_server = true,
     .reader = 1,
     .author = "N0BBB",
     .named = "N0BBB",
     .carried = false,
     .deliver = by_internet},
    {.name = "gateway",
     .callsigns = {"N0GGG", "N0AAA", "N0BBB"},
     .links = {"1:3:off", "3:1:off", "2:3:off", "3:2:off"},
     .env = {},
     .mail_server = true,
     .reader = 2,
     .author = "N0BBB",
     .named = "N0BBB",
     .carried = true,
     .deliver = by_gateway},
    {.name = "gateway_from_afar",
     .callsigns = {"N0GGG", "N0AAA"},
     .links = {},
     .env = {},
     .mail_server = true,
     .reader = 2,
     .author = "DL1XYZ",
     .named = "",
     .carried = true,
     .deliver = by_gateway_from_afar},
    {.name = "held_by_net_control",
     .callsigns = {"N0AAA", "N0BBB", "N0CCC"},
     .links = {},
     .env = {"ZEVRA_NCV_CYCLE_S=30"},
     .mail_server = false,
     .reader = 3,
     .author = "N0BBB",
     .named = "N0BBB",
     .carried = true,
     .deliver = by_net_control},
    {.name = "courier",
     .callsigns = {"N0GGG", "N0AAA", "N0BBB"},
     .links = {"1:2:off", "2:1:off"},
     .env = {"ZEVRA_MAIL_COURIER_INITIAL_DELAY_MS=2000"},
     .mail_server = false,
     .reader = 1,
     .author = "N0AAA",
     .named = "N0AAA",
     .carried = true,
     .deliver = by_courier,
     .held = true},
    {.name = "relay_handoff",
     .callsigns = {"N0AAA", "N0VVV", "N0DDD"},
     .links = {"1:3:off", "3:1:off", "1:2:20", "2:1:20", "2:3:20", "3:2:20"},
     .env = {},
     .mail_server = false,
     .reader = 3,
     .author = "N0AAA",
     .named = "N0AAA",
     .carried = true,
     .deliver = by_relay_handoff},
};

// The row's name where gtest prints a parameter.
void PrintTo(const HopRow &row, std::ostream *os) { *os << row.name; }

class ZevradMailAuthor : public ::testing::TestWithParam<HopRow> {};

TEST_P(ZevradMailAuthor, TheReaderSeesWhoWroteTheMail) {
    const HopRow &row = GetParam();
    HopAir t;
    ASSERT_TRUE(t.start(row.callsigns, row.links, row.env, row.mail_server, row.held))
        << t.fake.child.errors() << t.all();
    StationOperator &reader = t.op(row.reader);
    reader.subscribe("notifications");
    reader.subscribe("mail");
    const std::string subject = std::string("by ") + row.name;
    row.deliver(t, subject);
    if (HasFatalFailure()) return;

    const std::string author = row.author;
    const std::string from = "\"from\":\"" + author + "\"";
    const std::string named = row.named[0] ? "\"author\":\"" + std::string(row.named) + "\"" : "";
    // The notice comes once the mail is in; it names the author.
    ASSERT_TRUE(reader.wait_event({"mail_received", "New mail from "}, test_wait_ms(90000)))
        << reader.all_seen() << t.all();
    EXPECT_EQ(reader.count({"mail_received", "New mail from " + author + ": " + subject}), 1u) << reader.all_seen();
    if (row.carried) {
        EXPECT_TRUE(reader.wait_event({"\"type\":\"mail_received\"", from, named}, test_wait_ms(20000)))
            << reader.all_seen();
    }
    const std::string listed = reader.cmd("\"command\":\"list_mail\"");
    EXPECT_NE(listed.find(from), std::string::npos) << listed;
    if (!named.empty()) {
        EXPECT_NE(listed.find(named), std::string::npos) << listed;
    }
    const std::vector<std::string> ids =
        station_db_query(station_db_path(t.run, row.reader), "SELECT id FROM mail ORDER BY id DESC LIMIT 1");
    ASSERT_EQ(ids.size(), 1u) << listed;
    const std::string mail = reader.cmd("\"command\":\"get_mail\",\"id\":" + ids[0]);
    EXPECT_NE(mail.find(from), std::string::npos) << mail;
    if (!named.empty()) {
        EXPECT_NE(mail.find(named), std::string::npos) << mail;
    } else {
        EXPECT_EQ(mail.find("\"author\""), std::string::npos) << mail;
    }
    // The row keeps the author as the sender and, when another station brought it, as the
    // originating sender too.
    const std::vector<std::string> stored = station_db_query(
        station_db_path(t.run, row.reader), "SELECT sender_cs || ' ' || IFNULL(orig_cs, '-') FROM mail");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], author + " " + (row.carried ? author : std::string("-"))) << t.all();
}

INSTANTIATE_TEST_SUITE_P(Paths, ZevradMailAuthor, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<HopRow> &p) { return std::string(p.param.name); });

}  // namespace
