// The WWV check's commands: wwv_check starts, cancels and steers a check, keeps the operator's two
// WWV settings and takes the frequency correction off; get_wwv_check answers the station's WWV
// state and the check's status. Handlers run on the control server thread.
#pragma once

struct command_registry;

// Adds wwv_check, then get_wwv_check; returns the result of the second add.
int cmd_wwv_register(command_registry *r);
