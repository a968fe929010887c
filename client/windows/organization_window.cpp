/*
 * Draws the window with the Cluster and People tabs and turns clicks into commands to the daemon.
 * The draw function applies a pending navigation request, runs the tab strip and hands over to
 * draw_cluster or draw_people, which poll for fresh state and draw it from top to bottom. The
 * parts take a y and mostly return the y below them, so the content height is known when a frame
 * ends and sets the scroll range of the next. Lists stay in the client state, and the record keeps
 * selections by name or id, typed text and open questions. Typed passwords are wiped when the tab
 * or session changes and when the window is hidden.
 */
#include "client/windows/organization_window.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "client/core/act_connect.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/desktop/vdesktop.h"
#include "client/models/access_words.h"
#include "client/models/accounts_model.h"
#include "client/models/clock_logic.h"
#include "client/models/cluster_model.h"
#include "client/models/nav_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vchars.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_form.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_sheet.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/components.h"
#include "client/windows/ui_rows.h"
#include "common/text.h"

namespace {

enum : vui_widget_id {
    ID_BASE = 0x4f470000,
    ID_TABS = ID_BASE + 1,
    ID_SCROLL,
    ID_NOTICE_OK,
    ID_GATE_UP_FIELD,
    ID_GATE_UP,
    ID_GATE_PEOPLE_FIELD,
    ID_GATE_PEOPLE,
    ID_GATE_PW_FIELD,
    ID_GATE_PW,
    ID_GATE_SO_FIELD,
    ID_GATE_SO,
    ID_ADD_FIRST,
    ID_CONTINUE,
    ID_CANCEL_EXPLAIN,
    ID_PEOPLE_SHEET,
    ID_ADD,
    ID_CHANGE_ROLE,
    ID_RESET_PW,
    ID_ENABLE,
    ID_REMOVE,
    ID_F_NAME,
    ID_F_ROLE,
    ID_F_POS,
    ID_F_PW,
    ID_F_PW2,
    ID_F_SAVE,
    ID_F_CANCEL,
    ID_GUEST,
    ID_SIGN_OUT_OTHERS,
    ID_DISMISS,
    ID_PW_BASE,
    ID_PW_CHANGE,
    ID_SESS_SHEET,
    ID_SIGN_OUT,
    ID_RM_ASK,
    ID_RM_YES,
    ID_RM_NO,
    // Each request adds its place in the list, so the third has 0x102 and 0x112 above the base.
    // The ranges are 16 apart and the drawing loop stops at 8 requests, which keeps them from
    // meeting.
    ID_CL_APPROVE = ID_BASE + 0x100,  // + the request's place
    ID_CL_DENY = ID_BASE + 0x110,
    ID_CL_QUERY = ID_BASE + 0x120,
    ID_CL_SHEET,
    ID_CL_HOST,
    ID_CL_PORT,
    ID_CL_LABEL,
    ID_CL_JOIN,
    ID_CL_LEAVE,
    ID_CL_ASK,
    ID_CL_ASK_YES,
    ID_CL_ASK_NO,
    ID_CL_SCROLL,
};

const Color k_dark_red{144, 0, 0, 255};
const Color k_brown{96, 48, 0, 255};

// The position is the tab number that rec.tab and navigation requests use: 0 for Cluster, 1 for
// People.
const char *const tab_labels[] = {"Cluster", "People"};
// The order must follow the role numbers, since role_index takes role number less one as the place
// in this list, and saving the form reads the word back from it.
const char *const s_role_opts[] = {"operator", "technician", "administrator"};

// The window's record: what it keeps from frame to frame, made and freed with the window.
struct organization_window {
    int tab = 0;
    vui_scroll sc{};
    float content_h = 0;
    // The Cluster tab's height as last drawn, and its scroll when the window is too short for it.
    vui_scroll cl_sc{};
    float cl_content_h = 0;
    // The session id this tab was last drawn for. A different one makes draw_people clear what was
    // typed and selected.
    uint32_t last_session = 0;
    // Time of the last poll in seconds; 0 asks for a new one on the next connected frame.
    double people_last_poll = 0;
    // The posture word as last seen, compared with the current one to notice a station that has
    // just got its first accounts. Empty means there is nothing to compare with.
    char prev_posture[16] = {};
    bool org_note = false;
    bool explain_open = false;
    // The selection is kept by name, so it stays on the same person when the roster changes order.
    // 24 characters and the terminator fit.
    char sel_account[25] = {};
    int64_t sel_session_id = 0;
    // The name the removal question was opened for, held apart from the selection so that the
    // question cannot move to another person while it is open.
    char rm_name[25] = {};
    uint8_t rm_open = 0;
    // form_edit fixes the name and lets the password stay empty. form_role_locked makes the role
    // administrator, for the first account on the station.
    bool form_open = false, form_edit = false, form_role_locked = false;
    char f_name[25] = {}, f_pos[32] = {}, f_pw[64] = {}, f_pw2[64] = {}, f_err[192] = {};
    vui_dropdown_state f_role{};
    char pw_base[64] = {};
    vui_text_edit name_edit{}, pos_edit{}, pw_edit{}, pw2_edit{}, base_edit{};
    vui_sheet_col people_cols[4] = {{"NAME", 130, 0, 0, {}},
                                    {"ROLE", 110, 0, 0, {}},
                                    {"STATUS", 80, 0, 0, {}},
                                    {"POSITION", 0, 0, 0, {}}};
    vui_sheet_state people_sheet = vui_sheet_state_new();
    vui_sheet_col sess_cols[4] = {
        {"NAME", 250, 0, 0, {}}, {"ROLE", 110, 0, 0, {}}, {"FROM", 118, 0, 0, {}}, {"IDLE", 0, 0, 0, {}}};
    vui_sheet_state sess_sheet = vui_sheet_state_new();
    // The session columns without ROLE, used while the posture number is not 3. sess_cell_plain
    // maps them to the full set.
    vui_sheet_col sess_cols_plain[3] = {
        {"NAME", 250, 0, 0, {}}, {"FROM", 118, 0, 0, {}}, {"IDLE", 0, 0, 0, {}}};
    vui_sheet_state sess_sheet_plain = vui_sheet_state_new();
    // The Cluster tab's state.
    double cl_last_poll = -100;
    char cl_host[64] = {}, cl_port[8] = "8488", cl_label[33] = {};
    vui_text_edit cl_host_edit{}, cl_port_edit{}, cl_label_edit{};
    char sel_member[24] = {};
    // The member whose status was last asked for. It is separate from sel_member, so the status
    // block stays when another row is selected.
    char cl_detail_member[17] = {};
    uint8_t cl_leave_confirm = 0;
    vui_sheet_col mem_cols[5] = {{"MEMBER", 140, 0, 0, {}},
                                 {"STATE", 90, 0, 0, {}},
                                 {"BAND", 52, 0, 0, {}},
                                 {"DIAL", 80, VUI_SHEET_NUMBER, 0, {}},
                                 {"LAST SEEN", 0, 0, 0, {}}};
    vui_sheet_state mem_sheet = vui_sheet_state_new();
    int64_t now_ms = 0;  // the wall clock of the frame, for the members' LAST SEEN
    // Borrowed pointers for the sheet callbacks, which get just the record as their context. They
    // are set again on each draw before a sheet runs and are not owned here.
    const cs_accounts *acc = nullptr;
    const client_state *cs_seen = nullptr;
    const cs_cluster *cl = nullptr;
};

// The row names given to vui_form_begin; draw_cluster asks for each row by the same words.
const char *const labels[] = {"Host", "Port", "Name"};

Color col(uint32_t rgb) { return vs_rgb(rgb); }
const vs_theme *th() { return vs_theme_cur(); }
float ctl_h() { return float(vs_metrics()->control_h); }
float line_h(int role = 1) { return float(vs_text_h(role)); }
bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }
// A sheet as high as its rows (one empty row's room with none) under its header.
float sheet_h(int rows) {
    const vs_metrics_preset *m = vs_metrics();
    // With rows 18 high and a header of 20, three rows take 80 pixels, and an empty list takes 44
    // like a list of one.
    return float(std::max(rows, 1) * m->row_h + m->header_h + 6);
}

