// The on-air internet proxy's own rules: reading fetched cells, the weather record and the answer
// cell, the answer slots and the repeat and rate rules of heard requests.
#include "daemon/sendqueue/inet_proxy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "daemon/frames/geo_frame.h"
#include "daemon/inet/inet_source.h"
#include "daemon/stationdb/inet_queries.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"

namespace {

TEST(InetProxy, ReadsNumbersOfACellAsTheExtractorWroteThem) {
    struct Case {
        const char *json, *name;
        bool found;
        double value;
    } cases[] = {
        {R"({"temp_c":"7.5"})", "temp_c", true, 7.5},
        {R"({"temp_c" :	 -3})", "temp_c", true, -3},
        {R"({"temp_c":null})", "temp_c", false, 0},
        {R"({"pres_mb":"1013"})", "temp_c", false, 0},
        {R"({"temp_c":"warm"})", "temp_c", false, 0},
        {R"({"lat":"52.5000","lon":"13.4000"})", "lon", true, 13.4},
    };
    for (const Case &c : cases) {
        double v = 0;
        EXPECT_EQ(inet_proxy_payload_number(c.json, c.name, &v), c.found) << c.json;
        if (c.found) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.json;
        }
    }
}

TEST(InetProxy, TheWeatherRecordAndTheCellItBecomesAtTheAsker) {
    inet_weather_header h{};
    inet_proxy_weather_of(R"({"lat":"52.5","lon":"13.4","temp_c":"-7.46","pres_mb":"1013.2",)"
                          R"("wind_speed_kmph":"20","wind_dir_deg":"90"})",
                          1000, &h);
    EXPECT_EQ(h.temp_dc, -74);
    EXPECT_EQ(h.pressure_dhpa, 10132);
    EXPECT_EQ(h.wind_kt, 11);  // 20 km/h = 10.8 kt, rounded
    EXPECT_EQ(h.wind_dir, 64);
    EXPECT_EQ(h.obs_time, 1000u);
    EXPECT_STREQ(h.grid, "JO62qm");

    // Pascals and metres per second; no position, no direction.
    inet_weather_header p{};
    inet_proxy_weather_of(R"({"pres_pa":101320,"wind_speed_mps":5})", 0, &p);
    EXPECT_EQ(p.pressure_dhpa, 10132);
    EXPECT_EQ(p.wind_kt, 10);
    EXPECT_EQ(p.wind_dir, INET_WEATHER_DIR_UNKNOWN);
    EXPECT_EQ(p.grid[0], 0);

    // Through the air and back into the asker's cell.
    uint8_t bytes[64];
    const size_t n = encode_inet_weather_payload(&h, nullptr, 0, bytes, sizeof bytes);
    ASSERT_GT(n, 0u);
    inet_weather_header back{};
    size_t entries = 9;
    ASSERT_EQ(decode_inet_weather_payload(bytes, n, &back, nullptr, &entries), 0);
    char cell[1024];
    ASSERT_GT(inet_proxy_cell_json(back, entries, 52.5, 13.4, cell, sizeof cell), 0u);
    EXPECT_STREQ(
        cell,
        "{\"temp_c\":-7.4,\"pres_hpa\":1013.2,\"wind_kt\":11,\"wind_dir_deg\":90,\"valid_ts\":1587341800,"
        "\"grid\":\"JO62qm\",\"n_forecast\":0,\"lat\":52.5000,\"lon\":13.4000}");
    char small[32];
    EXPECT_EQ(inet_proxy_cell_json(back, 0, 0, 0, small, sizeof small), 0u);

    // Wind direction bytes as the asker shows them.
    for (auto [byte, deg] : {std::pair{64, 90u}, {255, 359u}, {0, 0u}}) {
        back.wind_dir = uint8_t(byte);
        ASSERT_GT(inet_proxy_cell_json(back, 0, 0, 0, cell, sizeof cell), 0u);
        EXPECT_NE(std::strstr(cell, ("\"wind_dir_deg\":" + std::to_string(deg) + ",").c_str()), nullptr) << cell;
    }
}

TEST(InetProxy, AnswerSlotsFollowTheStationsHeard) {
    struct Case {
        int heard;
        uint32_t first, redraw;
    } cases[] = {{-1, 6, 4}, {0, 6, 4}, {3, 6, 4}, {5, 6, 5}, {7, 7, 7}, {10, 8, 10}, {20, 8, 12}};
    for (const Case &c : cases) {
        EXPECT_EQ(inet_proxy_first_slots(c.heard), c.first) << c.heard;
        EXPECT_EQ(inet_proxy_redraw_slots(c.heard), c.redraw) << c.heard;
    }
    // The first wait lies in its slots; the same station waits the same for the same request.
    std::set<uint32_t> waits;
    for (int s = 1; s <= 254; s++) {
        const uint32_t ten = inet_proxy_first_wait_ms("N0GGG", 0, "N0AAA", uint8_t(s), 10);
        const uint32_t three = inet_proxy_first_wait_ms("N0GGG", 0, "N0AAA", uint8_t(s), 3);
        EXPECT_GE(ten, 300u);
        EXPECT_LE(ten, 9899u);
        EXPECT_GE(three, 300u);
        EXPECT_LE(three, 7499u);
        EXPECT_EQ(ten, inet_proxy_first_wait_ms("N0GGG", 0, "N0AAA", uint8_t(s), 10));
        waits.insert(three);
    }
    EXPECT_GT(waits.size(), 100u);
    int differ = 0;
    for (int s = 1; s <= 20; s++)
        differ += inet_proxy_first_wait_ms("N0GGG", 0, "N0AAA", uint8_t(s), 3) !=
                  inet_proxy_first_wait_ms("N0BBB", 0, "N0AAA", uint8_t(s), 3);
    EXPECT_GE(differ, 18);
}

