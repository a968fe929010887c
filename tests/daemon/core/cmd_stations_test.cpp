// The station and link queries in a real zevrad over UDP, over a seeded database: the brief station
// objects of the lists, the recent list with its delta cursor, cluster rows and the station's own
// row, one station in detail, stations in emergency, APRS tracks, the SNR history with its limits,
// the link map, and the point-of-interest flag with its stream event.
#include <gtest/gtest.h>

#include <string>

#include "common/json.h"
#include "common/platform.h"
#include "daemon/stationdb/cluster_journal.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/overlays.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/stations.h"
#include "tests/daemon/core/command_station.h"

namespace {

using CmdStations = CommandStation;

// Fills the station table that the three query tests and the role test start from. N1AAA carries
// nearly every optional field, N2NOSNR almost none, N3EMG a real position and an emergency, and
// N9FAR comes from a cluster member. The expected counts, orders and values below depend on these
// rows, so adding or changing one here means going through the tests again.
void seed(station_manager *sm) {
    // Every time below is taken from the present, because the queries work in windows that end
    // now. A fixed time would soon fall outside the 300 second default of the recent list.
    const int64_t now_s = platform_wall_ms() / 1000;
    // The context is set just around the update of N1AAA, and its values come back as that
    // station's profile and dial_hz in the lists. It is cleared before N2NOSNR and N3EMG are
    // updated, so it does not reach them.
    station_manager_set_link_context(sm, "FZEVRA", 145500000);
    station_manager_update(sm, "N1AAA", "FN31", 4.0f, true);
    station_manager_set_link_context(sm, nullptr, 0);
    station_manager_set_caps_inet(sm, "N1AAA", true, now_s);
    // The value 3 has both low bits set and reads back as fm_slow and fm_ofdm, both true.
    station_manager_set_fm_caps(sm, "N1AAA", 3);
    station_manager_update_status(sm, "N1AAA", "on the hill");
    station_telemetry t{};
    // A charge of 15 percent is low enough for the detail answer to add low_battery true.
    t.batt_pct = 15;
    t.temp_c = -4;
    t.signal_bars = 3;
    t.telem_valid = true;
    t.telem_ts = now_s;
    station_manager_update_telemetry(sm, "N1AAA", &t);
    station_manager_set_poi(sm, "N1AAA", true, "net control");
    // The last argument says whether the SNR counts. With false the 0.0 is ignored and the lists
    // show null, which keeps "no reading" apart from a real 0 dB. The missing grid reads back as
    // an empty string.
    station_manager_update(sm, "N2NOSNR", nullptr, 0.0f, false);
    station_manager_update(sm, "N3EMG", nullptr, -6.5f, true);
    // N3EMG has no grid, so its place can come from these numbers alone. N1AAA is the opposite
    // case: a grid and no stored position. Source 1 reads back as "GPS", and this single update is
    // what gives N3EMG a track_count of 1.
    station_position p{};
    p.lat = -33.5;
    p.lon = 151.25;
    p.alt_m = 40;
    p.course_deg = 270;
    p.speed_kph = 12;
    p.pos_ts = now_s;
    p.pos_source = 1;
    p.pos_valid = true;
    station_manager_update_position(sm, "N3EMG", &p);
    station_manager_set_emergency(sm, "N3EMG", true);
    // Latitude, speed and time all rise with i, so the newest point is the one at 43.0 and 32
    // km/h. That makes the order of the answer visible.
    for (int i = 0; i < 3; i++)
        station_manager_aprs_record(sm, "N1AAA", 41.0 + i, -71.0, "/>", 90, 30 + i, "moving", "2m", 0,
                                    now_s - 60 + i);
    // Readings of 1, 2 and 3 dB, taken 600, 500 and 400 seconds ago. The function takes
    // milliseconds, hence the factor 1000. The 4.0 given to station_manager_update above is not
    // part of this history, which later holds exactly three readings.
    for (int i = 0; i < 3; i++)
        station_manager_snr_note(sm, "N1AAA", 1.0f + float(i), (now_s - 600 + i * 100) * 1000);
    station_manager_record_link_hello(sm, "N1AAA", "N3EMG", true, 7, 120, false, now_s, nullptr);
    station_manager_cluster_station_apply(sm,
                                          "{\"cs\":\"N9FAR\",\"grid\":\"KP20\",\"snr\":-3.5,\"hage\":10,"
                                          "\"frames\":4}",
                                          "member-2", nullptr);
    // N9FAR reports N1AAA here, while N1AAA is itself the reporter of the hello link above. With
    // one station on both sides, the reporter filter can be told from a search that also matches
    // subjects.
    station_manager_cluster_link_apply(
        sm,
        "{\"rep\":\"N9FAR\",\"sub\":\"N1AAA\",\"strong\":true,\"snr\":5,\"age\":30,"
        "\"rage\":5}",
        "member-2", nullptr);
}

}  // namespace

