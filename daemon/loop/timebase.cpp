#include "daemon/loop/timebase.h"

#include "daemon/loop/station_clock.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/loop/event_loop.h"
#include "daemon/stationdb/station_settings.h"

namespace {

// The mail server answered lately: its answers carry its time, an independent source.
bool mailserver_online(event_loop *loop) { return mailgw_online(event_loop_get_mail(loop)); }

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
