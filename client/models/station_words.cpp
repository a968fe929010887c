/*
 * Turns the client's models into short texts, navigation tags, tooltips and tones for the screen,
 * without changing the models. A table of known reason codes feeds the small lookups, and
 * ss_blocking_why builds on them to choose the one reason that the strip and the cannot-transmit
 * line both show. ss_parts assembles the strip in a fixed order, calling the rig and net helpers
 * for their pieces and stopping when the caller's array is full. Missing models are tolerated:
 * they yield no part, an empty string or a neutral answer. The SWR episode function keeps its
 * state in variables the caller owns.
 */
#include "client/models/station_words.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "client/core/client_state.h"
#include "client/models/notify.h"
#include "client/models/rig_model.h"
#include "client/models/station_clock.h"
#include "client/models/mail_model.h"
#include "client/models/net_model.h"
#include "client/models/notices_model.h"
#include "client/models/station_model.h"
#include "client/models/stations_model.h"
#include "common/text.h"

namespace {

// One row per reason code. Each row fills either notice (strip words for something advisory) or
// blocking (why transmitting stops) and leaves the other as an empty string, never null, because
// the lookups test the first character without a null check.
struct blocking_reason {
    const char *code, *tag, *place, *notice, *blocking;
};

// The codes are distinct, so the order of the rows carries no meaning. A code without a row still
// works: its navigation falls back to the diagnostics log and its words to the message that came
// with the notice.
const blocking_reason k_reasons[] = {
    {"callsign_missing", "settings:callsign", "Settings: Callsign", "", "no callsign"},
    {"callsign_invalid", "settings:callsign", "Settings: Callsign", "", "invalid callsign"},
    {"audio_device_lost", "settings:devices", "Settings: Sound devices", "", "no sound device"},
    {"vox_unsupported", "settings:rig", "Settings: Rig control", "", "VOX on HF"},
    {"rig_fault", "settings:rig", "Settings: Rig control", "", "rig did not open"},
    {"ptt_fail", "settings:rig", "Settings: Rig control", "", "radio stuck keyed"},
    {"tx_keying_failed", "settings:rig", "Settings: Rig control", "", "keying failed"},
    {"fzevra_version_mismatch", "settings:fzevra", "Settings: FM mode", "", "versions differ"},
    {"keying_version_mismatch", "settings:keying", "Settings: VOX keying", "", "versions differ"},
    {"telemetry_notice", "notice", "the pre-release notice", "notice waiting", ""},
    {"release_update", "about", "About this build", "update available", ""},
    {"release_update_failed", "about", "About this build", "update check failed", ""},
    {"rig_keying_lost", "settings:rig", "Settings: Rig control", "", "radio link lost"},
    {"rig_port_replaced", "settings:rig", "Settings: Rig control", "radio port changed", ""},
    {"rig_may_transmit", "settings:rig", "Settings: Rig control", "", "may be on the air"},
    {"clock_looks_off", "time", "Time", "clock looks off", ""},
};

const blocking_reason *exact(const char *code) {
    if (!code) return nullptr;
    for (const blocking_reason &r : k_reasons)
        if (!std::strcmp(r.code, code)) return &r;
    return nullptr;
}

// The row of a code, with the release fallback.
const blocking_reason *block_route(const char *code) {
    // An exact row wins over the prefix rule, so release_update_failed keeps its own words.
    // Another code starting with release_ borrows the release_update row and so leads to the about
    // page. The 8 is the length of that prefix and must change with it.
    if (const blocking_reason *r = exact(code)) return r;
    if (code && !std::strncmp(code, "release_", 8)) return exact("release_update");
    return nullptr;
}

// Bounds every loop over the blocking notices: a count of 11 is read as 8, and a missing notices
// model as 0. Callers index cs->notices->blocking without a null check of their own because a
// result above 0 proves that the model exists.
int entries(const client_state *cs) {
    if (!cs->notices) return 0;
    return cs->notices->blocking_count < 8 ? cs->notices->blocking_count : 8;
}

// Without a notices model this gives 0, the value for not known yet, so nothing is reported as
// having no radio on missing data.
int radio_state(const client_state *cs) { return cs->notices ? cs->notices->radio_state : 0; }

// Copies the strings into the part's own arrays, which is why callers may pass buffers from their
// stack frame.
void set(ss_part *p, const char *text, const char *tag, const char *tip, int tone) {
    text_copy(p->text, sizeof p->text, text);
    text_copy(p->tag, sizeof p->tag, tag);
    text_copy(p->tooltip, sizeof p->tooltip, tip);
    p->tone = tone;
}

}  // namespace

