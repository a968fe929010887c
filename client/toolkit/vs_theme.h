// The client's two looks, classic and motif: each a constant record of colours (0xRRGGBB, drawn
// opaque) and a few style switches. Exactly one is current; every drawing function reads it.
// The settings keep a theme by its id ("win95", "motif"). UI thread only; the records are
// constants owned here.
#pragma once

#include <cstdint>

#include "client/rl/rl.h"

struct vs_theme {
    const char *id;     // kept in the settings
    const char *label;  // shown in the settings
    uint32_t desktop;
    uint32_t face;         // windows, buttons, bars
    uint32_t field;        // input fields, lists, sheets
    uint32_t bevel_light;  // outer light edge (top and left of a raised box)
    uint32_t bevel_dark;   // outer dark edge; also divider lines
    uint32_t bevel_light2;
    uint32_t bevel_dark2;
    uint32_t frame;  // outer frame lines, icon outlines
    int bevel_w;     // bevel rings
    uint32_t select;  // active title bar, selection, progress fill
    uint32_t title_inactive;
    uint32_t select_text;
    uint32_t title_inactive_text;
    bool title_centred;
    bool title_bevel;
    int button_style;  // how the window chrome draws its buttons
    uint32_t text;
    uint32_t text_dim;
    uint32_t text_hint;
    uint32_t tone_ok;
    uint32_t tone_warn;
    uint32_t tone_bad;
    uint32_t tone_info;
    uint32_t accent;  // press wash, badges, phone chrome
    uint32_t section;
    uint32_t row_hover;
    uint32_t rule;
    uint32_t tooltip;
    uint32_t popup_text;
    uint32_t toast;
    uint32_t toast_frame;
};

extern const vs_theme vst_classic;

// Makes the theme at index current (an unknown index draws classic) and remembers the index.
void vs_theme_set(int index);
int vs_theme_index();
// The current theme (classic until one is set).
const vs_theme *vs_theme_cur();

int vst_count();
// The theme at index: 0 classic, 1 motif, anything else classic.
const vs_theme *vst_at(int index);
// The index of a theme id: "win95" 0, "motif" 1; a null or unknown id is 0 (classic).
int vst_find(const char *id);
// The id at an index (null past the end): the settings' way from an index back to its id.
const char *vst_id_at(int index);

// A 0xRRGGBB colour as the layer draws it: opaque, or with the given alpha.
Color vs_rgb(uint32_t rgb);
Color vs_rgba(uint32_t rgb, unsigned char alpha);
