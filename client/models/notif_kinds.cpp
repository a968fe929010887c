/*
 * Keeps one fixed table of notice kinds and joins each row with the operator's record of channels,
 * tones and stays to decide what a notice may do. A record starts from np_defaults, is overlaid
 * line by line in np_parse and is brought back within the table by np_clamp; np_format writes the
 * same kind of lines. Queries without a record argument read the record set by np_install, or a
 * built-in one. A station report's code becomes a kind number in np_kind_for_code, and np_toast
 * passes a notice to the installed hook or, without one, to the client core.
 */
#include "client/models/notif_kinds.h"

#include "client/core/client_seams.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint8_t ALL5 = NP_CH_POPUP | NP_CH_SOUND | NP_CH_PHONE | NP_CH_LIST | NP_CH_BADGE;
constexpr uint8_t SL = NP_CH_SOUND | NP_CH_LIST;
constexpr uint8_t PL = NP_CH_POPUP | NP_CH_LIST;
constexpr uint8_t PSL = NP_CH_POPUP | NP_CH_SOUND | NP_CH_LIST;
constexpr const char *SEND_LOCK = "If the station cannot send, an emergency could not go out either.";
constexpr const char *CALL_LOCK = "A distress call must always reach you.";

// A row's index is its kind number, and such numbers are written out in np_kind_for_code,
// np_phone_file and the NP_ACTION_ constants, so a row inserted in the middle breaks them: 17 must
// stay station_critical and 33 action_done. The names are the keys of the stored lines, so a
// renamed kind no longer finds its saved choices. A locked channel must also be in has, because
// np_on_in masks with has.
const notif_kind k_rows[NOTIF_KINDS] = {
    {"chat_friend", "Chat message from a friend you watch",
     "Sound only for friends whose alert is Sound (Stations > Friends).", 0, SL, SL, 0, NP_TONE_CHAT, ""},
    {"chat_unread", "Chat messages you have not read",
     "The count on the chat bubble; on the phone, the message notification.", 0, NP_CH_PHONE | NP_CH_BADGE,
     NP_CH_PHONE | NP_CH_BADGE, 0, NP_TONE_NONE, ""},
    {"mail_arrived", "New mail", "Sound only for senders who are friends set to Sound.", 0, 30, 30, 0, NP_TONE_MAIL,
     ""},
    {"mail_sent", "Mail of yours delivered or handed on", "", 0, NP_CH_LIST, NP_CH_LIST, 0, NP_TONE_NONE, ""},
    {"mail_failed", "Mail that could not be sent", "", 0, PSL, PSL, 0, NP_TONE_ERROR, ""},
    {"message_status", "Message progress (acknowledged, relayed)", "", 0, PL, PL, 0, NP_TONE_NONE, ""},
    {"send_failed", "A message could not be sent", "The send queue says why.", 0, PSL, PSL, 0, NP_TONE_ERROR, ""},
    {"applet_message", "Messages an applet tells you about (chat and the like)",
     "An applet decides when a message is worth a notice; its own unread count shows on its launcher.", 0, PSL, PSL,
     0, NP_TONE_CHAT, ""},
    {"applet_notice", "Other notices from applets", "", 0, PL, PL, 0, NP_TONE_NONE, ""},
    {"emerg_call", "Distress call heard (real or unconfirmed)", "The alarm repeats until you open the call.", 1, ALL5,
     ALL5, ALL5, NP_TONE_EMERGENCY, CALL_LOCK},
    {"emerg_own", "Your own distress call is on the air", "The alarm repeats until you open the call.", 1,
     NP_CH_SOUND | NP_CH_BADGE, NP_CH_SOUND | NP_CH_BADGE, NP_CH_SOUND | NP_CH_BADGE, NP_TONE_EMERGENCY,
     "You must always know your own call is going out."},
    {"emerg_drill", "Emergency drill heard", "One tone, once.", 1, SL, SL, 0, NP_TONE_DRILL, ""},
    {"emerg_update", "Emergency news (acknowledged, all clear, held)", "", 1, PL, PL, PL, NP_TONE_NONE, CALL_LOCK},
    {"emerg_not_sent", "An emergency or its acknowledgment was NOT sent", "", 1, PL, PL, PL, NP_TONE_NONE,
     "You must always know that an emergency did not go out."},
    {"cannot_send", "The station cannot transmit",
     "The status row still says when the station cannot transmit, whatever you choose.", 2, SL, SL, SL, NP_TONE_ERROR,
     SEND_LOCK},
    {"connection_lost", "Connection to the station lost", "", 2, PSL, PSL, PSL, NP_TONE_ERROR, SEND_LOCK},
    {"radio_lost", "Radio port lost or radio not answering (CAT)", "", 2, PSL, PSL, PSL, NP_TONE_ERROR, SEND_LOCK},
    {"station_critical", "Critical notice from the station (not listed elsewhere)", "", 2, PSL, PSL, PSL,
     NP_TONE_ERROR, "The station marks these critical; any of them may stop it sending."},
    {"radio_swr", "High antenna SWR (standing-wave ratio)", "", 2, PSL, PSL, 0, NP_TONE_ERROR, ""},
    {"station_notice", "Other station notices (GPS lost, your callsign heard...)",
     "Sounds only when the station marks the notice critical.", 2, PSL, PSL, 0, NP_TONE_ERROR, ""},
    {"audio_setup", "Audio set-up needs attention", "", 2, PL, PL, 0, NP_TONE_NONE, ""},
    {"rig_proposal", "Radio settings proposal waiting for your answer", "", 2, PL | NP_CH_BADGE, PL | NP_CH_BADGE, 0,
     NP_TONE_NONE, ""},
    {"sound_off", "Alert sound is off (and why)", "", 2, PL, PL, 0, NP_TONE_NONE, ""},
    {"clock_disagree", "Computer clocks disagree",
     "The station's clock and this computer's differ by more than 2 seconds after you connect.", 2, PL, PL, 0,
     NP_TONE_NONE, ""},
    {"reconnected", "Client connected again after the station restarted", "", 3, PL, PL, 0, NP_TONE_NONE, ""},
    {"session_ended", "The station ended this session", "", 3, PL, PL, 0, NP_TONE_NONE, ""},
    {"posture_change", "The station now has people with their own accounts", "", 3, PL, PL, 0, NP_TONE_NONE, ""},
    {"net_traffic", "Net activity", "", 3, PL, PL, 0, NP_TONE_NONE, ""},
    {"cluster", "Cluster notices", "", 3, PL, PL, 0, NP_TONE_NONE, ""},
    {"release_new", "A newer Zevra release is out", "", 4, PL, PL, 0, NP_TONE_NONE, ""},
    {"release_notice", "Release notices from the station (pre-release, telemetry)", "", 4, PL, PL, 0, NP_TONE_NONE,
     ""},
    {"update_notice", "Update available, or the update check failed",
     "A notice that does not stop the station sending; the status row stays green.", 4, NP_CH_LIST, NP_CH_LIST, 0,
     NP_TONE_NONE, ""},
    {"log_contact", "Offer to log a contact you just worked",
     "Off unless you turn it on. Stations > Log contact always works.", 5, PL, 0, 0, NP_TONE_NONE, ""},
    {"action_done", "Confirmations of what you just did", "\"Copied\", \"Saved\", \"Mail queued\"...", 6, PL, PL, 0,
     NP_TONE_NONE, ""},
    {"action_problem", "Problems with what you just tried", "", 6, PL, PL, 0, NP_TONE_NONE, ""},
};

