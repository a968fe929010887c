// Today's answers to the notification questions, until the notification kinds, preferences and
// list are built: every kind's list channel on, the kind's default tone, the kind of a station
// report by its code, a toast through the client core's toast seam, no list kept, no navigation
// tag. The radio readiness, asked while connected, is 1 (a test may set the answer). The friends
// model answers the friend look-up.
#include <cstring>

#include "client/core/client_seams.h"
#include "client/models/notify.h"

namespace {

struct np_standin_kind {
    const char *name;
    int tone;  // 0 none, 1 emergency, 2 drill, 3 chat, 4 mail, 5 error
};

const np_standin_kind k_kinds[NP_KINDS] = {
    {"chat_friend", 3},     {"chat_unread", 0},     {"mail_arrived", 4},     {"mail_sent", 0},
    {"mail_failed", 5},     {"message_status", 0},  {"send_failed", 5},      {"applet_message", 3},
    {"applet_notice", 0},   {"emerg_call", 1},      {"emerg_own", 1},        {"emerg_drill", 2},
    {"emerg_update", 0},    {"emerg_not_sent", 0},  {"cannot_send", 5},      {"connection_lost", 5},
    {"radio_lost", 5},      {"station_critical", 5}, {"radio_swr", 5},       {"station_notice", 5},
    {"audio_setup", 0},     {"rig_proposal", 0},    {"sound_off", 0},        {"clock_disagree", 0},
    {"reconnected", 0},     {"session_ended", 0},   {"posture_change", 0},   {"net_traffic", 0},
    {"cluster", 0},         {"release_new", 0},     {"release_notice", 0},   {"update_notice", 0},
    {"log_contact", 0},     {"action_done", 0},     {"action_problem", 0},
};

bool starts(const char *s, const char *p) { return std::strncmp(s, p, std::strlen(p)) == 0; }

bool ends(const char *s, const char *p) {
    const size_t n = std::strlen(s), m = std::strlen(p);
    return n >= m && std::strcmp(s + n - m, p) == 0;
}

int g_radio_state_answer = -1;

}  // namespace

int np_kind_for_code(const char *code, const char *severity) {
    const char *c = code ? code : "";
    if (std::strcmp(c, "emergency_drill_received") == 0) return NP_EMERG_DRILL;
    if (std::strcmp(c, "emergency_received") == 0 || std::strcmp(c, "emergency_unconfirmed_received") == 0)
        return NP_EMERG_CALL;
    if (starts(c, "sos") || starts(c, "emerg")) return NP_EMERG_UPDATE;
    if (std::strcmp(c, "friend_activity") == 0) return NP_CHAT_FRIEND;
    if (std::strcmp(c, "mail_received") == 0) return NP_MAIL_ARRIVED;
    if (starts(c, "mail")) return std::strstr(c, "fail") ? NP_MAIL_FAILED : NP_MAIL_SENT;
    if (std::strcmp(c, "tx_relayed_ok") == 0 || std::strcmp(c, "tx_relayed_fail") == 0 || starts(c, "relay") ||
        starts(c, "message"))
        return NP_MESSAGE_STATUS;
    if (ends(c, "_failed") || starts(c, "tx_failed") || std::strcmp(c, "tx_expired") == 0) return NP_SEND_FAILED;
    if (starts(c, "net_")) return 27;
    if (starts(c, "cluster")) return 28;
    if (starts(c, "release_")) return 30;
    return severity && std::strcmp(severity, "critical") == 0 ? NP_STATION_CRITICAL : NP_STATION_NOTICE;
}

const char *np_kind_name(int kind) { return kind >= 0 && kind < NP_KINDS ? k_kinds[kind].name : ""; }

bool np_on(int kind, unsigned channel_bits) {
    if (kind < 0 || kind >= NP_KINDS) return false;
    unsigned on = NP_CH_LIST;
    if (k_kinds[kind].tone) on |= NP_CH_SOUND;
    return (on & channel_bits) != 0;
}

int np_tone(int kind) { return kind >= 0 && kind < NP_KINDS ? k_kinds[kind].tone : 0; }

uint64_t np_toast_uid(int kind, int level, const char *text, const char *tag, uint64_t) {
    client_seams_notify_toast(nullptr, np_kind_name(kind), level, tag ? tag : "", text ? text : "");
    return 1;
}

uint64_t np_toast(int kind, int level, const char *text, const char *tag) { return np_toast_uid(kind, level, text, tag, 0); }

uint64_t nt_add(notif_tray *, int, const char *, const char *, const char *, int64_t) { return 0; }

uint64_t nt_upsert(notif_tray *, int, const char *, const char *, const char *, int64_t) { return 0; }

uint64_t cs_notify(client_state *, int, const char *, const char *, const char *, bool, double) { return 0; }

int np_radio_state(bool, const char *, int, bool, bool, bool, bool) {
    return g_radio_state_answer >= 0 ? g_radio_state_answer : 1;
}

int np_radio_quiet(int radio_state) { return radio_state == 2 ? 0 : radio_state == 1 ? 2 : 1; }

bool np_radio_code(const char *code) {
    static const char *const k_codes[] = {"audio_device_lost", "vox_unsupported",         "rig_fault",
                                          "ptt_fail",          "tx_keying_failed",        "rig_may_transmit",
                                          "fzevra_version_mismatch", "keying_version_mismatch"};
    for (const char *c : k_codes)
        if (code && std::strcmp(code, c) == 0) return true;
    return false;
}

const char *notif_nav_tag(const char *) { return ""; }

bool nt_nav_for(const char *, const char *, char *buf, size_t size) {
    if (buf && size) buf[0] = '\0';
    return false;
}

void np_standin_set_radio_state(int state) { g_radio_state_answer = state; }
