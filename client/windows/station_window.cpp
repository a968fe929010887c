/*
 * Runs a window of two tabs: the status page, and the list of messages not yet done with, where
 * one can be edited, aborted or removed. station_window_make allocates the record kept between
 * frames, station_window_draw works on it each frame, and station_window_free ends it. The queue
 * tab joins two lists of the client state by message id: outbox rows fill the sheet, and send
 * queue rows supply the address and text for editing. Selection and edit form are remembered by
 * id, because row numbers shift when the lists are refreshed.
 */
#include "client/windows/station_window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "client/actions/act_compose.h"
#include "client/core/act_operate.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/desktop/vdesktop.h"
#include "client/models/clock_logic.h"
#include "client/models/nav_model.h"
#include "client/models/outbox_model.h"
#include "client/models/outbox_words.h"
#include "client/models/station_clock.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vchars.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_sheet.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/components.h"
#include "client/windows/station_status.h"
#include "common/text.h"

namespace {

enum : vui_widget_id {
    ID_BASE = 0x51560000,
    ID_TABS = ID_BASE + 1,
    ID_STATUS,
    ID_STOP_ALL,
    ID_SHEET,
    ID_DST,
    ID_BODY,
    ID_APPLY,
    ID_ABORT,
    ID_REMOVE,
    ID_ASK,
    ID_ASK_YES,
    ID_ASK_NO,
};

// At most this many outbox rows reach the sheet, and the heading counts those same rows.
enum { ROWS = 64 };

const char *const k_tabs[] = {"Status", "Send queue"};

// The window's record: what it keeps from frame to frame, made and freed with the window.
struct station_window {
    const client_state *frame_cs = nullptr;  // the frame's client state, for the sheet's cells
    int tab = 0;
    status_page status{};  // the status tab's scroll
    // Far enough in the past that the first draw of the queue tab asks for the lists at once, even
    // with GetTime() near 0.
    double last_refresh = -100;
    // Sheet row to index in cs->outbox->rows. Rebuilt each time the queue is drawn, because the
    // indices mean nothing once that list changes.
    int proj[ROWS] = {};
    int proj_n = 0;
    // Outbox id of the selected message; 0 stands for no selection.
    int64_t sel_id = 0;
    vui_sheet_state sheet = vui_sheet_state_new();
    // The message whose text is loaded in dst and body; -1 makes the next draw of the form load it
    // again.
    int64_t edit_id = -1;
    char dst[16] = {};
    char body[400] = {};
    vui_text_edit dst_edit{}, body_edit{};
    uint8_t ask_open = 0;
    // The count taken when the question was opened, so its wording does not change while the
    // operator reads it.
    int ask_n = 0;
    bool status_shown = false;  // Status was the tab of the last frame
    // Holds the status page as text for copy and share; being part of the record, its 16 KB do not
    // come off the stack.
    char capture[16384];
    // One time for all cells of a frame, so their ages are reckoned from the same moment.
    int64_t cell_now = 0;
    // Desktop columns in csq_cell's order; the stacked layout's in the phone order.
    vui_sheet_col cols[8] = {{"STATE", 230, 0, 1, {}}, {"TO", 92, 0, 1, {}},
                             {"WHAT", 0, 0, 1, {}},    {"TYPE", 96, 0, 1, {}},
                             {"QUEUED", 96, 0, 0, {}}, {"TRIES", 52, VUI_SHEET_NUMBER, 0, {}},
                             {"WHY", 180, 0, 1, {}},   {"BYTES", 58, VUI_SHEET_NUMBER, 0, {}}};
    vui_sheet_col cols_phone[8] = {};
};

Color col(uint32_t rgb) { return vs_rgb(rgb); }
const vs_theme *th() { return vs_theme_cur(); }
float ctl_h() { return float(vs_metrics()->control_h); }
float line_h() { return float(vs_text_h(1)); }

// Station time, or this device's own while the station's gives 0 or less.
int64_t now_ms(const client_state *cs) {
    const int64_t t = station_time_station_now(cs);
    return t > 0 ? t : nt_device_ms();
}

bool button(vui_widget_id id, Rectangle r, const char *label, const char *tip) {
    const bool hit = vui_button(id, r, label);
    vui_tooltip(id, r, tip);
    return hit;
}

// Null for a missing outbox, a row outside the projection (including the sheet's -1) or an index
// past the list. The pointer leads into the outbox's vector and must not be kept beyond the frame.
const cs_outbox_row *proj_row(station_window &rec, const client_state *cs, int row) {
    if (!cs || !cs->outbox || row < 0 || row >= rec.proj_n) return nullptr;
    const int i = rec.proj[row];
    return i >= 0 && i < int(cs->outbox->rows.size()) ? &cs->outbox->rows[size_t(i)] : nullptr;
}

// The sheet's cells; ctx: the record, which holds the frame's client state.
void sq_cell_cb(int row, int column, void *ctx, char *buf, size_t size) {
    station_window &rec = *static_cast<station_window *>(ctx);
    const cs_outbox_row *r = proj_row(rec, rec.frame_cs, row);
    if (!r) {
        // A row that no longer resolves gives an empty cell instead of leaving the buffer unset.
        if (size) buf[0] = '\0';
        return;
    }
    csq_cell(*r, column, rec.cell_now, buf, size);
}

// Turns a stacked position into a desktop column. It has to use the same mapping as cols_phone, or
// values would stand under the wrong headings.
void sq_cell_phone_cb(int row, int column, void *ctx, char *buf, size_t size) {
    sq_cell_cb(row, csq_phone_col(column), ctx, buf, size);
}

// Null when the message is not in the queue view, which for the row controls means it cannot be
// edited.
const cs_send_queue_row *queue_row_of(const client_state *cs, int64_t id) {
    for (int i = 0; i < cs->send_queue_rows; i++)
        if (cs->send_queue[i].id == id) return &cs->send_queue[i];
    return nullptr;
}

// Both lists are asked for together because the tab matches them by id.
void refresh(client_state *cs) {
    act_get_send_queue(cs);
    act_get_outbox(cs);
}

// The selected row's controls: the edit form of a queued row, then Abort and Remove.
float draw_row_controls(station_window &rec, client_state *cs, const cs_outbox_row &r, float x, float y,
                        float w) {
    // Editing needs both a pending row and its queue entry. A pending message without that entry
    // gets no form but can still be aborted.
    const cs_send_queue_row *q = std::strcmp(r.state, "pending") == 0 ? queue_row_of(cs, r.id) : nullptr;
    if (q) {
        // Loads the form once per message; doing it every frame would undo the operator's typing.
        // A preview of 94 characters is loaded, one of 95 is not. Applying an edit sets edit_id
        // back to -1, so the next frame loads the queue's text again.
        if (rec.edit_id != r.id) {
            rec.edit_id = r.id;
            text_copy(rec.dst, sizeof rec.dst, q->dst);
            // A text longer than the queue view keeps is not loaded: the field starts empty.
            text_copy(rec.body, sizeof rec.body, std::strlen(q->preview) < 95 ? q->preview : "");
        }
        vs_text_r("To:", int(x), int(y + (ctl_h() - line_h()) / 2), 1, col(th()->text));
        // The edit records point into this record's buffers and have to be set before the input
        // call. The address is filtered as a callsign, the body is not filtered.
        rec.dst_edit.text = rec.dst, rec.dst_edit.size = sizeof rec.dst,
        rec.dst_edit.filter = &vchars_callsign;
        vui_text_input(ID_DST, Rectangle{x + float(vs_text_w_r("To:", 1)) + 8, y, 140, ctl_h()},
                       &rec.dst_edit, "0CQCQCQ");
        y += ctl_h() + 4;
        rec.body_edit.text = rec.body, rec.body_edit.size = sizeof rec.body, rec.body_edit.filter = nullptr;
        vui_text_input(ID_BODY, Rectangle{x, y, w, ctl_h()}, &rec.body_edit, "message body");
        y += ctl_h() + 4;
    }
    const unsigned b = station_row_buttons(r.state, q != nullptr);
    float bx = x;
    if (q) {
        if (button(ID_APPLY, Rectangle{bx, y, 110, ctl_h()}, "Apply edit", "Rewrite this queued message before it airs")) {
            act_edit_send(cs, r.id, rec.body, rec.dst);
            rec.edit_id = -1;
        }
        bx += 110 + 8;
    }
    const int64_t id = r.id;
    if (b & 1u) {
        const bool airing = std::strcmp(r.state, "airing") == 0;
        if (button(ID_ABORT, Rectangle{bx, y, 90, ctl_h()}, "Abort",
                   airing ? "Stop this transmission now (the message returns to Drafts)"
                          : "Take it out of the queue (the message returns to Drafts)"))
            act_cancel_transmission_id(cs, id);
        bx += 90 + 8;
    }
    if (b & 2u) {
        if (button(ID_REMOVE, Rectangle{bx, y, 100, ctl_h()}, "Remove",
                   "Forget this message: it is deleted and nothing more is sent for it"))
            act_delete_outbox(cs, id);
    }
    return y + ctl_h();
}

void draw_send_queue_body(station_window &rec, client_state *cs, Rectangle r) {
    const float x = r.x + 8, w = std::max(40.0f, r.width - 16);
    float y = r.y + 8;
    const double now = GetTime();
    // The time is noted before asking, so the next request waits three seconds whether or not an
    // answer has come.
    if (now - rec.last_refresh > 3.0) {
        rec.last_refresh = now;
        refresh(cs);
    }
    rec.proj_n =
        cs->outbox ? csq_project(cs->outbox->rows.data(), int(cs->outbox->rows.size()), rec.proj, ROWS) : 0;
    rec.cell_now = now_ms(cs);

    char head[64];
    station_queue_header(rec.proj_n, head, sizeof head);
    if (cs->send_queue_rows > 0) {
        const float bw = 170;
        float bx = r.x + r.width - 8 - bw;
        float by = y;
        // The button takes 170 plus a margin of 8, so a window narrower than 426 leaves under 248
        // for the heading. The heading then gets its own line and the button goes below it.
        if (bx - r.x < 248) {
            vs_text_r(head, int(x), int(y), 1, col(th()->text));
            by = y + line_h() + 6;
            bx = x;
        } else {
            vs_text_r(head, int(x), int(y + (ctl_h() - line_h()) / 2), 1, col(th()->text));
        }
        if (button(ID_STOP_ALL, Rectangle{bx, by, bw, ctl_h()}, "Stop all waiting...",
                   "Stop every message that is waiting for the transmitter (asks first)")) {
            rec.ask_open = 1;
            // The queue view can hold fewer rows than the reported depth, so the larger number is
            // asked about: 3 rows with a depth of 5 ask about 5.
            rec.ask_n = int(std::max<int64_t>(cs->send_queue_rows, cs->send_queue_depth));
        }
        y = by + ctl_h() + 6;
    } else {
        vs_text_r(head, int(x), int(y), 1, col(th()->text));
        y += line_h() + 6;
    }

    // Selection and form are dropped with the last row, so a message arriving later does not
    // inherit them.
    if (rec.proj_n == 0) {
        rec.sel_id = 0;
        rec.edit_id = -1;
        vs_text_wrapped_r("A message waits here from the moment you send it: for its turn at the transmitter, on the "
                          "air, and after that while a relay or a gateway station has still to confirm it. It moves "
                          "to Mail > Sent with what became of it.",
                          int(x), int(y), int(w), 1, col(th()->text_dim));
        return;
    }

    // The selection follows the outbox id.
    rec.sheet.sel_row = -1;
    // Finds the row where the selected message stands now: one that moved from row 2 to row 0
    // stays selected at 0.
    for (int k = 0; rec.sel_id && k < rec.proj_n; k++)
        if (proj_row(rec, cs, k)->id == rec.sel_id) {
            rec.sheet.sel_row = k;
            break;
        }
    // The message has left the list. Forgetting its id keeps the selection from passing to
    // whichever row took its place.
    if (rec.sheet.sel_row < 0) rec.sel_id = 0;

    const cs_outbox_row *sel = proj_row(rec, cs, rec.sheet.sel_row);
    char detail[512] = "";
    float detail_h = line_h() + 4;
    if (sel) {
        // The text is measured before the sheet is drawn, because the sheet gets the height that
        // is left. The extra 2 * ctl_h() + 8 matches the two field rows in draw_row_controls, each
        // ctl_h() + 4; the two places must change together.
        csq_detail(*sel, rec.cell_now, detail, sizeof detail);
        detail_h = float(vs_text_wrapped_h(detail, int(w), 1)) + ctl_h() + 8;
        if (std::strcmp(sel->state, "pending") == 0 && queue_row_of(cs, sel->id)) detail_h += 2 * ctl_h() + 8;
    }
    const float sheet_h = std::max(90.0f, r.y + r.height - 8 - y - detail_h - 6);
    const bool phone = vui_sheet_rows_stacked();  // the program keeps it on for the phone layout
    const bool stacked = phone || r.width < 900;
    // The switch is a toolkit setting that outlives this sheet. The value read above is put back
    // after the sheet, or a narrow desktop window would leave later sheets stacked as well.
    vui_sheet_rows_stacked_set(stacked);
    // The cell callbacks get just the record, so the client state must be in it before the sheet
    // draws.
    rec.frame_cs = cs;
    if (stacked) {
        for (int c = 0; c < 8; c++) rec.cols_phone[c] = rec.cols[csq_phone_col(c)];
        vui_sheet(ID_SHEET, Rectangle{x, y, w, sheet_h}, &rec.sheet, rec.cols_phone, 8, rec.proj_n,
                  sq_cell_phone_cb, &rec);
    } else {
        vui_sheet(ID_SHEET, Rectangle{x, y, w, sheet_h}, &rec.sheet, rec.cols, 8, rec.proj_n, sq_cell_cb, &rec);
    }
    vui_sheet_rows_stacked_set(phone);
    // The sheet may have moved the selection during its draw, so the row is looked up again and
    // its id stored for the next frame.
    sel = proj_row(rec, cs, rec.sheet.sel_row);
    rec.sel_id = sel ? sel->id : 0;
    y += sheet_h + 6;

    if (!sel) {
        // Selecting the same message again then reloads the form instead of bringing back an
        // abandoned edit.
        rec.edit_id = -1;
        vs_text_wrapped_r("Select a message to see what it is waiting for, or to stop it.", int(x), int(y), int(w), 1,
                          col(th()->text_dim));
        return;
    }
    // Built a second time because the selection may differ from the one measured above; the height
    // reserved for it catches up on the next frame.
    csq_detail(*sel, rec.cell_now, detail, sizeof detail);
    y += float(vs_text_wrapped_r(detail, int(x), int(y), int(w), 1, col(th()->text))) + 4;
    draw_row_controls(rec, cs, *sel, x, y, w);
}

void draw_stop_all_question(station_window &rec, client_state *cs) {
    if (!rec.ask_open) return;
    const float dw = vs_screen_w() < 480 ? 280 : 440;
    const Rectangle body = vui_modal_begin(ID_ASK, dw, 200, "Stop all waiting messages?", &rec.ask_open);
    char text[512];
    station_stop_all_text(rec.ask_n, text, sizeof text);
    vs_text_wrapped_r(text, int(body.x + 10), int(body.y + 10), int(body.width - 20), 0, col(th()->text));
    const float by = body.y + body.height - 8 - ctl_h();
    const float right = body.x + body.width;
    // The answer is carried out after vui_modal_end, once the modal is finished. The modal's own
    // close control clears ask_open through the pointer and sends nothing.
    bool stop = false;
    if (vui_button(ID_ASK_YES, Rectangle{right - 264, by, 130, ctl_h()}, station_stop_all_yes(rec.ask_n)))
        stop = true;
    if (vui_button(ID_ASK_NO, Rectangle{right - 126, by, 116, ctl_h()}, station_stop_all_no(rec.ask_n)))
        rec.ask_open = 0;
    vui_modal_end();
    if (stop) {
        rec.ask_open = 0;
        act_clear_send_queue(cs);
    }
}

}  // namespace

