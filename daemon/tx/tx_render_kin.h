// The kin renderers of this build as one tx_render_kin table: shaping, the bulk encoder, the FZevra
// renderers and the tune. Transmit rendering starts with it (and goes back to it on
// tx_render_set_kin(null)); FZevra bursts are placed on the active plan's carriage slot. Any
// thread; the table is plain data.
#pragma once

#include "daemon/tx/tx_render.h"

// Fills every slot of out and returns it.
tx_render_kin *tx_render_kin_fill(tx_render_kin *out);
