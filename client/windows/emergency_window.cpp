/*
 * Draws the emergency window frame by frame, the incident drawings other screens can share, and
 * the desktop banner. A frame enters at emergency_window_draw, which takes a pending navigation
 * request, refreshes the text filters, draws the tab strip and then one body: the heard calls, the
 * station's own running call, or the form that declares one. The form, the drafts and the
 * incidents live in cs->emergency, while the window's record keeps only scroll, cursor and
 * drop-down state. Layout is a running y: most helpers draw at the y they are given and return the
 * y below. Scroll areas are sized from the height measured in the frame before.
 */
#include "client/windows/emergency_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "client/actions/act_emergency.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/geo.h"
#include "client/desktop/vdesktop.h"
#include "client/models/clock_logic.h"
#include "client/models/clock_text.h"
#include "client/models/emergency_incidents.h"
#include "client/models/emergency_model.h"
#include "client/models/emergency_send.h"
#include "client/models/emergency_view.h"
#include "client/models/nav_model.h"
#include "client/models/station_clock.h"
#include "client/models/station_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vchars.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_text_area.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/emergency_seen.h"
#include "common/text.h"

namespace {


// Widget ids are one block above ID_BASE. ID_ALL_CLEAR is used by both the form and the own-call
// screen, which works because one frame draws only one of the two.
enum : vui_widget_id {
    ID_BASE = 0x45000000,
    ID_TABS = ID_BASE + 1,
    ID_AUTORELAY,
    ID_LIST,
    ID_DETAIL,
    ID_ON_MAP,
    ID_CHAT,
    ID_CONTACT,
    ID_ACK,
    ID_STACK,
    ID_DRILL,
    ID_SEND,
    ID_IDENTITY,
    ID_DETAIL_AREA,
    ID_REFINE_AREA,
    ID_GRID,
    ID_LAT,
    ID_LON,
    ID_PICK,
    ID_ALL_CLEAR,
    ID_STOP,
    ID_UPDATE,
    ID_LIFT,
    // The question's two buttons take ID_QUESTION + 1 and + 2, so an id added after this one must
    // leave those two values free.
    ID_QUESTION,
    ID_BANNER = ID_BASE + 0x40,
    ID_DD = ID_BASE + 0x80,     // + the drop-down row
    ID_BOX = ID_BASE + 0x100,   // + the box's place
};

// Each drop-down has its own row here, and severity has two because the form and the refine screen
// each edit it through their own widget. A new row also needs another -2 in dd_pushed, whose list
// is written out: an element left out would start at 0, which is a real code.
enum { DD_SEVERITY, DD_REFINE_SEVERITY, DD_POSMODE, DD_ACCURACY, DD_WHERE, DD_WHAT, DD_PEOPLE, DD_MOBILITY, DD_COUNT };
// The code tables of the model, in its order.
enum { T_ENVIRONMENT = 0, T_NATURE = 1, T_SEVERITY = 2, T_POB = 3, T_MOBILITY = 4, T_UNCERTAINTY = 5 };

const Color k_red{192, 16, 16, 255}, k_dark_red{120, 0, 0, 255}, k_purple_banner{90, 30, 122, 255},
    k_purple{74, 16, 104, 255}, k_drill_ink{32, 24, 0, 255}, k_drill_fill{255, 216, 48, 255},
    k_green{32, 112, 32, 255}, k_amber{176, 96, 0, 255}, k_near_white{245, 245, 245, 255}, k_white{255, 255, 255, 255},
    k_navy{0, 0, 128, 255}, k_hover{208, 208, 208, 255}, k_drill_box{255, 240, 176, 255},
    k_unconf_box{234, 216, 244, 255}, k_lavender{216, 216, 240, 255};

// The window's record: what it keeps from frame to frame, made and freed with the window. What
// the operator typed and the tab shown are the model's (cs_emergency_drafts): they outlive it.
struct emergency_window {
    // Scroll offsets last as long as the window; only the detail's is put back to the top, when
    // another incident is shown.
    vui_scroll list_scroll{}, detail_scroll{}, stack_scroll{};
    // Content heights measured at the end of one frame and given to vui_scroll_begin in the next.
    // They start at 0, so the first frame scrolls with no known height and a change in content
    // counts one frame late.
    float detail_need = 0, stack_need = 0;
    vui_dropdown_state dd[DD_COUNT] = {};
    // The value each drop-down was last set from: the model's value is pushed into the drop-down
    // when it changed, and the operator's pick (which may land after the call returns) is taken back.
    int dd_pushed[DD_COUNT] = {-2, -2, -2, -2, -2, -2, -2, -2};
    // These edits hold cursor and selection but borrow their text: the pointers into the model are
    // set again each frame before the widget is drawn.
    vui_text_edit identity_edit{}, contact_edit{}, grid_edit{}, lat_edit{}, lon_edit{};
    vui_text_area_edit detail_edit{}, refine_edit{};
    // The edits keep pointers to identity_rule and detail_rule, so the rules live in the record
    // and not on the stack of update_filters.
    vchars_rule text_rule{}, identity_rule{}, detail_rule{};
    // The charset the message was last built for, and that message; an empty message means it has
    // not been built yet.
    char charset[64] = {}, charset_msg[128] = {};
    // Key of the incident whose detail was drawn last, compared in draw_heard to notice a change
    // of selection.
    int last_selected_key = -1;
};

Color col(uint32_t rgb) { return vs_rgb(rgb); }
const vs_theme *th() { return vs_theme_cur(); }
float ctl_h() { return float(vs_metrics()->control_h); }
float row_h() { return float(vs_metrics()->row_h); }
float line_h(int role) { return float(vs_text_h(role)); }

// Falls back to the device's clock while the station's time is not positive, so ages and the
// banner text have a time to count from.
int64_t now_ms(const client_state *cs) {
    const int64_t t = station_time_station_now(cs);
    return t > 0 ? t : nt_device_ms();
}

// A text from the air as drawn: control bytes as blanks.
void air(const char *in, char *out, size_t size) {
    text_copy(out, size, in ? in : "");
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
    // negative, compare below 0x20 and be blanked.
    for (char *p = out; *p; p++)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) *p = ' ';
}

// A kind is 1 for a real call and 2 for a drill. Every other value is treated as unconfirmed
// throughout, so an unknown kind is never shown as either.
bool is_real(int kind) { return kind == 1; }
bool is_drill(int kind) { return kind == 2; }

Color kind_colour(int kind) { return is_real(kind) ? k_red : is_drill(kind) ? k_drill_ink : k_purple; }

// Codes come from the form, where -1 means none, and from received calls, so both limits are
// tested: the table's own count and the array's size. Anything outside gives an empty label. The
// table number is not tested; callers pass a T_ constant.
const char *code_label(const cs_emergency *m, int table, int code) {
    if (code < 0 || code >= CS_EMERGENCY_CODES || code >= m->code_counts[table]) return "";
    return m->code_labels[table][code];
}

// Word-wrapped text; the y below it.
float wrapped(const char *text, float x, float y, float width, int role, Color c) {
    return y + float(vs_text_wrapped_r(text, int(x), int(y), int(width), role, c));
}

// Who acknowledged a call, when, and the words they gave (agency, case, phone); the y below.
float ack_lines(const cs_emergency_incident &e, float x, float y, float width) {
    char by[16], when[32], line[160];
    // Name and contact were sent by another station, so both go through air() before they are
    // drawn.
    air(e.ack_by, by, sizeof by);
    if (e.ack_ms > 0)
        ct_hm_z(e.ack_ms, when, sizeof when);
    else
        text_copy(when, sizeof when, "--:--");
    std::snprintf(line, sizeof line, "ACKNOWLEDGED by %s at %s - help is moving.",
                  by[0] ? by : "another station", when);
    y = wrapped(line, x, y, width, 1, k_green) + 2;
    if (e.ack_contact[0]) {
        char contact[64];
        air(e.ack_contact, contact, sizeof contact);
        std::snprintf(line, sizeof line, "Their words (agency / case / phone): %s", contact);
        y = wrapped(line, x, y, width, 1, col(th()->text)) + 2;
    }
    return y;
}

