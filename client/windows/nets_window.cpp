/*
 * Draws the Virtual Net window from the client's net model and turns clicks into net actions; the
 * answers come back through the model on a later frame. A record made with the window keeps what
 * must outlast a frame: the selection, half-typed text, drop-down states and the arming of the
 * close button. A draw runs top to bottom: status sentences, roster rows rebuilt from the model,
 * controls chosen by the station's role, the bulletin and orders fields, then the roster list. The
 * rows must be built before the controls, since these act on the selected callsign.
 */
#include "client/windows/nets_window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "client/actions/act_compose.h"
#include "client/core/act_operate.h"
#include "client/core/client_prefs.h"
#include "client/core/client_state.h"
#include "client/desktop/vdesktop.h"
#include "client/models/net_model.h"
#include "client/models/station_words.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vchars.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_list.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_sheet.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_widgets.h"
#include "common/text.h"

namespace {


// Entries after ID_NAME count up by one, so inserting one shifts the ids below it. ID_REMOVE,
// ID_DELEGATE, ID_ALTERNATE, ID_CLOSE, ID_TYPE and ID_PERIOD are each used in both the net control
// branch and the member-owner branch; that works because a frame draws one of the two.
enum : vui_widget_id {
    ID_BASE = 0x4e000000,
    ID_NAME = ID_BASE + 1,
    ID_OPEN,
    ID_OPEN_TYPE,
    ID_JOIN,
    ID_STANDING,
    ID_WITHDRAW,
    ID_ROLL,
    ID_REMOVE,
    ID_TAKE_OVER,
    ID_ALTERNATE,
    ID_STEP_DOWN,
    ID_HAND,
    ID_DELEGATE,
    ID_CLOSE,
    ID_MAIL,
    ID_LEAVE,
    ID_ROSTER,
    ID_TRAFFIC,
    ID_HELP,
    ID_RECALL,
    ID_REPORT,
    ID_TYPE,
    ID_PERIOD,
    ID_BULLETIN,
    ID_SEND_BULLETIN,
    ID_ORDERS_SUBJ,
    ID_ORDERS_TEXT,
    ID_SEND_ORDERS,
    ID_SHEET,
    ID_PH_LIST,
};

// The index carries the meaning: 1 is the safety critical type wherever a selection is compared or
// the model's flag is turned into an index, so the order must stay.
const char *const k_net_types[] = {"Casual", "Safety Critical"};
// Entry i stands for 150 + 30 * i seconds. The list, its count of 16 at the drop-down,
// nets_period_index and nets_period_seconds must change together.
const char *const k_net_periods[] = {"150 s", "180 s", "210 s", "240 s", "270 s", "300 s", "330 s", "360 s",
                                     "390 s", "420 s", "450 s", "480 s", "510 s", "540 s", "570 s", "600 s"};

// One roster line ready to draw, its callsign already cleaned of control bytes. A number of 0
// shows as blank, and an alt of 0 means the member is no alternate.
struct roster_row {
    char cs[16];
    int number, alt;
    char note[64];
};

// The window's record: what it keeps from frame to frame, made and freed with the window.
struct nets_window {
    // Rebuilt from the model on each draw that has a net; the list callbacks read the rows from
    // here, so they live in the record and not on the stack.
    roster_row rows[128];
    int rows_n = 0;
    // The selection is held as a callsign, not a row index, because the rows are rebuilt each
    // frame and a member may move up or down. Empty means nothing is selected.
    char sel_cs[16] = {};
    vui_sheet_state sheet = vui_sheet_state_new();
    vui_sheet_col cols[3] = {
        {"#", 40, VUI_SHEET_NUMBER, 0, {}}, {"CALLSIGN", 110, 0, 1, {}}, {"NOTE", 0, 0, 0, {}}};
    vui_scroll ph_scroll = {};
    char aside[12] = {};  // the badge of the phone row being drawn
    char name[12] = {};
    vui_text_edit name_edit{};
    // open_type is the type for a net about to be opened; type and period belong to the running
    // net and follow the model.
    vui_dropdown_state open_type{}, type{}, period{};
    // The model values last copied into the drop-downs, and the period index that was set then.
    // The -1 matches no model value, so the first draw loads them.
    int type_seen = -1, period_seen = -1, period_pushed = -1;
    // The operator's own ticks, kept here and not read back from the model.
    bool standing = false, traffic = false, need_help = false;
    char bulletin[201] = {};
    vui_text_edit bulletin_edit{};
    char orders_subj[61] = {}, orders_text[1001] = {};
    vui_text_edit orders_subj_edit{}, orders_text_edit{};
    // A refused bulletin or orders not put back, as the operator had typed anew in the field.
    bool bulletin_not_back = false, orders_not_back = false;
    // Client clock time of the arming click; any negative value means not armed, as the clock
    // starts at zero.
    double close_armed_t = -100;
    vin_stamp close_armed_at{};  // when the operator made the click that armed "Close net"
};

Color col(uint32_t rgb) { return vs_rgb(rgb); }
const vs_theme *th() { return vs_theme_cur(); }
float ctl_h() { return float(vs_metrics()->control_h); }

// A text from the air as drawn: control bytes as blanks.
void air(const char *in, char *out, size_t size) {
    // A null text becomes an empty one, and a long one is cut to the buffer, so the result can be
    // drawn or printed without further checks.
    text_copy(out, size, in ? in : "");
    // The cast matters where char is signed: without it bytes from 0x80 up would be negative,
    // count as below 0x20, and UTF-8 letters would turn into blanks. A tab in "AB\tC" gives "AB
    // C".
    for (char *p = out; *p; p++)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) *p = ' ';
}

// Neither text may be null; an empty one is fine.
bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// Draws wrapped text and returns the y just under it plus the gap, so the caller stacks paragraphs
// by assigning the result back to its own y.
float para(const char *text, float x, float y, float w, Color c, float after = 4) {
    return y + float(vs_text_wrapped_r(text, int(x), int(y), int(w), 1, c)) + after;
}

