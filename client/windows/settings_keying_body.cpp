// The FM mode, VOX keying, key test and relay policy sections of the Radio settings page, drawn.
// Their checks and cycle live in settings_keying.cpp.
#include <cstdio>
#include <cstring>

#include "client/actions/act_rig.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/levels_model.h"
#include "client/models/rig_catalogue.h"
#include "client/models/station_model.h"
#include "client/rl/rl.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_form.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/settings_keying.h"
#include "client/windows/settings_rig_page.h"
#include "client/windows/slow_class_dialog.h"

namespace {

// number_field also uses ID_LEADER to choose its edit state, so these ids do more than tell
// widgets apart.
enum : vui_widget_id {
    ID_BASE = 0x4b590000,
    ID_FM = ID_BASE + 1,
    ID_REPEATER,
    ID_LEAD_IN,
    ID_VOX,
    ID_FROM_RIG,
    ID_LEADER,
    ID_APPLY,
    ID_KEY_TEST,
    ID_RELAY,
    ID_FM_MODAL,
    ID_FM_USE,
    ID_FM_OTHER,
};

const vs_theme *th() { return vs_theme_cur(); }
Color col(uint32_t rgb) { return vs_rgb(rgb); }
float ctl_h() { return float(vs_metrics()->control_h); }

int heading(const char *text, int x, int y) {
    vs_text_r(text, x, y, VS_HEADING, col(th()->text));
    return y + vs_text_h(VS_HEADING) + 6;
}

int note(const char *text, int x, int y, int w, int role, uint32_t tone) {
    return y + vs_text_wrapped_r(text, x, y, w, role, col(tone)) + 4;
}

// Centres the text on the height of a control beside it: with a control 30 high and text 18 high,
// it starts 6 below y.
void label(const char *text, int x, int y) {
    vs_text_r(text, x, int(float(y) + (ctl_h() - float(vs_text_h(VS_BODY))) / 2), VS_BODY, col(th()->text));
}

bool connected(const client_state *cs) { return cs && cs->link_state == ZC_CONNECTED; }

// The radio the station uses now, when its rig file is in the catalogue.
const rig_file_row *radio_in_use(const client_state *cs) {
    if (!cs || !cs->rigs || !cs->rigs->config.valid) return nullptr;
    return rig_file_find(cs->rigs->files, cs->rigs->file_count, cs->rigs->config.ini);
}

// A number field bound to buf; true on the frame it changed.
bool number_field(vui_widget_id id, Rectangle r, char *buf, size_t size) {
    // Edit state has to outlive the frame, so there is one record for the leader and one for any
    // other id. A third number field would share the second record with the lead-in.
    static vui_text_edit e[2];
    vui_text_edit &ed = e[id == ID_LEADER ? 0 : 1];
    ed.text = buf;
    ed.size = size;
    ed.filter = nullptr;
    return vui_text_input(id, r, &ed, "ms") == 1;
}

}  // namespace

