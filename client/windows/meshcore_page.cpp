/*
 * Keeps the operator's choice of MeshCore connection (a USB serial port or a Bluetooth board),
 * draws the settings page for it and sends it to the station. The drawing of the body runs the
 * page's frame step first: it polls the station, feeds the port finder and takes the station's
 * answers into the page record, which the widgets then show and change. Turning the link on goes
 * from the checkbox through a question dialog to the request, while a change of port on an enabled
 * link is sent without the dialog. The page record lives in the client state's MeshCore model, and
 * its change counters tell new answers from those already taken. A typed PIN stays in that record
 * until it is sent or the page, board or connection kind is left.
 */
#include "client/windows/meshcore_page.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "client/actions/act_rig.h"
#include "client/actions/act_setup.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/core/zevra_proto.h"
#include "client/models/meshcore_model.h"
#include "client/models/nav_model.h"
#include "client/models/port_finder.h"
#include "client/models/rig_catalogue.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_widgets.h"
#include "common/text.h"

namespace {

// Seconds. A gap between two drawn frames longer than this counts as leaving the page, so a stall
// of the UI that long also cancels the finder and wipes the PIN.
constexpr double kLeftS = 2;          // not drawn this long: the page was left
constexpr double kStatusPollS = 2;
constexpr double kListWatchS = 1;     // port list while the finder watches
constexpr double kListEmptyS = 4;     // port list while it is empty
constexpr double kBlePollS = 1;
// Seconds, passed to the station with the scan request. The text shown while looking says "about 8
// seconds" in words, so the two have to change together.
constexpr int kScanS = 8;

// Widget ids must differ from one another. ID_MC_FIND serves both "Find the port" and "Start
// again", which start the same search.
enum {
    ID_MC_KIND = 0x4d430001,
    ID_MC_SCAN,
    ID_MC_BOARDS,
    ID_MC_PIN,
    ID_MC_PORTS,
    ID_MC_FIND,
    ID_MC_FIND_CANCEL,
    ID_MC_FIND_DONE,
    ID_MC_ON,
    ID_MC_USE,
    ID_MC_MANAGER,
    ID_MC_DIALOG,
    ID_MC_DIALOG_ON,
    ID_MC_DIALOG_CANCEL,
};

// The page's widgets; what the page keeps beyond them is the model's (cs_meshcore_page).
vui_dropdown_state s_ports_dd, s_boards_dd;
// The text pointer stays null here, because the PIN buffer belongs to the client state; the page
// binds it just before the input is drawn.
vui_text_edit s_pin_edit{nullptr, 0, 0, 0, 0, 0, &vchars_digits};

double now_s() { return double(zevra_link_now_ms()) / 1000.0; }
bool connected(const client_state *cs) { return cs && cs->link_state == ZC_CONNECTED; }
// The "ble:" prefix alone separates a Bluetooth board from a serial port, so an empty choice
// counts as not a board. The pointer must not be null.
bool is_board(const char *port) { return std::strncmp(port, "ble:", 4) == 0; }

// Clears the whole buffer, not just up to the terminator. The writes go through a volatile pointer
// so that they are not dropped as stores nobody reads.
void wipe_pin(cs_meshcore_page &pg) {
    volatile char *p = pg.pin;
    for (size_t i = 0; i < sizeof pg.pin; i++) p[i] = 0;
}

// Replaces the one message line at the foot of the page; an alert is drawn in the theme's bad
// tone. The text stays until another note or a reset.
void note(cs_meshcore_page &pg, const char *text, bool alert) {
    text_copy(pg.note, sizeof pg.note, text);
    pg.note_alert = alert;
}

// The port table's identity: changes whenever a port comes, goes or is renamed.
uint32_t ports_gen(const client_state *cs) {
    // Without a port table the result is 0, the same value as "never seen", so run_finder does not
    // take a missing table for a first one.
    if (!cs->rigs) return 0;
    uint32_t h = 2166136261u ^ uint32_t(cs->rigs->port_count);
    for (int i = 0; i < cs->rigs->port_count; i++)
        for (const char *p = cs->rigs->ports[i].port_path; *p; p++) h = (h ^ uint8_t(*p)) * 16777619u;
    return h | 1u;  // 0 is "never seen"
}

// True only when the chosen serial port is in the station's table and marked as the radio's. No
// choice, a board, no table or a port that is unplugged now all give false, so a known but absent
// port can still be turned on.
bool chosen_is_radios(const client_state *cs) {
    const cs_meshcore_page &pg = cs->meshcore->page;
    if (!pg.port[0] || is_board(pg.port) || !cs->rigs) return false;
    const serial_port_row *r = rig_port_find(cs->rigs->ports, cs->rigs->port_count, pg.port);
    return r && rig_port_is_radios(r);
}

// Zero digits are accepted because a paired board needs no PIN; "123" is refused and "123456"
// passes. For a serial port the PIN is ignored, as send_on does not pass it on.
bool pin_ok(const cs_meshcore_page &pg) {
    if (!is_board(pg.port)) return true;
    const size_t n = std::strlen(pg.pin);
    return n == 0 || n == 6;
}

// Finds a board in the list from the last look. The result points into the model's own list, and
// null means the board was not in it.
const cs_meshcore_ble_device *board_listed(const cs_meshcore &m, const char *port) {
    for (int i = 0; i < m.device_count; i++)
        if (std::strcmp(m.devices[i].port, port) == 0) return &m.devices[i];
    return nullptr;
}

// Sends the request to enable the link on this port, with the PIN only for a board. The PIN is
// wiped as soon as the call returns, so after a refusal it has to be typed again.
void send_on(client_state *cs, const char *port) {
    cs_meshcore_page &pg = cs->meshcore->page;
    act_set_meshcore(cs, true, port, is_board(port) ? pg.pin : "");
    wipe_pin(pg);
}

// Takes the station's news into the page, once per change: the model's two counters are compared
// with the last values seen here. One counter covers the link's state, the other the answer to a
// request to change it.
void take_answers(client_state *cs) {
    const cs_meshcore &m = *cs->meshcore;
    cs_meshcore_page &pg = cs->meshcore->page;
    if (m.changes != pg.seed_gen) {
        pg.seed_gen = m.changes;
        // The station's port fills the choice only while the operator has not picked one; without
        // this test a status answer would undo a choice not yet applied. The kind has a flag of
        // its own, since it can be switched before any port is picked.
        if (!pg.touched && m.port[0]) text_copy(pg.port, sizeof pg.port, m.port);
        if (!pg.kind_touched && m.port[0]) pg.kind = is_board(m.port) ? MC_KIND_BLE : MC_KIND_USB;
        if (pg.kind == MC_KIND_UNSET) pg.kind = MC_KIND_USB;
    }
    if (m.apply_changes != pg.set_gen) {
        pg.set_gen = m.apply_changes;
        if (m.applied) {
            // Once the station has stored the choice, the page follows the station's port again. A
            // refusal leaves both flags as they are, so the choice stays for another try.
            pg.touched = pg.kind_touched = false;
            char buf[640];
            if (m.applied_port[0]) {
                // The station's own name for the port replaces the chosen one, so that the later
                // comparison with the stored port finds them equal and does not offer "Use this
                // port" again.
                text_copy(pg.port, sizeof pg.port, m.applied_port);
                if (!m.port_present)
                    std::snprintf(buf, sizeof buf,
                                  "Stored: the link uses %s. It is not plugged in now, so the station could not see "
                                  "which device it is; plug the MeshCore radio in.",
                                  m.applied_port);
                else if (!m.port_stable)
                    std::snprintf(buf, sizeof buf,
                                  "Stored: the link uses %s. This board has no serial number of its own, so after a "
                                  "replug the name can belong to another device; the station then leaves it alone and "
                                  "says so. Use Find the port again if that happens.",
                                  m.applied_port);
                else
                    std::snprintf(buf, sizeof buf, "Stored: the link uses %s.", m.applied_port);
                note(pg, buf, false);
            } else {
                note(pg, "The MeshCore link is off.", false);
            }
        } else {
            char buf[640];
            std::snprintf(buf, sizeof buf, "Refused: %s", m.apply_error);
            note(pg, buf, true);
        }
    }
}

// Gives the finder a port table only when the table's identity has changed, so unchanged lists
// from the polling are not taken as events. After a find it keeps watching, because the found
// port's name may still change.
void run_finder(client_state *cs, double now) {
    if (!cs->rigs) return;
    cs_meshcore_page &pg = cs->meshcore->page;
    const uint32_t gen = ports_gen(cs);
    if (pf_active(&pg.find) && gen != pg.find_gen) {
        pg.find_gen = gen;
        if (pf_feed(&pg.find, cs->rigs->ports, cs->rigs->port_count, now) && pg.find.state == PF_FOUND) {
            // Found ports become the choice straight away. The touched flag is set before
            // take_answers runs in the same frame, which would otherwise put the station's port
            // back.
            text_copy(pg.port, sizeof pg.port, pg.find.found.path);
            pg.touched = true;
        }
    } else if (pg.find.state == PF_FOUND && gen != pg.find_gen) {
        pg.find_gen = gen;
        char old[256];
        // The old path is kept because pf_refine may rewrite it. The choice follows the new name
        // only if it still equals the old one; when the operator has picked another port
        // meanwhile, that pick stays.
        text_copy(old, sizeof old, pg.find.found.path);
        if (pf_refine(&pg.find, cs->rigs->ports, cs->rigs->port_count) && std::strcmp(pg.port, old) == 0)
            text_copy(pg.port, sizeof pg.port, pg.find.found.path);
    }
    // Runs on every call with a table, changed or not, so the finder's clock goes on when no port
    // comes or goes.
    pf_tick(&pg.find, now);
}

// Null when there is no client state or no MeshCore model, so the public functions need a single
// test. The const form serves the getters.
cs_meshcore_page *page_of(client_state *cs) { return cs && cs->meshcore ? &cs->meshcore->page : nullptr; }
const cs_meshcore_page *page_of(const client_state *cs) {
    return cs && cs->meshcore ? &cs->meshcore->page : nullptr;
}

}  // namespace