// Gives null both for a code without a row and for a row that is only a notice. ss_blocking_why
// takes null as the signal to use the daemon's message instead.
const char *ss_blocking_reason(const char *code) {
    const blocking_reason *r = block_route(code);
    return r && r->blocking[0] ? r->blocking : nullptr;
}

const char *ss_blocking_nav(const char *code) {
    const blocking_reason *r = block_route(code);
    return r ? r->tag : "diagnostics:log";
}

// Same lookup as ss_blocking_nav but without the log fallback, so a caller can tell a known
// destination from an unknown code.
const char *ss_blocking_nav_known(const char *code) {
    const blocking_reason *r = block_route(code);
    return r ? r->tag : nullptr;
}

const char *ss_blocking_place(const char *code) {
    const blocking_reason *r = block_route(code);
    return r ? r->place : "Diagnostics";
}

const char *ss_blocking_notice_words(const char *code) {
    // Uses the exact match on purpose of the result: an unlisted release_ code gets null here, not
    // "update available", and the strip then shows the plain word "notice" while still linking to
    // the about page.
    const blocking_reason *r = exact(code);
    return r && r->notice[0] ? r->notice : nullptr;
}

// Counts radio faults even when no radio is set up, unlike ss_blocking_why, which folds them into
// one reason. The null test on cs must stay ahead of entries(), which dereferences it.
int ss_blocking_stopping_n(const client_state *cs) {
    int n = 0;
    for (int i = 0; cs && i < entries(cs); i++) n += cs->notices->blocking[i].advisory ? 0 : 1;
    return n;
}

// The result points into the notices model, so it must not be kept across a change to that model.
// With no radio set up it may be a radio entry that ss_blocking_why would pass over.
const cs_blocking_notice *ss_blocking_first_stopping(const client_state *cs) {
    for (int i = 0; cs && i < entries(cs); i++)
        if (!cs->notices->blocking[i].advisory) return &cs->notices->blocking[i];
    return nullptr;
}

bool ss_blocking_why(const client_state *cs, char *words, size_t wsize, char *tag, size_t tsize, char *tip,
                     size_t tipsize) {
    if (!cs || !cs->notices) return false;
    // Only state 1 hides the radio codes. In state 0 they are still shown, since it is not yet
    // known whether a radio exists.
    const bool no_radio = radio_state(cs) == 1;
    bool skipped = false;
    const cs_blocking_notice *decide = nullptr;
    for (int i = 0; i < entries(cs) && !decide; i++) {
        const cs_blocking_notice &e = cs->notices->blocking[i];
        if (e.advisory) continue;
        // Without a radio, its faults are just consequences, so they are passed over in favour of
        // a later reason. If the list holds a radio code and then callsign_missing, the answer is
        // "no callsign"; if it holds radio codes alone, it is "no radio set up".
        if (no_radio && np_radio_code(e.code)) {
            skipped = true;
            continue;
        }
        decide = &e;
    }
    if (!decide) {
        // Nothing stops the station unless an entry was skipped above. On a false return the
        // output buffers are left unwritten, so callers must test the result before reading them.
        if (!skipped) return false;
        text_copy(words, wsize, "no radio set up");
        text_copy(tag, tsize, "first_run");
        text_copy(tip, tipsize, "No radio is set up yet, so the station listens only. Opens Set up the station");
        return true;
    }
    // Known codes get the short table words, with the full message as tooltip. Unknown codes show
    // their message in both places, or point to Diagnostics when the message is empty too.
    if (const char *w = ss_blocking_reason(decide->code)) {
        text_copy(words, wsize, w);
        text_copy(tip, tipsize, decide->message[0] ? decide->message : "The station cannot transmit");
    } else if (!decide->message[0]) {
        text_copy(words, wsize, "see Diagnostics");
        text_copy(tip, tipsize, "The station cannot transmit");
    } else {
        text_copy(words, wsize, decide->message);
        text_copy(tip, tipsize, decide->message);
    }
    text_copy(tag, tsize, ss_blocking_nav(decide->code));
    return true;
}