bool button(vui_widget_id id, Rectangle r, const char *label, const char *tip = nullptr) {
    const bool hit = vui_button(id, r, label);
    if (tip) vui_tooltip(id, r, tip);
    return hit;
}

// A paragraph wrapped to the width; the y below it.
float para(const char *text, float x, float y, float w, int role, Color c) {
    return y + float(vs_text_wrapped_r(text, int(x), int(y), int(w), role, c)) + 4;
}

// Clears the whole buffer, not just its first byte, so no characters of an old password stay
// behind the terminator.
void wipe(char *buf, size_t size) { std::memset(buf, 0, size); }

// Covers the form's two password fields and the station password, the same three that
// organization_passwords_empty looks at. A new password field in the record belongs in both.
void wipe_passwords(organization_window &rec) {
    wipe(rec.f_pw, sizeof rec.f_pw);
    wipe(rec.f_pw2, sizeof rec.f_pw2);
    wipe(rec.pw_base, sizeof rec.pw_base);
}

// Closes the form and empties it, passwords included, with the role back at the first choice. The
// station password is not part of the form and stays.
void people_form_reset(organization_window &rec) {
    rec.form_open = rec.form_edit = rec.form_role_locked = false;
    wipe(rec.f_name, sizeof rec.f_name);
    wipe(rec.f_pos, sizeof rec.f_pos);
    wipe(rec.f_pw, sizeof rec.f_pw);
    wipe(rec.f_pw2, sizeof rec.f_pw2);
    rec.f_err[0] = '\0';
    rec.f_role = vui_dropdown_state{};
    rec.f_role.selected = 0;
}

void poll_now(organization_window &rec) { rec.people_last_poll = 0; }

int role_index(const char *role) {
    const int r = rv_role(role);
    // Role number 3 gives place 2, administrator. A word that rv_role gives no positive number for
    // falls back to 0, operator, the lowest choice.
    return r > 0 ? r - 1 : 0;
}

// A password field: editable and masked, or one "*" a character (at most 32) when read-only.
void org_pw_field(vui_widget_id id, Rectangle r, vui_text_edit *e, char *buf, size_t size, const char *placeholder,
                  bool editable) {
    if (editable) {
        // The editor is pointed at the caller's buffer again on each draw, so what is typed lands
        // directly in the record and is reached by wipe_passwords.
        e->text = buf, e->size = size, e->password = 1, e->filter = nullptr;
        vui_text_input(id, r, e, placeholder);
        return;
    }
    vcr_DrawRectangleRec(r, col(th()->face));
    vcr_DrawRectangleLinesEx(r, 1, col(th()->frame));
    // Room for the 32 stars at most and the terminator. The stars come from the length alone, so
    // the read-only field does not draw the text itself.
    char stars[33];
    const size_t n = std::min<size_t>(std::strlen(buf), 32);
    std::memset(stars, '*', n);
    stars[n] = '\0';
    const int ty = int(r.y + (r.height - line_h()) / 2);
    if (n)
        vs_text_r(stars, int(r.x) + 4, ty, 1, col(th()->text));
    else
        vs_text_fitted(placeholder, int(r.x) + 4, ty, int(r.width) - 8, 1, col(th()->text_hint));
}

int need_of(client_state *cs, const char *command) {
    const int n = ui_cmd_need(cs, command);
    return n > 0 ? n : 3;  // not known yet counts as administrator
}

// With posture number 1 each seat counts as administrator; otherwise the role number must be 3.
bool seat_admin(const client_state *cs) { return cs_role_number(cs->role) >= 3 || cs_posture_number(cs->posture) == 1; }

// ---- sheets --------------------------------------------------------------------------------------

void people_cell(int row, int c, void *ctx, char *buf, size_t size) {
    organization_window &rec = *static_cast<organization_window *>(ctx);
    // The sheet may ask for a row the roster does not have, or before the roster is known; such a
    // cell is blank. The size test keeps an empty buffer untouched.
    if (!rec.acc || row < 0 || row >= int(rec.acc->accounts.size())) {
        if (size) buf[0] = '\0';
        return;
    }
    const cs_account_row &a = rec.acc->accounts[size_t(row)];
    const char *t = c == 0 ? a.name : c == 1 ? a.role : c == 2 ? (a.enabled ? "active" : "disabled")
                                                          : (a.position[0] ? a.position : "\xe2\x80\x94");
    text_copy(buf, size, t);
}

bool people_row_emph(int row, void *ctx) {
    organization_window &rec = *static_cast<organization_window *>(ctx);
    // A session without an account name must not match, so the name is tested for being non-empty
    // before it is compared.
    return rec.acc && rec.cs_seen && row >= 0 && row < int(rec.acc->accounts.size()) &&
           rec.cs_seen->account[0] && is(rec.acc->accounts[size_t(row)].name, rec.cs_seen->account);
}

// The account name comes first, then "guest:" with the client's name, then the client's name alone
// or "(unnamed)". A guest on the client "tablet" looking at its own row reads "guest:tablet
// (you)".
void session_name(organization_window &rec, const cs_session_row &s, char *buf, size_t size) {
    char name[64];
    if (s.account[0])
        text_copy(name, sizeof name, s.account);
    else if (s.guest)
        std::snprintf(name, sizeof name, "guest:%s", s.client_name);
    else
        text_copy(name, sizeof name, s.client_name[0] ? s.client_name : "(unnamed)");
    if (rec.cs_seen && uint32_t(s.client_id) == rec.cs_seen->session_id)
        std::snprintf(buf, size, "%s (you)", name);
    else
        text_copy(buf, size, name);
}

void sess_cell_at(organization_window &rec, int row, int c, char *buf, size_t size) {
    if (!rec.acc || row < 0 || row >= int(rec.acc->sessions.size())) {
        if (size) buf[0] = '\0';
        return;
    }
    const cs_session_row &s = rec.acc->sessions[size_t(row)];
    if (c == 0)
        session_name(rec, s, buf, size);
    else if (c == 1) text_copy(buf, size, s.role);
    else if (c == 2) text_copy(buf, size, s.addr);
    else stl_span_text(s.idle_ms, buf, size);
}

void sess_cell(int row, int c, void *ctx, char *buf, size_t size) {
    organization_window &rec = *static_cast<organization_window *>(ctx);
    sess_cell_at(rec, row, c, buf, size);
}
void sess_cell_plain(int row, int c, void *ctx, char *buf, size_t size) {
    organization_window &rec = *static_cast<organization_window *>(ctx);
    // Steps over ROLE: column 1 here is FROM, column 2 of the full set, and column 2 is IDLE,
    // column 3 there.
    sess_cell_at(rec, row, c == 0 ? 0 : c + 1, buf, size);
}

bool sess_row_emph(int row, void *ctx) {
    organization_window &rec = *static_cast<organization_window *>(ctx);
    return rec.acc && rec.cs_seen && row >= 0 && row < int(rec.acc->sessions.size()) &&
           uint32_t(rec.acc->sessions[size_t(row)].client_id) == rec.cs_seen->session_id;
}

// ---- the person form -----------------------------------------------------------------------------

