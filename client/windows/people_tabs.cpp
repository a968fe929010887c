/*
 * Draws the Logbook and Friends tabs anew each frame: a button bar, a list fed by a cell callback,
 * and an editor for the selected row. The entries and the selected index live in the models of
 * client_state, and the editors write straight into those entries and then touch the model.
 * people_tabs keeps what has to outlast a frame, such as half-typed text, picker state and the row
 * last shown. A selection made here goes through qso_select or friend_select, which keep model,
 * list and editor in step; qso_log_contact has no record at hand, sets the model's index alone,
 * and the logbook tab catches up when it next draws.
 */
#include "client/windows/people_tabs.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ctime>
#include <string>

#include "client/actions/act_chat.h"
#include "client/actions/act_compose.h"
#include "client/actions/act_logbook.h"
#include "client/core/client_platform.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/models/friends_model.h"
#include "client/models/logbook_model.h"
#include "client/models/nav_model.h"
#include "client/models/stations_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vchars.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_filedialog.h"
#include "client/toolkit/vui_picker.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_sheet.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_time.h"
#include "client/toolkit/vui_widgets.h"
#include "client/models/alerts_run.h"
#include "client/windows/file_pick.h"
#include "client/windows/stations_window.h"
#include "common/platform.h"
#include "common/text.h"

namespace {

// The seven editor fields take PT_ID_QSO_FIELD + 0 to + 6, that is offsets 0x10 to 0x16. A new
// field may go up to 0x1F before it collides with PT_ID_QSO_MAIL at 0x20.
enum : vui_widget_id {
    PT_ID_BASE = 0x51530000,
    PT_ID_NEW = PT_ID_BASE + 1,
    PT_ID_EXPORT = PT_ID_BASE + 2,
    PT_ID_IMPORT = PT_ID_BASE + 3,
    PT_ID_QSO_SHEET = PT_ID_BASE + 4,
    PT_ID_QSO_FIELD = PT_ID_BASE + 0x10,  // + the field
    PT_ID_QSO_MAIL = PT_ID_BASE + 0x20,
    PT_ID_QSO_CHAT = PT_ID_BASE + 0x21,
    PT_ID_QSO_DELETE = PT_ID_BASE + 0x22,
    PT_ID_QSO_ASK_YES = PT_ID_BASE + 0x23,
    PT_ID_QSO_ASK_NO = PT_ID_BASE + 0x24,
    PT_ID_QSO_WHEN = PT_ID_BASE + 0x25,
    PT_ID_FR_ADD_FIELD = PT_ID_BASE + 0x30,
    PT_ID_FR_ADD = PT_ID_BASE + 0x31,
    PT_ID_FR_SHEET = PT_ID_BASE + 0x32,
    PT_ID_FR_NOTE = PT_ID_BASE + 0x33,
    PT_ID_FR_ALERT = PT_ID_BASE + 0x34,
    PT_ID_FR_MAIL = PT_ID_BASE + 0x35,
    PT_ID_FR_CHAT = PT_ID_BASE + 0x36,
    PT_ID_FR_DELETE = PT_ID_BASE + 0x37,
};

// The slash and the hyphen are let in so that a portable call such as W1ABC/P can be logged. The
// Friends tab's add field uses the toolkit's vchars_callsign rule instead.
const vchars_rule k_qso_call_chars = {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/-",
                                      "Callsign: letters, digits, / and - only",
                                      VCHARS_SHAPE_NONE,
                                      VCHARS_CASE_UPPER,
                                      false,
                                      15};

// Measured from a line of body text, so rows, buttons and the heights computed from them grow with
// the text size. The width of 1000 keeps the sample on one line.
float pt_row_h() { return float(vs_text_wrapped_h("Ag", 1000, VS_BODY)) + 10; }

Color pt_dim() { return vs_rgb(vs_theme_cur()->text_dim); }

void pt_label(const char *text, float x, float y) {
    vs_text_r(text, int(x), int(y + 5), VS_BODY, vs_rgb(vs_theme_cur()->text));
}

// Right-aligned: the text's measured width is taken off, so it ends 6 pixels inside the bar's
// right edge whatever its length. Only the bar's x and width count; the height comes from y.
void pt_right_note(const char *text, Rectangle bar, float y) {
    vs_text_r(text, int(bar.x + bar.width - 6 - float(vs_text_w_r(text, VS_BODY))), int(y + 5), VS_BODY,
              pt_dim());
}

// A one-line field over a fixed buffer; true on the frame it changed.
bool pt_field(vui_widget_id id, Rectangle r, char *buf, size_t size, const vchars_rule *filter,
              const char *placeholder) {
    // The edit record lives for this call only and points at the caller's buffer, so typing lands
    // directly in the log or friend entry. The size passed must not exceed that buffer.
    vui_text_edit e{};
    e.text = buf;
    e.size = size;
    e.filter = filter;
    return vui_text_input(id, r, &e, placeholder) != 0;
}

// ---- the logbook ----

std::string full_notice() {
    // Shared by the New button and qso_log_contact, so both refusals leave the same words above
    // the list.
    return "The logbook is full: it keeps at most " + std::to_string(LOGBOOK_MAX) +
           " contacts, as the station does. Delete one to log another.";
}

}  // namespace