// N0CALL in any letter case counts as having no callsign, as do null and the empty string.
bool no_callsign(const char *callsign) { return !callsign || !callsign[0] || !strcasecmp(callsign, "N0CALL"); }

int ss_parts(const client_state *cs, ss_part *parts, int max) {
    if (!cs || !parts || max <= 0) return 0;
    int n = 0;
    // Link state 3 with a station model is required for everything below. Otherwise this single
    // part is the whole strip, so stale station facts are not shown.
    if (cs->link_state != 3 || !cs->station) {
        set(&parts[n++], "Not connected to the station", "connect",
            "Open Connect to a station: the station this client signs in to", SS_TONE_ALARM);
        return n;
    }
    const cs_station *st = cs->station;
    // Needs no room check, because max is at least 1 and nothing has been written yet. Later parts
    // each test n against max, so a short array loses the parts at the end of the order first.
    if (no_callsign(st->callsign))
        set(&parts[n++], "No callsign", "settings:callsign", "Set this station's callsign (Settings > Station)",
            SS_TONE_ALARM);
    char words[96], tag[48], tip[256];
    if (n < max) {
        ss_part *p = &parts[n++];
        // Exactly one transmit part comes out of this chain, and the first match wins. Unknown
        // configuration must come first, because the model's flags start out false and would
        // otherwise read as "can transmit". Blocking reasons, the transmit switch and the relay
        // policy all outrank "transmitting".
        if (!st->config_known) {
            set(p, "asking the station", "station",
                "The station has not said yet whether it may transmit; opens the station status", SS_TONE_PLAIN);
        } else if (ss_blocking_why(cs, words, sizeof words, tag, sizeof tag, tip, sizeof tip)) {
            char text[96];
            // Depends on the exact words that ss_blocking_why writes. If they change there, this
            // comparison stops matching and the strip falls back to the bare "cannot transmit",
            // leaving the reason to the tooltip.
            if (!std::strcmp(words, "no radio set up")) text_copy(text, sizeof text, "cannot transmit: no radio set up");
            else text_copy(text, sizeof text, "cannot transmit");
            set(p, text, tag, tip, SS_TONE_ALARM);
        } else if (st->tx_inhibited) {
            set(p, "listen only", "first_run",
                "Transmit is switched off (listen only); the switch is the hand in the tray. Opens Set up the station",
                SS_TONE_ATTENTION);
        } else if (!std::strcmp(st->relay_policy_name, "listen_only")) {
            set(p, "listen only (relay policy)", "settings:relay",
                "The relay policy is listen only: the station transmits nothing but its own distress call. Opens "
                "Settings > Radio > Relay policy",
                SS_TONE_ATTENTION);
        } else if (st->mac_transmitting) {
            set(p, "transmitting", "station:queue", "On the air now; opens what is waiting to send", SS_TONE_GOOD);
        } else {
            set(p, "can transmit", "station", "The station may transmit; opens the station status", SS_TONE_GOOD);
        }
    }
    if (n < max && cs->clock && cs->clock->disagree)
        set(&parts[n++], "clock differs", "station_clock",
            "The station's clock and this computer's clock disagree; opens the clock check where either can be set",
            SS_TONE_ATTENTION);
    for (int i = 0; i < entries(cs) && n < max; i++) {
        const cs_blocking_notice &e = cs->notices->blocking[i];
        // Stopping entries are already covered by the transmit part above. Each advisory entry
        // gets a part of its own, as far as there is room.
        if (!e.advisory) continue;
        const char *nw = ss_blocking_notice_words(e.code);
        if (nw) set(&parts[n++], nw, ss_blocking_nav(e.code), e.message[0] ? e.message : nw, SS_TONE_ATTENTION);
        else
            set(&parts[n++], "notice", ss_blocking_nav(e.code), e.message[0] ? e.message : "A notice from the station",
                SS_TONE_ATTENTION);
    }
    // The helper writes straight into the rest of the array and adds at most the room it is given,
    // so n cannot pass max.
    if (n < max) n += ss_rig_parts(cs, parts + n, max - n);
    if (n < max) {
        const int heard = cs->stations ? cs->stations->count : 0;
        char text[96];
        if (heard > 0) {
            std::snprintf(text, sizeof text, heard == 1 ? "%d station heard" : "%d stations heard", heard);
            set(&parts[n++], text, "stations:heard", "Stations heard recently; opens Stations", SS_TONE_PLAIN);
        } else {
            set(&parts[n++], "no stations heard", "stations:heard", "Nobody heard recently; opens Stations",
                SS_TONE_ATTENTION);
        }
    }
    if (n < max) {
        // Messages on the air still count as waiting: 2 pending and 1 airing read "3 waiting to
        // send".
        const int waiting = st->outbox_pending + st->outbox_airing;
        char text[96];
        if (waiting > 0) {
            std::snprintf(text, sizeof text, "%d waiting to send", waiting);
            set(&parts[n++], text, "station:queue",
                "Messages queued, on the air or waiting to be confirmed; opens the send queue", SS_TONE_PLAIN);
        } else {
            set(&parts[n++], "nothing waiting to send", "station:queue",
                "Nothing queued to transmit; opens the send queue", SS_TONE_PLAIN);
        }
    }
    if (n < max) {
        char net_line[80];
        ss_net_words(cs, net_line, sizeof net_line);
        // An empty line means that no net is known, and the part is left out rather than shown
        // blank.
        if (net_line[0]) {
            char text[96];
            std::snprintf(text, sizeof text, "Virtual Net %s", net_line);
            set(&parts[n++], text, "nets", "Your standing in the Virtual Net on frequency; opens Virtual Nets",
                SS_TONE_PLAIN);
        }
    }
    if (n < max && cs->mail) {
        int unread = 0;
        // Counts only unread entries of the inbox folder in the list the client currently holds.
        for (int i = 0; i < cs->mail->list_count; i++)
            unread += !std::strcmp(cs->mail->list[i].folder, "inbox") && !cs->mail->list[i].read ? 1 : 0;
        char text[96];
        if (unread > 0) {
            std::snprintf(text, sizeof text, "%d unread mail", unread);
            set(&parts[n++], text, "messages", "Unread mail in the inbox; opens Mail", SS_TONE_PLAIN);
        } else {
            set(&parts[n++], "no unread mail", "messages", "No unread mail; opens Mail", SS_TONE_PLAIN);
        }
    }
    return n;
}