// Asks for the three lists over the same rows and compares pieces of the raw JSON, so the order of
// the members and the number of decimals are checked along with the values.
TEST_F(CmdStations, ListsShowBriefStationObjects) {
    start(seed);
    const std::string all = cmd("\"command\":\"get_stations\"");
    EXPECT_TRUE(has(all, "{\"type\":\"stations\",\"count\":4,\"stations\":[")) << all;
    EXPECT_TRUE(has(all, "{\"callsign\":\"N1AAA\",\"grid\":\"FN31\",\"snr\":4.0,\"last_heard\":")) << all;
    // N1AAA never had a position stored, so this one is worked out from its grid. FN31 starts at
    // latitude 13 * 10 - 90 + 1 = 41. The newest APRS point lies at 43, so the track is not the
    // source.
    EXPECT_TRUE(has(all, ",\"frames\":0,\"position\":{\"lat\":41.")) << all;
    EXPECT_TRUE(has(all,
                    ",\"is_poi\":true,\"caps_inet\":true,\"profile\":\"FZEVRA\",\"dial_hz\":145500000,"
                    "\"fm_slow\":true,\"fm_ofdm\":true}"))
        << all;
    EXPECT_TRUE(has(all, "{\"callsign\":\"N2NOSNR\",\"grid\":\"\",\"snr\":null,\"last_heard\":")) << all;
    // The brief position has three members, latitude, longitude and altitude. The closing brace
    // right after emergency shows that nothing follows it for this station.
    EXPECT_TRUE(
        has(all, "\"position\":{\"lat\":-33.500000,\"lon\":151.250000,\"alt\":40},\"emergency\":true}"))
        << all;

    // -5 seconds reads as the default 300; the cluster row carries its member; our own row, never heard,
    // comes last.
    const std::string recent = cmd("\"command\":\"get_recent_stations\",\"max_age_seconds\":-5");
    EXPECT_TRUE(
        has(recent, "{\"type\":\"recent_stations\",\"count\":5,\"max_age_seconds\":300,\"since_ms\":0,"))
        << recent;
    EXPECT_TRUE(has(recent, "{\"callsign\":\"N9FAR\",\"grid\":\"KP20\",\"snr\":-3.5,")) << recent;
    EXPECT_TRUE(has(recent, "\"frames\":4,\"via_member\":\"member-2\"}")) << recent;
    // The own station was never heard, so its last_heard is 0 and no age window could let it in.
    // It is listed all the same.
    EXPECT_TRUE(
        has(recent, "{\"callsign\":\"N0AAA\",\"grid\":\"AA00aa\",\"snr\":null,\"last_heard\":0,\"frames\":0"))
        << recent;
    // Both callsigns were found by the checks above, so comparing their places in the text
    // compares the order of the rows.
    EXPECT_GT(recent.find("\"N0AAA\""), recent.find("\"N9FAR\"")) << recent;
    // A cursor in the future: no heard row, a window of 0 for the cluster, still our own row.
    const std::string later = std::to_string(platform_wall_ms() + 3600000);
    EXPECT_TRUE(has(cmd("\"command\":\"get_recent_stations\",\"since_ms\":" + later),
                    "\"count\":1,\"max_age_seconds\":300,\"since_ms\":" + later +
                        ",\"stations\":[{\"callsign\":\"N0AAA\""));

    const std::string emergency = cmd("\"command\":\"get_emergency_stations\"");
    // Emergency rows go from the grid straight to last_heard, without the snr member that the
    // other two lists have.
    EXPECT_TRUE(has(emergency,
                    "{\"type\":\"emergency_stations\",\"count\":1,\"stations\":[{\"callsign\":\"N3EMG\","
                    "\"grid\":\"\",\"last_heard\":"))
        << emergency;
    EXPECT_TRUE(has(emergency,
                    "\"position\":{\"lat\":-33.500000,\"lon\":151.250000,\"alt\":40},\"emergency\":true}]}"))
        << emergency;
    // The station lists need a session; without one the command is refused before any row is
    // given.
    EXPECT_TRUE(has(without_session("\"command\":\"get_stations\""), "\"code\":\"unauthorized\""));
}