// The tabs' record, part of the Stations window's: made and freed with it.
struct people_tabs {
    // The logbook.
    vui_sheet_col qso_cols[8] = {
        {"WHEN", 172, VUI_SHEET_NUMBER, 1, {}},
        {"CALLSIGN", 100, 0, 1, {}},
        {"GRID", 70, 0, 1, {}},
        {"FREQ", 90, VUI_SHEET_NUMBER, 0, {}},
        {"MODE", 70, 0, 1, {}},
        {"SENT", 50, 0, 0, {}},
        {"RCVD", 50, 0, 0, {}},
        {"COMMENT", 0, 0, 1, {}},
    };
    vui_sheet_state qso_sheet = vui_sheet_state_new();
    int qso_shown = -2;        // the entry selected when the list was last drawn (-2: not yet drawn)
    int64_t loaded_id = -1;  // the entry whose frequency text the editor holds
    // Kept as typed, apart from the entry's number: writing the number back each frame would turn
    // "14." into "14.0000" under the operator's cursor.
    char freq[24] = {};
    // Raised by the editor's Delete button and answered by qso_delete_question, which draws later
    // in the same frame.
    bool ask_delete = false;
    // The editor's date-time picker of the contact time, the time it edits (Unix seconds; the
    // picker writes it at the frame's end, so it outlives the frame) and the time it was given.
    vui_datetime_state when{};
    int64_t when_s = 0, when_given = 0;
    // The friends.
    vui_sheet_col fr_cols[3] = {{"CALLSIGN", 100, 0, 1, {}}, {"CHAT ALERT", 90, 0, 1, {}}, {"NOTE", 0, 0, 1, {}}};
    vui_sheet_state fr_sheet = vui_sheet_state_new();
    // Holds 15 characters and the end mark; the text stays here until Add is pressed.
    char fr_add[16] = {};
    vui_dropdown_state fr_alert{};
    float fr_editor_h = 160;  // the height the editor's content took in the last frame
    int fr_loaded = -1;       // the friend whose alert the drop-down holds
};