// The station's own last call as an incident of the record (its acknowledgement), else null.
const cs_emergency_incident *own_incident(const cs_emergency *m) {
    // Sequence number and checksum must both match; the sequence number alone could belong to
    // another station's call.
    for (int i = 0; i < m->incident_count; i++)
        if (m->incidents[i].seq == m->own_seq && m->incidents[i].crc16 == m->own_crc16)
            return &m->incidents[i];
    return nullptr;
}

// Keeps a drop-down and a model value in step, and relies on the caller storing the result. With 3
// in the model, the first call sees pushed -2 and sets both to 3. If the operator then picks 5,
// the next call still gets 3, leaves the pick alone because 3 equals pushed, and returns 5. Were 5
// not stored, the following call would see 3 against pushed 5 and undo the pick. When model and
// pick change together, the model wins.
int dd_sync(emergency_window &rec, int dd, int value, const char *const *labels, int n, Rectangle r) {
    if (value != rec.dd_pushed[dd]) rec.dd[dd].selected = rec.dd_pushed[dd] = value;
    vui_dropdown(ID_DD + dd, r, &rec.dd[dd], labels, n);
    if (rec.dd[dd].selected != rec.dd_pushed[dd]) rec.dd_pushed[dd] = rec.dd[dd].selected;
    return rec.dd_pushed[dd];
}

// A drop-down over a code list (an empty list shows one empty choice); the code chosen.
int dd_codes(emergency_window &rec, const cs_emergency *m, int dd, int table, Rectangle r, int code) {
    static const char *const k_none[1] = {""};
    const int n = std::min(m->code_counts[table], int(CS_EMERGENCY_CODES));
    const char *const *labels = n > 0 ? m->code_label_ptrs[table] : k_none;
    // Any negative code becomes -1, no selection, so it can't be mistaken for the -2 that marks a
    // drop-down never set.
    const int got = dd_sync(rec, dd, code < 0 ? -1 : code, labels, std::max(n, 1), r);
    // While the table is empty the code goes back untouched; otherwise picking the single blank
    // row would write code 0 into the form.
    return m->code_counts[table] > 0 ? got : code;
}

// The charset's characters that are neither a blank, a digit nor a capital, with blanks between.
void charset_punct(const char *charset, char *out, size_t size) {
    size_t n = 0;
    if (size) out[0] = '\0';
    // A pass writes at most a blank, a character and the terminator, and n + 3 < size leaves room
    // for all three. The charset "AB7 -./" comes out as "- . /".
    for (const char *p = charset; *p && n + 3 < size && n < 63; p++) {
        const char c = *p;
        if (c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) continue;
        if (n) out[n++] = ' ';
        out[n++] = c;
        out[n] = '\0';
    }
}

// The three emergency text fields' filter: the station's charset, capitals, line breaks as blanks;
// the FM channel's room as each field's length limit.
void update_filters(emergency_window &rec, client_state *cs) {
    cs_emergency *m = cs->emergency;
    // The message is rebuilt only when the charset changes. The second test covers the first frame
    // with an empty charset, which equals the zeroed copy and would otherwise leave the message
    // blank.
    if (std::strcmp(rec.charset, m->text_charset) != 0 || !rec.charset_msg[0]) {
        text_copy(rec.charset, sizeof rec.charset, m->text_charset);
        char punct[64];
        charset_punct(rec.charset, punct, sizeof punct);
        std::snprintf(rec.charset_msg, sizeof rec.charset_msg, "Emergency text: letters, digits, space and %s only", punct);
    }
    // Rebuilt from scratch each frame, so limits from an earlier frame, such as the FM ones, don't
    // linger after the setting is switched off.
    rec.text_rule = vchars_rule{};
    // An empty charset is handed on as null and not as a set that holds no characters.
    rec.text_rule.allowed = rec.charset[0] ? rec.charset : nullptr;
    rec.text_rule.note = rec.charset_msg;
    rec.text_rule.fold = VCHARS_CASE_UPPER;
    rec.text_rule.newline_to_blank = true;
    rec.identity_rule = rec.text_rule;
    rec.detail_rule = rec.text_rule;
    // One byte less than the array, for the terminator.
    rec.identity_rule.max_len = sizeof m->form.identity - 1;
    rec.detail_rule.max_len = sizeof m->form.detail - 1;
    // The FM limits depend on the length of both texts, so typing in one field can shorten what
    // the other may still take. That is why they are worked out every frame.
    if (cs->station && cs->station->fzevra_enabled) {
        const size_t il = std::strlen(m->form.identity), dl = std::strlen(m->form.detail);
        size_t iroom = 0, droom = 0;
        ev_fm_text_room(il, dl, &iroom, &droom, nullptr, nullptr);
        // A field's length limit: what it holds plus the room the channel leaves it.
        rec.identity_rule.max_len = std::min<uint64_t>(il + iroom, sizeof m->form.identity - 1);
        // With 20 characters held and room for 12 more the limit is 32, capped by the array. As
        // the room is never negative, text already typed stays within its limit.
        rec.detail_rule.max_len = std::min<uint64_t>(dl + droom, sizeof m->form.detail - 1);
    }
    // Must run before the fields are drawn in the same frame, because they read text, size and
    // filter from these edits.
    rec.identity_edit.text = m->form.identity;
    rec.identity_edit.size = sizeof m->form.identity;
    rec.identity_edit.filter = &rec.identity_rule;
    rec.detail_edit.text = m->form.detail;
    rec.detail_edit.size = sizeof m->form.detail;
    rec.detail_edit.filter = &rec.detail_rule;
    // The refine box edits the same buffer as the form's detail, with a cursor of its own. What
    // was typed for the first send is therefore what UPDATE starts from.
    rec.refine_edit.text = m->form.detail;
    rec.refine_edit.size = sizeof m->form.detail;
    rec.refine_edit.filter = &rec.detail_rule;
}

// The charset and FM notes; the y below them.
float text_notes(client_state *cs, float x, float y, float width) {
    char bad[128];
    // Names the characters the charset can't carry, so the operator learns before sending that
    // they will be missing from the call.
    if (cs_emergency_form_unsendable(cs->emergency, bad, sizeof bad) > 0) {
        char punct[64], line[256];
        charset_punct(cs->emergency->text_charset, punct, sizeof punct);
        std::snprintf(line, sizeof line, "Not sent: %s  (only letters, digits, space and %s go out)", bad, punct);
        y = wrapped(line, x, y, width, 0, k_amber) + 2;
    }
    if (cs->station && cs->station->fzevra_enabled) {
        const cs_emergency_form &f = cs->emergency->form;
        size_t used = 0, cap = 0;
        ev_fm_text_room(std::strlen(f.identity), std::strlen(f.detail), nullptr, nullptr, &used, &cap);
        char note[256];
        ev_fm_text_note(std::strlen(f.identity), std::strlen(f.detail), note, sizeof note);
        // The note shows whenever FM is enabled and turns amber only once the texts need more than
        // the channel holds.
        y = wrapped(note, x, y, width, 0, used > cap ? k_amber : col(th()->text_hint)) + 2;
    }
    return y;
}

// A large filled button: a raised bevel, the colour inside, the label in white; true on a click.
bool distress_button(vui_widget_id id, Rectangle r, const char *label, Color fill) {
    vs_draw_raised_bevel(r);
    vcr_DrawRectangleRec(Rectangle{r.x + 2, r.y + 2, r.width - 4, r.height - 4}, fill);
    // While the button is held the label moves one pixel right and down, to look pressed.
    const bool held = vui_pressing(id, r);
    int role = 2;
    // Tries the largest text role first and takes the first that leaves 8 pixels free on each
    // side. If neither fits, role 2 stays and vs_text_fitted deals with what is still too wide.
    for (int cand : {5, 4})
        if (vs_text_w_r(label, cand) <= int(r.width) - 16) {
            role = cand;
            break;
        }
    // Capping the width keeps an overlong label inside the button: at 200 pixels wide the label
    // counts as at most 184 and starts 8 pixels in.
    const int w = std::min(vs_text_w_r(label, role), int(r.width) - 16);
    const int tx = int(r.x + (r.width - float(w)) / 2) + (held ? 1 : 0);
    const int ty = int(r.y + (r.height - line_h(role)) / 2) + (held ? 1 : 0);
    vs_text_fitted(label, tx, ty, int(r.width) - 16, role, k_white);
    return vui_widget_press_release(id, r);
}

