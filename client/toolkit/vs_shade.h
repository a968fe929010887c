// Bevels and shading on top of the current theme. The bevels give the classic raised and sunken
// look; the shading level (Flat, Subtle, Medium, Bold) adds soft shadows under windows and popups,
// gradients on title bars and faces, inset shadows in fields, a film grain, a vignette and the
// strength of the modal dim. Flat adds nothing but the modal dim. The shadow and grain textures
// are made on first use and kept until vsh_unload. All drawing goes through the recorded calls.
// UI thread only.
#pragma once

#include <cstdint>

#include "client/rl/rl.h"

enum { VSH_FLAT = 0, VSH_SUBTLE = 1, VSH_MEDIUM = 2, VSH_BOLD = 3 };
// The bytes of a level's token row.
enum {
    VSH_TOK_WIN_ALPHA = 0,  // active window shadow: alpha, size, offset
    VSH_TOK_WIN_SIZE = 1,
    VSH_TOK_WIN_OFFSET = 2,
    VSH_TOK_IWIN_ALPHA = 3,  // inactive window shadow
    VSH_TOK_IWIN_SIZE = 4,
    VSH_TOK_IWIN_OFFSET = 5,
    VSH_TOK_POP_ALPHA = 6,  // popup shadow
    VSH_TOK_POP_SIZE = 7,
    VSH_TOK_POP_OFFSET = 8,
    VSH_TOK_HALO = 9,          // focus halo alpha
    VSH_TOK_TITLE_LIFT = 10,   // active title: lift towards light blue
    VSH_TOK_TITLE_DARK = 11,   // active title: darkening at the bottom
    VSH_TOK_TITLE_REST = 12,   // inactive title: rest amount
    VSH_TOK_VEIL = 13,         // veil alpha
    VSH_TOK_FACE = 14,         // face gradient strength
    VSH_TOK_INSET = 15,        // field inset shadow alpha
    VSH_TOK_GRAIN = 16,        // grain alpha
    VSH_TOK_VIGNETTE = 17,     // vignette alpha
    VSH_TOK_MODAL_DIM = 18,    // modal dim alpha
    VSH_TOKS = 19
};

// Bevels in the current theme. Raised: face fill (a face gradient when the level has one) with
// light top and left, dark bottom and right edges; sunken: plain face and the reverse; field:
// field fill, the inset shadow, sunken edges. Rings follow the theme's bevel_w; a ring that would
// collapse is not drawn.
void vs_draw_raised_bevel(Rectangle r);
void vs_draw_sunken_bevel(Rectangle r);
void vs_draw_field_bevel(Rectangle r);
void vs_draw_bevel_edges(Rectangle r, bool raised);
// The accent at alpha 88 over the rectangle (pressed feedback).
void vs_draw_press_wash(Rectangle r);
// A 1-pixel outline in the theme's frame colour.
void vs_draw_outer_frame(Rectangle r);

// The shading level, clamped to 0..3 when set and read; set returns the level stored.
int vsh_level();
int vsh_level_set(int level);
// A level's token row (VSH_TOKS bytes) and name ("Flat", "Subtle", "Medium", "Bold").
const uint8_t *vsh_tok(int level);
const char *vsh_level_name(int level);

void vsh_shadow_window(Rectangle r, bool active);
void vsh_shadow_float(Rectangle r);
void vsh_halo(Rectangle r);
// A title bar: plain at Flat, else a gradient from the colours given (0xRRGGBB).
void vsh_title_fill(Rectangle r, bool active, uint32_t active_colour, uint32_t inactive_colour,
                    uint32_t inactive_text);
void vsh_veil(Rectangle r);
// A face gradient; false (nothing drawn) at Flat or for a rectangle over 96 high or under 6.
bool vsh_face_fill(Rectangle r, uint32_t colour);
void vsh_inset(Rectangle r);
void vsh_grain(Rectangle r, float strength);
void vsh_grain_frame(Rectangle r, float border, float strength);
void vsh_vignette(Rectangle r);
// The alpha of the modal dim (128 at Flat).
int vsh_modal_dim();

// Contrast ratio of two 0xRRGGBB colours (the title rules' own luminance).
double vsh_contrast(uint32_t a, uint32_t b);
// Each channel moved towards black by b of 255.
uint32_t vsh_veiled(uint32_t colour, int b);
// An inactive title colour rested by c: darker under a light text, lighter under a dark one.
uint32_t vsh_rest_title(uint32_t colour, uint32_t text_colour, int c);
// The shadow texture's alpha at (x, y) of its 66 x 66 pixels.
uint8_t vsh_shadow_alpha(int x, int y);
// Frees both textures (they are made again on next use).
void vsh_unload();