// 1 gives "1 message waiting to send", 3 gives "3 messages waiting to send"; zero or less gives
// the other sentence.
void station_queue_header(int waiting, char *buf, size_t size) {
    if (waiting > 0)
        std::snprintf(buf, size, "%d message%s waiting to send", waiting, waiting == 1 ? "" : "s");
    else
        text_copy(buf, size, "Nothing is waiting to send");
}

void station_stop_all_text(int count, char *buf, size_t size) {
    const bool one = count == 1;
    // The inserted words keep the grammar right: 1 gives "1 message is waiting" with "it", 3 gives
    // "3 messages are waiting" with "them" and "they".
    std::snprintf(buf, size,
                  "%d message%s waiting to be sent. Stopping %s marks %s as failed; %s will not be sent.\n\nYou can "
                  "open a stopped message under Mail > Sent and send it again. A message that is being transmitted "
                  "right now is not stopped. Emergency traffic is not affected.",
                  count, one ? " is" : "s are", one ? "it" : "them", one ? "it" : "them", one ? "it" : "they");
}

const char *station_stop_all_yes(int count) { return count == 1 ? "Stop it" : "Stop them all"; }
const char *station_stop_all_no(int count) { return count == 1 ? "Keep it" : "Keep them"; }

// Bit 1 offers Abort and bit 2 Remove. "airing" gives 1, since a message on the air can be stopped
// but not forgotten; "pending" gives 3; another state that is not editable gives 2; a null state
// gives 0.
unsigned station_row_buttons(const char *state, bool editable) {
    if (!state) return 0;
    const bool airing = std::strcmp(state, "airing") == 0;
    unsigned b = 0;
    if (editable || airing || std::strcmp(state, "pending") == 0) b |= 1u;
    if (!airing) b |= 2u;
    return b;
}

