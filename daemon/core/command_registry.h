// The command table of this build: every command file's descriptors registered in their fixed
// order. The registry, the dispatcher and the reply helpers are daemon/control/command_dispatch.h.
#pragma once

#include "daemon/control/command_dispatch.h"

// Registry with every command of this build, or null when one registration failed.
command_registry *command_registry_create(zevrad_daemon *d);
