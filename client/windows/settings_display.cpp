/*
 * Draws the display pages of the settings: UI scale and layout, pop-up time, text size, theme,
 * depth and waterfall. Each body function draws from the given x and y and returns the height it
 * used, so a caller can stack them. The scale, pop-up time and picture rate have a drop-down whose
 * row is kept in settings_display_part; a follow function first brings row and setting together,
 * and an apply function then stores a row that differs. The other choices keep no row here: they
 * read the current value each frame and save on a pick.
 */
#include "client/windows/settings_display.h"

#include <cmath>
#include <cstdio>

#include "client/core/client_prefs.h"
#include "client/windows/components.h"
#include "client/windows/waterfall_cfg.h"
#include "client/toolkit/vcache.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_toast.h"
#include "client/toolkit/vui_widgets.h"

namespace {

// ID_SHELL has to stay last: the three layout buttons use ID_SHELL + 0 to + 2, and an id added
// after it would collide with them.
enum : vui_widget_id {
    ID_BASE = 0x53440000,
    ID_SCALE = ID_BASE + 1,
    ID_POPUP,
    ID_TEXT_SIZE,
    ID_THEME,
    ID_DEPTH,
    ID_WINDOW_CACHE,
    ID_WF_VIEW,
    ID_WF_RATE,
    ID_SHELL,  // + the layout
};

const char *const k_scale_labels[] = {"75%", "100%", "125%", "150%", "175%", "200%", "250%", "300%"};
// Runs parallel to the labels above and must stay in rising order, because
// settings_display_scale_row takes the last factor that fits.
const float k_scales[] = {0.75f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.5f, 3.0f};
constexpr int SCALES = 8;
const char *const k_popup_labels[] = {"As long as the text needs (3 to 8 s)", "5 seconds", "10 seconds", "20 seconds",
                                      "30 seconds", "60 seconds", "Until I acknowledge them"};
// Parallel to the labels above. Two values are not times: -1 lets the length of the text decide
// and 0 keeps the notification until it is acknowledged.
const int k_popup_s[] = {-1, 5, 10, 20, 30, 60, 0};
constexpr int POPUPS = 7;



Color col(uint32_t rgb) { return vs_rgb(rgb); }
const vs_theme *th() { return vs_theme_cur(); }
float ctl_h() { return float(vs_metrics()->control_h); }

// Returns the y for the next item, 4 pixels below however many lines the text wrapped to.
float note(const char *text, float x, float y, float w, uint32_t colour) {
    return y + float(vs_text_wrapped_r(text, int(x), int(y), int(w), VS_BODY, col(colour))) + 4;
}

// The scale follows the drop-down's row whenever they differ.
bool scale_apply(settings_display_part *dp) {
    // The row is used as an index without a check, so it must be 0 to 7.
    // settings_display_size_follow sees to that by replacing the negative start value before it
    // calls here.
    const float factor = k_scales[dp->scale.selected];
    // This runs every frame, so an unchanged scale must end here, without a save. The small
    // tolerance keeps float rounding from counting as a change.
    if (std::fabs(vs_ui_scale() - factor) < 0.0005f) return false;
    vs_ui_scale_set(factor);
    dp->layout_saves++;
    // The scale is saved with the window layout, so a new scale has to be reported as a layout
    // change to be kept.
    components_layout_changed();
    return true;
}

void popup_apply(settings_display_part *dp) {
    display_cfg *d = act_display_cfg();
    // As with the scale, the row must already be valid; settings_display_popup_follow fills it in
    // first.
    const int s = k_popup_s[dp->popup.selected];
    if (d->toast_seconds == s) return;
    d->toast_seconds = s;
    act_display_cfg_save();
    // The saved setting alone does not reach the toasts on screen logic, so the new time is also
    // handed to the toolkit.
    vui_toast_life_set(double(s));
}

// The waterfall's rate is stored whenever the drop-down's row differs from it.
void rate_apply(settings_display_part *dp) {
    wf_settings *w = wf_cfg();
    // A row outside the list falls back to row 1 instead of reading past the table.
    const int fps = wf_rate_values[dp->rate.selected >= 0 && dp->rate.selected < WF_RATES ? dp->rate.selected : 1];
    if (w->fps == fps) return;
    w->fps = fps;
    // Noted as seen, so that settings_display_waterfall_follow does not take this store for a
    // change made elsewhere and set the row again.
    dp->rate_seen = fps;
    wf_cfg_save();
}

// A labelled row of tabs at the page's field column: the tab picked this frame, or -1 when the
// choice stands.
int tab_row(vui_widget_id id, const char *label, const char *const *labels, int n, int now, float x, float y,
            float w) {
    vs_text_r(label, int(x), int(y + 4), VS_BODY, col(th()->text));
    const int picked = vui_tab_strip(id, Rectangle{x + 156, y, w, ctl_h()}, labels, n, now);
    // Pressing the tab already chosen gives -1 as well, so callers may save on any result of 0 or
    // more without writing the same value again.
    return picked != now && picked >= 0 && picked < n ? picked : -1;
}

}  // namespace