// Indexed by a row's group. np_group_name repeats the bound 6 as a number, so a new group needs
// both places changed.
const char *const k_group_names[] = {"Messages", "Emergency", "Station and radio", "Network and connection",
                                     "Updates", "Contacts and log", "What you just did"};
// Entry i belongs to bit 1 << i of a channel mask, here and in the names below, so the order has
// to follow the NP_CH_ bits. These keys are part of the stored lines; np_parse skips a line whose
// key it does not find here.
const char *const k_channel_keys[] = {"popup", "sound", "phone", "list", "badge"};
const char *const k_channel_names[] = {"Pop-up", "Sound", "Phone", "List", "Badge"};
const char *const k_tone_words[] = {"none", "emergency", "drill", "chat", "mail", "error"};
// A record stores the index into these three arrays, not seconds: index 2 is written as "5", shown
// as "5 seconds" and gives 5.0 from np_life_s.
const char *const k_life_keys[] = {"default", "until", "5", "10", "30"};
const char *const k_life_names[] = {"Display setting", "Until I click it", "5 seconds", "10 seconds", "30 seconds"};
const double k_life_s[] = {-1, 0, 5, 10, 30};

// Borrowed, not owned: the record must live as long as it is installed, and a change made in it
// counts from the next query without another np_install.
notif_prefs *g_cur = nullptr;
notif_prefs g_builtin;
bool g_builtin_ready = false;
np_toast_fn g_toast_fn = nullptr;
int g_radio_fixed = -1;  // a test's fixed readiness (-1: from the facts)

