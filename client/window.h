// The client's window on SDL2 with OpenGL and its frame loop: input, the model step, pacing,
// drawing and the wait until input, a link wake-up or a timer needs the next frame. The desktop
// it draws comes with the toolkit; until then it is empty. UI thread only.
#pragma once

struct client_app;

// Opens the window, runs frames until the window is closed; the exit status (1 when no window
// could be opened).
int client_window_run(client_app *app);