bool ss_cannot_tx_line(const client_state *cs, ss_part *part) {
    // Stays silent until the configuration has arrived, so a callsign that is merely not loaded
    // yet raises no alarm.
    if (!cs || !part || cs->link_state != 3 || !cs->station || !cs->station->config_known) return false;
    char words[96], tag[48], tip[256], text[128];
    // The callsign is tested before the blocking reasons and so wins over them. A switched-off
    // transmitter or a listen-only policy produces no line here; only the strip shows those.
    if (no_callsign(cs->station->callsign)) {
        set(part, "Cannot transmit: no callsign", "settings:callsign", "Set this station's callsign (Settings > Station)",
            SS_TONE_ALARM);
        return true;
    }
    if (!ss_blocking_why(cs, words, sizeof words, tag, sizeof tag, tip, sizeof tip)) return false;
    std::snprintf(text, sizeof text, "Cannot transmit: %s", words);
    set(part, text, tag, tip, SS_TONE_ALARM);
    return true;
}

int ss_rig_parts(const client_state *cs, ss_part *parts, int room) {
    // When the device is lost or CAT has gone silent, the stored readings may be old, so no rig
    // part is shown at all.
    if (!cs || !parts || room < 1 || !cs->rig || !cs->rig->received || cs->rig->device_lost || cs->rig->cat_silent)
        return 0;
    const cs_rig &r = *cs->rig;
    // Either source is enough: the radio's own keyed report or the station's MAC. It decides
    // whether the SWR is worded as current or as the last one read.
    const bool on_air = r.keyed || (cs->station && cs->station->mac_transmitting);
    int n = 0;
    char text[96];
    if (r.swr_high && n < room) {
        // A ratio of 0 or below is treated as no reading, so the warning then appears without a
        // number.
        if (r.swr_ratio > 0) std::snprintf(text, sizeof text, "HI-SWR %.1f", double(r.swr_ratio));
        else text_copy(text, sizeof text, "HI-SWR");
        set(&parts[n++], text, "rig",
            "The radio reports high SWR: the antenna is not matched. Stop sending and check the antenna, its feed "
            "line and the tuner. Opens the Rig control applet",
            SS_TONE_ALARM);
    }
    char dial[32];
    ss_dial_words(r.dial_hz, dial, sizeof dial);
    const char *mode = ss_rig_mode_words(r.mode);
    if ((dial[0] || mode[0]) && n < room) {
        std::snprintf(text, sizeof text, "%s%s%s", dial, dial[0] && mode[0] ? " " : "", mode);
        set(&parts[n++], text, "rig",
            "Where the radio is tuned and its mode, as it reports them over CAT. Opens the Rig control applet",
            SS_TONE_PLAIN);
    }
    // Either value alone is enough for this part. Off the air, 50 W and a ratio of 1.3 give "50 W,
    // last SWR 1.3"; without a power value the text is "last SWR 1.3".
    if ((r.tx_power_w > 0 || r.swr_ratio > 0) && n < room) {
        text[0] = 0;
        if (r.tx_power_w > 0) std::snprintf(text, sizeof text, "%g W", double(r.tx_power_w));
        if (r.swr_ratio > 0) {
            // Appends after the power text. A length of 0 means no power was written, and the
            // comma is dropped with it.
            const size_t len = std::strlen(text);
            std::snprintf(text + len, sizeof text - len, "%s%sSWR %.1f", len ? ", " : "", on_air ? "" : "last ",
                          double(r.swr_ratio));
        }
        set(&parts[n++], text, "rig",
            on_air ? "The radio's power setting and its SWR on this transmission, as it reports them. Opens the Rig "
                     "control applet"
                   : "The radio's power setting, and the SWR it read on the last transmission. Opens the Rig control "
                     "applet",
            r.swr_high ? SS_TONE_ALARM : SS_TONE_PLAIN);
    }
    return n;
}