// Puts the choice, the finder, the dialog and the note back to their defaults. The PIN is wiped
// explicitly before the record is overwritten.
void meshcore_page_reset(client_state *cs) {
    cs_meshcore_page *p = page_of(cs);
    if (!p) return;
    wipe_pin(*p);
    *p = cs_meshcore_page{};
}

// The page's step, run at the start of each drawing of the body. It first clears what must not
// outlast a pause or a lost connection, then polls, then runs the finder before the station's
// answers are taken. That order lets a port found in this frame win over the station's stored one.
void meshcore_page_frame(client_state *cs) {
    if (!cs || !cs->meshcore) return;
    cs_meshcore_page &pg = cs->meshcore->page;
    const double now = now_s();
    // A lost connection cancels the finder and closes the dialog, but the PIN is wiped only after
    // a real gap in drawing. Someone still on the page keeps the digits through a short
    // disconnection.
    if (now - pg.drawn_at > kLeftS || !connected(cs)) {
        if (pf_active(&pg.find)) pf_cancel(&pg.find);
        pg.ask_open = 0;
        if (now - pg.drawn_at > kLeftS) wipe_pin(pg);
    }
    pg.drawn_at = now;
    if (!connected(cs)) return;
    if (now - pg.status_poll >= kStatusPollS) {
        pg.status_poll = now;
        act_get_meshcore_status(cs);
    }
    const bool watching = pf_active(&pg.find);
    const bool empty = !cs->rigs || cs->rigs->port_count == 0;
    // Two reasons to ask for the port list: the finder needs quick updates, and an empty list is
    // retried slowly. While a popup is open the finder's polling waits, so the list is not renewed
    // under an open dropdown.
    if ((watching && !vui_popup_open() && now - pg.list_poll >= kListWatchS) ||
        (!watching && empty && now - pg.list_poll >= kListEmptyS)) {
        pg.list_poll = now;
        act_list_serial_ports(cs);
    }
    run_finder(cs, now);
    take_answers(cs);
    const cs_meshcore &m = *cs->meshcore;
    // The board list is fetched once when Bluetooth is chosen, then once a second only while a
    // scan runs.
    if (pg.kind == MC_KIND_BLE && (m.scanning || !m.ble_loaded) && now - pg.ble_poll >= kBlePollS) {
        pg.ble_poll = now;
        act_get_meshcore_ble_devices(cs);
    }
}