bool kind_ok(int kind) { return kind >= 0 && kind < NOTIF_KINDS; }

const notif_prefs *in_force() {
    if (g_cur) return g_cur;
    // Filled at the first query that finds no installed record; later calls return it as it is,
    // through a const pointer.
    if (!g_builtin_ready) {
        np_defaults(&g_builtin);
        g_builtin_ready = true;
    }
    return &g_builtin;
}

bool starts(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// The length test comes first because s + n - m would point before the start of a string shorter
// than the suffix.
bool ends(const char *s, const char *suffix) {
    const size_t n = std::strlen(s), m = std::strlen(suffix);
    return n >= m && std::strcmp(s + n - m, suffix) == 0;
}

}  // namespace

const notif_kind *np_row(int kind) { return kind_ok(kind) ? &k_rows[kind] : nullptr; }

const char *np_group_name(int index) { return index >= 0 && index <= 6 ? k_group_names[index] : ""; }

// Takes a single bit: 1 << 1 gives "Sound", while a mask of two bits equals none of the five and
// gives an empty string.
const char *np_channel_name(int bit) {
    for (int i = 0; i < 5; i++)
        if (bit == 1 << i) return k_channel_names[i];
    return "";
}

const char *np_life_name(int index) { return index >= 0 && index <= 4 ? k_life_names[index] : ""; }

int np_kind_find(const char *name) {
    if (!name) return -1;
    for (int i = 0; i < NOTIF_KINDS; i++)
        if (std::strcmp(k_rows[i].name, name) == 0) return i;
    return -1;
}

void np_defaults(notif_prefs *p) {
    if (!p) return;
    for (int i = 0; i < NOTIF_KINDS; i++) {
        p->channels[i] = k_rows[i].on;
        p->tone[i] = static_cast<uint8_t>(k_rows[i].tone);
        p->stay[i] = 0;
    }
}

// Needed after a record is filled from outside, since a stored file may hold any combination of
// values.
void np_clamp(notif_prefs *p) {
    if (!p) return;
    for (int i = 0; i < NOTIF_KINDS; i++) {
        const notif_kind &r = k_rows[i];
        // Channels the kind cannot use are dropped first, then the locked ones are added. For
        // cannot_send both masks are sound and list, so whatever was stored ends as exactly those
        // two; for chat_friend a stored pop-up bit disappears.
        p->channels[i] = static_cast<uint8_t>((p->channels[i] & r.has) | r.locked);
        // A kind without a tone gets 0 and one with locked sound gets the table's tone, whatever
        // was stored. Elsewhere only a value outside 1 to 5 is replaced: mail_arrived may keep 3,
        // but a stored 9 becomes its default 4.
        if (r.tone == 0 || (r.locked & NP_CH_SOUND) || p->tone[i] < 1 || p->tone[i] > 5)
            p->tone[i] = static_cast<uint8_t>(r.tone);
        if (p->stay[i] > 4 || !(r.has & NP_CH_POPUP)) p->stay[i] = 0;
    }
}

