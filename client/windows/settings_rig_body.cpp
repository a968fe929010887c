// The guided choice of the Rig control page, drawn: three numbered steps with their drop-downs and
// notes. The page's state and its cycle live in settings_rig_page.cpp.
#include <cstdio>
#include <cstring>

#include "client/core/client_platform.h"
#include "client/core/client_state.h"
#include "client/models/rig_catalogue.h"
#include "client/models/rig_choice.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_form.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/settings_rig_page.h"
#include "client/windows/slow_class_dialog.h"

namespace {

// The base differs from the 0x52480000 of settings_rig_more.cpp, whose search field is drawn
// inside the same body, so no id here equals one there.
enum : vui_widget_id {
    ID_BASE = 0x52470000,
    ID_RADIO = ID_BASE + 1,
    ID_PORT,
    ID_KEYING,
    ID_KEYPORT,
    ID_SLOW_MODAL,
    ID_SLOW_USE,
    ID_SLOW_OTHER,
    ID_USB_ASK,
};

const vs_theme *th() { return vs_theme_cur(); }
Color col(uint32_t rgb) { return vs_rgb(rgb); }
float ctl_h() { return float(vs_metrics()->control_h); }

// A note wrapped to the width; the y below it.
int note(const char *text, int x, int y, int w, int role, uint32_t tone) {
    // The 4 added below the text is the gap to the next item, so calls can be chained by passing
    // each result on as the next y.
    return y + vs_text_wrapped_r(text, x, y, w, role, col(tone)) + 4;
}

int heading(const char *text, int x, int y) {
    vs_text_r(text, x, y, VS_BOLD, col(th()->text));
    return y + vs_text_h(VS_BOLD) + 6;
}

// Texts from rig files and the station are drawn as text only: control bytes become blanks.
void blank_controls(char *t) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
    // count as less than 0x20 and be blanked.
    for (; *t; t++)
        if (static_cast<unsigned char>(*t) < 0x20 || *t == 0x7f) *t = ' ';
}

// Label at the left of a control row.
void label(const char *text, int x, int y) {
    // Centres the text in the control's height: with a control 28 high and text 16 high it is
    // drawn (28 - 16) / 2 = 6 below y.
    vs_text_r(text, x, int(float(y) + (ctl_h() - float(vs_text_h(VS_BODY))) / 2), VS_BODY, col(th()->text));
}

// A drop-down over values: the index of the bound value is selected; a pick of another value
// (made from the list at the end of the last frame) returns its index.
int bound_dropdown(vui_widget_id id, Rectangle r, vui_dropdown_state *st, const char *const *labels,
                   const char *const *values, const uint8_t *dim, int count, const char *bound) {
    // The index is checked against this frame's list, which may be shorter than the one it was
    // picked from. A pick equal to the bound value is no change and becomes -1 too. Callers rely
    // on that: they copy values[pick] into the bound buffer, and the entry of an unlisted port is
    // that very buffer, which snprintf must not copy onto itself.
    int pick = vui_dropdown_take_pick(st);
    if (pick >= count || (pick >= 0 && std::strcmp(values[pick], bound) == 0)) pick = -1;
    // After a real pick the selection is left alone, as the caller has yet to store the new value.
    // The next frame finds it here as the bound one.
    if (pick < 0)
        for (int i = 0; i < count; i++)
            if (std::strcmp(values[i], bound) == 0) st->selected = i;
    vui_dropdown_ex(id, r, st, labels, dim, count);
    return pick;
}

// The port entries: one per port the station lists, and "(not found now) %s" for a chosen port
// it no longer lists (its path alone until the station's list came).
struct port_entries {
    // The extra slot takes the chosen port when the station does not list it. The labels point
    // into text of the same object, so a plain copy of the struct would still point at the
    // original's text.
    const char *labels[RIG_PORTS_MAX + 1];
    const char *values[RIG_PORTS_MAX + 1];
    uint8_t dim[RIG_PORTS_MAX + 1];
    char text[RIG_PORTS_MAX + 1][160];
    int count = 0;
};

