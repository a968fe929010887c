// Dragging a program out of the start menu onto the desktop, where it becomes an icon.
#pragma once

struct vdesktop;

// Starts dragging the window kind id out as a desktop icon; false when nothing is dragged. The
// desktop shows no icons yet, so today nothing is dragged.
bool vdi_start_shell_drag(vdesktop *d, const char *id);