size_t np_format(const notif_prefs *p, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    if (!p) return 0;
    size_t n = 0;
    char line[160];
    // Appends a whole line or nothing, and the >= keeps a byte for the terminator: with size 10
    // and 4 bytes used, a line of 5 fits and one of 6 does not. The first refusal ends np_format,
    // so the text stops at a line's end and np_parse gives defaults for what was left out.
    auto put = [&](int len) {
        if (len < 0 || n + size_t(len) >= size) return false;
        std::memcpy(buf + n, line, size_t(len) + 1);
        n += size_t(len);
        return true;
    };
    for (int i = 0; i < NOTIF_KINDS; i++) {
        const notif_kind &r = k_rows[i];
        for (int c = 0; c < 5; c++) {
            // Only usable channels get a line. emerg_drill therefore writes sound, list and tone,
            // and no stay, because it has no pop-up.
            if (!(r.has & (1 << c))) continue;
            if (!put(std::snprintf(line, sizeof line, "%s.%s=%d\n", r.name, k_channel_keys[c],
                                   (p->channels[i] & (1 << c)) ? 1 : 0)))
                return n;
        }
        if (r.tone != 0 &&
            !put(std::snprintf(line, sizeof line, "%s.tone=%s\n", r.name, p->tone[i] <= 5 ? k_tone_words[p->tone[i]] : "none")))
            return n;
        if ((r.has & NP_CH_POPUP) &&
            !put(std::snprintf(line, sizeof line, "%s.stay=%s\n", r.name, p->stay[i] <= 4 ? k_life_keys[p->stay[i]] : "default")))
            return n;
    }
    return n;
}

void np_parse(notif_prefs *p, const char *text) {
    if (!p) return;
    np_defaults(p);
    const char *s = text ? text : "";
    while (*s) {
        const char *nl = std::strchr(s, '\n');
        const size_t len = nl ? size_t(nl - s) : std::strlen(s);
        // Keeps at most 127 characters, but s moves past the whole line below, so a long line's
        // tail is not read as a line of its own.
        std::string line(s, len < 127 ? len : 127);
        s = nl ? nl + 1 : s + len;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t dot = line.find('.');
        if (dot == std::string::npos) continue;
        // The search starts at the dot, so "chat_friend.tone=mail" splits into chat_friend, tone
        // and mail. A line without either mark, or with an unknown kind, is skipped and the rest
        // is still read.
        const size_t eq = line.find('=', dot);
        if (eq == std::string::npos) continue;
        const int kind = np_kind_find(line.substr(0, dot).c_str());
        if (kind < 0) continue;
        const std::string field = line.substr(dot + 1, eq - dot - 1), value = line.substr(eq + 1);
        if (field == "tone") {
            // An unknown word leaves the tone as it was, and so does "none", because the loop
            // starts at 1.
            for (int t = 1; t <= 5; t++)
                if (value == k_tone_words[t]) p->tone[kind] = static_cast<uint8_t>(t);
        } else if (field == "stay") {
            for (int l = 0; l <= 4; l++)
                if (value == k_life_keys[l]) p->stay[kind] = static_cast<uint8_t>(l);
        } else {
            for (int c = 0; c < 5; c++) {
                if (field != k_channel_keys[c]) continue;
                // atoi gives 0 for text that does not begin with a number, so "=yes" switches the
                // channel off just as "=0" does. When a line occurs twice, the later one wins.
                if (std::atoi(value.c_str()) != 0) p->channels[kind] |= static_cast<uint8_t>(1 << c);
                else p->channels[kind] &= static_cast<uint8_t>(~(1 << c));
            }
        }
    }
    // Has to come last: the lines above may have switched off a locked channel or switched on one
    // the kind does not have.
    np_clamp(p);
}

void np_install(notif_prefs *p) { g_cur = p; }

const notif_prefs *np_prefs() { return in_force(); }

// True when at least one of the given bits is on, not only when all are. Applying has and locked
// here gives the right answer even for a record that has not been through np_clamp.
bool np_on_in(const notif_prefs *p, int kind, int bits) {
    if (!p || !kind_ok(kind)) return false;
    const notif_kind &r = k_rows[kind];
    return (r.has & bits & (r.locked | p->channels[kind])) != 0;
}

bool np_on(int kind, unsigned bits) { return np_on_in(in_force(), kind, int(bits)); }

bool np_locked(int kind, int bits) { return kind_ok(kind) && (k_rows[kind].locked & bits) != 0; }