// Rebuilds the entries from nothing on each call. The values are not copied: they point into
// rigs->ports or at bound itself, so the result is good only while both stay unchanged, which here
// means the frame it was filled in.
void fill_ports(const cs_rigs *rigs, const rig_file_row *row, const char *bound, port_entries *e) {
    e->count = 0;
    bool listed = false;
    for (int i = 0; rigs && i < rigs->port_count; i++) {
        const serial_port_row *pr = &rigs->ports[i];
        rig_port_label_for(pr, row, rigs->ports, rigs->port_count, e->text[e->count], sizeof e->text[0]);
        blank_controls(e->text[e->count]);
        e->labels[e->count] = e->text[e->count];
        e->values[e->count] = pr->port_path;
        e->dim[e->count] = rig_port_is_meshcore(pr) ? 1 : 0;
        e->count++;
        if (std::strcmp(pr->port_path, bound) == 0) listed = true;
    }
    // With bound "/dev/ttyUSB0" and a known list without it, the entry reads "(not found now)
    // ttyUSB0" and is dimmed. Before the list has come it reads "/dev/ttyUSB0" undimmed, since
    // nothing yet says that the port is missing. Without this entry the drop-down would have no
    // row for the stored choice.
    if (bound[0] && !listed) {
        const bool known = rigs && rigs->ports_known;
        const char *slash = std::strrchr(bound, '/');
        if (known)
            std::snprintf(e->text[e->count], sizeof e->text[0], "(not found now) %s", slash ? slash + 1 : bound);
        else
            std::snprintf(e->text[e->count], sizeof e->text[0], "%s", bound);
        blank_controls(e->text[e->count]);
        e->labels[e->count] = e->text[e->count];
        e->values[e->count] = bound;
        e->dim[e->count] = known ? 1 : 0;
        e->count++;
    }
}

const char *const k_meshcore_port =
    "This is the MeshCore radio's port (Settings > Radio > MeshCore radio). The station will refuse it for the "
    "radio: choose the radio's own port, or turn the MeshCore link off first.";

// The port the station lists under this path, or null.
const serial_port_row *listed_port(const cs_rigs *rigs, const char *path) {
    // A null list and a null or empty path match nothing. The row returned points into the
    // station's list and is not a copy.
    for (int i = 0; rigs && path && path[0] && i < rigs->port_count; i++)
        if (std::strcmp(rigs->ports[i].port_path, path) == 0) return &rigs->ports[i];
    return nullptr;
}

// Under a port's drop-down: the MeshCore radio's port is refused by the station, and a USB port the
// system does not let the program use offers to ask again (the CAT port only); the y below.
int port_warnings(const serial_port_row *pr, bool offer_ask, int x, int y, int w) {
    // An unlisted port has no row to judge, so nothing is drawn and y comes back unchanged.
    if (!pr) return y;
    if (rig_port_is_meshcore(pr)) y = note(k_meshcore_port, x, y, w, VS_BODY, th()->tone_bad);
    // The button has the single id ID_USB_ASK, so just one of the calls made in a frame should
    // pass offer_ask as true.
    if (offer_ask && std::strcmp(pr->usb_permission, "denied") == 0) {
        y = note("Zevra is not allowed to use the radio's USB port", x, y, w, VS_BODY, th()->tone_bad);
        const char *ask = "Ask again";
        if (vui_button(ID_USB_ASK, Rectangle{float(x), float(y), float(vui_button_w(ask)), ctl_h()}, ask))
            client_usb_permission_ask(pr->port_path);
        y += int(ctl_h()) + 4;
    }
    return y;
}

}  // namespace