// Controls laid left to right with 6 px gaps, wrapping when the line is full.
struct flow {
    // left and right bound the line; x and y are where the next control goes. x equal to left
    // means the current line is still empty, which the methods below rely on.
    float left, right, x, y;
    Rectangle next(float w) {
        // The asked width is scaled first, so the wrap test and the returned rectangle use the
        // same figure.
        w = float(vs_tx(int(w)));
        // With left 8 and right 308, controls that come out 110 wide go to x 8 and 124; a third
        // would end at 350, so it starts the next line. An empty line never wraps, so a control
        // wider than the whole line doesn't leave a blank line above it.
        if (x > left && x + w > right) {
            x = left;
            y += ctl_h() + 6;
        }
        const Rectangle r{x, y, w, ctl_h()};
        x += w + 6;
        return r;
    }
    void newline() {
        // Does nothing on an empty line, so a call right after another newline adds no gap.
        if (x > left) x = left, y += ctl_h() + 6;
    }
    // The y under the last control; an empty line adds no height.
    float bottom() const { return x > left ? y + ctl_h() : y; }
};

// The width taken from the flow is spent as soon as the rectangle argument is evaluated, so
// callers put a show condition before the call with && to leave no hole, and a click condition
// after it to keep the button visible while its click does nothing.
bool button(vui_widget_id id, Rectangle r, const char *label, const char *tip) {
    const bool hit = vui_button(id, r, label);
    vui_tooltip(id, r, tip);
    return hit;
}

// Fills the rows from the model, net control first when the roster does not name it, then settles
// which row is selected.
void build_rows(nets_window &rec, client_state *cs) {
    const cs_net *n = cs->net;
    rec.rows_n = 0;
    bool nc_listed = false;
    // The raw texts are compared here, before cleaning, as both sides come straight from the
    // model.
    for (int i = 0; i < n->roster_n; i++)
        if (n->ncv[0] && is(n->roster[i].cs, n->ncv)) nc_listed = true;
    // Without this row the operator could not select net control until the roster names it. It
    // takes index 0, so 127 places remain for members.
    if (n->ncv[0] && !nc_listed) {
        roster_row &r = rec.rows[rec.rows_n++];
        r = roster_row{};
        air(n->ncv, r.cs, sizeof r.cs);
        text_copy(r.note, sizeof r.note, ss_net_row_base(cs, n->ncv));
    }
    // The limit is on rows, not members: a roster longer than the array is cut at its end.
    for (int i = 0; i < n->roster_n && rec.rows_n < 128; i++) {
        const net_member &m = n->roster[i];
        roster_row &r = rec.rows[rec.rows_n++];
        r = roster_row{};
        air(m.cs, r.cs, sizeof r.cs);
        r.number = m.number;
        r.alt = m.alternate;
        // The words from ss_net_row_base come first; the reasons below are used when it has none.
        const char *words = ss_net_row_base(cs, m.cs);
        // The first reason that holds is shown, so a member who left and also missed the roll
        // reads "left the net".
        if (!words[0])
            words = m.left                                             ? "left the net"
                    : net_member_in_set(&n->roll_missing, m.number)    ? "did not answer the roll"
                    : m.not_heard                                      ? "not heard lately"
                    : m.heard_through                                  ? "listed on another member's word"
                                                                       : "";
        // The alternate's place is added to the words, not put in their stead: "not heard lately;
        // alternate 2", or just "alternate 2" when there are no words.
        if (m.alternate > 0)
            std::snprintf(r.note, sizeof r.note, "%s%salternate %d", words, words[0] ? "; " : "", m.alternate);
        else
            text_copy(r.note, sizeof r.note, words);
    }
    // The selection is looked up again by callsign. If the member is gone from the rows it is
    // dropped, so the buttons for a selected member go away instead of acting on a callsign no
    // longer listed.
    bool found = false;
    rec.sheet.sel_row = -1;
    for (int i = 0; i < rec.rows_n; i++)
        if (rec.sel_cs[0] && is(rec.rows[i].cs, rec.sel_cs)) found = true, rec.sheet.sel_row = i;
    if (!found) rec.sel_cs[0] = '\0';
}

// The phone's row of the roster: the callsign, its note below, "#n" as its badge, the selected
// member marked in the accent colour.
void ph_row(int row, void *ctx, vui_rowlist_row *out) {
    nets_window &rec = *static_cast<nets_window *>(ctx);
    if (row < 0 || row >= rec.rows_n) return;
    const roster_row &r = rec.rows[row];
    out->title = r.cs;
    out->subtitle = r.note[0] ? r.note : nullptr;
    // One buffer serves all rows, so the badge handed out is good until the next row is asked for.
    // The title and note point into the rows array and last until it is rebuilt.
    rec.aside[0] = '\0';
    if (r.number > 0) std::snprintf(rec.aside, sizeof rec.aside, "#%d", r.number);
    out->note = rec.aside[0] ? rec.aside : nullptr;
    if (rec.sel_cs[0] && is(r.cs, rec.sel_cs)) {
        const Color c = col(th()->accent);
        out->marker = 1;
        out->marker_rgba[0] = c.r, out->marker_rgba[1] = c.g, out->marker_rgba[2] = c.b, out->marker_rgba[3] = 255;
    }
}

// Text of one sheet cell: column 0 is the number, 1 the callsign, 2 the note. A row out of range
// gives an empty text, and a zero size writes nothing in that case.
void cell_cb(int row, int c, void *ctx, char *buf, size_t size) {
    nets_window &rec = *static_cast<nets_window *>(ctx);
    if (row < 0 || row >= rec.rows_n) {
        if (size) buf[0] = '\0';
        return;
    }
    const roster_row &r = rec.rows[row];
    if (c == 0) {
        if (r.number > 0)
            std::snprintf(buf, size, "%d", r.number);
        else if (size)
            buf[0] = '\0';
    } else {
        text_copy(buf, size, c == 1 ? r.cs : r.note);
    }
}