namespace {

// The list's cell callback: ctx is the client_state given to vui_sheet, and row is an index into
// the log's entries. The case numbers must follow the order of qso_cols.
void qso_cell(int row, int col, void *ctx, char *buf, size_t size) {
    const client_state *cs = static_cast<const client_state *>(ctx);
    // Emptied first, so a row outside the log, an unknown column or a contact without a frequency
    // gives a blank cell and not leftover text.
    buf[0] = 0;
    if (row < 0 || row >= int(cs->logbook->qsos.size())) return;
    const cs_qso &q = cs->logbook->qsos[size_t(row)];
    switch (col) {
        case 0:
            // The buffer's size picks the form. Up to 64 bytes gets the milliseconds padded to 20
            // digits, so that comparing the text orders times correctly: 999 becomes ...0999 and
            // sorts before ...1000, where unpadded it would sort after. A larger buffer gets the
            // local date and time.
            if (size <= 64)
                std::snprintf(buf, size, "%020lld", (long long)q.qso_ms);
            else
                vui_format_epoch(q.qso_ms / 1000, VUI_T_LOCAL_DATETIME, 0, buf, size);
            break;
        case 1:
            std::snprintf(buf, size, "%s", q.callsign);
            break;
        case 2:
            std::snprintf(buf, size, "%s", q.grid);
            break;
        case 3:
            // Zero stands for no frequency and stays blank; 14.074 reads "14.0740".
            if (q.freq_mhz > 0) std::snprintf(buf, size, "%.4f", q.freq_mhz);
            break;
        case 4:
            std::snprintf(buf, size, "%s", q.mode);
            break;
        case 5:
            std::snprintf(buf, size, "%s", q.rst_sent);
            break;
        case 6:
            std::snprintf(buf, size, "%s", q.rst_rcvd);
            break;
        case 7:
            std::snprintf(buf, size, "%s", q.comment);
            break;
        default:
            break;
    }
}

// Selects an entry, or none with -1. Setting qso_shown here keeps the draw function from taking
// this for a selection made elsewhere, and clearing loaded_id makes the editor reload its texts
// even when the same row is pressed again.
void qso_select(people_tabs &t, client_state *cs, int index) {
    cs->logbook->editing = index;
    t.qso_shown = index;
    t.qso_sheet.sel_row = index;
    t.qso_sheet.reveal = 1;
    t.loaded_id = -1;
}

void export_pressed(client_state *cs) {
    // The name is stamped in UTC through gmtime_r, so it does not depend on the computer's time
    // zone. The stamp goes down to the second, so two exports within one second get the same path.
    const time_t now = time_t(platform_wall_ms() / 1000);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char path[1024];
    std::snprintf(path, sizeof path, "%s/zevra-qso-%04d%02d%02d-%02d%02d%02d.adi", client_home_dir(),
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    qso_log_export(cs, path);
}

// The editor of the selected entry: every change touches it, so the frame loop saves the log.
void qso_editor(people_tabs &t, client_state *cs, Rectangle r) {
    cs_logbook *lb = cs->logbook;
    const vs_theme *th = vs_theme_cur();
    vcr_DrawRectangleRec(r, vs_rgb(th->face));
    const int sel = lb->editing;
    // The index may be -1 or past the end after a deletion, so it is checked before any entry is
    // touched.
    if (sel < 0 || sel >= int(lb->qsos.size())) {
        vs_text_r("No QSO selected. Click \"New\" to log a contact, or click a row above to edit.",
                  int(r.x + 8), int(r.y + 8), VS_BODY, pt_dim());
        return;
    }
    // A reference into the log's vector: it must not be used after an entry is added or deleted.
    // That is why the Delete button below only raises a flag.
    cs_qso &q = lb->qsos[size_t(sel)];
    // Compared by id and not by index, because a deletion moves later entries down and the same
    // index can then mean another contact.
    if (q.id != t.loaded_id) {
        t.loaded_id = q.id;
        t.when.open = 0;
        // Equal values mean that no pick is waiting, so a time picked for the entry shown before
        // is not written into this one.
        t.when_s = t.when_given = q.qso_ms / 1000;
        if (q.freq_mhz > 0)
            std::snprintf(t.freq, sizeof t.freq, "%.4f", q.freq_mhz);
        else
            t.freq[0] = 0;
    }
    const float h = pt_row_h(), lx = r.x + 8, fx = r.x + 88;
    // Below a width of 394 the second column does not fit and Grid and Mode move to rows of their
    // own: 393 - 104 = 289 is narrow, 394 - 104 = 290 is not.
    const bool narrow = r.width - 104 < 290;
    float y = r.y + 6;
    bool changed = false;
    pt_label("When:", lx, y);
    // A time the picker wrote since the last frame is the entry's now.
    if (t.when_s != t.when_given) {
        // The picker works in whole seconds, so a picked time ends on a full second. An entry that
        // is merely shown keeps its milliseconds: 5123 ms loads as 5 s into both values, they stay
        // equal, and nothing is written.
        q.qso_ms = t.when_s * 1000;
        changed = true;
    }
    // Refreshed from the entry each frame before the picker is drawn, so the next frame's
    // comparison sees only what the picker itself wrote.
    t.when_s = t.when_given = q.qso_ms / 1000;
    vui_datetime(PT_ID_QSO_WHEN, Rectangle{fx, y, std::min(220.0f, r.width - 96), h}, &t.when, &t.when_s);
    y += h + 4;
    pt_label("Call:", lx, y);
    // The |= matters: each field has to be called in every frame to be drawn and to take keys, and
    // a short-circuit || would skip the rest once one had changed. The literal sizes, here and
    // below, must not exceed the matching arrays of cs_qso.
    changed |=
        pt_field(PT_ID_QSO_FIELD + 0, Rectangle{fx, y, 120, h}, q.callsign, 16, &k_qso_call_chars, "W1ABC");
    if (narrow) y += h + 4;
    const float gx = narrow ? lx : r.x + 218, gfx = narrow ? fx : r.x + 268;
    pt_label("Grid:", gx, y);
    changed |= pt_field(PT_ID_QSO_FIELD + 1, Rectangle{gfx, y, 90, h}, q.grid, 8, &vchars_grid, "EM48");
    y += h + 4;
    pt_label("Freq MHz:", lx, y);
    if (pt_field(PT_ID_QSO_FIELD + 2, Rectangle{fx, y, 120, h}, t.freq, sizeof t.freq, &vchars_signed_decimal,
                 "14.074")) {
        // Text without a leading number reads as 0 and a negative number is stored as 0, so "-7"
        // means no frequency. The typed text itself is left alone until the entry is loaded again.
        const double f = t.freq[0] ? std::atof(t.freq) : 0;
        q.freq_mhz = f > 0 ? f : 0;
        changed = true;
    }
    if (narrow) y += h + 4;
    pt_label("Mode:", narrow ? lx : r.x + 218, y);
    changed |= pt_field(PT_ID_QSO_FIELD + 3, Rectangle{narrow ? fx : r.x + 268, y, 100, h}, q.mode, 8,
                        nullptr, "ZEVRA");
    y += h + 4;
    pt_label("RST sent:", lx, y);
    changed |= pt_field(PT_ID_QSO_FIELD + 4, Rectangle{fx, y, 70, h}, q.rst_sent, 8, nullptr, "59");
    pt_label("rcvd:", r.x + 168, y);
    changed |= pt_field(PT_ID_QSO_FIELD + 5, Rectangle{r.x + 218, y, 70, h}, q.rst_rcvd, 8, nullptr, "59");
    y += h + 4;
    pt_label("Comment:", lx, y);
    const float cw = r.x + r.width - 16 - fx;
    changed |= pt_field(PT_ID_QSO_FIELD + 6, Rectangle{fx, y, cw > 40 ? cw : 40, h}, q.comment, 120, nullptr,
                        "free text");
    y += h + 4;
    // Called once after all the fields, however many of them changed in this frame.
    if (changed) logbook_touch(lb, sel);
    const bool has_call = q.callsign[0] != 0;
    const Rectangle mail{fx, y, 80, h}, chat{fx + 88, y, 80, h}, del{fx + 176, y, 100, h};
    // The button comes first in the condition because calling it is what draws it; with has_call
    // in front it would vanish for a contact without a callsign. Such a press does nothing.
    if (vui_button(PT_ID_QSO_MAIL, mail, "Mail") && has_call) act_compose_to(cs, q.callsign);
    vui_tooltip(PT_ID_QSO_MAIL, mail, "Compose a mail to this callsign");
    if (vui_button(PT_ID_QSO_CHAT, chat, "Chat") && has_call) act_chat_to(cs, q.callsign);
    vui_tooltip(PT_ID_QSO_CHAT, chat, "Open Chat addressed to this callsign");
    if (vui_button(PT_ID_QSO_DELETE, del, "Delete")) t.ask_delete = true;
    vui_tooltip(PT_ID_QSO_DELETE, del, "Remove this QSO (asks for confirmation)");
}

// The delete question over the tab: "Delete" removes the selected entry, "Cancel" only closes.
void qso_delete_question(people_tabs &t, client_state *cs, Rectangle tab) {
    cs_logbook *lb = cs->logbook;
    const int sel = lb->editing;
    // The question lapses when the selection is gone, so it cannot reappear later for an entry
    // chosen after that.
    if (!t.ask_delete || sel < 0 || sel >= int(lb->qsos.size())) {
        t.ask_delete = false;
        return;
    }
    const vs_theme *th = vs_theme_cur();
    const Rectangle box{tab.x + (tab.width - 320) / 2, tab.y + (tab.height - 140) / 2, 320, 140};
    vcr_DrawRectangleRec(box, vs_rgb(th->face));
    vcr_DrawRectangleLinesEx(box, 1, vs_rgb(th->text_dim));
    // The callsign is copied out because the toast names it after logbook_delete has removed the
    // entry.
    char call[32], text[96];
    std::snprintf(call, sizeof call, "%s",
                  lb->qsos[size_t(sel)].callsign[0] ? lb->qsos[size_t(sel)].callsign : "(no call)");
    std::snprintf(text, sizeof text, "Delete QSO with \"%s\"?", call);
    vs_text_r("Confirm delete", int(box.x + 16), int(box.y + 8), VS_BODY, vs_rgb(th->text));
    vs_text_r(text, int(box.x + 16), int(box.y + 40), VS_BODY, vs_rgb(th->text));
    if (vui_button(PT_ID_QSO_ASK_YES, Rectangle{box.x + 16, box.y + box.height - 36, 90, 26}, "Delete")) {
        logbook_delete(lb, sel);
        // The entry that moved into the freed index is not selected in its place; the editor goes
        // back to its hint.
        qso_select(t, cs, -1);
        t.ask_delete = false;
        std::snprintf(text, sizeof text, "Deleted QSO with %s", call);
        cs_toast(cs, TOAST_SUCCESS, "stations:qso", text);
    } else if (vui_button(PT_ID_QSO_ASK_NO,
                          Rectangle{box.x + box.width - 106, box.y + box.height - 36, 90, 26}, "Cancel")) {
        t.ask_delete = false;
    }
}

// ---- the friends ----

const char *const k_alerts[] = {"Mute", "Notify", "Sound"};

// A value outside 0 to 2 reads "Notify", the same choice friend_editor stores for it: an alert of
// 7 is listed as Notify and becomes 1 once that friend is opened.
const char *alert_word(int alert) { return alert >= 0 && alert <= 2 ? k_alerts[alert] : k_alerts[1]; }

// The cell callback of the friends list, with the client_state as ctx. Columns 0 and 1 are the
// callsign and the alert word; any other column gives the note.
void friend_cell(int row, int col, void *ctx, char *buf, size_t size) {
    const client_state *cs = static_cast<const client_state *>(ctx);
    buf[0] = 0;
    if (row < 0 || row >= int(cs->friends->rows.size())) return;
    const cs_friend &f = cs->friends->rows[size_t(row)];
    std::snprintf(buf, size, "%s", col == 0 ? f.callsign : col == 1 ? alert_word(f.alert) : f.note);
}

// Selects a friend, or none with -1. fr_loaded holds an index, which can mean another friend after
// a deletion, so it is cleared here to have the editor check the alert of whoever is there now.
void friend_select(people_tabs &t, client_state *cs, int index) {
    cs->friends->selected = index;
    t.fr_loaded = -1;
    t.fr_sheet.sel_row = index;
    t.fr_sheet.reveal = 1;
}

// Draws the editor and measures itself: both ways out store the height used in fr_editor_h, from
// which friends_draw_body lays out the next frame.
void friend_editor(people_tabs &t, client_state *cs, Rectangle r) {
    cs_friends *fr = cs->friends;
    const int sel = fr->selected;
    if (sel < 0 || sel >= int(fr->rows.size())) {
        t.fr_editor_h =
            float(vs_text_wrapped_r("Select a friend above, or type a callsign and click \"Add\".",
                                    int(r.x + 8), int(r.y + 8), int(r.width) - 16, VS_BODY, pt_dim())) +
            16;
        return;
    }
    cs_friend &f = fr->rows[size_t(sel)];
    if (sel != t.fr_loaded) {
        // An alert this list does not know is Notify; loaded, it is stored so.
        t.fr_loaded = sel;
        if (f.alert < 0 || f.alert > 2) {
            f.alert = 1;
            friends_touch(fr);
        }
    }
    const float h = pt_row_h(), lx = r.x + 8, fx = r.x + 88;
    float y = r.y + 6;
    pt_label("Callsign:", lx, y);
    pt_label(f.callsign, fx, y);
    y += h + 4;
    pt_label("Note:", lx, y);
    const float nw = r.x + r.width - 16 - fx;
    if (pt_field(PT_ID_FR_NOTE, Rectangle{fx, y, nw > 40 ? nw : 40, h}, f.note, sizeof f.note, nullptr,
                 "club mate, family, ..."))
        friends_touch(fr);
    y += h + 4;
    pt_label("Alert:", lx, y);
    const Rectangle drop{r.x + 128, y, 140, h};
    // The pick is collected and stored before the drop-down's row is set from the friend below.
    // The other way round the drop-down would be drawn with the old choice for a frame. A result
    // outside 0 to 2 counts as no pick.
    const int picked = vui_dropdown_take_pick(&t.fr_alert);
    if (picked >= 0 && picked <= 2 && picked != f.alert) {
        f.alert = picked;
        friends_touch(fr);
    }
    t.fr_alert.selected = f.alert >= 0 && f.alert <= 2 ? f.alert : 1;
    vui_dropdown(PT_ID_FR_ALERT, drop, &t.fr_alert, k_alerts, 3);
    vui_tooltip(
        PT_ID_FR_ALERT, drop,
        "What to do when this friend sends a chat message or a mail: nothing (Mute), add a notification "
        "(Notify), or also play a short sound (Sound; the speaker is set in Settings > Alerts)");
    y += h + 4;
    // Tested after the pick was stored, so choosing Sound brings up the status line in the same
    // frame. The wrapped line makes the editor taller, which is why its height is measured and not
    // fixed.
    if (f.alert == 2) {
        // Whether the alert sound can play at all, as Settings > Alerts tells it.
        char status[600];
        alerts_status_line(cs, status, sizeof status);
        y += float(vs_text_wrapped_r(status, int(lx), int(y), int(r.width) - 16, VS_SMALL, pt_dim())) + 4;
    }
    y += 4;
    const Rectangle mail{fx, y, 80, h}, chat{fx + 88, y, 80, h}, del{fx + 176, y, 90, h};
    char call[16];
    // The actions get a local copy of the callsign and so do not depend on the friend's row
    // staying where it is.
    std::snprintf(call, sizeof call, "%s", f.callsign);
    if (vui_button(PT_ID_FR_MAIL, mail, "Mail")) act_compose_to(cs, call);
    vui_tooltip(PT_ID_FR_MAIL, mail, "Compose a mail to this friend");
    if (vui_button(PT_ID_FR_CHAT, chat, "Chat")) act_chat_to(cs, call);
    vui_tooltip(PT_ID_FR_CHAT, chat, "Open Chat addressed to this friend");
    if (vui_button(PT_ID_FR_DELETE, del, "Delete")) {
        // From here on f no longer refers to the friend that was drawn; only the layout values are
        // used below.
        friends_delete(fr, sel);
        friend_select(t, cs, -1);
    }
    t.fr_editor_h = y + h + 8 - r.y;
}

}  // namespace

// Gives null when memory runs out; both draw functions then only fill the background.
people_tabs *people_tabs_make() { return new (std::nothrow) people_tabs(); }

void people_tabs_free(people_tabs *t) { delete t; }

void qso_log_draw_body(people_tabs *tp, client_state *cs, Rectangle r) {
    const vs_theme *th = vs_theme_cur();
    // Filled before the checks, so the tab has its background even without a record or a logbook.
    vcr_DrawRectangleRec(r, vs_rgb(th->face));
    if (!tp || !cs || !cs->logbook) return;
    people_tabs &t = *tp;
    // The File window's answer to the import's question (the logbook's, so that it outlives the
    // window): a file picked is imported.
    if (cs->logbook->import_pick) {
        file_pick_serve_test();
        char picked[VUI_FD_PATH];
        // Zero means the question is still open and is asked again next frame. Any other answer
        // ends it, and only 1 with a path leads to an import. The request is cleared before the
        // import starts, so one answer is used once.
        const int got = file_pick_take(cs->logbook->import_pick, picked, sizeof picked);
        if (got != 0) cs->logbook->import_pick = 0;
        if (got == 1 && picked[0]) qso_log_import(cs, picked);
    }
    cs_logbook *lb = cs->logbook;
    const float h = pt_row_h(), by = r.y + 4;
    const Rectangle bar{r.x + 4, r.y + 4, r.width - 8, h + 6};
    const Rectangle bnew{bar.x, by, 80, h}, bexp{bar.x + 88, by, 110, h}, bimp{bar.x + 206, by, 110, h};
    if (vui_button(PT_ID_NEW, bnew, "New")) {
        // An empty callsign starts a blank contact for the editor to fill in. A negative index
        // means the log took no more, and the notice above the list says so.
        const int at = logbook_add(lb, "");
        if (at >= 0) qso_select(t, cs, at);
        else
            lb->notice = full_notice();
    }
    vui_tooltip(PT_ID_NEW, bnew, "Log a new contact (stamped to now)");
    if (vui_button(PT_ID_EXPORT, bexp, "Export ADIF")) export_pressed(cs);
    vui_tooltip(
        PT_ID_EXPORT, bexp,
        "Write an .adi file to your home dir for import into LoTW / QRZ / eqsl / paper-replacement loggers");
    if (vui_button(PT_ID_IMPORT, bimp, "Import ADIF")) {
        // The request's number is kept in the logbook and polled at the top of this function in
        // later frames; the answer does not come back here.
        cs->logbook->import_pick = file_pick_request(VUI_FD_OPEN, "Logbook", "Import ADIF", client_home_dir(), "");
        text_copy(file_pick()->filter, sizeof file_pick()->filter, ".adi");
    }
    vui_tooltip(PT_ID_IMPORT, bimp, "Read an .adi file and add its contacts to your log");
    char count[48];
    // Counted after the import and the New button, so an entry added in this frame is already in
    // the count, the list and the range checks below.
    const int n = int(lb->qsos.size());
    std::snprintf(count, sizeof count, "%d QSO%s logged", n, n == 1 ? "" : "s");
    pt_right_note(count, bar, by);
    // An entry selected elsewhere (a contact logged from another window) is brought into view.
    if (lb->editing != t.qso_shown) {
        t.qso_shown = lb->editing;
        t.qso_sheet.reveal = 1;
    }
    const bool selected = lb->editing >= 0 && lb->editing < n;
    // With a selection there is room for the editor's rows of fields and buttons; without one,
    // only for the one-line hint.
    const float editor_h = selected ? 6 * h + 66 : h + 24;
    float top = bar.y + bar.height + 4;
    // What the station refused or an import could not take stays in sight above the list.
    if (!lb->notice.empty())
        top += float(vs_text_wrapped_r(lb->notice.c_str(), int(r.x + 8), int(top), int(r.width) - 16, VS_BODY,
                                       vs_rgb(th->tone_bad))) +
               6;
    // The list gets what the rest leaves. With h = 26, a tab 400 high and no notice, the list
    // starts 40 down and the editor takes 6 * 26 + 66 = 222, which leaves 400 - 40 - 222 - 6 =
    // 132. The floor of 40 is used for the editor's position as well, so the two do not overlap.
    const float list_h = r.y + r.height - top - editor_h - 6;
    // Set from the logbook each frame, since the selection can also change outside this tab.
    t.qso_sheet.sel_row = selected ? lb->editing : -1;
    const int pressed =
        vui_sheet(PT_ID_QSO_SHEET, Rectangle{r.x + 4, top, r.width - 8, list_h > 40 ? list_h : 40},
                  &t.qso_sheet, t.qso_cols, 8, n, qso_cell, cs);
    // Handled before the editor is drawn, so the editor already shows the pressed row in this
    // frame.
    if (pressed >= 0 && pressed < n) qso_select(t, cs, pressed);
    qso_editor(t, cs, Rectangle{r.x + 4, top + (list_h > 40 ? list_h : 40) + 6, r.width - 8, editor_h});
    // Comes last so that it lies over the list and the editor, and so that a deletion happens
    // after both have finished reading the log.
    qso_delete_question(t, cs, r);
}

void friends_draw_body(people_tabs *tp, client_state *cs, Rectangle r) {
    const vs_theme *th = vs_theme_cur();
    vcr_DrawRectangleRec(r, vs_rgb(th->face));
    if (!tp || !cs || !cs->friends) return;
    people_tabs &t = *tp;
    cs_friends *fr = cs->friends;
    const float h = pt_row_h(), y = r.y + 4;
    pt_label("Add:", r.x + 4, y);
    // The result is ignored: the text simply waits in fr_add for the Add button.
    pt_field(PT_ID_FR_ADD_FIELD, Rectangle{r.x + 42, y, 130, h}, t.fr_add, sizeof t.fr_add, &vchars_callsign,
             "callsign");
    const Rectangle badd{r.x + 178, y, 80, h};
    if (vui_button(PT_ID_FR_ADD, badd, "Add") && t.fr_add[0]) {
        const int at = friends_add(fr, t.fr_add);
        if (at >= 0) friend_select(t, cs, at);
        // Cleared whether or not the friend was taken; a refused callsign has to be typed again.
        t.fr_add[0] = 0;
    }
    vui_tooltip(PT_ID_FR_ADD, badd, "Add this callsign to your friends list");
    char count[32];
    std::snprintf(count, sizeof count, "%d / %d", int(fr->rows.size()), FRIENDS_MAX);
    pt_right_note(count, Rectangle{r.x + 4, y, r.width - 8, h}, y);
    // This is the height the editor measured in the frame before, so the list adjusts one frame
    // after the editor's content grows or shrinks.
    const float top = y + h + 6, editor_h = t.fr_editor_h;
    const float list_h = r.y + r.height - top - editor_h - 6;
    const int n = int(fr->rows.size());
    // An index outside the list, as after a deletion, shows as no selection.
    t.fr_sheet.sel_row = fr->selected >= 0 && fr->selected < n ? fr->selected : -1;
    const float lh = list_h > 40 ? list_h : 40;
    const int pressed = vui_sheet(PT_ID_FR_SHEET, Rectangle{r.x + 4, top, r.width - 8, lh}, &t.fr_sheet,
                                  t.fr_cols, 3, n, friend_cell, cs);
    if (pressed >= 0 && pressed < n) friend_select(t, cs, pressed);
    friend_editor(t, cs, Rectangle{r.x + 4, top + lh + 6, r.width - 8, editor_h});
}

// Needs neither the Stations window nor its record. It changes the model and asks the navigation
// for the tab, and qso_log_draw_body notices that editing differs from qso_shown and scrolls the
// entry into view.
int qso_log_contact(client_state *cs, const char *callsign) {
    if (!cs || !cs->logbook || !callsign || !callsign[0]) return -1;
    const int at = logbook_add(cs->logbook, callsign);
    if (at < 0) {
        cs_toast(cs, TOAST_ERROR, "stations:qso", "The logbook is full.");
        // The toast passes, while the notice stays above the list for whoever opens the logbook
        // next. The tab is not opened here.
        cs->logbook->notice = full_notice();
        return -1;
    }
    if (cs->stations)
        for (int i = 0; i < cs->stations->count; i++) {
            const cs_station_row &row = cs->stations->rows[i];
            // Letter case is ignored, and a matching row without a grid is passed over in case a
            // later one has it. The first match with a grid wins; without one the contact's grid
            // is left as it was added.
            if (strcasecmp(row.callsign, callsign) != 0 || !row.grid[0]) continue;
            // Looked up by index after logbook_add, since adding to the vector may have moved its
            // entries.
            cs_qso &q = cs->logbook->qsos[size_t(at)];
            text_copy(q.grid, sizeof q.grid, row.grid, 7);
            break;
        }
    cs->logbook->editing = at;
    stations_focus_tab(cs, 1);
    nav_ask(cs, "stations:qso");
    return at;
}

int qso_log_export(client_state *cs, const char *path) {
    if (!cs || !cs->logbook || !logbook_export_adif(cs->logbook, path)) {
        cs_toast(cs, TOAST_ERROR, "stations:qso", "ADIF export failed (could not write file)");
        return -1;
    }
    int n = 0;
    // Entries without a callsign are not counted: with three entries, one of them still blank, the
    // toast and the result say 2.
    for (const cs_qso &q : cs->logbook->qsos) n += q.callsign[0] != 0;
    char text[1200];
    std::snprintf(text, sizeof text, "Exported %d QSO%s to %s", n, n == 1 ? "" : "s", path);
    cs_toast(cs, TOAST_SUCCESS, "stations:qso", text);
    return n;
}

bool qso_log_import(client_state *cs, const char *path) {
    // A result of 0 or more counts as success, so true does not mean that a contact was added.
    // Only a negative result brings the toast.
    if (cs && act_qso_import_adif(cs, path) >= 0) return true;
    cs_toast(cs, TOAST_ERROR, "stations:qso", "ADIF import failed (cannot read file)");
    return false;
}