// One per second while connected lets the ages and the three-second refresh move on without input;
// 0 when the link is not up or cs is null.
float station_window_idle_hz(vd_window *, client_state *cs) { return cs && cs->link_state == 3 ? 1.0f : 0.0f; }

void station_window_draw(vd_window *vdw, client_state *cs, Rectangle r) {
    station_window *recp = static_cast<station_window *>(vdw ? vdw->record : nullptr);
    if (!recp) return;
    station_window &rec = *recp;
    // The face is painted before cs is tested, so a window without a client state is still filled.
    vcr_DrawRectangleRec(r, col(th()->face));
    if (!cs) return;
    // A navigation request is consumed even when its tab is neither 0 nor 1; left standing, it
    // would pull the operator back to that tab on each frame. It comes before the tab strip, so
    // the strip already shows the requested tab.
    if (cs->nav && std::strcmp(cs->nav->focus.window, "station") == 0) {
        const int tab = cs->nav->focus.tab;
        if (tab == 0 || tab == 1) rec.tab = tab;
        nav_model_focus_taken(cs->nav);
    }
    rec.tab = vui_tab_strip(ID_TABS, Rectangle{r.x + 4, r.y + 4, r.width - 8, ctl_h()}, k_tabs, 2, rec.tab);
    const float top = r.y + 4 + ctl_h() + 2;
    const Rectangle body{r.x, top, r.width, std::max(0.0f, r.y + r.height - top)};
    if (rec.tab == 1) {
        rec.status_shown = false;
        draw_send_queue_body(rec, cs, body);
        draw_stop_all_question(rec, cs);
        return;
    }
    // A menu pick is read just when the status page was also drawn on the frame before, not on the
    // first frame after the other tab.
    if (rec.status_shown) {
        const int pick = vui_selection_menu_pick(ID_STATUS);
        if (pick == VUI_SM_COPY || pick == VUI_SM_SHARE) {
            // The page's text is collected by drawing it once more between the capture calls. The
            // ordinary draw below still follows, so such a frame draws the page twice.
            vs_text_capture_begin(rec.capture, sizeof rec.capture);
            status_draw_body(cs, &rec.status, body);
            vs_text_capture_end();
            if (pick == VUI_SM_COPY) {
                vui_copy_text(rec.capture);
                cs_toast(cs, TOAST_SUCCESS, "station", "Copied the station status.");
            } else {
                vui_share_text(rec.capture);
            }
        }
    }
    status_draw_body(cs, &rec.status, body);
    // A press on an overlay lying above the page must not open the menu beneath it. The choice is
    // read at the top of this branch on a later frame.
    if (vin_pressed(1) && CheckCollisionPointRec(vin_pos(), body) && !vui_overlay_hit(vin_pos()))
        vui_selection_menu_open(ID_STATUS, 0);
    rec.status_shown = true;
}

// Gives null when memory runs out, which station_window_draw takes as nothing to draw.
void *station_window_make(client_state *) { return new (std::nothrow) station_window(); }

// The cast back must name the type station_window_make allocated, or delete would run on the wrong
// one. A null record is allowed.
void station_window_free(void *record) { delete static_cast<station_window *>(record); }
