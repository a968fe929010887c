// The About this build window ("about"): what the station runs (version, revision, channel,
// platform, log file, the forms line), its update checks and an update to install, a failed
// installation, and what the station reports to the project (telemetry state, snapshots, audio,
// failed-frame recordings, installation id), all as the release model holds them; it checks for
// updates, installs one, switches failed-frame recording and deletes recordings through the
// station. UI thread only; its scroll, height and the delete question are the window's record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "client/rl/rl.h"

struct client_state;
struct cs_release;
struct vd_window;

void about_draw(vd_window *w, client_state *cs, Rectangle r);
void icon_about(Rectangle r);
// The window was drawn less than a second before now_ms (the release poll runs faster meanwhile);
// the release model keeps the time of its last draw.
bool release_about_recently_drawn(const client_state *cs, int64_t now_ms);
// The "Last check" row: "never checked", or the time, "ok" or "FAILED", the source and after a
// failure the error.
std::string about_last_check_text(const cs_release *r);
// The "State" row of telemetry.
const char *about_telemetry_state_text(const cs_release *r);
// "Delete kept recordings" in the window w: the first press asks (false), the second deletes
// (true), a third starts over. The question shown now.
bool about_delete_press(vd_window *w);
bool about_delete_asking(const vd_window *w);
// The download page: the one the station recorded, else the project's.
std::string about_download_page(const cs_release *r);
// The window's record, made as its window opens and freed as it closes (the kind's make and free).
void *about_window_make(client_state *cs);
void about_window_free(void *record);