// Draws the steps from top to bottom and returns the height used, 0 without a page or a state.
// srig_visit and srig_follow come first, so the controls show the newest configuration taken from
// the station. A pick changes p->g at once, and the steps below it already follow the new value in
// the same frame.
int srig_body(srig_page *p, client_state *cs, int x, int y, int w, double now) {
    if (!p || !cs) return 0;
    srig_visit(p, cs, now, vui_popup_open());
    srig_follow(p, cs);
    const cs_rigs *rigs = cs->rigs;
    const int top = y;
    // srig_search measures the same words for its own field, so both must change together or the
    // search field and the steps' fields no longer line up.
    const int label_w = vs_text_w_r("Keying port:", VS_BODY) + 8;
    const int field_w = w - label_w - 8;
    const float row_h = ctl_h() + float(vs_metrics()->gap);

    // 1. The radio.
    y = heading("1. Select your radio", x, y);
    y += srig_search(p, x, y, w);
    // The labels and values handed to the drop-down point into this array. It is refilled on each
    // frame, after srig_search, so a letter just typed already filters the list.
    static srig_radio_entry entries[SRIG_RADIO_ENTRIES];
    const int n = srig_radio_entries(rigs, p->search, p->g.radio, entries, SRIG_RADIO_ENTRIES);
    const char *labels[SRIG_RADIO_ENTRIES], *values[SRIG_RADIO_ENTRIES];
    uint8_t dim[SRIG_RADIO_ENTRIES];
    for (int i = 0; i < n; i++) {
        labels[i] = entries[i].label;
        values[i] = entries[i].value;
        dim[i] = entries[i].muted ? 1 : 0;
    }
    label("Radio:", x, y);
    const Rectangle radio_r{float(x + label_w), float(y), float(field_w < 260 ? field_w : 260), ctl_h()};
    const int picked = bound_dropdown(ID_RADIO, radio_r, &p->radio_dd, labels, values, dim, n, p->g.radio);
    if (picked >= 0) srig_pick_radio(p, cs, values[picked]);
    y += int(row_h);
    char words[96];
    srig_radio_count_words(rigs, p->search, words, sizeof words);
    y = note(words, x + label_w, y, field_w, VS_SMALL, th()->text_dim);

    // These two choices have no rig file behind them, so the lookup below is not expected to find
    // a row and its absence is no error.
    const bool fixed = std::strcmp(p->g.radio, "none") == 0 || std::strcmp(p->g.radio, "line-only") == 0;
    const rig_file_row *row = rigs ? rig_file_find(rigs->files, rigs->file_count, p->g.radio) : nullptr;
    // Without files_known a missing row only means that the list has not arrived, and the warning
    // would show falsely while the page loads.
    if (!fixed && !row && rigs && rigs->files_known) {
        y = note("The stored rig file is not among the files the daemon finds.", x, y, w, VS_BODY, th()->tone_bad);
    } else if (row) {
        char facts[400];
        rig_choice_words(row, facts, sizeof facts);
        blank_controls(facts);
        const bool bad = row->unsupported[0] || !row->usable || (!row->keying && !row->audio_data);
        y = note(facts, x, y, w, VS_BODY, bad ? th()->tone_bad : th()->text_dim);
    }

    // 2. The serial port.
    const bool needs_port = std::strcmp(p->g.radio, "none") != 0 && (fixed || (row && !row->unsupported[0]));
    if (needs_port) {
        y = heading("2. Select your serial port", x, y);
        const bool line_only = std::strcmp(p->g.radio, "line-only") == 0 || (row && row->keying);
        label(line_only ? "Port:" : "CAT port:", x, y);
        static port_entries ports;
        fill_ports(rigs, row, p->g.port, &ports);
        const Rectangle port_r{float(x + label_w), float(y), float(field_w), ctl_h()};
        const int pp = bound_dropdown(ID_PORT, port_r, &p->port_dd, ports.labels, ports.values, ports.dim, ports.count,
                                      p->g.port);
        // A new port makes the page differ from what was last sent. Forgetting the sent parameters
        // takes srig_edit_state from 2 (waiting) back to 1 (to be applied), and srig_follow no
        // longer takes an echo of the old choice for this one.
        if (pp >= 0) {
            std::snprintf(p->g.port, sizeof p->g.port, "%s", ports.values[pp]);
            p->dirty = true;
            p->sent_valid = false;
            p->sent_ticket = 0;
        }
        y += int(row_h);
        // Looked up after the pick, so the path and the warnings belong to the port just chosen.
        const serial_port_row *cat_port = listed_port(rigs, p->g.port);
        if (cat_port) {
            // The drop-down names the port by its device; the path is what the station opens.
            char path[sizeof cat_port->port_path];
            std::snprintf(path, sizeof path, "%s", cat_port->port_path);
            blank_controls(path);
            y = note(path, x + label_w, y, field_w, VS_SMALL, th()->text_dim);
        }
        y = port_warnings(cat_port, true, x, y, w);
        if (rigs && rigs->ports_known && rigs->port_count == 0)
            y = note("No serial ports found. Plug the radio's USB cable in: it is listed here within a few seconds.", x,
                     y, w, VS_BODY, th()->tone_bad);

        // 3. The keying.
        y = heading("3. Keying (PTT)", x, y);
        int choices[5];
        const int nc = rig_ptt_choices(p->g.radio, row, choices, 5);
        // The keying methods on offer depend on the radio. If they are 0 and 1 and p->g.ptt is
        // still 3, known stays false and the default for this radio replaces it. The flag dirty is
        // not touched, as this is no edit by the user.
        bool known = false;
        for (int i = 0; i < nc; i++) known |= choices[i] == p->g.ptt;
        if (!known) p->g.ptt = rig_ptt_default(p->g.radio, row);
        const char *klabels[5];
        // bound_dropdown compares strings, so each number is written out as text, and bound below
        // in the same format. Four bytes hold up to three characters and the end mark.
        char kvalues_text[5][4];
        const char *kvalues[5];
        for (int i = 0; i < nc; i++) {
            klabels[i] = rig_ptt_label_for(p->g.radio, row, choices[i]);
            std::snprintf(kvalues_text[i], sizeof kvalues_text[i], "%d", choices[i]);
            kvalues[i] = kvalues_text[i];
        }
        char bound[4];
        std::snprintf(bound, sizeof bound, "%d", int(p->g.ptt));
        label("Keying:", x, y);
        const Rectangle key_r{float(x + label_w), float(y), float(field_w < 300 ? field_w : 300), ctl_h()};
        const int kp = bound_dropdown(ID_KEYING, key_r, &p->key_dd, klabels, kvalues, nullptr, nc, bound);
        if (kp >= 0) {
            // kp indexes choices directly, because klabels, kvalues and choices were filled in the
            // same order.
            p->g.ptt = choices[kp];
            p->dirty = true;
            p->sent_valid = false;
            p->sent_ticket = 0;
        }
        y += int(row_h);
        // The second port matters only for a keying method on another port. p->g.keyport keeps its
        // text while the field is hidden, so switching the method back and forth does not lose it.
        if (rig_ptt_other_port(p->g.ptt)) {
            label("Keying port:", x, y);
            static port_entries keyports;
            fill_ports(rigs, row, p->g.keyport, &keyports);
            const Rectangle kr{float(x + label_w), float(y), float(field_w), ctl_h()};
            const int kpp = bound_dropdown(ID_KEYPORT, kr, &p->keyport_dd, keyports.labels, keyports.values,
                                           keyports.dim, keyports.count, p->g.keyport);
            if (kpp >= 0) {
                std::snprintf(p->g.keyport, sizeof p->g.keyport, "%s", keyports.values[kpp]);
                p->dirty = true;
                p->sent_valid = false;
                p->sent_ticket = 0;
            }
            y += int(row_h);
            y = port_warnings(listed_port(rigs, p->g.keyport), false, x, y, w);
        }
        y = note(p->g.ptt == 0 ? "The rig file's transmit command keys the radio over the CAT port."
                               : "A line of a serial port keys the radio (a Digirig, a SignaLink with a keying cable, "
                                 "or a radio's second USB serial port).",
                 x, y, w, VS_SMALL, th()->text_dim);
    }
    y = note("The page's Apply (at its bottom) swaps the station's rig control at once and stores the choice for the "
             "next start; Discard puts the stored choice back. The baud rate is found by itself.",
             x, y, w, VS_SMALL, th()->text_dim);
    return y - top;
}

int srig_dialog(srig_page *p, client_state *cs, bool *applied) {
    if (applied) *applied = false;
    // p->slow is nonzero while the question opened by srig_apply is waiting. A result above 0 is
    // the user's answer and goes to srig_answer; until then SLOW_ASK_NOTHING is returned and the
    // question stays.
    if (!p || !p->slow) return SLOW_ASK_NOTHING;
    const int r = slow_class_ask(ID_SLOW_MODAL, ID_SLOW_USE, ID_SLOW_OTHER, p->slow_head, p->slow_key);
    return r > 0 ? srig_answer(p, cs, r, applied) : SLOW_ASK_NOTHING;
}
