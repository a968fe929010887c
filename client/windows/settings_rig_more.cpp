// What the Rig control page draws around its guided choice: the summary, the search field, More/Less
// with the rig file's facts, the keying line overrides, the polling field, the manual configuration,
// the radio's own settings proposal with its answers, and the Radio self test page.
#include <cstdio>
#include <cstring>

#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/catprofile_model.h"
#include "client/models/nav_model.h"
#include "client/models/rig_catalogue.h"
#include "client/models/rig_choice.h"
#include "client/models/rig_settings_model.h"
#include "client/models/rig_summary.h"
#include "client/models/station_model.h"
#include "client/models/selftest_model.h"
#include "client/rl/rl.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_form.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/settings_rig_page.h"

namespace {

// ID_ANSWER starts 0x100 above the base, so widgets can be added before it without running into
// the answer buttons.
enum : vui_widget_id {
    ID_BASE = 0x52480000,
    ID_SEARCH = ID_BASE + 1,
    ID_MORE,
    ID_DTR,
    ID_RTS,
    ID_POLL,
    ID_MANUAL,
    ID_M_KIND,
    ID_M_DEV,
    ID_M_INI,
    ID_M_PDEV,
    ID_M_BAUD,
    ID_M_LINE,
    ID_M_INVERT,
    ID_NOT_NOW,
    ID_SELFTEST,
    ID_CATPROFILE,
    ID_ANSWER = ID_BASE + 0x100,  // the answer buttons, two groups of up to four
};

const vs_theme *th() { return vs_theme_cur(); }
Color col(uint32_t rgb) { return vs_rgb(rgb); }
float ctl_h() { return float(vs_metrics()->control_h); }
float row_h() { return ctl_h() + float(vs_metrics()->gap); }

int heading(const char *text, int x, int y) {
    vs_text_r(text, x, y, VS_BOLD, col(th()->text));
    return y + vs_text_h(VS_BOLD) + 6;
}

// Texts from rig files and the station are drawn as text only: control bytes become blanks.
int note(const char *text, int x, int y, int w, int role, uint32_t tone) {
    // One buffer serves all calls, so the text lives only until the next note. The copy is needed
    // because the source is const and the blanks are written in place. A null text becomes an
    // empty one, and more than 1023 bytes are cut.
    static char buf[1024];
    std::snprintf(buf, sizeof buf, "%s", text ? text : "");
    for (char *c = buf; *c; c++)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) *c = ' ';
    return y + vs_text_wrapped_r(buf, x, y, w, role, col(tone)) + 4;
}

void label(const char *text, int x, int y) {
    vs_text_r(text, x, int(float(y) + (ctl_h() - float(vs_text_h(VS_BODY))) / 2), VS_BODY, col(th()->text));
}

// Accepts a null state, so callers need no check of their own.
bool connected(const client_state *cs) { return cs && cs->link_state == ZC_CONNECTED; }

// A text field bound to buf; true on the frame it changed.
bool field(vui_widget_id id, Rectangle r, char *buf, size_t size, const char *hint) {
    // The edit struct is built anew on each frame. Only the caller's buffer carries the text on,
    // so it must outlive the frame, as the fields of srig_page do.
    vui_text_edit e{};
    e.text = buf;
    e.size = size;
    return vui_text_input(id, r, &e, hint) == 1;
}

// A keying line override: auto, low or high.
bool line_state(vui_widget_id id, const char *name, vui_dropdown_state *st, int32_t *value, int x, int y, int lw) {
    // The labels are fetched once, on the first call, and their order is the stored value: index
    // 0, 1 or 2 goes straight into *value.
    static const char *const labels[3] = {rig_line_state_label(0), rig_line_state_label(1), rig_line_state_label(2)};
    label(name, x, y);
    const int got = vui_dropdown_take_pick(st);
    // The pick is read before the selection is set, so the control is drawn with the new value at
    // once. A stored value outside 0 to 2, say 7, is shown as entry 0 but kept as 7 until the user
    // picks; picking entry 0 then still counts as a change.
    const bool moved = got >= 0 && got <= 2 && got != *value;
    if (moved) *value = got;
    st->selected = *value >= 0 && *value <= 2 ? *value : 0;
    vui_dropdown(id, Rectangle{float(x + lw), float(y), 200, ctl_h()}, st, labels, 3);
    return moved;
}

}  // namespace