// Changes between USB and Bluetooth. A port of the other sort is dropped: with "ble:..." chosen, a
// change to USB clears it. It also ends a running search and wipes the PIN; choosing the present
// kind changes nothing.
void meshcore_page_choose_kind(client_state *cs, int kind) {
    cs_meshcore_page *p = page_of(cs);
    if (!p || kind == p->kind) return;
    cs_meshcore_page &pg = *p;
    pg.kind = kind;
    pg.kind_touched = true;
    if (pg.port[0] && is_board(pg.port) != (kind == MC_KIND_BLE)) {
        pg.port[0] = 0;
        // Marks the empty choice as the operator's own, or the next status answer would fill the
        // station's old port in again under the new kind.
        pg.touched = true;
    }
    wipe_pin(pg);
    if (pf_active(&pg.find)) pf_cancel(&pg.find);
}

// Null clears the choice. Picking a board wipes the PIN, because the digits typed belong to the
// board chosen before.
void meshcore_page_choose_port(client_state *cs, const char *port) {
    cs_meshcore_page *p = page_of(cs);
    if (!p) return;
    text_copy(p->port, sizeof p->port, port ? port : "");
    p->touched = true;
    if (is_board(p->port)) wipe_pin(*p);
}

// Keeps the first six digits and skips everything else: "12-34 567" becomes "123456". The wipe
// beforehand leaves zeros after the last digit, which end the string. Null empties the PIN.
void meshcore_page_set_pin(client_state *cs, const char *pin) {
    cs_meshcore_page *p = page_of(cs);
    if (!p) return;
    wipe_pin(*p);
    size_t n = 0;
    for (const char *c = pin ? pin : ""; *c && n < 6; c++)
        if (std::isdigit(static_cast<unsigned char>(*c))) p->pin[n++] = *c;
}

// Does nothing when disconnected or when a search is already running. The list is asked for at
// once, and setting list_poll keeps the frame step from asking again within the same second.
void meshcore_page_find_port(client_state *cs) {
    cs_meshcore_page *p = page_of(cs);
    if (!p || !connected(cs) || pf_active(&p->find)) return;
    const double now = now_s();
    pf_start(&p->find, now);
    p->find_gen = 0;  // the next table is the finder's first
    p->list_poll = now;
    act_list_serial_ports(cs);
}

// Looks at the choice alone: a port, not known to be the radio's, and an acceptable PIN. Whether a
// request may be sent now is may_act's question, so callers that send test both.
bool meshcore_page_can_turn_on(client_state *cs) {
    const cs_meshcore_page *p = page_of(cs);
    return p && p->port[0] && !chosen_is_radios(cs) && pin_ok(*p);
}

// A request needs a connection and a known link state, and just one may be under way, so a second
// click cannot send another before the first is answered.
static bool may_act(const client_state *cs) {
    return connected(cs) && cs->meshcore && cs->meshcore->loaded && !cs->meshcore->apply_in_flight;
}

// Answers the tick of the checkbox without sending anything: it either opens the dialog or leaves
// a note. The link is turned on from meshcore_page_confirm.
void meshcore_page_tick_on(client_state *cs) {
    if (!may_act(cs)) return;
    cs_meshcore_page &pg = cs->meshcore->page;
    if (meshcore_page_can_turn_on(cs)) {
        // The dialog asks about this copy. If the page's choice changes while it is open, the port
        // confirmed is still the one the question was about.
        text_copy(pg.ask_port, sizeof pg.ask_port, pg.port);
        pg.ask_open = 1;
    } else if (chosen_is_radios(cs)) {
        note(pg, "Choose the MeshCore radio's own port first, not the radio's.", true);
    } else if (is_board(pg.port) || pg.kind == MC_KIND_BLE) {
        note(pg, "Choose the board first: look for boards.", true);
    } else {
        note(pg, "Choose the MeshCore radio's port first.", true);
    }
}

