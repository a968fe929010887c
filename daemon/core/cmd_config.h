// The configuration commands: the callsign and grid, the relay policy, the transmit inhibit, the
// FM channel-access (FZevra) and keying (VOX) settings, the precision of the grid in presence
// frames, operator presence, and the station's own position, status and telemetry. Every client
// shows the configuration roll-up: get_config answers it and every change publishes it on the
// "config" stream. Handlers run on the control server thread; cmd_config_grid_from_gps on the
// GPS thread; cmd_config_publish_rollup on any thread.
#pragma once

#include <string>

struct command_registry;
struct zevrad_daemon;

// Returns the result of its last command_registry_add.
int cmd_config_register(command_registry *r);
// Publishes the roll-up on "config" (nothing without a control server).
void cmd_config_publish_rollup(zevrad_daemon *d);
// The GPS thread's grid follow: a locator computed from fixes becomes the running grid (its first
// 6 characters), unless the grid was given on the command line or the text is not a locator.
void cmd_config_grid_from_gps(zevrad_daemon *d, const char *locator);
// The station's own emergency transmission going out: "sos" while its distress call is armed,
// else empty.
std::string cmd_config_own_emergency_on_air(zevrad_daemon *d);