// The selected member's place as alternate, or 0 when it has none or is not in the rows.
int selected_alt(nets_window &rec) {
    for (int i = 0; i < rec.rows_n; i++)
        if (is(rec.rows[i].cs, rec.sel_cs)) return rec.rows[i].alt;
    return 0;
}

// One button that either makes the selected member an alternate or drops it, as
// nets_alternate_offer decides. The caller checks first that a member is selected.
void alternate_button(nets_window &rec, client_state *cs, flow &f, const char *tip) {
    // Indexed by the place itself, 1 to 3; element 0 stays unused, and the range test keeps other
    // values out of the array.
    bool taken[4] = {};
    for (int i = 0; i < rec.rows_n; i++)
        if (rec.rows[i].alt >= 1 && rec.rows[i].alt <= 3) taken[rec.rows[i].alt] = true;
    // With places 1 and 3 taken and a member who is no alternate, the offer is 2. For the member
    // who holds 3 it is -3, which reads "Drop alternate 3". With all three taken and another
    // member selected it is 0, and no button is drawn.
    const int offer = nets_alternate_offer(selected_alt(rec), taken[1], taken[2], taken[3]);
    if (offer == 0) return;
    char label[32];
    std::snprintf(label, sizeof label, offer > 0 ? "Make alternate %d" : "Drop alternate %d", offer > 0 ? offer : -offer);
    // The action takes a place to give or 0 to drop, so the negative offer is turned into 0 here.
    if (button(ID_ALTERNATE, f.next(140), label, tip))
        act_net_alternate(cs, rec.sel_cs, offer > 0 ? offer : 0);
}

}  // namespace

// While "Close net" is armed the window must be drawn again when the arming runs out.
float nets_window_idle_hz(vd_window *w, client_state *) {
    nets_window *recp = static_cast<nets_window *>(w ? w->record : nullptr);
    if (!recp) return 0;
    nets_window &rec = *recp;
    // Four draws a second while armed let the label change back soon after the 4 s are over.
    // close_button then sets the time negative again, and the rate returns to zero.
    return rec.close_armed_t >= 0 ? 4.0f : 0.0f;
}

namespace {

// "Close net" arms on a click and closes on a second within 4 s, timed by when the operator made
// the two clicks where the window system says so: a frame stalled between them reads the second
// late, and it still closes. The label goes back after 4 s of the client's own clock.
void close_button(nets_window &rec, client_state *cs, flow &f, const char *tip) {
    const double now = GetTime();
    // Decides the label, and stands in for the click times when these give no gap.
    const bool armed = rec.close_armed_t >= 0 && now - rec.close_armed_t < 4.0;
    if (button(ID_CLOSE, f.next(110), armed ? "Sure? Close" : "Close net", tip)) {
        const vin_stamp click = vin_release_stamp(0);
        // Measured from the arming click to this one. It is -1 when nothing was armed, so a first
        // click can't pass as a second.
        const double gap = rec.close_armed_t >= 0 ? vin_stamp_gap(rec.close_armed_at, click) : -1;
        // Clicks 2.5 s apart close the net even if a stalled frame handles the second one 5 s
        // after the first, when armed is already false. A gap of 4 s or more arms anew instead,
        // even if armed still holds. A negative gap falls back on armed.
        if (gap >= 0 ? gap < 4.0 : armed) {
            act_net_close(cs);
            rec.close_armed_t = -100;
        } else {
            rec.close_armed_t = now;
            // Both times are kept: the frame's clock for the label and the click's own stamp for
            // measuring the gap.
            rec.close_armed_at = click;
        }
    } else if (!armed) {
        rec.close_armed_t = -100;
    }
}

// The type and cycle drop-downs of a running net, drawn for net control that owns the net or was
// handed it, and for an owner whose net another station runs.
void owner_settings(nets_window &rec, client_state *cs, flow &f) {
    const cs_net *n = cs->net;
    // Each drop-down shows the model's value until the operator picks another (a pick may land
    // after the call returns, so it is read from the record); after a pick the model's value shows
    // again until the station reports the change.
    const int type = n->safety_critical ? 1 : 0;
    // Copied when the model's value changes and not on each frame, or a pick landing between
    // frames would be overwritten before it is read below.
    if (type != rec.type_seen) rec.type.selected = rec.type_seen = type;
    Rectangle r = f.next(float(vs_text_w_r("Net type:", 1)) + 2);
    vs_text_r("Net type:", int(r.x), int(r.y + (ctl_h() - float(vs_text_h(1))) / 2), 1, col(th()->text));
    r = f.next(150);
    vui_dropdown(ID_TYPE, r, &rec.type, k_net_types, 2);
    vui_tooltip(ID_TYPE, r, "Safety Critical: members repeat and relay so every member is reached, at the cost of air "
                            "time. Casual: nothing is said twice");
    if (rec.type.selected != rec.type_seen) {
        act_net_set_type(cs, rec.type.selected == 1);
        // Matches neither 0 nor 1, so the next draw copies the model's value again.
        rec.type_seen = -1;
    }
    // Seconds are compared here but list indexes below. A cycle of 200 s, which is not in the
    // list, shows as 210 s, and since the pushed index equals the shown one nothing is sent until
    // the operator picks.
    if (n->cycle_period_s != rec.period_seen) {
        rec.period.selected = rec.period_pushed = nets_period_index(n->cycle_period_s);
        rec.period_seen = n->cycle_period_s;
    }
    r = f.next(float(vs_text_w_r("Cycle:", 1)) + 2);
    vs_text_r("Cycle:", int(r.x), int(r.y + (ctl_h() - float(vs_text_h(1))) / 2), 1, col(th()->text));
    r = f.next(90);
    vui_dropdown(ID_PERIOD, r, &rec.period, k_net_periods, 16);
    vui_tooltip(ID_PERIOD, r, "Time between net control's heartbeats: a longer cycle spends less air, a shorter one finds "
                              "a lost net control sooner");
    if (rec.period.selected != rec.period_pushed) {
        act_net_period(cs, nets_period_seconds(rec.period.selected));
        rec.period_seen = -1;
    }
}

void clear_selection(nets_window &rec) { rec.sel_cs[0] = '\0'; }

}  // namespace