int skey_fm_body(skey_page *p, client_state *cs, int x, int y, int w) {
    if (!p || !cs) return 0;
    const int top = y;
    const bool online = connected(cs);
    const cs_station *st = cs->station;
    const float row_h = ctl_h() + float(vs_metrics()->gap);
    const float box_w = float(w < 420 ? w : 420);
    const int label_w = vs_text_w_r("Repeater lead-in (ms):", VS_BODY) + 8;
    // A local copy taken from the station on each draw: a click changes only this copy, and the
    // box follows the station's value again on the next frame.
    bool fm = st && st->fzevra_enabled;
    // The checkbox call stands left of the link test so that it is drawn offline too; a click made
    // then is dropped.
    if (vui_checkbox(ID_FM, Rectangle{float(x), float(y), box_w, ctl_h()}, "FM mode (FZevra)", &fm) && online) {
        rig_slow_ctx ctx{};
        srig_slow_ctx(cs, &ctx);
        const int r = skey_fm_toggle(&p->fm, fm, radio_in_use(cs), &ctx);
        // When the toggle opened a question nothing is sent here; skey_dialog sends the change
        // once it is answered.
        if (r != SKEY_FM_ASKED) act_set_fzevra_enabled(cs, r == SKEY_FM_SEND_ON);
    }
    y += int(row_h);
    bool repeater = st && st->fzevra_repeater;
    if (vui_checkbox(ID_REPEATER, Rectangle{float(x), float(y), box_w, ctl_h()}, "Repeater channel", &repeater) &&
        online)
        act_set_fzevra_repeater(cs, repeater);
    y += int(row_h);
    // Tests the station's value, not the local one just toggled, so the field appears once the
    // station reports a repeater channel.
    if (st && st->fzevra_repeater) {
        // Until the user types, the field is refilled from the station on each draw; after that
        // the dirty flag protects the typed text from being overwritten.
        if (!p->lead_in_dirty) std::snprintf(p->lead_in, sizeof p->lead_in, "%d", int(st->fzevra_repeater_lead_ms));
        label("Repeater lead-in (ms):", x, y);
        if (number_field(ID_LEAD_IN, Rectangle{float(x + label_w), float(y), 100, ctl_h()}, p->lead_in,
                         sizeof p->lead_in))
            p->lead_in_dirty = true;
        y += int(row_h);
    }
    // No Apply is drawn here: the button for the lead-in is in skey_vox_body, so a page showing
    // this section needs that one too.
    return y - top;
}

int skey_vox_body(skey_page *p, client_state *cs, int x, int y, int w) {
    if (!p || !cs) return 0;
    const int top = y;
    const bool online = connected(cs);
    const cs_station *st = cs->station;
    const float row_h = ctl_h() + float(vs_metrics()->gap);
    const float box_w = float(w < 420 ? w : 420);
    const int label_w = vs_text_w_r("Repeater lead-in (ms):", VS_BODY) + 8;
    bool vox = st && st->keying_vox;
    if (vui_checkbox(ID_VOX, Rectangle{float(x), float(y), box_w, ctl_h()}, "VOX keying", &vox) && online)
        act_set_keying_vox(cs, vox);
    y += int(row_h);
    bool from_rig = st && st->keying_from_rig;
    if (vui_checkbox(ID_FROM_RIG, Rectangle{float(x), float(y), box_w, ctl_h()}, "Keying follows the rig file",
                     &from_rig) &&
        online)
        act_set_keying_from_rig(cs, from_rig);
    y += int(row_h);
    if (st && st->keying_vox && st->keying_from_rig) {
        // The rig file sets the leader: shown, never applied from here.
        char line[96];
        std::snprintf(line, sizeof line, "VOX leader: %d ms (from the rig file)", int(st->keying_effective_leader_ms));
        y = note(line, x, y, w, VS_BODY, th()->text_dim);
    } else if (st && st->keying_vox) {
        // Same rule as for the lead-in: the station's number fills the field only while nothing
        // typed is waiting.
        if (!p->leader_dirty) std::snprintf(p->leader, sizeof p->leader, "%d", int(st->keying_vox_leader_ms));
        label("VOX leader (ms):", x, y);
        if (number_field(ID_LEADER, Rectangle{float(x + label_w), float(y), 100, ctl_h()}, p->leader, sizeof p->leader))
            p->leader_dirty = true;
        y += int(row_h);
    }
    // Either field brings up the one Apply button, and skey_apply_leaders then sends whichever of
    // the two is both dirty and in effect.
    if (p->leader_dirty || p->lead_in_dirty) {
        if (vui_button_enabled(ID_APPLY, Rectangle{float(x), float(y), float(vui_button_w("Apply")), ctl_h()}, "Apply",
                               online))
            skey_apply_leaders(p, cs);
        y += int(row_h);
    }
    // The reason stays on screen until the next Apply, which rewrites or empties it; typing alone
    // does not clear it.
    if (p->refused[0]) y = note(p->refused, x, y, w, VS_BODY, th()->tone_bad);
    return y - top;
}