// Follows N1AAA and N3EMG through the queries about one station, then reads the link map. The two
// stations differ in where their position comes from and in which optional members they show.
TEST_F(CmdStations, OneStationTracksHistoryAndLinks) {
    start(seed);
    const std::string d1 = cmd("\"command\":\"get_station_detail\",\"callsign\":\"N1AAA\"");
    EXPECT_TRUE(
        has(d1,
            "{\"type\":\"station_detail\",\"callsign\":\"N1AAA\",\"grid\":\"FN31\",\"current_position\":"
            "{\"lat\":41."))
        << d1;
    // The source "grid" tells a client that this position is the square's and not a measured one.
    EXPECT_TRUE(
        has(d1,
            "\"source\":\"grid\"},\"telemetry\":{\"battery_pct\":15,\"temperature_c\":-4,\"signal_bars\":3,"
            "\"low_battery\":true,\"timestamp\":"))
        << d1;
    EXPECT_TRUE(has(d1, "\"status\":\"on the hill\",\"status_timestamp\":")) << d1;
    // Last, highest and lowest are all 4.0 because a single update brought a signal. The history
    // readings of 1 to 3 dB do not move the lowest value, so the two records are kept apart.
    EXPECT_TRUE(has(d1, "\"signal\":{\"last_snr\":4.0,\"max_snr\":4.0,\"min_snr\":4.0},\"first_heard\":"))
        << d1;
    // The gateway's internet capability shows in its detail as in the lists, and only there.
    EXPECT_TRUE(has(d1, ",\"track_count\":0,\"caps_inet\":true}")) << d1;
    EXPECT_FALSE(has(d1, "\"emergency\"")) << d1;
    const std::string d3 = cmd("\"command\":\"get_station_detail\",\"callsign\":\"N3EMG\"");
    // The detail writes the altitude as alt_m and adds course, speed and time, where the lists
    // have a plain alt and none of the others.
    EXPECT_TRUE(
        has(d3,
            "\"current_position\":{\"lat\":-33.500000,\"lon\":151.250000,\"alt_m\":40,\"course_deg\":270,"
            "\"speed_kph\":12,\"timestamp\":"))
        << d3;
    EXPECT_TRUE(has(d3, "\"source\":\"GPS\"}")) << d3;
    // In the detail the emergency is the string "true", in the lists it is a JSON boolean. A
    // client has to read the two differently.
    EXPECT_TRUE(has(d3, "\"track_count\":1,\"emergency\":\"true\"}")) << d3;
    // A capability the station lacks is left out of the detail, not written as false.
    EXPECT_FALSE(has(d3, "caps_inet")) << d3;

    // A max of 0 means the default and not an empty track: all three points come back, newest
    // first. The first one is i = 2, so latitude 41 + 2 and speed 30 + 2.
    const std::string track = cmd("\"command\":\"get_aprs_track\",\"callsign\":\"N1AAA\",\"max\":0");
    EXPECT_TRUE(
        has(track,
            "{\"type\":\"aprs_track\",\"callsign\":\"N1AAA\",\"count\":3,\"points\":[{\"lat\":43.000000,"
            "\"lon\":-71.000000,\"symbol\":\"/>\",\"course_deg\":90,\"speed_kph\":32,\"comment\":"
            "\"moving\",\"ts\":"))
        << track;
    EXPECT_TRUE(has(cmd("\"command\":\"get_aprs_track\",\"callsign\":\"N1AAA\",\"max\":500"), "\"count\":3"));

    // Seven days at most; more readings than points are averaged into buckets.
    const std::string week =
        cmd("\"command\":\"get_snr_history\",\"callsign\":\"N1AAA\",\"range_s\":10000000");
    // The request for 10000000 seconds, about 115 days, is cut to 7 * 24 * 3600 * 1000 = 604800000
    // milliseconds. The window is read from the answer itself, so the clock does not matter.
    EXPECT_EQ(json_get_int64(week.c_str(), "to_ms", 0) - json_get_int64(week.c_str(), "from_ms", 0),
              604800000)
        << week;
    // A bucket_ms of 0 says that the points are single readings and nothing was averaged, since
    // three readings fit within the default number of points.
    EXPECT_TRUE(has(week, "\"total_readings\":3,\"bucket_ms\":0,\"count\":3,\"points\":[{\"ts_ms\":"))
        << week;
    // A point made of one reading has the same mean, lowest and highest value.
    EXPECT_TRUE(has(week, "\"snr_db\":1.0,\"lo_db\":1.0,\"hi_db\":1.0,\"readings\":1}")) << week;
    const std::string bucketed =
        cmd("\"command\":\"get_snr_history\",\"callsign\":\"N1AAA\",\"range_s\":3600,\"max_points\":1");
    // One point for the whole hour gives a bucket of 3600 * 1000 + 1 milliseconds. With the extra
    // one, a reading right at the end of the window, at offset 3600000, still divides to bucket 0.
    EXPECT_TRUE(has(bucketed, "\"total_readings\":3,\"bucket_ms\":3600001,\"count\":1,")) << bucketed;
    // The mean of 1, 2 and 3 is 2.0, and the bucket keeps the extremes and the number of readings
    // beside it.
    EXPECT_TRUE(has(bucketed, "\"snr_db\":2.0,\"lo_db\":1.0,\"hi_db\":3.0,\"readings\":3}")) << bucketed;
    // A negative range falls back to a window that still reaches the oldest reading, 600 seconds
    // back. The default of -1 makes a missing count fail.
    EXPECT_EQ(
        json_get_int64(cmd("\"command\":\"get_snr_history\",\"callsign\":\"N1AAA\",\"range_s\":-1").c_str(),
                       "count", -1),
        3);

    const std::string links = cmd("\"command\":\"get_links\"");
    EXPECT_TRUE(
        has(links,
            "{\"type\":\"links\",\"count\":2,\"links\":[{\"reporter\":\"N1AAA\",\"subject\":\"N3EMG\","
            "\"class\":\"strong\",\"snr_db\":7,\"inferred\":false,\"caps_inet\":false,\"other_radio\":"
            "false,\"subject_age_s\":120,\"reported_at\":"))
        << links;
    EXPECT_TRUE(
        has(links, "{\"reporter\":\"N9FAR\",\"subject\":\"N1AAA\",\"class\":\"strong\",\"snr_db\":5,"))
        << links;
    // The row of the cluster member closes the list, after the station's own link.
    EXPECT_TRUE(has(links, "\"via_member\":\"member-2\"}]}")) << links;
    const std::string far = cmd("\"command\":\"get_links\",\"reporter\":\"N9FAR\"");
    EXPECT_TRUE(has(far, "\"count\":1,\"links\":[{\"reporter\":\"N9FAR\"")) << far;
    // N1AAA is also the subject of the link from N9FAR, yet one link comes back: the filter looks
    // at the reporter alone.
    EXPECT_TRUE(has(cmd("\"command\":\"get_links\",\"reporter\":\"N1AAA\""),
                    "\"count\":1,\"links\":[{\"reporter\":\"N1AAA\""));

    // An unknown station is an error for the detail, but for tracks and links it is an ordinary
    // answer with an empty list. An empty callsign is refused as well as a missing one.
    run_cases(
        op,
        {
            {"\"command\":\"get_station_detail\",\"callsign\":\"N0ZZZ\"",
             {"\"error\":\"Station not found\""}},
            {"\"command\":\"get_station_detail\",\"callsign\":\"\"",
             {"\"error\":\"Missing required parameter: callsign\""}},
            {"\"command\":\"get_station_detail\"", {"\"code\":\"missing_required\""}},
            {"\"command\":\"get_aprs_track\",\"callsign\":\"\"", {"get_aprs_track: missing 'callsign'"}},
            {"\"command\":\"get_aprs_track\",\"callsign\":\"N0ZZZ\"", {"\"count\":0,\"points\":[]"}},
            {"\"command\":\"get_snr_history\",\"callsign\":\"\"", {"get_snr_history: missing 'callsign'"}},
            {"\"command\":\"get_links\",\"reporter\":\"N0ZZZ\"",
             {"{\"type\":\"links\",\"count\":0,\"links\":[]}"}},
        });
}