int nets_period_index(int period_s) {
    // Shorter cycles go to the first entry; without this test 100 s would give (100 - 135) / 30 =
    // -1.
    if (period_s < 150) return 0;
    // Rounds to the nearest entry, halves up: 164 s gives 29 / 30 = 0 and 165 s gives 1, which is
    // 180 s. 600 s gives 15, and anything longer stays there.
    return std::min(15, (period_s - 135) / 30);
}

// The reverse of nets_period_index for the listed values: index 2 is 210 s. An index outside the
// list, such as -1 for no choice, is clamped to the nearest end.
int nets_period_seconds(int index) { return 150 + 30 * std::clamp(index, 0, 15); }

// A positive result is the lowest free place to give, a negative one the place to take away, 0
// nothing to offer. A member who already holds a place is offered its removal first, whatever else
// is free.
int nets_alternate_offer(int alt, bool taken1, bool taken2, bool taken3) {
    if (alt >= 1 && alt <= 3) return -alt;
    if (!taken1) return 1;
    if (!taken2) return 2;
    if (!taken3) return 3;
    return 0;
}

bool nets_roster_short(const cs_net *n) {
    if (!n) return false;
    bool nc_listed = false;
    for (int i = 0; i < n->roster_n; i++)
        if (n->ncv[0] && std::strcmp(n->roster[i].cs, n->ncv) == 0) nc_listed = true;
    // Net control counts as one shown name even when the roster omits it, as build_rows gives it a
    // row of its own. With a count of 12, 9 names on the roster and net control not among them, 10
    // are shown and the roster is short.
    const int shown = n->roster_n + (nc_listed ? 0 : 1);
    return n->roster_count > shown;
}

// A bulletin or orders the station refused goes back in its emptied fields, the cursor at its end;
// fields typed in since keep what is there, and the window says the refused text was not put back.
void put_back(char *field, size_t size, vui_text_edit *edit, const char *text) {
    // Text too long for the field is cut between whole UTF-8 characters, so no half character is
    // left at the end.
    text_copy(field, size, text, size - 1, TEXT_CUT_UTF8);
    // Cursor and anchor are set together, so nothing is selected and the next key adds to the text
    // instead of replacing it.
    edit->cursor = edit->anchor = std::strlen(field);
}

void take_back_refused(nets_window &rec, cs_net *n) {
    if (const net_kept *k = net_model_kept_take_back(n, NET_KEPT_BULLETIN)) {
        // Worked out anew for each refused bulletin that comes back, and cleared when the operator
        // sends the next one.
        rec.bulletin_not_back = rec.bulletin[0] != '\0';
        if (!rec.bulletin_not_back) put_back(rec.bulletin, sizeof rec.bulletin, &rec.bulletin_edit, k->text);
    }
    if (const net_kept *k = net_model_kept_take_back(n, NET_KEPT_ORDERS)) {
        // The two orders fields count as one: a single typed character in either keeps both as
        // they are, so a refused text never ends up under a new subject.
        rec.orders_not_back = rec.orders_subj[0] != '\0' || rec.orders_text[0] != '\0';
        if (!rec.orders_not_back) {
            put_back(rec.orders_subj, sizeof rec.orders_subj, &rec.orders_subj_edit, k->subject);
            put_back(rec.orders_text, sizeof rec.orders_text, &rec.orders_text_edit, k->text);
        }
    }
}

// The first state that holds decides the sentence: orders being posted, then orders lacking, then
// orders held. With none of them the text is empty and the result false. The ink may be null.
bool nets_orders_sentence(const cs_net *n, char *out, size_t size, Color *ink) {
    if (!n || !out || !size) return false;
    out[0] = '\0';
    if (ink) *ink = col(th()->text_hint);
    if (n->orders_posting) {
        text_copy(out, size, "Your standing orders are sent; net control has not taken them up yet.");
    } else if (n->orders_lacking) {
        text_copy(out, size,
                  n->orders_tag ? "This net has newer standing orders than the copy in your mail; your station has "
                                  "asked a member for them."
                                : "This net has standing orders you do not hold yet; your station has asked a member "
                                  "for them.");
    } else if (n->orders_tag) {
        // Either part may be missing: with no sender and the subject "Plan" it reads: Standing
        // orders, "Plan": in your mail.
        char from[16], subject[64];
        air(n->orders_from, from, sizeof from);
        air(n->orders_subject, subject, sizeof subject);
        if (subject[0])
            std::snprintf(out, size, "Standing orders%s%s, \"%s\": in your mail.", from[0] ? " from " : "", from,
                          subject);
        else
            std::snprintf(out, size, "Standing orders%s%s: in your mail.", from[0] ? " from " : "", from);
        if (ink) *ink = col(th()->text);
    }
    return out[0] != '\0';
}