void open_form(organization_window &rec, const cs_accounts *m, const cs_account_row *edit,
               bool focus_password) {
    // The reset comes first, so nothing typed for one person carries over to the next. For an edit
    // the name, position and role are then filled in, while the passwords stay empty, which means
    // no change.
    people_form_reset(rec);
    rec.form_open = true;
    if (edit) {
        rec.form_edit = true;
        text_copy(rec.f_name, sizeof rec.f_name, edit->name);
        text_copy(rec.f_pos, sizeof rec.f_pos, edit->position);
        rec.f_role.selected = role_index(edit->role);
        vui_text_input_reset_cursor(ID_F_POS, std::strlen(rec.f_pos));
        if (focus_password) vui_set_focus(ID_F_PW);
    } else {
        // The role is locked when the roster has loaded and is empty. A roster still on its way
        // proves nothing about the first account, so the role stays open.
        rec.form_role_locked = m->loaded && m->accounts.empty();
    }
}

float form_row_label(const char *t, float x, float y) {
    vs_text_r(t, int(x), int(y + (ctl_h() - line_h()) / 2), 1, col(th()->text));
    // The labels take 78 pixels, and the fields start after them in one column.
    return x + 78;
}

// Draws the fields over the record's buffers, then the buttons, and acts on a click last. A check
// that fails leaves the form open with its text; a save or a cancel clears it.
float draw_person_form(organization_window &rec, client_state *cs, float x, float y, float w) {
    cs_accounts *m = cs->accounts;
    y = ui_section_header(x, y, w, rec.form_edit ? "EDIT PERSON" : "ADD PERSON") + 4;
    // Of the 86 pixels, 78 go to the label and 8 stay free. A width of 300 gives fields of 214,
    // and 400 would give 314 but is held to 260.
    const float fw = std::clamp(w - 86, 90.0f, 260.0f);
    float fx = form_row_label("Name:", x, y);
    // The name is drawn as plain text while editing, because saving addresses the account by name
    // and another name would reach another account.
    if (rec.form_edit) {
        const Rectangle r{fx, y, fw, ctl_h()};
        vcr_DrawRectangleRec(r, col(th()->face));
        vcr_DrawRectangleLinesEx(r, 1, col(th()->frame));
        vs_text_r(rec.f_name, int(fx) + 4, int(y + (ctl_h() - line_h()) / 2), 1, col(th()->text));
    } else {
        rec.name_edit.text = rec.f_name, rec.name_edit.size = sizeof rec.f_name,
        rec.name_edit.filter = &vchars_account_name;
        vui_text_input(ID_F_NAME, Rectangle{fx, y, fw, ctl_h()}, &rec.name_edit, "a-z 0-9 _ - (max 24)");
    }
    y += ctl_h() + 4;
    fx = form_row_label("Role:", x, y);
    if (rec.form_role_locked) {
        const Rectangle r{fx, y, 160, ctl_h()};
        vcr_DrawRectangleRec(r, col(th()->face));
        vcr_DrawRectangleLinesEx(r, 1, col(th()->frame));
        vs_text_r("administrator", int(fx) + 4, int(y + (ctl_h() - line_h()) / 2), 1, col(th()->text));
        vs_text_r("the first account must be an administrator", int(fx + 168), int(y + (ctl_h() - line_h(0)) / 2), 0,
                  col(th()->text));
    } else {
        vui_dropdown(ID_F_ROLE, Rectangle{fx, y, 160, ctl_h()}, &rec.f_role, s_role_opts, 3);
    }
    y += ctl_h() + 4;
    y = para("operator: send and receive. technician: also the radio and the station's settings. administrator: "
             "everything, including people.",
             x, y, w, 0, col(th()->text_dim));
    fx = form_row_label("Position:", x, y);
    rec.pos_edit.text = rec.f_pos, rec.pos_edit.size = sizeof rec.f_pos, rec.pos_edit.filter = nullptr;
    vui_text_input(ID_F_POS, Rectangle{fx, y, fw, ctl_h()}, &rec.pos_edit, "optional, e.g. OPS CHIEF");
    y += ctl_h() + 4;
    fx = form_row_label("Password:", x, y);
    org_pw_field(ID_F_PW, Rectangle{fx, y, fw, ctl_h()}, &rec.pw_edit, rec.f_pw, sizeof rec.f_pw,
                 rec.form_edit ? "leave empty to keep the current one" : "required", true);
    y += ctl_h() + 4;
    fx = form_row_label("Confirm:", x, y);
    org_pw_field(ID_F_PW2, Rectangle{fx, y, fw, ctl_h()}, &rec.pw2_edit, rec.f_pw2, sizeof rec.f_pw2,
                 "retype it", true);
    y += ctl_h() + 6;
    const bool save =
        button(ID_F_SAVE, Rectangle{x, y, 110, ctl_h()}, rec.form_edit ? "Save changes" : "Create");
    const bool cancel = button(ID_F_CANCEL, Rectangle{x + 118, y, 90, ctl_h()}, "Cancel");
    y += ctl_h() + 4;
    // Set by a failed check further down, so the message shows from the next draw on.
    if (rec.f_err[0]) y = para(rec.f_err, x, y, w, 0, k_dark_red);
    if (cancel) {
        people_form_reset(rec);
    } else if (save) {
        char name[25];
        // Hands back the name in lower case, which is the form that gets sent. It writes up to 25
        // bytes, so the buffer here must be that large.
        const char *err = org_person_check(m, rec.form_edit, rec.f_name, rec.f_pw, rec.f_pw2, name);
        if (err) {
            text_copy(rec.f_err, sizeof rec.f_err, err);
        } else {
            const char *role =
                rec.form_role_locked ? "administrator" : s_role_opts[std::clamp(rec.f_role.selected, 0, 2)];
            // Runs when a person is added while the posture number is not yet 3, and must come
            // before the command that adds the account. Editing a person skips it.
            if (!rec.form_edit && cs_posture_number(cs->posture) != 3) cs_posture_change_own(cs);
            // An empty password goes as null, which on an edit leaves the current one in place.
            // The form must not be reset before this call, since the position and password passed
            // are its own buffers.
            act_account_set(cs, name, role, rec.f_pos, rec.f_pw[0] ? rec.f_pw : nullptr, false, false);
            people_form_reset(rec);
            poll_now(rec);
        }
    }
    return y;
}

// ---- the People tab ------------------------------------------------------------------------------

