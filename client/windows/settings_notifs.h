// The "What notifies you" section of the Settings window: every notification kind in one table,
// grouped, with a box per channel, the tone and how long the pop-up stays. It edits the record in
// force, so a change acts at once, and saves notifications.cfg in the same frame. Narrow windows
// and touch screens get one block per kind instead. UI thread only.
#pragma once

#include <cstddef>

#include "client/models/notify.h"
#include "client/toolkit/vui_popup.h"

struct client_state;
struct notif_prefs;

// The section's part of the Settings window's record: each kind's tone and pop-up drop-downs.
struct settings_notifs_part {
    vui_dropdown_state tone[NP_KINDS] = {}, stay[NP_KINDS] = {};
};

// The section drawn at x, y in width; the height used.
float settings_notifs_body(settings_notifs_part *np, client_state *cs, float x, float y, float width);
// Whether the section is stacked: a touch preset or a width below 830.
bool settings_notifs_stacked(float width, bool finger);
// The tooltip of a kind's locked channel: its why-locked text, else "Always on".
const char *settings_notifs_lock_tip(int kind);

// What the controls do, each followed by clamping and saving the file.
void settings_notifs_set(notif_prefs *p, int kind, int bit, bool on);
// Tone choice 0..4 of the drop-down ("Emergency alarm" .. "Station error").
void settings_notifs_pick_tone(notif_prefs *p, int kind, int choice);
void settings_notifs_pick_stay(notif_prefs *p, int kind, int stay);
void settings_notifs_restore(notif_prefs *p);
