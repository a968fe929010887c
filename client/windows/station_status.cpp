/*
 * Lays out one scrolling column of label and value rows from the client state. Each section
 * function takes the y where it may start and returns the y below its last row, and
 * status_draw_body hands that y through the four sections in order. Nearly all rows go through
 * status_kv, which decides between one line and wrapped text. The height reached at the end is
 * stored in the page for the next frame's scroll area, so the layout is measured by drawing it.
 */
#include "client/windows/station_status.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/models/access_words.h"
#include "client/models/cluster_model.h"
#include "client/models/nav_model.h"
#include "client/models/net_model.h"
#include "client/models/rig_settings_model.h"
#include "client/models/station_model.h"
#include "client/models/station_words.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_time.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/ui_rows.h"

namespace {

enum : vui_widget_id { ID_BASE = 0x53000000, ID_SCROLL = ID_BASE + 1, ID_REVIEW = ID_BASE + 2 };


// Read just to find the widest label. A new row with a longer label has to be added here, or its
// label runs into the value. "Net" and "Member" are not listed but fit, being the beginnings of
// longer entries.
const char *const k_labels[] = {"Station at", "State",     "Session", "Callsign", "Grid",         "Signed in",
                                "Role",       "Access",    "Doing now", "Mode",   "Frequency",    "Relay",
                                "Outbox",     "Net control", "Members", "Radio settings"};

Color col(uint32_t rgb) { return vs_rgb(rgb); }

// The widest label in the body font plus a 16 px gap: if the widest measures 100, values start 116
// right of x. It is measured at each draw, so it follows a change of font size.
int label_column() {
    int w = 0;
    for (const char *l : k_labels) {
        const int lw = vs_text_w_r(l, VS_BODY);
        if (lw > w) w = lw;
    }
    return w + 16;
}

// Measured with the wrapping call, at a width that two letters do not fill, so it compares
// directly with the height of wrapped values.
float line_h() { return float(vs_text_wrapped_h("Ag", 1000, VS_BODY)); }

// A dim note under the value column.
float dim_line(float pw, float x, float y, float label_w, const char *text) {
    return status_kv(pw, x, y, label_w, "", text, col(vs_theme_cur()->text_dim), false);
}

// fmt is used as a printf format with one string argument, so it must hold exactly one %s and no
// other conversion. when_s is in seconds; callers holding milliseconds divide by 1000 first.
float stamp_line(float pw, float x, float y, float label_w, const char *fmt, int64_t when_s) {
    char when[48], line[96];
    vui_format_epoch(when_s, VUI_T_REL_EXACT, 0, when, sizeof when);
    snprintf(line, sizeof line, fmt, when);
    return dim_line(pw, x, y, label_w, line);
}

float station_rows(float pw, client_state *cs, float x, float y, float lw) {
    const vs_theme *t = vs_theme_cur();
    const cs_station *st = cs->station;
    // Callsign and grid fall back one by one: the station model's value if it has one, else the
    // copy in cs. The model may be absent.
    const char *call = st && st->callsign[0] ? st->callsign : cs->station_callsign;
    const char *grid = st && st->grid[0] ? st->grid : cs->station_grid;
    y = status_kv(pw, x, y, lw, "Callsign", call[0] ? call : "(unset)", col(call[0] ? t->text : t->text_dim), false);
    y = status_kv(pw, x, y, lw, "Grid", grid[0] ? grid : "(unset)", col(grid[0] ? t->text : t->text_dim), false);
    // Who is signed in and what they may do is shown just while connected; state 3 is the one the
    // connection section paints as up.
    if (cs->link_state != 3) return y;
    const int posture = rv_posture(cs->posture);
    const int role = rv_role(cs->role);
    if (rv_shows_role_badge(posture)) {
        char who[64];
        bool emph = false;
        // An account name wins and is drawn bold. Next comes a guest, so position "desk" reads
        // "guest:desk", and a sign-in with neither is put down to the station password.
        if (cs->account[0]) {
            snprintf(who, sizeof who, "%s", cs->account);
            emph = true;
        } else if (cs->guest) {
            snprintf(who, sizeof who, "guest:%s", cs->position[0] ? cs->position : "(unnamed)");
        } else {
            snprintf(who, sizeof who, "station password");
        }
        y = status_kv(pw, x, y, lw, "Signed in", who, col(t->text), emph);
        y = status_kv(pw, x, y, lw, "Role", cs->role[0] ? cs->role : "(unknown)", ui_role_color(cs->role),
                      cs->role[0] != 0);
    }
    // Starts empty, so the row is left out when no text is written. It is drawn by hand: the text
    // goes straight to the wrapping call, with a minimum width of 80 instead of status_kv's 40.
    char access[400] = {};
    rv_access_text(posture, role, cs->account, cs->guest, cs->position, access, sizeof access);
    if (access[0]) {
        vs_text_r("Access", int(x), int(y), VS_BODY, col(t->text_dim));
        const float w = fmaxf(80, pw - lw);
        const int h = vs_text_wrapped_r(access, int(x + lw), int(y), int(w), VS_BODY, col(t->text));
        y += fmaxf(float(h), line_h());
    }
    return y;
}

// An alert is shown first, then a retune in progress; otherwise the number of stations heard
// decides. st must not be null, and the caller asks for these rows once offc_known is set.
float frequency_rows(float pw, const cs_station *st, float x, float y, float lw) {
    const vs_theme *t = vs_theme_cur();
    char line[128];
    if (!strcmp(st->offc_state, "alert")) {
        // The sign is dropped and the figure rounded: -42.6 reads "about 43 Hz off". The retune
        // figures below keep their sign through %+d.
        snprintf(line, sizeof line, "about %d Hz off  (%d of %d stations agree)", int(lroundf(fabsf(st->offc_hz))),
                 st->offc_agree, st->offc_heard);
        y = status_kv(pw, x, y, lw, "Frequency", line, col(t->tone_bad), true);
        if (st->offc_text[0]) y = status_kv(pw, x, y, lw, "", st->offc_text, col(t->tone_bad), false);
    } else if (!strcmp(st->offc_state, "retuning")) {
        snprintf(line, sizeof line, "retuning the radio %+d Hz", st->offc_dial_fix_hz);
        y = status_kv(pw, x, y, lw, "Frequency", line, col(t->text), false);
    } else if (st->offc_heard < 1) {
        y = status_kv(pw, x, y, lw, "Frequency", "(no stations heard yet)", col(t->text), false);
    } else {
        snprintf(line, sizeof line, "in step  (%d station%s heard)", st->offc_heard, st->offc_heard > 1 ? "s" : "");
        y = status_kv(pw, x, y, lw, "Frequency", line, col(t->text), false);
    }
    // Shown beside whichever state was drawn above. The format is built in two steps: %%s survives
    // the first as %s, giving for example "(retuned +40 Hz %s)", and stamp_line then puts the time
    // in.
    if (st->offc_last_retune_ms > 0) {
        char fmt[48];
        snprintf(fmt, sizeof fmt, "(retuned %+d Hz %%s)", st->offc_last_retune_hz);
        y = stamp_line(pw, x, y, lw, fmt, st->offc_last_retune_ms / 1000);
    }
    return y;
}

float radio_rows(float pw, client_state *cs, float x, float y, float lw) {
    const vs_theme *t = vs_theme_cur();
    const cs_station *st = cs->station;
    // Without a station model the whole section stays empty, including the outbox and net rows.
    if (!st) return y;
    y = status_kv(pw, x, y, lw, "Doing now", ss_mac_state_words(st->mac_state), col(t->text), false);
    if (cs->rig_settings) {
        char cost[400];
        rig_settings_cost_text(&cs->rig_settings->model, cost, sizeof cost);
        // An empty cost text leaves out both the red row and the button. The step of line_h + 14
        // is 2 above the button, its height of line_h + 8, and 4 below.
        if (cost[0]) {
            y = status_kv(pw, x, y, lw, "Radio settings", cost, col(t->tone_bad), true);
            const char *label = "Review radio settings";
            const float bw = float(vs_text_w_r(label, VS_BODY) + 24);
            if (vui_button(ID_REVIEW, Rectangle{x + lw, y + 2, bw, line_h() + 8}, label))
                nav_ask(cs, "settings:rig_settings");
            y += line_h() + 14;
        }
    }
    if (st->mac_state_at_ms > 0) y = stamp_line(pw, x, y, lw, "(changed %s)", st->mac_state_at_ms / 1000);
    bool slow_key = false, slow_hear = false;
    cs_radio_slow_class(cs, &slow_key, &slow_hear);
    const bool slow = slow_key || slow_hear;
    const bool fm = st->fzevra_enabled;
    char mode[160];
    // slow_key is tested first because its words cover hearing as well. A full example is "FM
    // (FZevra), keyed by VOX, slow class (slow to hear)". In the colour, slow likewise outranks
    // FM, so the warning is not hidden by the accent.
    snprintf(mode, sizeof mode, "%s%s%s", fm ? "FM (FZevra)" : "HF",
             st->keying_effective_leader_ms > 0 ? ", keyed by VOX" : "",
             slow_key ? ", slow class (slow to key and to hear)" : slow_hear ? ", slow class (slow to hear)" : "");
    const Color mode_c = slow ? col(t->tone_bad) : fm ? col(t->accent) : col(t->text);
    y = status_kv(pw, x, y, lw, "Mode", mode, mode_c, slow || fm);
    if (st->offc_known) y = frequency_rows(pw, st, x, y, lw);
    // The first field wins when it is set; the other stands in for an empty one.
    const char *policy = st->relay_policy[0] ? st->relay_policy : st->relay_policy_name;
    y = status_kv(pw, x, y, lw, "Relay", ss_relay_policy_words(policy), col(t->text), false);
    char line[160];
    // The leading number counts the rows of the queue view in cs, while the two in brackets come
    // from the station model, so they need not add up.
    snprintf(line, sizeof line, "%d  (%d pending, %d airing)", cs->send_queue_rows, st->outbox_pending,
             st->outbox_airing);
    y = status_kv(pw, x, y, lw, "Outbox", line, col(t->text), false);
    const cs_net *n = cs->net;
    if (n && n->ncv[0]) {
        snprintf(line, sizeof line, "%s%s  (%d on the net)", n->ncv, n->self ? " [this station]" : "", n->roster_count);
        y = status_kv(pw, x, y, lw, "Net control", line, col(t->text), false);
    } else {
        y = status_kv(pw, x, y, lw, "Net control", "(none \xe2\x80\x94 peer-to-peer)", col(t->text), false);
    }
    // Tested apart from the row above, so a net's name can appear even when no net control is
    // shown. The role compared here is the one in the net model, not the signed-in role in
    // cs->role.
    if (n && n->net_name[0]) {
        if (!strcmp(n->role, "net_control"))
            snprintf(line, sizeof line, "%s  (you run it)", n->net_name);
        else if (!strcmp(n->role, "member"))
            snprintf(line, sizeof line, "%s  (you are member %d)", n->net_name, n->number);
        else
            snprintf(line, sizeof line, "%s  (%s)", n->net_name, ss_net_standing(cs));
        y = status_kv(pw, x, y, lw, "Net", line, col(t->text), false);
    }
    // last_anchor_at goes to the formatter undivided, unlike the millisecond fields above.
    // stamp_line is not used because the cycle length follows the time in the same text.
    if (n && n->ncv[0] && n->last_anchor_at > 0) {
        char when[48];
        vui_format_epoch(n->last_anchor_at, VUI_T_REL_EXACT, 0, when, sizeof when);
        snprintf(line, sizeof line, "(anchor %s, cycle %ds)", when, n->cycle_period_s);
        y = dim_line(pw, x, y, lw, line);
    }
    return y;
}

float cluster_rows(float pw, client_state *cs, float x, float y, float lw) {
    const vs_theme *t = vs_theme_cur();
    const cs_cluster *c = cs->cluster;
    if (!c || !c->in_cluster) return dim_line(pw, x, y, lw, "Standalone station");
    y = status_kv(pw, x, y, lw, "Member", c->label[0] ? c->label : "(no label yet)", col(t->text), false);
    // Both figures look at the first 16 members at most, so the reachable count cannot exceed the
    // total beside it.
    const int count = int(c->members.size() > 16 ? 16 : c->members.size());
    int live = 0;
    for (int i = 0; i < count; i++) live += c->members[size_t(i)].live ? 1 : 0;
    char line[64];
    snprintf(line, sizeof line, "%d member%s, %d reachable", count, count == 1 ? "" : "s", live);
    return status_kv(pw, x, y, lw, "Members", line, col(t->text), false);
}

float connection_rows(float pw, client_state *cs, float x, float y, float lw) {
    const vs_theme *t = vs_theme_cur();
    char line[96];
    snprintf(line, sizeof line, "%s:%u", cs->host, unsigned(cs->port));
    y = status_kv(pw, x, y, lw, "Station at", line, col(t->text), false);
    const bool up = cs->link_state == 3;
    y = status_kv(pw, x, y, lw, "State", client_state_conn_state_name(cs->link_state), col(up ? t->tone_ok : t->tone_bad),
                  up);
    // A session id of 0 means there is none to show, and the row is left out.
    if (cs->session_id) {
        snprintf(line, sizeof line, "%u", unsigned(cs->session_id));
        y = status_kv(pw, x, y, lw, "Session", line, col(t->text), false);
    }
    return y;
}

}  // namespace

