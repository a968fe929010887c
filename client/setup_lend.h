// The station requests the set-up windows make (the first-run window, the MeshCore page, the alert
// hooks' transmit device lookup), lent to them once at start.
#pragma once

void client_setup_windows_lend();
