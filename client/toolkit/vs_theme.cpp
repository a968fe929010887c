/*
 * Keeps a fixed table of constant theme records and marks one as current with a pointer and an
 * index. Setting a theme goes through the range-checked lookup, so the current pointer is never
 * null. Ids become indices by a linear search and come back by a lookup that can yield null.
 * Packed colours are split into Color channels by byte shifts.
 */
#include "client/toolkit/vs_theme.h"

#include <cstring>

const vs_theme vst_classic = {
    .id = "win95",
    .label = "Classic",
    .desktop = 0x008080,
    .face = 0xC0C0C0,
    .field = 0xF4F2EC,
    .bevel_light = 0xFFFFFF,
    .bevel_dark = 0x808080,
    .bevel_light2 = 0xFFFFFF,
    .bevel_dark2 = 0x808080,
    .frame = 0x000000,
    .bevel_w = 1,
    .select = 0x000080,
    .title_inactive = 0x757575,
    .select_text = 0xFFFFFF,
    .title_inactive_text = 0xFFFFFF,
    .title_centred = false,
    .title_bevel = false,
    .button_style = 0,
    .text = 0x000000,
    .text_dim = 0x484848,
    .text_hint = 0x666666,
    .tone_ok = 0x005A00,
    .tone_warn = 0x6B4000,
    .tone_bad = 0x8B0000,
    .tone_info = 0x1040A0,
    .accent = 0x1040A0,
    .section = 0x606060,
    .row_hover = 0xD8E2F4,
    .rule = 0xD0D0D0,
    .tooltip = 0xFFFFC8,
    .popup_text = 0x101010,
    .toast = 0xF0ECE0,
    .toast_frame = 0x404040,
};

namespace {

const vs_theme k_motif = {
    .id = "motif",
    .label = "Motif",
    .desktop = 0x4B6173,
    .face = 0xAEB2C3,
    .field = 0xE4E7EE,
    .bevel_light = 0xF2F4F9,
    .bevel_dark = 0x4A4F63,
    .bevel_light2 = 0xD0D4E0,
    .bevel_dark2 = 0x8187A0,
    .frame = 0x23283A,
    .bevel_w = 2,
    .select = 0x3F5A80,
    .title_inactive = 0x9BA3B8,
    .select_text = 0xFFFFFF,
    .title_inactive_text = 0x10131C,
    .title_centred = true,
    .title_bevel = true,
    .button_style = 1,
    .text = 0x000000,
    .text_dim = 0x3A3D4A,
    .text_hint = 0x565A6A,
    .tone_ok = 0x004A00,
    .tone_warn = 0x5A3400,
    .tone_bad = 0x7A0000,
    .tone_info = 0x102C80,
    .accent = 0x20408F,
    .section = 0x4A5068,
    .row_hover = 0xC6D0E6,
    .rule = 0xB9BDCC,
    .tooltip = 0xE8EAF2,
    .popup_text = 0x10131C,
    .toast = 0xE4E7EE,
    .toast_frame = 0x23283A,
};

// A theme's position here is its index everywhere else, so an entry put before the others would
// renumber them. The count follows the table by itself.
const vs_theme *const k_themes[] = {&vst_classic, &k_motif};
constexpr int k_theme_count = sizeof k_themes / sizeof k_themes[0];

const vs_theme *g_vs_theme = &vst_classic;
int g_theme_index = 0;

}  // namespace

// The index is stored as given, even out of range: after vs_theme_set(7) classic is drawn,
// vs_theme_index() returns 7 and vst_id_at(7) is null.
void vs_theme_set(int index) {
    g_theme_index = index;
    g_vs_theme = vst_at(index);
}

int vs_theme_index() { return g_theme_index; }

const vs_theme *vs_theme_cur() { return g_vs_theme; }

int vst_count() { return k_theme_count; }

const vs_theme *vst_at(int index) { return index >= 0 && index < k_theme_count ? k_themes[index] : &vst_classic; }

int vst_find(const char *id) {
    if (!id) return 0;
    for (int i = 0; i < k_theme_count; i++)
        if (std::strcmp(k_themes[i]->id, id) == 0) return i;
    return 0;
}

const char *vst_id_at(int index) { return index >= 0 && index < k_theme_count ? k_themes[index]->id : nullptr; }

Color vs_rgb(uint32_t rgb) { return vs_rgba(rgb, 255); }

// Each cast keeps the low eight bits of the shifted value: 0x4B6173 gives red 0x4B, green 0x61 and
// blue 0x73.
Color vs_rgba(uint32_t rgb, unsigned char alpha) {
    return Color{static_cast<unsigned char>(rgb >> 16), static_cast<unsigned char>(rgb >> 8),
                 static_cast<unsigned char>(rgb), alpha};
}