// Gathers the client state into a rig_summary_input, turns that into a status line and three
// lists, and returns the height drawn. The status line and the first choice of More or Less come
// from the same input as the lists, so they cannot describe different moments.
int srig_summary(srig_page *p, client_state *cs, int x, int y, int w) {
    if (!p || !cs) return 0;
    const int top = y;
    rig_summary_input in{};
    // fm_known is false without a station, and the && in the next call then keeps fzevra_enabled
    // from being read through a null pointer.
    const bool fm_known = cs->station && cs->station->fzevra_known;
    rig_summary_input_from(cs, rig_work_mode(fm_known, fm_known && cs->station->fzevra_enabled), &in);
    char line[400];
    rig_summary_status_words(in.backend, in.radio_name, in.key_tier, cs->station && cs->station->mac_transmitting,
                             line, sizeof line);
    y = note(line, x, y, w, VS_BODY, rig_summary_attention(&in) ? th()->tone_warn : th()->text);
    // The default is worked out on the first draw only. Without more_seen it would be set again on
    // each frame and undo the user's More or Less.
    if (!p->more_seen) {
        p->more = rig_summary_more_default_open(&in);
        p->more_seen = true;
    }
    // The lists below hold pointers into sum, so it must be built before they are walked.
    static rig_summary sum;
    rig_summary_build(&in, &sum);
    const struct {
        const char *title;
        const rig_summary_list *list;
    } lists[3] = {{"Zevra does by itself", &sum.by_itself},
                  {"Zevra does with your yes", &sum.with_yes},
                  {"You set on the radio", &sum.by_hand}};
    for (const auto &l : lists) {
        if (l.list->count == 0) continue;
        vs_text_r(l.title, x, y, VS_BOLD, col(th()->text));
        y += vs_text_h(VS_BOLD) + 2;
        for (int i = 0; i < l.list->count; i++) {
            const rig_summary_line &ln = l.list->lines[i];
            // Detail lines show only under More, the same flag that opens srig_more.
            if (ln.detail && !p->more) continue;
            const uint32_t tone = ln.level == RIG_LINE_PROBLEM     ? th()->tone_bad
                                  : ln.level == RIG_LINE_SECONDARY ? th()->text_dim
                                                                   : th()->text;
            y = note(ln.text, x + 8, y, w - 8, VS_BODY, tone);
        }
    }
    const char *toggle = p->more ? "Less" : "More";
    // The lines above are already drawn, so the change shows in them on the next frame.
    if (vui_button(ID_MORE, Rectangle{float(x), float(y), float(vui_button_w(toggle)), ctl_h()}, toggle))
        p->more = !p->more;
    y += int(row_h());
    return y - top;
}

// Search text is no setting: it sets none of the dirty flags and only narrows the radio list.
// srig_body calls this before srig_radio_entries, so the list follows the typing within the frame.
int srig_search(srig_page *p, int x, int y, int w) {
    if (!p) return 0;
    const int lw = vs_text_w_r("Keying port:", VS_BODY) + 8;  // lined up with the steps' fields
    label("Search:", x, y);
    field(ID_SEARCH, Rectangle{float(x + lw), float(y), float(w - lw < 260 ? w - lw : 260), ctl_h()}, p->search,
          sizeof p->search, "maker or model");
    return int(row_h());
}