const char *ss_mac_state_words(const char *s) {
    if (!s || !s[0]) return "not known yet";
    if (!std::strcmp(s, "IDLE")) return "listening; the channel is free";
    if (!std::strcmp(s, "DEFER")) return "waiting: another station has the channel";
    if (!std::strcmp(s, "RX_TRANSMISSION")) return "receiving a transmission";
    if (!std::strcmp(s, "TX_TRANSMISSION")) return "transmitting";
    if (!std::strcmp(s, "WAIT_REPLY")) return "waiting for the answer to its transmission";
    if (!std::strcmp(s, "RELAY")) return "passing a message on through another station";
    // An unlisted state is shown as received. The result is then the caller's own pointer and
    // lives only as long as that string.
    return s;
}

const char *ss_relay_policy_words(const char *p) {
    if (!p || !p[0]) return "not known yet";
    if (!std::strcmp(p, "allow_bulk")) return "carries others' messages and mail (the usual)";
    if (!std::strcmp(p, "announce_only")) return "carries others' short messages only";
    if (!std::strcmp(p, "relay_off")) return "carries nobody else's traffic";
    if (!std::strcmp(p, "listen_only")) return "listens only; keys only for its own distress call";
    return p;
}

const char *ss_presence_words(bool present) { return present ? "Operator at the radio" : "Station unattended"; }

// Groups the frequency in MHz, kHz and Hz: 14074000 becomes "14.074.000 MHz", the zero padding
// keeping the 74 as 074. Zero or a negative value leaves the buffer empty, which ss_rig_parts
// reads as no dial to show.
void ss_dial_words(int64_t hz, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = 0;
    if (hz <= 0) return;
    std::snprintf(buf, size, "%lld.%03lld.%03lld MHz", static_cast<long long>(hz / 1000000),
                  static_cast<long long>(hz / 1000 % 1000), static_cast<long long>(hz % 1000));
}

// Missing and "unknown" modes give an empty string, so the strip omits them. Modes not in the
// table pass through unchanged, as the caller's pointer.
const char *ss_rig_mode_words(const char *m) {
    if (!m || !m[0] || !std::strcmp(m, "unknown")) return "";
    static const char *const table[][2] = {{"usb", "USB"}, {"lsb", "LSB"}, {"cw", "CW"}, {"cwr", "CW reverse"},
                                           {"am", "AM"},   {"fm", "FM"},   {"data-usb", "USB data"},
                                           {"data-lsb", "LSB data"}, {"data-fm", "FM data"}};
    for (const auto &row : table)
        if (!std::strcmp(m, row[0])) return row[1];
    return m;
}