// Gives the largest step not above the scale, with a little slack for rounding: 1.6 gives row 3
// (150%), and 5.0 gives the last row. A scale below the smallest step gives row 1 (100%), not row
// 0, so 0.5 does not become 75%.
int settings_display_scale_row(float scale) {
    int row = 1;
    for (int i = 0; i < SCALES; i++)
        if (k_scales[i] <= scale + 0.001f) row = i;
    return scale + 0.001f < k_scales[0] ? 1 : row;
}
// An unknown row gives 1.0, in line with the 100% that settings_display_scale_row falls back to.
float settings_display_scale_factor(int row) { return row >= 0 && row < SCALES ? k_scales[row] : 1.0f; }
const char *settings_display_scale_label(int row) { return row >= 0 && row < SCALES ? k_scale_labels[row] : ""; }

// Only an exact match counts. A stored time that is not offered, such as 15, gives row 0, and
// popup_apply then replaces it with -1.
int settings_display_popup_row(int seconds) {
    for (int i = 0; i < POPUPS; i++)
        if (k_popup_s[i] == seconds) return i;
    return 0;
}
int settings_display_popup_seconds(int row) { return row >= 0 && row < POPUPS ? k_popup_s[row] : -1; }

bool settings_display_size_follow(settings_display_part *dp) {
    // A negative row means it has not been set yet and is taken from the scale in use. From then
    // on the row leads. A scale between two steps is moved to the lower one by the first call: 1.1
    // gives row 1, differs from 1.0 by more than the tolerance, and is set to 1.0. The result
    // tells whether the scale changed.
    if (dp->scale.selected < 0) dp->scale.selected = settings_display_scale_row(vs_ui_scale());
    return scale_apply(dp);
}

void settings_display_popup_follow(settings_display_part *dp) {
    if (dp->popup.selected < 0) dp->popup.selected = settings_display_popup_row(act_display_cfg()->toast_seconds);
    popup_apply(dp);
}

int settings_display_rate_row(int fps) { return wf_rate_row(fps); }

// Unlike the scale and the pop-up time, the rate is followed both ways. When the stored rate
// differs from rate_seen, something else changed it and the row is set from it; when it does not,
// a differing row is the operator's pick and is stored. Without rate_seen the two cases would look
// alike, and the row would undo the outside change.
void settings_display_waterfall_follow(settings_display_part *dp) {
    const int fps = wf_cfg()->fps;
    if (fps != dp->rate_seen) {
        dp->rate.selected = settings_display_rate_row(fps);
        dp->rate_seen = fps;
    }
    rate_apply(dp);
}

int settings_display_layout_saves(const settings_display_part *dp) { return dp->layout_saves; }

