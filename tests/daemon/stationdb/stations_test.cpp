/*
 * Drives the station database through its manager and checks what a hearing stores, which stations
 * count as heard here, how SNR samples are kept and summed up, and which rows go when the table is
 * full. Most tests use two handles from the fixture: sm, the manager under test, and raw, which
 * runs SQL directly to set up rows, move their times back instead of waiting, and read columns as
 * stored. Many functions take a callsign and answer with a record, a count or a flag, so a test
 * usually makes hearings with station_manager_update, then queries. The order of calls matters,
 * because the link context, the heard group, the own callsign and the bound are manager state that
 * affects later calls. Log messages are checked too, as part of the expected behaviour.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/frames/geo_address.h"
#include "daemon/stationdb/heard_rule.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/messages.h"
#include "daemon/stationdb/overlays.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/stationdb/stations.h"
#include "tests/daemon/stationdb/stationdb_fixture.h"
#include "tests/support/test_log.h"
#include "tests/support/test_temp.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace stations_test {

namespace {

bool history_has(const char *needle) { return log_history_has(needle, 512); }

class StationsTest : public StationDbTest {
protected:
    // Wall time cut to whole seconds, the unit of last_heard and of the since arguments. A value
    // read before a hearing can be a second behind the stored time, so the tests leave some slack
    // around it.
    int64_t now_s() const { return platform_wall_ms() / 1000; }
};

// Matches addresses against three kinds of station: one with only a grid, one with no place at all
// and one with a reported position. The rows are read through a second manager, so the test also
// shows that grid and position survive closing and reopening the database.
TEST(GeoAddress, StationsFromTheStationDatabase) {
    TestTempDir dir("geo-address");
    const std::string path = dir.path + "/stations.db";
    station_manager *sm = station_manager_create(path.c_str(), 0);
    ASSERT_NE(nullptr, sm);
    ASSERT_NE(nullptr, station_manager_update(sm, "G4ABC", "IO91", 3.0f, true));
    ASSERT_NE(nullptr, station_manager_update(sm, "VK2XYZ", nullptr, 3.0f, true));
    ASSERT_NE(nullptr, station_manager_update(sm, "F5GPS", "JN18", 3.0f, true));
    // The fields used here are latitude, longitude, altitude, course and speed, then near the end
    // the source, 1, and the valid flag.
    station_position gps{48.85, 2.35, 0, 0, 0, 100, 1, true};
    ASSERT_TRUE(station_manager_update_position(sm, "F5GPS", &gps));
    station_manager_destroy(sm);

    // Read back through a fresh manager on the same file.
    sm = station_manager_create(path.c_str(), 0);
    ASSERT_NE(nullptr, sm);
    station_record rows[8];
    const int n = station_manager_get_all(sm, rows, 8);
    ASSERT_EQ(3, n);
    auto row = [&](const char *cs) -> const station_record * {
        for (int i = 0; i < n; i++)
            if (std::string(rows[i].callsign) == cs) return &rows[i];
        return nullptr;
    };
    const station_record *london = row("G4ABC"), *nowhere = row("VK2XYZ"), *paris = row("F5GPS");
    ASSERT_TRUE(london && nowhere && paris);

    // The point is roughly 98 km from the Paris position, inside the radius of 120, while the
    // centre of IO91 lies more than 400 km away and must not match.
    const geo_address near_paris = geo_address_from_latlon(48.0, 2.0, 120);
    EXPECT_TRUE(geo_address_matches_station(&near_paris, paris));
    EXPECT_FALSE(geo_address_matches_station(&near_paris, london));
    // Discards debug messages left by the calls so far, so that the comparison after the next
    // mismatch sees only the message it caused.
    test_log_take(LOG_DEBUG);
    EXPECT_FALSE(geo_address_matches_station(&near_paris, nowhere));
    EXPECT_EQ("Station has no valid position, cannot match lat/lon address", test_log_take(LOG_DEBUG));

    const geo_address london_grid = geo_address_from_grid("IO91", 400);
    EXPECT_TRUE(geo_address_matches_station(&london_grid, london));
    EXPECT_TRUE(geo_address_matches_station(&london_grid, paris));  // about 340 km from IO91's centre
    // Same centre with a smaller radius: the Paris station matched at 400 and has to fall outside
    // at 300, which shows that the radius decides and not the grid text.
    const geo_address london_small = geo_address_from_grid("IO91", 300);
    EXPECT_FALSE(geo_address_matches_station(&london_small, paris));
    EXPECT_FALSE(geo_address_matches_station(&london_grid, nowhere));
    EXPECT_EQ("Station has no grid square, cannot match grid address", test_log_take(LOG_DEBUG));

    // A callsign address compares names and a broadcast accepts anyone, so neither needs a
    // position: both match the station that the two place-based addresses refused.
    const geo_address call = geo_address_from_callsign("VK2XYZ"), b = geo_address_broadcast();
    EXPECT_TRUE(geo_address_matches_station(&call, nowhere));
    EXPECT_FALSE(geo_address_matches_station(&call, paris));
    EXPECT_TRUE(geo_address_matches_station(&b, nowhere));

    // A copy of a good callsign address with only its type changed: an unknown type has to be
    // refused with a warning, not treated as one of the known kinds.
    geo_address odd = call;
    odd.type = 7;
    EXPECT_FALSE(geo_address_matches_station(&odd, paris));
    EXPECT_EQ("Unknown address type: 7", test_log_take(LOG_WARN));
    station_manager_destroy(sm);
}

}  // namespace

TEST_F(StationsTest, FirstAndSecondHearing) {
    const station_record *r = station_manager_update(sm, "W1AW", nullptr, 0.0f, false);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->callsign, "W1AW");
    // The hearing that creates the row is not counted, only repeats are: 0 here and 1 after the
    // second update. Battery and signal bars read 255 until telemetry supplies a value.
    EXPECT_EQ(r->frames_heard, 0);
    EXPECT_EQ(r->batt_pct, 255);
    EXPECT_EQ(r->signal_bars, 255);
    EXPECT_FALSE(r->has_snr_last);
    EXPECT_FALSE(r->has_snr_est);
    EXPECT_FALSE(r->pos.pos_valid);
    EXPECT_TRUE(r->heard_here);
    // A fresh manager starts in group 1, and a new row gets the current group as its previous one
    // too, so there is no earlier group to link to yet.
    EXPECT_EQ(r->heard_group, 1u);
    EXPECT_EQ(r->heard_group_prev, 1u);
    // The values must be NULL and not 0, since 0 dB is a real measurement. The 0.0f passed above
    // comes with its flag false and so must not be stored.
    EXPECT_EQ(
        raw->scalar("SELECT snr_last IS NULL AND snr_min IS NULL AND snr_max IS NULL AND snr_est IS NULL "
                    "AND profile IS NULL AND dial_hz IS NULL FROM stations;"),
        1);
    EXPECT_GE(r->first_heard, now_s() - 2);
    r = station_manager_update(sm, "W1AW", nullptr, 0.0f, false);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->frames_heard, 1);
    EXPECT_TRUE(history_has("New station: W1AW @ unknown, SNR=0.0 dB"));
    EXPECT_TRUE(history_has("Updated station: W1AW"));
    // Without a callsign there is no key to store under, so empty and null are both refused with a
    // null record.
    EXPECT_EQ(station_manager_update(sm, "", nullptr, 0.0f, false), nullptr);
    EXPECT_EQ(station_manager_update(sm, nullptr, nullptr, 0.0f, false), nullptr);
}

TEST_F(StationsTest, SnrEstimateMinMax) {
    station_manager_update(sm, "K1ABC", nullptr, -10.0f, true);
    const station_record *r = station_manager_update(sm, "K1ABC", nullptr, -4.0f, true);
    ASSERT_NE(r, nullptr);
    // The first sample becomes the estimate itself; each later one is mixed in with weight 0.4
    // against 0.6 for the old estimate. Here -10 * 0.6 = -6 and -4 * 0.4 = -1.6, giving -7.6.
    EXPECT_FLOAT_EQ(r->snr_est, 0.6f * -10.0f + 0.4f * -4.0f);
    EXPECT_NEAR(r->snr_est, -7.6f, 1e-5);
    EXPECT_FLOAT_EQ(r->snr_min, -10.0f);
    EXPECT_FLOAT_EQ(r->snr_max, -4.0f);
    EXPECT_FLOAT_EQ(r->snr_last, -4.0f);
    // A hearing without SNR leaves every SNR column alone.
    r = station_manager_update(sm, "K1ABC", nullptr, 99.0f, false);
    EXPECT_NEAR(r->snr_est, -7.6f, 1e-5);
    EXPECT_FLOAT_EQ(r->snr_last, -4.0f);
    // NaN arrives with the flag true but has to count as no measurement. Once mixed into the
    // weighted estimate it would make every later estimate NaN as well.
    r = station_manager_update(sm, "K1ABC", nullptr, NAN, true);
    EXPECT_NEAR(r->snr_est, -7.6f, 1e-5);
    EXPECT_FLOAT_EQ(r->snr_min, -10.0f);
    EXPECT_FALSE(station_manager_snr_note(sm, "K1ABC", NAN, 1800000000000LL));
    float v = 0;
    // The link SNR is the smoothed estimate, -7.6, and not the last sample, -4.
    EXPECT_TRUE(station_link_snr_db(r, &v));
    EXPECT_NEAR(v, -7.6f, 1e-5);
}

TEST_F(StationsTest, GridPlacesOnlyWhenNothingBetterDid) {
    const station_record *r = station_manager_update(sm, "G1", "JJ00", 1.0f, true);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->pos.pos_valid);
    EXPECT_EQ(r->pos.pos_source, POS_SOURCE_GRID);
    // A grid stands for the centre of its square: JJ00 covers latitude 0 to 1 and longitude 0 to
    // 2, so the centre is 0.5, 1.0.
    EXPECT_DOUBLE_EQ(r->pos.lat, 0.5);
    EXPECT_DOUBLE_EQ(r->pos.lon, 1.0);
    EXPECT_TRUE(history_has("(grid pos)"));

    // Same grid again: position and its time stay.
    ASSERT_TRUE(raw->exec("UPDATE stations SET pos_ts=5 WHERE callsign='G1';"));
    r = station_manager_update(sm, "G1", "JJ00", 1.0f, true);
    EXPECT_EQ(r->pos.pos_ts, 5);
    // Another valid grid moves it.
    r = station_manager_update(sm, "G1", "FN31pr", 1.0f, true);
    EXPECT_GT(r->pos.pos_ts, 5);
    EXPECT_STREQ(r->grid, "FN31pr");
    // Six characters narrow the square: 41 degrees from the first four, 17/24 of a degree for r,
    // and half a subsquare (1/48) to reach the centre, which makes 41.7292.
    EXPECT_NEAR(r->pos.lat, 41.7292, 1e-3);

    // A GPS position is never replaced by a grid; the grid text still changes.
    station_position gps{51.5, -0.12, 30, 90, 10, 100, 1, true};
    ASSERT_TRUE(station_manager_update_position(sm, "G1", &gps));
    r = station_manager_update(sm, "G1", "JO62", 1.0f, true);
    EXPECT_STREQ(r->grid, "JO62");
    EXPECT_DOUBLE_EQ(r->pos.lat, 51.5);
    EXPECT_EQ(r->pos.pos_source, 1);
    // Four updates with a grid and one position report have reached this row, yet the track count
    // is 1: positions worked out from a grid are not track points.
    EXPECT_EQ(r->track_count, 1);

    // An invalid grid is kept as text without a position; an 8-character grid survives whole.
    r = station_manager_update(sm, "G2", "ZZ99", 0.0f, false);
    EXPECT_STREQ(r->grid, "ZZ99");
    EXPECT_FALSE(r->pos.pos_valid);
    r = station_manager_update(sm, "G3", "FN31pr45", 0.0f, false);
    EXPECT_STREQ(r->grid, "FN31pr45");
    EXPECT_TRUE(r->pos.pos_valid);
    // An empty grid keeps the stored one.
    r = station_manager_update(sm, "G3", "", 0.0f, false);
    EXPECT_STREQ(r->grid, "FN31pr45");
}

TEST_F(StationsTest, LinkContextIsStamped) {
    // The context is held by the manager and written into a station's row at each later hearing,
    // so it has to be set before the update it describes.
    station_manager_set_link_context(sm, "FZEVRA", 145500000);
    station_manager_update(sm, "L1", nullptr, 0.0f, false);
    // In SQL, joining with || gives NULL if either side is NULL, so this one comparison proves
    // that both columns were filled.
    EXPECT_EQ(raw->text("SELECT profile || ',' || dial_hz FROM stations WHERE callsign='L1';"),
              "FZEVRA,145500000");
    station_manager_set_link_context(sm, "", 0);
    const station_record *r = station_manager_update(sm, "L1", nullptr, 0.0f, false);
    EXPECT_STREQ(r->profile, "FZEVRA");  // no context: the stored values stay
    EXPECT_EQ(r->dial_hz, 145500000);
    station_manager_set_link_context(sm, "FDM", 7074000);
    r = station_manager_update(sm, "L1", nullptr, 0.0f, false);
    EXPECT_STREQ(r->profile, "FDM");
    EXPECT_EQ(r->dial_hz, 7074000);
}

// The count asked every second answers from memory until it can have changed: a write by any
// connection, a change of what counts as heard here, the oldest hearing leaving the window, or
// the clock set back.
TEST_F(StationsTest, TheEverySecondCountAsksAgainOnlyWhenItCanHaveChanged) {
    const int64_t now = now_s();
    station_manager_update(sm, "A", nullptr, 0.0f, false);
    station_manager_update(sm, "B", nullptr, 0.0f, false);
    EXPECT_EQ(station_manager_heard_here_count_every(sm, now, 1800), 2);
    // Written through raw and not through the manager, right after a count was given: the
    // remembered answer of 2 may not be reused blindly.
    ASSERT_TRUE(raw->exec(
        ("UPDATE stations SET last_heard=" + std::to_string(now - 1000) + " WHERE callsign='B';").c_str()));
    // The clock value handed in and the count expected. With a window of 1800, at now + 800 the
    // cut-off is now - 1000, exactly B's time, so B still counts; one second later only A is left.
    // The last step goes back to now, where an answer remembered from a later time would be wrong.
    struct step {
        int64_t at;
        int count;
    };
    // B, heard at now - 1000, counts up to now + 800 inclusive; the clock set back counts it again.
    for (const step &c : {step{now + 800, 2}, step{now + 801, 1}, step{now + 900, 1}, step{now, 2}})
        EXPECT_EQ(station_manager_heard_here_count_every(sm, c.at, 1800), c.count) << c.at - now;
    // The window length is part of the question: 600 puts the cut-off at now - 600, after B's
    // hearing, so the answer kept for 1800 does not apply.
    EXPECT_EQ(station_manager_heard_here_count_every(sm, now, 600), 1);
    // A held and lifted inhibit opens a new group: the earlier hearings no longer count.
    station_manager_heard_hold(sm, 1, nullptr, nullptr);
    station_manager_heard_hold(sm, 0, nullptr, nullptr);
    EXPECT_EQ(station_manager_heard_here_count_every(sm, now, 1800), 0);
    station_manager_update(sm, "C", nullptr, 0.0f, false);
    // C is heard in the new group and counts at once, while A and B, though still inside the
    // window, remain out.
    EXPECT_EQ(station_manager_heard_here_count_every(sm, now, 1800), 1);
    EXPECT_EQ(station_manager_heard_here_count_every(nullptr, now, 1800), 0);
}

TEST_F(StationsTest, HeardGroupsAndRestoring) {
    // Each of these calls moves on to the next group number, whether it sets the hold or lifts it.
    // The manager begins in group 1, so this one opens group 2.
    station_manager_heard_hold(sm, 0, nullptr, nullptr);  // group 2
    const station_record *r = station_manager_update(sm, "X", nullptr, 0.0f, false);
    EXPECT_EQ(r->heard_group, 2u);
    EXPECT_EQ(r->heard_group_prev, 2u);
    station_manager_update(sm, "Z", nullptr, 0.0f, false);
    station_manager_heard_hold(sm, 1, nullptr, nullptr);  // group 3
    station_manager_heard_hold(sm, 0, nullptr, nullptr);  // group 4
    // X and Z were heard moments ago, so time cannot exclude them in the checks below; only the
    // change from group 2 to group 4 does.
    int64_t since = now_s() - 60;
    EXPECT_EQ(station_manager_heard_here(sm, "X", since), 0);
    EXPECT_EQ(station_manager_heard_here(sm, "Z", since), 0);
    EXPECT_EQ(station_manager_heard_here_count(sm, since, nullptr), 0);
    heard_filter any{};
    // With any_group set the group test is dropped and time alone decides, so both stations are
    // back in the count.
    any.any_group = true;
    EXPECT_EQ(station_manager_heard_here_count(sm, since, &any), 2);

    // Hearing X in group 4 after group 2 ties the two groups together: if X is heard again,
    // reception is taken to be as it was in group 2. That brings back Z as well, although Z has
    // not been heard since.
    r = station_manager_update(sm, "X", nullptr, 0.0f, false);
    EXPECT_EQ(r->heard_group, 4u);
    EXPECT_EQ(r->heard_group_prev, 2u);
    EXPECT_TRUE(history_has("heard_group_restored cs=X group=2 groups=1"));
    // Z was heard in group 2, which now hears like group 4.
    EXPECT_GT(station_manager_heard_here(sm, "Z", since), 0);
    EXPECT_EQ(station_manager_heard_here_count(sm, since, nullptr), 2);
    // A further hearing in the current group must leave the previous group alone. Were it
    // overwritten with 4, the row would no longer tell that X had been heard in group 2.
    r = station_manager_update(sm, "X", nullptr, 0.0f, false);
    EXPECT_EQ(r->heard_group_prev, 2u);  // same group: the previous one stays
}

TEST_F(StationsTest, DialHintCountsStationsOfEarlierRuns) {
    // The rows below are inserted with group 0, so they cannot count through the current group.
    // Instead their dial frequency is compared with the one given here: ONA's 7074000 agrees and
    // ONB's 14074000 does not.
    station_manager_heard_dial(sm, 7074000, 0, nullptr, nullptr);
    int64_t t = now_s();
    std::string sql = "INSERT INTO stations(callsign,last_heard,dial_hz,heard_group) VALUES('ONA'," +
                      std::to_string(t) + ",7074000,0),('ONB'," + std::to_string(t) + ",14074000,0);";
    ASSERT_TRUE(raw->exec(sql.c_str()));
    EXPECT_GT(station_manager_heard_here(sm, "ONA", t - 10), 0);
    EXPECT_EQ(station_manager_heard_here(sm, "ONB", t - 10), 0);
    EXPECT_EQ(station_manager_heard_here(sm, "ONA", t + 10), 0);  // since is after the hearing
    const station_record *r = station_manager_get(sm, "ONB");
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->heard_here);
}

TEST_F(StationsTest, HeardHereFiltersAndOrder) {
    int64_t t = now_s();
    // callsign, last_heard, snr_est, snr_last, caps_inet, caps_inet_ts, fm_caps
    std::string sql =
        "INSERT INTO "
        "stations(callsign,last_heard,snr_est,snr_last,caps_inet,caps_inet_ts,fm_caps,heard_group) VALUES"
        "('A'," +
        std::to_string(t - 50) +
        ",-5,-5,1,10,1,1),"
        "('B'," +
        std::to_string(t - 10) +
        ",NULL,-2,0,0,3,1),"
        "('C'," +
        std::to_string(t - 10) +
        ",NULL,NULL,1,20,0,1),"
        "('D'," +
        std::to_string(t - 30) +
        ",-15,-1,0,0,2,1),"
        "('OLD'," +
        std::to_string(t - 5000) +
        ",10,10,1,0,0,1),"
        "('ZERO',0,10,10,1,0,0,1);";
    ASSERT_TRUE(raw->exec(sql.c_str()));
    // The cut-off leaves four candidates: OLD is 5000 s back and ZERO has last_heard 0. Both carry
    // the best SNR in the table and the gateway flag, so a filter that lost the time test would
    // put them in the lists below.
    int64_t since = t - 100;
    // Joins the callsigns found into one string, so that a single comparison checks both which
    // stations are returned and in what order.
    auto list = [&](const heard_filter *f) {
        station_record out[8];
        int n = station_manager_heard_here_list(sm, since, f, out, 8);
        std::string s;
        for (int i = 0; i < n; ++i) s += out[i].callsign;
        return s;
    };
    // The SNR values compared are B -2 (no estimate, so its last), A -5, D -15 (its estimate,
    // although its last was -1), and C none.
    EXPECT_EQ(list(nullptr), "BADC");  // best SNR first (estimate, else last); none last
    heard_filter f{};
    f.order = 1;
    EXPECT_EQ(list(&f), "CBDA");  // most recent; newer gateway statement breaks the tie
    heard_filter snr{};
    snr.min_snr_on = true;
    // B at -2 and A at -5 reach the limit of -6. D is judged by its estimate of -15 and fails, and
    // C has nothing to judge, so a station without SNR does not pass a minimum.
    snr.min_snr_db = -6;
    EXPECT_EQ(list(&snr), "BA");
    heard_filter gw{};
    gw.gateway_only = true;
    EXPECT_EQ(list(&gw), "AC");
    heard_filter caps{};
    // fm_caps is tested as bits: B has 3 and D has 2, so both contain bit 2, while A has 1 and C
    // has 0.
    caps.fm_caps_required = 2;
    EXPECT_EQ(list(&caps), "BD");
    // The required bit stays in force beside the excluded one: B's 3 contains bit 1 and is
    // dropped, leaving D.
    caps.fm_caps_excluded = 1;
    EXPECT_EQ(list(&caps), "D");
    heard_filter ex{};
    ex.exclude_cs = "B";
    EXPECT_EQ(list(&ex), "ADC");
    // With no room for records the call returns how many stations match, which lets a caller ask
    // for the size first. Given room for two, as further down, it returns the number it wrote and
    // not the total.
    EXPECT_EQ(station_manager_heard_here_list(sm, since, nullptr, nullptr, 0), 4);
    EXPECT_EQ(station_manager_heard_here_count(sm, since, &gw), 2);
    // The bounded count stops at its limit and keeps the filter.
    for (int limit : {0, 1, 3, 4, 9})
        EXPECT_EQ(station_manager_heard_here_count_upto(sm, since, nullptr, limit), limit < 4 ? limit : 4) << limit;
    EXPECT_EQ(station_manager_heard_here_count_upto(sm, since, &gw, 9), 2);
    station_record two[2];
    EXPECT_EQ(station_manager_heard_here_list(sm, since, nullptr, two, 2), 2);

    char best[16] = "junk";
    f.order = 1;
    ASSERT_TRUE(station_manager_heard_here_best(sm, since, &f, best, sizeof best));
    EXPECT_STREQ(best, "C");
    ASSERT_TRUE(station_manager_heard_here_best(sm, since, nullptr, best, sizeof best));
    EXPECT_STREQ(best, "B");
    // The cut-off lies in the future, so nothing matches. The buffer still holds B from the call
    // before and has to be emptied, or a caller that overlooked the false result would go on with
    // an old callsign.
    EXPECT_FALSE(station_manager_heard_here_best(sm, t + 100, nullptr, best, sizeof best));
    EXPECT_STREQ(best, "");
}

TEST_F(StationsTest, SnrSamplesAreSpacedAndPruned) {
    // A fixed time in milliseconds: the spacing of samples goes by the time passed in, so the test
    // has no need to wait.
    const int64_t t0 = 1800000000000LL;
    EXPECT_TRUE(station_manager_snr_note(sm, "S", -3.0f, t0));
    // Ten seconds after the stored sample is too soon, while twenty seconds after it is accepted.
    // The refused sample does not restart the interval.
    EXPECT_FALSE(station_manager_snr_note(sm, "S", -3.0f, t0 + 10000));
    EXPECT_TRUE(station_manager_snr_note(sm, "S", -3.0f, t0 + 20000));
    EXPECT_TRUE(station_manager_snr_note(sm, "T", -3.0f, t0 + 10000));  // per station
    EXPECT_FALSE(station_manager_snr_note(sm, "", -3.0f, t0));
    // Old samples go once every 512 stored samples.
    std::string old = "INSERT INTO snr_history(callsign,ts_ms,snr) VALUES('OLD'," +
                      std::to_string(t0 - 8LL * 86400000) + ",1);";
    // The row is eight days older than t0 and goes in through raw, so it does not count as one of
    // the samples stored by the manager.
    ASSERT_TRUE(raw->exec(old.c_str()));
    // Three samples are stored already, two for S and one for T. The loop adds 508, for i from 3
    // to 510, which makes 511, one short of the clean-up. Steps of 20 s keep each from being
    // refused as too close.
    for (int i = 3; i < 511; ++i) ASSERT_TRUE(station_manager_snr_note(sm, "S", 0.0f, t0 + 20000LL * i));
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM snr_history WHERE callsign='OLD';"), 1);  // 511 stored so far
    ASSERT_TRUE(station_manager_snr_note(sm, "S", 0.0f, t0 + 20000LL * 511));
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM snr_history WHERE callsign='OLD';"), 0);
    // What remains is exactly the 512 samples stored through the manager: the clean-up took the
    // old row and none of the others.
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM snr_history;"), 512);
}

TEST_F(StationsTest, SnrSeriesBucketsOrRawSamples) {
    // 5000 samples 200 ms apart, from 1000000 to 1999800, with values running from -5 to 4: far
    // more than one reply may hold, so they have to be gathered into buckets.
    ASSERT_TRUE(raw->exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<4999) "
        "INSERT INTO snr_history(callsign,ts_ms,snr) SELECT 'B', 1000000 + i*200, (i % 10) - 5 FROM n;"));
    // 300 samples 3000 ms apart, each with its own index as value: few enough to be returned one
    // by one.
    ASSERT_TRUE(
        raw->exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<299) "
                  "INSERT INTO snr_history(callsign,ts_ms,snr) SELECT 'R', 1000000 + i*3000, i FROM n;"));
    std::vector<snr_point> pts(2000);
    int total = -1;
    int64_t bucket = -1;
    int n = station_manager_snr_series(sm, "B", 1000000, 2000000, pts.data(), 2000, &total, &bucket);
    EXPECT_EQ(total, 5000);
    // Both ends belong to the range, so it spans 1000001 ms. The series is limited to 1000 points
    // although the caller has room for 2000, and 1000001 / 1000 rounded up gives 1001; rounding
    // down would need one bucket too many.
    EXPECT_EQ(bucket, 1001);
    EXPECT_LE(n, 1000);
    EXPECT_GT(n, 900);
    int sum = 0;
    for (int i = 0; i < n; ++i) {
        // Each point carries the number of samples behind it. The sum must come to 5000, so no
        // sample is lost at a bucket edge or counted in two buckets.
        sum += pts[i].count;
        EXPECT_LE(pts[i].min, pts[i].avg);
        EXPECT_GE(pts[i].max, pts[i].avg);
        if (i) {
            EXPECT_GT(pts[i].ts_ms, pts[i - 1].ts_ms);
        }
    }
    EXPECT_EQ(sum, 5000);
    // The 300 samples fit within the limit, so each becomes a point of its own, with count 1 and
    // its own time and value; a bucket width of 0 tells the caller that the points are raw.
    n = station_manager_snr_series(sm, "R", 1000000, 2000000, pts.data(), 2000, &total, &bucket);
    EXPECT_EQ(n, 300);
    EXPECT_EQ(total, 300);
    EXPECT_EQ(bucket, 0);
    EXPECT_EQ(pts[299].ts_ms, 1000000 + 299 * 3000);
    EXPECT_FLOAT_EQ(pts[299].avg, 299.0f);
    EXPECT_EQ(pts[299].count, 1);
    // A range whose end lies before its start is empty, not an error, and total is set to 0
    // instead of keeping the 300 from the call before.
    EXPECT_EQ(station_manager_snr_series(sm, "R", 2000000, 1000000, pts.data(), 10, &total, &bucket), 0);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(station_manager_snr_series(sm, "R", 1000000, 2000000, pts.data(), 0, &total, &bucket), 0);

    // The widest ranges a client can ask for: no overflow, every sample counted once. A negative
    // start counts from 0 (sample times are wall-clock times).
    struct {
        // The range and room asked for, then the bucket width and number of points expected. For
        // an end of 2000000 and two points, counting from 0 gives 2000001 ms, and half of that
        // rounded up is 1000001. The first sample, at 1000000, is then alone in the first bucket
        // and the others share the second.
        int64_t from, to;
        int points;
        int64_t bucket;
        int n;
    } const wide[] = {
        {INT64_MIN, INT64_MAX, 1, INT64_MAX, 1},
        {-1, INT64_MAX, 10, INT64_MAX / 10 + 1, 1},
        {INT64_MIN, 2000000, 2, 1000001, 2},
        {0, INT64_MAX, 1000, 0, 300},  // fewer samples than points: raw
    };
    for (const auto &w : wide) {
        SCOPED_TRACE(w.points);
        n = station_manager_snr_series(sm, "R", w.from, w.to, pts.data(), w.points, &total, &bucket);
        EXPECT_EQ(total, 300);
        EXPECT_EQ(bucket, w.bucket);
        // Stops here on a wrong n, because the loop below uses it to index pts.
        ASSERT_EQ(n, w.n);
        int counted = 0;
        for (int i = 0; i < n; ++i) counted += pts[i].count;
        EXPECT_EQ(counted, 300);
    }
    // The start is raised to 0, which is already past the end of -1, so the range is empty.
    EXPECT_EQ(station_manager_snr_series(sm, "R", INT64_MIN, -1, pts.data(), 10, &total, &bucket), 0);
    EXPECT_EQ(total, 0);
}

TEST_F(StationsTest, OwnRowAndSingleFieldUpdates) {
    ASSERT_TRUE(station_manager_ensure_own(sm, "ME", "FN31"));
    const station_record *r = station_manager_get(sm, "ME");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->grid, "FN31");
    // A row made by ensure_own has never been heard: last_heard 0 keeps it out of the heard-here
    // answers.
    EXPECT_EQ(r->last_heard, 0);
    EXPECT_EQ(r->pos.pos_source, POS_SOURCE_GRID);
    ASSERT_TRUE(station_manager_ensure_own(sm, "ME", nullptr));
    EXPECT_STREQ(station_manager_get(sm, "ME")->grid, "FN31");
    // No own callsign is set in this test, so ME can be recorded as heard. The next ensure_own has
    // to undo that, returning last_heard and frames_heard to 0, besides storing the new grid.
    station_manager_update(sm, "ME", nullptr, 0.0f, false);
    ASSERT_TRUE(station_manager_ensure_own(sm, "ME", "JO62"));
    r = station_manager_get(sm, "ME");
    EXPECT_EQ(r->last_heard, 0);
    EXPECT_EQ(r->frames_heard, 0);
    EXPECT_STREQ(r->grid, "JO62");

    station_telemetry tel{15, -3, 4, true, 1234, true};
    EXPECT_TRUE(station_manager_update_telemetry(sm, "ME", &tel));
    EXPECT_TRUE(history_has("Low battery: ME (15%)"));
    r = station_manager_get(sm, "ME");
    EXPECT_EQ(r->batt_pct, 15);
    EXPECT_EQ(r->temp_c, -3);
    EXPECT_TRUE(r->low_battery);
    EXPECT_TRUE(station_manager_update_status(sm, "ME", "QRV on 40 m"));
    EXPECT_STREQ(station_manager_get(sm, "ME")->status, "QRV on 40 m");
    EXPECT_TRUE(station_manager_set_caps_inet(sm, "ME", true, 777));
    EXPECT_TRUE(station_manager_is_caps_inet(sm, "ME"));
    // Taking the gateway flag away does not touch its time: caps_inet_ts stays at 777, the last
    // time the station was marked as one, and 999 is not stored.
    EXPECT_TRUE(station_manager_set_caps_inet(sm, "ME", false, 999));
    r = station_manager_get(sm, "ME");
    EXPECT_FALSE(r->caps_inet);
    EXPECT_EQ(r->caps_inet_ts, 777);
    EXPECT_TRUE(station_manager_set_fm_caps(sm, "ME", 0xA5));
    // 0xA5 sets both the highest and the lowest bit of a byte, so a value cut short or read back
    // as negative would show.
    EXPECT_EQ(station_manager_get(sm, "ME")->fm_caps, 0xA5);
    EXPECT_TRUE(station_manager_set_emergency(sm, "ME", true));
    EXPECT_TRUE(history_has("EMERGENCY: ME marked as emergency"));
    EXPECT_TRUE(station_manager_set_poi(sm, "ME", true, "Shelter"));
    // A null label means no change, so Shelter stays; the marking can be repeated without knowing
    // the label.
    EXPECT_TRUE(station_manager_set_poi(sm, "ME", true, nullptr));
    EXPECT_STREQ(station_manager_get(sm, "ME")->poi_label, "Shelter");

    // Unknown stations are warned about and change nothing.
    station_position p{1, 2, 3, 4, 5, 6, 7, true};
    EXPECT_FALSE(station_manager_update_position(sm, "NOBODY", &p));
    EXPECT_TRUE(history_has("Position update for unknown station: NOBODY"));
    EXPECT_FALSE(station_manager_update_status(sm, "NOBODY", "x"));
    EXPECT_TRUE(history_has("Status update for unknown station: NOBODY"));
    EXPECT_FALSE(station_manager_set_fm_caps(sm, "NOBODY", 1));
    EXPECT_TRUE(history_has("fm_caps update for unknown station: NOBODY"));
    EXPECT_FALSE(station_manager_set_caps_inet(sm, "NOBODY", true, 1));
    EXPECT_TRUE(history_has("caps_inet update for unknown station: NOBODY"));
    EXPECT_FALSE(station_manager_update_telemetry(sm, "NOBODY", &tel));
    EXPECT_TRUE(history_has("Telemetry update for unknown station: NOBODY"));
    // The battery warning does not depend on the row: it is logged for an unknown station too,
    // next to the message that the update was refused.
    EXPECT_TRUE(history_has("Low battery: NOBODY (15%)"));
    EXPECT_FALSE(station_manager_set_poi(sm, "NOBODY", true, "x"));
    EXPECT_FALSE(station_manager_is_caps_inet(sm, "NOBODY"));
    EXPECT_FALSE(station_manager_is_caps_inet(sm, ""));
}

TEST_F(StationsTest, ListsAndCounts) {
    for (const char *cs : {"A1", "B2", "C3", "D4"}) station_manager_update(sm, cs, nullptr, 1.0f, true);
    station_manager_set_emergency(sm, "C3", true);
    station_manager_set_poi(sm, "B2", true, "Water");
    station_manager_set_poi(sm, "D4", true, "Camp");
    // Puts D4 outside the 500 s window but inside the 2000 s one used below, and makes it the
    // older of the two points of interest.
    ASSERT_TRUE(raw->exec("UPDATE stations SET last_heard=last_heard-1000 WHERE callsign='D4';"));
    station_record out[8];
    EXPECT_EQ(station_manager_count(sm), 4);
    EXPECT_EQ(station_manager_get_all(sm, out, 8), 4);
    EXPECT_EQ(station_manager_get_all(sm, out, 2), 2);
    // Here no room simply means no rows; unlike station_manager_heard_here_list, this call does
    // not answer with the number of matches.
    EXPECT_EQ(station_manager_get_all(sm, out, 0), 0);
    ASSERT_EQ(station_manager_get_emergency(sm, out, 8), 1);
    EXPECT_STREQ(out[0].callsign, "C3");
    EXPECT_EQ(station_manager_get_recent(sm, 500, out, 8), 3);
    EXPECT_EQ(station_manager_get_recent(sm, INT64_MAX, out, 8), 4);  // any time at all
    // The present time minus INT64_MIN does not fit in an int64_t. If it wrapped round, the
    // cut-off would become hugely negative and all four rows would be returned.
    EXPECT_EQ(station_manager_get_recent(sm, INT64_MIN, out, 8), 0);  // a window in the future
    EXPECT_EQ(station_manager_get_since(sm, now_s() - 2000, out, 8), 4);
    ASSERT_EQ(station_manager_get_pois(sm, out, 8), 2);
    EXPECT_STREQ(out[0].callsign, "B2");  // latest first
    EXPECT_STREQ(out[1].poi_label, "Camp");
    char cs[8][16];
    ASSERT_EQ(station_manager_get_callsigns(sm, cs, 8), 4);
    EXPECT_STREQ(cs[0], "A1");
}

TEST_F(StationsTest, CallsignsAreDataNotSql) {
    // Pasted into a statement, this text would close the string and the value list and then drop
    // the table. Bound as a value it is just an odd callsign, stored and found again like any
    // other.
    const char *evil = "X'); DROP TABLE stations;--";
    ASSERT_NE(station_manager_update(sm, evil, "FN31", 1.0f, true), nullptr);
    EXPECT_EQ(station_manager_count(sm), 1);
    EXPECT_GT(station_manager_heard_here(sm, evil, 0), 0);
    EXPECT_TRUE(station_manager_update_status(sm, evil, "it's \"quoted\""));
    EXPECT_EQ(raw->text("SELECT status FROM stations;"), "it's \"quoted\"");
}

TEST_F(StationsTest, PerThreadRecords) {
    station_manager_update(sm, "MAIN", nullptr, 0.0f, false);
    station_manager_update(sm, "OTHER", nullptr, 0.0f, false);
    // The returned pointer must survive lookups made by other threads, here fifty for a different
    // station. This says nothing of a second lookup on the same thread, which may reuse the
    // record.
    const station_record *mine = station_manager_get(sm, "MAIN");
    std::thread t([this] {
        for (int i = 0; i < 50; ++i) station_manager_get(sm, "OTHER");
    });
    t.join();
    EXPECT_STREQ(mine->callsign, "MAIN");
    EXPECT_EQ(station_manager_get(sm, "NOBODY"), nullptr);
}

TEST(StationHelpers, PoiNames) {
    EXPECT_EQ(poi_type_from_string("custom"), 255);
    EXPECT_EQ(poi_type_from_string("hazard_water"), 12);
    EXPECT_EQ(poi_type_from_string("Waypoint"), 1);
    EXPECT_EQ(poi_type_from_string("rally_point"), 2);
    // Names are compared with case: rally_point is 2, but in capitals it is not recognised and
    // falls back to 1, as null does.
    EXPECT_EQ(poi_type_from_string("RALLY_POINT"), 1);
    EXPECT_EQ(poi_type_from_string(nullptr), 1);
    EXPECT_STREQ(poi_type_to_string(5), "unknown");
    EXPECT_STREQ(poi_type_to_string(43), "found_person");
    for (int t = 0; t < 256; ++t) {
        const char *name = poi_type_to_string(t);
        // The name unknown is shared by many codes and cannot lead back to one of them, so it is
        // skipped. Every other name must return the code it came from, which also rules out two
        // codes with the same name.
        if (std::strcmp(name, "unknown") != 0) {
            EXPECT_EQ(poi_type_from_string(name), t);
        }
    }
}

TEST(StationHelpers, Positions) {
    station_position zero{0, 0, 0, 0, 0, 0, 0, true};
    station_position a{41.7, -72.7, 100, 270, 50, 0, 1, true};
    station_position b{51.5, -0.12, 0, 0, 0, 0, 1, true};
    // Latitude 0 with longitude 0 is taken as no position, even with the valid flag set.
    EXPECT_FALSE(position_is_valid(&zero));
    EXPECT_TRUE(position_is_valid(&a));
    // The distance goes by the valid flag and not by position_is_valid: the zero point still gives
    // 0.0, while a cleared flag gives -1, a value no real distance can have.
    EXPECT_DOUBLE_EQ(position_distance_km(&zero, &zero), 0.0);
    EXPECT_NEAR(position_distance_km(&a, &b), 5417.0, 5.0);  // Hartford to London
    station_position off = a;
    off.pos_valid = false;
    EXPECT_EQ(position_distance_km(&a, &off), -1.0);
    EXPECT_FALSE(position_is_valid(&off));
    station_position far = a;
    far.lat = 91;
    EXPECT_FALSE(position_is_valid(&far));
    char buf[80];
    int n = position_format(&a, buf, sizeof buf);
    EXPECT_STREQ(buf, "41.7000,-72.7000 alt=100m course=270 speed=50kph");
    EXPECT_EQ(n, (int)std::strlen(buf));
    EXPECT_EQ(position_format(&zero, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "invalid");
    char small[5];
    // Five bytes hold four characters and the terminator. The result is the length actually
    // stored, 4, and not the full length that snprintf would report, so it can be used as an
    // offset into the buffer.
    EXPECT_EQ(position_format(&a, small, sizeof small), 4);
    EXPECT_STREQ(small, "41.7");
}

TEST(StationHelpers, NullManager) {
    station_record out[2];
    EXPECT_EQ(station_manager_update(nullptr, "A", nullptr, 0, false), nullptr);
    EXPECT_FALSE(station_manager_snr_note(nullptr, "A", 0, 1));
    EXPECT_FALSE(station_manager_ensure_own(nullptr, "A", nullptr));
    EXPECT_EQ(station_manager_get(nullptr, "A"), nullptr);
    EXPECT_EQ(station_manager_get_all(nullptr, out, 2), 0);
    EXPECT_EQ(station_manager_count(nullptr), 0);
    EXPECT_EQ(station_manager_heard_here(nullptr, "A", 0), 0);
    EXPECT_EQ(station_manager_heard_here_count(nullptr, 0, nullptr), 0);
    EXPECT_EQ(station_manager_heard_here_list(nullptr, 0, nullptr, out, 2), 0);
    char buf[4] = "x";
    // The output is emptied even when there is no manager, so the x set above cannot be mistaken
    // for a callsign.
    EXPECT_FALSE(station_manager_heard_here_best(nullptr, 0, nullptr, buf, sizeof buf));
    EXPECT_STREQ(buf, "");
    EXPECT_FALSE(station_manager_set_emergency(nullptr, "A", true));
    EXPECT_FALSE(station_link_snr_db(nullptr, nullptr));
}

// Forged callsigns cannot grow the table without end: past its bound the station heard longest
// ago goes (first stored first among equals), the own row neither counted nor removed; and the
// station's own callsign is never recorded as heard from another.
TEST_F(StationsTest, BoundByCountAndNeverTheOwnCallsign) {
    // The setting tells the manager which callsign is its own, so it has to be in place before the
    // updates it should refuse.
    ASSERT_TRUE(station_manager_setting_set(sm, "callsign", "N0AAA"));
    ASSERT_TRUE(station_manager_ensure_own(sm, "N0AAA", "FN31"));
    // The lower-case form is refused as well, so a change of case does not get round the rule or
    // overwrite the own grid with JO62.
    EXPECT_EQ(station_manager_update(sm, "n0aaa", "JO62", 3.0f, true), nullptr);
    EXPECT_EQ(station_manager_update(sm, "N0AAA", nullptr, 0.0f, false), nullptr);
    EXPECT_TRUE(history_has("Not recorded as heard: N0AAA is this station's own callsign"));
    const station_record *own = station_manager_get(sm, "N0AAA");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->frames_heard, 0);
    EXPECT_EQ(own->last_heard, 0);
    EXPECT_STREQ(own->grid, "FN31");

    station_manager_set_max_stations(sm, 5);
    // K0AB to K4AB fill the five places; then K5AB, K6AB and K7AB push out K0AB, K1AB and K2AB in
    // turn, one row at each update. The hearings are practically simultaneous, so the order of
    // storing settles who goes.
    for (int i = 0; i < 8; i++) station_manager_update(sm, ("K" + std::to_string(i) + "AB").c_str(), nullptr, 0.0f, false);
    char calls[16][16];
    int n = station_manager_get_callsigns(sm, calls, 16);
    std::vector<std::string> kept(calls, calls + n);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"K3AB", "K4AB", "K5AB", "K6AB", "K7AB", "N0AAA"}));
    EXPECT_TRUE(
        history_has("Stations heard: 1 row removed to keep at most 5 (first those heard once with no "
                    "traffic, links or marks)"));
    // The one heard longest ago goes next, whenever it was first stored.
    ASSERT_TRUE(raw->exec("UPDATE stations SET last_heard = last_heard - 100 WHERE callsign = 'K6AB';"));
    station_manager_update(sm, "K8AB", nullptr, 0.0f, false);
    EXPECT_EQ(station_manager_get(sm, "K6AB"), nullptr);
    EXPECT_NE(station_manager_get(sm, "K3AB"), nullptr);
    EXPECT_NE(station_manager_get(sm, "N0AAA"), nullptr);
    // Five heard stations and the own row, which comes on top of the bound.
    EXPECT_EQ(station_manager_count(sm), 6);
}

// Ten thousand forged callsigns, each heard once, fill the table to its bound but push out no
// station worth keeping: one that answered us, one with traffic, one with the operator's note, a
// point of interest, and one heard more than once. Only the genuine station heard once with
// nothing else to keep it goes among the forged ones. (A bound of 200 keeps the test quick; the
// order does not depend on it.)
TEST_F(StationsTest, AFloodOfForgedCallsignsLeavesTheStationsWorthKeeping) {
    ASSERT_TRUE(station_manager_setting_set(sm, "callsign", "N0AAA"));
    ASSERT_TRUE(station_manager_ensure_own(sm, "N0AAA", "FN31"));
    station_manager_set_max_stations(sm, 200);
    // N1ANS has a link as well as repeated hearings. The next four stations each have just one
    // reason to be kept, so each reason is shown to be enough by itself.
    for (int i = 0; i < 3; i++) station_manager_update(sm, "N1ANS", "FN42", 4.0f, true);
    ASSERT_EQ(station_manager_record_link(sm, "N1ANS", "N0AAA", true, 5, 0, false, now_s(), nullptr), 0);
    station_manager_update(sm, "N2MSG", nullptr, 1.0f, true);
    {
        const std::string body = "see you on the net";
        received_message m{};
        // The message only points at the text, so body has to stay alive until
        // station_manager_record_message has returned; the block keeps the two together.
        m.body = reinterpret_cast<const uint8_t *>(body.data());
        m.length = int64_t(body.size());
        m.sender = "N2MSG";
        m.receiver = "N0AAA";
        m.kind = 1;
        m.complete = true;
        m.channel = -1;
        m.orig_crc16 = -1;
        ASSERT_GT(station_manager_record_message(sm, &m), 0);
    }
    station_manager_update(sm, "N3NOTE", nullptr, 0.0f, false);
    ASSERT_GT(station_manager_note_add(sm, NOTE_STATION, "N3NOTE", "net control on Sundays"), 0);
    station_manager_update(sm, "N4POI", nullptr, 0.0f, false);
    ASSERT_TRUE(station_manager_set_poi(sm, "N4POI", true, "repeater"));
    for (int i = 0; i < 2; i++) station_manager_update(sm, "N5TWICE", nullptr, 0.0f, false);
    station_manager_update(sm, "N6ONCE", nullptr, 0.0f, false);

    // Twenty batches of 500. The removal of rows has to work inside an open batch as well, and
    // each begin is matched by an end before the next.
    for (int i = 0; i < 10000; i += 500) {
        ASSERT_TRUE(station_manager_batch_begin(sm));
        for (int k = i; k < i + 500; k++)
            station_manager_update(sm, ("F" + std::to_string(k) + "X").c_str(), nullptr, 0.0f, false);
        station_manager_batch_end(sm);
    }
    // The bound of 200 plus the own row. Five of the 200 are the kept stations N1ANS to N5TWICE,
    // which leaves 195 places for forged callsigns.
    EXPECT_EQ(station_manager_count(sm), 200 + 1);
    for (const char *kept : {"N0AAA", "N1ANS", "N2MSG", "N3NOTE", "N4POI", "N5TWICE"})
        EXPECT_NE(station_manager_get(sm, kept), nullptr) << kept;
    EXPECT_EQ(station_manager_get(sm, "N6ONCE"), nullptr);
    // The forged ones replaced each other: the newest are there, the first are gone.
    EXPECT_NE(station_manager_get(sm, "F9999X"), nullptr);
    EXPECT_EQ(station_manager_get(sm, "F0X"), nullptr);
}

// When every other row is kept, a new station with nothing to keep it gives way itself; a new one
// that is kept too takes the place of the kept station heard longest ago, so the bound holds.
TEST_F(StationsTest, WhenEveryOtherRowIsKeptTheNewcomerGivesWay) {
    // Only the setting is made here and no own row is created, so the final count is the bound
    // itself, 2.
    ASSERT_TRUE(station_manager_setting_set(sm, "callsign", "N0AAA"));
    station_manager_set_max_stations(sm, 2);
    for (const char *cs : {"K1KEEP", "K2KEEP", "K3KEEP"})
        ASSERT_GT(station_manager_note_add(sm, NOTE_STATION, cs, "known"), 0);
    station_manager_update(sm, "K1KEEP", nullptr, 0.0f, false);
    station_manager_update(sm, "K2KEEP", nullptr, 0.0f, false);
    // The table holds its two allowed rows, both with notes, so the row just added is the only one
    // without a reason to stay and is removed in the same update.
    station_manager_update(sm, "W9NEW", nullptr, 0.0f, false);
    EXPECT_EQ(station_manager_get(sm, "W9NEW"), nullptr);
    EXPECT_NE(station_manager_get(sm, "K1KEEP"), nullptr);
    EXPECT_NE(station_manager_get(sm, "K2KEEP"), nullptr);
    // Makes K2KEEP the one heard longest ago; otherwise the order of storing could decide and
    // K1KEEP would go. The note for K3KEEP was added before its first hearing, so it arrives as a
    // kept station.
    ASSERT_TRUE(raw->exec("UPDATE stations SET last_heard = last_heard - 100 WHERE callsign = 'K2KEEP';"));
    station_manager_update(sm, "K3KEEP", nullptr, 0.0f, false);
    EXPECT_EQ(station_manager_get(sm, "K2KEEP"), nullptr);
    EXPECT_NE(station_manager_get(sm, "K1KEEP"), nullptr);
    EXPECT_NE(station_manager_get(sm, "K3KEEP"), nullptr);
    EXPECT_EQ(station_manager_count(sm), 2);
}

}  // namespace stations_test
