// Dragging a program out of the start menu onto the desktop, where it becomes an icon.
#pragma once

struct vdesktop;

// Starts carrying the window kind id onto the desktop as a launcher icon (placed where the button
// is released over the bare desktop); false when nothing is carried (no id).
bool vdi_start_shell_drag(vdesktop *d, const char *id);
