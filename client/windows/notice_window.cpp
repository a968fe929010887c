/*
 * Draws the notice window and the small window about an aborted message, and lays out the
 * fixed-width text blocks in them. On each frame notice_draw works out from the release state and
 * the gate which page, band and buttons to show, so the page shown follows that state without a
 * copy of its own. The buttons change notice_page, send a telemetry answer or close the window. A
 * block is laid out again on each call from its text and width. Between frames the record keeps
 * just the scroll position and the content height.
 */
#include "client/windows/notice_window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "client/actions/act_release.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/desktop/vdesktop.h"
#include "client/models/emergency_model.h"
#include "client/models/release_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/icons.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/components.h"
#include "client/windows/ui_rows.h"
#include "common/text.h"

namespace {

enum : vui_widget_id {
    // The ids count up from the base, so ID_OFF is ID_BASE + 2. ID_OFF and ID_CLOSE each serve two
    // buttons in different branches of notice_draw, of which one at most is drawn in a frame.
    ID_BASE = 0x4e540000,
    ID_SCROLL = ID_BASE + 1,
    ID_OFF,
    ID_ACCEPT,
    ID_BACK,
    ID_CLOSE,
    ID_GATE_FIELD,
    ID_GATE_BUTTON,
    ID_OK,
};

constexpr Color k_dark_red{176, 32, 32, 255};

// The block layout's tables, shared by every block drawn.
// The window's record: what it keeps from frame to frame, made and freed with the window.
struct notice_window {
    vui_scroll scroll{};
    // Measured while the content is drawn and handed to vui_scroll_begin on the next frame, so it
    // is 0 on the first one.
    float content_h = 0;
};

// A block's lines as laid out: where each starts, its length and its indent.
struct block_lines {
    // Parallel arrays: entry i of each belongs to line i. The starts are byte offsets into the
    // text given to layout, so the text must outlive their use.
    int starts[NOTICE_BLOCK_LINES], lengths[NOTICE_BLOCK_LINES], indents[NOTICE_BLOCK_LINES];
};

const vs_theme *th() { return vs_theme_cur(); }
Color col(uint32_t rgb) { return vs_rgb(rgb); }
float ctl_h() { return float(vs_metrics()->control_h); }
float small_h() { return float(vs_line_h(VS_SMALL)); }

float column_w() {
    const int m = vs_text_w_r("M", VS_MONO);
    // The fallback of 7 keeps layout from dividing by zero when the font gives no width.
    return float(m > 0 ? m : 7);
}
float block_line_h() { return float(vs_text_h(VS_MONO) + 2); }

// Whole columns count: a width of 500 at 7 pixels a column gives 71. At least one column is passed
// on however narrow the width, and a null text is laid out as an empty one.
int layout(const char *text, float width, block_lines &out) {
    const int cols = std::max(1, int(width / column_w()));
    return rl_layout_lines(text ? text : "", cols, out.starts, out.lengths, out.indents, NOTICE_BLOCK_LINES);
}

// The text the copy and share menu hands on: the notice, then the telemetry description.
std::string copy_text(const cs_release &r) {
    std::string t = r.prerelease_present ? r.prerelease_text : "(The pre-release notice could not be loaded from the daemon.)";
    if (r.notice_text[0]) t += std::string("\n\n") + r.notice_text;
    // The limit covers the notice, the blank line and the telemetry description together, so it is
    // the end of the description that is lost first.
    if (t.size() > 5299) t.resize(5299);
    return t;
}

void close_notice() { components_close("notice"); }

}  // namespace

int notice_block_layout(const char *text, float width) {
    // Three arrays of 4096 ints take 49152 bytes with four-byte ints, within the 64 KiB bound.
    // Raising NOTICE_BLOCK_LINES far enough stops the build here instead of overrunning the stack.
    static_assert(sizeof(block_lines) <= 64 * 1024, "a block's layout is laid out on the stack");
    block_lines lines;
    return layout(text, width, lines);
}

float notice_block_height(const char *text, float width) { return float(notice_block_layout(text, width)) * block_line_h(); }

