// The emergency commands' shared parts: the log line of every admission decision of the
// emergency command table, used by the emergency commands and the transmit-inhibit command.
// Control server thread.
#pragma once

#include "daemon/emergency/emr_table.h"

struct zevrad_daemon;

// Logs "emergency_decision" (row, command, outcome, reason, facts); a decision no row matched is
// also counted as a missing row of the "emr" table.
void cmd_emergency_decision_log(zevrad_daemon *d, const emr_facts *facts, uint8_t row, const char *command);
