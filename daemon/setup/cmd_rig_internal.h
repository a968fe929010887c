// What the two rig command files share: the handlers of the state, write, control and test
// commands (cmd_rig_state.cpp) for the one registration table (cmd_rig.cpp), and small helpers.
// Control server thread.
#pragma once

#include <cstddef>
#include <string>

struct arena;
struct command_request;
struct zevrad_daemon;

inline constexpr char RIG_NOT_AVAILABLE[] = "Rig control is not available on this station.";
inline constexpr char RIG_NO_CONTROL[] =
    "There is no radio control: choose the radio in Settings > Radio > Rig control.";
inline constexpr char RIG_BUSY[] = "The radio control is busy; try again in a moment.";
inline constexpr char STATION_NOT_READY[] = "The station is not ready yet. Try again in a moment.";
inline constexpr char STATION_NO_MEMORY[] = "The station ran out of memory.";
inline constexpr char STATION_NOT_QUEUED[] = "The station could not queue that. Try again.";

// A stored setting ("" when absent or without a database).
std::string rig_stored_setting(zevrad_daemon *d, const char *key);
// Publishes the rig state on the "rig" stream when the control server exists.
void rig_state_publish(zevrad_daemon *d);

void handle_get_rig(zevrad_daemon *d, const command_request *req, arena *a);
void handle_rig_status(zevrad_daemon *d, const command_request *req, arena *a);
void handle_set_rig_freq(zevrad_daemon *d, const command_request *req, arena *a);
void handle_set_rig_mode(zevrad_daemon *d, const command_request *req, arena *a);
void handle_set_rig_power(zevrad_daemon *d, const command_request *req, arena *a);
void handle_get_rig_controls(zevrad_daemon *d, const command_request *req, arena *a);
void handle_set_rig_control(zevrad_daemon *d, const command_request *req, arena *a);
void handle_press_rig_control(zevrad_daemon *d, const command_request *req, arena *a);
void handle_stop_rig_control(zevrad_daemon *d, const command_request *req, arena *a);
void handle_radio_self_test(zevrad_daemon *d, const command_request *req, arena *a);
void handle_radio_self_test_cancel(zevrad_daemon *d, const command_request *req, arena *a);
void handle_key_test(zevrad_daemon *d, const command_request *req, arena *a);
void handle_radio_self_test_readings(zevrad_daemon *d, const command_request *req, arena *a);
void handle_get_radio_self_test(zevrad_daemon *d, const command_request *req, arena *a);