// The caller keeps both variables between calls and must also report readings that are not high,
// since only those can end an episode. High at 10000 ms returns true; low at 12000 starts the
// quiet time; high at 20000 cancels it and returns false; low at 21000 and again at 51000 makes
// 30000 ms of quiet and ends the episode, so the next high returns true.
bool ss_swr_episode(bool *episode, int64_t *quiet_since_ms, bool high, int64_t now_ms) {
    if (!episode || !quiet_since_ms) return false;
    if (high) {
        *quiet_since_ms = 0;
        if (*episode) return false;
        *episode = true;
        return true;
    }
    if (!*episode) return false;
    // Zero means that no quiet time is running, so a clock value of 0 or below is stored as 1.
    if (*quiet_since_ms == 0) *quiet_since_ms = now_ms > 0 ? now_ms : 1;
    else if (now_ms - *quiet_since_ms >= 30000) {
        *episode = false;
        *quiet_since_ms = 0;
    }
    return false;
}

namespace {

const char *own_callsign(const client_state *cs) { return cs && cs->station ? cs->station->callsign : ""; }

// Two empty callsigns do not match, so a net without a known owner or control station labels
// nobody. Neither pointer may be null.
bool same_call(const char *a, const char *b) { return a[0] && b[0] && !strcasecmp(a, b); }

}  // namespace

const char *ss_net_standing(const client_state *cs) {
    const cs_net *net = cs ? cs->net : nullptr;
    if (!net) return "heard, not in it";
    if (!std::strcmp(net->role, "net_control")) return "you run it";
    // A member without a number of at least 1 is not yet counted as in the net and falls through
    // to the last answer.
    if (!std::strcmp(net->role, "member") && net->number >= 1) return "you are a member";
    if (!std::strcmp(net->role, "listener")) return "listening only";
    return "heard, not in it";
}

const char *ss_net_row_base(const client_state *cs, const char *callsign) {
    if (!callsign || !callsign[0]) return "";
    const cs_net *net = cs ? cs->net : nullptr;
    const char *ncv = net ? net->ncv : "";
    const char *owner = net ? net->net_owner : "";
    // For other stations, control is tested before ownership, so an owner who also runs the net
    // reads "net control". With no station model the own callsign is empty and every row takes
    // this branch.
    if (!same_call(callsign, own_callsign(cs))) {
        if (same_call(callsign, ncv)) return "net control";
        if (same_call(callsign, owner)) return net->delegated ? "owner" : "owner, out of earshot";
        return "";
    }
    // For this station the role decides first. The callsign comparisons below serve the remaining
    // roles, such as a member who owns the net.
    const char *role = net ? net->role : "";
    if (!std::strcmp(role, "net_control")) return "this station, net control";
    if (!std::strcmp(role, "listener")) return "this station, listening";
    if (same_call(callsign, ncv)) return "this station, net control";
    if (same_call(callsign, owner)) return "this station, owner";
    return "this station";
}

void ss_net_words(const client_state *cs, char *buf, size_t size) {
    if (!buf || size < 1) return;
    buf[0] = 0;
    const cs_net *net = cs ? cs->net : nullptr;
    if (!net) return;
    const char *join = net->join, *name = net->net_name, *role = net->role;
    // A request to join a different net than the one heard takes precedence over the standing in
    // the heard one. Joining A while hearing B gives "A: asking to join", whatever the role in B.
    if (join[0] && (!name[0] || std::strcmp(join, name) != 0)) {
        std::snprintf(buf, size, "%s: asking to join", join);
        return;
    }
    if (!name[0]) return;
    // The order matters: a listener whose number is 0 and who is joining this same net reads
    // "asking to join", not "listening only".
    if (!std::strcmp(role, "net_control"))
        std::snprintf(buf, size, "%s: you are net control", name);
    else if (!std::strcmp(role, "member") && net->number > 0)
        std::snprintf(buf, size, "%s: member %d", name, net->number);
    else if (!std::strcmp(join, name) && net->number == 0)
        std::snprintf(buf, size, "%s: asking to join", name);
    else if (!std::strcmp(role, "listener"))
        std::snprintf(buf, size, "%s: listening only", name);
    else
        std::snprintf(buf, size, "%s: heard, not in it", name);
}
