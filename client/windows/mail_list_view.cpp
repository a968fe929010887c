#include "client/windows/mail_list_view.h"

#include <algorithm>

#include "client/core/zevra_proto.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"

namespace {

struct last_click {
    vui_widget_id id = 0;
    int row = -1;
    int64_t at_ms = 0;
    bool twice = false;
};
last_click g_click;

}  // namespace

void mail_list_widths(const mail_list_column *cols, int ncols, float width, float *out) {
    float fixed = 0;
    for (int c = 0; c < ncols; c++)
        if (cols[c].width > 0) fixed += float(cols[c].width);
    const float rest = std::max(260.0f, width - fixed - 24);
    float given = 0;
    int last_shared = -1;
    for (int c = 0; c < ncols; c++) {
        if (cols[c].width > 0) {
            out[c] = float(cols[c].width);
        } else if (cols[c].width == 0) {
            out[c] = rest;
        } else {
            out[c] = float(int(rest * float(-cols[c].width) / 5.0f));
            given += out[c];
            last_shared = c;
        }
    }
    if (last_shared >= 0) out[last_shared] += rest - given;  // the last shared column takes the rounding
}

int mail_list_draw(vui_widget_id id, Rectangle r, const mail_list_column *cols, int ncols, int rows,
                   mail_list_cell_fn cell, mail_list_emph_fn emph, int selected, int *scroll, const char *empty_text) {
    const vs_theme *t = vs_theme_cur();
    const float head_h = float(vs_metrics()->header_h), rh = float(vs_metrics()->row_h);
    float w[16];
    ncols = std::min(ncols, 16);
    mail_list_widths(cols, ncols, r.width, w);
    DrawRectangleRec(r, vs_rgb(t->field));
    vs_draw_field_bevel(r);
    const Rectangle head{r.x, r.y, r.width, head_h};
    DrawRectangleRec(head, vs_rgb(t->face));
    float x = r.x + 2;
    const int hty = int(r.y + (head_h - float(vs_text_h(2))) / 2);
    for (int c = 0; c < ncols && x < r.x + r.width; c++) {
        vs_text_fitted(cols[c].heading, int(x) + 4, hty, int(std::min(w[c], r.x + r.width - x)) - 8, 2, vs_rgb(t->text));
        x += w[c];
    }
    const Rectangle body{r.x, r.y + head_h, r.width, r.height - head_h};
    if (rows <= 0) {
        if (empty_text && empty_text[0])
            vs_text_wrapped_r(empty_text, int(body.x) + 6, int(body.y) + 6, int(body.width) - 12, 1, vs_rgb(t->text_hint));
        return -1;
    }
    const int visible = std::max(1, int(body.height / rh));
    int top = scroll ? *scroll : 0;
    if (vui_mouse_in_scroll(body) && vin_wheel() != 0) top -= int(vin_wheel() * 3);
    top = std::clamp(top, 0, std::max(0, rows - visible));
    if (scroll) *scroll = top;
    int hit = -1;
    char text[320];
    for (int k = 0; k < visible && top + k < rows; k++) {
        const int row = top + k;
        const Rectangle rr{body.x, body.y + float(k) * rh, body.width, rh};
        const bool sel = row == selected;
        if (sel) DrawRectangleRec(rr, vs_rgb(t->select));
        const int role = emph && emph(row) ? 2 : 1;
        const int ty = int(rr.y + (rh - float(vs_text_h(role))) / 2);
        x = r.x + 2;
        for (int c = 0; c < ncols && x < r.x + r.width; c++) {
            cell(row, c, text, sizeof text);
            for (char *p = text; *p; p++)
                if (static_cast<unsigned char>(*p) < 0x20) *p = ' ';  // texts from the air: never interpreted
            vs_text_fitted(text, int(x) + 4, ty, int(std::min(w[c], r.x + r.width - x)) - 8, role,
                           vs_rgb(sel ? t->select_text : t->text));
            x += w[c];
        }
        if (vui_widget_press_release(id + 1 + row, rr)) hit = row;
    }
    if (hit >= 0) {
        const int64_t now = zevra_link_now_ms();
        g_click.twice = g_click.id == id && g_click.row == hit && now - g_click.at_ms <= 400;
        g_click = last_click{.id = id, .row = hit, .at_ms = now, .twice = g_click.twice};
    }
    return hit;
}

bool mail_list_double_click(vui_widget_id id, int row) {
    const bool twice = g_click.twice && g_click.id == id && g_click.row == row;
    if (twice) g_click.twice = false;
    return twice;
}
