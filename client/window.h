// The client's window, opened through the drawing layer, and its frame loop: input, the model
// step, pacing, drawing and the wait until input, a link wake-up or a timer needs the next frame.
// Start-up applies the saved display settings (text size, shading, theme) and loads the fonts;
// each frame draws the desktop (its background, windows, taskbar or phone layout) in toolkit
// units under a camera zoomed to the effective scale. UI thread only.
#pragma once

struct client_app;

// Opens the window, runs frames until the window is closed; the exit status (1 when no window
// could be opened, 2 when the --text-log file cannot be opened).
int client_window_run(client_app *app);
