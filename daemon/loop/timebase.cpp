#include "daemon/loop/timebase.h"

#include "daemon/calibration/station_clock.h"
#include "daemon/loop/event_loop.h"
#include "daemon/stationdb/station_settings.h"

namespace {

// Whether the mail server answers: the station has no mail gateway yet, so it never does.
bool mailserver_online(event_loop *) { return false; }

// The station setting "time_source_claimed" begins with 1: the operator says the computer keeps
// good time by itself.
bool time_source_claimed(event_loop *loop) {
    char v[8] = "";
    station_manager *sm = event_loop_get_station_manager(loop);
    return sm && station_manager_setting_get(sm, "time_source_claimed", v, sizeof v) && v[0] == '1';
}

}  // namespace

int el_timebase_independent_quality(event_loop *loop) {
    return mailserver_online(loop) || time_source_claimed(loop) ? 1 : 0;
}

int el_timebase_own_quality(event_loop *loop) {
    if (station_clock_wwv_fresh()) return 2;
    if (mailserver_online(loop) || time_source_claimed(loop)) return 1;
    return station_clock_internet_fresh() ? 1 : 0;
}