TEST(InetProxy, HeardRequestsMakeQueriesWithinTheRepeatAndRateRules) {
    inet_proxy_heard_req table[32]{};
    uint64_t hour[INET_PROXY_PER_HOUR]{};
    auto admit = [&](const char *who, int session, uint64_t at) -> std::string {
        const char *why = inet_proxy_admit(table, 32, hour, INET_PROXY_PER_HOUR, who, uint8_t(session), at);
        return why ? why : "ok";
    };
    struct Step {
        const char *who;
        int session;
        uint64_t at;
        const char *want;
    } steps[] = {
        {"N0AAA", 7, 0, "ok"},           // time 0 is a time like any other
        {"N0AAA", 7, 19999, "repeat"},   // the same request again within 20 s
        {"N0AAA", 9, 20000, "ok"},       // the re-ask with its new session
        {"N0AAA", 11, 40000, "rate"},    // a third within the minute
        {"N0BBB", 3, 40000, "ok"},       // another requester has its own two
        {"N0AAA", 7, 60000, "ok"},       // the first is a minute old: no repeat, room again
        {"N0AAA", 12, 61000, "rate"},
    };
    for (const Step &s : steps) EXPECT_EQ(admit(s.who, s.session, s.at), s.want) << s.who << " at " << s.at;

    // 30 queries an hour in all, whoever asks.
    inet_proxy_heard_req t2[32]{};
    uint64_t h2[INET_PROXY_PER_HOUR]{};
    uint64_t at = 1000;
    for (int i = 0; i < INET_PROXY_PER_HOUR; i++, at += 1000) {
        char who[11];
        std::snprintf(who, sizeof who, "N%dXX", i);
        ASSERT_EQ(inet_proxy_admit(t2, 32, h2, INET_PROXY_PER_HOUR, who, 1, at), nullptr) << i;
    }
    EXPECT_STREQ(inet_proxy_admit(t2, 32, h2, INET_PROXY_PER_HOUR, "N9ZZZ", 1, at), "rate");
    EXPECT_EQ(inet_proxy_admit(t2, 32, h2, INET_PROXY_PER_HOUR, "N9ZZZ", 1, 1000 + 3600000), nullptr);
}

// A request heard makes a query that the fetch finishes: its row is said to have changed by the
// adder and by the fetch, in either order, and a loaded station saw both after the fetch was in
// (the answer slotted twice and sent twice). One answer a query, however many changes are told,
// also after the answer was ceded to another station's.
class InetProxyAnswer : public SendqTest {
protected:
    void SetUp() override {
        SendqTest::SetUp();
        ASSERT_TRUE(attach_transmitter());
        sendq_inet_proxy_bind(loop, nullptr);
    }
    void TearDown() override {
        sendq_inet_proxy_bind(nullptr, nullptr);
        SendqTest::TearDown();
    }
    // A peer-served query for N0AAA's session, fetched (HTTP 200, done) with its cell filled.
    int64_t fetched_query(int64_t session) {
        const char *params = R"({"lat":"52.5000","lon":"13.4000"})";
        char hash[33];
        inet_source_params_hash(params, hash);
        const int64_t now = platform_real_wall_ms();
        const inet_query_new q{.source_id = "wttr_now", .params_json = params, .params_hash = hash,
                               .mode = "peer_served", .label = "OTA", .requestor = "N0AAA", .transport = "inet",
                               .freshness_max_s = 3600, .expires_at_ms = 0, .ota_session = session, .now_ms = now};
        int64_t id = 0;
        EXPECT_EQ(station_inet_query_insert(sm, q, &id), INET_QUERY_INSERTED);
        const inet_cell_update cell{.source_id = "wttr_now", .params_hash = hash, .params_json = params,
                                    .fetched_ms = now, .last_status = 200, .etag = "",
                                    .payload_json = R"({"temp_c":"7","pres_mb":"1013","lat":"52.5","lon":"13.4"})",
                                    .last_error = ""};
        EXPECT_TRUE(station_inet_cell_upsert(sm, cell));
        EXPECT_TRUE(station_inet_query_record(sm, id, 200, now, nullptr, "inet", 0, now));
        return id;
    }
};

TEST_F(InetProxyAnswer, AQueryToldChangedTwiceIsAnsweredOnce) {
    const int64_t id = fetched_query(36);
    ASSERT_GT(id, 0);
    sendq_inet_proxy_on_query_changed(id);
    sendq_inet_proxy_on_query_changed(id);
    EXPECT_EQ(ev_count("inet_resp_slotted"), 1u);

    // Another station's answer heard: ceded, and a later change slots nothing again.
    sendq_inet_response_heard(loop, "N0AAA", 36);
    EXPECT_EQ(ev_count("inet_resp_ceded"), 1u);
    sendq_inet_proxy_on_query_changed(id);
    EXPECT_EQ(ev_count("inet_resp_slotted"), 1u);

    // Another request's query is answered on its own.
    const int64_t next = fetched_query(37);
    ASSERT_NE(next, id);
    sendq_inet_proxy_on_query_changed(next);
    EXPECT_EQ(ev_count("inet_resp_slotted"), 2u);
}

}  // namespace