// The dialog closes in any case. The state is tested again because the connection may have gone or
// another request may have started since the question was opened.
void meshcore_page_confirm(client_state *cs) {
    cs_meshcore_page *p = page_of(cs);
    if (!p) return;
    p->ask_open = 0;
    if (!may_act(cs) || !p->ask_port[0]) return;
    send_on(cs, p->ask_port);
}

// Sends the present choice without the dialog; the page offers it while the link is enabled, for a
// new port or a link that is not running.
void meshcore_page_use(client_state *cs) {
    if (!may_act(cs) || !meshcore_page_can_turn_on(cs)) return;
    send_on(cs, cs->meshcore->page.port);
}

bool meshcore_page_finder_active(const client_state *cs) {
    const cs_meshcore_page *p = page_of(cs);
    return p && pf_active(&p->find);
}
// The getters that return text point into the page record, so the text changes with the page;
// without a model they give an empty string rather than null.
const char *meshcore_page_port(const client_state *cs) {
    const cs_meshcore_page *p = page_of(cs);
    return p ? p->port : "";
}
const char *meshcore_page_pin(const client_state *cs) {
    const cs_meshcore_page *p = page_of(cs);
    return p ? p->pin : "";
}
int meshcore_page_kind(const client_state *cs) {
    const cs_meshcore_page *p = page_of(cs);
    return p ? p->kind : MC_KIND_UNSET;
}
const char *meshcore_page_note(const client_state *cs) {
    const cs_meshcore_page *p = page_of(cs);
    return p ? p->note : "";
}
bool settings_meshcore_asking(const client_state *cs) {
    const cs_meshcore_page *p = page_of(cs);
    return p && p->ask_open != 0;
}
// Closes the question and wipes the PIN immediately. A running port search is left alone: it goes
// on if the page is drawn again within kLeftS and is cancelled otherwise.
void settings_meshcore_on_hide(client_state *cs) {
    cs_meshcore_page *p = page_of(cs);
    if (!p) return;
    p->ask_open = 0;
    wipe_pin(*p);
}

namespace {

// The board rows: each listed board, then a chosen board missing from the last look.
int board_rows(const client_state *cs, char rows[][200], char ports[][48], int cap) {
    // Row i and port i describe the same board, so a picked row leads straight to its port. An
    // unnamed paired board at -70 dBm with address A reads "MeshCore board (A, -70 dBm, paired)".
    const cs_meshcore &m = *cs->meshcore;
    const cs_meshcore_page &pg = m.page;
    int n = 0;
    for (int i = 0; i < m.device_count && n < cap; i++) {
        const cs_meshcore_ble_device &d = m.devices[i];
        char dbm[24] = "";
        if (d.rssi_known) std::snprintf(dbm, sizeof dbm, ", %d dBm", d.rssi_dbm);
        std::snprintf(rows[n], 200, "%s (%s%s%s%s)", d.name[0] ? d.name : "MeshCore board", d.address, dbm,
                      d.paired ? ", paired" : "", d.connected ? ", connected now" : "");
        text_copy(ports[n], 48, d.port);
        n++;
    }
    // Keeps the chosen board visible in the dropdown when a look did not find it. Skipping four
    // characters removes "ble:" and leaves the address.
    if (is_board(pg.port) && !board_listed(m, pg.port) && n < cap) {
        std::snprintf(rows[n], 200, "%.160s (not seen in the last look)", pg.port + 4);
        text_copy(ports[n], 48, pg.port);
        n++;
    }
    return n;
}

Color col(uint32_t c) { return vs_rgb(c); }

// Returns the height used plus 4 units of space, so the caller moves down by adding the result to
// y.
int line(const char *text, int x, int y, int width, uint32_t colour, int role = VS_BODY) {
    return vs_text_wrapped_r(text, x, y, width, role, col(colour)) + 4;
}

int bw(const char *label) { return vs_text_w_r(label, VS_BODY) + 24; }

}  // namespace

// Gives the dropdown's rows as text, one per line. Text that does not fit is cut and the buffer
// stays terminated, while the result still counts all the rows. A null buffer or a size below 1
// gives 0.
int meshcore_page_board_rows(client_state *cs, char *buf, int size) {
    if (!cs || !cs->meshcore || !buf || size < 1) return 0;
    char rows[17][200], ports[17][48];
    const int n = board_rows(cs, rows, ports, 17);
    buf[0] = 0;
    for (int i = 0; i < n; i++) {
        std::strncat(buf, rows[i], size_t(size) - std::strlen(buf) - 1);
        std::strncat(buf, "\n", size_t(size) - std::strlen(buf) - 1);
    }
    return n;
}