float settings_display_size_body(settings_display_part *dp, client_state *, float x, float y, float width) {
    const float top = y;
    // Has to come before the drop-down is drawn, which needs a valid row to show.
    settings_display_size_follow(dp);
    vs_text_r("UI scale", int(x), int(y + 4), VS_BODY, col(th()->text));
    vui_dropdown(ID_SCALE, Rectangle{x + 156, y, 120, ctl_h()}, &dp->scale, k_scale_labels, SCALES);
    // Applied a second time, so that a row changed by the drop-down takes effect before the
    // percentage beside it is written.
    scale_apply(dp);
    char now[32];
    // Rounded and not cut off, since a float factor times 100 can land just below the whole
    // number.
    std::snprintf(now, sizeof now, "now %d%%", int(std::lround(vs_ui_scale() * 100)));
    vs_text_r(now, int(x + 286), int(y + 4), VS_BODY, col(th()->text));
    y += ctl_h() + 4;
    y = note("Enlarges every window, control and label. Saved with your window layout.", x, y, width, th()->text_dim);
    const int shell = act_shell_in_use();
    vs_text_r("Layout", int(x), int(y), VS_BODY, col(th()->text));
    y = note(shell == 2   ? "phone: one applet per screen"
             : shell == 3 ? "tablet: windows and a taskbar, larger controls"
                          : "desktop: windows and a taskbar",
             x + 156, y, width - 156, th()->text);
    static const char *const k_shell_labels[] = {"Use desktop layout", "Use tablet layout", "Use phone layout"};
    // The layout's code for each button in the order of the labels: 1 is desktop, 3 tablet and 2
    // phone, so the button's position cannot serve as the code.
    static const int k_shell[] = {1, 3, 2};
    float bx = x;
    for (int i = 0; i < 3; i++) {
        const float w = float(vs_text_w_r(k_shell_labels[i], VS_BODY)) + 20;
        if (vui_button(ID_SHELL + vui_widget_id(i), Rectangle{bx, y, w, ctl_h()}, k_shell_labels[i]))
            act_save_shell_choice(k_shell[i]);
        bx += w + 6;
    }
    y += ctl_h() + 4;
    // Read after the buttons, so a choice made in this frame is already taken into account.
    const int chosen = act_load_shell_choice();
    // A stored 0 means no choice, and a running layout of 0 counts as desktop. So with desktop
    // running a stored 1 shows nothing, while a stored 3 says that the tablet layout comes with
    // the next start.
    if (chosen != 0 && chosen != (shell ? shell : 1))
        y = note(chosen == 2   ? "Phone layout chosen. It takes effect the next time the client starts."
                 : chosen == 3 ? "Tablet layout chosen. It takes effect the next time the client starts."
                               : "Desktop layout chosen. It takes effect the next time the client starts.",
                 x, y, width, th()->text);
    return y - top;
}

float settings_display_popup_body(settings_display_part *dp, client_state *, float x, float y, float width) {
    const float top = y;
    settings_display_popup_follow(dp);
    vs_text_r("On screen for", int(x), int(y + 4), VS_BODY, col(th()->text));
    vui_dropdown(ID_POPUP, Rectangle{x + 156, y, 280, ctl_h()}, &dp->popup, k_popup_labels, POPUPS);
    popup_apply(dp);
    y += ctl_h() + 4;
    y = note("This is the time for the notifications whose row in Settings > Notifications says Display setting. "
             "Every notification that keeps a list row is also kept behind the bell on the taskbar until you "
             "acknowledge it. Saved on this device.",
             x, y, width, th()->text_dim);
    return y - top;
}

float settings_display_text_size_body(client_state *, float x, float y, float width) {
    const float top = y;
    static const char *const k_sizes[] = {"Normal", "Large", "Larger"};
    const int picked = tab_row(ID_TEXT_SIZE, "Text size", k_sizes, 3, vs_text_size(), x, y, 300);
    if (picked >= 0) {
        // Applied first, so the heights and the note below already use the new size; the number
        // saved is the position of the tab.
        vs_text_size_apply(picked);
        act_save_text_size(picked);
    }
    y += ctl_h() + 4;
    y = note("Makes every piece of text larger (Large = 115 %, Larger = 130 %), and the rows and buttons with it; "
             "windows get room in proportion. Unlike UI scale it does not shrink the desktop. Saved on this device.",
             x, y, width, th()->text_dim);
    return y - top;
}

float settings_display_theme_body(client_state *, float x, float y, float width) {
    const float top = y;
    const char *labels[8];
    int n = vst_count();
    // The label array has 8 places, so further themes get no tab and the array is not overrun.
    if (n > 8) n = 8;
    for (int i = 0; i < n; i++) labels[i] = vst_at(i)->label;
    // Each theme gets 110 pixels, so the strip widens with their number: two themes take 220.
    const int picked = tab_row(ID_THEME, "Theme", labels, n, vs_theme_index(), x, y, float(110 * n));
    if (picked >= 0) {
        vs_theme_set(picked);
        act_save_theme(picked);
    }
    y += ctl_h() + 4;
    y = note("Classic is the gray Windows 95 look. Motif is a blue-gray 1990s X Window look with deeper bevels. "
             "Colors that carry a meaning (emergencies, the map, the waterfall) stay the same. Saved on this device.",
             x, y, width, th()->text_dim);
    return y - top;
}

