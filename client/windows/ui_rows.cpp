/*
 * Draws the shared rows and runs the inline sign-in. ui_role_gate_row takes the gate value from
 * ui_gate, draws the explaining text and, for gate 1, adds a password field and a button.
 * Characters typed into the focused field go through ui_role_gate_type into one static buffer, and
 * the owner id decides which field may show and submit it. The buffer is zeroed when another field
 * takes it and after a sign-in is sent.
 */
#include "client/windows/ui_rows.h"

#include <string.h>

#include <cstring>

#include "client/core/act_connect.h"
#include "client/core/client_cmd.h"
#include "client/core/client_state.h"
#include "client/models/access_words.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_widgets.h"
#include "common/text.h"

namespace {

constexpr uint32_t k_gate_brown = 0x603000;  // RGB 96, 48, 0

// The client's one inline password and the field that owns it.
char g_pw[UI_GATE_PASSWORD];
vui_widget_id g_owner = 0;

// explicit_bzero rather than memset: a compiler may drop a plain clear whose result is never read.
void pw_zero() { explicit_bzero(g_pw, sizeof g_pw); }

}  // namespace

std::string ui_plain_text(const char *text, size_t max) {
    char buf[512];
    text_copy(buf, sizeof buf, text ? text : "", max < sizeof buf ? max : sizeof buf - 1, TEXT_CUT_UTF8);
    // The unsigned cast keeps UTF-8 text intact: where char is signed, bytes from 0x80 up would be
    // negative, count as below 0x20 and turn into blanks.
    for (char *p = buf; *p; p++)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) *p = ' ';
    return buf;
}

float ui_section_header(float x, float y, float width, const char *title) {
    const vs_theme *t = vs_theme_cur();
    const float h = float(vs_metrics()->header_h);
    vcr_DrawRectangleRec(Rectangle{x, y, width, h}, vs_rgb(t->section));
    vs_text_fitted(title ? title : "", int(x) + 6, int(y + (h - float(vs_text_h(2))) / 2), int(width) - 12, 2,
                   vs_rgb(t->text));
    return y + h;
}

float ui_row_label_value(float x, float y, float value_offset, float row_height, const char *label,
                         const char *value) {
    const Color c = vs_rgb(vs_theme_cur()->text);
    const int ty = int(y + (row_height - float(vs_text_h(1))) / 2);
    vs_text_r(label ? label : "", int(x), ty, 1, c);
    vs_text_r(value ? value : "", int(x + value_offset), ty, 1, c);
    return y + row_height;
}

Color ui_role_color(const char *role_word) {
    const vs_theme *t = vs_theme_cur();
    if (!role_word || !role_word[0]) return vs_rgb(t->text_dim);
    if (std::strcmp(role_word, "administrator") == 0) return vs_rgb(t->accent);
    if (std::strcmp(role_word, "technician") == 0) return vs_rgb(k_gate_brown);
    return vs_rgb(t->text);
}

int ui_posture(const client_state *cs) { return cs ? rv_posture(cs->posture) : 0; }

int ui_cmd_need(client_state *cs, const char *command) { return cs ? act_command_role(cs, command) : 0; }

int ui_gate(const client_state *cs, int need) {
    if (!cs) return 0;
    int role = rv_role(cs->role);
    if (role == 0) role = 1;  // an unknown role counts as operator
    return rv_gate(ui_posture(cs), role, need);
}

const char *ui_role_gate_placeholder(int need) {
    if (need == 2) return "technician password";
    if (need == 3) return "administrator password";
    return "";
}

vui_widget_id ui_role_gate_owner() { return g_owner; }
const char *ui_role_gate_text() { return g_pw; }

// Runs on each frame a field has focus, typed text or not. The early return lets the owner keep
// its text from frame to frame, and moving the focus to another gate field drops what the first
// one held.
void ui_role_gate_take(vui_widget_id field_id) {
    if (g_owner == field_id) return;
    pw_zero();
    g_owner = field_id;
}