int srig_more(srig_page *p, client_state *cs, int x, int y, int w) {
    if (!p || !cs) return 0;
    const int top = y;
    // The height 0 tells the caller that nothing was drawn under Less.
    if (!p->more) return 0;

    // The rig file's facts, as the station read them.
    const rig_info *info = cs->rigs ? &cs->rigs->info : nullptr;
    char line[400];
    // After another radio is picked, the details held are still those of the previous file.
    // Comparing the file name keeps them from being shown under the wrong radio.
    if (!info || !info->valid || std::strcmp(info->file, p->g.radio) != 0) {
        y = note("The rig file's details come with the station's next answer.", x, y, w, VS_BODY, th()->text_dim);
    } else {
        y = heading("About this radio", x, y);
        if (info->about[0]) y = note(info->about, x, y, w, VS_BODY, th()->text);
        // The words may come back empty, and an empty note would still move y down by its gap, so
        // line is tested before it is drawn.
        rig_tested_words(info->tested, info->tested_note, line, sizeof line);
        if (line[0]) y = note(line, x, y, w, VS_BODY, th()->text_dim);
        if (info->unsupported[0]) y = note(info->unsupported, x, y, w, VS_BODY, th()->tone_bad);
        if (info->fm_why[0]) y = note(info->fm_why, x, y, w, VS_BODY, th()->text_dim);
        if (info->freq_text[0]) y = note(info->freq_text, x, y, w, VS_SMALL, th()->text_dim);
        // Each group gets its heading only if it has rows, so a rig file with few facts leaves no
        // bare headings.
        if (info->timing_count > 0) {
            y = heading("Timing", x, y);
            for (int i = 0; i < info->timing_count; i++) {
                rig_timing_line(&info->timings[i], line, sizeof line);
                y = note(line, x, y, w, VS_SMALL, th()->text_dim);
            }
        }
        if (info->carrier_count > 0) {
            y = heading("Carrier", x, y);
            for (int i = 0; i < info->carrier_count; i++) {
                rig_carrier_line(&info->carriers[i], line, sizeof line);
                y = note(line, x, y, w, VS_SMALL, th()->text_dim);
            }
        }
        if (info->curve_count > 0) {
            y = heading("Audio levels", x, y);
            for (int i = 0; i < info->curve_count; i++) {
                rig_af_heading(&info->curves[i], line, sizeof line);
                y = note(line, x, y, w, VS_SMALL, th()->text_dim);
            }
        }
        if (info->iface_count > 0) {
            y = heading("Connections", x, y);
            for (int i = 0; i < info->iface_count; i++) {
                rig_iface_line(&info->ifaces[i], line, sizeof line);
                y = note(line, x, y, w, VS_SMALL, th()->text_dim);
            }
            // The rules are worded with the whole info, not just their own row, and appear only
            // under a Connections heading, so without interfaces they are left out.
            for (int i = 0; i < info->rule_count; i++) {
                rig_iface_rule_line(info, &info->rules[i], line, sizeof line);
                y = note(line, x, y, w, VS_SMALL, th()->text_dim);
            }
        }
    }

    // The keying line overrides.
    y = heading("Serial lines", x, y);
    const int lw = vs_text_w_r("Polling (ms):", VS_BODY) + 8;
    // The second call uses |=, which always evaluates its right side. Written with ||, the RTS
    // control would not be drawn on the frame in which DTR changed.
    bool moved = line_state(ID_DTR, "DTR:", &p->dtr_dd, &p->g.dtr, x, y, lw);
    y += int(row_h());
    moved |= line_state(ID_RTS, "RTS:", &p->rts_dd, &p->g.rts, x, y, lw);
    y += int(row_h());
    if (moved) p->dirty = true;

    // The polling interval: empty follows the rig file.
    label("Polling (ms):", x, y);
    // The interval has its own flag because srig_apply sends it by its own action, apart from the
    // rig configuration. Editing it does not mark the guided choice as changed.
    if (field(ID_POLL, Rectangle{float(x + lw), float(y), 100, ctl_h()}, p->poll, sizeof p->poll, "rig file"))
        p->p_dirty = true;
    y += int(row_h());
    // srig_check covers the interval above and the guided choice. It sends nothing, so it can run
    // on each frame and the reason disappears as soon as the input is right.
    const char *why = srig_check(p, cs);
    if (why) y = note(why, x, y, w, VS_BODY, th()->tone_bad);
    return y - top;
}

