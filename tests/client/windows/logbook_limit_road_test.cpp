// The logbook past the station's old limit, as the operator meets it: the real zevra-client under
// the test's own X server (1280 x 800) signed in to a real zevrad on 127.0.0.1. A log of 600
// contacts, edited in the Logbook tab, is saved whole and is all there after both programs
// restart; an ADIF import of a year's 2,500 contacts stops where the station's logbook is full,
// the tab shows the 2,000 kept and says how many were not taken, "New" on the full log says why
// nothing was added, and a whole save of 2,500 contacts from another client is refused whole with
// its reason while the station keeps its 2,000.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/json.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace logbook_limit_road_test {

namespace {

using client_road::wait_for;

// Where the Logbook tab's controls sit on the 1280x800 screen (the Stations window at its first
// place, opened on the tab), and the File window's File field and Open at its first place over it.
constexpr int LB_NEW_X = 120, LB_IMPORT_X = 341, LB_BAR_Y = 157, LB_FILE_X = 540, LB_FILE_Y = 527,
              LB_OPEN_X = 893, LB_OPEN_Y = 563;

// The station, and the client signed in to it, each started again on the same folders.
struct Road {
    TestTempDir sdir{"zevra-logbook-station"}, cdir{"zevra-logbook-client"};
    const uint16_t port = test_free_udp_port();
    ZevradChild station;
    StationOperator op;
    Xvfb x;
    TestChild client;
    const std::string log = cdir.path + "/texts.log";

    bool start_station() {
        return station.start_with(ZEVRA_BIN_DIR "/zevrad", sdir.path + "/d",
                                  {"--port", std::to_string(port), "--local-only", "--ws", "0", "--password",
                                   STATION_PAIR_PASSWORD, "--audio", "null", "--callsign", "N0AAA"}) &&
               op.sign_in(port);
    }
    bool stop_station() {
        station.signal(SIGTERM);
        return station.wait_exit(test_wait_ms(30000)) == 0;
    }
    bool start_client() {
        std::ofstream(log, std::ios::trunc).close();
        return client_road::start_client(
            &client, cdir, x.name(),
            {"--host", "127.0.0.1", "--port", std::to_string(port), "--password", STATION_PAIR_PASSWORD,
             "--solo", "--nav", "stations:qso", "--text-log", log});
    }
    bool stop_client() {
        client.signal(SIGTERM);
        return client.wait_exit(test_wait_ms(30000)) == 0;
    }
    // The text log's lines joined by blanks, so that a wrapped sentence reads whole.
    std::string texts() const {
        std::string t = test_read_file(log);
        for (char &c : t)
            if (c == '\n') c = ' ';
        return t;
    }
    bool has_line(const std::string &line) const { return client_road::log_has(log, "\n" + line + "\n"); }
    bool click(int px, int py) { return client_road::click(x.name(), cdir.path, px, py); }
    bool type_into(int px, int py, const std::string &text) {
        return click(px, py) &&
               client_road::xdo(x.name(), cdir.path,
                                {"windowfocus", "--sync", "%1", "type", "--delay", "60", text});
    }
    // The station's number of contacts, -1 without an answer.
    int64_t station_total() {
        std::string r = op.cmd(R"("command":"list_qsos","limit":1)");
        if (r.find("\"code\":\"unauthorized\"") != std::string::npos && op.sign_in(port))
            r = op.cmd(R"("command":"list_qsos","limit":1)");
        return json_get_int64(r.c_str(), "total", -1);
    }
};

// An ADIF file of n contacts with a callsign each, a day apart.
std::string adif_of(int n) {
    std::string s = "a year of another logger\n<ADIF_VER:5>3.1.4 <EOH>\n";
    for (int i = 0; i < n; i++) {
        const std::string call = "K" + std::to_string(1000 + i) + "Y";
        char date[16];
        std::snprintf(date, sizeof date, "2023%02d%02d", 1 + (i / 28) % 12, 1 + i % 28);
        s += "<CALL:" + std::to_string(call.size()) + ">" + call + " <QSO_DATE:8>" + date +
             " <TIME_ON:4>1200 <FREQ:6>14.074 <MODE:3>FT8 <EOR>\n";
    }
    return s;
}

// A logbook document of n contacts as a client saves it.
std::string log_doc(int n) {
    std::string doc = "{\"v\":1,\"next_id\":" + std::to_string(n + 1) + ",\"qsos\":[";
    for (int i = 1; i <= n; i++)
        doc += std::string(i > 1 ? "," : "") + "{\"id\":" + std::to_string(i) +
               ",\"qso_ms\":" + std::to_string(1700000000000LL + i) + ",\"callsign\":\"N" +
               std::to_string(i) + "X\"}";
    return doc + "]}";
}

}  // namespace

