// The control wire format moved to common/control_datagram.h; this header forwards to it
// until the last includes are updated.
#pragma once

#include "common/control_datagram.h"

constexpr size_t CTRL_LOGICAL_CAP = UDP_MAX_LOGICAL;
