// The position beacon and GPS source commands of the radio command file: set_aprs_beacon turns
// the periodic position beacon on or off and sets its interval, set_gps starts or stops the GPS
// thread that reads the station's position from gpsd. Both keep their choice in a setting and
// republish the configuration roll-up. Control server thread; the radio file's table lists them.
#pragma once

struct arena;
struct command_param;
struct command_request;
struct zevrad_daemon;

constexpr int CMD_APRS_BEACON_PARAM_COUNT = 1;
constexpr int CMD_GPS_PARAM_COUNT = 3;
extern const command_param CMD_APRS_BEACON_PARAMS[CMD_APRS_BEACON_PARAM_COUNT];
extern const command_param CMD_GPS_PARAMS[CMD_GPS_PARAM_COUNT];

void cmd_set_aprs_beacon(zevrad_daemon *d, const command_request *req, arena *a);
void cmd_set_gps(zevrad_daemon *d, const command_request *req, arena *a);