// Draws the fields that hold a rig configuration directly, without the guided steps. They are
// filled by seed_manual and edited in place, and m_dirty records that an edit was made. Nothing is
// sent from here: srig_apply reads the fields later.
int srig_manual(srig_page *p, client_state *cs, int x, int y, int w) {
    if (!p || !cs) return 0;
    const int top = y;
    bool open = p->manual_open;
    vui_checkbox(ID_MANUAL, Rectangle{float(x), float(y), float(w < 420 ? w : 420), ctl_h()}, "Manual configuration",
                 &open);
    // Opening the section is no edit and leaves m_dirty alone. It still has an effect: when both
    // the guided and the manual side have changes, srig_apply sends the manual side only if the
    // section is open.
    p->manual_open = open;
    y += int(row_h());
    if (!open) return y - top;
    const int lw = vs_text_w_r("Keying device:", VS_BODY) + 8;
    const float fw = float(w - lw < 360 ? w - lw : 360);
    label("Kind:", x, y);
    const int kind = vui_dropdown_take_pick(&p->kind_dd);
    // "No pick" is a negative index, and choosing the current kind again changes nothing; neither
    // may mark the page as edited.
    if (kind != p->m_kind && kind >= 0 && kind < SRIG_MANUAL_KINDS) {
        p->m_kind = kind;
        p->m_dirty = true;
    }
    p->kind_dd.selected = p->m_kind;
    vui_dropdown(ID_M_KIND, Rectangle{float(x + lw), float(y), 200, ctl_h()}, &p->kind_dd, k_srig_manual_kinds,
                 SRIG_MANUAL_KINDS);
    y += int(row_h());
    // buf points into the page, so typing changes the page directly. The baud rate is kept as text
    // and becomes a number only in srig_apply.
    struct {
        vui_widget_id id;
        const char *name;
        char *buf;
        size_t size;
    } fields[] = {{ID_M_DEV, "Device:", p->m_dev, sizeof p->m_dev},
                  {ID_M_INI, "Rig file:", p->m_ini, sizeof p->m_ini},
                  {ID_M_PDEV, "Keying device:", p->m_pdev, sizeof p->m_pdev},
                  {ID_M_BAUD, "Baud:", p->m_baud, sizeof p->m_baud}};
    for (auto &f : fields) {
        label(f.name, x, y);
        if (field(f.id, Rectangle{float(x + lw), float(y), fw, ctl_h()}, f.buf, f.size, "")) p->m_dirty = true;
        y += int(row_h());
    }
    // The index is sent as the keying line itself, so the order is fixed: 0 is no line, 1 is RTS,
    // 2 is DTR.
    static const char *const lines[3] = {"No line", "RTS", "DTR"};
    label("Keying line:", x, y);
    const int line = vui_dropdown_take_pick(&p->line_dd);
    if (line != p->m_line && line >= 0 && line < 3) {
        p->m_line = line;
        p->m_dirty = true;
    }
    p->line_dd.selected = p->m_line;
    vui_dropdown(ID_M_LINE, Rectangle{float(x + lw), float(y), 200, ctl_h()}, &p->line_dd, lines, 3);
    y += int(row_h());
    // The checkbox works on a copy, and the page is changed only when the box reports a change.
    bool inv = p->m_invert;
    if (vui_checkbox(ID_M_INVERT, Rectangle{float(x), float(y), fw, ctl_h()}, "Invert the keying line", &inv)) {
        p->m_invert = inv;
        p->m_dirty = true;
    }
    y += int(row_h());
    return y - top;
}

