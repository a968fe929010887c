// The client's built-in pictures, drawn in code on a 16 x 16 unit design grid and fitted to any
// rect: the icon drawers of the windows and the map's tools, the 18 named glyphs (vectors at 16
// pixels, cached alpha-mask textures at other sizes), the start button's banner and the window's
// icon, both from an optional brand folder beside the program. A fitted drawer's coordinates are
// scaled by the ic_ primitives themselves (no matrix is pushed, so the picture cache can record
// every call). UI thread only, inside a frame; textures belong to this module.
#pragma once

#include "client/rl/rl.h"

// An icon drawer: draws its picture in design units from the rect's corner (x + 0 .. x + 16).
typedef void (*icon_drawer)(Rectangle r);

// Draws a drawer into any rect: the 16-unit square is scaled by min(w, h) / 16 and centred.
// Inside another fitted drawer (or within 1% of scale 1) the rect is passed on unchanged.
void icon_draw_fit(Rectangle r, icon_drawer draw);
// The scale of the fitting in force (1 when none).
float icon_fit_scale();
// The icon size in list rows: 16 times the text-size factor, rounded (16, 18 or 21).
int icon_row_size();

// The drawers' primitives, in design units (mapped through the fitting in force).
void ic_line(float x1, float y1, float x2, float y2, Color c);
void ic_circle_lines(float cx, float cy, float r, Color c);
void ic_circle(float cx, float cy, float r, Color c);
void ic_rect(float x, float y, float w, float h, Color c);
void ic_rect_lines(float x, float y, float w, float h, Color c);
void ic_triangle(Vector2 a, Vector2 b, Vector2 c, Color col);
// A short text centred in a rect: role 1 unfitted; fitted, in plain screen units with the role
// chosen by the mapped height (at least 30: role 5, at least 20: role 2, else role 1).
void icon_text_center(const char *text, Rectangle r, Color c);
// A 16-unit tile of one colour in the frame line with a letter in the title-text colour, moved
// right and down by dx, dy (centred at 0, 0).
void icon_letter_tile(Rectangle r, Color fill, const char *letter, float dx, float dy);

int icon_glyph_count();
const char *icon_glyph_name(int index);
// Draws a named glyph tinted with the colour; false for a name that is no glyph.
bool icon_glyph_draw(const char *name, Rectangle r, Color c);

// The banner's width for a height (its aspect, 2.586207).
float icon_start_banner_w(float height);
// Draws the start-button banner centred in the rect; false when there is none to draw.
bool icon_start_banner_draw(Rectangle r);
// The banner file height used for a pixel height: the first that exists not below it, else 160.
int icon_banner_file_h(int height);
// Sets the program window's icon from the brand folder (the 64-pixel file, else the largest that
// loads); nothing without a brand folder or files. Called once after the window opens.
void icon_window_set();
// The brand folder ("" when none; searched once a window, on first need).
const char *icon_brand_dir();
// Unloads every cached texture (before the window closes); the next window searches for the
// brand folder again.
void icon_textures_unload();

// The icon drawers.
void icon_status(Rectangle r);
void icon_compose(Rectangle r);
void icon_stations(Rectangle r);
void icon_messages(Rectangle r);
void icon_mail(Rectangle r);
void icon_notifications(Rectangle r);
void icon_emergency(Rectangle r);
void icon_spectrum(Rectangle r);
void icon_notepad(Rectangle r);
void icon_settings(Rectangle r);
void icon_map(Rectangle r);
void icon_waterfall(Rectangle r);
void icon_beacons(Rectangle r);
void icon_organization(Rectangle r);
void icon_nets(Rectangle r);
void icon_help(Rectangle r);
void icon_outbox(Rectangle r);
void icon_audio(Rectangle r);
void icon_qso_log(Rectangle r);
void icon_friends(Rectangle r);
void icon_map_objects(Rectangle r);
// The map's layer sidebar and tool bar.
void icon_layer_weather(Rectangle r);
void icon_layer_stations(Rectangle r);
void icon_layer_pois(Rectangle r);
void icon_layer_cities(Rectangle r);
void icon_layer_packs(Rectangle r);
void icon_layer_legend(Rectangle r);
void icon_layer_grid(Rectangle r);
void icon_layer_net(Rectangle r);
void icon_layer_links(Rectangle r);
void icon_panel_links(Rectangle r);
void icon_tool_select(Rectangle r);
void icon_tool_object(Rectangle r);
void icon_tool_line(Rectangle r);
void icon_tool_area(Rectangle r);
void icon_tool_circle(Rectangle r);
void icon_tool_vector(Rectangle r);
void icon_tool_beacon(Rectangle r);
void icon_act_datum(Rectangle r);
void icon_act_center(Rectangle r);
void icon_act_fit(Rectangle r);
void icon_tool_send(Rectangle r);
void icon_tool_kill(Rectangle r);
