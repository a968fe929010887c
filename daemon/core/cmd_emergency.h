// The emergency commands: arming the station's own distress call (send_emergency, listed by the
// radio command file), stopping it, announcing its all clear, acknowledging another station's
// call, switching the automatic emergency relay and listing the alert code tables. The three
// that transmit ask the emergency command table first, and every admission decision (also the
// transmit-inhibit command's) is logged here. The distress state lives in the event loop; what
// the handlers read of it comes from the records the loop keeps in the settings ("emerg_beacon",
// "emerg_last_incident"). Control server thread.
#pragma once

#include "daemon/emergency/emr_table.h"

struct arena;
struct command_param;
struct command_registry;
struct command_request;
struct zevrad_daemon;

// Returns the result of its last command_registry_add.
int cmd_emergency_register(command_registry *r);

// Logs "emergency_decision" (row, command, outcome, reason, facts); a decision no row matched is
// also counted as a missing row of the "emr" table.
void cmd_emergency_decision_log(zevrad_daemon *d, const emr_facts *facts, uint8_t row, const char *command);

// send_emergency, a row of the radio command file.
constexpr int CMD_SEND_EMERGENCY_PARAM_COUNT = 13;
extern const command_param CMD_SEND_EMERGENCY_PARAMS[CMD_SEND_EMERGENCY_PARAM_COUNT];
void cmd_send_emergency(zevrad_daemon *d, const command_request *req, arena *a);
