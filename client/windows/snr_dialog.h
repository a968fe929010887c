// The "Signal over time" dialog: how well one station was heard over the last 24 hours or 7 days,
// drawn from the plot record (client/models/snr_plot_model.h) in a modal dialog with a tab for
// the span, the value and time grids, the readings as dots joined by a line, and a summary or the
// hovered reading under it, asked for through act_get_snr_history. The Stations window opens it and
// calls snr_dialog every frame.
// UI thread only; the dialog's open flag and span are the plot model's (cs_snr_dialog).
#pragma once

#include <cstdint>

struct client_state;

// Opens the dialog for a station and asks for its history over the current span.
void snr_dialog_open(client_state *cs, const char *callsign);
bool snr_dialog_is_open(const client_state *cs);
// The span asked for, 86400 or 604800 seconds (kept while the program runs).
int32_t snr_dialog_range(const client_state *cs);
// Draws the dialog while it is open.
void snr_dialog(client_state *cs);