// Returns the height of the whole block, skipped lines included, so a scroll range built on it
// does not change with the part in view.
float notice_draw_block(const char *text, float x, float y, float width, Color colour, float view_top,
                        float view_bottom) {
    if (!text) return 0;
    block_lines lines;
    const int n = layout(text, width, lines);
    const float lh = block_line_h(), cw = column_w();
    for (int i = 0; i < n; i++) {
        const float ly = y + float(i) * lh;
        if (ly + lh < view_top || ly > view_bottom) continue;
        const char *line = text + lines.starts[i];
        const size_t len = size_t(lines.lengths[i]);
        if (rl_is_rule_line(line, len)) {
            vcr_DrawRectangleRec(Rectangle{x, ly + lh / 2, width, 1}, colour);
            continue;
        }
        // A laid-out line has no terminator of its own inside the text, so it is copied, up to 511
        // bytes, before it goes to functions that take C strings.
        const std::string piece(line, std::min<size_t>(len, 511));
        vs_text_r(ui_plain_text(piece.c_str(), 511).c_str(), int(x + float(lines.indents[i]) * cw), int(ly), VS_MONO,
                  colour);
    }
    return float(n) * lh;
}

void notice_draw(vd_window *win, client_state *cs, Rectangle r) {
    notice_window *recp = static_cast<notice_window *>(win ? win->record : nullptr);
    if (!recp) return;
    notice_window &rec = *recp;
    vcr_DrawRectangleRec(r, col(th()->face));
    if (!cs || !cs->release || cs->link_state != ZC_CONNECTED) {
        vs_text_r("Not connected to a daemon.", int(r.x + 10), int(r.y + 10), VS_BODY, col(th()->text));
        return;
    }
    cs_release &rel = *cs->release;
    const bool needs = release_notice_needs_answer(&rel);
    // Opened by itself, the window goes once the question needs no answer.
    if (!rel.notice_on_request && rel.telemetry_known && !needs) {
        close_notice();
        return;
    }
    const int need = needs ? ui_cmd_need(cs, "set_field_telemetry") : 0;
    // Gate 0 lets the user answer, 1 shows the row for signing in with more rights, and 2 shows
    // the advice to ask the administrator. With no question open it stays 0.
    const int gate = needs ? ui_gate(cs, need) : 0;
    const float x = r.x + 10, w = r.width - 20;
    const float bottom_row = ctl_h() + 8;
    // Room kept free between the scroll area and the buttons for the gate row, the advice or the
    // hint. Unless the 20-pixel minimum applies, the area ends 8 pixels above this band.
    float band = 0;
    if (needs && gate == 1) band = ctl_h() + 26;
    else if (needs && gate == 2) band = 34;
    else if (needs && rel.notice_page == 0) band = small_h() + 4;
    const float buttons_y = r.y + r.height - 10 - ctl_h();

    // The confirmation needs an open gate as well as page 1. If the gate closes while page 1 is
    // set, the notice is drawn again with the gate row or advice under it.
    if (needs && gate == 0 && rel.notice_page == 1) {
        float y = r.y + 10;
        vs_text_r("Turn telemetry off?", int(x), int(y), VS_HEADING, k_dark_red);
        y += float(vs_line_h(VS_HEADING)) + 6;
        notice_draw_block(rel.off_warning_text[0] ? rel.off_warning_text
                                                  : "Without telemetry, problem reports from this station will go unanswered.",
                          x, y, w, col(th()->text));
    } else {
        const Rectangle area{r.x, r.y, r.width, std::max(20.0f, r.height - bottom_row - band - 10)};
        const Rectangle in = vui_scroll_begin(ID_SCROLL, area, &rec.scroll, rec.content_h);
        float y = in.y + 10;
        const float bw = in.width - 20;
        y += float(vs_text_wrapped_r("PRE-RELEASE SOFTWARE. DO NOT RELY ON ZEVRA FOR SAFETY.", int(in.x + 10), int(y),
                                     int(bw), VS_HEADING, k_dark_red));
        y += 10;
        // The visible bounds come from area while the text is placed from in, so lines scrolled
        // out of view are counted but not drawn.
        const float top = area.y, bottom = area.y + area.height;
        y += notice_draw_block(rel.prerelease_present ? rel.prerelease_text
                                                      : "(The pre-release notice could not be loaded from the daemon.)",
                               in.x + 10, y, bw, col(th()->text), top, bottom);
        if (rel.notice_text[0]) {
            y += 16;
            y += float(vs_text_wrapped_r("Telemetry (what this station reports)", int(in.x + 10), int(y), int(bw),
                                         VS_HEADING, k_dark_red));
            y += 4;
            y += notice_draw_block(rel.notice_text, in.x + 10, y, bw, col(th()->text), top, bottom);
        }
        rec.content_h = y + 10 - in.y;
        vui_scroll_end();
        // Copy and share the notice from the secondary button.
        if (vui_mouse_in(area) && vin_pressed(1)) vui_selection_menu_open(ID_SCROLL, 0);
        // Asked for on each frame, outside the press test, because the choice can come in a later
        // frame than the press that opened the menu.
        const int pick = vui_selection_menu_pick(ID_SCROLL);
        if (pick >= 0) vui_selection_menu_apply(pick, copy_text(rel).c_str());
    }

    if (rel.telemetry_error[0])
        vs_text_fitted(ui_plain_text(rel.telemetry_error, 199).c_str(), int(x), int(buttons_y - small_h() - 2), int(w),
                       VS_SMALL, k_dark_red);

    const float right = r.x + r.width - 10;
    if (!needs) {
        if (vui_button(ID_CLOSE, Rectangle{right - 120, buttons_y, 120, ctl_h()}, "Close")) close_notice();
        return;
    }
    // Without the right to answer, the window can still be closed, which sends no answer.
    if (gate != 0) {
        const float band_y = buttons_y - band;
        if (gate == 1) {
            ui_role_gate_row(cs, ID_GATE_FIELD, ID_GATE_BUTTON, x, band_y, w, need);
        } else {
            vs_text_wrapped_r("Only the station's administrator can answer this: ask whoever runs the station.", int(x),
                              int(band_y), int(w), VS_SMALL, col(th()->text_hint));
        }
        if (vui_button(ID_CLOSE, Rectangle{right - 120, buttons_y, 120, ctl_h()}, "Close")) close_notice();
        return;
    }
    if (rel.notice_page == 1) {
        const Rectangle off{right - 190, buttons_y, 190, ctl_h()};
        // Neither answer button closes the window. A window that opened by itself goes at the top
        // of a later call, once the release state says that no answer is needed.
        if (vui_button(ID_OFF, off, "Turn telemetry off")) act_set_field_telemetry(cs, 0, -1);
        if (vui_button(ID_BACK, Rectangle{off.x - 8 - 120, buttons_y, 120, ctl_h()}, "Go back")) rel.notice_page = 0;
        return;
    }
    const Rectangle off{right - 160, buttons_y, 160, ctl_h()};
    const Rectangle accept{off.x - 8 - 210, buttons_y, 210, ctl_h()};
    // Turns to the confirmation page and sends nothing; the command goes out from the button on
    // that page.
    if (vui_button(ID_OFF, off, "Turn telemetry off")) rel.notice_page = 1;
    if (vui_button(ID_ACCEPT, accept, "Accept")) act_set_field_telemetry(cs, -1, 1);
    const char *hint = "Accept = I have read this and agree to send reports.";
    const float hw = float(vs_text_w_r(hint, VS_SMALL));
    // With r.x at 0 and a width of 700, accept.x is 312, so a hint starting at 10 fits beside the
    // button up to 294 pixels wide. A wider one moves to the line above the buttons, unless the
    // telemetry error already stands there.
    if (x + hw <= accept.x - 8)
        vs_text_r(hint, int(x), int(buttons_y + (ctl_h() - float(vs_text_h(VS_SMALL))) / 2), VS_SMALL,
                  col(th()->text));
    else if (!rel.telemetry_error[0])
        vs_text_fitted(hint, int(x), int(buttons_y - small_h() - 2), int(w), VS_SMALL, col(th()->text));
}