// ---- Heard tab ----------------------------------------------------------------------------------

void draw_heard(emergency_window &rec, client_state *cs, Rectangle c, bool focused) {
    cs_emergency *m = cs->emergency;
    const float x = c.x + 8, width = c.width - 16;
    float y = c.y + 8;
    // The checkbox edits a copy. On a change the model is set at once, so the next frame shows the
    // new state, and the action passes the choice on.
    bool relay = m->autorelay;
    if (vui_checkbox(ID_AUTORELAY, Rectangle{x, y, width, ctl_h()}, "Auto-relay heard SOS beacons", &relay)) {
        m->autorelay = relay;
        act_set_emergency_autorelay(cs, relay);
    }
    y += ctl_h() + 2;
    y = wrapped("While on, this station re-airs heard distress beacons on a listener-pool schedule so they out-travel "
                "the sender's reach. Leave on unless you must stay silent.",
                x, y, width, 0, col(th()->text_hint));
    if (m->incident_count <= 0) {
        wrapped("No emergencies heard. Incidents decoded off the air appear here as boxes, with their position and "
                "detail; pick one, and acknowledge it after you have passed it to the authorities so the sender (and "
                "every listener) knows help is moving.",
                x, y + 6, width, 1, col(th()->text_hint));
        return;
    }
    // Maps a row on screen to an index in m->incidents; rows follow ev_order and not the order of
    // storage.
    int order[16];
    const int n = ev_order(m, order);
    const int sel = ev_select_default(m);
    const float box_h = emergency_box_h();
    const float list_top = y + 6, bottom = c.y + c.height;
    // Full height of the rows: three boxes of 50 pixels with 2 between them and at the ends need 3
    // * 52 + 2 = 158.
    const float all = float(n) * (box_h + 2) + 2;
    // The list takes what it needs, up to 45% of the space, but never less than one box plus 6.
    // With 400 pixels free and boxes of 50, three incidents get 158; five would need 262 and get
    // 180, and the list scrolls.
    const float list_h = std::max(box_h + 6, std::min(all, 0.45f * (bottom - list_top)));
    const Rectangle list_r{x, list_top, width, list_h};
    const int64_t now = now_ms(cs);
    const Rectangle in = vui_scroll_begin(ID_LIST, list_r, &rec.list_scroll, all);
    for (int i = 0; i < n; i++) {
        const Rectangle br{in.x, in.y + 2 + float(i) * (box_h + 2), in.width, box_h};
        emergency_draw_incident_box(cs, order[i], br, order[i] == sel, now);
        // The second test keeps the press inside the visible list. A row scrolled out of view
        // still has a rectangle, which may lie over the detail below and would catch presses meant
        // for it.
        if (vin_pressed(0) && CheckCollisionPointRec(vin_pos(), br) && CheckCollisionPointRec(vin_pos(), list_r)) {
            const cs_emergency_incident &e = m->incidents[order[i]];
            // The selection is kept as sequence number and checksum, not as an index, so it still
            // names the same call when the incidents move in their array.
            ev_select(m, e.seq, e.crc16);
        }
    }
    vui_scroll_end();

    // Read again because a press in the loop above may have changed it: the detail follows in this
    // same frame, the highlight in the next.
    const int cur = ev_selected_index(m);
    if (cur < 0) return;
    const cs_emergency_incident &e = m->incidents[cur];
    // Puts the sequence number above the 16 checksum bits, so sequence 3 with checksum 0x00A1
    // gives 0x300A1.
    const int key = (e.seq << 16) ^ e.crc16;
    if (key != rec.last_selected_key) {
        rec.last_selected_key = key;
        // Another call starts at the top of its detail instead of at the place the previous one
        // was scrolled to.
        rec.detail_scroll.offset = 0;
    }
    // Runs every frame the detail is drawn. The focus goes along as a parameter, so a call merely
    // visible in an unfocused window is reported as such.
    emergency_seen_mark(cs, focused, e.seq, e.crc16);
    const float dtop = list_top + list_h + 6;
    const Rectangle dr{x, dtop, width, std::max(40.0f, bottom - 2 - dtop)};
    const Rectangle d = vui_scroll_begin(ID_DETAIL, dr, &rec.detail_scroll, rec.detail_need);
    // Stays -1 when the incident has no position, and then no map button is drawn.
    float pos_y = -1;
    float dy = emergency_draw_incident_summary(cs, cur, d.x, d.y, d.width, now, &pos_y);
    if (pos_y >= 0 && vui_button(ID_ON_MAP, Rectangle{d.x + d.width - 90, pos_y, 90, line_h(1) + 4}, "On map"))
        emergency_show_on_map(cs, cur);
    char caller[64];
    ev_caller(e, caller, sizeof caller);
    // The chat button needs a caller that is a single word, since the name becomes part of the
    // navigation tag. A text with a blank in it, or the bare word "an", is not taken as a name.
    if (caller[0] && !std::strchr(caller, ' ') && std::strcmp(caller, "an") != 0) {
        char label[96];
        std::snprintf(label, sizeof label, "Chat with %s", caller);
        const float bw = float(vs_text_w_r(label, 1)) + 20;
        if (vui_button(ID_CHAT, Rectangle{d.x, dy + 4, bw, ctl_h()}, label)) {
            char tag[96];
            // The tag is the window's name, a colon and the caller, for example "chat:BASE1".
            std::snprintf(tag, sizeof tag, "chat:%s", caller);
            nav_ask(cs, tag);
        }
        dy += ctl_h() + 8;
    }
    // Contact field and button are offered only until the call is acknowledged; after that the
    // summary shows who did it and what they said.
    if (!e.acknowledged) {
        dy = wrapped("After you pass this to the authorities, acknowledge it: the sender's beacon stands down and every "
                     "listener sees it's handled.",
                     d.x, dy + 4, d.width, 0, col(th()->text_hint)) + 4;
        vs_text_r("Contact:", int(d.x), int(dy + (ctl_h() - line_h(1)) / 2), 1, col(th()->text));
        // The draft belongs to the model, so a half-typed contact is still there after the window
        // was closed and opened again.
        rec.contact_edit.text = m->drafts.contact;
        rec.contact_edit.size = sizeof m->drafts.contact;
        const float lw = std::max(64.0f, float(vs_text_w_r("Contact:", 1)) + 6);
        vui_text_input(ID_CONTACT, Rectangle{d.x + lw, dy, d.width - lw, ctl_h()}, &rec.contact_edit,
                       "agency / case # / phone (optional)");
        dy += ctl_h() + 6;
        const char *ack = "Acknowledge (I forwarded this)";
        if (vui_button(ID_ACK, Rectangle{d.x, dy, std::max(220.0f, float(vs_text_w_r(ack, 1)) + 24), 30}, ack)) {
            char body[512];
            // The action is called whether or not the body could be built; null tells it that
            // there is none.
            const bool built = cs_emergency_ack_body(body, sizeof body, e.kind, e.seq, e.crc16, m->drafts.contact) > 0;
            act_acknowledge_emergency(cs, built ? body : nullptr, e.kind);
            m->drafts.contact[0] = '\0';
            // The text was just emptied behind the widget's back, so cursor and selection must
            // return to 0 or they would point past its end.
            rec.contact_edit.cursor = rec.contact_edit.anchor = 0;
        }
        dy += 36;
    }
    vui_scroll_end();
    // Both values move together with the scroll offset, so their difference is the true height
    // wherever the detail is scrolled to.
    rec.detail_need = dy - d.y + 4;
}

// ---- Declare tab --------------------------------------------------------------------------------

const char *const k_posmode[] = {"Use my fix", "Enter manually", "No position"};

