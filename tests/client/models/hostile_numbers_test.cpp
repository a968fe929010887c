// A hostile station's extreme numbers (far beyond any type, infinities, 1.8e19, times near
// +-2^63) reach the models through their answers and events: each value stops at the end of its
// range instead of wrapping, and the clock's sums stay sane. Under the sanitizer build these
// same cases show any conversion out of range.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <string>

#include "client/models/emergency_incidents.h"
#include "client/models/emergency_model.h"
#include "client/models/logbook_model.h"
#include "client/models/mail_model.h"
#include "client/models/map_objects_model.h"
#include "client/models/model_answers.h"
#include "client/models/rig_model.h"
#include "client/models/station_clock.h"
#include "client/models/stations_model.h"
#include "common/json.h"
#include "tests/client/models/model_fixture.h"

namespace hostile_numbers_test {

class HostileNumbers : public ModelTest {};

TEST(HostileNumbersRead, AValueStopsAtTheEndsOfItsRange) {
    struct Case {
        const char *json;  // {"v":...}
        int64_t def, lo, hi, want;
    };
    const Case cases[] = {
        {R"({"v":42})", 0, INT64_MIN, INT64_MAX, 42},
        {R"({"v":-42.9})", 0, INT64_MIN, INT64_MAX, -42},
        {R"({"v":"17"})", 0, INT64_MIN, INT64_MAX, 17},
        {R"({"v":9007199254740993})", 0, INT64_MIN, INT64_MAX, 9007199254740993},  // exact past 2^53
        {R"({"v":1e308})", 0, INT64_MIN, INT64_MAX, INT64_MAX},
        {R"({"v":-1e308})", 0, INT64_MIN, INT64_MAX, INT64_MIN},
        {R"({"v":1e999})", 0, INT64_MIN, INT64_MAX, INT64_MAX},  // +inf
        {R"({"v":-1e999})", 0, INT64_MIN, INT64_MAX, INT64_MIN},  // -inf
        {R"({"v":1.8e19})", 0, INT64_MIN, INT64_MAX, INT64_MAX},
        {R"({"v":18446744073709551615})", 0, INT64_MIN, INT64_MAX, INT64_MAX},
        {R"({"v":9223372036854775807})", 0, INT64_MIN, INT64_MAX, INT64_MAX},
        {R"({"v":-9223372036854775808})", 0, INT64_MIN, INT64_MAX, INT64_MIN},
        {R"({"v":4294967296})", 5, INT32_MIN, INT32_MAX, INT32_MAX},
        {R"({"v":-1e12})", 5, INT32_MIN, INT32_MAX, INT32_MIN},
        {R"({"v":true})", 5, INT32_MIN, INT32_MAX, 5},
        {R"({"w":1})", 5, INT32_MIN, INT32_MAX, 5},
    };
    for (const Case &c : cases)
        EXPECT_EQ(model_value_in(json_member(c.json, "v"), c.def, c.lo, c.hi), c.want) << c.json;
    EXPECT_EQ(model_double_in(__builtin_nan(""), 7, INT64_MIN, INT64_MAX), 7);
    EXPECT_EQ(model_double_float(1e308, 0), FLT_MAX);
    EXPECT_EQ(model_double_float(-__builtin_inf(), 0), -FLT_MAX);
    EXPECT_EQ(model_double_float(__builtin_nan(""), 3), 3.0f);
}

TEST_F(HostileNumbers, TheRigsCountersAndFrequenciesStopAtTheirEnds) {
    rig_model_apply(cs, R"({"freq_hz":1e308,"dial_hz":-1e308,"rig_cat_exchanges":1.8e19,"rig_poll_ms":-1e999,)"
                        R"("cat_baud":1e999,"swr_ratio":1e308,"tx_power_w":-1e300})");
    const cs_rig &r = *cs->rig;
    EXPECT_EQ(r.freq_hz, INT64_MAX);
    EXPECT_EQ(r.dial_hz, INT64_MIN);
    EXPECT_EQ(r.cat_exchanges, INT64_MAX);
    EXPECT_EQ(r.poll_ms, INT64_MIN);
    EXPECT_EQ(r.cat_baud, INT64_MAX);
    EXPECT_EQ(r.swr_ratio, FLT_MAX);
    EXPECT_EQ(r.tx_power_w, -FLT_MAX);
}

TEST_F(HostileNumbers, StationsAndLinksKeepTheirTimesInRange) {
    answer("cs_stations_on_resp",
           R"({"stations":[{"callsign":"N0BBB","snr":1e308,"last_heard":1e308,"dial_hz":-1e999},)"
           R"({"callsign":"N0CCC","snr":-1e999,"last_heard":-1.8e19,"dial_hz":1.8e19}]})");
    ASSERT_EQ(cs->stations->count, 2);
    for (int i = 0; i < 2; i++) {
        const cs_station_row &r = cs->stations->rows[i];
        const bool b = std::string(r.callsign) == "N0BBB";
        EXPECT_EQ(r.last_heard_ms, b ? INT64_MAX : INT64_MIN) << r.callsign;
        EXPECT_EQ(r.dial_hz, b ? INT64_MIN : INT64_MAX) << r.callsign;
        EXPECT_EQ(r.snr, b ? FLT_MAX : -FLT_MAX) << r.callsign;
    }
    const std::string link = R"({"reporter":"N0BBB","subject":"N0CCC","snr_db":1e308,"subject_age_s":1e308,)"
                             R"("reported_at":-1e999})";
    stations_model_apply_link(cs, link.c_str(), link.c_str() + link.size());
    ASSERT_EQ(cs->stations->link_count, 1);
    EXPECT_EQ(cs->stations->links[0].snr_db, 0);
    EXPECT_EQ(cs->stations->links[0].subject_age_s, INT64_MAX);
    EXPECT_EQ(cs->stations->links[0].reported_at, INT64_MIN);
}

// Only a place on the globe is a position: numbers beyond it (and NaN's neighbours, the
// infinities) leave a station or a distress call without one, never with a place nobody can reach.
TEST_F(HostileNumbers, PositionsBeyondTheGlobeAreNone) {
    answer("cs_stations_on_resp",
           R"({"stations":[{"callsign":"N0BBB","lat":1e308,"lon":10},{"callsign":"N0CCC","lat":-1e999,"lon":1e999},)"
           R"({"callsign":"N0DDD","lat":45.5,"lon":-181},{"callsign":"N0EEE","lat":-90,"lon":180}]})");
    ASSERT_EQ(cs->stations->count, 4);
    for (int i = 0; i < 4; i++) {
        const cs_station_row &r = cs->stations->rows[i];
        EXPECT_EQ(r.has_position, std::string(r.callsign) == "N0EEE") << r.callsign;
    }
    const std::string far = R"({"is_emergency":true,"emerg_seq":7,"crc16":4660,"emerg_call_kind":"drill",)"
                            R"("emerg_lat":1e308,"emerg_lon":-1e999})";
    ASSERT_TRUE(emergency_incidents_from_message(cs, far.c_str(), far.size()));
    const std::string near = R"({"is_emergency":true,"emerg_seq":8,"crc16":4661,"emerg_call_kind":"drill",)"
                             R"("emerg_lat":39.5,"emerg_lon":-105.25})";
    ASSERT_TRUE(emergency_incidents_from_message(cs, near.c_str(), near.size()));
    ASSERT_EQ(cs->emergency->incident_count, 2);
    for (int i = 0; i < 2; i++) {
        const cs_emergency_incident &e = cs->emergency->incidents[i];
        EXPECT_EQ(e.has_position, e.seq == 8) << e.seq;
        if (e.seq == 7) {
            EXPECT_EQ(e.lat, 0.0);
        }
    }
}

// Ids the client keeps on the station (saved map objects, logbook contacts) count on from the
// largest read, but never past 2^62: a station's id at the end of the type gives no negative id.
TEST_F(HostileNumbers, TheNextIdOfKeptTablesStaysInRange) {
    answer("cs_map_objects_apply",
           R"({"next_id":9223372036854775807,"objects":[{"id":9223372036854775807,"lat":1,"lon":2}]})");
    ASSERT_EQ(cs->map_objects->count, 1);
    const int at = map_objects_add(cs->map_objects, "N0AAA", 1, 2, "new");
    ASSERT_GE(at, 0);
    EXPECT_EQ(cs->map_objects->objects[at].id, MODEL_ID_MAX);
    logbook_model_apply(cs->logbook, R"({"next_id":-5,"qsos":[{"id":9223372036854775807,"callsign":"N0BBB"}]})", true);
    const int q = logbook_add(cs->logbook, "N0CCC");
    ASSERT_GE(q, 0);
    EXPECT_EQ(cs->logbook->qsos[size_t(q)].id, MODEL_ID_MAX);
    EXPECT_NE(logbook_serialize(cs->logbook).find("\"next_id\":4611686018427387904,"), std::string::npos)
        << logbook_serialize(cs->logbook);
    // An ordinary table counts on from its largest id (the contact made above was saved).
    cs->logbook->unsaved = false;
    logbook_model_apply(cs->logbook, R"({"next_id":3,"qsos":[{"id":41,"callsign":"N0BBB"}]})", true);
    EXPECT_EQ(cs->logbook->qsos[size_t(logbook_add(cs->logbook, "N0CCC"))].id, 42);
}

TEST_F(HostileNumbers, MailRowsKeepTheirIdsAndSizesInRange) {
    answer("cs_mail_on_list_resp",
           R"({"rows":[{"id":1.8e19,"received_ms":-1e308,"written_ms":1e999,"body_len":1e12,)"
           R"("attachment_count":-1e12,"crc16":4294967296,"from":"N0BBB"}]})");
    ASSERT_EQ(cs->mail->list_count, 1);
    const cs_mail_row &r = cs->mail->list[0];
    EXPECT_EQ(r.id, INT64_MAX);
    EXPECT_EQ(r.received_ms, INT64_MIN);
    EXPECT_EQ(r.written_ms, INT64_MAX);
    EXPECT_EQ(r.body_len, INT32_MAX);
    EXPECT_EQ(r.attachment_count, INT32_MIN);
    EXPECT_EQ(r.crc16, INT32_MAX);
    answer("cs_mail_on_get_resp", R"({"id":-1e999,"dial_hz":1e308,"body_len":-4294967296,"from":"N0BBB"})");
    EXPECT_EQ(cs->mail->open.id, INT64_MIN);
    EXPECT_EQ(cs->mail->open.dial_hz, INT64_MAX);
    EXPECT_EQ(cs->mail->open.body_len, INT32_MIN);
}

TEST_F(HostileNumbers, TheStationClockKeepsItsSumsWithinTheYear9999) {
    const int64_t year_9999_end = 253402300799999;
    for (const char *status : {R"({"station_time_ms":9223372036854775807,"time_offset_ms":-9223372036854775808})",
                               R"({"station_time_ms":1e308,"time_offset_ms":1e999})"}) {
        station_time_on_status(cs, status);
        ASSERT_TRUE(cs->clock->known) << status;
        EXPECT_EQ(cs->clock->station_ms, year_9999_end) << status;
        EXPECT_GE(cs->clock->offset_ms, -year_9999_end) << status;
        EXPECT_LE(cs->clock->offset_ms, year_9999_end) << status;
        // The station's time now: its report plus the time since, which must not wrap.
        const int64_t now = station_time_station_now(cs);
        EXPECT_GE(now, year_9999_end) << status;
        EXPECT_LT(now, year_9999_end + 86400000) << status;
    }
    // Below zero is no time at all.
    station_time_on_status(cs, R"({"station_time_ms":-1e999})");
    EXPECT_EQ(cs->clock->station_ms, year_9999_end);
}

}  // namespace hostile_numbers_test