// Draws from y downwards and returns the height used, or 0 without a model. The frame step comes
// first, so the widgets below show answers taken in this same frame.
int settings_meshcore_body(client_state *cs, int x, int y, int width) {
    if (!cs || !cs->meshcore) return 0;
    meshcore_page_frame(cs);
    const vs_theme &t = *vs_theme_cur();
    const cs_meshcore &m = *cs->meshcore;
    cs_meshcore_page &pg = cs->meshcore->page;
    const int y0 = y, ch = vs_metrics()->control_h, gap = vs_metrics()->gap;

    // The status line.
    char status[400];
    uint32_t sc = t.text_dim;
    // The first case that holds decides the line, so the order matters: the link's fields say
    // nothing until the connection is up and the state has been loaded.
    if (!connected(cs)) {
        text_copy(status, sizeof status, "Not connected to the station.");
    } else if (!m.loaded) {
        text_copy(status, sizeof status, "Asking the station...");
    } else if (m.unsupported) {
        text_copy(status, sizeof status, "This station's Zevra has no MeshCore support (an older version).");
    } else if (!m.enabled) {
        text_copy(status, sizeof status, "The MeshCore link is off.");
    } else if (m.connected) {
        char detail[120] = "";
        // With maker A and firmware B the detail is " (A, firmware B)"; with one of them known it
        // is that one alone, and with neither it stays empty.
        if (m.manufacturer[0] && m.firmware[0])
            std::snprintf(detail, sizeof detail, " (%s, firmware %s)", m.manufacturer, m.firmware);
        else if (m.manufacturer[0] || m.firmware[0])
            std::snprintf(detail, sizeof detail, " (%s)", m.manufacturer[0] ? m.manufacturer : m.firmware);
        std::snprintf(status, sizeof status, "Connected to %s%s%s.", m.name[0] ? m.name : "the MeshCore radio", detail,
                      is_board(m.port) ? " over Bluetooth" : "");
        sc = t.tone_ok;
    } else {
        std::snprintf(status, sizeof status, "On, but not connected: %s",
                      m.error[0] ? m.error : "waiting for the radio to answer.");
        sc = t.tone_warn;
    }
    y += line(status, x, y, width, sc);
    y += line("A MeshCore radio is a small LoRa board. Zevra talks to it by USB cable, on its own serial port beside "
              "the radio (never the radio's ports), or by Bluetooth. Its own settings (name, channels, radio settings) "
              "are in the MeshCore Manager applet.",
              x, y, width, t.text);
    if (vui_button(ID_MC_MANAGER, Rectangle{float(x), float(y), float(bw("Open the MeshCore Manager")), float(ch)},
                   "Open the MeshCore Manager"))
        nav_ask(cs, "lua-meshcore");
    y += ch + gap;
    if (m.unsupported) return y - y0;

    // Connection kind.
    const bool has_ble = m.bluetooth[0] != 0;
    // A non-empty name means that the station has Bluetooth. The strip is also shown when the
    // stored port is a board, so the operator can still change to the cable.
    if (has_ble || is_board(m.port)) {
        vs_text_r("Connection:", x, y + 4, VS_BODY, col(t.text));
        const char *kinds[2] = {"USB cable", "Bluetooth"};
        const int lw = vs_text_w_r("Connection:", VS_BODY) + 10;
        const int k = vui_tab_strip(ID_MC_KIND, Rectangle{float(x + lw), float(y), float(std::min(width - lw, 320)),
                                                          float(ch)},
                                    kinds, 2, pg.kind == MC_KIND_BLE ? 1 : 0);
        // The strip works with positions 0 and 1 and the result is compared as such. Calling on a
        // real change only matters, since a change of kind wipes the PIN and may drop the port.
        if (k != (pg.kind == MC_KIND_BLE ? 1 : 0)) meshcore_page_choose_kind(cs, k);
        y += ch + 4;
        y += line("Which one depends on how the board was flashed: MeshCore's USB companion image talks only over the "
                  "cable, its Bluetooth image only over Bluetooth.",
                  x, y, width, t.text_dim, VS_SMALL);
    } else {
        y += line("Bluetooth: Zevra has no Bluetooth support on this station's system; connect the board by USB cable.",
                  x, y, width, t.text_dim, VS_SMALL);
        // The Bluetooth choice would lead nowhere here, so the page goes back to USB before the
        // part below is drawn.
        if (pg.kind == MC_KIND_BLE) meshcore_page_choose_kind(cs, MC_KIND_USB);
    }

    if (pg.kind == MC_KIND_BLE) {
        const bool windows = std::strcmp(m.bluetooth, "Windows") == 0;
        const char *scan = m.scanning ? "Looking..." : windows ? "List the paired boards" : "Look for boards";
        vs_text_r("Board:", x, y + 4, VS_BODY, col(t.text));
        const int lw = vs_text_w_r("Board:", VS_BODY) + 10;
        if (vui_button_enabled(ID_MC_SCAN, Rectangle{float(x + lw), float(y), float(bw(scan)), float(ch)}, scan,
                               connected(cs) && !m.scanning && has_ble))
            act_scan_meshcore_ble(cs, kScanS);
        y += ch + 4;
        if (windows)
            y += line("Windows lets Zevra use only a board paired in Windows' own Bluetooth settings (Settings > "
                      "Bluetooth & devices > Add device; type the PIN the board's screen shows). Pair it there first, "
                      "then list the paired boards here.",
                      x, y, width, t.text_dim, VS_SMALL);
        else if (m.scanning)
            y += line("Looking for MeshCore boards nearby for about 8 seconds. Keep the board switched on and close by; "
                      "a phone app connected to it keeps it hidden.",
                      x, y, width, t.text_dim, VS_SMALL);
        if (m.ble_message[0]) {
            char msg[200];
            // Works on a copy, as the model's message must stay unchanged; only the first letter
            // is made a capital.
            text_copy(msg, sizeof msg, m.ble_message);
            msg[0] = char(std::toupper(static_cast<unsigned char>(msg[0])));
            y += line(msg, x, y, width, t.tone_warn);
        }
        char rows[17][200], ports[17][48];
        const int n = board_rows(cs, rows, ports, 17);
        if (n > 0) {
            const char *labels[17];
            int sel = -1;
            for (int i = 0; i < n; i++) {
                labels[i] = rows[i];
                if (std::strcmp(ports[i], pg.port) == 0) sel = i;
            }
            // The selection is worked out from the chosen port in every frame, because rows move
            // as boards come and go. -1 means that no row matches.
            s_boards_dd.selected = sel;
            const int pick = vui_dropdown(ID_MC_BOARDS, Rectangle{float(x), float(y), float(width), float(ch)},
                                          &s_boards_dd, labels, n);
            // Picking the row already selected must do nothing: meshcore_page_choose_port would
            // wipe the PIN being typed for that board.
            if (pick >= 0 && pick < n && pick != sel) meshcore_page_choose_port(cs, ports[pick]);
            y += ch + 4;
        } else if (m.has_scan && !m.scanning && !m.ble_message[0]) {
            y += line(windows ? "No paired MeshCore board. Pair it in Windows' Bluetooth settings first."
                              : "No MeshCore board found. Is it switched on, flashed with a Bluetooth companion image, "
                                "and free of other phones?",
                      x, y, width, t.text_dim);
        }
        const cs_meshcore_ble_device *listed = board_listed(m, pg.port);
        const bool linked = m.connected && std::strcmp(m.port, pg.port) == 0;
        // PIN help is for a chosen board not known to be paired, which includes one missing from
        // the list. A board the station is connected to right now needs none.
        if (is_board(pg.port) && !(listed && listed->paired) && !linked) {
            if (std::strcmp(m.bluetooth, "BlueZ") == 0) {
                vs_text_r("PIN:", x, y + 4, VS_BODY, col(t.text));
                const int plw = vs_text_w_r("PIN:", VS_BODY) + 10;
                s_pin_edit.text = pg.pin, s_pin_edit.size = sizeof pg.pin, s_pin_edit.filter = &vchars_digits;
                vs_text_log_hold(true);  // the PIN never reaches the text log
                vui_text_input(ID_MC_PIN,
                               Rectangle{float(x + plw), float(y), float(vs_text_w_r("MMMMMMMM", VS_BODY)), float(ch)},
                               &s_pin_edit, "6 digits");
                vs_text_log_hold(false);
                // The buffer may have room for more than six digits, so the text is cut here to
                // the length pin_ok accepts.
                if (std::strlen(pg.pin) > 6) pg.pin[6] = 0;
                y += ch + 4;
                y += line("The first time only: the PIN the board's screen shows (a board without a screen uses 570913 "
                          "unless it was changed). Leave it empty if this computer's own Bluetooth settings ask for it. "
                          "Zevra does not keep it.",
                          x, y, width, t.text_dim, VS_SMALL);
            } else if (std::strcmp(m.bluetooth, "Android") == 0) {
                y += line("The first time, Android asks for the board's PIN: type the one the board's screen shows "
                          "(570913 on a board without a screen).",
                          x, y, width, t.text_dim, VS_SMALL);
            } else if (std::strcmp(m.bluetooth, "CoreBluetooth") == 0) {
                y += line("The first time, macOS asks for the board's PIN: type the one the board's screen shows "
                          "(570913 on a board without a screen).",
                          x, y, width, t.text_dim, VS_SMALL);
            }
        }
    } else {
        // USB: the port list, the finder and its lines.
        const int count = cs->rigs ? cs->rigs->port_count : 0;
        vs_text_r("Port:", x, y + 4, VS_BODY, col(t.text));
        const int lw = vs_text_w_r("Port:", VS_BODY) + 10;
        if (count == 0 && !pg.port[0]) {
            vs_text_r("no serial ports found", x + lw, y + 4, VS_BODY, col(t.text_dim));
        } else {
            // Room for 64 listed ports and one more row for a chosen port that is absent. No
            // listed port is skipped, so row i is port i, which the pick below relies on.
            static char labels_buf[65][160];
            const char *labels[65];
            uint8_t dim[65] = {};
            int n = 0, sel = -1;
            for (int i = 0; i < count && n < 64; i++) {
                rig_port_label(&cs->rigs->ports[i], labels_buf[n], sizeof labels_buf[n]);
                dim[n] = rig_port_is_radios(&cs->rigs->ports[i]) ? 1 : 0;
                if (std::strcmp(cs->rigs->ports[i].port_path, pg.port) == 0) sel = n;
                labels[n] = labels_buf[n];
                n++;
            }
            if (pg.port[0] && !is_board(pg.port) && sel < 0) {
                const char *slash = std::strrchr(pg.port, '/');
                // Shows the last part of the path, so "/dev/ttyUSB0" reads "(not found now)
                // ttyUSB0"; a name without a slash is shown whole.
                std::snprintf(labels_buf[n], sizeof labels_buf[n], "(not found now) %.140s", slash ? slash + 1 : pg.port);
                labels[n] = labels_buf[n];
                sel = n++;
            }
            s_ports_dd.selected = sel;
            const int pick = vui_dropdown_ex(ID_MC_PORTS, Rectangle{float(x + lw), float(y),
                                                                    float(std::max(80, width - lw)), float(ch)},
                                             &s_ports_dd, labels, dim, n);
            // The bound is the number of ports, not of rows: with 3 ports the extra row has index
            // 3 and no entry in the table, so it cannot be picked.
            if (pick >= 0 && pick < count && pick != sel) meshcore_page_choose_port(cs, cs->rigs->ports[pick].port_path);
        }
        y += ch + 4;
        const bool watching = pf_active(&pg.find);
        if (pg.find.state == PF_IDLE) {
            if (vui_button_enabled(ID_MC_FIND, Rectangle{float(x), float(y), float(bw("Find the port")), float(ch)},
                                   "Find the port", connected(cs) && !watching))
                meshcore_page_find_port(cs);
            y += ch + 4;
        }
        if (pg.port[0] && !is_board(pg.port)) y += line(pg.port, x, y, width, t.text);
        if (chosen_is_radios(cs))
            y += line("This is the radio's port (Rig control). The MeshCore radio needs its own port: choose another.",
                      x, y, width, t.tone_bad);
        else if (!pg.port[0] && !watching)
            y += line("Not sure which port it is? Find the port: unplug the radio and plug it back in, and Zevra watches "
                      "which port goes away and comes back.",
                      x, y, width, t.text_dim, VS_SMALL);
        // Used for the countdown text alone: 15 s after the finder's last change of state it shows
        // 45, and it stops at 0.
        const double left = std::max(0.0, 60.0 - (now_s() - pg.find.state_at));
        char buf[640];
        // Writes the port's full label if the table has it, else the last part of its path. The
        // fallback is needed for an unplugged port, which is no longer in the table.
        auto named = [&](const char *path, char *out, size_t size) {
            const serial_port_row *r = cs->rigs ? rig_port_find(cs->rigs->ports, cs->rigs->port_count, path) : nullptr;
            if (r) {
                rig_port_label(r, out, size);
            } else {
                const char *slash = std::strrchr(path, '/');
                text_copy(out, size, slash ? slash + 1 : path);
            }
        };
        char name[200];
        switch (pg.find.state) {
        case PF_WATCHING:
            y += line("Unplug the MeshCore radio's USB cable now. (If it is unplugged already, plug it in.)", x, y,
                      width, t.text);
            std::snprintf(buf, sizeof buf, "Watching the station's serial ports... (%.0f s left)", left);
            y += line(buf, x, y, width, t.text_dim);
            break;
        case PF_AWAITING:
            named(pg.find.gone.path, name, sizeof name);
            std::snprintf(buf, sizeof buf, "A port went away: %s. Plug the radio back in now.", name);
            y += line(buf, x, y, width, t.text);
            std::snprintf(buf, sizeof buf, "Waiting for it to come back... (%.0f s left)", left);
            y += line(buf, x, y, width, t.text_dim);
            break;
        case PF_FOUND: {
            named(pg.find.found.path, name, sizeof name);
            const serial_port_row *r =
                cs->rigs ? rig_port_find(cs->rigs->ports, cs->rigs->port_count, pg.find.found.path) : nullptr;
            // The found port has already become the choice even when it is the radio's;
            // meshcore_page_can_turn_on then refuses it, and this text says why.
            if (r && rig_port_is_radios(r)) {
                std::snprintf(buf, sizeof buf,
                              "That device is on %s, which is the radio's port in Rig control. If it really is the "
                              "MeshCore radio, change Rig control first.",
                              name);
                y += line(buf, x, y, width, t.tone_bad);
            } else if (pg.find.found_same) {
                std::snprintf(buf, sizeof buf, "Found it: %s. It is chosen below; turn the link on to use it.", name);
                y += line(buf, x, y, width, t.tone_ok);
            } else {
                std::snprintf(buf, sizeof buf,
                              "A new port appeared: %s. If you just plugged the MeshCore radio in, it is chosen below. "
                              "If something else was switched on or plugged in (a radio's USB ports appear when it is "
                              "turned on), start again.",
                              name);
                y += line(buf, x, y, width, t.tone_warn);
            }
            break;
        }
        case PF_FAILED:
            std::snprintf(buf, sizeof buf,
                          "%s We cannot tell which one is the MeshCore radio. Leave the other devices as they are and "
                          "start again.",
                          pg.find.reason);
            y += line(buf, x, y, width, t.tone_warn);
            break;
        case PF_GAVE_UP:
            y += line("No port went away or came back within a minute. Check the cable is a data cable (some USB "
                      "cables only charge), then start again.",
                      x, y, width, t.tone_warn);
            break;
        default:
            break;
        }
        if (watching) {
            if (vui_button(ID_MC_FIND_CANCEL, Rectangle{float(x), float(y), float(bw("Cancel")), float(ch)}, "Cancel"))
                pf_cancel(&pg.find);
            y += ch + 4;
        } else if (pg.find.state != PF_IDLE) {
            if (vui_button(ID_MC_FIND, Rectangle{float(x), float(y), float(bw("Start again")), float(ch)},
                           "Start again")) {
                // Drops the old result before the new search. If the connection is down, the call
                // below does nothing and the finder stays at its defaults.
                pg.find = port_finder{};
                meshcore_page_find_port(cs);
            }
            // Clears the finder's result from the page; the port it found stays chosen.
            if (vui_button(ID_MC_FIND_DONE,
                           Rectangle{float(x + bw("Start again") + gap), float(y), float(bw("Done")), float(ch)}, "Done"))
                pg.find = port_finder{};
            y += ch + 4;
        }
    }

    // On and off.
    y += 4;
    // A local copy, so a click does not change the model. The box shows the station's state again
    // in the next frame and stays ticked only once the station reports the link as enabled.
    bool on = m.enabled;
    if (vui_checkbox(ID_MC_ON, Rectangle{float(x), float(y), float(width), float(ch)}, "Use a MeshCore radio", &on) &&
        may_act(cs)) {
        if (!on) {
            // Turning off needs no question and no port.
            act_set_meshcore(cs, false, "", "");
        } else {
            meshcore_page_tick_on(cs);
        }
    }
    y += ch + 4;
    if (m.enabled) {
        // An enabled link gets the button in two cases: another port is chosen, or the same port
        // is stored but the link is not running. With the same port and a running link there is
        // nothing to send.
        const bool differs = std::strcmp(pg.port, m.port) != 0;
        const char *label = differs ? (is_board(pg.port) ? "Use this board" : "Use this port") : "Start the link";
        if (differs || !m.running) {
            if (vui_button_enabled(ID_MC_USE, Rectangle{float(x), float(y), float(bw(label)), float(ch)}, label,
                                   may_act(cs) && meshcore_page_can_turn_on(cs)))
                meshcore_page_use(cs);
            y += ch + 4;
        }
    }
    if (!pin_ok(pg)) y += line("The PIN is six digits.", x, y, width, t.tone_warn);
    if (m.apply_in_flight)
        y += line("Asking the station...", x, y, width, t.text_dim);
    else if (pg.note[0])
        y += line(pg.note, x, y, width, pg.note_alert ? t.tone_bad : t.text);
    return y - y0;
}