// Takes the flag through its life: refused for an unknown station, set with a label, relabelled,
// cleared. The steps build on each other, and N1AAA is already flagged by the seed.
TEST_F(CmdStations, PointsOfInterestAreFlaggedListedAndPublished) {
    start(seed);
    // The subscription has to come before the first set_poi, so that a stray event for the unknown
    // station would be counted too.
    op.subscribe("stations");
    EXPECT_EQ(cmd("\"command\":\"set_poi\",\"callsign\":\"N0ZZZ\""),
              "{\"type\":\"error\",\"error\":\"station not in database; POI flag not "
              "stored\",\"code\":\"not_found\","
              "\"callsign\":\"N0ZZZ\"}");
    // The command leaves out is_poi, which then counts as true.
    EXPECT_EQ(cmd("\"command\":\"set_poi\",\"callsign\":\"N3EMG\",\"label\":\"medic tent\""),
              "{\"type\":\"poi_updated\",\"callsign\":\"N3EMG\",\"is_poi\":true}");
    ASSERT_TRUE(op.wait_event(
        {"{\"type\":\"event\",\"stream\":\"stations\",\"callsign\":\"N3EMG\"", "\"is_poi\":true"}, test_wait_ms(30000)))
        << op.all_seen();
    EXPECT_TRUE(wait_output("cmd_poi_flag_set cs=N3EMG poi=true")) << z.output();
    // Gives a second event time to arrive. Without the wait the count below could be 1 just
    // because it was taken too early.
    op.pump(200);
    EXPECT_EQ(op.count({"\"stream\":\"stations\""}), 1u) << op.all_seen();  // nothing for the unknown station

    const std::string pois = cmd("\"command\":\"get_pois\"");
    EXPECT_TRUE(has(pois, "{\"type\":\"pois\",\"count\":2,\"pois\":[")) << pois;
    // A station with a stored position is listed with its coordinates. The SNR has two decimals
    // here, against one in the station lists.
    EXPECT_TRUE(has(pois,
                    "{\"callsign\":\"N3EMG\",\"label\":\"medic tent\",\"lat\":-33.500000,\"lon\":151.250000,"
                    "\"last_snr_db\":-6.50,\"last_heard_s\":"))
        << pois;
    EXPECT_TRUE(has(pois, "\"is_emergency\":true}")) << pois;
    // N1AAA has no stored position and shows its grid in place of coordinates, unlike the station
    // lists, which work out a position from the grid.
    EXPECT_TRUE(has(pois, "{\"callsign\":\"N1AAA\",\"label\":\"net control\",\"grid\":\"FN31\",")) << pois;
    EXPECT_TRUE(has(pois, "\"is_emergency\":false,\"status\":\"on the hill\"}")) << pois;
    // Without a label the label stays; an empty one clears it; clearing the flag drops it from the list.
    cmd("\"command\":\"set_poi\",\"callsign\":\"N3EMG\"");
    EXPECT_TRUE(has(cmd("\"command\":\"get_pois\""), "\"label\":\"medic tent\""));
    // A label longer than the station lists is refused whole; the one it had stays.
    EXPECT_TRUE(
        has(cmd("\"command\":\"set_poi\",\"callsign\":\"N3EMG\",\"label\":\"" + std::string(64, 'l') + "\""),
            "\"error\":\"set_poi: the label is longer than the station keeps (63 "
            "bytes)\",\"code\":\"too_long\""));
    EXPECT_TRUE(has(cmd("\"command\":\"get_pois\""), "\"label\":\"medic tent\""));
    cmd("\"command\":\"set_poi\",\"callsign\":\"N3EMG\",\"label\":\"\"");
    EXPECT_FALSE(has(cmd("\"command\":\"get_pois\""), "medic tent"));
    EXPECT_EQ(cmd("\"command\":\"set_poi\",\"callsign\":\"N1AAA\",\"is_poi\":false"),
              "{\"type\":\"poi_updated\",\"callsign\":\"N1AAA\",\"is_poi\":false}");
    // The label was cleared on N3EMG but the flag was not, so it remains as the one point of
    // interest.
    EXPECT_TRUE(has(cmd("\"command\":\"get_pois\""), "\"count\":1,\"pois\":[{\"callsign\":\"N3EMG\""));
    EXPECT_TRUE(has(cmd("\"command\":\"set_poi\""), "\"code\":\"missing_required\""));
    EXPECT_TRUE(has(cmd("\"command\":\"set_poi\",\"callsign\":\"\""), "set_poi: 'callsign' required"));
}

// Runs the nine station commands through the role check, each with the same expected value,
// set_poi included although it writes. Commands about one station name N1AAA, which the seed
// provides.
TEST_F(CmdStations, EveryCommandKeepsItsRole) {
    start(seed);
    check_roles({
        {"\"command\":\"get_stations\"", 1},
        {"\"command\":\"get_station_detail\",\"callsign\":\"N1AAA\"", 1},
        {"\"command\":\"get_recent_stations\"", 1},
        {"\"command\":\"get_emergency_stations\"", 1},
        {"\"command\":\"get_aprs_track\",\"callsign\":\"N1AAA\"", 1},
        {"\"command\":\"get_snr_history\",\"callsign\":\"N1AAA\"", 1},
        {"\"command\":\"get_links\"", 1},
        {"\"command\":\"set_poi\",\"callsign\":\"N1AAA\"", 1},
        {"\"command\":\"get_pois\"", 1},
    });
}
