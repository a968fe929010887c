// The daemon's station clock part: at start it reads whether it may step the computer's clock
// (setting "os_clock_step" = "1"; off by default, the station's offset takes the difference),
// and it lends the clock to the control plane (set_station_time) and to the loop's clock
// judgement (independent confirmations). Made after the station database and the control plane,
// main thread; the set runs on the caller's.
#pragma once

struct zevrad_daemon;

// Row of the parts table: reads the setting and installs the clock's calls. Never fails.
bool zevrad_clock_create(zevrad_daemon *d);
