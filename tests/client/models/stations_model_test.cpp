// Stations heard, links and the crypto status from answers and events: the station's own
// callsign kept out (its position taken), times in seconds made ms, the least recently heard
// dropped from a full table, and this daemon's own link reports kept over another member's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/models/stations_model.h"
#include "tests/client/models/model_fixture.h"

namespace {

using StationsModel = ModelTest;

TEST_F(StationsModel, TheOwnCallsignStaysOutButGivesItsPosition) {
    std::strcpy(cs->station_callsign, "N0AAA");
    answer("cs_stations_on_resp",
           "{\"stations\":[{\"callsign\":\"N0AAA\",\"lat\":51.5,\"lon\":-0.12},"
           "{\"callsign\":\"N0BBB\",\"grid\":\"JO01\",\"snr\":-3.5,\"last_heard\":1700000000.25,\"lat\":52,\"lon\":1},"
           "{\"callsign\":\"N0BBB\",\"via_member\":\"member-2\",\"last_heard\":1700000001}]}");
    EXPECT_TRUE(cs->own_position_set);
    EXPECT_DOUBLE_EQ(cs->own_lat, 51.5);
    EXPECT_DOUBLE_EQ(cs->own_lon, -0.12);
    ASSERT_EQ(cs->stations->count, 2);  // one callsign through two daemons: two rows
    const cs_station_row &r = cs->stations->rows[0];
    EXPECT_STREQ(r.callsign, "N0BBB");
    EXPECT_EQ(r.last_heard_ms, 1700000000250);
    EXPECT_TRUE(r.has_snr);
    EXPECT_FLOAT_EQ(r.snr, -3.5f);
    EXPECT_STREQ(cs->stations->rows[1].via_member, "member-2");
    EXPECT_FALSE(cs->stations->rows[1].has_snr);
    // Through another member, the own callsign gives no position.
    cs->own_position_set = false;
    event("stations", "{\"callsign\":\"N0AAA\",\"via_member\":\"member-2\",\"lat\":1,\"lon\":2}");
    EXPECT_FALSE(cs->own_position_set);
    // An event without a position keeps the row's.
    event("stations", "{\"callsign\":\"N0BBB\",\"last_heard\":1700000100}");
    EXPECT_TRUE(cs->stations->rows[0].has_position);
    EXPECT_DOUBLE_EQ(cs->stations->rows[0].lat, 52);
    EXPECT_EQ(cs->stations->rows[0].last_heard_ms, 1700000100000);
    // Seconds from the air of any size stay within the type.
    event("stations", "{\"callsign\":\"N0CCC\",\"last_heard\":1e300}");
    EXPECT_EQ(cs->stations->rows[2].last_heard_ms, INT64_MAX);
}

// A station that never set its grid reports the placeholder AA00aa and, with it, the placeholder
// square's centre as its place: neither is kept, so nothing draws or logs it at the South Pole.
TEST_F(StationsModel, ThePlaceholderGridAndItsCentreAreNoPlace) {
    answer(
        "cs_stations_on_resp",
        R"({"stations":[{"callsign":"N0BBB","grid":"AA00aa","lat":-89.979,"lon":-179.958},)"
        R"({"callsign":"N0CCC","grid":"aa00AA"},{"callsign":"N0DDD","grid":"AA00ab","lat":-89.94,"lon":-179.958}]})");
    ASSERT_EQ(cs->stations->count, 3);
    for (int i = 0; i < 2; i++) {
        EXPECT_STREQ(cs->stations->rows[i].grid, "") << cs->stations->rows[i].callsign;
        EXPECT_FALSE(cs->stations->rows[i].has_position) << cs->stations->rows[i].callsign;
    }
    // The square beside it is a real one.
    EXPECT_STREQ(cs->stations->rows[2].grid, "AA00ab");
    EXPECT_TRUE(cs->stations->rows[2].has_position);
}

// The station's lists and its stations stream give a heard position as an object of its own.
TEST_F(StationsModel, APositionObjectGivesTheRowItsPosition) {
    answer("cs_stations_on_resp",
           "{\"stations\":[{\"callsign\":\"N0BBB\",\"grid\":\"FN31\",\"position\":{\"lat\":39.999992,"
           "\"lon\":-39.87999,\"alt\":0}},{\"callsign\":\"N0CCC\",\"position\":{\"lat\":91,\"lon\":0}}]}");
    ASSERT_EQ(cs->stations->count, 2);
    EXPECT_TRUE(cs->stations->rows[0].has_position);
    EXPECT_DOUBLE_EQ(cs->stations->rows[0].lat, 39.999992);
    EXPECT_DOUBLE_EQ(cs->stations->rows[0].lon, -39.87999);
    EXPECT_FALSE(cs->stations->rows[1].has_position) << "off the globe";
    event("stations", "{\"callsign\":\"N0BBB\",\"position\":{\"lat\":40.5,\"lon\":-40}}");
    EXPECT_DOUBLE_EQ(cs->stations->rows[0].lat, 40.5);
}

TEST_F(StationsModel, AFullTableDropsTheLeastRecentlyHeard) {
    std::string list = "{\"items\":[";
    for (int i = 0; i < CS_STATION_ROWS; i++)
        list += (i ? "," : "") + std::string("{\"callsign\":\"N") + std::to_string(i) + "\",\"last_heard\":" +
                std::to_string(i == 20 ? 5 : 1000 + i) + "}";
    answer("cs_stations_on_resp", list + "]}");
    ASSERT_EQ(cs->stations->count, CS_STATION_ROWS);
    event("stations", "{\"callsign\":\"NEW\",\"last_heard\":5000}");
    EXPECT_EQ(cs->stations->count, CS_STATION_ROWS);
    EXPECT_STREQ(cs->stations->rows[20].callsign, "N255");
    EXPECT_STREQ(cs->stations->rows[CS_STATION_ROWS - 1].callsign, "NEW");
}

TEST_F(StationsModel, ThisDaemonsLinkIsNotOverwrittenByAnotherMembersReport) {
    answer("cs_links_on_resp", "{\"links\":[{\"reporter\":\"N0AAA\",\"subject\":\"N0BBB\",\"class\":\"strong\",\"snr_db\":7.9,"
                               "\"reported_at\":100}]}");
    ASSERT_EQ(cs->stations->link_count, 1);
    EXPECT_TRUE(cs->stations->links[0].strong);
    EXPECT_EQ(cs->stations->links[0].snr_db, 7);
    EXPECT_TRUE(cs->stations->links[0].has_snr);
    event("links", "{\"reporter\":\"N0AAA\",\"subject\":\"N0BBB\",\"via_member\":\"m2\",\"class\":\"weak\",\"reported_at\":200}");
    EXPECT_TRUE(cs->stations->links[0].strong);
    EXPECT_EQ(cs->stations->links[0].reported_at, 100);
    // A link first known through another member is replaced by this daemon's report.
    event("links", "{\"reporter\":\"N0CCC\",\"subject\":\"N0DDD\",\"via_member\":\"m2\",\"reported_at\":300}");
    event("links", "{\"reporter\":\"N0CCC\",\"subject\":\"N0DDD\",\"class\":\"strong\",\"reported_at\":301}");
    ASSERT_EQ(cs->stations->link_count, 2);
    EXPECT_STREQ(cs->stations->links[1].via_member, "");
    EXPECT_TRUE(cs->stations->links[1].strong);
    EXPECT_FALSE(cs->stations->links[1].has_snr);
    event("links", "{\"reporter\":\"\",\"subject\":\"N0DDD\"}");
    EXPECT_EQ(cs->stations->link_count, 2);
}

TEST_F(StationsModel, TheCryptoStatusIsReplacedWhole) {
    answer("cs_crypto_on_status_resp", "{\"available\":true,\"identity\":true,\"callsign\":\"N0AAA\","
                                       "\"group_key_ids\":[3,-4, 17],\"peers\":[\"N0BBB\",\"N0CCC\"]}");
    const cs_crypto_status &c = cs->stations->crypto;
    EXPECT_TRUE(c.known);
    EXPECT_TRUE(c.identity);
    ASSERT_EQ(c.group_key_count, 3);
    EXPECT_EQ(c.group_key_ids[1], -4);
    EXPECT_TRUE(stations_model_can_asym_to(cs, "N0CCC"));
    EXPECT_FALSE(stations_model_can_asym_to(cs, "N0CC"));
    event("crypto_status", "{\"available\":false}");
    EXPECT_EQ(cs->stations->crypto.peer_count, 0);
    EXPECT_FALSE(stations_model_can_asym_to(cs, "N0CCC"));
}

}  // namespace
