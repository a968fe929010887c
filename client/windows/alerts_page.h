// The Alerts page of Settings: the speaker choice, the volumes and the test buttons, drawn over
// the running alert sound (client/models/alerts_run.h). UI thread only.
#pragma once

struct client_state;

// Draws the Alerts page into the rect; the height used.
int alert_settings_body(client_state *cs, int x, int y, int width);
// Its speaker part (the outputs, "Use this speaker", "No speaker", "Refresh list").
int alert_speaker_step(client_state *cs, int x, int y, int width);