// Asks before the link is turned on, with a text for the cable or for Bluetooth according to the
// port in question. It draws nothing unless meshcore_page_tick_on has opened it.
void settings_meshcore_dialog(client_state *cs) {
    if (!settings_meshcore_asking(cs)) return;
    cs_meshcore_page &pg = cs->meshcore->page;
    const bool board = is_board(pg.ask_port);
    float text_w = 496;
    const float screen_w = float(GetScreenWidth());
    // On a narrow screen the text shrinks to leave a margin: a width of 500 gives 436 for the text
    // and 460 for the dialog. A width of 0 keeps the default.
    if (screen_w > 0 && screen_w < 560) text_w = screen_w - 64;
    const char *usb[3] = {
        "Zevra has been tried with one MeshCore board so far: a Meshnology copy of the Heltec V3 (an ESP32-S3 board "
        "with a separate USB chip) running MeshCore's USB companion firmware, version 1.18. Other boards should work "
        "the same way, but we do not know yet how each of them behaves when the station opens its port. Boards whose "
        "own chip does the USB, such as the nRF52 and RP2040 boards, have not been tried at all.",
        "Make sure the port is the board's: on another port the station opens whatever device is there. If you are "
        "not sure, press Cancel and use Find the port.",
        "If the board does not answer or behaves oddly, turn the link off and tell us which board and system it is.",
    };
    const char *ble[3] = {
        "Zevra has been tried with one MeshCore board so far, and over Bluetooth with none: how a board behaves with "
        "the station's Bluetooth has not been tried yet.",
        "The board takes one Bluetooth connection at a time: while the station holds it, a phone app cannot use it, "
        "and the other way round. Turning the link off lets it go.",
        "If the board does not answer or behaves oddly, turn the link off and tell us which board and system it is.",
    };
    const char *const *paras = board ? ble : usb;
    int h = 0;
    // The height is measured before the dialog opens, with the same width, text role and spacing
    // as the drawing below; if one changes without the other, the buttons no longer fit the box.
    for (int i = 0; i < 3; i++) h += vs_text_wrapped_h(paras[i], int(text_w), VS_BODY) + 8;
    const int ch = vs_metrics()->control_h;
    // The dialog gets the page's own flag, the one that meshcore_page_frame clears when the
    // connection is lost.
    const Rectangle body = vui_modal_begin(ID_MC_DIALOG, text_w + 24, float(h + ch + 24),
                                           "MeshCore radio: one board tried so far", &pg.ask_open);
    const vs_theme &t = *vs_theme_cur();
    int y = int(body.y) + 8;
    for (int i = 0; i < 3; i++) y += vs_text_wrapped_r(paras[i], int(body.x) + 12, y, int(text_w), VS_BODY, col(t.text)) + 8;
    // The buttons are placed from the right edge inwards, so Cancel's position is needed before
    // that of "Turn it on".
    const float bx = body.x + body.width - 12 - float(bw("Cancel"));
    if (vui_button(ID_MC_DIALOG_CANCEL, Rectangle{bx, float(y), float(bw("Cancel")), float(ch)}, "Cancel")) pg.ask_open = 0;
    const float ox = bx - 8 - float(bw("Turn it on"));
    if (vui_button_enabled(ID_MC_DIALOG_ON, Rectangle{ox, float(y), float(bw("Turn it on")), float(ch)}, "Turn it on",
                           may_act(cs) && pg.ask_port[0]))
        meshcore_page_confirm(cs);
    vui_modal_end();
}