// Follows the rule of np_clamp without changing the record, so emerg_call gives 1 whatever tone is
// stored for it.
int np_tone_in(const notif_prefs *p, int kind) {
    if (!p || !kind_ok(kind)) return 0;
    const notif_kind &r = k_rows[kind];
    if (r.tone == 0 || (r.locked & NP_CH_SOUND)) return r.tone;
    return p->tone[kind] >= 1 && p->tone[kind] <= 5 ? p->tone[kind] : r.tone;
}

int np_tone(int kind) { return np_tone_in(in_force(), kind); }

double np_life_s(int kind) {
    if (!kind_ok(kind)) return -1;
    const int stay = in_force()->stay[kind];
    return stay <= 4 ? k_life_s[stay] : -1;
}

// Expects one channel bit and returns whether the record changed. False therefore covers a bad
// kind, a channel the kind lacks, a locked one and a channel already in the wanted state.
bool np_set(notif_prefs *p, int kind, int bit, bool on) {
    if (!p || !kind_ok(kind)) return false;
    const notif_kind &r = k_rows[kind];
    if (!(r.has & bit) || (r.locked & bit)) return false;
    const uint8_t before = p->channels[kind];
    if (on) p->channels[kind] |= static_cast<uint8_t>(bit);
    else p->channels[kind] &= static_cast<uint8_t>(~bit);
    return p->channels[kind] != before;
}

// Tone 0 is refused; a kind is silenced through its sound channel with np_set instead.
bool np_set_tone(notif_prefs *p, int kind, int tone) {
    if (!p || !kind_ok(kind)) return false;
    const notif_kind &r = k_rows[kind];
    if (r.tone == 0 || (r.locked & NP_CH_SOUND) || tone < 1 || tone > 5) return false;
    if (p->tone[kind] == tone) return false;
    p->tone[kind] = static_cast<uint8_t>(tone);
    return true;
}

// Here stay is the index 0 to 4 and not a time: 3 stands for 10 seconds. Kinds without a pop-up
// refuse it.
bool np_set_life(notif_prefs *p, int kind, int stay) {
    if (!p || !kind_ok(kind)) return false;
    if (!(k_rows[kind].has & NP_CH_POPUP) || stay < 0 || stay > 4) return false;
    if (p->stay[kind] == stay) return false;
    p->stay[kind] = static_cast<uint8_t>(stay);
    return true;
}

// The first matching test wins, so exact codes stand before the prefixes that would also take
// them: emergency_drill_received gives 11 only because it is tested before "emerg", which gives
// 12.
int np_kind_for_code(const char *code, const char *level) {
    const char *c = code ? code : "";
    if (std::strcmp(c, "emergency_drill_received") == 0) return 11;
    if (std::strcmp(c, "emergency_received") == 0 || std::strcmp(c, "emergency_unconfirmed_received") == 0) return 9;
    if (starts(c, "sos") || starts(c, "emerg")) return 12;
    if (std::strcmp(c, "friend_activity") == 0) return 0;
    if (std::strcmp(c, "mail_received") == 0) return 2;
    // Stands before the "_failed" test below, so that mail_failed becomes kind 4 and not the
    // general 6.
    if (starts(c, "mail")) return std::strstr(c, "fail") ? 4 : 3;
    if (std::strcmp(c, "tx_relayed_ok") == 0 || std::strcmp(c, "tx_relayed_fail") == 0 || starts(c, "relay") ||
        starts(c, "message"))
        return 5;
    // Stands before the prefixes that follow, so a code such as net_join_failed is a failed
    // sending (6), while net_join is net activity (27).
    if (ends(c, "_failed") || starts(c, "tx_failed") || std::strcmp(c, "tx_expired") == 0) return 6;
    if (starts(c, "net_")) return 27;
    if (starts(c, "cluster")) return 28;
    if (starts(c, "release_")) return 30;
    // The level counts only for a code that no test above took; a critical cluster code is still
    // kind 28.
    return level && std::strcmp(level, "critical") == 0 ? 17 : 19;
}

int np_kind_untagged(int level) { return level < 2 ? NP_ACTION_DONE : NP_ACTION_PROBLEM; }