int skey_key_test_body(skey_page *p, client_state *cs, int x, int y, int w, double now) {
    if (!p || !cs) return 0;
    const int top = y;
    const bool online = connected(cs);
    const cs_station *st = cs->station;
    const float row_h = ctl_h() + float(vs_metrics()->gap);
    const cs_levels *lv = cs->levels;
    const bool running = cs_key_test_running(lv);
    // The refresh is driven by drawing, so it stops when this section is not shown. The button
    // below gets the same running value, which decides whether a press starts or stops a test.
    skey_key_test_frame(&p->kt, cs, running, now);
    const char *kl = cs_key_test_button_label(lv);
    if (vui_button_enabled(ID_KEY_TEST, Rectangle{float(x), float(y), float(vui_button_w(kl)), ctl_h()}, kl, online))
        skey_key_test_press(&p->kt, cs, running, now);
    y += int(row_h);
    char line[300];
    const bool fault = cs_key_test_line(lv, online, st && st->mac_transmitting, line, sizeof line);
    // An empty line takes no height, so the section shrinks when there is nothing to report.
    if (line[0]) y = note(line, x, y, w, VS_BODY, fault ? th()->tone_bad : th()->text_dim);
    return y - top;
}

int skey_relay_body(client_state *cs, int x, int y, int w) {
    if (!cs) return 0;
    const int top = y;
    const cs_station *st = cs->station;
    const float row_h = float(vs_metrics()->choice_row_h);
    const float group_h = vui_radio_group_h(row_h, SKEY_RELAY_CHOICES);
    // Without a station the policy is null and the last choice, allow_bulk, is shown as chosen.
    const int chosen = skey_relay_choice(st ? st->relay_policy : nullptr);
    const int picked = vui_radio_group(ID_RELAY, Rectangle{float(x), float(y), float(w), group_h}, row_h,
                                       k_skey_relay_labels, SKEY_RELAY_CHOICES, chosen);
    // Sends only on a real change, since the group hands back the chosen row when nothing is
    // picked. Nothing is stored here: the mark moves when the station's policy does. The link is
    // tested in skey_relay_apply.
    if (picked != chosen && picked >= 0) skey_relay_apply(cs, picked);
    y += int(group_h) + vs_metrics()->gap;
    return y - top;
}

int skey_body(skey_page *p, client_state *cs, int x, int y, int w, double now) {
    if (!p || !cs) return 0;
    const int top = y;
    // heading returns the next y while the section bodies return a height, hence the assignment
    // here and the addition on the following line.
    y = heading("FM mode", x, y);
    y += skey_fm_body(p, cs, x, y, w);
    y = heading("VOX keying", x, y);
    y += skey_vox_body(p, cs, x, y, w);
    y = heading("Key test", x, y);
    y += skey_key_test_body(p, cs, x, y, w, now);
    y = heading("Relay policy", x, y);
    y += skey_relay_body(cs, x, y, w);
    return y - top;
}

// Has to be called on each frame while the question is open, apart from the section bodies,
// because skey_fm_toggle only sets the state and the heading.
void skey_dialog(skey_page *p, client_state *cs) {
    if (!p || !p->fm.state) return;
    const int r = slow_class_ask(ID_FM_MODAL, ID_FM_USE, ID_FM_OTHER, p->fm.head, p->fm.slow_key);
    // Zero or less means no answer yet, so the question stays open for the next frame.
    if (r <= 0) return;
    const int action = slow_ask_step(&p->fm.state, r, true);
    // The link is tested again because it may have dropped between the click that opened the
    // question and the answer.
    if (action == SLOW_ASK_APPLY && connected(cs)) act_set_fzevra_enabled(cs, true);
}
