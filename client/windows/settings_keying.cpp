#include "client/windows/settings_keying.h"

#include <cstdlib>
#include <cstring>

const char *const k_skey_relay_words[SKEY_RELAY_CHOICES] = {"listen_only", "relay_off", "announce_only", "allow_bulk"};
const char *const k_skey_relay_labels[SKEY_RELAY_CHOICES] = {
    "Listen only (listen_only)", "Carry nobody's traffic (relay_off)", "Short messages only (announce_only)",
    "Everything, mail too (allow_bulk)"};

int skey_relay_choice(const char *policy) {
    for (int i = 0; policy && i < SKEY_RELAY_CHOICES; i++)
        if (std::strcmp(policy, k_skey_relay_words[i]) == 0) return i;
    return 3;
}

namespace {

// A whole number from 0 to 2000 (blanks around it allowed).
bool in_range(const char *text) {
    if (!text) return false;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text) return false;
    while (*end == ' ') end++;
    return *end == 0 && v >= 0 && v <= 2000;
}

}  // namespace

const char *skey_check(bool leader_editable, const char *leader, bool repeater, const char *lead_in) {
    if (leader_editable && !in_range(leader)) return "VOX leader: 0 to 2000 ms.";
    if (repeater && !in_range(lead_in)) return "Repeater lead-in: 0 to 2000 ms.";
    return nullptr;
}

bool skey_poll_due(bool running, double pressed_at, double last_poll, double now) {
    const bool window = running || (pressed_at >= 0 && now - pressed_at <= 3.0);
    return window && now - last_poll >= 0.25;
}

int skey_fm_toggle(skey_fm_ask *q, bool on, const rig_file_row *in_use, const rig_slow_ctx *ctx) {
    if (!on || !q) return SKEY_FM_SEND_OFF;
    const bool slow = in_use && in_use->slow;
    const int action = slow_ask_step(&q->state, 0, fm_on_question(slow, ctx));
    if (action != SLOW_ASK_OPENED) return SKEY_FM_SEND_ON;
    q->slow_key = ctx && ctx->vox_leader_now;
    const char *name = !slow ? "VOX keying" : in_use->name[0] ? in_use->name : in_use->file;
    slow_ask_head(3, name, q->head, sizeof q->head);
    return SKEY_FM_ASKED;
}
