// The operator's one-shot sends between two real zevrad processes on the simulated air: a
// beacon-now is heard and recorded by B, a geopoll is answered by a station inside its area, a
// position report reaches B's position log, and an applet message is delivered by its kind.
#include <gtest/gtest.h>

#include <string>

#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_time.h"

namespace {

class ZevradSendCmds : public ::testing::Test {
protected:
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;

    // Both stations on the frames air in grid FN31pr, drawing the same slots every run, on an air
    // held until go(): the first send lands at one air time, not wherever the other station's own
    // first beacon may key with it.
    void start() {
        AirHubOptions o;
        o.air = "frames";
        o.extra = {"--grid", "FN31pr"};
        o.seed = 1;
        o.held = true;
        ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    }
    void go() { ASSERT_TRUE(run.go()) << run.hub.output(); }
    // True once node has logged an event line holding every one of the parts.
    bool wait_logged(uint32_t node, const std::string &event, const std::vector<std::string> &parts, int ms) {
        return run.wait_timeline([&](const std::vector<AirTimelineEntry> &t) {
            for (const AirTimelineEntry &e : t)
                if (e.node == node && e.event == event && StationOperator::holds(e.text, parts)) return true;
            return false;
        }, ms);
    }
    std::string outputs() { return run.hub.output() + station_pair_output(run); }
};

TEST_F(ZevradSendCmds, BeaconNowIsHeardAndRecordedByB) {
    start();
    if (HasFatalFailure()) return;
    EXPECT_EQ(a.cmd("\"command\":\"beacon_now\""),
              "{\"type\":\"beacon_now\",\"message\":\"Beacon-now accepted: leaving the cold-start listen window if "
              "still in it, and sending one PRESENCE as soon as the air allows\"}");
    go();
    // Armed from the cold-start listen, or from whatever state a slow start has reached by now.
    ASSERT_TRUE(wait_logged(1, "beacon_now_armed", {}, test_wait_ms(30000))) << outputs();
    ASSERT_TRUE(wait_logged(1, "beacon_now_sent", {}, test_wait_ms(60000))) << outputs();
    ASSERT_TRUE(wait_logged(2, "rx_station_recorded", {"cs=N0AAA"}, test_wait_ms(60000))) << outputs();
    EXPECT_EQ(station_db_query(station_db_path(run, 2), "SELECT callsign FROM stations WHERE callsign = 'N0AAA'"),
              std::vector<std::string>{"N0AAA"});
    // An announce goes the same way, as a one-shot presence.
    EXPECT_EQ(a.cmd("\"command\":\"send_announce\""),
              "{\"type\":\"announce_queued\",\"message\":\"Announcement queued for transmission\"}");
    EXPECT_TRUE(wait_logged(1, "tx_beacon_oneshot", {"what=announce"}, test_wait_ms(60000))) << outputs();
}

TEST_F(ZevradSendCmds, AGeopollIsAnsweredByAStationInsideTheArea) {
    start();
    if (HasFatalFailure()) return;
    EXPECT_EQ(a.cmd("\"command\":\"send_geopoll\",\"address_type\":\"grid\",\"grid\":\"FN31pr\",\"radius_km\":0"),
              "{\"type\":\"geopoll_queued\",\"message\":\"Area poll queued for transmission\",\"radius_km\":1}");
    go();
    ASSERT_TRUE(wait_logged(1, "tx_beacon_oneshot", {"what=geopoll"}, test_wait_ms(60000))) << outputs();
    ASSERT_TRUE(wait_logged(2, "rx_geopoll", {"area_match=true"}, test_wait_ms(60000))) << outputs();
    ASSERT_TRUE(wait_logged(2, "mac_reactive_beacon_fired", {}, test_wait_ms(60000))) << outputs();
    EXPECT_TRUE(wait_logged(1, "rx_station_recorded", {"cs=N0BBB"}, test_wait_ms(60000))) << outputs();
}

TEST_F(ZevradSendCmds, APositionReportAndAnAppletReachB) {
    start();
    if (HasFatalFailure()) return;
    EXPECT_EQ(a.cmd("\"command\":\"send_position_report\",\"lat\":41.5,\"lon\":-71.25,\"course_deg\":90,"
                    "\"speed_kph\":30,\"symbol\":\">\""),
              "{\"type\":\"position_report_queued\",\"message\":\"Position beacon queued for transmission\"}");
    go();
    ASSERT_TRUE(wait_logged(2, "rx_aprs_pos", {"from=N0AAA", "crs=90", "spd=30"}, test_wait_ms(90000)))
        << outputs();
    EXPECT_EQ(station_db_query(station_db_path(run, 2),
                               "SELECT station || '|' || symbol || '|' || course_deg || '|' || speed_kph || '|' || "
                               "round(lat, 2) || '|' || round(lon, 2) FROM aprs"),
              std::vector<std::string>{"N0AAA|>|90|30|41.5|-71.25"});

    // Applet 7, session 0x1234, body "hi".
    b.subscribe("messages");
    const std::string reply = a.cmd("\"command\":\"send_applet\",\"dst\":\"N0BBB\",\"data\":\"BwAAAAI0Emhp\"");
    EXPECT_NE(reply.find("\"type\":\"data_queued\""), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"bytes\":9"), std::string::npos) << reply;
    ASSERT_TRUE(b.wait_event({"\"stream\":\"messages\"", "\"sender\":\"N0AAA\"", "BwAAAAI0Emhp"}, test_wait_ms(90000)))
        << b.all_seen() << outputs();
    EXPECT_EQ(station_db_query(station_db_path(run, 2), "SELECT kind || '|' || hex(body) FROM messages WHERE sender = 'N0AAA'"),
              std::vector<std::string>{"16|070000000234126869"});
}

}  // namespace