// The manual position, worked out from the grid or the lat/lon texts.
void manual_position(const cs_emergency_drafts &dr, cs_emergency_form &f) {
    double lat = NAN, lon = NAN;
    // A grid that converts wins, and the lat and lon texts are then not read at all. An empty or
    // unfinished grid falls through to them.
    if (dr.grid[0] && geo_grid_to_latlon(dr.grid, &lat, &lon) == 1) {
        f.entered_lat = lat;
        f.entered_lon = lon;
        return;
    }
    char *end = nullptr;
    // Both start as NaN, so a text that stops being valid clears its coordinate instead of leaving
    // the last good one in the form.
    f.entered_lat = f.entered_lon = NAN;
    if (dr.lat[0]) {
        const double v = std::strtod(dr.lat, &end);
        // The number must use up the whole text and be in range: "12.5x" stops at the x, a lone
        // "-" converts nothing, and "95" is past the pole. All three leave the latitude NaN.
        if (end && !*end && v >= -90 && v <= 90) f.entered_lat = v;
    }
    if (dr.lon[0]) {
        const double v = std::strtod(dr.lon, &end);
        if (end && !*end && v >= -180 && v <= 180) f.entered_lon = v;
    }
}

// Draws what belongs to the position choice: 0 explains which fix will be used, 1 shows the manual
// fields, anything else draws nothing. The choices other than 1 reset the entered coordinates but
// keep the typed texts, so going back to manual entry restores the point from them.
float position_rows(emergency_window &rec, client_state *cs, float x, float y, float width, float label_w) {
    cs_emergency_form &f = cs->emergency->form;
    cs_emergency_drafts &dr = cs->emergency->drafts;
    const cs_station *st = cs->station;
    if (f.position_choice == 0) {
        f.entered_lat = f.entered_lon = NAN;
        char line[256];
        // Even with a position known, the text says whether it comes from a live fix or from the
        // configuration, as the configured one may not be where the station is now.
        if (cs->own_position_set) {
            if (st && st->gps_fix)
                std::snprintf(line, sizeof line, "Using the station's GPS fix: %.4f, %.4f (filled in when you send).",
                              cs->own_lat, cs->own_lon);
            else
                std::snprintf(line, sizeof line,
                              "Using the station's configured position: %.4f, %.4f (no live GPS fix; filled in when you "
                              "send).",
                              cs->own_lat, cs->own_lon);
            return wrapped(line, x, y, width, 0, col(th()->text)) + 4;
        }
        // Without a position the two texts differ so the operator can tell a receiver still
        // waiting for a fix from one that was never set up.
        if (st && st->gps_enabled)
            std::snprintf(line, sizeof line,
                          "! GPS receiver configured (%s:%d) but no fix yet - 'use my fix' has no position. Enter "
                          "manually or pick on the map.",
                          st->gps_host, int(st->gps_port));
        else
            text_copy(line, sizeof line,
                      "! No GPS receiver configured and no station position set - 'use my fix' has no position. Enter "
                      "manually or pick on the map.");
        return wrapped(line, x, y, width, 0, k_red) + 4;
    }
    if (f.position_choice != 1) {
        f.entered_lat = f.entered_lon = NAN;
        return y;
    }
    // The map's answer to "Pick on map": a picked point fills lat and lon; either way the
    // window comes back.
    if (const int answer = nav_model_pick_answer(cs->nav, dr.mappick_token)) {
        if (answer == 1) {
            // The grid is emptied because manual_position prefers it; an old grid would override
            // the point just picked.
            dr.grid[0] = '\0';
            // Written as text because lat and lon are derived from the drafts each frame. Five
            // decimals are about a metre of latitude.
            std::snprintf(dr.lat, sizeof dr.lat, "%.5f", cs->nav->map_pick.lat);
            std::snprintf(dr.lon, sizeof dr.lon, "%.5f", cs->nav->map_pick.lon);
        }
        // Clearing the token and telling the navigation that the pick is done makes sure the
        // answer is used once; otherwise the window would be reopened on every frame.
        dr.mappick_token = 0;
        nav_model_pick_done(cs->nav);
        nav_model_open(cs->nav, "emergency");
    }
    const float rh = row_h() + 4;
    // The filters restrict what can be typed, yet unfinished text such as "-" can still stand in a
    // field, which is why manual_position checks it again.
    rec.grid_edit.text = dr.grid, rec.grid_edit.size = sizeof dr.grid, rec.grid_edit.filter = &vchars_grid;
    rec.lat_edit.text = dr.lat, rec.lat_edit.size = sizeof dr.lat, rec.lat_edit.filter = &vchars_signed_decimal;
    rec.lon_edit.text = dr.lon, rec.lon_edit.size = sizeof dr.lon, rec.lon_edit.filter = &vchars_signed_decimal;
    vs_text_r("Grid:", int(x), int(y + (ctl_h() - line_h(1)) / 2), 1, col(th()->text));
    vui_text_input(ID_GRID, Rectangle{x + 44, y, 110, ctl_h()}, &rec.grid_edit, "DM43");
    // The token goes into the drafts and not into the record, so the answer still finds its
    // request if this window is closed while the map is open.
    if (vui_button(ID_PICK, Rectangle{x + 162, y, std::max(40.0f, width - 162), ctl_h()}, "Pick on map"))
        dr.mappick_token = nav_model_ask_pick(cs->nav, "Emergency", "click your position");
    y += rh;
    // Two equal columns with 8 pixels between them: at a width of 300 each is 146 wide and the
    // second starts at x + 154.
    const float half = (width - 8) / 2;
    vs_text_r("lat", int(x), int(y + (ctl_h() - line_h(1)) / 2), 1, col(th()->text));
    vui_text_input(ID_LAT, Rectangle{x + 34, y, half - 34, ctl_h()}, &rec.lat_edit, "decimal deg");
    vs_text_r("lon", int(x + half + 8), int(y + (ctl_h() - line_h(1)) / 2), 1, col(th()->text));
    vui_text_input(ID_LON, Rectangle{x + half + 8 + 34, y, half - 34, ctl_h()}, &rec.lon_edit, "decimal deg");
    y += rh;
    vs_text_r("Accuracy:", int(x), int(y + (ctl_h() - line_h(1)) / 2), 1, col(th()->text));
    const float ddw = std::min(320.0f, width - label_w);
    f.position_uncertainty =
        dd_codes(rec, cs->emergency, DD_ACCURACY, T_UNCERTAINTY, Rectangle{x + label_w, y, ddw, ctl_h()}, f.position_uncertainty);
    // Comes after the fields, so the form holds what they show in this very frame, and a send
    // later in the frame uses it.
    manual_position(dr, f);
    return y + rh;
}