void emerg_abort_draw(vd_window *, client_state *cs, Rectangle r) {
    vcr_DrawRectangleRec(r, col(th()->face));
    char line[96];
    // An id of 0 stands for no aborted message, and a null state or null emergency model gives the
    // same.
    const int64_t id = cs && cs->emergency ? cs->emergency->abort_shown_id : 0;
    if (id > 0)
        std::snprintf(line, sizeof line, "Message %lld aborted to transmit emergency broadcast.",
                      static_cast<long long>(id));
    else
        std::snprintf(line, sizeof line, "No message of yours was aborted for an emergency broadcast.");
    vs_text_wrapped_r(line, int(r.x + 16), int(r.y + 18), int(r.width - 32), VS_BODY, col(th()->text));
    if (vui_button(ID_OK, Rectangle{r.x + r.width - 16 - 70, r.y + r.height - 36, 70, 26}, "OK"))
        components_close("emerg_abort");
}

void icon_notice(Rectangle r) { icon_letter_tile(r, Color{176, 32, 32, 255}, "!", 0, 0); }

// Gives null when memory runs out; notice_draw then returns before it draws anything.
void *notice_window_make(client_state *) { return new (std::nothrow) notice_window(); }

void notice_window_free(void *record) { delete static_cast<notice_window *>(record); }
