/*
 * Turns plain numbers and flags about the station into the tray's short texts, lamp states, kept
 * widths and the swing of a glyph. Nothing is stored between calls, so equal inputs give equal
 * results. The switch's state is worked out first, and its words, click and policy mark then
 * follow from that one number. Texts go to the caller's buffer or come back as fixed strings.
 */
#include "client/tray_words.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/core/zevra_client.h"

int tw_tx_state(bool connected_fresh, bool config_known, bool inhibited, bool finishing) {
    if (!connected_fresh || !config_known) return TW_TX_UNKNOWN;
    // Finishing counts only while inhibited; without the inhibit the state is on, whatever
    // finishing says.
    if (inhibited) return finishing ? TW_TX_FINISHING : TW_TX_LISTEN;
    return TW_TX_ON;
}

const char *tw_tx_words(int state) {
    switch (state) {
        case TW_TX_ON: return "Transmit on";
        case TW_TX_LISTEN: return "Listen only";
        case TW_TX_FINISHING: return "Finishing";
        default: return "Not known";
    }
}

bool tw_tx_click_sends(int state) { return state >= TW_TX_ON && state <= TW_TX_FINISHING; }

// The state doubles as the action, which works because TW_TX_UNKNOWN is 0, the value for no
// action.
int tw_tx_press(int state) { return tw_tx_click_sends(state) ? state : 0; }

bool tw_tx_policy_mark(int state, bool relay_policy_is_listen_only) {
    return state != TW_TX_UNKNOWN && relay_policy_is_listen_only;
}

const char *tw_link_words(int light) { return light == 1 ? "reconnecting" : light == 2 ? "not connected" : ""; }

int tw_link_down(int link_state, bool station_chosen) {
    // Tested first, so a link state left from an earlier attempt cannot hide that no station is
    // chosen.
    if (!station_chosen) return TW_DOWN_NO_STATION;
    if (link_state == ZC_AUTH_FAILED) return TW_DOWN_REFUSED;
    if (link_state == ZC_TIMED_OUT) return TW_DOWN_SILENT;
    return TW_DOWN_OTHER;
}

const char *tw_link_down_words(int down) {
    switch (down) {
        case TW_DOWN_REFUSED:
            return "password refused";
        case TW_DOWN_SILENT:
            return "nothing answering";
        case TW_DOWN_NO_STATION:
            return "no station chosen";
        default:
            return "not connected";
    }
}

void tw_meter(bool lamps[3], const char *mac_state, bool levels_known, bool transmit_level_present) {
    if (!mac_state) {
        lamps[0] = lamps[1] = false;
        lamps[2] = true;
        return;
    }
    lamps[0] = std::strcmp(mac_state, "RX_TRANSMISSION") == 0;
    // A transmit level lights this lamp whatever the MAC state, so it can be lit together with the
    // receiving lamp.
    lamps[1] = transmit_level_present || std::strcmp(mac_state, "TX_TRANSMISSION") == 0;
    lamps[2] = !levels_known;
}

static void count_words(int n, const char *what, char *buf, size_t size) {
    if (!buf || !size) return;
    if (n < 1) buf[0] = 0;
    else if (n > 99) std::snprintf(buf, size, "99+ %s", what);
    else std::snprintf(buf, size, "%d %s", n, what);
}

void tw_mail_words(int unread, char *buf, size_t size) { count_words(unread, "mail", buf, size); }

void tw_chat_words(int unread, char *buf, size_t size) {
    if (unread < 0 && buf && size) std::snprintf(buf, size, "Chat off");
    else count_words(unread, "chat", buf, size);
}

void tw_emergency_words(int light, int count, char *buf, size_t size) {
    if (!buf || !size) return;
    if (count < 1) count = 1;
    const char *word = light == 3 ? "EMERGENCY" : light == 2 ? "UNCONFIRMED" : light == 1 ? "DRILL" : nullptr;
    // A single drill shows as "DRILL" and two as "DRILL 2", but a real emergency keeps its number
    // even for one: "EMERGENCY 1".
    if (!word) buf[0] = 0;
    else if (count == 1 && light != 3) std::snprintf(buf, size, "%s", word);
    else std::snprintf(buf, size, "%s %d", word, count);
}

// Each present part brings its own gap, the first included: widths 50 and 30 with a gap of 4 make
// 88.
static int tray_total(const int w[TW_PARTS], int gap) {
    int total = 0;
    for (int i = 0; i < TW_PARTS; i++)
        if (w[i] > 0) total += gap + w[i];
    return total;
}

int tw_fit(const int widths[TW_PARTS], int min_switch_width, int gap, int available, int out[TW_PARTS]) {
    for (int i = 0; i < TW_PARTS; i++) out[i] = widths[i] > 0 ? widths[i] : 0;
    // Given up in this order; the emergency words never are, and the switch only shrinks.
    static const int k_drop[] = {TW_CHAT, TW_MAIL, TW_METER, TW_BELL, TW_ABORT, TW_CLOCK, TW_IDENTITY};
    // The switch shrinks before any part is dropped, and stays small even if later drops leave
    // room. When the emergency words and the switch alone are too wide, the result exceeds
    // available.
    if (tray_total(out, gap) > available && out[TW_SWITCH] > min_switch_width) out[TW_SWITCH] = min_switch_width;
    for (int part : k_drop) {
        if (tray_total(out, gap) <= available) break;
        out[part] = 0;
    }
    return tray_total(out, gap);
}

double tw_wave_deg(double seconds) {
    if (seconds < 0) return 0;
    const double t = std::fmod(seconds, 12.0);
    if (t >= 2.4) return 0;
    // Two full swings of 1.2 s open each 12 s cycle, up to 20 degrees either way: 20 at 0.3 s, -20
    // at 0.9 s.
    return std::sin(2 * M_PI * t / 1.2) * 20.0;
}

double tw_wave_hz(double seconds) {
    if (seconds < 0) seconds = 0;
    const double t = std::fmod(seconds, 12.0);
    if (t < 2.4) return 15;
    const double left = 12.0 - t;
    // At rest, one frame is timed for the next swing's start: at 10 s, 2 s are left, giving 0.5
    // Hz. The last 0.05 s uses 15, so the rate cannot shoot up as the remainder nears zero.
    return left < 0.05 ? 15 : 1.0 / left;
}