// Lays the form out from both ends. The send button is fixed at the bottom, warnings stack upward
// from it by lowering stack_bottom, and the fields scroll in what is left. The button is drawn
// last, after every field has written its value back to the form.
void draw_form(emergency_window &rec, client_state *cs, Rectangle c) {
    cs_emergency *m = cs->emergency;
    cs_emergency_form &f = m->form;
    const float x = c.x + 8, width = c.width - 16;
    // 44 pixels high and 8 above the lower edge. It stands outside the scroll area, so it can't be
    // scrolled out of sight.
    const Rectangle send_r{x, c.y + c.height - 52, width, 44};
    float stack_bottom = send_r.y - 6;
    if (cs_emergency_would_interrupt(cs)) {
        const char *warn = "The station is transmitting now. Sending will interrupt it.";
        // The height is measured before drawing because the text must end just above the button,
        // however many lines it wraps to.
        const float h = float(vs_text_wrapped_h(warn, int(width), 1));
        wrapped(warn, x, send_r.y - 4 - h, width, 1, k_amber);
        stack_bottom = send_r.y - 4 - h - 6;
    }
    // A drill's banner stands right over the button that sends it, taking its room from the
    // bottom of the form: ticking the box moves no field, and no drill banner ever stands over a
    // button that sends a real call.
    if (f.drill_choice) {
        const char *note =
            "This will go out marked as a drill. Every station that hears it shows the words above.";
        const float note_h = float(vs_text_wrapped_h(note, int(width), 0));
        // Must be the height emergency_kind_banner will really use, since the place of the banner
        // is worked out from below. With stack_bottom 500, a note of 20 and a banner of 40, top is
        // 436, the note runs from 476 to 496 and the fields end at 430.
        const float banner_h = emergency_kind_banner_h(2, width);
        const float top = stack_bottom - note_h - 4 - banner_h;
        emergency_kind_banner(2, x, top, width);
        wrapped(note, x, top + banner_h, width, 0, col(th()->text));
        stack_bottom = top - 6;
    }
    // At least 40 pixels stay for the fields even if the warnings take nearly all the room.
    const Rectangle area{c.x, c.y + 8, c.width, std::max(40.0f, stack_bottom - c.y - 8)};
    const Rectangle in = vui_scroll_begin(ID_STACK, area, &rec.stack_scroll, rec.stack_need);
    const float iw = in.width - 16;
    float y = in.y;
    // This block comes from the previous call, which has stopped sending, and stands above the
    // form for a new one.
    if (m->all_clear_available) {
        // The last call's kind is said in its own words, never as a banner over the form: the
        // form below sends what its own box and button say.
        const bool drill = is_drill(m->last_call_kind);
        if (!drill) y = emergency_kind_banner(m->last_call_kind, x, y, iw);
        char line[160];
        // A pass above 0 means the all clear is already going out, so progress is shown in place
        // of the prompt. If the total is not known, 3 is shown, matching the hint below the
        // button.
        if (m->all_clear_pass > 0)
            std::snprintf(line, sizeof line, "All clear %ssent %d of %d.", drill ? "for your drill " : "",
                          m->all_clear_pass, m->all_clear_passes > 0 ? m->all_clear_passes : 3);
        else
            text_copy(line, sizeof line,
                      drill ? "Your last drill is no longer sending. If it is over, tell everyone."
                            : "Your last emergency is no longer sending. If it is over, tell everyone.");
        y = wrapped(line, x, y, iw, 1, k_green) + 4;
        // Who acknowledged it and what they said, as the acknowledgement carries them.
        if (const cs_emergency_incident *own = own_incident(m); own && own->acknowledged)
            y = ack_lines(*own, x, y, iw) + 4;
        if (distress_button(ID_ALL_CLEAR, Rectangle{x, y, iw, 32}, "All clear (tell everyone)", k_green))
            act_emergency_all_clear(cs);
        y = wrapped("Sends a short message three times saying your emergency is over.", x, y + 34, iw, 0,
                    col(th()->text_hint)) + 8;
    }
    char find[256];
    // Level 2 and above is drawn red with a leading "!", 1 amber, and anything lower as plain
    // text.
    const int level = cs_emergency_findability(cs, find, sizeof find);
    if (level >= 2) {
        char bang[260];
        std::snprintf(bang, sizeof bang, "! %s", find);
        y = wrapped(bang, x, y, iw, 1, k_red) + 4;
    } else {
        y = wrapped(find, x, y, iw, 1, level == 1 ? k_amber : col(th()->text)) + 4;
    }
    bool drill = f.drill_choice;
    if (vui_checkbox(ID_DRILL, Rectangle{x, y, iw, ctl_h()}, "Drill (practice - not a real emergency)", &drill))
        f.drill_choice = drill;
    y += ctl_h() + 4;
    float label_w = 0;
    // The widest label in the current font sets where the column of fields starts, so all of them
    // line up. A new row's label has to be added here too.
    for (const char *l : {"Severity:", "Position:", "Where:", "What:", "People:", "Mobility:", "Who you are:"})
        label_w = std::max(label_w, float(vs_text_w_r(l, 1)));
    label_w += 8;
    const float ddw = std::min(320.0f, iw - label_w), rh = row_h() + 4;
    // Captures y by reference, so each call uses the row reached so far; y must be advanced only
    // after the row's field is drawn.
    auto label = [&](const char *t) { vs_text_r(t, int(x), int(y + (ctl_h() - line_h(1)) / 2), 1, col(th()->text)); };
    label("Severity:");
    f.severity = dd_codes(rec, m, DD_SEVERITY, T_SEVERITY, Rectangle{x + label_w, y, ddw, ctl_h()}, f.severity);
    y += rh;
    label("Position:");
    // The clamp keeps the index inside the three entries of k_posmode, whatever number the form
    // holds.
    f.position_choice =
        dd_sync(rec, DD_POSMODE, std::clamp(f.position_choice, 0, 2), k_posmode, 3, Rectangle{x + label_w, y, ddw, ctl_h()});
    y += rh;
    y = position_rows(rec, cs, x, y, iw, label_w);
    label("Where:");
    f.environment = dd_codes(rec, m, DD_WHERE, T_ENVIRONMENT, Rectangle{x + label_w, y, ddw, ctl_h()}, f.environment);
    y += rh;
    label("What:");
    f.nature = dd_codes(rec, m, DD_WHAT, T_NATURE, Rectangle{x + label_w, y, ddw, ctl_h()}, f.nature);
    y += rh;
    label("People:");
    f.pob_class = dd_codes(rec, m, DD_PEOPLE, T_POB, Rectangle{x + label_w, y, ddw, ctl_h()}, f.pob_class);
    y += rh;
    label("Mobility:");
    f.mobility = dd_codes(rec, m, DD_MOBILITY, T_MOBILITY, Rectangle{x + label_w, y, ddw, ctl_h()}, f.mobility);
    y += rh;
    label("Who you are:");
    vui_text_input(ID_IDENTITY, Rectangle{x + label_w, y, iw - label_w, ctl_h()}, &rec.identity_edit, "callsign / name");
    y += rh;
    y = text_notes(cs, x, y, iw);
    vs_text_r("Detail:", int(x), int(y), 1, col(th()->text));
    y += line_h(1) + 2;
    // The detail box takes the rest of the visible area but at least 80 pixels; when the rows
    // above leave less, the form scrolls.
    const float area_h = std::max(80.0f, area.y + area.height - y - 4);
    vui_text_area(ID_DETAIL_AREA, Rectangle{x, y, iw, area_h}, &rec.detail_edit, "what's happening, where exactly, injuries...");
    y += area_h + 4;
    vui_scroll_end();
    rec.stack_need = y - in.y;

    char send_label[64];
    // Label, colour and the form being sent all rest on the same drill_choice, read after the
    // checkbox, so the button says which kind goes out. A call without a position can still be
    // sent, and the label says so beforehand.
    std::snprintf(send_label, sizeof send_label, "%s%s", f.drill_choice ? "SEND DRILL" : "SEND DISTRESS",
                  cs_emergency_has_position(cs) ? "" : " (no location)");
    if (distress_button(ID_SEND, send_r, send_label, f.drill_choice ? k_drill_ink : k_red))
        act_emergency_send_form(cs, false);
}

// Used only while the beacon is held. The first test takes a missing sound device alone, the
// second is then reached only with both causes present, and whatever remains reads as the inhibit.
// Changing the order would make the second text claim an inhibit that isn't there.
const char *held_sentence(const cs_emergency *m) {
    if (m->held_no_audio && !m->held_inhibited)
        return "Your distress call is HELD: no sound device is open, so the radio cannot carry it. It stays armed and "
               "goes as soon as the sound device is back: plug it back in, or choose one in Settings: Sound devices.";
    if (m->held_no_audio)
        return "Your distress call is HELD: the station is inhibited from transmitting, and no sound device is open. It "
               "stays armed and goes when the inhibit is lifted and the sound device is back: plug it back in, or "
               "choose one in Settings: Sound devices.";
    return "Your distress call is HELD: the station is inhibited from transmitting. It stays armed and nothing is sent "
           "until the inhibit is lifted.";
}

// The short form of held_sentence, plus the case of a beacon that is not held. Here the test for
// both causes comes first, because the one after it looks at the sound device alone.
const char *state_line(const cs_emergency *m) {
    if (!m->beacon_held) return "BEACONING - repeating until cleared, stopped or acknowledged";
    if (m->held_inhibited && m->held_no_audio)
        return "HELD - armed, repeating once the inhibit is lifted and a sound device is open";
    if (m->held_no_audio) return "HELD - armed, repeating once a sound device is open";
    return "HELD - armed, repeating once the inhibit is lifted";
}