bool nets_seat_sentence(const cs_net *n, const char *own_call, char *out, size_t size) {
    if (!n || !out || !size) return false;
    out[0] = '\0';
    if (!n->acting) return false;
    const bool nc = std::strcmp(n->role, "net_control") == 0;
    // An unknown owner or a null own callsign counts as not the owner; two empty callsigns would
    // otherwise match.
    const bool own = n->net_owner[0] && own_call && std::strcmp(n->net_owner, own_call) == 0;
    char owner[16], ncv[16];
    air(n->net_owner, owner, sizeof owner);
    air(n->ncv, ncv, sizeof ncv);
    const char *who = owner[0] ? owner : "the owner";
    const char *telling = n->instructing ? " (telling net control now...)" : "";
    if (n->net_choice) {
        if (nc)
            std::snprintf(out, size,
                          "You run this net for %s, its owner: your station hears most of the net and net control "
                          "heard few of its members. The owner can take the job back.",
                          who);
        else if (own)
            std::snprintf(out, size,
                          "You own this net; %s runs it because it hears most of the net and the seat it replaced "
                          "heard few of its members. You can still remove members, name alternates, change the type "
                          "and cycle, close the net, ask for its state by mail, and take the job back%s.",
                          ncv, telling);
        else
            std::snprintf(out, size, "Net control runs the net for %s, its owner: it hears most of the net.", who);
    } else if (n->delegated) {
        if (nc)
            std::snprintf(out, size, "You run this net for %s, its owner, who handed you the job and can take it back.",
                          who);
        else if (own)
            std::snprintf(out, size,
                          "You own this net; %s runs it because you handed it the job. You can still remove members, "
                          "name alternates, change the type and cycle, close the net and ask for its state by mail "
                          "from here%s.",
                          ncv, telling);
        else
            std::snprintf(out, size, "Net control runs the net for %s, its owner.", who);
    } else if (nc && own) {
        text_copy(out, size,
                  "You run your own net as a stand-in: you handed the job to another station and no longer hear it. If "
                  "it is still running the net you give way when you hear it. \"Take over this net\" makes it yours "
                  "to run outright.");
    } else if (nc) {
        std::snprintf(out, size,
                      "You stand in for %s, the net's owner, who is out of earshot. The net goes back to it when it is "
                      "heard again.",
                      who);
    } else {
        std::snprintf(out, size, "Net control stands in for %s, the net's owner, who is out of earshot.", who);
    }
    return true;
}