float draw_accounts(organization_window &rec, client_state *cs, float x, float y, float w, bool people_gate,
                    int people_need) {
    cs_accounts *m = cs->accounts;
    const int n = int(m->accounts.size());
    // A person who has left the roster is dropped from the selection first, so the buttons below
    // cannot act on a name that is gone.
    if (rec.sel_account[0] && accounts_find(m, rec.sel_account) < 0) rec.sel_account[0] = '\0';
    rec.people_sheet.sel_row = rec.sel_account[0] ? accounts_find(m, rec.sel_account) : -1;
    rec.people_sheet.emphasis_fn = people_row_emph;
    // Room for up to eight people; a longer roster does not make the sheet any higher.
    const float h = sheet_h(std::min(n, 8));
    const int pressed = vui_sheet(ID_PEOPLE_SHEET, Rectangle{x, y, w, h}, &rec.people_sheet, rec.people_cols,
                                  4, n, people_cell, &rec);
    if (pressed >= 0 && pressed < n)
        text_copy(rec.sel_account, sizeof rec.sel_account, m->accounts[size_t(pressed)].name);
    y += h + 6;
    // The roster stays readable for someone without the right to change it; the gate row takes the
    // place of the buttons.
    if (people_gate) return y + ui_role_gate_row(cs, ID_GATE_PEOPLE_FIELD, ID_GATE_PEOPLE, x, y, w, people_need) + 4;
    // Until the station has said what this sign-in may do, no one is offered its changes.
    if (rec.form_open || ui_posture(cs) == 0) return y;
    float bx = x;
    if (button(ID_ADD, Rectangle{bx, y, 100, ctl_h()}, "Add person")) open_form(rec, m, nullptr, false);
    bx += 106;
    const int sel = rec.sel_account[0] ? accounts_find(m, rec.sel_account) : -1;
    if (sel < 0) {
        vs_text_wrapped_r("Select a person to change their role, reset their password, suspend or remove them.",
                          int(bx), int(y), int(std::max(60.0f, x + w - bx)), 0, col(th()->text_dim));
        return y + ctl_h() + 6;
    }
    // A copy rather than a reference, so the name and role hold even if a call below changes the
    // roster.
    const cs_account_row a = m->accounts[size_t(sel)];
    if (button(ID_CHANGE_ROLE, Rectangle{bx, y, 92, ctl_h()}, "Change role")) open_form(rec, m, &a, false);
    bx += 98;
    if (button(ID_RESET_PW, Rectangle{bx, y, 116, ctl_h()}, "Reset password")) open_form(rec, m, &a, true);
    bx += 122;
    if (button(ID_ENABLE, Rectangle{bx, y, 80, ctl_h()}, a.enabled ? "Disable" : "Enable")) {
        // Null for position and password, with the flag pair true and the opposite of the current
        // state, sends the change of the enabled state. The form passes false, false for that
        // pair.
        act_account_set(cs, a.name, a.role, nullptr, nullptr, true, !a.enabled);
        poll_now(rec);
    }
    bx += 86;
    if (button(ID_REMOVE, Rectangle{bx, y, 80, ctl_h()}, "Remove")) {
        // Opens the question and sends nothing. The command goes out from draw_remove_question
        // once it is answered.
        text_copy(rec.rm_name, sizeof rec.rm_name, a.name);
        rec.rm_open = 1;
    }
    return y + ctl_h() + 6;
}

float draw_walk_up(organization_window &rec, client_state *cs, float x, float y, float w) {
    y = ui_section_header(x, y, w, "WALK-UP ACCESS") + 4;
    // A local copy of the station's setting. A click sends the new value and asks for a poll, and
    // the box then goes on showing what the accounts model holds, not what was clicked.
    bool on = cs->accounts->guest_access;
    if (vui_checkbox(ID_GUEST, Rectangle{x, y, std::min(380.0f, w), 18}, "Allow walk-up guest operating (station password)",
                     &on)) {
        act_set_guest_access(cs, on);
        poll_now(rec);
    }
    y += 22;
    return para("Off: only account holders can connect \xe2\x80\x94 a walk-up cannot use this station, including for "
                "emergency traffic.",
                x, y, w, 0, k_brown);
}

float draw_sessions_before(organization_window &rec, client_state *cs, float x, float y, float w) {
    y = ui_section_header(x, y, w, "SESSIONS FROM BEFORE") + 4;
    y = para("This station now has accounts. Sessions that signed in with the station password BEFORE the first account "
             "was created keep the role they were granted \xe2\x80\x94 only account-bound sessions are revocable. They "
             "appear in the sessions list below under their own name (they are not walk-up guests). Sign them out if "
             "that matters.",
             x, y, w, 0, col(th()->text));
    float bx = x;
    if (seat_admin(cs)) {
        if (button(ID_SIGN_OUT_OTHERS, Rectangle{bx, y, 170, ctl_h()}, "Sign out others")) {
            // Each listed session but this one is signed out, one command apiece. Leaving out the
            // own id keeps this client connected.
            for (const cs_session_row &s : cs->accounts->sessions)
                if (uint32_t(s.client_id) != cs->session_id) act_logout_target(cs, s.client_id);
            rec.org_note = false;
            poll_now(rec);
        }
        bx += 178;
    }
    if (button(ID_DISMISS, Rectangle{bx, y, 90, ctl_h()}, "Dismiss")) rec.org_note = false;
    return y + ctl_h() + 6;
}

float draw_station_password(organization_window &rec, client_state *cs, float x, float y, float w) {
    const int posture = cs_posture_number(cs->posture);
    y = ui_section_header(x, y, w, "STATION PASSWORD") + 4;
    y = para(rv_station_password_note(posture), x, y, w, 0, col(th()->text_dim));
    // need_of gives 3 while the command's required role is unknown, so an unanswered lookup shows
    // the field as gated for anyone below administrator.
    const int need = need_of(cs, "set_password");
    const bool gated = ui_gate(cs, need) != 0;
    const float fw = std::clamp(w - 200, 90.0f, 260.0f);
    // Gated, the field is read-only and shows stars for anything already typed; the Change button
    // is left out and the gate row stands below.
    org_pw_field(ID_PW_BASE, Rectangle{x, y, fw, ctl_h()}, &rec.base_edit, rec.pw_base, sizeof rec.pw_base,
                 "new station password", !gated);
    if (!gated && posture == 0) return y + ctl_h() + 6;  // what this sign-in may do is not known yet
    if (!gated) {
        if (button(ID_PW_CHANGE, Rectangle{x + fw + 8, y, 80, ctl_h()}, "Change")) {
            if (!rec.pw_base[0]) {
                cs_toast(cs, TOAST_ERROR, "organization:people", "The station password cannot be empty.");
            } else {
                // Sent with the role word "operator". The buffer is wiped right after the call, so
                // the password does not stay in the field.
                act_set_password_role(cs, rec.pw_base, "operator");
                wipe(rec.pw_base, sizeof rec.pw_base);
            }
        }
        return y + ctl_h() + 6;
    }
    y += ctl_h() + 4;
    return y + ui_role_gate_row(cs, ID_GATE_PW_FIELD, ID_GATE_PW, x, y, w, need) + 4;
}

float draw_sessions(organization_window &rec, client_state *cs, float x, float y, float w) {
    cs_accounts *m = cs->accounts;
    y = ui_section_header(x, y + 6, w, "SESSIONS ON THIS MEMBER") + 4;
    if (!m->sessions_refusal.empty()) return para(m->sessions_refusal.c_str(), x, y, w, 0, k_dark_red);
    if (!m->sessions_loaded) return para("Reading the session list...", x, y, w, 0, col(th()->text_dim));
    const int n = int(m->sessions.size());
    int sel = -1;
    // The selected session is looked up by id on each draw, as its row can change between polls.
    // One that has ended clears the selection.
    for (int i = 0; i < n; i++)
        if (rec.sel_session_id && m->sessions[size_t(i)].client_id == rec.sel_session_id) sel = i;
    if (sel < 0) rec.sel_session_id = 0;
    const bool org = cs_posture_number(cs->posture) == 3;
    // Each column set has its own sheet state, while the widget id is shared, since just one of
    // the two is drawn in a frame.
    vui_sheet_state &st = org ? rec.sess_sheet : rec.sess_sheet_plain;
    st.sel_row = sel;
    st.emphasis_fn = sess_row_emph;
    const float h = sheet_h(std::min(n, 6));
    const int pressed =
        org ? vui_sheet(ID_SESS_SHEET, Rectangle{x, y, w, h}, &st, rec.sess_cols, 4, n, sess_cell, &rec)
            : vui_sheet(ID_SESS_SHEET, Rectangle{x, y, w, h}, &st, rec.sess_cols_plain, 3, n, sess_cell_plain,
                        &rec);
    if (pressed >= 0 && pressed < n) {
        rec.sel_session_id = m->sessions[size_t(pressed)].client_id;
        // Taking the new row at once lets the Sign out button below belong to the row just
        // pressed, in the same frame.
        sel = pressed;
    }
    y += h + 6;
    // The own session can be selected but gets no Sign out button.
    const bool other = sel >= 0 && uint32_t(m->sessions[size_t(sel)].client_id) != cs->session_id;
    if (other) {
        if (seat_admin(cs)) {
            if (button(ID_SIGN_OUT, Rectangle{x, y, 110, 24}, "Sign out",
                       "Tear down that seat's session on this member. The operator can sign in again unless their "
                       "account is also disabled")) {
                act_logout_target(cs, rec.sel_session_id);
                rec.sel_session_id = 0;
                poll_now(rec);
            }
            return y + 30;
        }
        // Signing out another seat takes an administrator, so the row asks for role 3 directly
        // rather than looking up a command.
        return y + ui_role_gate_row(cs, ID_GATE_SO_FIELD, ID_GATE_SO, x, y, w, 3) + 4;
    }
    if (seat_admin(cs))
        y = std::max(y + 24, para("Select another seat to sign it out (your own session disconnects from the Connect "
                                  "panel).",
                                  x, y, w, 0, col(th()->text_dim)));
    return y;
}