float status_kv(float page_w, float x, float y, float label_w, const char *label, const char *value, Color colour,
                bool emphasis) {
    // A null or empty label draws nothing but keeps the column, which is how notes line up under
    // the values. A null value counts as empty text and still takes up a row.
    if (label && label[0]) vs_text_r(label, int(x), int(y), VS_BODY, col(vs_theme_cur()->text_dim));
    const float w = fmaxf(40, page_w - label_w);
    const char *v = value ? value : "";
    const int role = emphasis ? VS_BOLD : VS_BODY;
    // A value that fits draws as it is (keeping its double blanks); a longer one wraps.
    int h = 0;
    // Measured in the same role it is drawn in, since bold text can be wider than body text. Here
    // h stays 0, and the row height then comes from line_h().
    if (vs_text_w_r(v, role) <= int(w))
        vs_text_r(v, int(x + label_w), int(y), role, colour);
    else
        h = vs_text_wrapped_r(v, int(x + label_w), int(y), int(w), role, colour);
    // With a 16 px line, a value that fits moves y by 20, and one wrapped to 48 px moves it by 52.
    return y + fmaxf(float(h), line_h()) + 4;
}

void status_draw_body(client_state *cs, status_page *page, Rectangle r) {
    if (!cs || !page) return;
    // On the first frame content_h is still 0, so the scroll range is right from the second frame
    // on. No return may come between this call and vui_scroll_end.
    const Rectangle c = vui_scroll_begin(ID_SCROLL, r, &page->scroll, page->content_h);
    const float x = c.x + 12;
    const float pw = c.width - 24;  // the page width status_kv wraps within
    const float lw = float(label_column());
    const float top = c.y + 8;
    float y = top;
    y = ui_section_header(c.x + 4, y, c.width - 8, "STATION") + 4;
    y = station_rows(pw, cs, x, y, lw) + 8;
    y = ui_section_header(c.x + 4, y, c.width - 8, "RADIO") + 4;
    y = radio_rows(pw, cs, x, y, lw) + 8;
    y = ui_section_header(c.x + 4, y, c.width - 8, "CLUSTER") + 4;
    y = cluster_rows(pw, cs, x, y, lw) + 8;
    y = ui_section_header(c.x + 4, y, c.width - 8, "CONNECTION") + 4;
    y = connection_rows(pw, cs, x, y, lw) + 8;
    // A distance rather than a position, so the scroll offset in c.y drops out. The 16 covers the
    // 8 above top and 8 more below the last row.
    page->content_h = y - top + 16;
    vui_scroll_end();
}
