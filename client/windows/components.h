// The catalogue of the client's built-in window kinds: 26 constant records registered with the
// desktop once at start, in a fixed order (the applet windows follow them). Kinds whose window is
// not built yet keep their place with an empty draw. UI thread only; the records are constants.
#pragma once

struct vdesktop;

enum { COMPONENTS_BUILT_IN = 26 };

// Registers the 26 built-in kinds in catalogue order; the number the desktop took.
int components_register_all(vdesktop *d);
// Closes the open window of that kind on the desktop the kinds were registered with (a window
// closing itself).
void components_close(const char *id);
// The record of the open window of that kind on the desktop the kinds were registered with (null
// when none is open): what a window's functions called from elsewhere work on.
void *components_record(const char *id);
// Asks the desktop the kinds were registered with to save its layout (a change it cannot see,
// such as the UI scale).
void components_layout_changed();
// The id of the built-in kind at place i (0..25), null past the end.
const char *components_id_at(int i);