void draw_remove_question(organization_window &rec, client_state *cs) {
    // While the flag is set the question is drawn on each frame. The modal also gets the flag's
    // address.
    if (!rec.rm_open) return;
    const Rectangle b =
        vui_modal_begin(ID_RM_ASK, 420, 140 + vui_modal_chrome_h(), "Remove person?", &rec.rm_open);
    char q[96];
    std::snprintf(q, sizeof q, "Remove the account '%s' from this station?", rec.rm_name);
    float y = para(q, b.x + 10, b.y + 10, b.width - 20, 1, col(th()->text));
    para("The removal replicates to every cluster member. Their live sessions are torn down on the next command.",
         b.x + 10, y, b.width - 20, 0, col(th()->text_dim));
    const float by = b.y + b.height - 32;
    const float right = b.x + b.width;
    bool yes = false;
    if (vui_button(ID_RM_YES, Rectangle{right - 190, by, 90, 24}, "Remove")) yes = true;
    if (vui_button(ID_RM_NO, Rectangle{right - 94, by, 84, 24}, "Cancel")) rec.rm_open = 0;
    vui_modal_end();
    // The answer is held until vui_modal_end has run, so the command and the closing come after
    // the modal has finished drawing.
    if (yes) {
        act_account_delete(cs, rec.rm_name);
        rec.rm_open = 0;
        poll_now(rec);
    }
}

// Clears old state if the session changed, polls, then draws the sections that posture, role and
// any refusal call for. The sections share one y, which becomes the content height at the end.
void draw_people(organization_window &rec, client_state *cs, Rectangle area) {
    cs_accounts *m = cs->accounts;
    if (!m) return;
    rec.acc = m;
    rec.cs_seen = cs;
    const bool session_changed = cs->session_id != rec.last_session;
    // A new sign-in must not inherit typed passwords, selections or an open question from the one
    // before it, so all of them go before anything is drawn.
    if (session_changed) {
        rec.last_session = cs->session_id;
        people_form_reset(rec);
        rec.sel_account[0] = '\0';
        rec.sel_session_id = 0;
        rec.people_sheet.sel_row = rec.sess_sheet.sel_row = rec.sess_sheet_plain.sel_row = -1;
        wipe_passwords(rec);
        ui_role_gate_wipe();
        rec.prev_posture[0] = '\0';
        rec.org_note = rec.explain_open = false;
        rec.rm_open = 0;
        rec.people_last_poll = 0;
    }
    const bool connected = cs->link_state == 3;
    const double now = GetTime();
    // Asks at once after poll_now or a new session, otherwise once more than 5 seconds have
    // passed. The time is stored before the requests, so the next frame does not repeat them.
    if (connected && (rec.people_last_poll == 0 || now - rec.people_last_poll > 5.0)) {
        rec.people_last_poll = now;
        act_list_sessions(cs);
        // The roster is not asked for again while the daemon has refused it for lack of rights.
        // The session list is asked for all the same.
        if (!(!m->refusal.empty() && m->insufficient_role)) act_account_list(cs);
    }
    // On the frame of a session change the comparison is skipped and the previous posture stays
    // empty, so the new session's posture is not taken for a change from the old one. Later,
    // "solo" followed by "org" raises the note about earlier sessions.
    if (!session_changed) {
        if ((is(rec.prev_posture, "solo") || is(rec.prev_posture, "solo_split")) && is(cs->posture, "org"))
            rec.org_note = true;
        text_copy(rec.prev_posture, sizeof rec.prev_posture, cs->posture);
    }

    const Rectangle in = vui_scroll_begin(ID_SCROLL, area, &rec.sc, rec.content_h);
    const float x = in.x + 12, w = std::max(60.0f, in.width - 24), top = in.y + 12;
    float y = top;
    if (!connected) {
        vs_text_wrapped_r("Not signed in \xe2\x80\x94 the Connect panel has the reason.", int(x), int(y), int(w), 1,
                          col(th()->text_dim));
        // A fixed height, since the single line drawn here needs no measuring.
        rec.content_h = 32;
        vui_scroll_end();
        return;
    }
    const int posture = cs_posture_number(cs->posture), role = cs_role_number(cs->role);
    char access[256];
    rv_access_text(posture, role, cs->account, cs->guest, cs->client_name, access, sizeof access);
    y = para(access, x, y, w, 1, posture == 3 ? ui_role_color(cs->role) : col(th()->text)) + 4;

    // Stays on each draw until OK is pressed, which reports it as read.
    if (cs->posture_notice) {
        y = ui_section_header(x, y, w, "WHAT CHANGED") + 4;
        y = para(rv_split_on_explainer(cs->posture_notice), x, y, w, 0, col(th()->text));
        if (button(ID_NOTICE_OK, Rectangle{x, y, 90, ctl_h()}, "OK")) cs_posture_notice_read(cs);
        y += ctl_h() + 6;
    }

    const int people_need = need_of(cs, "account_set");
    const bool people_gate = ui_gate(cs, people_need) != 0;
    const bool refused = !m->refusal.empty();
    // The first match decides what stands under the introduction: an open form, the explanation,
    // the gate row, or the Add person button. That button leads to the explanation, and Continue
    // there opens the form, so the first account is not added unread.
    auto people_intro_part = [&] {
        y = ui_section_header(x, y, w, "PEOPLE") + 4;
        y = para(rv_people_intro(posture), x, y, w, 0, col(th()->text));
        if (rec.form_open) {
            y = draw_person_form(rec, cs, x, y, w);
        } else if (rec.explain_open) {
            y = ui_section_header(x, y, w, "BEFORE YOU ADD THE FIRST PERSON") + 4;
            y = para(rv_first_account_explainer(), x, y, w, 0, col(th()->text)) + 4;
            if (button(ID_CONTINUE, Rectangle{x, y, 150, ctl_h()}, "Continue")) {
                rec.explain_open = false;
                open_form(rec, m, nullptr, false);
            }
            if (button(ID_CANCEL_EXPLAIN, Rectangle{x + 158, y, 90, ctl_h()}, "Cancel"))
                rec.explain_open = false;
            y += ctl_h() + 6;
        } else if (people_gate) {
            y += ui_role_gate_row(cs, ID_GATE_PEOPLE_FIELD, ID_GATE_PEOPLE, x, y, w, people_need) + 4;
        } else {
            if (button(ID_ADD_FIRST, Rectangle{x, y, 110, ctl_h()}, "Add person", rv_add_person_tip()))
                rec.explain_open = true;
            y += ctl_h() + 6;
        }
    };
    auto refused_part = [&] {
        y = ui_section_header(x, y, w, "PEOPLE") + 4;
        // The gate row is offered when a higher role would help. For any other refusal the
        // daemon's own reason is shown.
        if (m->insufficient_role && people_gate)
            y += ui_role_gate_row(cs, ID_GATE_PEOPLE_FIELD, ID_GATE_PEOPLE, x, y, w, people_need) + 4;
        else
            y = para(m->refusal.c_str(), x, y, w, 0, k_dark_red);
    };

    // Posture 2 with a role below administrator offers a way up to the next role: role 1 is asked
    // for 2, and role 2 for 3. This row has its own ids because the People section below may draw
    // a gate row in the same frame.
    if (posture == 2 && role < 3) {
        y = ui_section_header(x, y, w, "ANOTHER PASSWORD") + 4;
        y = para("Some controls on this station need another password. Signing in with it keeps this window open; a "
                 "wrong one signs you back in as before.",
                 x, y, w, 0, col(th()->text));
        y += ui_role_gate_row(cs, ID_GATE_UP_FIELD, ID_GATE_UP, x, y, w, role >= 2 ? 3 : 2) + 4;
        if (refused) refused_part();
        else people_intro_part();
    } else if (refused) {
        refused_part();
    } else if (posture == 3 && m->loaded) {
        y = ui_section_header(x, y, w, "PEOPLE") + 4;
        y = draw_accounts(rec, cs, x, y, w, people_gate, people_need);
        // An open form is hidden while the gate is closed, but its contents stay in the record.
        if (rec.form_open && !people_gate) y = draw_person_form(rec, cs, x, y, w);
        y = draw_walk_up(rec, cs, x, y, w);
    } else if (posture == 3) {
        y = ui_section_header(x, y, w, "PEOPLE") + 4;
        y = para("Reading the roster...", x, y, w, 0, col(th()->text_dim));
    } else {
        people_intro_part();
    }
    if (posture == 3 && rec.org_note) y = draw_sessions_before(rec, cs, x, y, w);
    y = draw_station_password(rec, cs, x, y, w);
    y = draw_sessions(rec, cs, x, y, w);
    // top lies 12 below in.y, so this is the distance from in.y to the last y. The next frame's
    // scroll range uses it.
    rec.content_h = y - top + 12;
    vui_scroll_end();
    // Drawn after the scroll area has ended, so the question is not part of the scrolled content.
    draw_remove_question(rec, cs);
}