// Replaces the form while the station's own call is active: its state, the ways to end it, and a
// small part of the form for refining it. Severity and detail are edited in the same form the call
// was sent from, so UPDATE sends them along with the fields not shown here.
void draw_own_call(emergency_window &rec, client_state *cs, Rectangle c) {
    cs_emergency *m = cs->emergency;
    const float x = c.x + 8, width = c.width - 16;
    float y = emergency_kind_banner(m->own_kind, x, c.y + 8, width);
    if (m->beacon_held) {
        y = wrapped(held_sentence(m), x, y, width, 1, k_amber) + 4;
        // Only the inhibit gets a button. A missing sound device has to be plugged in or chosen
        // elsewhere, as the sentence above tells the operator.
        if (m->held_inhibited) {
            if (vui_button(ID_LIFT, Rectangle{x, y, width, 32}, "Disable inhibit and transmit"))
                cs_emergency_ask_resumed(m);
            y += 36;
        }
    }
    y = wrapped(state_line(m), x, y, width, 1, kind_colour(m->own_kind)) + 2;
    if (is_drill(m->own_kind))
        y = wrapped("This beacon is marked as practice. UPDATE keeps it a drill.", x, y, width, 0, col(th()->text)) + 2;
    else if (!is_real(m->own_kind))
        y = wrapped("This screen cannot tell whether the beacon is a drill. It keeps sending as it was; UPDATE will be "
                    "refused. Stop it and send again to be sure.",
                    x, y, width, 0, k_purple) + 2;
    char line[256];
    // Reads the form and not the call on the air, so a severity picked below shows here from the
    // next frame, even before UPDATE is pressed.
    std::snprintf(line, sizeof line, "Severity: %s   Pos: %s", code_label(m, T_SEVERITY, m->form.severity),
                  cs_emergency_has_position(cs) ? "sent" : "unknown");
    y = wrapped(line, x, y, width, 0, col(th()->text)) + row_h() / 2;
    if (distress_button(ID_ALL_CLEAR, Rectangle{x, y, width, 36}, "All clear (tell everyone)", k_green))
        act_emergency_all_clear(cs);
    y = wrapped("Sends a short message three times saying your emergency is over.", x, y + 38, width, 0,
                col(th()->text_hint)) + 4;
    const float bw = (width - 8) / 2;
    // Ends the beacon without an all clear, unlike the green button above; the label spells that
    // out because listeners would go on believing in the call.
    if (vui_button(ID_STOP, Rectangle{x, y, bw, 32}, "Stop without telling anyone")) act_emergency_cancel(cs);
    if (vui_button(ID_UPDATE, Rectangle{x + bw + 8, y, bw, 32}, "UPDATE (re-send)"))
        act_emergency_send_form(cs, true);
    y += 36;
    y = text_notes(cs, x, y, width);
    y = wrapped("--- refine; UPDATE re-sends on the next pass ---", x, y, width, 0, col(th()->text_hint)) + 2;
    vs_text_r("Severity:", int(x), int(y + (ctl_h() - line_h(1)) / 2), 1, col(th()->text));
    const float lw = float(vs_text_w_r("Severity:", 1)) + 8;
    // Uses a drop-down row of its own, so the form's severity widget keeps its state; both take
    // the model's value when it changes.
    m->form.severity = dd_codes(rec, m, DD_REFINE_SEVERITY, T_SEVERITY,
                                Rectangle{x + lw, y, std::min(320.0f, width - lw), ctl_h()}, m->form.severity);
    y += row_h() + 4;
    vs_text_r("Detail:", int(x), int(y), 1, col(th()->text));
    y += line_h(1) + 2;
    // Takes the remaining height, kept between 36 and 90 pixels: 60 left gives 60, 200 left gives
    // 90, and 10 left still gives 36.
    const float h = std::clamp(c.y + c.height - 4 - y, 36.0f, 90.0f);
    vui_text_area(ID_REFINE_AREA, Rectangle{x, y, width, h}, &rec.refine_edit, "update the situation...");
}

// The modal question about the transmit inhibit, drawn only while the model is asking. Each text
// the model leaves out has a fallback or is skipped, so the two buttons are there in any case.
void draw_question(client_state *cs) {
    cs_emergency *m = cs->emergency;
    if (!cs_emergency_inhibit_asking(m)) return;
    const emergency_ask_texts t = cs_emergency_ask_text(m);
    // Cleared by the modal when it is closed by other means than the two buttons.
    uint8_t open = 1;
    const Rectangle body = vui_modal_begin(ID_QUESTION, 440, 200, t.title ? t.title : "", &open);
    float y = body.y + 6;
    if (t.question) y = wrapped(t.question, body.x + 8, y, body.width - 16, 1, col(th()->text)) + 4;
    if (t.note) wrapped(t.note, body.x + 8, y, body.width - 16, 0, col(th()->text_hint));
    const char *yes = t.confirm ? t.confirm : "Yes", *no = t.cancel ? t.cancel : "Cancel";
    const float by = body.y + body.height - ctl_h() - 8;
    // Each button is as wide as its own text needs, and both are placed from the right edge, so a
    // long confirm text grows to the left.
    const float yes_w = float(vs_text_w_r(yes, 1)) + 24, no_w = std::max(90.0f, float(vs_text_w_r(no, 1)) + 24);
    int answer = 0;
    if (vui_button(ID_QUESTION + 1, Rectangle{body.x + body.width - no_w - yes_w - 16, by, yes_w, ctl_h()}, yes))
        answer = 1;
    if (vui_button(ID_QUESTION + 2, Rectangle{body.x + body.width - no_w - 8, by, no_w, ctl_h()}, no)) answer = 2;
    vui_modal_end();
    // Closing the box counts as Cancel, so the question can't be left hanging. A button pressed in
    // the same frame takes precedence.
    if (!open && !answer) answer = 2;
    // With 0 nothing was chosen and the question stays for the next frame.
    if (answer) act_emergency_answer(cs, answer == 1);
}

// The navigation's request: a tab, an incident, or for the bare tag the one that needs attention,
// else the newest.
void take_nav(client_state *cs) {
    const cs_nav_focus &f = cs->nav->focus;
    // A request for another window is left in place for that window to take.
    if (std::strcmp(f.window, "emergency") != 0) return;
    cs_emergency *m = cs->emergency;
    // An incident outranks a tab in the same request, because showing it requires the Heard tab
    // anyway.
    if (f.incident[0] >= 0) {
        ev_select(m, f.incident[0], f.incident[1]);
        m->drafts.tab = 1;
    } else if (f.tab == 0 || f.tab == 1) {
        m->drafts.tab = f.tab;
    } else {
        int i = ev_top_attention(m);
        if (i < 0) i = ev_newest(m);
        // With no incident on record the tab stays as the operator left it.
        if (i >= 0) {
            ev_select(m, m->incidents[i].seq, m->incidents[i].crc16);
            m->drafts.tab = 1;
        }
    }
    // Marks the request as taken. Without this it would apply again on each frame and the operator
    // could not leave the tab it chose.
    nav_model_focus_taken(cs->nav);
}

}  // namespace


// Tab 0 is Declare and 1 is Heard; any other number is ignored, and the tab can be set while the
// window is closed because it lives in the drafts.
void emergency_focus_tab(client_state *cs, int tab) {
    if (cs && cs->emergency && (tab == 0 || tab == 1)) cs->emergency->drafts.tab = tab;
}

// Without a client state or emergency model the answer is 0, the Declare tab.
int emergency_shown_tab(const client_state *cs) { return cs && cs->emergency ? cs->emergency->drafts.tab : 0; }

// Returns the model's own buffer, not a copy: it changes as the operator types and is emptied by
// an acknowledgement.
const char *emergency_contact_text(const client_state *cs) {
    return cs && cs->emergency ? cs->emergency->drafts.contact : "";
}

// True while the own call is sending, and also after it stopped for as long as an all clear can
// still be given.
bool emergency_own_present(const client_state *cs) {
    if (!cs || !cs->emergency) return false;
    return cs->emergency->own_active || cs->emergency->all_clear_available;
}