void ui_role_gate_type(vui_widget_id field_id, const char *chars, int backspaces) {
    ui_role_gate_take(field_id);
    size_t len = std::strlen(g_pw);
    for (const char *p = chars ? chars : ""; *p; p++) {
        if (*p < 0x20 || *p > 0x7e) continue;  // printable ASCII only in a password
        // Leaves room for the terminator: the 63rd character goes to index 62 and the zero to
        // index 63. Further characters are dropped.
        if (len + 1 < sizeof g_pw) {
            g_pw[len++] = *p;
            g_pw[len] = '\0';
        }
    }
    // Backspaces apply after the new characters, so "ab" with one backspace in the same call
    // leaves "a". Each removed character is overwritten with zero.
    for (; backspaces > 0 && len > 0; backspaces--) g_pw[--len] = '\0';
}

void ui_role_gate_wipe() {
    pw_zero();
    g_owner = 0;
}

float ui_role_gate_row(client_state *cs, vui_widget_id field_id, vui_widget_id button_id, float x, float y,
                       float width, int need) {
    const int gate = ui_gate(cs, need);
    if (gate == 0) return 0;
    char text[200];
    rv_gate_text(ui_posture(cs), need, text, sizeof text);
    const float text_h = float(vs_text_wrapped_r(text, int(x), int(y), int(width), 1, vs_rgb(k_gate_brown)));
    // Gate 2 shows only the text, with 4 px below it: no field is registered and no input is read.
    if (gate == 2) return text_h + 4;

    const vs_theme *t = vs_theme_cur();
    const float ch = float(vs_metrics()->control_h);
    // The 96 px are the 84 px button, the 6 px gap and 6 px to spare. A width of 300 gives a 204
    // px field and a button from x + 210 to x + 294. Under 176 the field stays 80 px wide.
    float fw = width - 96;
    if (fw < 80) fw = 80;
    if (fw > 220) fw = 220;
    const Rectangle field{x, y + text_h + 2, fw, ch};
    const Rectangle button{field.x + fw + 6, field.y, 84, ch};

    vui_register_focusable(field_id);
    if (vui_widget_press_release(field_id, field)) vui_set_focus(field_id);
    const bool focused = vui_has_focus(field_id);
    if (focused) {
        char typed[32];
        int n = 0;
        // Reads until the queue gives 0, so characters past the 31st are taken and dropped. Codes
        // from 0x80 up are dropped before the cast could turn them into other characters.
        for (int c = vin_char(); c != 0; c = vin_char())
            if (c > 0 && c < 0x80 && n + 1 < int(sizeof typed)) typed[n++] = char(c);
        typed[n] = '\0';
        ui_role_gate_type(field_id, typed, vin_key_typed(KEY_BACKSPACE) ? 1 : 0);
    }
    // Decided after the typing above, so a field that has just taken the buffer shows it in the
    // same frame. A field that doesn't own it shows its placeholder.
    const bool owns = g_owner == field_id;

    vcr_DrawRectangleRec(field, vs_rgb(t->field));
    vs_draw_field_bevel(field);
    const int ty = int(field.y + (ch - float(vs_text_h(1))) / 2);
    const size_t len = owns ? std::strlen(g_pw) : 0;
    if (len > 0) {
        char mask[UI_GATE_PASSWORD];
        std::memset(mask, '*', len);
        mask[len] = '\0';
        // The mask tells the password's length: it stays out of the text log.
        vs_text_log_hold(true);
        vs_text_fitted(mask, int(field.x) + 4, ty, int(fw) - 8, 1, vs_rgb(t->text));
        vs_text_log_hold(false);
    } else {
        vs_text_fitted(ui_role_gate_placeholder(need), int(field.x) + 4, ty, int(fw) - 8, 1, vs_rgb(t->text_hint));
    }
    // The caret stands after len mask characters, reckoned as len times the width of one "*". With
    // nothing typed it stands at the field's left inset.
    if (focused) vcr_DrawRectangleRec(Rectangle{field.x + 4 + float(vs_text_w_r(len ? "*" : "", 1)) * float(len), field.y + 3, 1, ch - 6},
                                  vs_rgb(t->text));

    // vui_button must stay first in the condition: behind the other tests it would not be called,
    // and so not drawn, while the field is empty.
    if (vui_button(button_id, button, "Sign in") && owns && g_pw[0]) {
        act_sign_in_with(cs, g_pw);
        // Comes after the sign-in call, which is handed g_pw itself; wiped earlier, it would pass
        // an empty password.
        ui_role_gate_wipe();
    }
    return text_h + ch + 8;
}
