// Dragging a program out of the start menu: the icons carry it as a new launcher.
#include "client/desktop/vdi_drag.h"

#include "client/desktop/vdicons.h"

bool vdi_start_shell_drag(vdesktop *d, const char *id) {
    if (!id || !id[0]) return false;
    vdi_carry_begin(d, VDI_LAUNCHER, id, "");
    return vdi_carrying();
}