// ---- the Cluster tab -----------------------------------------------------------------------------

void mem_cell(int row, int c, void *ctx, char *buf, size_t size) {
    organization_window &rec = *static_cast<organization_window *>(ctx);
    if (!rec.cl || row < 0 || row >= int(rec.cl->members.size())) {
        if (size) buf[0] = '\0';
        return;
    }
    const cs_cluster_member &m = rec.cl->members[size_t(row)];
    switch (c) {
    case 0:
        if (m.label[0]) text_copy(buf, size, m.label);
        else std::snprintf(buf, size, "%.8s", m.member_id);
        break;
    case 1:
        // The order matters: the own daemon is named as such even when live is set, and a member
        // with no time seen reads "never reached" rather than "offline".
        text_copy(buf, size, m.self ? "this daemon" : m.live ? "LIVE" : m.last_seen_ms > 0 ? "offline" : "never reached");
        break;
    case 2: text_copy(buf, size, is(m.profile, "FZEVRA") ? "FM" : m.profile); break;
    case 3: org_dial_text(m.dial_hz, buf, size); break;
    default:
        if (m.self || m.last_seen_ms <= 0) {
            text_copy(buf, size, "\xe2\x80\x94");
        } else {
            // A time ahead of this clock counts as 0, so no negative age appears. At 9999 ms the
            // cell still says "now"; from 10000 ms it gives the span.
            const int64_t ago = std::max<int64_t>(0, rec.now_ms - m.last_seen_ms);
            if (ago < 10000) {
                text_copy(buf, size, "now");
            } else {
                char span[48];
                stl_span_text(ago, span, sizeof span);
                std::snprintf(buf, size, "%s ago", span);
            }
        }
    }
}

bool mem_row_emph(int row, void *ctx) {
    organization_window &rec = *static_cast<organization_window *>(ctx);
    return rec.cl && row >= 0 && row < int(rec.cl->members.size()) &&
           (rec.cl->members[size_t(row)].self || rec.cl->members[size_t(row)].live);
}

int member_index(const cs_cluster *c, const char *id) {
    // An empty id ends the loop before it starts and gives -1, so no selection cannot match a
    // member whose id is empty.
    for (size_t i = 0; id[0] && i < c->members.size(); i++)
        if (is(c->members[i].member_id, id)) return int(i);
    return -1;
}

void draw_leave_question(organization_window &rec, client_state *cs) {
    if (!rec.cl_leave_confirm) return;
    const Rectangle b =
        vui_modal_begin(ID_CL_ASK, 400, 120 + vui_modal_chrome_h(), "Leave cluster?", &rec.cl_leave_confirm);
    const float y = para("This daemon forgets the cluster secret and all members.", b.x + 10, b.y + 10, b.width - 20, 1,
                         col(th()->text));
    // Reads cs->cluster without a test of its own, so the caller must have made sure that it is
    // there.
    para(cs->cluster->mailkey_leased ? "The LEASED mailkey is purged immediately."
                                     : "A locally-registered mailkey is unaffected.",
         b.x + 10, y, b.width - 20, 0, col(th()->text_dim));
    const float by = b.y + b.height - 32, right = b.x + b.width;
    bool yes = false;
    if (vui_button(ID_CL_ASK_YES, Rectangle{right - 190, by, 90, 24}, "Leave")) yes = true;
    if (vui_button(ID_CL_ASK_NO, Rectangle{right - 94, by, 84, 24}, "Cancel")) rec.cl_leave_confirm = 0;
    vui_modal_end();
    if (yes) {
        rec.cl_leave_confirm = 0;
        act_cluster_leave(cs);
    }
}