int np_toast_policy(int kind, int level, double *stay_s) {
    // A kind out of range is treated as a client message and sorted by level: 1 gives
    // NP_ACTION_DONE, 2 gives NP_ACTION_PROBLEM. The stay then belongs to that kind too.
    if (!kind_ok(kind)) kind = np_kind_untagged(level);
    int flags = 0;
    if (np_on(kind, NP_CH_POPUP)) flags |= 1;
    if (np_on(kind, NP_CH_LIST)) flags |= 2;
    if (stay_s) *stay_s = np_life_s(kind);
    return flags;
}

void np_toast_hook(np_toast_fn fn) { g_toast_fn = fn; }

uint64_t np_toast(int kind, int level, const char *text, const char *tag) {
    return np_toast_uid(kind, level, text, tag, 0);
}

uint64_t np_toast_uid(int kind, int level, const char *text, const char *tag, uint64_t uid) {
    // The hook receives the kind unchecked, so it has to deal with a number out of range itself;
    // the texts are never null.
    if (g_toast_fn) return g_toast_fn(kind, level, text ? text : "", tag ? tag : "", uid);
    // Without a queue of its own the notice takes the client core's road, by the kind's name.
    if (!client_seams_get().notify_toast) return 0;
    // This road names the kind instead of numbering it and has no place for uid. The 1 returned
    // only says that the notice was handed on and is not an entry's id.
    client_seams_notify_toast(nullptr, np_kind_name(kind_ok(kind) ? kind : np_kind_untagged(level)), level,
                              tag ? tag : "", text ? text : "");
    return 1;
}

void np_phone_file(const notif_prefs *p, char *buf, size_t size) {
    if (!buf || size == 0) return;
    // Kind 2 is mail_arrived and kind 1 is chat_unread. Emergency follows no choice: it is 1
    // whenever there is a record, and without one all three are 0.
    const int mail = p ? np_on_in(p, 2, NP_CH_PHONE) : 0, text = p ? np_on_in(p, 1, NP_CH_PHONE) : 0;
    std::snprintf(buf, size, "mail=%d\ntext=%d\nemergency=%d\n", mail, text, p ? 1 : 0);
}

const char *np_kind_name(int kind) { return kind_ok(kind) ? k_rows[kind].name : ""; }

// From 0 upwards the value overrides every fact given to np_radio_state; a negative one brings the
// facts back.
void np_standin_set_radio_state(int state) { g_radio_fixed = state; }

int np_radio_state(bool rig_valid, const char *rig_kind, int ptt_line, bool fm_on, bool vox_keying,
                   bool reasons_known, bool audio_not_chosen) {
    if (g_radio_fixed >= 0) return g_radio_fixed;
    const bool no_kind = !rig_kind || !rig_kind[0] || std::strcmp(rig_kind, "none") == 0;
    // A rig record without a kind still counts as a radio when a PTT line is set or FM is on.
    const bool no_rig = !rig_valid || (no_kind && ptt_line == 0 && !fm_on);
    // Any sign of a radio gives 2 at once. With no rig and no VOX keying, a chosen audio device
    // also gives 2, but only once the reasons are known.
    if (!(no_rig && !vox_keying && (audio_not_chosen || !reasons_known))) return 2;
    // "No radio yet" needs both facts in hand. A valid rig of kind "none", no PTT line, FM or VOX,
    // and audio not chosen gives 1; the same with the reasons still unknown gives 0.
    return rig_valid && reasons_known ? 1 : 0;
}

bool np_radio_code(const char *code) {
    static const char *const codes[] = {"audio_device_lost", "vox_unsupported",  "rig_fault",
                                        "ptt_fail",          "tx_keying_failed", "rig_may_transmit",
                                        "fzevra_version_mismatch", "keying_version_mismatch"};
    if (!code) return false;
    for (const char *c : codes)
        if (std::strcmp(c, code) == 0) return true;
    return false;
}

int np_radio_quiet(int state) { return state == 2 ? 0 : state == 1 ? 2 : 1; }

// State 0 does not count as being without a radio, so the greeting waits until the facts are
// known.
bool np_radio_greet_due(int state, bool greeted) { return state == 1 && !greeted; }