// The role picks the controls: net control, member, a station asking to join, or one that can open
// or join. The sentences above them and the fields below shift y as they go, so what is drawn
// depends on the order here.
void nets_window_draw(vd_window *vdw, client_state *cs, Rectangle content) {
    nets_window *recp = static_cast<nets_window *>(vdw ? vdw->record : nullptr);
    if (!recp) return;
    nets_window &rec = *recp;
    // Painted before the check for a model, so the window has its background even when there is
    // nothing to say.
    vcr_DrawRectangleRec(content, col(th()->face));
    if (!cs || !cs->net) return;
    const cs_net *n = cs->net;
    const float x = content.x + 8, w = content.width - 16;
    float y = content.y + 8;
    const bool have_net = n->net_name[0] != '\0';
    const bool nc = is(n->role, "net_control"), member = is(n->role, "member");
    const bool own = n->net_owner[0] && is(n->net_owner, cs->station_callsign);
    // One buffer reused for each sentence; it is drawn before the next text is written into it.
    char line[400], name[16], ncv[16];
    air(n->net_name, name, sizeof name);
    air(n->ncv, ncv, sizeof ncv);
    if (!have_net) {
        y = para("No Virtual Net on frequency.", x, y, w, col(th()->text));
    } else {
        std::snprintf(line, sizeof line, "Virtual Net %s (%s) \xe2\x80\x94 net control %s", name,
                      k_net_types[n->safety_critical ? 1 : 0], ncv[0] ? ncv : "(none heard)");
        y = para(line, x, y, w, col(th()->text));
        if (nc)
            std::snprintf(line, sizeof line, "You are net control (member %d); %d on the roster, %d heard lately.",
                          n->number, n->roster_n, n->roster_count);
        else if (member)
            std::snprintf(line, sizeof line, "You are member %d%s.", n->number,
                          n->number_provisional
                              ? " for now: a stand-in gave the number, the owner gives you one when it is back"
                              : "");
        else if (is(n->role, "listener"))
            text_copy(line, sizeof line, "Listening only: you hear this net and will not transmit.");
        else
            text_copy(line, sizeof line, "You hear this net; you are not in it (a bystander).");
        y = para(line, x, y, w, col(th()->text));
        if (!nc && n->nc_through[0]) {
            char through[16];
            air(n->nc_through, through, sizeof through);
            std::snprintf(line, sizeof line, "You do not hear net control yourself; you follow it through %s.", through);
            y = para(line, x, y, w, col(th()->text_hint));
        }
        if (!nc && n->held_kept > 0) {
            const bool one = n->held_kept == 1;
            std::snprintf(line, sizeof line, "Your station holds %d %s for members, kept until net control has %s.",
                          n->held_kept, one ? "mail" : "mails", one ? "it" : "them");
            y = para(line, x, y, w, col(th()->text_hint));
        }
        Color ink = col(th()->text_hint);
        if (nets_orders_sentence(n, line, sizeof line, &ink)) y = para(line, x, y, w, ink);
        if (nets_seat_sentence(n, cs->station_callsign, line, sizeof line)) y = para(line, x, y, w, col(th()->text_hint));
    }
    // A join request counts as open until the station has a number in that very net. Number 4 in
    // one net while asking for another still shows the request.
    const bool joining = n->join[0] && (n->number == 0 || !is(n->join, n->net_name));
    if (joining) {
        char join[16];
        air(n->join, join, sizeof join);
        std::snprintf(line, sizeof line, "Asking to join %s%s%s", join, n->join_standing ? " (whenever it is heard)" : "",
                      n->join_unanswered ? " \xe2\x80\x94 asked several times, not listed yet" : "");
        y = para(line, x, y, w, col(th()->text_hint), 0);
    }
    // One of the three at most is shown: a running roll, then a hold, then the last result.
    if (n->roll_active) {
        std::snprintf(line, sizeof line, "Roll call in progress (call %d)%s", n->roll_seq,
                      n->hold ? " \xe2\x80\x94 routine traffic is held" : "");
        y = para(line, x, y, w, col(th()->accent), 0);
    } else if (n->hold) {
        y = para("Holding routine traffic for a roll call.", x, y, w, col(th()->accent), 0);
    } else if (have_net && n->roll_tag > 0) {
        // roll_tag is tested first because an empty missing set also counts 0, and a net that has
        // had no roll call would read as if everyone had answered.
        const int missing = net_set_count(&n->roll_missing);
        if (missing == 0)
            text_copy(line, sizeof line, "Last roll call: everyone answered.");
        else
            std::snprintf(line, sizeof line, "Last roll call: %d did not answer.", missing);
        y = para(line, x, y, w, col(th()->text_hint), 0);
    }
    // Waits until the roll is over and has called someone, so the sentence does not show figures
    // of a roll under way or "0 of 0".
    if (nc && !n->roll_active && n->seat_called > 0) {
        std::snprintf(line, sizeof line,
                      "From this seat: %d of %d members heard directly, %d on another member's word, %d not at all.",
                      n->seat_direct, n->seat_called, n->seat_through, n->seat_missing);
        y = para(line, x, y, w, col(th()->text_hint));
        if (n->seat_advise && n->seat_better[0]) {
            char better[16];
            air(n->seat_better, better, sizeof better);
            // Names the button that is really there: "Let ... run it" is not drawn for net control
            // while it is acting, so the hint then points to "Hand to".
            std::snprintf(line, sizeof line,
                          "%s reports hearing %d members; you hear %d. The net may run better from there: select it "
                          "and choose \"%s\".",
                          better, n->seat_better_hears, n->seat_we_hear, n->acting ? "Hand to" : "Let ... run it");
            y = para(line, x, y, w, col(th()->accent));
        }
    }

    // Without a net the old rows and the selection are cleared, or the list would go on showing
    // members of a net that is gone.
    if (have_net)
        build_rows(rec, cs);
    else
        rec.rows_n = 0, clear_selection(rec);
    // The station's own callsign can be selected in the list but gets none of the buttons that act
    // on a member.
    const bool other_sel = rec.sel_cs[0] && !is(rec.sel_cs, cs->station_callsign);
    flow f{x, x + w, x, y + 4};
    if (nc) {
        if (button(ID_ROLL, f.next(110), "Call the roll",
                   "Every member answers in its numbered turn; bystanders hold routine traffic"))
            act_net_roll(cs, 0, 0);
        if (other_sel && button(ID_REMOVE, f.next(130), "Remove selected",
                                "Take this member off the roster (its number is kept for its return)")) {
            // The action comes first, as it reads the callsign that the next line empties.
            act_net_remove(cs, rec.sel_cs);
            clear_selection(rec);
        }
        // For a station in the seat without having been handed it; one that runs the net by
        // delegation is not offered the ownership.
        if (n->acting && !n->delegated &&
            button(ID_TAKE_OVER, f.next(140), "Take over this net",
                   "Become the net's owner; it stays with you when the old owner is heard again"))
            act_net_open(cs, n->net_name);
        if (other_sel && (!n->acting || n->delegated))
            alternate_button(
                rec, cs, f,
                "Alternates stand in for you, in order, if the net loses you; with none in earshot the "
                "members choose as usual");
        if (button(ID_STEP_DOWN, f.next(90), "Step down",
                   "Step down; the members pick the next net control by who hears whom"))
            act_net_leave(cs);
        if (other_sel) {
            // A copy, because a click on the first button empties the selection while the second
            // button's label, drawn later in the same frame, still needs the callsign.
            char sel[16];
            text_copy(sel, sizeof sel, rec.sel_cs);
            std::snprintf(line, sizeof line, "Hand to %s", sel);
            if (button(ID_HAND, f.next(130), line,
                       "Step down and name this member as the next net control; the net is then its to run and to "
                       "own")) {
                act_net_hand_over(cs, sel);
                clear_selection(rec);
            }
            std::snprintf(line, sizeof line, "Let %s run it", sel);
            if (!n->acting && button(ID_DELEGATE, f.next(150), line,
                                     "This member becomes net control (anchor, roster, roll calls); you stay the owner "
                                     "and can take the job back")) {
                act_net_delegate(cs, sel);
                clear_selection(rec);
            }
        }
        close_button(rec, cs, f, "End the Virtual Net: members drop out (click twice)");
        if (!n->acting || n->delegated) owner_settings(rec, cs, f);
    } else if (member) {
        if (button(ID_LEAVE, f.next(90), "Leave net", "Leave the Virtual Net")) act_net_leave(cs);
    } else if (joining) {
        // Withdrawing uses the same action as leaving a net and stepping down; there is no
        // separate one for a request.
        if (button(ID_WITHDRAW, f.next(120), "Withdraw join", "Stop asking to join")) act_net_leave(cs);
    } else {
        Rectangle r = f.next(float(vs_text_w_r("Net name:", 1)) + 2);
        vs_text_r("Net name:", int(r.x), int(r.y + (ctl_h() - float(vs_text_h(1))) / 2), 1, col(th()->text));
        // The edit state is pointed at the record's buffer before each use. The size of 9 counts
        // the terminator, as the size given for the bulletin does, and matches the buffer for the
        // cleaned name below.
        rec.name_edit.text = rec.name;
        rec.name_edit.size = 9;
        rec.name_edit.filter = &vchars_net_name;
        vui_text_input(ID_NAME, f.next(80), &rec.name_edit, have_net ? name : "ARES");
        if (button(ID_OPEN, f.next(70), "Open",
                   "Start a Virtual Net with this name; you own it and become its net control") &&
            rec.name[0]) {
            char clean[9];
            net_name_clean(rec.name, clean);
            if (clean[0])
                act_net_open_type(cs, clean, rec.open_type.selected == 1);
            else
                act_net_open(cs, rec.name);  // refused with the name rule's toast
        }
        r = f.next(float(vs_text_w_r("Net type:", 1)) + 2);
        vs_text_r("Net type:", int(r.x), int(r.y + (ctl_h() - float(vs_text_h(1))) / 2), 1, col(th()->text));
        r = f.next(150);
        // An index outside the two types falls back to Casual before the drop-down is drawn, so
        // Open has a valid choice.
        if (rec.open_type.selected < 0 || rec.open_type.selected > 1) rec.open_type.selected = 0;
        vui_dropdown(ID_OPEN_TYPE, r, &rec.open_type, k_net_types, 2);
        vui_tooltip(ID_OPEN_TYPE, r,
                    "The type a Virtual Net you open will have. Safety Critical: members repeat and relay so that "
                    "every member is reached, at the cost of air time. Casual: nothing is said twice");
        // An empty field means the net being heard; a typed name goes first.
        if (button(ID_JOIN, f.next(70), "Join", "Ask to be listed; confirmed when the roster names you"))
            act_net_join(cs, rec.name[0] ? rec.name : n->net_name, rec.standing);
        if (f.right - f.x >= 150) {
            const Rectangle cb = f.next(150);
            vui_checkbox(ID_STANDING, cb, "whenever heard", &rec.standing);
            vui_tooltip(ID_STANDING, cb, "Keep asking whenever this Virtual Net is heard, across restarts");
        }
    }
    if (nc || member) {
        char addr[20];
        // The address is the net's name behind a 0: for ARES it is 0ARES.
        std::snprintf(addr, sizeof addr, "0%s", name);
        if (button(ID_MAIL, f.next(110), "Mail the net",
                   "Compose a mail to every member of the Virtual Net. Every member hears it with the net alert; no "
                   "acknowledgment is waited for"))
            act_compose_to(cs, addr);
    }
    if (member) {
        if (nets_roster_short(n) &&
            button(ID_ROSTER, f.next(110), n->roster_asking ? "Asking..." : "Get roster",
                   "Ask a member for the whole roster; the longest-standing member in earshot answers with one message"))
            act_net_roster_request(cs, 0);
        bool changed = false;
        Rectangle r = f.next(130);
        // The |= calls the checkbox whatever the value so far; with a short-circuiting || the
        // second box would not be drawn in the frame the first is clicked.
        changed |= vui_checkbox(ID_TRAFFIC, r, "Traffic to pass", &rec.traffic);
        vui_tooltip(ID_TRAFFIC, r, "Your next check-in says you have traffic for the net");
        r = f.next(110);
        changed |= vui_checkbox(ID_HELP, r, "Need help", &rec.need_help);
        vui_tooltip(ID_HELP, r, "Your next check-in asks for help reaching someone");
        // Both ticks are sent together, so changing one repeats the other as it stands and does
        // not clear it.
        if (changed) act_net_status(cs, rec.traffic, rec.need_help);
        // Only while another station runs the net: with the seat empty there is no net control to
        // instruct, and the station refuses these.
        if (own && n->ncv[0] && !is(n->ncv, cs->station_callsign)) {
            f.newline();
            if (button(ID_RECALL, f.next(140), "Take the job back",
                       "Become net control of your net again; the station running it gives way"))
                act_net_recall(cs);
            if (button(ID_REPORT, f.next(190), "Mail me the net's state",
                       "Net control mails you the roster, the last roll call, the alternates, the mail it holds for "
                       "members and the cycle"))
                act_net_report(cs);
            // Net control itself is left out here: it is the station asked to do these things.
            if (other_sel && !is(rec.sel_cs, n->ncv)) {
                char sel[16];
                text_copy(sel, sizeof sel, rec.sel_cs);
                if (button(ID_REMOVE, f.next(130), "Remove selected", "Have net control take this member off the roster")) {
                    act_net_remove(cs, sel);
                    clear_selection(rec);
                }
                std::snprintf(line, sizeof line, "Let %s run it", sel);
                if (button(ID_DELEGATE, f.next(150), line,
                           "Have net control hand the job on to this member; you stay the owner")) {
                    act_net_delegate(cs, sel);
                    clear_selection(rec);
                }
                // Tested again because either button above may have emptied the selection in this
                // frame, and the alternate button would then be drawn for an empty callsign.
                if (rec.sel_cs[0])
                    alternate_button(rec, cs, f,
                                     "Alternates take the seat first, in order, if net control goes quiet");
            }
            close_button(rec, cs, f,
                         "End your Virtual Net: net control closes it and members drop out (click twice)");
            owner_settings(rec, cs, f);
        }
    }
    y = f.bottom();
    // Runs before the fields are drawn, so a refused text is back in them in the same frame and
    // the notice below matches what they hold.
    take_back_refused(rec, cs->net);
    // The station's refusal of what was last asked stays under the controls until the next net
    // command it takes: a toast fades while the operator may be looking elsewhere.
    if (n->refusal[0] && is(n->refusal_net, n->net_name)) {
        // Shown when the refusal belongs to the net on screen; one kept from another net stays
        // hidden.
        std::snprintf(line, sizeof line, "Refused by the station: %s", n->refusal);
        y = para(line, x, y + 6, w, col(th()->tone_bad), 0);
    }
    if (rec.bulletin_not_back || rec.orders_not_back)
        y = para(rec.bulletin_not_back && rec.orders_not_back
                     ? "The refused bulletin and standing orders were not put back: their fields hold what you "
                       "typed since."
                 : rec.bulletin_not_back
                     ? "The refused bulletin was not put back: its field holds what you typed since."
                     : "The refused standing orders were not put back: their fields hold what you typed since.",
                 x, y + 6, w, col(th()->tone_bad), 0);
    if (nc || member) {
        y += 6;
        const float lw = float(vs_text_w_r("Bulletin:", 1));
        vs_text_r("Bulletin:", int(x), int(y + (ctl_h() - float(vs_text_h(1))) / 2), 1, col(th()->text));
        // With w 500 and a label of 60 the field gets 500 - 60 - 6 - 136 = 298, and the button
        // ends at 60 + 6 + 298 + 6 + 124 = 494, 6 short of the edge. Below 120 the field stops
        // shrinking.
        const float iw = std::max(120.0f, w - lw - 6 - 136);
        rec.bulletin_edit.text = rec.bulletin;
        rec.bulletin_edit.size = sizeof rec.bulletin;
        vui_text_input(ID_BULLETIN, Rectangle{x + lw + 6, y, iw, ctl_h()}, &rec.bulletin_edit,
                       "text every member must have");
        if (button(ID_SEND_BULLETIN, Rectangle{x + lw + 6 + iw + 6, y, 124, ctl_h()}, "Send bulletin",
                   nc ? "Aired to the net, then a receipt roll; re-aired once for whoever lacks it"
                      : "Sent to the net as a bulletin; net control airs it under your callsign and checks "
                        "that every "
                        "member has it") &&
            rec.bulletin[0]) {
            act_net_bulletin(cs, rec.bulletin);
            rec.bulletin_not_back = false;
            rec.bulletin[0] = '\0';
            // The cursor must go back with the text, or it would point past the end of the now
            // empty field. Sending comes before the emptying, as the action reads the buffer.
            rec.bulletin_edit.cursor = rec.bulletin_edit.anchor = 0;
        }
        y += ctl_h();
        // Rounds count from 1, so 0 means there is no bulletin to report on.
        if (nc && n->bulletin_round >= 1) {
            const int confirmed = net_set_count(&n->bulletin_confirmed), lacking = net_set_count(&n->bulletin_lacking);
            if (!n->bulletin_done)
                std::snprintf(line, sizeof line, "Bulletin round %d: airing, then the receipt roll...", n->bulletin_round);
            else if (lacking == 0)
                std::snprintf(line, sizeof line, "Bulletin: every member has it (%d confirmed, %d round%s)", confirmed,
                              n->bulletin_round, n->bulletin_round == 1 ? "" : "s");
            else
                std::snprintf(line, sizeof line,
                              "Bulletin: %d confirmed, %d still lacking after %d rounds - reach them by callsign",
                              confirmed, lacking, n->bulletin_round);
            y += 2;
            vs_text_fitted(line, int(x), int(y), int(w), 1, col(th()->text));
            y += float(vs_text_h(1));
        }
    }
    // The owner keeps the orders fields while another station runs the net; other members don't
    // get them.
    if (nc || (member && own)) {
        // Standing orders: a subject and a text, kept by every member until replaced.
        y += 6;
        const float lw = float(vs_text_w_r("Standing orders:", 1));
        vs_text_r("Standing orders:", int(x), int(y + (ctl_h() - float(vs_text_h(1))) / 2), 1, col(th()->text));
        const char *post = n->orders_tag ? "Replace standing orders" : "Post standing orders";
        const float bw = std::max(float(vs_tx(150)), float(vs_text_w_r(post, 1)) + 20);
        // The subject gets a third less a 6 px gap and the text the rest: a space of 300 gives 94,
        // the gap, then 200. The space is what the label and the button, sized to its wording,
        // leave over.
        const float space = std::max(260.0f, w - lw - 6 - bw - 12), sw = space / 3;
        rec.orders_subj_edit.text = rec.orders_subj;
        rec.orders_subj_edit.size = sizeof rec.orders_subj;
        rec.orders_text_edit.text = rec.orders_text;
        rec.orders_text_edit.size = sizeof rec.orders_text;
        const float ix = x + lw + 6;
        vui_text_input(ID_ORDERS_SUBJ, Rectangle{ix, y, sw - 6, ctl_h()}, &rec.orders_subj_edit, "subject");
        vui_text_input(ID_ORDERS_TEXT, Rectangle{ix + sw, y, space - sw, ctl_h()}, &rec.orders_text_edit,
                       "what every member is to know and do");
        // The text is required and the subject is not: orders without a subject are sent, while a
        // click with an empty text does nothing.
        if (button(ID_SEND_ORDERS, Rectangle{ix + space + 6, y, bw, ctl_h()}, post,
                   "Sent to the net once as mail and kept by every member; replaces the orders before. A "
                   "station "
                   "that joins later is handed the current copy by a member") &&
            rec.orders_text[0]) {
            act_net_orders(cs, rec.orders_subj, rec.orders_text);
            rec.orders_not_back = false;
            rec.orders_subj[0] = rec.orders_text[0] = '\0';
            rec.orders_subj_edit.cursor = rec.orders_subj_edit.anchor = 0;
            rec.orders_text_edit.cursor = rec.orders_text_edit.anchor = 0;
        }
        y += ctl_h();
    }
    const float bottom = content.y + content.height - 8;
    // With 40 px or less under the controls no list is drawn, and no row can be picked in that
    // frame.
    if (bottom - (y + 6) <= 40) return;
    const Rectangle list{x, y + 6, w, bottom - y - 6};
    if (rec.rows_n == 0) {
        vcr_DrawRectangleRec(list, col(th()->field));
        const char *intro = have_net ? "No roster heard yet. Net control airs it a few names at a time behind each of its "
                                       "announcements."
                                     : "A Virtual Net is an on-air gathering with a name and an owner, run by a net "
                                       "control station. Open one to run it, or type the name of one you can hear and "
                                       "ask to join; you are listed when the roster names you. Members answer the roll "
                                       "in turn; everyone else holds routine traffic while it runs.";
        vs_text_wrapped_r(intro, int(list.x) + 12, int(list.y) + vs_metrics()->header_h + 18, int(list.width) - 24, 1,
                          col(th()->text_hint));
        return;
    }
    // Both lists read the same rows, the sheet through cell_cb and the phone's list through
    // ph_row, and both give the index of the row hit, so the selection works alike.
    const int hit = act_shell_in_use() == 2
                        ? vui_rowlist(ID_PH_LIST, list, &rec.ph_scroll, rec.rows_n, ph_row, &rec)
                        : vui_sheet(ID_SHEET, list, &rec.sheet, rec.cols, 3, rec.rows_n, cell_cb, &rec);
    // The controls of this frame are already drawn, so the new selection reaches them on the next
    // one, after build_rows has found the callsign again.
    if (hit >= 0 && hit < rec.rows_n) text_copy(rec.sel_cs, sizeof rec.sel_cs, rec.rows[hit].cs);
}

// Gives null when memory runs out; the draw and idle functions return early on a null record.
void *nets_window_make(client_state *) { return new (std::nothrow) nets_window(); }

// Takes a record from nets_window_make; null is fine, as deleting it does nothing.
void nets_window_free(void *record) { delete static_cast<nets_window *>(record); }