TEST(LogbookLimitRoad, SixHundredAreKeptAndAYearsImportStopsAtTheLimitWithItsCount) {
    Road g;
    ASSERT_TRUE(g.x.start(g.cdir.path, "1280x800x24")) << "Xvfb did not start";
    ASSERT_TRUE(g.start_station()) << g.station.output();
    for (int i = 0; i < 600; i++)
        ASSERT_NE(g.op.cmd("\"command\":\"qso_upsert\",\"qso_ms\":" +
                           std::to_string(1690000000000LL + i * 60000LL) + ",\"callsign\":\"N" +
                           std::to_string(i) + "Q\",\"mode\":\"SSB\"")
                      .find("qso_upserted"),
                  std::string::npos)
            << i;
    ASSERT_TRUE(g.start_client());
    ASSERT_TRUE(wait_for([&] { return g.has_line("600 QSOs logged"); }, 90000))
        << test_read_file(g.log) << g.client.errors();
    // "New" adds a contact: the timed save sends all 601, and the station keeps every one.
    ASSERT_TRUE(g.click(LB_NEW_X, LB_BAR_Y));
    ASSERT_TRUE(wait_for([&] { return g.has_line("601 QSOs logged"); }, 30000)) << test_read_file(g.log);
    EXPECT_TRUE(wait_for([&] { return g.station_total() == 601; }, 30000)) << g.station_total();
    // Both programs start again: the 601 are there, in the station and in the tab.
    ASSERT_TRUE(g.stop_client()) << g.client.errors();
    ASSERT_TRUE(g.stop_station()) << g.station.output();
    ASSERT_TRUE(g.start_station()) << g.station.output();
    EXPECT_EQ(g.station_total(), 601);
    ASSERT_TRUE(g.start_client());
    ASSERT_TRUE(wait_for([&] { return g.has_line("601 QSOs logged"); }, 90000))
        << test_read_file(g.log) << g.client.errors();

    // A year of another logger: 2,500 contacts. The station takes 1,399 of them, the rest are
    // counted as past the limit, and the tab shows the 2,000 with what was not taken.
    std::ofstream(g.cdir.path + "/year.adi") << adif_of(2500);
    auto picker_open = [&] {
        XwdShot s;
        if (!xwd_window_shot(g.x.name(), "Zevra Client", g.cdir.path, &s)) return false;
        const uint32_t p = s.at(LB_FILE_X, LB_FILE_Y);
        return (p >> 16) > 0xe8 && ((p >> 8) & 0xff) > 0xe8 && (p & 0xff) > 0xd8;
    };
    ASSERT_TRUE(
        wait_for([&] { return g.click(LB_IMPORT_X, LB_BAR_Y) && wait_for(picker_open, 10000); }, 60000))
        << test_read_file(g.log);
    ASSERT_TRUE(g.type_into(LB_FILE_X, LB_FILE_Y, "year.adi"));
    ASSERT_TRUE(g.click(LB_OPEN_X, LB_OPEN_Y));
    const std::string said =
        "The station stored 1399 of 2500 contacts from the ADIF file. Not taken: 1101 contacts past the "
        "logbook's "
        "limit of 2000 contacts.";
    ASSERT_TRUE(wait_for([&] { return g.texts().find(said) != std::string::npos; }, 240000))
        << test_read_file(g.log) << g.client.errors();
    EXPECT_TRUE(wait_for([&] { return g.has_line("2000 QSOs logged"); }, 60000)) << test_read_file(g.log);
    EXPECT_EQ(g.station_total(), 2000);
    // "New" on the full log adds nothing and says why.
    ASSERT_TRUE(g.click(LB_NEW_X, LB_BAR_Y));
    EXPECT_TRUE(wait_for([&] {
        return g.texts().find("The logbook is full: it keeps at most 2000 contacts, as the station does.") !=
               std::string::npos;
    })) << test_read_file(g.log);
    EXPECT_FALSE(g.has_line("2001 QSOs logged"));

    // Another client's whole save of 2,500 contacts is refused whole, with the reason; the station
    // and this client keep their 2,000.
    std::string b64(base64_encoded_size(log_doc(2500).size()), '\0');
    const std::string doc = log_doc(2500);
    b64.resize(size_t(base64_encode(doc.data(), doc.size(), b64.data(), b64.size())));
    const std::string refused = g.op.cmd("\"command\":\"set_qso_log\",\"qsos\":\"" + b64 + "\"");
    EXPECT_NE(refused.find("\"error\":\"The logbook holds 2500 contacts; the station keeps at most 2000.\""),
              std::string::npos)
        << refused;
    EXPECT_EQ(g.station_total(), 2000);
    EXPECT_TRUE(g.has_line("2000 QSOs logged"));
    EXPECT_TRUE(g.stop_client()) << g.client.errors();
    EXPECT_TRUE(g.stop_station()) << g.station.output();
}

}  // namespace logbook_limit_road_test