float settings_display_depth_body(client_state *, float x, float y, float width) {
    const float top = y;
    const char *levels[4];
    for (int i = 0; i < 4; i++) levels[i] = vsh_level_name(i);
    const int picked = tab_row(ID_DEPTH, "Depth", levels, 4, vsh_level(), x, y, 360);
    // The value vsh_level_set returns is saved, not the tab picked, so the stored level is the one
    // the setter reports.
    if (picked >= 0) act_save_shading(vsh_level_set(picked));
    y += ctl_h() + 4;
    y = note("Depth works with any theme: soft shadows, a lit title bar and a lifted face on buttons. The window in "
             "front stands out and the others sit back. Medium is the starting choice and Flat is the plain look. "
             "Saved on this device.",
             x, y, width, th()->text_dim);
    vs_text_r("Drawing", int(x), int(y + 4), VS_BODY, col(th()->text));
    // The checkbox works on a copy; the setting is written only when it reports a change.
    bool cache = act_display_cfg()->window_cache;
    if (vui_checkbox(ID_WINDOW_CACHE, Rectangle{x + 156, y, width - 156, ctl_h()}, "Redraw only windows that changed",
                     &cache))
        act_save_window_cache(cache);
    y += ctl_h() + 4;
    const char *off = vcache_off_reason();
    // Shown only while the option is on and there is a reason to name. Because the copy is tested,
    // unticking the box removes the warning in the same frame.
    if (cache && off && off[0]) {
        char warn[300];
        std::snprintf(warn, sizeof warn,
                      "Turned itself off on this device: %s. It tries again the next time Zevra starts.", off);
        y = note(warn, x, y, width, th()->tone_warn);
    }
    y = note("A window that looks the same as in the last frame is copied instead of drawn again. It is on at the "
             "start: turn it off if a window ever shows a stale picture. Saved on this device.",
             x, y, width, th()->text_dim);
    return y - top;
}

float settings_display_waterfall_body(settings_display_part *dp, client_state *, float x, float y, float width) {
    const float top = y;
    wf_settings *w = wf_cfg();
    static const char *const k_views[] = {"Flat", "Isometric"};
    // Any stored view other than 1 is shown as Flat.
    const int picked = tab_row(ID_WF_VIEW, "View", k_views, 2, w->view == 1 ? 1 : 0, x, y, 220);
    if (picked >= 0) {
        w->view = picked;
        wf_cfg_save();
    }
    y += ctl_h() + 4;
    y = note("Flat: frequency across and the newest moment at the top. Isometric: the last six seconds as a "
             "landscape, strong signals standing up, with Zevra's channels marked under it. Saved on this device.",
             x, y, width, th()->text_dim);
    // Called before the drop-down is drawn, so a rate changed elsewhere is on display at once and
    // not overwritten by the old row.
    settings_display_waterfall_follow(dp);
    vs_text_r("Pictures at most", int(x), int(y + 4), VS_BODY, col(th()->text));
    vui_dropdown(ID_WF_RATE, Rectangle{x + 156, y, 160, ctl_h()}, &dp->rate, wf_rate_labels, WF_RATES);
    rate_apply(dp);
    y += ctl_h() + 4;
    char shown[32], text[400];
    // The time is worked out for a fixed height of 300 pixels, the height the sentence names, and
    // not for the real size of the Waterfall window.
    wf_time_words(wf_time_shown_s(double(w->speed), 300), shown, sizeof shown);
    std::snprintf(text, sizeof text,
                  "The station sends 10 rows a second; 10 pictures a second shows each of them, fewer saves this "
                  "computer's time. The time the flat picture shows is set on the Waterfall's toolbar (now %s in a "
                  "picture 300 pixels tall).",
                  shown);
    y = note(text, x, y, width, th()->text_dim);
    return y - top;
}