// The Cluster tab from (tx, ty) on; the height it took.
float draw_cluster(organization_window &rec, client_state *cs, float tx, float ty, float tw) {
    cs_cluster *c = cs->cluster;
    if (!c) return 0;
    rec.cl = c;
    const float x = tx + 8, w = std::max(60.0f, tw - 16);
    float y = ty + 8;
    const double now = GetTime();
    // The stored time starts at -100, so the first draw asks at once: 0 - (-100) is over 3. Asking
    // comes before the test for valid state, or the waiting line would never be followed by data.
    if (now - rec.cl_last_poll > 3.0) {
        rec.cl_last_poll = now;
        act_cluster_status(cs);
    }
    if (!c->valid) {
        vs_text_r("Waiting for the daemon's cluster state...", int(x), int(y), 1, col(th()->text_dim));
        return y + line_h(1) - ty;
    }
    // Taken once per draw, so the lease times and each LAST SEEN cell are measured from the same
    // moment.
    rec.now_ms = nt_device_ms();
    char line[256];
    std::snprintf(line, sizeof line, "This member: %s%s%s", c->label[0] ? c->label : "(no label until first use)",
                  c->member_id[0] ? "   id " : "", c->member_id);
    y = para(line, x, y, w, 1, col(th()->text)) - 2;
    int live = 0;
    // Adds 0 or 1 per member, and one that is both live and this daemon counts once. Three members
    // with this daemon and one other live give 2 reachable.
    for (const cs_cluster_member &m : c->members) live += m.live || m.self;
    org_cluster_membership(int(c->members.size()), live, c->in_cluster, c->joining, c->join_target, c->join_port,
                           c->join_status, line, sizeof line);
    y = para(line, x, y, w, 1, col(th()->text)) - 2;
    if (c->mailkey_leased) {
        // Both times stop at 0. The hours are rounded down, so 5400000 ms left, an hour and a
        // half, reads as 1h.
        const long ago = long(std::max<int64_t>(0, rec.now_ms - c->lease_refreshed_ms) / 1000);
        const long hours = long(std::max<int64_t>(0, c->lease_expires_ms - rec.now_ms) / 3600000);
        std::snprintf(line, sizeof line,
                      "Mail registration: lent by the cluster (refreshed %lds ago; dropped after about %ldh without "
                      "cluster contact)",
                      ago, hours);
        y = para(line, x, y, w, 0, col(th()->tone_warn)) + 4;
    } else {
        y = para("Mail registration: this station's own; leaving a cluster never removes it", x, y, w, 0,
                 col(th()->text_dim)) + 4;
    }
    if (c->joining && c->join_fingerprint[0]) {
        y = ui_section_header(x, y, w, "JOIN IN PROGRESS") + 4;
        std::snprintf(line, sizeof line, "Key fingerprint: %s", c->join_fingerprint);
        y = para(line, x, y, w, 1, col(th()->text));
        y = para("The admin at the other member must see this SAME code on the request they approve.", x, y, w, 0,
                 col(th()->text_dim));
    } else if (!c->joining && std::strncmp(c->join_status, "failed:", 7) == 0) {
        std::snprintf(line, sizeof line, "Last join attempt %s", c->join_status);
        y = para(line, x, y, w, 0, k_dark_red);
    }
    if (!c->pending.empty()) {
        y = ui_section_header(x, y, w, "PENDING JOIN REQUESTS") + 4;
        y = para("Approving lends this station's mail registration to the new member (a trust decision).", x, y, w, 0,
                 col(th()->tone_warn));
        for (size_t i = 0; i < c->pending.size() && i < 8; i++) {
            // A copy, so the request id stays valid if approving changes the list before the Deny
            // button is drawn.
            const cs_cluster_pending p = c->pending[i];
            std::snprintf(line, sizeof line, "%s  '%s'  from %s   fp %s   (%ds ago)", p.callsign, p.label, p.host,
                          p.fingerprint, p.age_s);
            // With x at 0 and w at 400 the text gets 216 pixels from 4 or less, Approve stands at
            // 230 and Deny at 316, ending at 396.
            vs_text_fitted(line, int(x) + 4, int(y + 4), int(std::max(0.0f, w - 180)), 1, col(th()->text));
            if (vui_button(ID_CL_APPROVE + vui_widget_id(i), Rectangle{x + w - 170, y, 80, 24}, "Approve"))
                act_cluster_approve(cs, p.request_id);
            if (vui_button(ID_CL_DENY + vui_widget_id(i), Rectangle{x + w - 84, y, 80, 24}, "Deny"))
                act_cluster_deny(cs, p.request_id);
            y += 28;
        }
    }
    if (!c->members.empty()) {
        y = ui_section_header(x, y, w, "MEMBERS") + 4;
        const int n = int(c->members.size());
        if (rec.sel_member[0] && member_index(c, rec.sel_member) < 0) rec.sel_member[0] = '\0';
        const int sel = member_index(c, rec.sel_member);
        const cs_cluster_member *sm = sel >= 0 ? &c->members[size_t(sel)] : nullptr;
        // Querying needs a member that is live, is not this daemon and has an id. The button and
        // the advice take the same 28 pixels, so the sheet below does not jump as the selection
        // changes.
        if (sm && sm->live && !sm->self && sm->member_id[0]) {
            if (button(ID_CL_QUERY, Rectangle{x, y, 120, 24}, "Query member",
                       "Fetch this member's live status over the cluster link")) {
                text_copy(rec.cl_detail_member, sizeof rec.cl_detail_member, sm->member_id);
                act_cluster_member_status(cs, sm->member_id);
            }
            y += 28;
        } else {
            vs_text_r("Select a live member to query its status.", int(x) + 5, int(y + (24 - line_h(0)) / 2), 0,
                      col(th()->text_dim));
            y += 28;
        }
        rec.mem_sheet.sel_row = sel;
        rec.mem_sheet.emphasis_fn = mem_row_emph;
        const float h = sheet_h(std::min(n, 6));
        const int pressed =
            vui_sheet(ID_CL_SHEET, Rectangle{x, y, w, h}, &rec.mem_sheet, rec.mem_cols, 5, n, mem_cell, &rec);
        // Stored by id. The Query button is drawn above the sheet, so it follows a press on the
        // next frame.
        if (pressed >= 0 && pressed < n)
            text_copy(rec.sel_member, sizeof rec.sel_member, c->members[size_t(pressed)].member_id);
        y += h + 6;
    }
    if (rec.cl_detail_member[0]) {
        std::snprintf(line, sizeof line, "STATUS OF %s",
                      cluster_member_label(c, rec.cl_detail_member).c_str());
        y = ui_section_header(x, y, w, line) + 4;
        const cs_member_status *st = nullptr;
        // If several statuses carry the id, the last one in the list is shown. With none, the
        // block says it is querying; a status already held for that member shows at once.
        for (const cs_member_status &s : c->statuses)
            if (is(s.member_id, rec.cl_detail_member)) st = &s;
        if (!st) {
            y = para("Querying...", x, y, w, 0, col(th()->text_dim));
        } else if (!st->ok) {
            std::snprintf(line, sizeof line, "Query failed: %s", st->error);
            y = para(line, x, y, w, 1, k_dark_red);
        } else {
            std::snprintf(line, sizeof line, "callsign %s   MAC %s   relay %s", st->callsign[0] ? st->callsign : "?",
                          st->mac_state[0] ? st->mac_state : "?", st->relay_policy[0] ? st->relay_policy : "?");
            y = para(line, x, y, w, 0, col(th()->text));
            std::snprintf(line, sizeof line, "heard %d   messages %d   outbox %d pending / %d airing", st->heard_total,
                          st->messages_total, st->outbox_pending, st->outbox_airing);
            y = para(line, x, y, w, 0, col(th()->text));
            std::snprintf(line, sizeof line, "frames rx %lld   tx %lld", static_cast<long long>(st->frames_rx),
                          static_cast<long long>(st->frames_tx));
            y = para(line, x, y, w, 0, col(th()->text));
        }
    }
    // The join form shows while the daemon is neither in a cluster nor joining one. Joining shows
    // neither this form nor the Leave button unless in_cluster is set too.
    if (!c->in_cluster && !c->joining) {
        y = ui_section_header(x, y, w, "JOIN A CLUSTER") + 4;
        vui_form f;
        vui_form_begin(&f, x, y + 8, w, labels, 3);
        vui_form_note(&f, "Enter any existing member's address; an admin there approves this daemon into the station.", 0);
        rec.cl_host_edit.text = rec.cl_host, rec.cl_host_edit.size = sizeof rec.cl_host,
        rec.cl_host_edit.filter = nullptr;
        vui_text_input(ID_CL_HOST, vui_form_row(&f, "Host"), &rec.cl_host_edit, "e.g. valley.local");
        rec.cl_port_edit.text = rec.cl_port, rec.cl_port_edit.size = sizeof rec.cl_port,
        rec.cl_port_edit.filter = &vchars_digits;
        vui_text_input(ID_CL_PORT, vui_form_row(&f, "Port"), &rec.cl_port_edit, "8488");
        rec.cl_label_edit.text = rec.cl_label, rec.cl_label_edit.size = sizeof rec.cl_label,
        rec.cl_label_edit.filter = nullptr;
        const Rectangle lr = vui_form_row(&f, "Name");
        vui_text_input(ID_CL_LABEL, lr, &rec.cl_label_edit, "this daemon");
        vui_tooltip(ID_CL_LABEL, lr,
                    "What this daemon is called in the members list (e.g. valley, 40m-trailer); empty = hostname");
        const Rectangle jr = vui_form_block(&f, ctl_h());
        const Rectangle jb{jr.x, jr.y, float(vs_text_w_r("Join cluster", 1) + 24), ctl_h()};
        if (button(ID_CL_JOIN, jb, "Join cluster",
                   "Sends an enrollment request; nothing is shared until an admin at that member approves it")) {
            const long port = std::strtol(rec.cl_port, nullptr, 10);
            // An empty port field reads as 0 and fails the range, as does 70000. Without a host or
            // a port from 1 to 65535 the click sends nothing.
            if (rec.cl_host[0] && port > 0 && port <= 65535)
                act_cluster_join(cs, rec.cl_host, int(port), rec.cl_label);
        }
        y = f.top + float(vui_form_end(&f));
    } else if (c->in_cluster) {
        if (button(ID_CL_LEAVE, Rectangle{x, y, 130, 26}, "Leave cluster",
                   "Forgets the cluster secret and members; a LEASED mailkey is purged immediately"))
            rec.cl_leave_confirm = 1;
        y += 26;
    }
    return y + 8 - ty;
}

}  // namespace

