// The logbook's "When" is a date-time field: the real client on one real station (N0AAA) under an
// X server of the test's own, on the Stations window's Logbook tab. A new contact's time opens the
// calendar when clicked; "Today 00:00" there sets it, and the station keeps the contact at
// midnight UTC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/station_desk.h"

namespace logbook_when_road_test {

namespace {

using client_road::wait_for;
using station_desk::Desk;
using station_desk::Shared;

// The Stations window where a solo run opens it: the Logbook's New button, the editor's When
// field and the calendar's "Today 00:00" under it.
constexpr int kNewX = 120, kNewY = 157, kWhenX = 270, kWhenY = 313, kTodayX = 370, kTodayY = 566;

}  // namespace

TEST(LogbookWhenRoad, TheContactTimeIsPickedInACalendar) {
    Shared shared;
    ASSERT_TRUE(shared.start({"--callsign", "N0AAA", "--grid", "FN31pr", "--no-telemetry"}))
        << shared.daemon.output();
    Desk desk(&shared);
    ASSERT_TRUE(desk.start({"--solo", "--nav", "stations:qso"}));
    ASSERT_TRUE(wait_for([&] { return desk.has("0 QSOs logged") && desk.has_line("N0AAA"); }, 60000))
        << desk.text() << desk.errors();
    ASSERT_TRUE(desk.click(kNewX, kNewY));
    ASSERT_TRUE(wait_for([&] { return desk.has("1 QSO logged") && desk.has_line("When:"); }, 20000))
        << desk.text();
    ASSERT_TRUE(desk.click(kWhenX, kWhenY));
    ASSERT_TRUE(wait_for([&] { return desk.has_line("Today 00:00") && desk.has_line("Now"); }, 20000))
        << "no calendar under When: " << desk.text();
    ASSERT_TRUE(desk.click(kTodayX, kTodayY));
    // The contact reaches the station at midnight of today (UTC).
    int64_t qso_ms = -1;
    EXPECT_TRUE(wait_for(
        [&] {
            const std::string r = shared.op.cmd("\"command\":\"list_qsos\"");
            const size_t at = r.find("\"qso_ms\":");
            qso_ms = at == std::string::npos ? -1 : std::atoll(r.c_str() + at + 9);
            return qso_ms > 0 && qso_ms % 86400000 == 0;
        },
        30000))
        << "qso_ms " << qso_ms;
    EXPECT_EQ(desk.stop(), 0) << desk.errors();
}

}  // namespace logbook_when_road_test
