// Dragging a program out of the start menu: no desktop icons yet, so nothing to drag.
#include "client/desktop/vdi_drag.h"

bool vdi_start_shell_drag(vdesktop *, const char *) { return false; }