// Gives null when the entries may be sent, otherwise the first problem as a sentence for the form.
// name_out must hold 25 bytes and is filled with the lower-case name even when a problem is
// returned.
const char *org_person_check(const cs_accounts *m, bool editing, const char *name, const char *password,
                             const char *confirm, char *name_out) {
    char n[25] = {};
    size_t k = 0;
    // Takes at most 24 characters, so "OPS-Chief" becomes "ops-chief". The cast matters because
    // tolower is undefined for negative values, which bytes above 127 can be where char is signed.
    for (const char *p = name ? name : ""; *p && k < 24; p++) n[k++] = char(std::tolower(static_cast<unsigned char>(*p)));
    text_copy(name_out, 25, n);
    if (!n[0]) return "A name is required.";
    for (const char *p = n; *p; p++)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_' || *p == '-'))
            return "A name must be 1-24 characters of a-z, 0-9, underscore or hyphen \xe2\x80\x94 no spaces.";
    // An edit skips the roster and password tests, since its name is expected in the list and an
    // empty password means no change.
    if (!editing) {
        if (!m || !m->loaded)
            return "The roster has not loaded yet \xe2\x80\x94 wait for the list so a new account cannot silently "
                   "overwrite an existing one.";
        if (accounts_find(m, n) >= 0) return "That name already has an account \xe2\x80\x94 select it in the list to edit it.";
        if (!password || !password[0]) return "A new account needs a password.";
    }
    // Applies to edits too: two empty fields match, but filling in just one of them is refused.
    // Null counts as empty.
    if (std::strcmp(password ? password : "", confirm ? confirm : "") != 0) return "The two passwords do not match.";
    return nullptr;
}

// Membership wins over a join in progress. With 3 members and 2 reachable the text ends in "3
// members, 2 reachable"; one member drops the "s".
void org_cluster_membership(int members, int reachable, bool in_cluster, bool joining, const char *target, int port,
                            const char *status, char *buf, size_t size) {
    if (in_cluster)
        std::snprintf(buf, size, "Member of this station's cluster - %d member%s, %d reachable", members,
                      members == 1 ? "" : "s", reachable);
    else if (joining)
        std::snprintf(buf, size, "Joining %s:%d - %s", target ? target : "", port, status ? status : "");
    else
        text_copy(buf, size, "Standalone (not in a cluster)");
}

void org_dial_text(long long dial_hz, char *buf, size_t size) {
    // Hertz to megahertz with three decimals: 7100000 gives "7.100". Zero or less shows a dash.
    if (dial_hz > 0) std::snprintf(buf, size, "%.3f", double(dial_hz) / 1e6);
    else text_copy(buf, size, "\xe2\x80\x94");
}

bool organization_passwords_empty() {
    // Has no window at hand, so it finds the record by the component's name, which must stay the
    // one the window is registered under.
    organization_window *recp = static_cast<organization_window *>(components_record("organization"));
    if (!recp) return true;  // no window, no password held
    organization_window &rec = *recp;
    return !rec.f_pw[0] && !rec.f_pw2[0] && !rec.pw_base[0];
}

void organization_on_hide(vd_window *w) {
    organization_window *recp = static_cast<organization_window *>(w ? w->record : nullptr);
    if (!recp) return;
    organization_window &rec = *recp;
    // Wipes the passwords and nothing else, so an open form keeps its name and position while the
    // window is hidden.
    wipe_passwords(rec);
}

// Both tabs poll from their drawing code, so one frame a second keeps the lists and ages moving
// while there is no input. Without a connection no idle frames are asked for.
float organization_window_idle_hz(vd_window *, client_state *cs) { return cs && cs->link_state == 3 ? 1.0f : 0.0f; }

void organization_window_draw(vd_window *w, client_state *cs, Rectangle r) {
    organization_window *recp = static_cast<organization_window *>(w ? w->record : nullptr);
    if (!recp) return;
    organization_window &rec = *recp;
    vcr_DrawRectangleRec(r, col(th()->face));
    if (!cs) return;
    if (cs->nav && is(cs->nav->focus.window, "organization")) {
        const int tab = cs->nav->focus.tab;
        // A tab number outside the two is ignored, but the request is taken either way. Left in
        // place, it would force the tab again on each frame and undo the user's clicks.
        if (tab == 0 || tab == 1) rec.tab = tab;
        nav_model_focus_taken(cs->nav);
    }
    const int was = rec.tab;
    rec.tab =
        vui_tab_strip(ID_TABS, Rectangle{r.x + 4, r.y + 4, r.width - 8, ctl_h()}, tab_labels, 2, rec.tab);
    if (rec.tab != was) wipe_passwords(rec);
    const float top = r.y + 4 + ctl_h() + 2;
    if (rec.tab == 0) {
        // Repeated on each Cluster frame, which also covers a switch made by navigation; that one
        // happens before was is read and so does not show up in the comparison above.
        wipe_passwords(rec);
        // Scrolls only in a window too short for it (its smallest size, a small screen, many
        // members), so that the join form and its button stay in reach.
        const Rectangle area{r.x, top, r.width, std::max(0.0f, r.y + r.height - top)};
        // Decided from the height of the last draw, which is 0 at first, so the first frame draws
        // without scrolling.
        const bool scrolls = rec.cl_content_h > area.height;
        const Rectangle in = scrolls ? vui_scroll_begin(ID_CL_SCROLL, area, &rec.cl_sc, rec.cl_content_h) : area;
        const float h = draw_cluster(rec, cs, in.x, in.y, in.width);
        if (scrolls) vui_scroll_end();
        // The choice above used the old height. Asking for another frame lets the new one take
        // effect at once instead of waiting for input or the idle rate.
        if (h != rec.cl_content_h) {
            rec.cl_content_h = h;
            vui_request_frame();
        }
        // Drawn outside the scroll area, and guarded because the question reads the cluster state.
        if (cs->cluster) draw_leave_question(rec, cs);
        return;
    }
    draw_people(rec, cs, Rectangle{r.x, top, r.width, std::max(0.0f, r.y + r.height - top)});
}

// Null when memory runs out. The functions that take the record from the window check for that and
// return early.
void *organization_window_make(client_state *) { return new (std::nothrow) organization_window(); }

void organization_window_free(void *record) { delete static_cast<organization_window *>(record); }