// Draws one frame. The order matters: the navigation request comes first so the tab it picks shows
// at once, the filters come before the fields that use them, and the question comes last and
// outside the tab branches, so it appears whichever tab is shown.
void emergency_window_draw(vd_window *win, client_state *cs, Rectangle content) {
    emergency_window *recp = static_cast<emergency_window *>(win ? win->record : nullptr);
    // The record is null when emergency_window_make could not get memory; nothing is drawn then.
    if (!recp) return;
    emergency_window &rec = *recp;
    const bool focused = win->focused;
    // Painted before the check below, so a window without an emergency model shows an empty face.
    vcr_DrawRectangleRec(content, col(th()->face));
    if (!cs || !cs->emergency) return;
    take_nav(cs);
    update_filters(rec, cs);
    cs_emergency *m = cs->emergency;
    char heard[24];
    // Calls that need attention count with "!"; open drills still count, without it.
    const int open = ev_attention_count(m);
    int lit = 0;
    const bool drill_lit = emergency_incidents_light(m, &lit) == 1;
    // The count of lit calls includes the station's own while it is active, and the Heard tab
    // leaves that one out: 3 lit during an own drill gives "Heard (2)". The max guards against a
    // negative result.
    const int drills = drill_lit ? std::max(0, lit - (m->own_active ? 1 : 0)) : 0;
    if (open > 0)
        std::snprintf(heard, sizeof heard, "Heard (%d!)", open);
    else if (drills > 0)
        std::snprintf(heard, sizeof heard, "Heard (%d)", drills);
    else
        text_copy(heard, sizeof heard, "Heard");
    const char *labels[2] = {"Declare", heard};
    // A reference into the drafts, so the tab clicked is stored there directly and used further
    // down in this frame.
    int &tab = m->drafts.tab;
    tab = vui_tab_strip(ID_TABS, Rectangle{content.x + 4, content.y + 4, content.width - 8, ctl_h()}, labels, 2, tab);
    const float top = content.y + 4 + ctl_h() + 2;
    const Rectangle c{content.x, top, content.width, content.y + content.height - top};
    if (tab == 1) {
        draw_heard(rec, cs, c, focused);
    } else if (m->own_active) {
        // Sequence number and checksum -1 stand for the station's own call, which is on screen in
        // this branch.
        emergency_seen_mark(cs, focused, -1, -1);
        draw_own_call(rec, cs, c);
    } else {
        draw_form(rec, cs, c);
    }
    draw_question(cs);
}

// Returns null instead of throwing when memory runs out, which the draw function allows for.
void *emergency_window_make(client_state *) { return new (std::nothrow) emergency_window(); }

// The cast back is needed so the right type is destroyed; deleting null does nothing.
void emergency_window_free(void *record) { delete static_cast<emergency_window *>(record); }

// ---- drawing services ---------------------------------------------------------------------------

float emergency_box_h() { return line_h(1) + 2 * line_h(0) + 10; }

namespace {
// Meant for kinds that are not real. Everything but a drill gets the unconfirmed text, so an
// unknown kind is never called a drill.
const char *kind_banner_text(int kind) {
    return is_drill(kind) ? "DRILL DRILL DRILL - NOT A REAL EMERGENCY"
                          : "EMERGENCY STATUS UNCONFIRMED - CONFIRM WITH THE SENDING STATION BEFORE ACTING";
}
}  // namespace

// Has to agree with emergency_kind_banner: 8 pixels of padding inside the box and 4 below it make
// the 12 added here. If one changes and the other doesn't, the form's drill banner lands on the
// send button or leaves a gap.
float emergency_kind_banner_h(int kind, float width) {
    return is_real(kind) ? 0 : float(vs_text_wrapped_h(kind_banner_text(kind), int(width) - 12, 1)) + 12;
}

// A real call gets no banner, and y comes back unchanged so that callers need no test of their
// own.
float emergency_kind_banner(int kind, float x, float y, float width) {
    if (is_real(kind)) return y;
    const bool drill = is_drill(kind);
    const char *text = kind_banner_text(kind);
    const float h = float(vs_text_wrapped_h(text, int(width) - 12, 1)) + 8;
    const Rectangle r{x, y, width, h};
    vcr_DrawRectangleRec(r, drill ? k_drill_fill : k_purple_banner);
    vcr_DrawRectangleLinesEx(r, 1, drill ? k_drill_ink : k_white);
    vs_text_wrapped_r(text, int(x) + 6, int(y) + 4, int(width) - 12, 1, drill ? k_drill_ink : k_white);
    return y + h + 4;
}

// Draws one incident as three lines in a box whose height is expected to be emergency_box_h(). An
// index out of range draws nothing and returns the top of the box. Colours are chosen in layers:
// the kind sets them, hovering replaces the fill, and a selection replaces both.
float emergency_draw_incident_box(client_state *cs, int index, Rectangle r, bool selected, int64_t now) {
    const cs_emergency *m = cs->emergency;
    if (index < 0 || index >= m->incident_count) return r.y;
    const cs_emergency_incident &e = m->incidents[index];
    const int state = ev_state(e);
    const bool hover = CheckCollisionPointRec(vin_pos(), r);
    Color bg = is_drill(e.kind) ? k_drill_box : is_real(e.kind) ? k_near_white : k_unconf_box;
    if (selected)
        bg = k_navy;
    else if (hover)
        bg = k_hover;
    vcr_DrawRectangleRec(r, bg);
    if (selected)
        vcr_DrawRectangleLinesEx(r, 2, k_near_white);
    else
        vcr_DrawRectangleLinesEx(r, 1, col(th()->frame));
    // A red strip at the left edge marks a call that needs attention. It is drawn after the fill
    // and so stays visible on a selected box.
    if (ev_needs_attention(e)) vcr_DrawRectangleRec(Rectangle{r.x + 1, r.y + 1, 5, r.height - 2}, k_red);
    // Line 1: the age and state at the right, the title at the left.
    char age[24], right[64];
    ev_age_text(now - e.last_heard_ms, age, sizeof age);
    // "just now" stands alone, while other ages get " ago" after them.
    std::snprintf(right, sizeof right, "%s%s   %s", age, std::strcmp(age, "just now") == 0 ? "" : " ago",
                  ev_state_word(state));
    Color rc = selected ? k_near_white : state != 0 ? k_green : kind_colour(e.kind);
    // The right-hand text is measured first because the title gets only what is left: in a box of
    // 400 with 120 taken at the right, the title may use 248.
    const int rw = vs_text_w_r(right, 2);
    const float ty = r.y + 4;
    vs_text_r(right, int(r.x + r.width - 8 - float(rw)), int(ty), 2, rc);
    char caller[64], who[64], title[256];
    ev_caller(e, who, sizeof who);
    // The caller's name was received over the air, so control bytes are blanked before it goes
    // into the title.
    air(who, caller, sizeof caller);
    const char *prefix = is_drill(e.kind) ? "[DRILL] " : is_real(e.kind) ? "" : "[UNCONFIRMED] ";
    std::snprintf(title, sizeof title, "%s%s  %s - %s", prefix, caller, code_label(m, T_SEVERITY, e.severity),
                  code_label(m, T_NATURE, e.nature));
    Color tc = selected ? k_near_white
               : is_drill(e.kind) ? k_drill_ink
               : is_real(e.kind)  ? (state == 0 ? k_red : col(th()->text))
                                  : k_purple;
    vs_text_fitted(title, int(r.x + 12), int(ty), std::max(0, int(r.width) - rw - 32), 2, tc);
    // Line 2: position and how it was heard.
    char pos[96], relays[96], line[256];
    ev_position_text(e, pos, sizeof pos);
    ev_relays_text(e, relays, sizeof relays);
    char relays_air[96];
    air(relays, relays_air, sizeof relays_air);
    std::snprintf(line, sizeof line, "%s   |   %s", pos, relays_air);
    const Color dim = selected ? k_lavender : col(th()->text_hint);
    const float y2 = ty + line_h(1) + 2;
    vs_text_fitted(line, int(r.x + 12), int(y2), int(r.width) - 20, 0, dim);
    // Line 3: acknowledgement or clear.
    char l3[256];
    Color c3 = dim;
    // An acknowledgement is shown ahead of any all clear. After that, a cleared call that was
    // reopened gets the red warning, as it is still being sent.
    if (e.acknowledged) {
        char ack[256];
        ev_ack_text(e, ack, sizeof ack);
        air(ack, l3, sizeof l3);
        c3 = k_green;
    } else if (e.cleared && !e.reopened) {
        char t[32];
        ct_hm_z(e.clear_ms, t, sizeof t);
        std::snprintf(l3, sizeof l3, "All clear said by the station at %s", t);
        c3 = k_green;
    } else if (e.cleared) {
        text_copy(l3, sizeof l3, "STILL SENDING after an all clear");
        c3 = k_red;
    } else {
        text_copy(l3, sizeof l3, "Not acknowledged: nobody has said help is moving");
    }
    // Green and red give way to near-white on the navy fill of a selected box. The line for an
    // unacknowledged call already has the lighter tint from dim.
    if (selected && (e.acknowledged || e.cleared)) c3 = k_near_white;
    vs_text_fitted(l3, int(r.x + 12), int(y2 + line_h(0) + 2), int(r.width) - 20, 0, c3);
    return r.y + r.height;
}

