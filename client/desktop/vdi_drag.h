// Items carried onto the desktop to become icons: a program dragged out of the start menu (a
// launcher), and an item a window offers while the pointer is pressed on it (the Mail window's
// row, a mail shortcut), which becomes carried once the pointer moves away with the button held.
// UI thread only.
#pragma once

struct vdesktop;

// Starts carrying the window kind id onto the desktop as a launcher icon (placed where the button
// is released over the bare desktop) and drops any pending offer; false when nothing is carried
// (no id).
bool vdi_start_shell_drag(vdesktop *d, const char *id);
// A window offers an item (VDI_LAUNCHER or VDI_MAIL, its ref and label) while the pointer is
// pressed on it; the offer is kept with the pointer's place.
void vdi_offer(int kind, const char *ref, const char *label);
// With an offer pending, in the input pass: dropped once the primary button is up or the pointer
// is a finger; carried (true) once the pointer has moved 12 units or more from where it was
// offered. False while nothing became carried.
bool vdi_offer_poll(vdesktop *d);