int srig_radio_settings(srig_page *p, client_state *cs, int x, int y, int w, double now, double wall) {
    if (!p || !cs || !cs->rig_settings) return 0;
    const int top = y;
    // srig_frame compares this time with its own now: for one second after the last draw the user
    // counts as looking at these settings. It is set before the check of the model, so an empty
    // section counts as well.
    p->rs_drawn_at = now;
    const rig_settings_model *m = &cs->rig_settings->model;
    y = heading("Radio settings", x, y);
    // The note returns the y below itself, and taking off top turns that into the height that
    // callers expect.
    if (!m->valid) return note("The station has not said anything about the radio's own settings yet.", x, y, w,
                               VS_BODY, th()->text_dim) -
                          top;
    char buf[600];
    // Each of these functions reports whether it has something to say, so a silent one leaves no
    // gap. They share buf, so each text is drawn before the next call overwrites it.
    if (rig_setup_state_text(m, buf, sizeof buf)) y = note(buf, x, y, w, VS_BODY, th()->text);
    if (rig_settings_state_text(m, buf, sizeof buf)) y = note(buf, x, y, w, VS_BODY, th()->text);
    if (rig_settings_review_text(m, buf, sizeof buf)) y = note(buf, x, y, w, VS_BODY, th()->text_dim);
    if (rig_settings_cost_text(m, buf, sizeof buf)) y = note(buf, x, y, w, VS_SMALL, th()->text_dim);
    // One loop runs over two arrays. With setup_count 2 and row_count 3, i = 0 and 1 are setup[0]
    // and setup[1], and i = 2 to 4 are rows[0] to rows[2].
    for (int i = 0; i < m->setup_count + m->row_count; i++) {
        const rig_setting_row *r = i < m->setup_count ? &m->setup[i] : &m->rows[i - m->setup_count];
        char now_words[96];
        rig_setting_radio_now_text(r, now_words, sizeof now_words);
        std::snprintf(buf, sizeof buf, "%s: %s (now %s) - %s", r->setting, r->wanted_words[0] ? r->wanted_words : r->value_text,
                      now_words, rig_setting_status_text(r->status));
        y = note(buf, x + 8, y, w - 8, VS_SMALL, r->differs ? th()->tone_warn : th()->text_dim);
    }

    // The answers of each group.
    struct group {
        const char *name;
        bool may_apply, may_ask;
        const char *current, *never;
    } groups[2] = {{"setup", rig_setup_can_apply(m), rig_setup_can_ask_again(m), m->setup_answer, "Never change it"},
                   {"settings", rig_settings_can_apply(m), rig_settings_can_ask_again(m), m->consent_answer,
                    "Never change them"}};
    for (int g = 0; g < 2; g++) {
        srig_answer_button b[4];
        const int n = srig_answer_buttons(groups[g].may_apply, groups[g].may_ask, groups[g].current, groups[g].never,
                                          b, 4);
        float bx = float(x);
        for (int i = 0; i < n; i++) {
            const float bw = float(vui_button_w(b[i].label));
            // A button that would pass the right edge moves to a new row. With x = 10 and w = 300
            // the edge is 310, so a button 80 wide at 250 would end at 330 and wraps to 10. The
            // second test keeps the first button of a row in place even if it is wider than the
            // page; otherwise it would only leave an empty row above itself.
            if (bx + bw > float(x + w) && bx > float(x)) {
                bx = float(x);
                y += int(row_h());
            }
            // g * 4 + i gives each group four ids: button 2 of group 1 is ID_ANSWER + 6. More than
            // four buttons in the first group would run into the second. Without a connection the
            // buttons are drawn disabled.
            if (vui_button_enabled(ID_ANSWER + vui_widget_id(g * 4 + i), Rectangle{bx, float(y), bw, ctl_h()},
                                   b[i].label, connected(cs)))
                srig_consent(cs, groups[g].name, b[i].answer);
            bx += bw + 6;
        }
        if (n > 0) y += int(row_h());
    }
    if (m->pending) {
        // Snoozing is judged by wall time, not by the frame clock, because the promise to ask
        // again tomorrow is about the calendar. While it lasts, a reminder takes the place of the
        // button, and the answers above stay usable.
        if (rig_nag_snoozed(&cs->rig_settings->nag, m, wall)) {
            y = note("Radio settings are waiting for your answer (you chose Not now).", x, y, w, VS_BODY,
                     th()->tone_warn);
        } else {
            const char *nn = "Not now (ask again tomorrow)";
            if (vui_button(ID_NOT_NOW, Rectangle{float(x), float(y), float(vui_button_w(nn)), ctl_h()}, nn))
                rig_nag_not_now(cs, wall);
            y += int(row_h());
        }
    }
    // These rows have no button: they name settings to be changed at the radio, with the menu path
    // to each.
    for (int i = 0; i < m->manual_count; i++) {
        const rig_manual_item &it = m->manual[i];
        std::snprintf(buf, sizeof buf, "Set by hand: %s to %s (%s)", it.setting, it.value_text, it.menu_path);
        y = note(buf, x, y, w, VS_SMALL, th()->text_dim);
    }
    return y - top;
}

int srig_selftest_body(srig_page *p, client_state *cs, int x, int y, int w, double now) {
    if (!p || !cs) return 0;
    const int top = y;
    // The tick comes first and runs on each draw. It asks the station for the CAT profile only
    // when that is due, so the state further down is kept fresh just by showing this page.
    srig_catprofile_tick(p, cs, now);
    const char *need = srig_selftest_need(cs);
    if (need) y = note(need, x, y, w, VS_BODY, th()->tone_warn);
    char buf[400];
    if (cs->selftest && cs->selftest->known) y = note(selftest_state_text(cs->selftest, buf, sizeof buf), x, y, w,
                                                      VS_BODY, th()->text_dim);
    const char *st = "Radio self test";
    // need is null when nothing is missing, and also while a self test is running, so the button
    // then stays enabled. It starts no test itself but passes a page name to nav_ask.
    if (vui_button_enabled(ID_SELFTEST, Rectangle{float(x), float(y), float(vui_button_w(st)), ctl_h()}, st, !need))
        nav_ask(cs, "diagnostics:selftest");
    y += int(row_h());
    y = heading("CAT profile", x, y);
    if (cs->catprofile && cs->catprofile->known)
        y = note(catprofile_state_text(cs->catprofile, buf, sizeof buf), x, y, w, VS_BODY, th()->text_dim);
    const char *cp = "Profile radio CAT control";
    // Unlike the self test, this button depends on the connection alone and not on need.
    if (vui_button_enabled(ID_CATPROFILE, Rectangle{float(x), float(y), float(vui_button_w(cp)), ctl_h()}, cp,
                           connected(cs)))
        nav_ask(cs, "diagnostics:catprofile");
    y += int(row_h());
    return y - top;
}