// Draws the full description of one incident from y downward and returns the y below it. Lines
// without content, such as an empty detail or a missing acknowledgement, take no room, so the
// caller must measure the height and can't assume it.
float emergency_draw_incident_summary(client_state *cs, int index, float x, float y, float width, int64_t now,
                                      float *pos_y) {
    // Set before the index is checked, so the caller reads -1 on every path that draws no position
    // line.
    if (pos_y) *pos_y = -1;
    const cs_emergency *m = cs->emergency;
    if (index < 0 || index >= m->incident_count) return y;
    const cs_emergency_incident &e = m->incidents[index];
    y = emergency_kind_banner(e.kind, x, y, width);
    if (is_drill(e.kind))
        y = wrapped("The sending station marked this as practice.", x, y, width, 0, col(th()->text)) + 2;
    else if (!is_real(e.kind))
        y = wrapped("This station cannot tell whether this call is a drill. It is handled as a real emergency until you "
                    "confirm with the sending station.",
                    x, y, width, 0, k_purple) + 2;
    char t[32], line[400];
    if (e.cleared) {
        ct_hm_z(e.clear_ms, t, sizeof t);
        // An all clear doesn't prove that the sending stopped: a reopened call gets the red text
        // and keeps the time of the all clear it contradicts.
        if (!e.reopened) {
            std::snprintf(line, sizeof line, "ALL CLEAR at %s (said by the station). The call stays on record.", t);
            y = wrapped(line, x, y, width, 1, k_green) + 2;
        } else {
            std::snprintf(line, sizeof line,
                          "STILL SENDING: an all clear was heard at %s but the call is still being transmitted.", t);
            y = wrapped(line, x, y, width, 1, k_red) + 2;
        }
    }
    std::snprintf(line, sizeof line, "What: %s   Where: %s", code_label(m, T_NATURE, e.nature),
                  code_label(m, T_ENVIRONMENT, e.environment));
    y = wrapped(line, x, y, width, 1, col(th()->text)) + 2;
    if (e.detail[0]) {
        char d[128];
        air(e.detail, d, sizeof d);
        std::snprintf(line, sizeof line, "\"%s\"", d);
        y = wrapped(line, x, y, width, 1, col(th()->text)) + 2;
    }
    if (e.has_position) {
        char pos[96];
        ev_position_text(e, pos, sizeof pos);
        std::snprintf(line, sizeof line, "Position: %s", pos);
        // Tells the caller where the position line is, so it can put its map button on that line.
        if (pos_y) *pos_y = y;
        // The 96 pixels kept free at the right hold the 90-pixel map button and a small gap.
        vs_text_fitted(line, int(x), int(y + 2), int(width) - 96, 1, col(th()->text));
        y += line_h(1) + 6;
    } else {
        y = wrapped("No position - the detail text is all rescuers have.", x, y, width, 0, k_amber) + 2;
    }
    char age[24], relays[96], relays_air[96];
    ev_age_text(now - e.last_heard_ms, age, sizeof age);
    ev_relays_text(e, relays, sizeof relays);
    air(relays, relays_air, sizeof relays_air);
    std::snprintf(line, sizeof line, "Heard %s%s   |   %s", age, std::strcmp(age, "just now") == 0 ? "" : " ago",
                  relays_air);
    y = wrapped(line, x, y, width, 0, col(th()->text_hint)) + 2;
    if (e.acknowledged) y = ack_lines(e, x, y, width);
    return y;
}

// Does nothing for a bad index or a call without a position, so the map never opens on a point
// that was not received.
void emergency_show_on_map(client_state *cs, int index) {
    if (!cs || index < 0 || index >= cs->emergency->incident_count) return;
    const cs_emergency_incident &e = cs->emergency->incidents[index];
    if (!e.has_position) return;
    nav_model_show_point(cs->nav, e.lat, e.lon, -1);
    // Written after nav_model_show_point, so the incident is attached to the point that call has
    // just set up. The map is opened last, when both are in place.
    cs->nav->map_point.incident[0] = e.seq;
    cs->nav->map_point.incident[1] = e.crc16;
    nav_model_open(cs->nav, "map");
}

// ---- the desktop banner -------------------------------------------------------------------------

float emergency_banner_h(const client_state *cs) {
    return cs && cs->emergency ? float(ev_banner_h(cs->emergency)) : 0.0f;
}

namespace {

// The flashing banner is a real call's; an unconfirmed one shows steady.
bool banner_flashes(const cs_emergency *m) {
    // Only the call ranked highest decides; an index below 0 means nothing needs attention and the
    // banner doesn't flash.
    const int top = ev_top_attention(m);
    return top >= 0 && is_real(m->incidents[top].kind);
}

}  // namespace

// Seconds until the banner must be drawn again, or -1 when there is no banner. This lets the
// desktop sleep between frames.
double emergency_banner_next_s(const client_state *cs, double now_s) {
    if (emergency_banner_h(cs) <= 0) return -1;
    // Drawn once just after each change of the flash: two frames for its 1.2 s, not a stream.
    if (banner_flashes(cs->emergency)) return ev_flash_next_edge_s(now_s) + 0.005;
    // A steady banner is still redrawn once a second, because its text is made from the current
    // time.
    return 1.0;
}

void emergency_banner_draw(client_state *cs, float y) {
    if (!cs || !cs->emergency) return;
    const cs_emergency *m = cs->emergency;
    char raw[160], text[160];
    // No text means no banner, and the function leaves before a layer is opened, so begin and end
    // stay paired.
    if (!ev_banner_text(m, now_ms(cs), raw, sizeof raw)) return;
    air(raw, text, sizeof text);
    const bool real = banner_flashes(m);
    const float sw = float(vs_screen_w());
    const Rectangle r{0, y, sw, 22};
    const int layer = vui_layer_begin(vui_layer_key(9, 0), 1);
    // One pixel taller than the bar, to take in the dark line drawn beneath it.
    vui_layer_rect(Rectangle{0, y, sw, 23});
    Color fill = k_purple_banner;
    // The flash follows GetTime(), so its phase depends on the clock and not on how often frames
    // are drawn.
    if (real) fill = ev_flash_phase(GetTime()) ? k_red : k_dark_red;
    vcr_DrawRectangleRec(r, fill);
    vcr_DrawRectangleRec(Rectangle{0, y + 22, sw, 1}, Color{48, 0, 0, 255});
    const char *open = "Open \xc2\xbb";
    const int ow = vs_text_w_r(open, 2);
    const int ty = int(y + (22 - line_h(2)) / 2);
    vs_text_r(open, int(sw) - 8 - ow, ty, 2, Color{255, 224, 224, 255});
    // The text gets what "Open" leaves: 8 pixels at each edge and 12 between the two make the 28.
    // On a very narrow screen the width stops at 0.
    vs_text_fitted(text, 8, ty, std::max(0, int(sw) - ow - 28), 2, k_white);
    // vui_tile stands first so that it runs on every frame; a press found by the second test opens
    // the window even when the tile reports no click.
    if (vui_tile(ID_BANNER, r, true).clicked || (vin_pressed(0) && CheckCollisionPointRec(vin_pos(), r)))
        nav_ask(cs, "emergency");
    vui_layer_end(layer);
}
