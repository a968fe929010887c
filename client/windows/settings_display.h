// The Display page's sections that act at once: the UI scale and the layout choice, text size, theme,
// depth, how long a pop-up stays and the waterfall's view and picture rate. Each follows the stored value the first time it is drawn (a value not in its list
// is replaced by the nearest row and saved). The time zone is an edit of the page (settings_pages).
// UI thread only.
#pragma once

#include "client/toolkit/vui_popup.h"

struct client_state;

// The sections' part of the Settings window's record: the drop-downs, the rate the rate's
// drop-down last followed and how many times the desktop was asked to save its layout.
struct settings_display_part {
    vui_dropdown_state scale{0, -1, 0, 0, 0}, popup{0, -1, 0, 0, 0}, rate{0, 1, 0, 0, 0};
    int rate_seen = -1;
    int layout_saves = 0;
};

// The UI-scale row for a scale: the last whose factor is at most the scale (plus 0.001), else
// "100%". Its factor and label.
int settings_display_scale_row(float scale);
float settings_display_scale_factor(int row);
const char *settings_display_scale_label(int row);
// The pop-up time row for stored seconds (the first row when none matches), and its seconds.
int settings_display_popup_row(int seconds);
int settings_display_popup_seconds(int row);

// What the first draw of each section does; tests call them too. The scale's follow returns true
// when it changed the scale (and asked the desktop to save its layout).
bool settings_display_size_follow(settings_display_part *dp);
void settings_display_popup_follow(settings_display_part *dp);
// The waterfall picture-rate row for a rate ("10 a second" when none matches); the follow picks
// the record's rate whenever it changed and stores the row's rate when they differ.
int settings_display_rate_row(int fps);
void settings_display_waterfall_follow(settings_display_part *dp);
// How many times the desktop was asked to save its layout.
int settings_display_layout_saves(const settings_display_part *dp);

// The sections' bodies at x, y in width; the height used.
float settings_display_size_body(settings_display_part *dp, client_state *cs, float x, float y, float width);
float settings_display_popup_body(settings_display_part *dp, client_state *cs, float x, float y, float width);
// Text size, theme and depth: a tab strip each, applied and saved at once when another is picked.
float settings_display_text_size_body(client_state *cs, float x, float y, float width);
float settings_display_theme_body(client_state *cs, float x, float y, float width);
// The depth's strip, then the window-picture cache box and, while the cache turned itself off, why.
float settings_display_depth_body(client_state *cs, float x, float y, float width);
// The waterfall's view strip and picture-rate drop-down, saved at once in waterfall.cfg.
float settings_display_waterfall_body(settings_display_part *dp, client_state *cs, float x, float y, float width);
