/*
 * Draws a page of wrapped text in a scroll area with two buttons below it, laid out afresh each
 * frame from the content's width. The record made with the window carries the scroll position and
 * the text height from one frame to the next. Each frame sizes the scroll area from the stored
 * height, then stores the height it has just drawn. The buttons come last: one asks the navigation
 * for "feedback", the other writes the seen marker and closes the window.
 */
#include "client/windows/welcome_window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "client/core/client_platform.h"
#include "client/core/client_seams.h"
#include "client/desktop/vdesktop.h"
#include "client/models/first_run.h"
#include "client/models/nav_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/components.h"

namespace {

enum { ID_WELCOME_SCROLL = 0x574c0001, ID_WELCOME_CONTINUE, ID_WELCOME_REPORT };
constexpr int kWideW = 459;  // content wider than this keeps the title and one row of buttons

// The window's record: what it keeps from frame to frame, made and freed with the window.
struct welcome_window {
    vui_scroll scroll{};
    // Text height measured by the frame before; 0 until the first draw.
    float content_h = 0;
};

// The paragraphs and the report pointer from y on; the height they take.
int draw_text(int x, int y, int width, bool wide) {
    const vs_theme &th = *vs_theme_cur();
    const int y0 = y;
    for (int i = 0; i < 5; i++) {
        const char *p = wl_paragraph(i);
        if (!p) break;
        // The first paragraph acts as the heading, merely bold in the narrow layout. The 8 pixels
        // under each paragraph count towards the returned height.
        y += vs_text_wrapped_r(p, x, y, width, i == 0 ? (wide ? VS_HEADING : VS_BOLD) : VS_BODY, vs_rgb(th.text)) + 8;
    }
    y += vs_text_wrapped_r(wl_report_pointer(), x, y, width, VS_BODY, vs_rgb(th.text_dim));
    return y - y0;
}

}  // namespace

void welcome_draw(vd_window *w, client_state *cs, Rectangle content) {
    welcome_window *recp = static_cast<welcome_window *>(w ? w->record : nullptr);
    if (!recp) return;
    welcome_window &rec = *recp;
    const vs_theme &th = *vs_theme_cur();
    vcr_DrawRectangleRec(content, vs_rgb(th.face));
    // This text width, not the content's, is compared with kWideW: with a 16-pixel scrollbar, the
    // wide layout starts at a content width of 512 (512 - 16 - 36 = 460).
    const int text_w = int(content.width) - vs_metrics()->scrollbar_w - 36;
    const bool wide = text_w > kWideW;
    std::snprintf(w->title, sizeof w->title, "%s", wide ? "" : "Welcome");

    const int bh = vs_metrics()->control_h, gap = vs_metrics()->gap;
    const int cont_w = vs_text_w_r("Continue", VS_BODY) + 24, rep_w = vs_text_w_r("Send a report", VS_BODY) + 24;
    const float right = content.x + content.width - 12, bottom = content.y + content.height - 12;
    Rectangle cont_r, rep_r;
    float buttons_h;
    if (wide) {
        cont_r = {right - float(cont_w), bottom - float(bh), float(cont_w), float(bh)};
        rep_r = {cont_r.x - float(gap) - float(rep_w), cont_r.y, float(rep_w), float(bh)};
        buttons_h = float(bh);
    } else {
        // Stacked buttons share the wider label's width, with Continue at the bottom.
        const float bw = float(std::max(cont_w, rep_w));
        cont_r = {right - bw, bottom - float(bh), bw, float(bh)};
        rep_r = {right - bw, cont_r.y - float(gap) - float(bh), bw, float(bh)};
        buttons_h = float(2 * bh + gap);
    }

    // The text gets what the margins, the buttons and one gap leave; the clamp stops a very short
    // window from giving a negative height.
    const Rectangle area = {content.x + 12, content.y + 12, content.width - 24,
                            std::max(0.0f, content.height - 24 - buttons_h - float(gap))};
    // This frame's height is known only after drawing, so a change of width reaches the scroll
    // range one frame late.
    const Rectangle in = vui_scroll_begin(ID_WELCOME_SCROLL, area, &rec.scroll, rec.content_h);
    rec.content_h = float(draw_text(int(in.x), int(in.y), std::max(40, text_w), wide));
    vui_scroll_end();

    if (vui_button(ID_WELCOME_REPORT, rep_r, "Send a report")) nav_ask(cs, "feedback");
    if (vui_button(ID_WELCOME_CONTINUE, cont_r, "Continue")) {
        char path[1024];
        wl_seen_path(path, sizeof path, client_data_dir());
        // A failed write is only reported; the window closes all the same.
        if (!wl_seen_save(path)) std::fprintf(stderr, "[welcome] could not write %s\n", path);
        components_close("android_welcome");
    }
}

void icon_welcome(Rectangle r) {
    const vs_theme &th = *vs_theme_cur();
    vcr_DrawRectangleRec(r, vs_rgb(th.field));
    vcr_DrawRectangleLinesEx(r, 1, vs_rgb(th.frame));
    const float lens[3] = {0.7f, 0.55f, 0.62f};
    for (int i = 0; i < 3; i++)
        vcr_DrawRectangleRec(Rectangle{r.x + r.width * 0.15f, r.y + r.height * (0.25f + 0.2f * float(i)),
                                       r.width * lens[i], std::max(1.0f, r.height * 0.08f)},
                             vs_rgb(th.text));
}

// Null when memory runs out; welcome_draw then draws nothing.
void *welcome_window_make(client_state *) { return new (std::nothrow) welcome_window(); }

void welcome_window_free(void *record) { delete static_cast<welcome_window *>(record); }
